/*
 * Drives the main window through its actions, shortcuts, links, drops, tray icon and event loop,
 * and compares what it shows, builds and asks. The tests make their own windows on the stack and
 * reach the parts by object name, while the settings, arguments and theme flag they share are
 * reset before a test starts. Where a client model is needed, the test owns it and detaches it
 * from the window at the end. A modal box blocks the call that opens it, so its answer has to be
 * armed beforehand. Tests of quitting run the application's real loop, with a guard timer to end
 * it.
 */
#include "message_boxes.h"
#include "node_state.h"
#include "test_util.h"

#include "addressbookpage.h"
#include "blockbrowser.h"
#include "clientmodel.h"
#include "optionsmodel.h"
#include "qvalidatedlineedit.h"
#include "rpcconsole.h"
#include "sendcoinsdialog.h"
#include "signverifymessagedialog.h"
#include "statisticspage.h"
#include "tovisangui.h"
#include "trafficgraphwidget.h"
#include "transactionreport.h"
#include "transactionview.h"

#include "base58.h"
#include "chainparams.h"
#include "net.h"
#include "util.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <QToolBar>

#include <atomic>
#include <thread>

namespace {

// Separators become "-", so one list comparison checks the texts, their order and the grouping of
// a menu. The ampersands of the mnemonics stay in the text and are compared too.
QStringList ActionTexts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (QAction* action : actions)
        texts << (action->isSeparator() ? QString("-") : action->text());
    return texts;
}

// The object names of the page stack's places, in order; a stand-in has none.
QStringList StackNames(TovisanGUI& window)
{
    QStringList names;
    for (int i = 0; i < window.pageStack()->count(); ++i)
        names << window.pageStack()->widget(i)->objectName();
    return names;
}

// QIcon has no comparison of its own, so icons are drawn at one fixed size and compared as images,
// pixel by pixel.
QImage IconImage(const QIcon& icon, QIcon::Mode mode, QIcon::State state)
{
    return icon.pixmap(QSize(25, 25), mode, state).toImage();
}

// Answers the next modal box with the button from inside its own loop; notes what it showed.
struct ModalAnswer {
    // These are filled just before the click and keep their defaults if no box turned up. The
    // default button also stays NoButton when the box has none.
    QString title, text;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool answered = false;

    // Call this before the code that opens the box, since that code does not return until the box
    // is closed. The timer's function writes through this object, so it must still exist when the
    // box is answered. The box must contain the requested button, as the pointer to it is used
    // without a check.
    void arm(QObject* context, QMessageBox::StandardButton answer)
    {
        // The context owns the timer, so one that never met a box goes away with the window it was
        // armed for.
        QTimer* timer = new QTimer(context);
        QObject::connect(timer, &QTimer::timeout, context, [this, timer, answer]() {
            // The cast gives null both when nothing modal is open and when the modal widget is of
            // another kind; in either case the timer keeps polling.
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopped before the click, so that a later tick cannot answer a second box. The timer
            // is deleted later because this code runs inside its own signal.
            timer->stop();
            timer->deleteLater();
            title = box->windowTitle();
            text = box->text();
            // A box reports its default as a push button; it is turned back into the standard
            // button so that tests can compare it by value.
            if (QPushButton* def = box->defaultButton())
                defaultButton = box->standardButton(def);
            answered = true;
            // The click comes last because it closes the box and lets the blocked caller go on;
            // the texts must have been read by then.
            box->button(answer)->click();
        });
        // The timer repeats every 20 ms because the box usually does not exist yet when the answer
        // is armed.
        timer->start(20);
    }
};

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the rows for the
// test of the same name, which then runs once per row; initTestCase runs once before them all, and
// init before each row or plain test.
class MainWindowTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The tests expect the plain window title, which regtest gives; the test network adds a
        // suffix, as testNetworkTitleAndIcons checks.
        SelectParams(CChainParams::REGTEST_NETWORK);
        // The two names decide which settings store a plain QSettings() opens, so they must be set
        // before init clears it and before an options model is made.
        QApplication::setOrganizationName("Quarnel");
        QApplication::setApplicationName("Quarnel-Qt-test");
        // As the program's entry has it: the tray keeps the program when its window closes.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // Runs again for each data row, so an option set by one row, such as minimise to tray, does
    // not reach the next through the stored settings.
    void init()
    {
        QSettings().clear();
        mapArgs.clear();
        fUseBlackTheme = false;
    }

    void frame()
    {
        TovisanGUI window;
        QCOMPARE(window.size(), QSize(945, 600));
        QCOMPARE(window.windowTitle(), QString("Quarnel - Wallet"));
        QVERIFY(window.acceptDrops());

        // Only the dashboard and the send page are built with the window; the other places
        // hold stand-ins.
        QCOMPARE(StackNames(window), QStringList({"overviewPage", "", "", "", "", "sendCoinsPage", "", ""}));
        QCOMPARE(window.pageStack()->currentIndex(), 0);
        // The window starts on the dashboard, which has nothing to export.
        QVERIFY(!window.findChild<QAction*>("exportAction")->isEnabled());
        // The menu bar sits above the page stack in the central widget.
        QCOMPARE(window.mainMenuBar()->parentWidget(), window.centralWidget());

        // Each tab builds its page in its own place, once; the dashboard stays where it was.
        const QStringList pages({"overviewPage", "transactionsPage", "transactionReportPage", "addressBookPage",
                                 "receiveCoinsPage", "sendCoinsPage", "statisticsPage", "blockBrowser"});
        // The first round builds the missing pages and the second shows that a repeated visit
        // builds nothing. The tabs are visited out of stack order, the last place first, so a page
        // added at the end instead of in its own place would show up in the names.
        for (int round = 0; round < 2; ++round) {
            for (const char* tab : {"blockAction", "sendCoinsAction", "historyAction", "addressBookAction",
                                    "statisticsAction", "receiveCoinsAction", "transactionsReportAction",
                                    "overviewAction"}) {
                window.findChild<QAction*>(tab)->trigger();
                QCOMPARE(window.pageStack()->count(), 8);
            }
            QCOMPARE(StackNames(window), pages);
        }
        // The search covers the whole window and not just the stack, so a second copy left
        // elsewhere in the object tree is found as well.
        for (const QString& page : pages)
            QCOMPARE(window.findChildren<QWidget*>(page).size(), 1);
        QCOMPARE(window.findChildren<TransactionView*>().size(), 1);
        QCOMPARE(window.findChildren<TransactionReport*>().size(), 1);
        // Two are right here: the address book and the receive page are both of this class and
        // differ in their object names.
        QCOMPARE(window.findChildren<AddressBookPage*>().size(), 2);
        QCOMPARE(window.findChildren<SendCoinsDialog*>().size(), 1);
        QCOMPARE(window.findChildren<StatisticsPage*>().size(), 1);
        QCOMPARE(window.findChildren<BlockBrowser*>().size(), 1);
        // The dashboard's action was the last one triggered in each round.
        QCOMPARE(window.pageStack()->currentWidget()->objectName(), QString("overviewPage"));
    }

    // The pages not asked for yet are built one a turn of the event loop, in their places,
    // and the page shown stays.
    void hiddenPagesBuiltInTurn()
    {
        TovisanGUI window;
        window.findChild<QAction*>("sendCoinsAction")->trigger();
        // This call builds the first missing page before it returns, as the next comparison shows
        // without running the event loop. The others depend on later turns of the loop.
        window.buildHiddenPagesInTurn();
        QCOMPARE(StackNames(window), QStringList({"overviewPage", "transactionsPage", "", "", "", "sendCoinsPage", "", ""}));
        // The macro runs the event loop while it retries, which gives the remaining builds their
        // turns, and fails after its time limit.
        QTRY_COMPARE(StackNames(window),
                     QStringList({"overviewPage", "transactionsPage", "transactionReportPage", "addressBookPage",
                                  "receiveCoinsPage", "sendCoinsPage", "statisticsPage", "blockBrowser"}));
        // The send page existed before the builds began and must have been passed over, not made
        // again.
        QCOMPARE(window.findChildren<SendCoinsDialog*>().size(), 1);
        QCOMPARE(window.pageStack()->currentWidget()->objectName(), QString("sendCoinsPage"));
        QVERIFY(window.findChild<QAction*>("sendCoinsAction")->isChecked());
    }

    // While a dialog runs a loop of its own, the pages wait: the code waiting on the dialog
    // does not see a page built in the middle of it. They are built once it has closed.
    void hiddenPagesWaitForADialogsLoop()
    {
        TovisanGUI window;
        QDialog dialog(&window);
        QStringList whileOpen;
        // With a zero delay this fires once exec has started its loop, so the request to build
        // comes from inside the dialog's loop.
        QTimer::singleShot(0, &dialog, [&]() {
            window.buildHiddenPagesInTurn();
            // The wait runs events for 300 ms with the dialog still open, ample time for a page to
            // be built if the builds did not hold back.
            QTest::qWait(300);
            // The names are kept and compared after the dialog has closed: a failing comparison in
            // here would leave just this function, and the dialog would stay open.
            whileOpen = StackNames(window);
            dialog.accept();
        });
        dialog.exec();
        QCOMPARE(whileOpen, QStringList({"overviewPage", "", "", "", "", "sendCoinsPage", "", ""}));
        // The request made during the dialog is not lost: the builds go on in the loop that this
        // retry runs.
        QTRY_COMPARE(StackNames(window),
                     QStringList({"overviewPage", "transactionsPage", "transactionReportPage", "addressBookPage",
                                  "receiveCoinsPage", "sendCoinsPage", "statisticsPage", "blockBrowser"}));
    }

    // Keys typed straight after the key that switches the page, before the program got to
    // any of them, land in the new page's field; and a field clicked in a page built on
    // first show keeps the keys typed while the other pages are built in turn.
    void keysTypedOnAJustShownPageLand_data()
    {
        // An empty field stands for the first line edit found on the page. Without a click, the
        // field gets the focus from a key shortcut that is posted too.
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("click");
        QTest::newRow("send, to its address by Alt+T") << "Alt+3" << "sendCoinsPage" << "payTo" << false;
        QTest::newRow("transactions, its search box") << "Alt+4" << "transactionsPage" << "" << true;
        QTest::newRow("report, its address box") << "Alt+5" << "transactionReportPage" << "addressWidget" << true;
        QTest::newRow("block explorer, its transaction box") << "Alt+8" << "blockBrowser" << "txBox" << true;
    }
    void keysTypedOnAJustShownPageLand()
    {
        QFETCH(QString, tab);
        QFETCH(QString, page);
        QFETCH(QString, field);
        QFETCH(bool, click);

        TovisanGUI window;
        window.show();
        QApplication::setActiveWindow(&window);
        // Shortcuts and focus need an active window, so the keys wait until the window has become
        // one.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The native window exists once the widget has been shown; before that this pointer would
        // be null.
        QWindow* screen = window.windowHandle();
        // Posted to the window, a key goes where the focus is when the program gets to it,
        // and through the shortcuts, as a typed one does.
        auto post = [screen](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
            // Posting puts the event in a queue that takes ownership of it, hence the new. Nothing
            // is handled until the event loop runs, so several keys can be waiting before the
            // first takes effect.
            QCoreApplication::postEvent(screen, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
            QCoreApplication::postEvent(screen, new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
        };
        // Works for digits and the letters a to z, whose key codes are consecutive: "q" is 16
        // places after "a" and gives Key_A + 16, which is Key_Q, and "7" gives Key_0 + 7.
        auto postText = [&post](const QString& text) {
            for (const QChar c : text)
                post(c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_A + (c.toLower().unicode() - 'a'),
                     Qt::NoModifier, QString(c));
        };
        const QKeySequence switchKey(tab);
        // The sequence's first entry holds the key and its modifiers in one number. For "Alt+3"
        // the mask splits it into Key_3 and the Alt modifier, which a key event takes separately.
        const int code = switchKey[0];
        post(code & ~Qt::KeyboardModifierMask, Qt::KeyboardModifiers(code & Qt::KeyboardModifierMask), QString());

        QLineEdit* edit = nullptr;
        if (click) {
            // A click needs the page to exist, so here the loop runs until the posted shortcut has
            // switched to it.
            QTRY_COMPARE(window.pageStack()->currentWidget()->objectName(), page);
            QWidget* shown = window.pageStack()->currentWidget();
            edit = field.isEmpty() ? shown->findChild<QLineEdit*>() : shown->findChild<QLineEdit*>(field);
            QVERIFY(edit);
            QTest::mouseClick(edit, Qt::LeftButton);
            // Started after the click and before the typing, so that pages are being built while
            // the keys arrive; a build that took the focus would send the text elsewhere.
            window.buildHiddenPagesInTurn();
        } else {
            // Queued right behind the page switch, with no loop run in between: the shortcut has
            // to work on a page that is not yet shown when the key is posted.
            post(Qt::Key_T, Qt::AltModifier, QString());
        }
        postText("qx7");
        QTRY_COMPARE(window.pageStack()->currentWidget()->objectName(), page);
        // On the path without a click, the page is known to be shown only from here on, so its
        // field is looked up now.
        if (!edit)
            edit = window.pageStack()->currentWidget()->findChild<QLineEdit*>(field);
        QVERIFY(edit);
        QTRY_COMPARE(edit->text(), QString("qx7"));
        if (click)
            QTRY_COMPARE(StackNames(window).count(QString()), 0);
        // Page, text and focus are checked once more because the builds may have ended after the
        // text was first seen.
        QCOMPARE(window.pageStack()->currentWidget()->objectName(), page);
        QCOMPARE(edit->text(), QString("qx7"));
        QVERIFY(edit->hasFocus());
    }

    // The links from pages built on first use reach the window: the address books' sign
    // and verify requests open the signing dialog on their tab with the address, the send
    // page's request shows it with the recipient, and a payment link or a drop builds the
    // send page that was never shown and shows it with the link's recipient.
    void pagesBuiltLaterKeepTheirLinks()
    {
        // The address is encoded from a key id made of the number 7; no key or wallet is needed
        // for it.
        const QString address = QString::fromStdString(CTovisanAddress(CKeyID(uint160(7))).ToString());
        {
            TovisanGUI window;
            window.findChild<QAction*>("receiveCoinsAction")->trigger();
            // Emitting the page's signal takes the place of its button and tests the connection to
            // the window alone. Slots connected directly have run when the statement ends, so the
            // dialog can be checked at once.
            Q_EMIT window.findChild<AddressBookPage*>("receiveCoinsPage")->signMessage(address);
            SignVerifyMessageDialog* dialog = window.findChild<SignVerifyMessageDialog*>();
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(dialog->findChild<QTabWidget*>("tabWidget")->currentIndex(), 0);
            QCOMPARE(dialog->findChild<QLineEdit*>("addressIn_SM")->text(), address);
            // Hidden so that the next visibility check proves that the verify request showed the
            // dialog again. The same pointer is used on purpose: both requests share one dialog.
            dialog->hide();

            window.findChild<QAction*>("addressBookAction")->trigger();
            Q_EMIT window.findChild<AddressBookPage*>("addressBookPage")->verifyMessage(address);
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->findChild<QTabWidget*>("tabWidget")->currentIndex(), 1);
            QCOMPARE(dialog->findChild<QLineEdit*>("addressIn_VM")->text(), address);
            dialog->hide();

            // The send page is visited and left again, so that finding it in front afterwards can
            // only be due to the request.
            window.findChild<QAction*>("sendCoinsAction")->trigger();
            window.findChild<QAction*>("overviewAction")->trigger();
            Q_EMIT window.findChild<SendCoinsDialog*>("sendCoinsPage")->sendCoins(address);
            QCOMPARE(window.pageStack()->currentWidget()->objectName(), QString("sendCoinsPage"));
            QCOMPARE(window.findChild<QValidatedLineEdit*>("payTo")->text(), address);
        }
        {
            // A new window, so the page and recipient left by the previous steps cannot satisfy
            // these checks.
            TovisanGUI window;
            window.handleURI("quarnel:" + address);
            QCOMPARE(window.pageStack()->currentWidget()->objectName(), QString("sendCoinsPage"));
            QVERIFY(window.findChild<QAction*>("sendCoinsAction")->isChecked());
            QCOMPARE(window.findChild<QValidatedLineEdit*>("payTo")->text(), address);
        }
        {
            TovisanGUI window;
            QMimeData data;
            // The events keep a pointer to this data, so it has to outlive both of them.
            data.setUrls({QUrl("quarnel:" + address)});
            // A real drag enters before it drops, and the window gets the two events in that
            // order. They are sent, not posted, so their handlers have finished before the page is
            // compared.
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&window, &enter);
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&window, &drop);
            QCOMPARE(window.pageStack()->currentWidget()->objectName(), QString("sendCoinsPage"));
            QCOMPARE(window.findChild<QValidatedLineEdit*>("payTo")->text(), address);
        }
    }

    // The variant has a column of its own because it cannot be derived from the icon's name: most
    // add "_black", but the report's has a different ending.
    void tabActions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("page");
        QTest::newRow("dashboard") << "overviewAction" << "&Dashboard" << ":/icons/overview" << ":/icons/overview_black"
                                   << "Show general overview of wallet" << "Alt+1" << "overviewPage";
        QTest::newRow("receive") << "receiveCoinsAction" << "&Receive" << ":/icons/receiving_addresses"
                                 << ":/icons/receiving_addresses_black"
                                 << "Show the list of addresses for receiving payments" << "Alt+2" << "receiveCoinsPage";
        QTest::newRow("send") << "sendCoinsAction" << "&Send" << ":/icons/send" << ":/icons/send_black"
                              << "Send coins to a Quarnel address" << "Alt+3" << "sendCoinsPage";
        QTest::newRow("transactions") << "historyAction" << "&Transactions" << ":/icons/history"
                                      << ":/icons/history_black" << "Browse transaction history" << "Alt+4"
                                      << "transactionsPage";
        QTest::newRow("report") << "transactionsReportAction" << "Transactions &Report" << ":/icons/account-report"
                                << ":/icons/account_back" << "Browse transaction report" << "Alt+5"
                                << "transactionReportPage";
        QTest::newRow("address book") << "addressBookAction" << "&Address Book" << ":/icons/address-book"
                                      << ":/icons/address-book_black" << "Edit the list of stored addresses and labels"
                                      << "Alt+6" << "addressBookPage";
        QTest::newRow("statistics") << "statisticsAction" << "&Statistics" << ":/icons/statistics"
                                    << ":/icons/statistics_black" << "View statistics" << "Alt+7" << "statisticsPage";
        QTest::newRow("block explorer") << "blockAction" << "&Block Explorer" << ":/icons/block" << ":/icons/block_black"
                                        << "Explore the BlockChain" << "Alt+8" << "blockBrowser";
    }

    void tabActions()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, icon);
        QFETCH(QString, variant);
        QFETCH(QString, tip);
        QFETCH(QString, shortcut);
        QFETCH(QString, page);

        TovisanGUI window;
        QAction* action = window.findChild<QAction*>(name);
        QVERIFY(action);
        QCOMPARE(action->text(), text);
        QCOMPARE(action->toolTip(), tip);
        QCOMPARE(action->shortcut(), QKeySequence(shortcut));
        QVERIFY(action->isCheckable());
        // An unchecked tab that is not under the pointer shows the plain icon; the next two
        // comparisons expect the variant both for the active mode and for the checked state.
        QCOMPARE(IconImage(action->icon(), QIcon::Normal, QIcon::Off),
                 IconImage(QIcon(icon), QIcon::Normal, QIcon::Off));
        QCOMPARE(IconImage(action->icon(), QIcon::Active, QIcon::Off),
                 IconImage(QIcon(variant), QIcon::Normal, QIcon::Off));
        QCOMPARE(IconImage(action->icon(), QIcon::Normal, QIcon::On),
                 IconImage(QIcon(variant), QIcon::Normal, QIcon::Off));

        // The shortcut brings the page, also from a minimised window.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        // Another page has to be in front for the switch to mean anything. The dashboard is
        // already in front in a new window, so its row needs no step here.
        if (page != "overviewPage")
            window.findChild<QAction*>("overviewAction")->trigger();
        window.showMinimized();
        // Gives the window system a moment to carry out the minimising before the action has to
        // undo it.
        QTest::qWait(20);
        action->trigger();
        QVERIFY(!window.isMinimized());
        QCOMPARE(window.pageStack()->currentWidget()->objectName(), page);
        QVERIFY(action->isChecked());

        // Moves off the page under test, so that the shortcut has a switch to make; the
        // dashboard's row uses the transactions page for this.
        window.findChild<QAction*>(name == "overviewAction" ? "historyAction" : "overviewAction")->trigger();
        QApplication::setActiveWindow(&window);
        // Key shortcuts are matched against the active window, so the key sequence has to wait for
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keySequence(&window, QKeySequence(shortcut));
        QCOMPARE(window.pageStack()->currentWidget()->objectName(), page);
        // Counting over the whole toolbar shows that the tabs exclude one another: a previous tab
        // left checked would give 2.
        int checked = 0;
        for (QAction* tab : window.tabToolBar()->actions())
            checked += tab->isChecked() ? 1 : 0;
        QCOMPARE(checked, 1);
    }

    void toolBarAndMenus()
    {
        TovisanGUI window;
        QToolBar* toolbar = window.tabToolBar();
        QCOMPARE(toolbar->windowTitle(), QString("Tabs toolbar"));
        QCOMPARE(window.toolBarArea(toolbar), Qt::LeftToolBarArea);
        QCOMPARE(toolbar->orientation(), Qt::Vertical);
        QCOMPARE(toolbar->iconSize(), QSize(50, 25));
        QVERIFY(!toolbar->isMovable());
        QCOMPARE(toolbar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        const QList<QAction*> items = toolbar->actions();
        // The eleven are a header, eight tabs, a spacer and the block frame, at positions 0, 1 to
        // 8, 9 and 10.
        QCOMPARE(items.size(), 11);
        QCOMPARE(toolbar->widgetForAction(items.first())->objectName(), QString("toolbarHeader"));
        QCOMPARE(ActionTexts(items.mid(1, 8)),
                 QStringList({"&Dashboard", "&Receive", "&Send", "&Transactions", "Transactions &Report",
                              "&Address Book", "&Statistics", "&Block Explorer"}));
        QCOMPARE(toolbar->widgetForAction(items.at(9))->objectName(), QString("toolbarSpacer"));
        QCOMPARE(toolbar->widgetForAction(items.at(10))->objectName(), QString("frameBlocks"));
        // The loop stops before position 10, so the block frame's width is not tested. The window
        // is not shown in this test, so the 220 must already hold after construction.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(toolbar->widgetForAction(items.at(i))->width(), 220);

        const QList<QAction*> menus = window.mainMenuBar()->actions();
        QCOMPARE(ActionTexts(menus), QStringList({"&File", "&Settings", "&Help"}));
        // The menus are compared whole: an added, missing or moved entry, or a shifted separator,
        // fails the test and needs the list here to be changed with it.
        QCOMPARE(ActionTexts(menus.at(0)->menu()->actions()),
                 QStringList({"&Backup Wallet...", "&Export...", "Sign &message...", "&Verify message...", "-", "E&xit"}));
        QCOMPARE(ActionTexts(menus.at(1)->menu()->actions()),
                 QStringList({"&Encrypt Wallet...", "&Change Passphrase...", "&Unlock Wallet...", "&Lock Wallet", "-",
                              "&Options..."}));
        QCOMPARE(ActionTexts(menus.at(2)->menu()->actions()),
                 QStringList({"&Debug window", "&Broadcast", "-", "&About Quarnel", "About &Qt"}));
        QCOMPARE(ActionTexts(window.trayMenu()->actions()),
                 QStringList({"&Show / Hide", "-", "&Receive", "&Send", "-", "Sign &message...", "&Verify message...",
                              "-", "&Options...", "&Debug window", "-", "E&xit"}));
        QCOMPARE(window.trayIconWidget()->toolTip(), QString("Quarnel client"));
        QCOMPARE(window.findChild<QAction*>("quitAction")->shortcut(), QKeySequence("Ctrl+Q"));
        // On macOS the menu roles make Qt move these entries into the application menu.
        QCOMPARE(window.findChild<QAction*>("quitAction")->menuRole(), QAction::QuitRole);
        QCOMPARE(window.findChild<QAction*>("optionsAction")->menuRole(), QAction::PreferencesRole);
    }

    void broadcastOpensTheRawDialog()
    {
        TovisanGUI window;
        QuarnelQtTest::DialogCloser closer;
        // Starts with a text that fails the last comparison, so the test cannot pass if the
        // dialog's function never ran.
        QString text = "not cleared";
        closer.onDialog = [&](QDialog* dlg) { text = dlg->findChild<QTextEdit*>("detailText")->toPlainText(); };
        window.findChild<QAction*>("broadcastAction")->trigger();
        // One title in the list also means that exactly one dialog was seen.
        QCOMPARE(closer.titles, QStringList({"Broadcast Data"}));
        QCOMPARE(text, QString());
    }

    void debugWindowFromItsAction()
    {
        TovisanGUI window;
        RPCConsole* console = window.rpcConsoleWindow();
        QVERIFY(console);
        // As the window's child, the console is deleted together with it.
        QCOMPARE(console->parent(), &window);
        QVERIFY(!console->isVisible());
        QCOMPARE(window.findChild<QAction*>("openRPCConsoleAction")->text(), QString("&Debug window"));
        window.findChild<QAction*>("openRPCConsoleAction")->trigger();
        QVERIFY(console->isVisible());
        QCOMPARE(console->windowTitle(), QString("Quarnel - Debug window"));
        // Quitting hides it; the test's application is kept from quitting, which would end
        // every later modal loop of the suite at once.
        QAction* quitAction = window.findChild<QAction*>("quitAction");
        // This drops every connection from the action to the application and leaves those to other
        // objects, among them the one that hides the console. The call returns false if there was
        // nothing to disconnect, so the check also proves that the action was tied to the
        // application.
        QVERIFY(QObject::disconnect(quitAction, nullptr, qApp, nullptr));
        quitAction->trigger();
        QVERIFY(!console->isVisible());
    }

    // The debug window is built when first opened; its traffic graph records from the
    // window's start and keeps its samples, its range and the running sample's traffic
    // when the debug window takes it in.
    void debugWindowTakesInTheTrafficSinceStart()
    {
        OptionsModel options;
        ClientModel model(&options);
        TovisanGUI window;
        window.setClientModel(&model);
        QVERIFY(window.findChildren<RPCConsole*>().isEmpty());
        // The graph is found in the window while no console exists yet, so the window itself holds
        // it from the start.
        TrafficGraphWidget* graph = window.findChild<TrafficGraphWidget*>();
        QVERIFY(graph);
        QVERIFY(graph->isSampling());
        QCOMPARE(graph->getGraphRangeMins(), 30);
        // The interval is in milliseconds. Sizing the traffic as rate times 1024 times seconds
        // makes the expected samples independent of the interval: 4 * 1024 * seconds bytes over
        // that many seconds is 4 KB/s.
        const double seconds = graph->getSampleInterval() / 1000.0;
        CNode::RecordBytesRecv(static_cast<uint64_t>(4 * 1024 * seconds));
        // Closes the first sample by hand, at 4 KB/s, instead of waiting for the graph's timer.
        graph->updateRates();
        // These bytes belong to a sample that is still open when the console takes the graph in;
        // they would be missing from the second sample if the move restarted the count.
        CNode::RecordBytesRecv(static_cast<uint64_t>(2 * 1024 * seconds));

        window.findChild<QAction*>("openRPCConsoleAction")->trigger();
        RPCConsole* console = window.findChild<RPCConsole*>();
        QVERIFY(console && console->isVisible());
        // The same pointer proves that the graph was moved and not replaced by a fresh one without
        // history.
        QCOMPARE(console->findChild<TrafficGraphWidget*>("trafficGraph"), graph);
        QCOMPARE(console->findChildren<TrafficGraphWidget*>().size(), 1);
        console->findChild<QTabWidget*>("tabWidget")->setCurrentIndex(2);
        QVERIFY(graph->isVisible());
        QCOMPARE(console->findChild<QLabel*>("lblGraphRange")->text(), QString("30 m"));
        // Position 6 for 30 minutes means five minutes a step. The slider has to take its position
        // from the graph, or opening the console would change the range.
        QCOMPARE(console->findChild<QSlider*>("sldGraphRange")->value(), 6);
        QCOMPARE(graph->getGraphRangeMins(), 30);
        graph->updateRates();
        // The newest sample comes first: 2 KB/s from the traffic around the move, then 4 KB/s from
        // before it. Exactly two entries also show that the move added no sample.
        QCOMPARE(QList<float>(graph->getInSamples()), QList<float>({2.0f, 4.0f}));
        window.findChild<QAction*>("openRPCConsoleAction")->trigger();
        QCOMPARE(window.findChildren<RPCConsole*>().size(), 1);
        window.setClientModel(nullptr);
    }

    void exportFollowsThePage_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("exporter"); // empty: the page has no export
        QTest::newRow("dashboard") << "overviewAction" << "";
        // This row is recognised by its dialog's title; the rows of the two address books are
        // recognised by the name of the page that owns the dialog.
        QTest::newRow("transactions") << "historyAction" << "transactionView";
        QTest::newRow("report") << "transactionsReportAction" << "transactionReport";
        QTest::newRow("address book") << "addressBookAction" << "addressBookPage";
        QTest::newRow("receive") << "receiveCoinsAction" << "receiveCoinsPage";
        QTest::newRow("send") << "sendCoinsAction" << "";
        QTest::newRow("statistics") << "statisticsAction" << "";
        QTest::newRow("block explorer") << "blockAction" << "";
    }

    void exportFollowsThePage()
    {
        QFETCH(QString, tab);
        QFETCH(QString, exporter);
        TovisanGUI window;
        // The transaction page and the address books ask for their file at once: each file
        // dialog is cancelled and counted, with the page that asked.
        QuarnelQtTest::DialogCloser closer;
        QStringList asked;
        closer.onDialog = [&](QDialog* dialog) { asked << dialog->parentWidget()->objectName(); };
        QAction* exportAction = window.findChild<QAction*>("exportAction");
        // Visit the pages with export first: exactly one connection may remain.
        for (const char* other : {"historyAction", "transactionsReportAction", "addressBookAction", "receiveCoinsAction"})
            window.findChild<QAction*>(other)->trigger();
        // The page under test is visited last, so it is the one that the export action has to
        // serve.
        window.findChild<QAction*>(tab)->trigger();
        QCOMPARE(exportAction->isEnabled(), !exporter.isEmpty());
        exportAction->trigger();
        // A disabled action does not trigger; an enabled one reaches only the current page.
        // Without a wallet model the report has nothing to export and asks for no file.
        const bool fReport = exporter == "transactionReport";
        // The condition covers both tests before the question mark: an empty exporter or the
        // report gives 0, the other three pages give 1. A connection left over from an earlier
        // page would add a second title.
        QCOMPARE(closer.titles.size(), exporter.isEmpty() || fReport ? 0 : 1);
        if (exporter == "transactionView")
            QCOMPARE(closer.titles, QStringList({"Export Transaction Data"}));
        else if (!exporter.isEmpty() && !fReport)
            QCOMPARE(asked, QStringList({exporter}));
    }

    // The report's export outcome reaches the user through the window's message display:
    // the failure (modal error style) as a box that waits for OK.
    void reportExportFailureShowsABox()
    {
        TovisanGUI window;
        ModalAnswer answer;
        answer.arm(&window, QMessageBox::Ok);
        // The signal returns after the box has been closed, so the answer can be checked on the
        // next line. The style is the same number as in the error row of modalMessageWaitsForOk.
        Q_EMIT window.transactionReportWidget()->message("Exporting Failed", "There was an error trying to save the transaction history to x.", 0x10000402U);
        QVERIFY(answer.answered);
        // The box takes its title from the style; the title sent with the signal does not appear
        // in it.
        QCOMPARE(answer.title, QString("Quarnel - Error"));
        QCOMPARE(answer.text, QString("There was an error trying to save the transaction history to x."));
    }

    void modalMessageWaitsForOk_data()
    {
        // The two styles differ in their last digit, which is what selects the title.
        QTest::addColumn<unsigned int>("style");
        QTest::addColumn<QString>("title");
        QTest::newRow("warning") << 0x10000401U << "Quarnel - Warning";
        QTest::newRow("error") << 0x10000402U << "Quarnel - Error";
    }

    void modalMessageWaitsForOk()
    {
        QFETCH(unsigned int, style);
        QFETCH(QString, title);
        TovisanGUI window;
        ModalAnswer answer;
        answer.arm(&window, QMessageBox::Ok);
        // The call blocks until the armed answer has clicked OK. Its first argument is a title
        // that must not show up in the box.
        window.message("ignored", "Disk space is low!", true, style);
        QVERIFY(answer.answered);
        QCOMPARE(answer.title, title);
        QCOMPARE(answer.text, QString("Disk space is low!"));
    }

    void feeQuestion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("paid");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
    }

    void feeQuestion()
    {
        QFETCH(int, answer);
        QFETCH(bool, paid);
        TovisanGUI window;
        // Starts as the opposite of the expected answer, so the later comparison passes only if
        // the question really wrote the result.
        bool payFee = !paid;
        window.askFee(20000, &payFee); // no client model: not asked, answer untouched
        QCOMPARE(payFee, !paid);

        OptionsModel options;
        ClientModel model(&options);
        window.setClientModel(&model);
        ModalAnswer box;
        box.arm(&window, QMessageBox::StandardButton(answer));
        window.askFee(20000, &payFee);
        QVERIFY(box.answered);
        QCOMPARE(payFee, paid);
        QCOMPARE(box.title, QString("Confirm transaction fee"));
        QCOMPARE(box.defaultButton, QMessageBox::Yes);
        // A coin has 100,000,000 units, so 20000 units are shown as 0.0002.
        QVERIFY(box.text.contains("a fee of 0.0002 QNL, which goes"));
        // The window was declared before the models and outlives them, so it has to let go of the
        // pointer before they are destroyed.
        window.setClientModel(nullptr);
    }

    void testNetworkTitleAndIcons()
    {
        // The network is chosen before the window is built and stays chosen until the model is
        // set, so both steps see the test network.
        SelectParams(CChainParams::TEST_NETWORK);
        TovisanGUI window;
        OptionsModel options;
        ClientModel model(&options);
        window.setClientModel(&model);
        // Restored before the first comparison, because a failing one leaves the function at once
        // and later tests would then run on the test network.
        SelectParams(CChainParams::REGTEST_NETWORK);
        QCOMPARE(window.windowTitle(), QString("Quarnel - Wallet [testnet]"));
        QCOMPARE(window.trayIconWidget()->toolTip(), QString("Quarnel client [testnet]"));
        const QImage testnetIcon = IconImage(QIcon(":/icons/toolbar_testnet"), QIcon::Normal, QIcon::Off);
        QCOMPARE(IconImage(window.trayIconWidget()->icon(), QIcon::Normal, QIcon::Off), testnetIcon);
        QCOMPARE(IconImage(window.findChild<QAction*>("toggleHideAction")->icon(), QIcon::Normal, QIcon::Off),
                 testnetIcon);
        // The model is detached here because the window lives on to the end of the function, past
        // the model.
        window.setClientModel(nullptr);

        // A second window under regtest shows that the suffix comes from the chosen network and
        // not from setting a client model.
        TovisanGUI regtestWindow;
        ClientModel regtestModel(&options);
        regtestWindow.setClientModel(&regtestModel);
        QCOMPARE(regtestWindow.windowTitle(), QString("Quarnel - Wallet"));
        regtestWindow.setClientModel(nullptr);
    }

    void minimiseToTrayAndTrayClicks()
    {
        OptionsModel options;
        // The option is set through the model's edit interface, at the row for minimising to the
        // tray, before the window gets the model.
        options.setData(options.index(OptionsModel::RowMinimizeToTray), true, Qt::EditRole);
        ClientModel model(&options);
        TovisanGUI window;
        window.setClientModel(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showMinimized();
        // Hiding is waited for, since the change of the window state may take a few turns of the
        // event loop to arrive.
        QTRY_VERIFY(window.isHidden());
        // Emitting the icon's own signal replaces the click, so the test does not depend on a tray
        // being present.
        Q_EMIT window.trayIconWidget()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        // Other activations do nothing; a second plain click hides it again (when uncovered).
        Q_EMIT window.trayIconWidget()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isVisible());
        window.setClientModel(nullptr);
    }

    void closeQuitsOnlyWithoutMinimiseOptions_data()
    {
        QTest::addColumn<int>("row"); // -1: neither option set
        QTest::addColumn<bool>("quits");
        QTest::newRow("neither") << -1 << true;
        QTest::newRow("minimise to tray") << int(OptionsModel::RowMinimizeToTray) << false;
        QTest::newRow("minimise on close") << int(OptionsModel::RowMinimizeOnClose) << false;
    }

    void closeQuitsOnlyWithoutMinimiseOptions()
    {
        QFETCH(int, row);
        QFETCH(bool, quits);
        OptionsModel options;
        // Row -1 leaves both options at the values they have after the settings were cleared.
        if (row >= 0)
            options.setData(options.index(row), true, Qt::EditRole);
        ClientModel model(&options);
        TovisanGUI window;
        window.setClientModel(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Closed from inside the loop: a request to quit made before exec has started would have
        // no effect.
        QTimer::singleShot(0, &window, &QWidget::close);
        QTimer guard;
        guard.setSingleShot(true);
        // The code 7 tells the guard's exit from a normal quit, which gives 0. It means that the
        // program was still running after 1.5 seconds.
        QObject::connect(&guard, &QTimer::timeout, []() { QCoreApplication::exit(7); });
        guard.start(1500);
        // The application does not quit by itself when its last window closes, as initTestCase set
        // it, so a return of 0 comes from the window's own handling of the close.
        const int rc = QApplication::exec();
        QCOMPARE(rc, quits ? 0 : 7);
        // Holds in every row: whether the program quits or goes on in the tray, the window is no
        // longer shown.
        QVERIFY(window.isHidden());
        window.setClientModel(nullptr);
    }

    void shutdownRequestQuitsTheLoop()
    {
        TovisanGUI window;
        // The first check comes before any request exists; the timers below then raise the request
        // and repeat the check.
        QTimer::singleShot(0, &window, &TovisanGUI::detectShutdown);
        QTimer request;
        request.setSingleShot(true);
        QObject::connect(&request, &QTimer::timeout, []() { StartShutdown(); });
        // With the request at about 300 ms and a check every 200 ms, the check at 200 finds
        // nothing and the one at about 400 ends the loop.
        request.start(300);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &window, &TovisanGUI::detectShutdown);
        poll.start(200);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, []() { QCoreApplication::exit(7); });
        // If the request were missed, the guard would end the loop after three seconds with 7, and
        // the comparison with 0 would fail instead of the test hanging.
        guard.start(3000);
        QCOMPARE(QApplication::exec(), 0);
        // The request is a global flag that outlives this window, so it is cleared for whatever
        // runs later in the process.
        fRequestShutdown = false;
    }
};

// A static object registers the class before main starts, and "MainWindow" becomes the argument
// that selects it. The test object itself is made later, once the application exists. The moc
// output is included below because the class with Q_OBJECT is defined in this source and not in a
// header.
QUARNEL_QT_TEST_SUITE(MainWindow, MainWindowTests);
#include "tovisangui_tests.moc"
