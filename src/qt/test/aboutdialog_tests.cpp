/*
 * Checks the About dialog as built from its form, then its version text before and after a client
 * model is set, and finally that OK and Escape each end exec with the matching result. The regtest
 * parameters are selected once, before the tests run.
 */
#include "test_util.h"

#include "aboutdialog.h"
#include "clientmodel.h"

#include "chainparams.h"
#include "version.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class AboutDialogTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SelectParams(CChainParams::REGTEST_NETWORK); }

    void form()
    {
        AboutDialog dlg;
        QCOMPARE(dlg.objectName(), QString("AboutDialog"));
        QCOMPARE(dlg.size(), QSize(593, 319));
        QCOMPARE(dlg.windowTitle(), QString("About Quarnel"));
        QLabel* version = dlg.findChild<QLabel*>("versionLabel");
        QCOMPARE(dlg.findChild<QLabel*>("label")->text(), QString("<b>Quarnel</b> version"));
        QCOMPARE(version->text(), QString("0.3.666-beta"));
        QVERIFY(!dlg.findChild<QLabel*>("label_4")->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(dlg.findChild<QLabel*>("label_2")->wordWrap());
        QCOMPARE(dlg.findChild<QLabel*>("copyrightLabel")->textFormat(), Qt::PlainText);
        for (const char* name : {"label", "versionLabel", "copyrightLabel", "label_2"}) {
            QLabel* label = dlg.findChild<QLabel*>(name);
            QCOMPARE(label->textInteractionFlags(),
                     Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
            QCOMPARE(label->cursor().shape(), Qt::IBeamCursor);
        }
        QCOMPARE(dlg.findChild<QDialogButtonBox*>("buttonBox")->standardButtons(), QDialogButtonBox::Ok);

        // A null model has to leave the form's own text in place; only the real model below
        // replaces it with FormatFullVersion's string.
        dlg.setModel(nullptr);
        QCOMPARE(version->text(), QString("0.3.666-beta"));
        ClientModel model(nullptr);
        dlg.setModel(&model);
        QCOMPARE(version->text(), QString::fromStdString(FormatFullVersion()));
    }

    void okAndEscapeEndTheLoop_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << false << int(QDialog::Accepted);
        QTest::newRow("Escape") << true << int(QDialog::Rejected);
    }

    void okAndEscapeEndTheLoop()
    {
        QFETCH(bool, escape);
        QFETCH(int, result);
        AboutDialog dlg;
        // exec blocks in its own event loop, so the closing action is queued first and runs from
        // inside that loop 50 ms later. The dialog is the timer's context, so the shot is dropped
        // if the dialog goes first.
        QTimer::singleShot(50, &dlg, [&dlg, escape]() {
            if (escape)
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else
                dlg.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
        QCOMPARE(dlg.exec(), result);
        QVERIFY(!dlg.isVisible());
    }
};

// The Q_OBJECT class lives in a .cpp, so its moc output has to be included after the class
// definition, as the next line does.
QUARNEL_QT_TEST_SUITE(AboutDialog, AboutDialogTests);
#include "aboutdialog_tests.moc"
