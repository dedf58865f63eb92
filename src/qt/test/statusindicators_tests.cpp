/*
 * Checks what the main window's status bar tells the user about connections, block
 * synchronisation, wallet encryption and staking. The tests put the node's global state in place
 * with scoped helpers for peers, the best block and the clock, then build a window or call one of
 * its setters, and compare the resulting icons pixel by pixel along with tool tips and action
 * states. Those helpers, the theme flag and the command-line arguments are shared by the whole
 * process, so the order in which they are set, the window is built and they are reset matters.
 * Texts computed by static functions are checked without a window.
 */
#include "node_state.h"
#include "test_util.h"

#include "clientmodel.h"
#include "optionsmodel.h"
#include "tovisangui.h"

#include "chainparams.h"
#include "util.h"

#include <QAction>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>


using QuarnelQtTest::BestBlock;
using QuarnelQtTest::Peers;

namespace {

// Rendered at 20 x 20 and converted to one pixel format, so that comparing with a label's image
// depends on the picture and not on how it was stored.
QImage StatusImage(const QString& name)
{
    return QIcon(":/icons/" + name).pixmap(20, 20).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Taking the pixmap by value gives an empty image for a label without one, so the comparison fails
// instead of following a null pointer.
QImage LabelImage(const QLabel* label)
{
    return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A window with a client model attached, shown so that the status bar's visibility means
// something.
struct AttachedWindow {
    // The order of the members matters: the model is built on the options, and the window,
    // declared last, is destroyed first.
    OptionsModel options;
    ClientModel model{&options};
    TovisanGUI window;
    AttachedWindow()
    {
        window.setClientModel(&model);
        window.show();
    }
    // Runs before any member is destroyed, so the window has already let go of the model when the
    // two are torn down.
    ~AttachedWindow() { window.setClientModel(nullptr); }
    QLabel* label(const char* name) { return window.findChild<QLabel*>(name); }
    QProgressBar* bar() { return window.findChild<QProgressBar*>("progressBar"); }
};

// Holds the node's clock at one second for as long as it lives.
struct StillClock {
    // This stops only the clock the node's code reads; QDateTime keeps running. A mock time of 0
    // returns the node to real time.
    explicit StillClock(int64_t time) { SetMockTime(time); }
    ~StillClock() { SetMockTime(0); }
};

} // namespace

class StatusIndicatorTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        SelectParams(CChainParams::REGTEST_NETWORK);
        // Settings opened without explicit names are stored under these two, which gives the tests
        // a store of their own.
        QApplication::setOrganizationName("Quarnel");
        QApplication::setApplicationName("Quarnel-Qt-test");
    }
    // The options model sets the theme from the store (on by default).
    void init() { fUseBlackTheme = false; }

    // The rows sit around the steps: 3 still has connect_1, 4 moves to connect_2 and 7 to
    // connect_3. From 10 to 125 the icon stays at connect_4.
    void connections_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("icon");
        QTest::newRow("0") << 0 << "connect_0";
        QTest::newRow("3") << 3 << "connect_1";
        QTest::newRow("4") << 4 << "connect_2";
        QTest::newRow("7") << 7 << "connect_3";
        QTest::newRow("10") << 10 << "connect_4";
        QTest::newRow("125") << 125 << "connect_4";
    }

    void connections()
    {
        QFETCH(int, count);
        QFETCH(QString, icon);
        TovisanGUI window;
        window.setNumConnections(count);
        QLabel* label = window.findChild<QLabel*>("labelConnectionsIcon");
        QCOMPARE(LabelImage(label), StatusImage(icon));
        QCOMPARE(label->toolTip(), QString("%1 active connection(s) to Quarnel network").arg(count));
    }

    void blackThemeTakesTheBlackSet()
    {
        fUseBlackTheme = true;
        TovisanGUI window;
        window.setNumConnections(4);
        // Reset before the comparison, because a failed QCOMPARE leaves the function at once and
        // would otherwise leave the flag set.
        fUseBlackTheme = false;
        QCOMPARE(LabelImage(window.findChild<QLabel*>("labelConnectionsIcon")),
                 QIcon(":/icons/black/connect_2").pixmap(20, 20).toImage().convertToFormat(QImage::Format_ARGB32));
    }

    void timeBehind_data()
    {
        QTest::addColumn<qlonglong>("secs");
        QTest::addColumn<QString>("text");
        // Units are cut, not rounded: 5400 / 3600 is 1.5 and gives 1 hour, while 172799 / 3600 is
        // just under 48 and gives 47.
        QTest::newRow("90 minutes") << 5400LL << "1 hour(s)";
        QTest::newRow("just below 2 days") << 172799LL << "47 hour(s)";
        QTest::newRow("2 days") << 172800LL << "2 day(s)";
        QTest::newRow("2 weeks") << 1209600LL << "2 week(s)";
        // A year counts as 31556952 seconds. One second less is still told in weeks: 31556951 /
        // 604800 is about 52.2, so 52.
        QTest::newRow("just below a year") << 31556951LL << "52 week(s)";
        QTest::newRow("a year and a week") << 31556952LL + 604800LL << "1 year(s) and 1 week(s)";
    }

    void timeBehind()
    {
        QFETCH(qlonglong, secs);
        QFETCH(QString, text);
        QCOMPARE(TovisanGUI::timeBehindText(secs), text);
    }

    void upToDateBelowNinetyMinutes()
    {
        Peers peers(0, 1);
        AttachedWindow w;
        BestBlock best(20, 5399);
        // The block's age comes from the real clock: it is one second below the limit only
        // if that clock's second does not turn between setting the block and drawing it, so
        // the pair is repeated until it falls within one second.
        for (;;) {
            const int64_t second = QDateTime::currentSecsSinceEpoch();
            StillClock still(second);
            best.set(20, 5399);
            w.window.setNumBlocks(20);
            // Read after the drawing. If the second has turned, the block may already have counted
            // as 5400 seconds old, which is the age behindFromNinetyMinutes expects to be shown as
            // behind, so the attempt is discarded.
            if (QDateTime::currentSecsSinceEpoch() == second)
                break;
        }
        QCOMPARE(LabelImage(w.label("labelBlocksIcon")), StatusImage("synced"));
        QCOMPARE(w.label("labelBlocksIcon")->toolTip(),
                 QString("<nobr>Up to date.<br>Processed 20 blocks of transaction history.</nobr>"));
        QVERIFY(!w.window.statusBar()->isVisible());
        QVERIFY(!w.bar()->isVisibleTo(&w.window));
    }

    void behindFromNinetyMinutes()
    {
        // The block's age comes from the real clock, the span since genesis from the node's
        // clock. The node's clock stands still at the moment read here, and the real clock's
        // advance while the window is built is bounded by a second reading: no tolerance that
        // a busy machine could exceed.
        const int64_t now = QDateTime::currentSecsSinceEpoch();
        StillClock still(now);
        Peers peers(0, 1);
        BestBlock best(21, 5400);
        AttachedWindow w;
        w.window.setNumBlocks(21);
        // Read after the last drawing, so it is an upper bound on how far the real clock moved
        // while the block aged.
        const int64_t elapsed = QDateTime::currentSecsSinceEpoch() - now;
        QVERIFY(w.window.statusBar()->isVisible());
        QVERIFY(w.bar()->isVisibleTo(&w.window));
        QCOMPARE(w.label("progressBarLabel")->text(), QString("Synchronizing with network..."));
        QCOMPARE(w.bar()->format(), QString("1 hour(s) behind"));
        // Exact, because the node's clock has not moved since now was read: the bar spans the
        // seconds from the genesis block to that moment.
        const int total = static_cast<int>(now - Params().GenesisBlock().GetBlockTime());
        QCOMPARE(w.bar()->maximum(), total);
        // The value is the total less the block's age, which lies between 5400 and 5400 plus the
        // elapsed seconds. If the clock ticked once, total - 5400 and total - 5401 both pass.
        QVERIFY2(w.bar()->value() <= total - 5400 && w.bar()->value() >= total - 5400 - elapsed,
                 qPrintable(QString("value %1, expected %2 less at most %3 s")
                                .arg(w.bar()->value()).arg(total - 5400).arg(elapsed)));
        const QString tip = "<nobr>Catching up...<br>Processed 21 blocks of transaction history.<br>Last received "
                            "block was generated 1 hour(s) ago.<br>Transactions after this will not yet be "
                            "visible.</nobr>";
        QCOMPARE(w.label("labelBlocksIcon")->toolTip(), tip);
        QCOMPARE(w.bar()->toolTip(), tip);
        QCOMPARE(w.label("progressBarLabel")->toolTip(), tip);
        QCOMPARE(w.label("labelBlocksIcon")->movie(), w.window.syncAnimation());
    }

    void animationTurnsOnlyWithNewBlocks()
    {
        Peers peers(0, 1);
        BestBlock best(30, 100000);
        AttachedWindow w;
        QMovie* movie = w.window.syncAnimation();
        w.window.setNumBlocks(30);
        // Taken after the first call for this height, since attaching the model and that call may
        // themselves move the animation.
        const int frame = movie->currentFrameNumber();
        w.window.setNumBlocks(30);
        QCOMPARE(movie->currentFrameNumber(), frame);
        // The number passed in decides: the best block is still at height 30, yet a new count
        // moves the animation by exactly one frame.
        w.window.setNumBlocks(31);
        QCOMPARE(movie->currentFrameNumber(), frame + 1);
        // The movie is never started; its frames are advanced by hand, so it stands still when no
        // blocks arrive.
        QCOMPARE(movie->state(), QMovie::NotRunning);
    }

    void noPeersNoImportHidesTheStatusBar()
    {
        // The block is about 115 days old, but without peers there is nothing to catch up from, so
        // neither progress nor a tool tip is shown.
        BestBlock best(40, 10000000);
        AttachedWindow w;
        // Shown explicitly first, so that finding it hidden afterwards is the work of
        // setNumBlocks.
        w.window.statusBar()->show();
        w.window.setNumBlocks(40);
        QVERIFY(!w.window.statusBar()->isVisible());
        QCOMPARE(w.label("labelBlocksIcon")->toolTip(), QString());
    }

    void encryptionStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<bool>("changeEnabled");
        QTest::addColumn<bool>("unlockVisible");
        QTest::addColumn<bool>("lockVisible");
        QTest::addColumn<bool>("encryptEnabled");
        QTest::addColumn<bool>("printEnabled");
        // Encrypting is offered only for a wallet that is not encrypted yet, while printing is
        // refused only in the locked state. Lock and unlock are never visible together, and here
        // neither is.
        QTest::newRow("not encrypted") << 0 << "lock_open" << "Wallet is <b>not encrypted</b>" << false << false
                                       << false << true << true;
        QTest::newRow("locked") << 1 << "lock_closed" << "Wallet is <b>encrypted</b> and currently <b>locked</b>"
                                << true << true << false << false << false;
        QTest::newRow("unlocked") << 2 << "lock_open" << "Wallet is <b>encrypted</b> and currently <b>unlocked</b>"
                                  << true << false << true << false << true;
    }

    void encryptionStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, icon);
        QFETCH(QString, tip);
        QFETCH(bool, changeEnabled);
        QFETCH(bool, unlockVisible);
        QFETCH(bool, lockVisible);
        QFETCH(bool, encryptEnabled);
        QFETCH(bool, printEnabled);
        TovisanGUI window;
        window.setEncryptionStatus(status);
        QLabel* label = window.findChild<QLabel*>("labelEncryptionIcon");
        QCOMPARE(LabelImage(label), StatusImage(icon));
        QCOMPARE(label->toolTip(), tip);
        QCOMPARE(window.findChild<QAction*>("changePassphraseAction")->isEnabled(), changeEnabled);
        QCOMPARE(window.findChild<QAction*>("unlockWalletAction")->isVisible(), unlockVisible);
        QCOMPARE(window.findChild<QAction*>("lockWalletAction")->isVisible(), lockVisible);
        QCOMPARE(window.findChild<QAction*>("encryptWalletAction")->isEnabled(), encryptEnabled);
        QCOMPARE(window.findChild<QAction*>("printPaperWalletAction")->isEnabled(), printEnabled);

        // Another value changes nothing.
        window.setEncryptionStatus(3);
        QCOMPARE(label->toolTip(), tip);
        QCOMPARE(window.findChild<QAction*>("unlockWalletAction")->isVisible(), unlockVisible);
    }

    void stakingToolTips_data()
    {
        QTest::addColumn<qulonglong>("weight");
        QTest::addColumn<qulonglong>("network");
        QTest::addColumn<bool>("longSpacing");
        QTest::addColumn<QString>("tip");
        // Weights are passed in base units and shown in whole coins, so 2500 * COIN appears as
        // 2500.
        const qulonglong COIN = 100000000ULL;
        const QString form = "Staking.<br>Your weight is %1<br>Network weight is %2<br>Expected time to earn reward is %3";
        // 64 s x 10000 / 2500 = 256 s.
        QTest::newRow("2500 coins of 10000") << 2500 * COIN << 10000 * COIN << true << form.arg(2500).arg(10000).arg("4 minute(s)");
        // 60 s x 10000 / 2500 = 240 s, which is also 4 minutes, since the 256 s above are cut to
        // whole minutes.
        QTest::newRow("60 s spacing") << 2500 * COIN << 10000 * COIN << false << form.arg(2500).arg(10000).arg("4 minute(s)");
        // One unit short of a coin shows as 0 coins, and the expected time comes out as 0 seconds.
        QTest::newRow("network below one coin") << 2500 * COIN << COIN - 1 << true << form.arg(2500).arg(0).arg("0 second(s)");
        QTest::newRow("network weight 0") << 2500 * COIN << 0ULL << true << form.arg(2500).arg(0).arg("0 second(s)");
        // 64 s x 50 / 100 = 32 s: a weight above the network's gives less than one block spacing.
        QTest::newRow("seconds") << 100 * COIN << 50 * COIN << true << form.arg(100).arg(50).arg("32 second(s)");
        // 64 s x 100 / 1 = 6400 s, about 1.8 hours, cut to 1.
        QTest::newRow("hours") << COIN << 100 * COIN << true << form.arg(1).arg(100).arg("1 hour(s)");
        // 60 s x 10000 / 1 = 600000 s, about 6.9 days, cut to 6. A spacing of 64 s would give 7,
        // so this row tells the two spacings apart.
        QTest::newRow("days") << COIN << 10000 * COIN << false << form.arg(1).arg(10000).arg("6 day(s)");
    }

    void stakingToolTips()
    {
        QFETCH(qulonglong, weight);
        QFETCH(qulonglong, network);
        QFETCH(bool, longSpacing);
        QFETCH(QString, tip);
        QCOMPARE(TovisanGUI::stakingToolTip(weight, network, longSpacing), tip);
    }

    // Each step removes one obstacle and the next reason appears: first no peers, then no recent
    // best block, then no coins to stake. The constructor already works out the icon, so every
    // state is set up before its window is built and no update is called.
    void notStakingReasons()
    {
        QLabel* label = nullptr;
        {
            // No wallet, no peers: what the constructor shows.
            TovisanGUI window;
            // The label belongs to the window and is gone with it at the end of this block, so it
            // is read only inside.
            label = window.findChild<QLabel*>("labelStakingIcon");
            QCOMPARE(LabelImage(label), StatusImage("staking_off"));
            QCOMPARE(label->toolTip(), QString("Not staking because wallet is offline"));
        }
        // Lives to the end of the function, so both windows below see a peer.
        Peers peers(1, 0);
        {
            // Peers but no best block yet: the initial download.
            TovisanGUI window;
            QCOMPARE(window.findChild<QLabel*>("labelStakingIcon")->toolTip(),
                     QString("Not staking because wallet is syncing"));
        }
        // Past the last checkpoint, with a fresh tip: no longer the initial download.
        BestBlock best(10000000, 0);
        TovisanGUI window;
        QCOMPARE(window.findChild<QLabel*>("labelStakingIcon")->toolTip(),
                 QString("Not staking because you don't have mature coins"));
    }

    void stakingOffHasNoIconAndNoTimer()
    {
        mapArgs["-staking"] = "0";
        TovisanGUI window;
        // The argument is needed only while the first window is built. Clearing it lets the second
        // window start with staking at its default, which is on.
        mapArgs.clear();
        QVERIFY(!window.findChild<QTimer*>("timerStakingIcon"));
        QCOMPARE(window.findChild<QLabel*>("labelStakingIcon")->toolTip(), QString());
        TovisanGUI stakingWindow;
        QTimer* timer = stakingWindow.findChild<QTimer*>("timerStakingIcon");
        QVERIFY(timer);
        // In milliseconds: the icon is refreshed every 30 seconds.
        QCOMPARE(timer->interval(), 30000);
    }

    void busyNodeKeepsTheStakingIconAndNeverWaits()
    {
        TovisanGUI window;
        QLabel* label = window.findChild<QLabel*>("labelStakingIcon");
        // Taken before the peers and the best block exist, so the text is out of date by the time
        // the updates run. An update that got through would change it.
        const QString before = label->toolTip();
        Peers peers(1, 0);
        BestBlock best(10000000, 0);
        for (CCriticalSection* cs : {&cs_main, &cs_vNodes}) {
            // The lock has to be held by another thread: these locks are recursive, so holding one
            // in this thread would not get in the slot's way.
            QuarnelQtTest::LockHeldElsewhere busy(*cs);
            QElapsedTimer timer;
            timer.start();
            // The direct connection runs the slot in this thread before the call returns, so the
            // timer covers the whole update.
            QMetaObject::invokeMethod(&window, "updateStakingIcon", Qt::DirectConnection);
            QVERIFY(timer.elapsed() < 1000); // a wait for the lock would last until it is freed
            QCOMPARE(label->toolTip(), before);
        }
        // With both locks free the same call changes the text. This shows that the earlier calls
        // kept the old one because of the lock and not because there was nothing new.
        QMetaObject::invokeMethod(&window, "updateStakingIcon", Qt::DirectConnection);
        QCOMPARE(label->toolTip(), QString("Not staking because you don't have mature coins"));
    }
};

QUARNEL_QT_TEST_SUITE(StatusIndicators, StatusIndicatorTests);
#include "statusindicators_tests.moc"
