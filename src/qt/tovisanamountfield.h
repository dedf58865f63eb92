// The widget in which the user enters an amount: a spin box for the number and a box for
// the display unit. The amount is read and written in base units and survives a change of
// unit. A comma typed into the number enters the decimal point. The number is held as a
// double, so amounts are exact up to 2^25 whole coins (about 33.5 million).
#ifndef QUARNEL_QT_TOVISANAMOUNTFIELD_H
#define QUARNEL_QT_TOVISANAMOUNTFIELD_H

#include <QWidget>

class QDoubleSpinBox;
class QValueComboBox;

class TovisanAmountField : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qint64 value READ value WRITE setValue NOTIFY textChanged USER true)

public:
    explicit TovisanAmountField(QWidget* parent = nullptr);

    // The number parsed in the current unit; 0 (and *valid false) when it does not parse.
    qint64 value(bool* valid = nullptr) const;
    void setValue(qint64 value);

    // The spin box's text, a null string when that text is empty.
    QString text() const;
    // Empty clears the spin box; anything else sets its number (QString::toDouble).
    void setText(const QString& text);

    // Whether the amount is non-zero and parses in the current unit; marks the field.
    bool validate();
    void setValid(bool valid);

    void setDisplayUnit(int unit);
    // Empties the number and selects whole coins.
    void clear();

    // Puts the number after prev in the tab order; returns the widget to chain after.
    QWidget* setupTabChain(QWidget* prev);

Q_SIGNALS:
    void textChanged();

protected:
    // Installed on the spin box: a focus-in clears the red mark; comma keys become period
    // keys.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QDoubleSpinBox* amount;
    QValueComboBox* unit;
    // -1 until the constructor's first unit change.
    int currentUnit;

private Q_SLOTS:
    void unitChanged(int idx);
};

#endif
