/*
 * Tests the amount box as a pair of widgets, a spin box for the number and a combo box for the
 * unit, that together stand for one integer amount in the smallest unit. The tests set a value,
 * switch the unit and check that text, decimals and limits follow while the integer stays the
 * same. They also cover typed input, the colour mark for an invalid amount, and the way back to an
 * empty field. The inner widgets are found by type, as children of the field.
 */
#include "test_util.h"

#include "qvaluecombobox.h"
#include "tovisanamountfield.h"
#include "tovisanunits.h"

#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString INVALID_STYLE = QStringLiteral("background:#FF8080");

class AmountFieldTests : public QObject
{
    Q_OBJECT

    static QDoubleSpinBox* SpinBox(TovisanAmountField& field) { return field.findChild<QDoubleSpinBox*>(); }
    static QValueComboBox* UnitBox(TovisanAmountField& field) { return field.findChild<QValueComboBox*>(); }

private Q_SLOTS:
    void startsEmptyInWholeCoins()
    {
        TovisanAmountField field;
        QVERIFY(field.text().isNull());
        // Starts as true, so the check shows that value() really writes false for an empty field;
        // the returned 0 alone could be a typed zero.
        bool valid = true;
        QCOMPARE(field.value(&valid), qint64(0));
        QVERIFY(!valid);
        QCOMPARE(UnitBox(field)->value(), QVariant(int(TovisanUnits::QNL)));
        QCOMPARE(UnitBox(field)->toolTip(), QString("Quarnels"));
        QCOMPARE(SpinBox(field)->decimals(), 8);
        QCOMPARE(SpinBox(field)->minimum(), 0.0);
        QCOMPARE(field.focusProxy(), static_cast<QWidget*>(SpinBox(field)));
        // The user property is the one Qt's item delegates and data mappers read and write by
        // default.
        QCOMPARE(QString(field.metaObject()->userProperty().name()), QString("value"));
    }

    void amountSurvivesUnitChanges()
    {
        TovisanAmountField field;
        // 150000000 / 10^8 is 1.5 coins; the steps below show the same amount times 1000 and times
        // 1000000, with 5 and 2 decimals.
        field.setValue(150000000);
        QCOMPARE(SpinBox(field)->text(), QString("1.50000000"));
        QCOMPARE(field.value(), qint64(150000000));

        const struct {
            int unit;
            const char* text;
            const char* tooltip;
        } steps[] = {
            {TovisanUnits::mQNL, "1500.00000", "Milli-Quarnels (1 / 1,000)"},
            {TovisanUnits::uQNL, "1500000.00", "Micro-Quarnels (1 / 1,000,000)"},
            {TovisanUnits::QNL, "1.50000000", "Quarnels"},
        };
        for (const auto& step : steps) {
            field.setDisplayUnit(step.unit);
            QCOMPARE(SpinBox(field)->text(), QString(step.text));
            QCOMPARE(SpinBox(field)->decimals(), TovisanUnits::decimals(step.unit));
            QCOMPARE(UnitBox(field)->toolTip(), QString(step.tooltip));
            bool valid = false;
            QCOMPARE(field.value(&valid), qint64(150000000));
            QVERIFY(valid);
            QCOMPARE(field.property("value").toLongLong(), qint64(150000000));
        }
    }

    void largeAmountsKeepEveryUnit()
    {
        // The spin box holds a double: amounts are exact up to 2^25 coins.
        TovisanAmountField field;
        // 2^25 coins are 3355443200000000 of the smallest unit, and the third amount is one less.
        // Doubles just below 2^25 lie 2^-28 (about 0.0000000037) apart, finer than the step of
        // 0.00000001, so rounding finds the right integer again.
        for (qint64 amount : {qint64(1), qint64(1234567812345678), qint64(3355443199999999), qint64(18200000000000)}) {
            field.setDisplayUnit(TovisanUnits::QNL);
            field.setValue(amount);
            QCOMPARE(field.value(), amount);
            field.setDisplayUnit(TovisanUnits::mQNL);
            QCOMPARE(field.value(), amount);
        }
    }

    void unitLimits()
    {
        TovisanAmountField field;
        const struct {
            int unit;
            double maximum;
        } limits[] = {
            {TovisanUnits::QNL, 99999999.99999999},
            {TovisanUnits::mQNL, 99999999999.99999},
            {TovisanUnits::uQNL, 99999999999999.99},
        };
        // Each maximum has sixteen nines, 8 + 8, 11 + 5 and 14 + 2 around the point, so it is the
        // same amount in every unit.
        for (const auto& limit : limits) {
            field.setDisplayUnit(limit.unit);
            QCOMPARE(SpinBox(field)->maximum(), limit.maximum);
        }
        field.setDisplayUnit(TovisanUnits::QNL);
        QLineEdit* edit = SpinBox(field)->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(SpinBox(field), "123456789");
        // The ninth digit would pass the maximum, so that key is dropped and the first eight stay.
        QCOMPARE(SpinBox(field)->text(), QString("12345678"));
        edit->selectAll();
        QTest::keyClicks(SpinBox(field), "-5");
        // The earlier text 12345678 has a 5 as well, so this also fails if the old number
        // survived.
        QVERIFY(!SpinBox(field)->text().contains('5'));
        QCOMPARE(field.value(), qint64(0));
    }

    void commaTypesPoint()
    {
        TovisanAmountField field;
        QSignalSpy spy(&field, SIGNAL(textChanged()));
        QTest::keyClicks(SpinBox(field), "1,5");
        // Typed text is not filled up to eight decimals while it is being edited.
        QCOMPARE(SpinBox(field)->text(), QString("1.5"));
        QCOMPARE(field.value(), qint64(150000000));
        QVERIFY(spy.count() >= 2);
    }

    void validate()
    {
        TovisanAmountField field;
        // An empty field and, further down, a zero both fail; the smallest amount that passes is
        // 1.
        QVERIFY(!field.validate());
        QCOMPARE(SpinBox(field)->styleSheet(), INVALID_STYLE);
        // Returning to the box takes the mark away.
        QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
        // Sent directly, so the test does not depend on the window system giving the window focus.
        QApplication::sendEvent(SpinBox(field), &focusIn);
        QVERIFY(SpinBox(field)->styleSheet().isEmpty());

        field.setValue(0);
        QVERIFY(!field.validate());
        field.setValue(1);
        QVERIFY(field.validate());
        QVERIFY(SpinBox(field)->styleSheet().isEmpty());

        // A unit change also clears the mark.
        field.setValid(false);
        field.setDisplayUnit(TovisanUnits::mQNL);
        QVERIFY(SpinBox(field)->styleSheet().isEmpty());
    }

    void clearResetsUnitAndNumber()
    {
        TovisanAmountField field;
        field.setDisplayUnit(TovisanUnits::uQNL);
        field.setValue(12345);
        field.clear();
        QVERIFY(field.text().isNull());
        // Clearing also leaves the micro unit and goes back to the first entry of the list.
        QCOMPARE(UnitBox(field)->currentIndex(), 0);
        bool valid = true;
        field.value(&valid);
        QVERIFY(!valid);
    }

    void setTextAndTabChain()
    {
        TovisanAmountField field;
        field.setText("2.5");
        QCOMPARE(field.value(), qint64(250000000));
        field.setText(QString());
        QVERIFY(field.text().isNull());

        QWidget window;
        QLineEdit* before = new QLineEdit(&window);
        TovisanAmountField* chained = new TovisanAmountField(&window);
        // The spin box is returned so that the caller can chain the next widget after it.
        QCOMPARE(chained->setupTabChain(before), static_cast<QWidget*>(SpinBox(*chained)));
        QCOMPARE(before->nextInFocusChain(), static_cast<QWidget*>(SpinBox(*chained)));
    }
};

} // namespace

QUARNEL_QT_TEST_SUITE(AmountField, AmountFieldTests);
#include "amountfield_tests.moc"
