/*
 * Checks that an address box cleans what is put into it before judging it. A table of inputs goes
 * through the validator one by one, each with the text it should become and the state it should
 * get: white space and invisible characters vanish, and characters outside Base58 make the text
 * invalid. The last test goes through a real line edit, where that verdict decides whether an
 * insertion stays.
 */
#include "test_util.h"

#include "guiutil.h"
#include "tovisanaddressvalidator.h"

#include <QLineEdit>
#include <QTest>

namespace {

const QString ADDRESS = QStringLiteral("QZx3vB9n7TqGfWk2LmRyHsJd4Ke6PaUc8E");

class AddressValidatorTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validate_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("cleaned");
        QTest::addColumn<int>("state");
        const int acceptable = QValidator::Acceptable;
        QTest::newRow("address") << ADDRESS << ADDRESS << acceptable;
        QTest::newRow("surrounding spaces") << "  " + ADDRESS + " " << ADDRESS << acceptable;
        QTest::newRow("line break and tab") << "\t" + ADDRESS + "\r\n" << ADDRESS << acceptable;
        // The unwanted character sits after the tenth one, so trimming the ends would not be
        // enough.
        QTest::newRow("zero-width space") << ADDRESS.left(10) + QChar(0x200B) + ADDRESS.mid(10) << ADDRESS << acceptable;
        QTest::newRow("byte-order mark") << QChar(0xFEFF) + ADDRESS << ADDRESS << acceptable;
        QTest::newRow("unicode spaces") << QChar(0x00A0) + ADDRESS + QChar(0x2003) + QChar(0x0085) << ADDRESS << acceptable;
        // Empty text is unfinished rather than invalid; a line edit refuses invalid input, so the
        // user could otherwise not clear the box.
        QTest::newRow("empty") << "" << "" << int(QValidator::Intermediate);
        QTest::newRow("only white space") << " \n " << "" << int(QValidator::Intermediate);
        QTest::newRow("zero") << "Q0x" << "Q0x" << int(QValidator::Invalid);
        QTest::newRow("capital O") << "QOx" << "QOx" << int(QValidator::Invalid);
        QTest::newRow("capital I") << "QIx" << "QIx" << int(QValidator::Invalid);
        QTest::newRow("small l") << "Qlx" << "Qlx" << int(QValidator::Invalid);
        QTest::newRow("punctuation") << "Qx-y" << "Qx-y" << int(QValidator::Invalid);
        QTest::newRow("non-ASCII letter") << QString("Qx") + QChar(0x00E9) << QString("Qx") + QChar(0x00E9) << int(QValidator::Invalid);
        // Unicode counts this character as a digit, so a general digit test would let it through.
        QTest::newRow("fullwidth digit") << QString("Q") + QChar(0xFF11) << QString("Q") + QChar(0xFF11) << int(QValidator::Invalid);
        QTest::newRow("cleaned then invalid") << " Q0 " << "Q0" << int(QValidator::Invalid);
    }

    void validate()
    {
        QFETCH(QString, input);
        QFETCH(QString, cleaned);
        QFETCH(int, state);
        TovisanAddressValidator validator(nullptr);
        int pos = 3;
        QCOMPARE(int(validator.validate(input, pos)), state);
        // The validator rewrites its argument, also when the verdict is Invalid: " Q0 " comes back
        // as "Q0".
        QCOMPARE(input, cleaned);
        QCOMPARE(pos, 3);
    }

    void addressBoxTakesCleanPaste()
    {
        QWidget parent;
        QLineEdit* edit = new QLineEdit(&parent);
        GUIUtil::setupAddressWidget(edit, &parent);
        edit->insert(" " + ADDRESS + "\n");
        QCOMPARE(edit->text(), ADDRESS);
        QVERIFY(edit->hasAcceptableInput());
        edit->clear();
        // The line edit takes back an insertion its validator calls invalid, so the Q goes too.
        edit->insert("Q0");
        QVERIFY(edit->text().isEmpty());
    }
};

} // namespace

QUARNEL_QT_TEST_SUITE(AddressValidator, AddressValidatorTests);
#include "addressvalidator_tests.moc"
