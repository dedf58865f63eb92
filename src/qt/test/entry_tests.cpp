/*
 * Exercises the functions through which the node and the program's start reach the GUI: messages,
 * fee questions, splash screen text, translation, logging and the choice of language. They find
 * their targets through globals such as guiref and splashref, which init clears before each test,
 * so a test that needs a window puts one in place itself. Where a call comes from a node thread,
 * the test makes it from a std::thread while the GUI thread runs events. BoxAnswerer then closes
 * the message box from a timer inside the box's own event loop, which in turn lets a waiting
 * sender go on.
 */
#include "test_util.h"

#include "tovisanentry.h"
#include "notificator.h"
#include "tovisangui.h"

#include "ui_interface.h"
#include "util.h"
#include "wallet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSplashScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Answers the next modal message box from inside its own event loop, noting what it showed
// and whether the sender was still waiting at that moment.
struct BoxAnswerer {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool senderWaited = false;
    bool answered = false;

    // Polls every 20 ms, since the box may open at some later time; ticks that find no message box
    // do nothing. The timer belongs to the context, and the flag is held by reference, so it has
    // to outlive the timer.
    void arm(QObject* context, const std::atomic<bool>& senderReturned)
    {
        QTimer* timer = new QTimer(context);
        QObject::connect(timer, &QTimer::timeout, context, [this, timer, &senderReturned]() {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopped at once so that the box is answered a single time. The timer is deleted
            // later because its own signal is still being delivered here.
            timer->stop();
            timer->deleteLater();
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            // Give a sender that did not wait time to return before looking.
            QThread::msleep(100);
            // Read before the click, as the click is what releases a waiting sender. The GUI
            // thread sleeps just before this, so a sender still held by the box cannot have
            // returned, while one that did not wait has had 100 ms to set its flag.
            senderWaited = !senderReturned;
            answered = true;
            box->button(QMessageBox::Ok)->click();
        });
        timer->start(20);
    }
};

// Sets guiref for the life of the object.
class WindowInPlace
{
public:
    // The window member is complete before this body runs and is destroyed only after the
    // destructor body, so guiref never points at a half-built or dead window.
    WindowInPlace() { guiref = &window; }
    ~WindowInPlace() { guiref = nullptr; }
    TovisanGUI window;
};

} // namespace

class EntryTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The tests share these globals in one process, and a failed check returns early without
    // tidying up. A leftover splashref, for example, would point at a splash screen that no longer
    // exists.
    void init()
    {
        mapArgs.clear();
        mapMultiArgs.clear();
        guiref = nullptr;
        splashref = nullptr;
        fDaemon = false;
    }

    void messageBeforeTheWindowGoesToStandardError()
    {
        const QByteArray err = QuarnelQtTest::CaptureOutput(stderr, []() {
            ThreadSafeMessageBox("Disk space is low!", "Quarnel", MSGBOX_ERROR);
        });
        QCOMPARE(err, QByteArray("Quarnel: Disk space is low!\n"));
    }

    void messageTitles_data()
    {
        QTest::addColumn<uint>("style");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        // The casts matter: QtTest requires each value to have exactly the type its column was
        // declared with, here uint.
        QTest::newRow("warning") << uint(MSGBOX_WARNING) << "ignored" << "Quarnel - Warning";
        QTest::newRow("error") << uint(MSGBOX_ERROR) << "ignored" << "Quarnel - Error";
        QTest::newRow("information") << uint(MSGBOX_INFORMATION) << "ignored" << "Quarnel - Information";
        QTest::newRow("network alert") << 2u << "Network Alert" << "Quarnel - Network Alert";
        // Clearing the modal bit alone brings the caller's caption back, so the fixed "Warning"
        // title goes with the complete style and not with the icon bits.
        QTest::newRow("warning, not modal") << (uint(MSGBOX_WARNING) & ~uint(MSGBOX_MODAL)) << "Caption"
                                            << "Quarnel - Caption";
    }

    void messageTitles()
    {
        QFETCH(uint, style);
        QFETCH(QString, title);
        QFETCH(QString, shown);
        QCOMPARE(TovisanGUI::messageTitle(title, style), shown);
    }

    // A modal message from a node thread holds that thread until the user closes the box.
    void modalMessageBlocksTheSender()
    {
        WindowInPlace in;
        std::atomic<bool> returned(false);
        std::thread sender([&returned]() {
            ThreadSafeMessageBox("Wallet needed to be rewritten", "", MSGBOX_WARNING);
            returned = true;
        });
        BoxAnswerer answerer;
        answerer.arm(this, returned);
        // Runs the event loop while it waits. Joining the thread first would hang, because the
        // sender waits for a box that only this thread can show and close.
        QTRY_VERIFY_WITH_TIMEOUT(returned, 5000);
        sender.join();
        QVERIFY(answerer.answered);
        QVERIFY(answerer.senderWaited);
        QCOMPARE(answerer.title, QString("Quarnel - Warning"));
        QCOMPARE(answerer.text, QString("Wallet needed to be rewritten"));
        QCOMPARE(answerer.icon, QMessageBox::Warning);
        QVERIFY(returned);
    }

    void messageWithoutModalBitDoesNotWait()
    {
        WindowInPlace in;
        // Without a notification service or tray only a critical notice shows, as a box.
        QCOMPARE(in.window.notificatorObject()->getMode(), Notificator::None);
        std::atomic<bool> returned(false);
        BoxAnswerer answerer;
        answerer.arm(&in.window, returned);
        std::thread sender([&returned]() {
            ThreadSafeMessageBox("Upgrade now", "Network Alert", CClientUIInterface::ICON_ERROR);
            returned = true;
        });
        // Joined before any events are run, the reverse of the modal test. If the call waited for
        // the box, the test would stop here. The box appears only once the loop below runs events,
        // by which time the flag is set.
        sender.join(); // returns without anyone answering
        QTRY_VERIFY(answerer.answered);
        QVERIFY(!answerer.senderWaited);
        QCOMPARE(answerer.title, QString("Quarnel - Network Alert"));
        QCOMPARE(answerer.text, QString("Upgrade now"));
        QCOMPARE(answerer.icon, QMessageBox::Critical);
    }

    void feeQuestion_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<qlonglong>("userFee");
        QTest::addColumn<bool>("daemon");
        QTest::addColumn<qlonglong>("fee");
        QTest::addColumn<bool>("paid");
        // Refused although 9999 is under the limit in the next row, so a missing window counts
        // before the amount does.
        QTest::newRow("no window") << false << 0LL << false << 9999LL << false;
        QTest::newRow("below 10000") << true << 0LL << false << 9999LL << true;
        // The user's own fee is an inclusive limit: 50000 against 50000 is paid unasked, while
        // 50001 in the last row needs an answer.
        QTest::newRow("not above the user's fee") << true << 50000LL << false << 50000LL << true;
        QTest::newRow("daemon") << true << 0LL << true << 1000000LL << true;
        // Asked: before the client model is attached the window does not ask and refuses.
        QTest::newRow("asked, nobody to answer") << true << 0LL << false << 10000LL << false;
        QTest::newRow("above the user's fee") << true << 50000LL << false << 50001LL << false;
    }

    void feeQuestion()
    {
        QFETCH(bool, window);
        QFETCH(qlonglong, userFee);
        QFETCH(bool, daemon);
        QFETCH(qlonglong, fee);
        QFETCH(bool, paid);

        std::unique_ptr<WindowInPlace> in(window ? new WindowInPlace : nullptr);
        // Set for each row, because init does not reset it.
        nTransactionFee = userFee;
        fDaemon = daemon;
        // Starts as the opposite of the expected answer, so the loop below ends only when the
        // thread has delivered the right one. A wrong answer runs into the five seconds and fails
        // in the comparison.
        std::atomic<bool> answer(!paid);
        std::thread asker([&answer, fee]() { answer = ThreadSafeAskFee(fee, "ignored"); });
        // A question from another thread waits for the GUI thread.
        QElapsedTimer timer;
        timer.start();
        while (answer != paid && timer.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        asker.join();
        QCOMPARE(answer.load(), paid);
    }

    void initMessageReachesTheSplashScreen()
    {
        QSplashScreen splash(QPixmap(":/images/splash"));
        InitMessage("Loading addresses...");
        // The splash screen exists, but splashref is still null, so the text does not reach it.
        QCOMPARE(splash.message(), QString()); // no splash screen shown: only logged
        splash.show();
        splashref = &splash;
        InitMessage("Loading block index...");
        // Off the bottom edge by a line, in a font larger than the window's.
        QCOMPARE(splash.message(), QString("Loading block index...\n"));
        QVERIFY(splash.font().pointSize() >= 11);
        QVERIFY(splash.font().bold());
        splashref = nullptr;
    }

    void translateWithoutTranslationKeepsTheText()
    {
        // The bytes before QNL are one UTF-8 character, so the text must be decoded and encoded as
        // UTF-8 on its way through to come back unchanged.
        QCOMPARE(Translate("Loading wallet... \xCE\xBCQNL"), std::string("Loading wallet... \xCE\xBCQNL"));
    }

    void uiHandlersAnswerTheNode()
    {
        ConnectUIHandlers();
        QCOMPARE(_("Done loading"), std::string("Done loading"));
        const QByteArray err = QuarnelQtTest::CaptureOutput(stderr, []() { InitError("Cannot obtain a lock"); });
        // Same form as the message without a window above, caption then colon, but with an empty
        // caption.
        QCOMPARE(err, QByteArray(": Cannot obtain a lock\n"));
        QCOMPARE(uiInterface.ThreadSafeAskFee(100000, ""), false); // no window
    }

    void qtMessagesGoToTheLog()
    {
        fPrintToConsole = true;
        fDebug = false;
        // The previous handler is kept and put back before the final comparison.
        const QtMessageHandler previous = qInstallMessageHandler(DebugMessageHandler);
        QByteArray out = QuarnelQtTest::CaptureOutput(stdout, []() {
            qDebug("painting");
            qWarning("no such icon");
        });
        QCOMPARE(out, QByteArray("GUI: no such icon\n"));

        // Debug messages need -debug=qt (categories are read once per thread, here first).
        fDebug = true;
        mapMultiArgs["-debug"] = {"qt"};
        out = QuarnelQtTest::CaptureOutput(stdout, []() { qDebug("painting"); });
        qInstallMessageHandler(previous);
        fPrintToConsole = false;
        fDebug = false;
        QCOMPARE(out, QByteArray("GUI: painting\n"));
    }

    void languageForms_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("territory");
        QTest::newRow("no territory") << "de" << "" << "de";
        QTest::newRow("territory") << "pt_BR" << "pt" << "pt_BR";
        // Only the last part is dropped: "sr_RS_latin" gives "sr_RS", not "sr". Without an
        // underscore, as in "de", the language stays empty and the whole name goes to the
        // territory.
        QTest::newRow("cut at the last underscore") << "sr_RS_latin" << "sr_RS" << "sr_RS_latin";
    }

    void languageForms()
    {
        QFETCH(QString, lang);
        QFETCH(QString, language);
        QFETCH(QString, territory);
        mapArgs["-lang"] = lang.toStdString();
        QString gotLanguage, gotTerritory;
        ChooseLanguage(gotLanguage, gotTerritory);
        QCOMPARE(gotLanguage, language);
        QCOMPARE(gotTerritory, territory);
    }

    void translatorsLoadTheProgramsLanguages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("territory");
        QTest::addColumn<bool>("languageLoaded");
        QTest::addColumn<bool>("territoryLoaded");
        QTest::newRow("de") << "" << "de" << false << true;
        // There is no plain "pt" translation to load, so only the territory's loads, whereas
        // "es_CL" finds both.
        QTest::newRow("pt_BR") << "pt" << "pt_BR" << false << true;
        QTest::newRow("es_CL") << "es" << "es_CL" << true << true;
        QTest::newRow("unknown") << "xx" << "xx_YY" << false << false;
    }

    void translatorsLoadTheProgramsLanguages()
    {
        QFETCH(QString, language);
        QFETCH(QString, territory);
        QFETCH(bool, languageLoaded);
        QFETCH(bool, territoryLoaded);
        QTranslator qtLanguage, qtTerritory, programLanguage, programTerritory;
        InstallTranslators(*qApp, Translators{&qtLanguage, &qtTerritory, &programLanguage, &programTerritory}, language,
                           territory);
        // filePath() stays empty until a translator has loaded a file, which makes it the test for
        // success.
        QCOMPARE(!programLanguage.filePath().isEmpty(), languageLoaded);
        QCOMPARE(!programTerritory.filePath().isEmpty(), territoryLoaded);
        if (territoryLoaded)
            QCOMPARE(programTerritory.filePath(), ":/translations/" + territory);
        // The application object outlives this test, so the translators are taken out again.
        // Removing one that was not installed does no harm.
        QApplication::removeTranslator(&programTerritory);
        QApplication::removeTranslator(&programLanguage);
        QApplication::removeTranslator(&qtTerritory);
        QApplication::removeTranslator(&qtLanguage);
    }
};

QUARNEL_QT_TEST_SUITE(Entry, EntryTests);

#include "entry_tests.moc"
