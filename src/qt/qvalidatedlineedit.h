// A line edit that can be marked invalid: its background turns red until the user types,
// clears it or gives it focus. Used for addresses and other checked inputs.
#ifndef QUARNEL_QT_QVALIDATEDLINEEDIT_H
#define QUARNEL_QT_QVALIDATEDLINEEDIT_H

#include <QLineEdit>

class QValidatedLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit QValidatedLineEdit(QWidget* parent);
    // Marks the box valid, then empties it.
    void clear();

protected:
    void focusInEvent(QFocusEvent* evt) override;

private:
    bool valid;

public Q_SLOTS:
    // Touches the style sheet only when the state changes, so a style sheet that a caller
    // set on a valid box stays.
    void setValid(bool valid);

private Q_SLOTS:
    void markValid();
};

#endif
