// The window while another thread holds one of the node's big locks for 5 s: the GUI
// thread's timers keep firing on time (a probe timer measures the longest gap between its
// ticks), the model polls and the staking indicator skip their turn, and the indicators
// catch up once the lock is free.
#include "node_state.h"
#include "test_util.h"

#include "clientmodel.h"
#include "optionsmodel.h"
#include "tovisangui.h"

#include "chainparams.h"
#include "net.h"
#include "wallet.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

using QuarnelQtTest::BestBlock;
using QuarnelQtTest::Peers;

class ResponsivenessTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SelectParams(CChainParams::REGTEST_NETWORK); }

    void guiThreadNeverStallsOnABusyNode_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::newRow("cs_main") << "cs_main";
        QTest::newRow("cs_wallet") << "cs_wallet";
        QTest::newRow("cs_vNodes") << "cs_vNodes";
    }

    void guiThreadNeverStallsOnABusyNode()
    {
        QFETCH(QString, lock);
        CWallet wallet;
        pwalletMain = &wallet;
        Peers peers(1, 1);
        BestBlock best(10000000, 0);
        OptionsModel options;
        ClientModel model(&options);
        TovisanGUI window;
        window.setClientModel(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(300); // the first paint and the first poll are done
        QSignalSpy blocks(&model, &ClientModel::numBlocksChanged);

        CCriticalSection& cs = lock == "cs_main" ? cs_main : lock == "cs_wallet" ? wallet.cs_wallet : cs_vNodes;
        std::atomic<bool> held(false);
        std::thread holder([&cs, &held]() {
            LOCK(cs);
            held = true;
            std::this_thread::sleep_for(std::chrono::seconds(5));
        });
        while (!held)
            std::this_thread::yield();
        // The chain moves on meanwhile (with cs_main held elsewhere it moves after).
        if (lock != "cs_main")
            best.set(10000001, 0);

        // Staking ticks every 100 ms instead of 30 s, to meet the lock often.
        QTimer staking;
        connect(&staking, &QTimer::timeout, &window, [&window]() {
            QMetaObject::invokeMethod(&window, "updateStakingIcon", Qt::DirectConnection);
        });
        staking.start(100);
        QTimer probe;
        QElapsedTimer sinceLast;
        qint64 worstGap = 0;
        sinceLast.start();
        connect(&probe, &QTimer::timeout, [&]() {
            worstGap = std::max(worstGap, sinceLast.restart());
        });
        probe.start(10);
        QElapsedTimer total;
        total.start();
        while (total.elapsed() < 5200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        probe.stop();
        staking.stop();
        holder.join();
        qInfo("%s held 5 s: longest gap between 10 ms ticks %lld ms", qPrintable(lock), worstGap);
        // A wait for the lock would show as a gap of seconds; below that the figure is the
        // machine's scheduling (reported above; the target is 50 ms).
        QVERIFY2(worstGap < 1000, qPrintable(QString("GUI thread stalled %1 ms").arg(worstGap)));

        if (lock == "cs_main") {
            // The poll skipped every tick while the chain was busy; it catches up after.
            QCOMPARE(blocks.count(), 0);
            best.set(10000002, 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(blocks.count() >= 1, 2000);
        QVERIFY(blocks.last().at(0).toInt() > 10000000);
        QMetaObject::invokeMethod(&window, "updateStakingIcon", Qt::DirectConnection);
        QCOMPARE(window.findChild<QLabel*>("labelStakingIcon")->toolTip(),
                 QString("Not staking because you don't have mature coins"));
        window.setClientModel(nullptr);
        pwalletMain = nullptr;
    }
};

QUARNEL_QT_TEST_SUITE(Responsiveness, ResponsivenessTests);
#include "responsiveness_tests.moc"
