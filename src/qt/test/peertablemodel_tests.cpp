/*
 * Checks the peer table's model through a real ClientModel, with unconnected CNode objects put
 * straight into vNodes in place of network peers. The order of steps matters: peers listed before
 * the ClientModel is built are in the table at once, while later changes to vNodes show only after
 * sort(), refresh() or a timer tick. The tests read the rows back as text and compare them with
 * the expected order. Two of them hold cs_vNodes or cs_main meanwhile, to pin down what the model
 * still does when it cannot get the lock.
 */
#include "node_state.h"
#include "test_util.h"

#include "clientmodel.h"
#include "peertablemodel.h"

#include "chainparams.h"
#include "guiutil.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using QuarnelQtTest::LockHeldElsewhere;

namespace {

struct PeerSpec {
    const char* addr;
    const char* subver;
    // In microseconds, while GUIUtil::formatPingTime takes seconds: 250000 here is compared with
    // formatPingTime(0.25) below.
    int64_t pingUsec;
};

// Unconnected peers with chosen address, user agent and ping, in vNodes in the given
// order until destruction.
class NamedPeers
{
public:
    explicit NamedPeers(const std::vector<PeerSpec>& specs)
    {
        for (const PeerSpec& spec : specs)
            add(spec);
    }
    // The node's fields are set before it enters vNodes, so whoever walks the list under cs_vNodes
    // sees it complete. vNodes gets a plain pointer; ownership stays with nodes.
    CNode* add(const PeerSpec& spec)
    {
        nodes.emplace_back(new CNode(INVALID_SOCKET, CAddress(), spec.addr, false));
        CNode* node = nodes.back().get();
        node->strSubVer = spec.subver;
        node->nPingUsecTime = spec.pingUsec;
        LOCK(cs_vNodes);
        vNodes.push_back(node);
        return node;
    }
    // Takes the node off the list but does not free it, so a test can still ask it for its id. A
    // node that is no longer listed is no problem: std::remove finds nothing and an empty range is
    // erased. The destructor depends on this after a test has removed a peer itself.
    void remove(CNode* node)
    {
        LOCK(cs_vNodes);
        vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), node), vNodes.end());
    }
    // Runs before the member nodes is destroyed, so each pointer has left vNodes by the time its
    // CNode is freed.
    ~NamedPeers()
    {
        for (const auto& node : nodes)
            remove(node.get());
    }
    // Keeps the order of adding, also after remove(), so nodes[3] stays the fourth peer given
    // whatever row the model shows it in.
    std::vector<std::unique_ptr<CNode>> nodes;
};

QStringList Column(PeerTableModel& model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.data(model.index(row, column), Qt::DisplayRole).toString();
    return texts;
}

} // namespace

class PeerTableModelTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        SelectParams(CChainParams::REGTEST_NETWORK);
        // QSignalSpy can record a signal's arguments only if their types are registered, and
        // layoutAboutToBeChanged and layoutChanged carry these two.
        qRegisterMetaType<QList<QPersistentModelIndex>>();
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    }

    void emptyAndShape()
    {
        ClientModel client(nullptr);
        PeerTableModel* model = client.getPeerTableModel();
        QVERIFY(model);
        // The model is a QObject child of the ClientModel and goes with it, which is why the tests
        // use the pointer and do not delete it.
        QCOMPARE(model->parent(), &client);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->columnCount(), 3);
        // Rows outside the list, negative ones too, give null, and an unknown id gives row -1, so
        // callers must check both before using them.
        QVERIFY(!model->getNodeStats(0));
        QVERIFY(!model->getNodeStats(-1));
        QCOMPARE(model->getRowByNodeId(0), -1);
        QVERIFY(!model->index(0, 0).isValid());
        QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);
        QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Node/Service"));
        QCOMPARE(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("User Agent"));
        QCOMPARE(model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Ping Time"));
        QVERIFY(!model->headerData(3, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!model->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        QVERIFY(!model->isAutoRefreshing());
    }

    void rowsTextsAndAlignment()
    {
        // The addresses are in falling order on purpose: before sort() is called the rows must
        // follow vNodes, and a default sort by address would swap them.
        NamedPeers peers({{"10.0.0.2:1", "/Quarnel:1.0/", 250000}, {"10.0.0.1:1", "/Other:2/", 0}});
        ClientModel client(nullptr);
        PeerTableModel* model = client.getPeerTableModel();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(Column(*model, 0), (QStringList{"10.0.0.2:1", "10.0.0.1:1"}));
        QCOMPARE(Column(*model, 1), (QStringList{"/Quarnel:1.0/", "/Other:2/"}));
        QCOMPARE(Column(*model, 2).at(0), GUIUtil::formatPingTime(0.25));
        const QModelIndex ping = model->index(0, 2);
        QCOMPARE(model->data(ping, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
        QVERIFY(!model->data(model->index(0, 0), Qt::TextAlignmentRole).isValid());
        // The columns are 0 to 2, so 3 is the first one past the end and yields an invalid
        // QVariant, not a blank text.
        QVERIFY(!model->data(model->index(0, 3), Qt::DisplayRole).isValid());
        QCOMPARE(model->flags(model->index(1, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        const int id = peers.nodes[1]->GetId();
        QCOMPARE(model->getRowByNodeId(id), 1);
        QCOMPARE(model->getNodeStats(1)->basicStats.nNodeId, id);
        QVERIFY(model->getNodeStats(1)->fStateStatsAvailable);
    }

    void stableByteWiseSortsBothWays()
    {
        // "B" sorts before "a" byte-wise; "ab" after its prefix "a"; the two "/x/" peers
        // keep the network layer's order whichever way the column is sorted.
        NamedPeers peers({{"a", "/x/", 3000}, {"B", "/y/", 1000}, {"ab", "/x/", 2000}, {"B2", "/a/", 2000}});
        ClientModel client(nullptr);
        PeerTableModel* model = client.getPeerTableModel();
        model->sort(0, Qt::AscendingOrder);
        QCOMPARE(Column(*model, 0), (QStringList{"B", "B2", "a", "ab"}));
        model->sort(0, Qt::DescendingOrder);
        QCOMPARE(Column(*model, 0), (QStringList{"ab", "a", "B2", "B"}));
        model->sort(1, Qt::AscendingOrder);
        QCOMPARE(Column(*model, 0), (QStringList{"B2", "a", "ab", "B"}));
        model->sort(1, Qt::DescendingOrder);
        // Descending is not the ascending list reversed: "/y/" (B) comes first, then the equal
        // "/x/" peers still as a, ab, then "/a/" (B2). Reversing would have given B, ab, a, B2.
        QCOMPARE(Column(*model, 0), (QStringList{"B", "a", "ab", "B2"}));
        model->sort(2, Qt::DescendingOrder);
        // The same rule for pings: 3000 (a), then ab before B2, which tie at 2000 and keep their
        // listed order, then 1000 (B).
        QCOMPARE(Column(*model, 0), (QStringList{"a", "ab", "B2", "B"}));
        model->sort(2, Qt::AscendingOrder);
        QCOMPARE(Column(*model, 0), (QStringList{"B", "ab", "B2", "a"}));
        model->sort(7, Qt::AscendingOrder); // no such column: order as listed
        QCOMPARE(Column(*model, 0), (QStringList{"a", "B", "ab", "B2"}));
        // The lookup from id to row has to follow each reordering; B2 was in row 1 after the first
        // sort and is back in row 3 here.
        QCOMPARE(model->getRowByNodeId(peers.nodes[3]->GetId()), 3);
    }

    void busyNodeListKeepsRowsButSignals()
    {
        NamedPeers peers({{"p1", "", 0}, {"p2", "", 0}});
        ClientModel client(nullptr);
        PeerTableModel* model = client.getPeerTableModel();
        model->sort(0, Qt::DescendingOrder);
        QCOMPARE(Column(*model, 0), (QStringList{"p2", "p1"}));
        // Already in vNodes, but the model has not read the list since, so it must not know this
        // peer yet.
        CNode* extra = peers.add({"p3", "", 0});
        QSignalSpy about(model, &PeerTableModel::layoutAboutToBeChanged);
        QSignalSpy changed(model, &PeerTableModel::layoutChanged);
        {
            LockHeldElsewhere busy(cs_vNodes);
            QElapsedTimer timer;
            timer.start();
            model->sort(0, Qt::AscendingOrder);
            // A sort() that waited for the lock would not return while busy is alive, so the time
            // limit turns a block into a failure.
            QVERIFY(timer.elapsed() < 1000);
            QCOMPARE(Column(*model, 0), (QStringList{"p2", "p1"}));
            QCOMPARE(model->getRowByNodeId(extra->GetId()), -1);
        }
        // Both signals come as a pair even though no row moved, since a view that was told of a
        // coming layout change needs the closing signal too.
        QCOMPARE(about.count(), 1);
        QCOMPARE(changed.count(), 1);
        // The stored order takes effect with the next refresh that gets the lock.
        model->refresh();
        QCOMPARE(Column(*model, 0), (QStringList{"p1", "p2", "p3"}));
        QCOMPARE(model->getRowByNodeId(extra->GetId()), 2);
        peers.remove(peers.nodes[0].get());
        QCOMPARE(model->rowCount(), 3); // unchanged until refreshed
        model->refresh();
        QCOMPARE(Column(*model, 0), (QStringList{"p2", "p3"}));
        QCOMPARE(model->getRowByNodeId(extra->GetId()), 1);
    }

    void busyChainMarksStateStatsUnavailable()
    {
        NamedPeers peers({{"p1", "", 0}, {"p2", "", 0}});
        ClientModel client(nullptr);
        PeerTableModel* model = client.getPeerTableModel();
        {
            LockHeldElsewhere busy(cs_main);
            // The list itself needs only cs_vNodes, so both peers are still there; just the part
            // that depends on cs_main is flagged as unavailable.
            model->refresh();
            QCOMPARE(model->rowCount(), 2);
            QVERIFY(!model->getNodeStats(0)->fStateStatsAvailable);
            QVERIFY(!model->getNodeStats(1)->fStateStatsAvailable);
        }
        model->refresh();
        QVERIFY(model->getNodeStats(0)->fStateStatsAvailable);
        QVERIFY(model->getNodeStats(1)->fStateStatsAvailable);
    }

    void autoRefreshTimer()
    {
        NamedPeers peers({{"p1", "", 0}});
        ClientModel client(nullptr);
        PeerTableModel* model = client.getPeerTableModel();
        QSignalSpy changed(model, &PeerTableModel::layoutChanged);
        model->startAutoRefresh();
        QVERIFY(model->isAutoRefreshing());
        peers.add({"p2", "", 0});
        // The wait runs the event loop, without which the model's timer could not fire. It ends as
        // soon as the second row appears; 5000 ms is only the upper limit.
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 2, 5000);
        // How many ticks fit into the wait depends on timing, so only a lower bound is checked.
        QVERIFY(changed.count() >= 1);
        model->stopAutoRefresh();
        QVERIFY(!model->isAutoRefreshing());
    }
};

QUARNEL_QT_TEST_SUITE(PeerTableModel, PeerTableModelTests);

#include "peertablemodel_tests.moc"
