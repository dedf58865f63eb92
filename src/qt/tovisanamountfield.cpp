/*
 * Couples a spin box for the number with a combo box for its unit, and converts between that pair
 * and an integer amount in base units. Reading goes from the spin box's text through
 * TovisanUnits::parse, writing through TovisanUnits::format and setText, both in currentUnit. A
 * change of unit reads the amount first and switches currentUnit afterwards.
 */
#include "tovisanamountfield.h"

#include "guiconstants.h"
#include "qvaluecombobox.h"
#include "tovisanunits.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>

#include <cmath>

TovisanAmountField::TovisanAmountField(QWidget* parent) : QWidget(parent), amount(nullptr), unit(nullptr), currentUnit(-1)
{
    amount = new QDoubleSpinBox(this);
    // The C locale keeps the decimal point a "." whatever the system language.
    amount->setLocale(QLocale::c());
    amount->setDecimals(8);
    amount->installEventFilter(this);
    amount->setMaximumWidth(170);
    amount->setSingleStep(0.001);

    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->addWidget(amount);
    unit = new QValueComboBox(this);
    unit->setModel(new TovisanUnits(this));
    layout->addWidget(unit);
    layout->addStretch(1);
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);

    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(amount);

    connect(amount, SIGNAL(valueChanged(QString)), this, SIGNAL(textChanged()));
    connect(unit, SIGNAL(currentIndexChanged(int)), this, SLOT(unitChanged(int)));

    // The combo box got its entries before the signal was connected, so the first unit is applied
    // by hand.
    unitChanged(unit->currentIndex());
}

void TovisanAmountField::setText(const QString& text)
{
    if (text.isEmpty())
        amount->clear();
    else
        amount->setValue(text.toDouble());
}

QString TovisanAmountField::text() const
{
    if (amount->text().isEmpty())
        return QString();
    return amount->text();
}

void TovisanAmountField::clear()
{
    amount->clear();
    unit->setCurrentIndex(0);
}

bool TovisanAmountField::validate()
{
    bool valid = true;
    // Zero is refused here before any parsing; value() has no such check.
    if (amount->value() == 0.0)
        valid = false;
    if (valid && !TovisanUnits::parse(currentUnit, text(), nullptr))
        valid = false;
    setValid(valid);
    return valid;
}

void TovisanAmountField::setValid(bool valid)
{
    if (valid)
        amount->setStyleSheet(QString());
    else
        amount->setStyleSheet(STYLE_INVALID);
}

bool TovisanAmountField::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        setValid(true);
    } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        QKeyEvent* keyEvent = static_cast<QKeyEvent*>(event);
        if (keyEvent->key() == Qt::Key_Comma) {
            QKeyEvent periodKeyEvent(event->type(), Qt::Key_Period, keyEvent->modifiers(), QStringLiteral("."),
                                     keyEvent->isAutoRepeat(), keyEvent->count());
            QApplication::sendEvent(object, &periodKeyEvent);
            return true;
        }
    }
    return QWidget::eventFilter(object, event);
}

QWidget* TovisanAmountField::setupTabChain(QWidget* prev)
{
    QWidget::setTabOrder(prev, amount);
    return amount;
}

qint64 TovisanAmountField::value(bool* valid_out) const
{
    qint64 val_out = 0;
    const bool valid = TovisanUnits::parse(currentUnit, text(), &val_out);
    if (valid_out)
        *valid_out = valid;
    return valid ? val_out : 0;
}

void TovisanAmountField::setValue(qint64 value)
{
    setText(TovisanUnits::format(currentUnit, value));
}

void TovisanAmountField::unitChanged(int idx)
{
    unit->setToolTip(unit->itemData(idx, Qt::ToolTipRole).toString());
    const int newUnit = unit->itemData(idx, TovisanUnits::UnitRole).toInt();

    // Read in the old unit, so that the amount rather than the number survives.
    bool valid = false;
    const qint64 currentValue = value(&valid);

    currentUnit = newUnit;
    const int nDecimals = TovisanUnits::decimals(currentUnit);
    amount->setDecimals(nDecimals);
    // The largest number that fits the digits: 8 whole digits and 8 decimals give 100000000 -
    // 0.00000001 = 99999999.99999999.
    amount->setMaximum(std::pow(10.0, TovisanUnits::amountDigits(currentUnit)) - std::pow(10.0, -nDecimals));

    // Text that did not parse in the old unit is dropped, not reread in the new one.
    if (valid)
        setValue(currentValue);
    else
        setText(QString());
    setValid(true);
}

void TovisanAmountField::setDisplayUnit(int newUnit)
{
    unit->setValue(newUnit);
}
