/*
 * Runs a ClientModel against node globals that each case sets up itself, then checks its getters
 * and the signals it emits. A case usually builds its own model, attaches a QSignalSpy and calls
 * updateTimer() or updateAlert() by hand, so the counts do not depend on timing. The cases share
 * process-wide state: the chain parameters, cs_main with the best block, and mapAlerts. What a
 * case changes there has to be back in place before the next one starts.
 */
#include "node_state.h"
#include "test_util.h"

#include "clientmodel.h"

#include "alert.h"
#include "chainparams.h"
#include "ui_interface.h"
#include "version.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using QuarnelQtTest::BestBlock;
using QuarnelQtTest::Peers;

namespace {

// An alert in force, stored as if it had been received.
CAlert StoredAlert(const std::string& statusBar)
{
    CAlert alert;
    alert.nVersion = 1;
    // Both times lie an hour ahead, so the alert cannot lapse while a case runs.
    alert.nRelayUntil = GetTime() + 3600;
    alert.nExpiration = GetTime() + 3600;
    alert.nID = 77;
    alert.nPriority = 5000;
    alert.nMaxVer = 999999;
    alert.strStatusBar = statusBar;
    return alert;
}

} // namespace

class ClientModelTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, before the first case, so a case that selects another network must
    // select regtest again.
    void initTestCase() { SelectParams(CChainParams::REGTEST_NETWORK); }

    // A tick reports the traffic each time but the height only when it differs from the last one
    // announced.
    void tickAnnouncesOnlyANewHeight()
    {
        BestBlock best(0, 0);
        ClientModel model(nullptr);
        QSignalSpy blocks(&model, &ClientModel::numBlocksChanged);
        QSignalSpy bytes(&model, &ClientModel::bytesChanged);

        model.updateTimer(); // height 0 is what the model starts with
        QCOMPARE(blocks.count(), 0);
        QCOMPARE(bytes.count(), 1);

        best.set(5, 0);
        model.updateTimer();
        QCOMPARE(blocks.count(), 1);
        QCOMPARE(blocks.at(0).at(0).toInt(), 5);
        for (int i = 0; i < 3; ++i)
            model.updateTimer();
        QCOMPARE(blocks.count(), 1);
        // One tick at height 0, one at height 5 and three repeats make five byte signals against a
        // single block signal.
        QCOMPARE(bytes.count(), 5);
        QCOMPARE(bytes.last().at(0).value<quint64>(), static_cast<quint64>(CNode::GetTotalBytesRecv()));
        QCOMPARE(bytes.last().at(1).value<quint64>(), static_cast<quint64>(CNode::GetTotalBytesSent()));
    }

    void tickWhileTheChainIsBusyEmitsNothingAndCatchesUpAfter()
    {
        BestBlock best(0, 0);
        ClientModel model(nullptr);
        QSignalSpy blocks(&model, &ClientModel::numBlocksChanged);
        QSignalSpy bytes(&model, &ClientModel::bytesChanged);
        {
            // The inner scope ends the hold on cs_main, so the tick after it can read the height
            // again.
            QuarnelQtTest::LockHeldElsewhere busy(cs_main);
            // nBestHeight changes under the holder's lock in real life; here only the
            // poll's behaviour matters.
            QElapsedTimer timer;
            timer.start();
            model.updateTimer();
            QVERIFY(timer.elapsed() < 1000); // a wait for the lock would last until it is freed
            QCOMPARE(blocks.count(), 0);
            QCOMPARE(bytes.count(), 0);
        }
        best.set(9, 0);
        // The skipped tick left the last announced height at 0, so this one reports 9 in a single
        // signal.
        model.updateTimer();
        QCOMPARE(blocks.count(), 1);
        QCOMPARE(blocks.at(0).at(0).toInt(), 9);
        QCOMPARE(bytes.count(), 1);
    }

    void pollRunsEveryQuarterSecond()
    {
        BestBlock best(3, 0);
        ClientModel model(nullptr);
        QSignalSpy blocks(&model, &ClientModel::numBlocksChanged);
        // Nothing calls updateTimer() here: wait() runs the event loop until the model's own timer
        // has fired, with two seconds as the limit.
        QVERIFY(blocks.wait(2000));
        QCOMPARE(blocks.at(0).at(0).toInt(), 3);
    }

    // The flags are bits, so 3 asks for both directions: 2 + 1 = 3. The uneven peer counts make
    // swapped directions show up.
    void connectionsByDirection_data()
    {
        QTest::addColumn<unsigned int>("flags");
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0U << 0;
        QTest::newRow("inbound") << 1U << 2;
        QTest::newRow("outbound") << 2U << 1;
        QTest::newRow("all") << 3U << 3;
    }

    void connectionsByDirection()
    {
        QFETCH(unsigned int, flags);
        QFETCH(int, count);
        Peers peers(2, 1);
        ClientModel model(nullptr);
        QCOMPARE(model.getNumConnections(flags), count);
    }

    void lastBlockDateFallsBackToGenesis()
    {
        ClientModel model(nullptr);
        {
            LOCK(cs_main);
            QVERIFY(pindexBest == nullptr);
        }
        QCOMPARE(model.getLastBlockDate().toSecsSinceEpoch(), Params().GenesisBlock().GetBlockTime());
        // From here on a block exists, so the same model switches from the genesis time to the
        // time of this entry.
        BestBlock best(12, 600);
        QCOMPARE(model.getLastBlockDate().toSecsSinceEpoch(), best.entry().GetBlockTime());
        QCOMPARE(model.getNumBlocks(), 12);
        QCOMPARE(model.getNumBlocksAtStartup(), 12);
        best.set(13, 0);
        // The startup height stays at the 12 first reported, while the best block moves on to 13.
        QCOMPARE(model.getNumBlocksAtStartup(), 12);
    }

    void testNetworkOnly()
    {
        ClientModel model(nullptr);
        QVERIFY(!model.isTestNet());
        SelectParams(CChainParams::TEST_NETWORK);
        // One model gives all three answers, so it must look at the current parameters on each
        // call.
        QVERIFY(model.isTestNet());
        SelectParams(CChainParams::MAIN_NETWORK);
        QVERIFY(!model.isTestNet());
        SelectParams(CChainParams::REGTEST_NETWORK);
    }

    void versionTexts()
    {
        ClientModel model(nullptr);
        QCOMPARE(model.formatFullVersion(), QString::fromStdString(FormatFullVersion()));
        QCOMPARE(model.clientName(), QString::fromStdString(CLIENT_NAME));
        QCOMPARE(model.formatBuildDate(), QString::fromStdString(CLIENT_DATE));
        QVERIFY(model.isReleaseVersion());
    }

    void nodeSignalsArriveQueuedOnTheGuiThread()
    {
        ClientModel model(nullptr);
        QSignalSpy connections(&model, &ClientModel::numConnectionsChanged);
        QSignalSpy alerts(&model, &ClientModel::alertsChanged);
        std::thread network([]() {
            uiInterface.NotifyNumConnectionsChanged(7);
            uiInterface.NotifyAlertChanged(uint256(), CT_DELETED);
        });
        network.join(); // the sender never waited for the GUI thread
        // A direct call would already have been counted after the join. Zero shows that the signal
        // waits in the GUI thread's queue, which QTRY_COMPARE then runs.
        QCOMPARE(connections.count(), 0);
        QTRY_COMPARE(connections.count(), 1);
        QCOMPARE(connections.at(0).at(0).toInt(), 7);
        QTRY_COMPARE(alerts.count(), 1);
    }

    void noSignalReachesADestroyedModel()
    {
        auto* model = new ClientModel(nullptr);
        QSignalSpy destroyed(model, &QObject::destroyed);
        delete model;
        // Would touch the freed model if it were still subscribed.
        uiInterface.NotifyNumConnectionsChanged(1);
        // Delivers whatever the notification may have queued, so that a late call would show up
        // here too.
        QCoreApplication::processEvents();
        QCOMPARE(destroyed.count(), 1);
    }

    // A message is expected only for status 0 with the alert still in mapAlerts, while
    // alertsChanged is expected in every row.
    void alerts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("shown");
        QTest::newRow("new, stored") << 0 << true << true;
        QTest::newRow("new, gone before the call ran") << 0 << false << false;
        QTest::newRow("updated") << 1 << true << false;
        QTest::newRow("deleted") << 2 << true << false;
    }

    void alerts()
    {
        QFETCH(int, status);
        QFETCH(bool, stored);
        QFETCH(bool, shown);
        const CAlert alert = StoredAlert("Upgrade now: the network changes at block 5000");
        const uint256 hash = alert.GetHash();
        if (stored) {
            LOCK(cs_mapAlerts);
            mapAlerts[hash] = alert;
        }
        ClientModel model(nullptr);
        QSignalSpy messages(&model, &ClientModel::message);
        QSignalSpy alertsChanged(&model, &ClientModel::alertsChanged);
        // The blank and the 0x prefix must not disturb the parsing, or the lookup would miss the
        // stored alert and the first row would show no message.
        model.updateAlert(" 0x" + QString::fromStdString(hash.GetHex()), status);
        QCOMPARE(alertsChanged.count(), 1);
        QCOMPARE(messages.count(), shown ? 1 : 0);
        if (shown) {
            QCOMPARE(messages.at(0).at(0).toString(), QString("Network Alert"));
            QCOMPARE(messages.at(0).at(1).toString(), QString("Upgrade now: the network changes at block 5000"));
            QCOMPARE(messages.at(0).at(2).toBool(), false);
            QCOMPARE(messages.at(0).at(3).toUInt(), 2U);
        }
        QCOMPARE(alertsChanged.at(0).at(0).toString(), QString::fromStdString(GetWarnings("statusbar")));
        LOCK(cs_mapAlerts);
        // The map outlives the row, and a leftover alert could be found by the row that expects it
        // gone.
        mapAlerts.clear();
    }
};

QUARNEL_QT_TEST_SUITE(ClientModel, ClientModelTests);
#include "clientmodel_tests.moc"
