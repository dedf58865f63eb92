// The debug window's peer list: a snapshot of every connected peer's statistics as a
// three-column table (address, user agent, ping time), sortable by any column.
//
// Owned by the ClientModel, which creates it. The snapshot is retaken by refresh: once at
// construction, on every sort, and every 2000 ms while the debug window runs the timer.
// GUI thread only. A refresh only try-locks cs_vNodes (while copying) and then cs_main
// (for the state statistics), never nested: when the node is busy the refresh keeps the
// old rows, or leaves the state statistics marked unavailable, instead of waiting.
#ifndef QUARNEL_QT_PEERTABLEMODEL_H
#define QUARNEL_QT_PEERTABLEMODEL_H

#include "msghandler.h"
#include "net.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>

class ClientModel;
class PeerTablePriv;
class QTimer;

struct CNodeCombinedStats {
    CNodeStats basicStats;
    CNodeStateStats stateStats;
    bool fStateStatsAvailable = false; // stateStats filled by the last refresh
};

class NodeLessThan
{
public:
    NodeLessThan(int nColumn, Qt::SortOrder fOrder) : column(nColumn), order(fOrder) {}
    bool operator()(const CNodeCombinedStats& left, const CNodeCombinedStats& right) const;

private:
    int column;
    Qt::SortOrder order;
};

class PeerTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex {
        Address = 0,
        Subversion = 1,
        Ping = 2,
    };

    explicit PeerTableModel(ClientModel* parent = nullptr);
    ~PeerTableModel() override;

    // The row's entry, or null outside the list; valid until the next refresh.
    const CNodeCombinedStats* getNodeStats(int idx);
    // The node's row in the current list, or -1.
    int getRowByNodeId(int nodeId);
    void startAutoRefresh();
    void stopAutoRefresh();
    bool isAutoRefreshing() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;

public Q_SLOTS:
    void refresh();

private:
    ClientModel* clientModel;
    QStringList columnTitles;
    std::unique_ptr<PeerTablePriv> priv;
    QTimer* refreshTimer;
};

#endif
