/*
 * Pins down how TovisanUnits turns integer amounts into text and back, and how it offers the units
 * as a list model. A slot ending in _data fills a table, and QtTest runs the slot of the same name
 * once per row, which fetches the columns by name. Formatting and parsing are first tested apart
 * against literal text, then joined in a round trip. The last slot checks that the model's rows
 * agree with the static functions.
 */
#include "test_util.h"

#include "tovisanunits.h"

#include <QTest>

#include <limits>

namespace {

// Built from the code point, so the expected names don't depend on how the compiler reads
// non-ASCII source text.
const QString MU = QString(QChar(0x03BC));

class TovisanUnitsTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unitTable()
    {
        QCOMPARE(TovisanUnits::availableUnits(),
                 (QList<TovisanUnits::Unit>{TovisanUnits::QNL, TovisanUnits::mQNL, TovisanUnits::uQNL}));
        // The tables here pass units as plain integers and listModel takes the row number as the
        // unit, so the enum's numbers matter.
        QCOMPARE(int(TovisanUnits::uQNL), 2);
        // For a valid unit, factor is 10 to the power of decimals (mQNL: 5 decimals, 100000), and
        // decimals plus amountDigits come to 16: 8 + 8, 5 + 11, 2 + 14. For 3 and -1, just outside
        // the range, factor is still 100000000 and not 0, so it can't serve to detect a bad unit.
        const struct {
            int unit;
            bool valid;
            QString name;
            QString description;
            qint64 factor;
            int decimals;
            int amountDigits;
        } cases[] = {
            {0, true, "QNL", "Quarnels", 100000000, 8, 8},
            {1, true, "mQNL", "Milli-Quarnels (1 / 1,000)", 100000, 5, 11},
            {2, true, MU + "QNL", "Micro-Quarnels (1 / 1,000,000)", 100, 2, 14},
            {3, false, "???", "???", 100000000, 0, 0},
            {-1, false, "???", "???", 100000000, 0, 0},
        };
        for (const auto& c : cases) {
            QCOMPARE(TovisanUnits::valid(c.unit), c.valid);
            QCOMPARE(TovisanUnits::name(c.unit), c.name);
            QCOMPARE(TovisanUnits::description(c.unit), c.description);
            QCOMPARE(TovisanUnits::factor(c.unit), c.factor);
            QCOMPARE(TovisanUnits::decimals(c.unit), c.decimals);
            QCOMPARE(TovisanUnits::amountDigits(c.unit), c.amountDigits);
        }
        // U+03BC, not the micro sign U+00B5.
        QCOMPARE(TovisanUnits::name(TovisanUnits::uQNL).toUtf8(), QByteArray("\xce\xbcQNL"));
    }

    // Trailing zeros are dropped, but at least two decimals stay: 112300000 is 1.12300000 and
    // becomes 1.123, while 110000000 becomes 1.10.
    void format_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<bool>("plus");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << qint64(0) << false << "0.00";
        QTest::newRow("zero never signed") << 0 << qint64(0) << true << "0.00";
        QTest::newRow("one coin") << 0 << qint64(100000000) << false << "1.00";
        QTest::newRow("one and a half") << 0 << qint64(150000000) << false << "1.50";
        QTest::newRow("all decimals") << 0 << qint64(123456789) << false << "1.23456789";
        QTest::newRow("one unit") << 0 << qint64(1) << false << "0.00000001";
        QTest::newRow("negative") << 0 << qint64(-5000000) << false << "-0.05";
        QTest::newRow("negative with plus flag") << 0 << qint64(-5000000) << true << "-0.05";
        QTest::newRow("plus") << 0 << qint64(5000000) << true << "+0.05";
        QTest::newRow("two decimals kept") << 0 << qint64(110000000) << false << "1.10";
        QTest::newRow("three decimals") << 0 << qint64(112300000) << false << "1.123";
        QTest::newRow("mQNL") << 1 << qint64(100000000) << false << "1000.00";
        QTest::newRow("mQNL fraction") << 1 << qint64(1) << false << "0.00001";
        QTest::newRow("uQNL one unit") << 2 << qint64(1) << false << "0.01";
        QTest::newRow("uQNL coin") << 2 << qint64(100000000) << false << "1000000.00";
        QTest::newRow("money limit") << 0 << qint64(18200000000000000) << false << "182000000.00";
        QTest::newRow("largest") << 0 << std::numeric_limits<qint64>::max() << false << "92233720368.54775807";
        // The magnitude 9223372036854775808 is one more than a qint64 can hold, so a plain
        // negation would overflow; the text must end in 08 where the row above ends in 07.
        QTest::newRow("most negative") << 0 << std::numeric_limits<qint64>::min() << false << "-92233720368.54775808";
        QTest::newRow("invalid unit") << 3 << qint64(100000000) << false << "";
        QTest::newRow("negative unit") << -1 << qint64(100000000) << false << "";
    }

    void format()
    {
        QFETCH(int, unit);
        QFETCH(qint64, amount);
        QFETCH(bool, plus);
        QFETCH(QString, text);
        QCOMPARE(TovisanUnits::format(unit, amount, plus), text);
    }

    // German writes a decimal comma and groups thousands with points, so locale-aware output would
    // fail here. The second amount has enough whole digits for grouping to show.
    void formatIgnoresLocale()
    {
        // A default-constructed QLocale takes the current default, which is put back at the end of
        // the slot.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(TovisanUnits::format(TovisanUnits::QNL, 100000000), QString("1.00"));
        QCOMPARE(TovisanUnits::format(TovisanUnits::QNL, 123456789012345), QString("1234567.89012345"));
        QLocale::setDefault(saved);
    }

    void formatWithUnit()
    {
        QCOMPARE(TovisanUnits::formatWithUnit(TovisanUnits::uQNL, 100, false), "1.00 " + MU + "QNL");
        QCOMPARE(TovisanUnits::formatWithUnit(TovisanUnits::QNL, 5000000, true), QString("+0.05 QNL"));
        QCOMPARE(TovisanUnits::formatWithUnit(TovisanUnits::mQNL, -100000, false), QString("-1.00 mQNL"));
        // The amount is empty for an invalid unit, but the separating space stays, hence the
        // leading blank.
        QCOMPARE(TovisanUnits::formatWithUnit(7, 100, false), QString(" ???"));
    }

    // Decimals count at the unit's full number even when the text has fewer, and together with the
    // whole digits and a sign they may take 18 characters. Eighteen nines still fit a qint64,
    // whose largest value has 19 digits. In uQNL, 16 whole digits plus 2 decimals make 18 and
    // pass; 17 make 19 and fail.
    void parse_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("amount");
        QTest::newRow("1.5") << 0 << "1.5" << true << qint64(150000000);
        QTest::newRow("trailing point") << 0 << "1." << true << qint64(100000000);
        QTest::newRow("leading point") << 0 << ".5" << true << qint64(50000000);
        // A point alone counts as zero although both sides are empty, whereas an empty text is
        // refused, see parseRefusesBeforeConverting.
        QTest::newRow("lone point") << 0 << "." << true << qint64(0);
        QTest::newRow("zero") << 0 << "0" << true << qint64(0);
        QTest::newRow("leading zeros") << 0 << "00.10" << true << qint64(10000000);
        QTest::newRow("negative") << 0 << "-1" << true << qint64(-100000000);
        QTest::newRow("all decimals") << 0 << "1.23456789" << true << qint64(123456789);
        QTest::newRow("too many decimals") << 0 << "1.123456789" << false << qint64(0);
        QTest::newRow("uQNL too many decimals") << 2 << "0.001" << false << qint64(0);
        QTest::newRow("uQNL") << 2 << "0.01" << true << qint64(1);
        QTest::newRow("mQNL") << 1 << "1500.00001" << true << qint64(150000001);
        QTest::newRow("comma") << 0 << "1,5" << false << qint64(0);
        QTest::newRow("two points") << 0 << "1.2.3" << false << qint64(0);
        QTest::newRow("largest QNL text") << 0 << "9999999999.99999999" << true << qint64(999999999999999999);
        QTest::newRow("19 characters") << 0 << "99999999999.99999999" << false << qint64(0);
        QTest::newRow("19 characters with the sign") << 0 << "-9999999999.99999999" << false << qint64(0);
        QTest::newRow("18 characters with the sign") << 0 << "-999999999.99999999" << true << qint64(-99999999999999999);
        QTest::newRow("uQNL 16 whole digits") << 2 << "9999999999999999" << true << qint64(999999999999999900);
        QTest::newRow("uQNL 17 whole digits") << 2 << "10000000000000000" << false << qint64(0);
        QTest::newRow("letters") << 0 << "1.5e3" << false << qint64(0);
        QTest::newRow("space inside") << 0 << "1 000" << false << qint64(0);
    }

    void parse()
    {
        QFETCH(int, unit);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, amount);
        // No accepted row expects -7. After a failure the variable may hold this marker or 0, so
        // the value is compared for accepted texts only.
        qint64 result = -7;
        QCOMPARE(TovisanUnits::parse(unit, text, &result), ok);
        if (ok)
            QCOMPARE(result, amount);
        // The out pointer may be null when only the verdict is wanted, and the verdict must not
        // change.
        QVERIFY(TovisanUnits::parse(unit, text, nullptr) == ok);
    }

    void parseRefusesBeforeConverting()
    {
        // Refused before the conversion: the out value stays as it was.
        const struct {
            int unit;
            const char* text;
        } cases[] = {{0, ""}, {3, "1"}, {-1, "1"}, {0, "1.2.3"}, {0, "1.123456789"}, {0, "99999999999.99999999"}};
        for (const auto& c : cases) {
            qint64 result = -7;
            QVERIFY(!TovisanUnits::parse(c.unit, QString(c.text), &result));
            QCOMPARE(result, qint64(-7));
        }
        // A failed conversion writes 0.
        qint64 result = -7;
        // This text has a valid unit, no second point and few enough characters, so it fails only
        // when the digits are converted.
        QVERIFY(!TovisanUnits::parse(0, QString("1,5"), &result));
        QCOMPARE(result, qint64(0));
    }

    void formatParsesBack()
    {
        const qint64 amounts[] = {0, 1, 99, 100, 123456789, 150000000, 18200000000000000, -5000000};
        for (int unit : {0, 1, 2}) {
            for (qint64 amount : amounts) {
                // In uQNL only amounts divisible by 100 are tried, that is whole uQNL: 1, 99 and
                // 123456789 are skipped.
                if (amount % (unit == 2 ? 100 : 1) != 0)
                    continue;
                qint64 result = 0;
                QVERIFY(TovisanUnits::parse(unit, TovisanUnits::format(unit, amount), &result));
                QCOMPARE(result, amount);
            }
        }
    }

    void listModel()
    {
        TovisanUnits model(nullptr);
        QCOMPARE(model.rowCount(QModelIndex()), 3);
        // The parent makes no difference: an index inside the list also reports 3 rows.
        QCOMPARE(model.rowCount(model.index(1, 0)), 3);
        const QString names[] = {"QNL", "mQNL", MU + "QNL"};
        for (int row = 0; row < 3; ++row) {
            const QModelIndex index = model.index(row, 0);
            QCOMPARE(model.data(index, Qt::DisplayRole).toString(), names[row]);
            QCOMPARE(model.data(index, Qt::EditRole).toString(), names[row]);
            QCOMPARE(model.data(index, Qt::ToolTipRole).toString(), TovisanUnits::description(row));
            QCOMPARE(model.data(index, TovisanUnits::UnitRole), QVariant(row));
            QVERIFY(!model.data(index, Qt::DecorationRole).isValid());
        }
        QCOMPARE(int(TovisanUnits::UnitRole), 256);
        // Row 3 is past the end. Both this index and the root index must give an empty variant.
        QVERIFY(!model.data(model.index(3, 0), Qt::DisplayRole).isValid());
        QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
    }
};

} // namespace

// The moc output is included below because a Q_OBJECT class declared in a source file needs its
// meta-object code in the same translation unit.
QUARNEL_QT_TEST_SUITE(TovisanUnits, TovisanUnitsTests);
#include "tovisanunits_tests.moc"
