// The validator of every address box: strips what pasting brings along (white space,
// zero-width spaces, byte-order marks) and admits only Base58 characters. It does not
// check length, version or checksum; the wallet model does, and the box caps the length.
#ifndef QUARNEL_QT_TOVISANADDRESSVALIDATOR_H
#define QUARNEL_QT_TOVISANADDRESSVALIDATOR_H

#include <QValidator>

class TovisanAddressValidator : public QValidator
{
    Q_OBJECT

public:
    explicit TovisanAddressValidator(QObject* parent);

    // Cleans input in place (pos is left alone); empty is Intermediate.
    State validate(QString& input, int& pos) const override;
};

#endif
