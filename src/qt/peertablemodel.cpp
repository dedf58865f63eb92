/*
 * Copies the statistics of the connected nodes into PeerTablePriv and serves them to the view by
 * row and column. Rows change only in refresh: between the two layout signals, refreshPeers copies
 * the nodes, adds their state statistics, sorts the list and rebuilds the map from node id to row.
 * The timer, the constructor and sort all go through it. The read methods work on the finished
 * list alone and take no lock.
 */
#include "peertablemodel.h"

#include "clientmodel.h"
#include "guiutil.h"

#include "chain.h"
#include "sync.h"

#include <QTimer>

#include <algorithm>
#include <map>

namespace {
const int PEER_REFRESH_INTERVAL = 2000; // milliseconds
}

// A descending sort swaps the operands instead of negating the result, so two equal entries
// compare false both ways, as std::stable_sort requires. With pings 0.1 and 0.3 in descending
// order, the call (0.1, 0.3) tests 0.3 < 0.1 and gives false, so 0.3 comes first.
bool NodeLessThan::operator()(const CNodeCombinedStats& left, const CNodeCombinedStats& right) const
{
    const CNodeStats* pLeft = &left.basicStats;
    const CNodeStats* pRight = &right.basicStats;
    if (order == Qt::DescendingOrder)
        std::swap(pLeft, pRight);
    switch (column) {
    case PeerTableModel::Address:
        return pLeft->strAddrName.compare(pRight->strAddrName) < 0;
    case PeerTableModel::Subversion:
        return pLeft->strSubVer.compare(pRight->strSubVer) < 0;
    case PeerTableModel::Ping:
        return pLeft->dPingTime < pRight->dPingTime;
    }
    return false;
}

class PeerTablePriv
{
public:
    QList<CNodeCombinedStats> peerRows;
    // -1 leaves the rows in the order of vNodes, until sort stores a column.
    int sortKeyColumn = -1;
    Qt::SortOrder sortKeyOrder = Qt::AscendingOrder;
    std::map<NodeId, int> rowOfNode;

    // Nothing is cleared before cs_vNodes is held, so a failed try leaves rows and map as they
    // were and still matching each other.
    void refreshPeers()
    {
        {
            TRY_LOCK(cs_vNodes, lockNodes);
            if (!lockNodes)
                return; // keep the previous rows rather than wait for the network
            peerRows.clear();
            peerRows.reserve(static_cast<int>(vNodes.size()));
            for (CNode* pnode : vNodes) {
                CNodeCombinedStats stats;
                stats.fStateStatsAvailable = false;
                pnode->copyStats(stats.basicStats);
                peerRows.append(stats);
            }
        }
        {
            TRY_LOCK(cs_main, lockMain);
            if (lockMain) {
                for (CNodeCombinedStats& stats : peerRows)
                    stats.fStateStatsAvailable = GetNodeStateStats(stats.basicStats.nNodeId, stats.stateStats);
            }
        }
        // Stable, so peers with equal keys keep their vNodes order and do not trade places from
        // one refresh to the next.
        if (sortKeyColumn >= 0)
            std::stable_sort(peerRows.begin(), peerRows.end(), NodeLessThan(sortKeyColumn, sortKeyOrder));
        // Must follow the sort, since the map holds final positions: if node 7 is sorted to the
        // front, rowOfNode[7] is 0.
        rowOfNode.clear();
        int row = 0;
        for (const CNodeCombinedStats& stats : peerRows)
            rowOfNode.emplace(stats.basicStats.nNodeId, row++);
    }
};

// The titles stand in the order of ColumnIndex, as headerData looks them up by section number. The
// timer is only prepared here, and startAutoRefresh sets it going.
PeerTableModel::PeerTableModel(ClientModel* parent)
    : QAbstractTableModel(parent), clientModel(parent), priv(new PeerTablePriv), refreshTimer(new QTimer(this))
{
    columnTitles << tr("Node/Service") << tr("User Agent") << tr("Ping Time");
    refreshTimer->setInterval(PEER_REFRESH_INTERVAL);
    connect(refreshTimer, &QTimer::timeout, this, &PeerTableModel::refresh);
    refresh();
}

// Defined here because the unique_ptr needs the complete PeerTablePriv to delete it, and the
// header only declares that class.
PeerTableModel::~PeerTableModel() = default;

void PeerTableModel::startAutoRefresh()
{
    refreshTimer->start();
}

void PeerTableModel::stopAutoRefresh()
{
    refreshTimer->stop();
}

bool PeerTableModel::isAutoRefreshing() const
{
    return refreshTimer->isActive();
}

int PeerTableModel::rowCount(const QModelIndex&) const
{
    return priv->peerRows.size();
}

int PeerTableModel::columnCount(const QModelIndex&) const
{
    return columnTitles.size();
}

QVariant PeerTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= priv->peerRows.size())
        return QVariant();
    const CNodeCombinedStats& rec = priv->peerRows.at(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case Address:
            return QString::fromStdString(rec.basicStats.strAddrName);
        case Subversion:
            return QString::fromStdString(rec.basicStats.strSubVer);
        case Ping:
            return GUIUtil::formatPingTime(rec.basicStats.dPingTime);
        }
    } else if (role == Qt::TextAlignmentRole && index.column() == Ping) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    return QVariant();
}

QVariant PeerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnTitles.size())
        return columnTitles.at(section);
    return QVariant();
}

Qt::ItemFlags PeerTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QModelIndex PeerTableModel::index(int row, int column, const QModelIndex&) const
{
    if (row >= 0 && row < priv->peerRows.size())
        return createIndex(row, column);
    return QModelIndex();
}

const CNodeCombinedStats* PeerTableModel::getNodeStats(int idx)
{
    if (idx < 0 || idx >= priv->peerRows.size())
        return nullptr;
    return &priv->peerRows.at(idx);
}

void PeerTableModel::refresh()
{
    Q_EMIT layoutAboutToBeChanged();
    priv->refreshPeers();
    Q_EMIT layoutChanged();
}

int PeerTableModel::getRowByNodeId(int nodeId)
{
    const auto it = priv->rowOfNode.find(nodeId);
    return it == priv->rowOfNode.end() ? -1 : it->second;
}

// Only stores the key; refreshPeers does the sorting. If cs_vNodes is busy, the new order appears
// with the next refresh that gets the lock.
void PeerTableModel::sort(int column, Qt::SortOrder order)
{
    priv->sortKeyColumn = column;
    priv->sortKeyOrder = order;
    refresh();
}
