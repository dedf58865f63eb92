/*
 * Feeds the window with the node's state along two paths. Connection-count and alert signals are
 * turned into queued slot calls on the model's thread, where the slot emits the matching Qt
 * signal; height and traffic are fetched by a repeating timer instead. The remaining getters read
 * node globals at the moment of the call and convert them to Qt types. Subscribing is the
 * constructor's last step and unsubscribing is done in the destructor's body, so the receivers are
 * connected while the members they lead to exist.
 */
#include "clientmodel.h"

#include "guiutil.h"

#include "peertablemodel.h"
#include "tovisanentry.h"

#include "alert.h"
#include "blockaccept.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "net.h"
#include "sync.h"
#include "ui_interface.h"
#include "uint256.h"
#include "version.h"

#include <QDebug>
#include <QTimer>

#include <boost/bind/bind.hpp>

namespace {

const int MODEL_UPDATE_DELAY = 250;

// Called on the network thread: only queues the count to the model's thread.
void NotifyNumConnectionsChanged(ClientModel* clientmodel, int newNumConnections)
{
    // The slot is found by name and argument type at run time. Renaming updateNumConnections or
    // changing its parameter still compiles, but the call then no longer arrives.
    QMetaObject::invokeMethod(clientmodel, "updateNumConnections", Qt::QueuedConnection,
                              Q_ARG(int, newNumConnections));
}

// Called on the thread that processed the alert, possibly under cs_mapAlerts: queues only.
void NotifyAlertChanged(ClientModel* clientmodel, const uint256& hash, ChangeType status)
{
    qDebug().noquote() << "NotifyAlertChanged : " + QString::fromStdString(hash.GetHex()) + " status=" +
                    QString::number(status);
    // A queued call copies its arguments through Qt's meta-type system, so the hash travels as hex
    // text and is parsed back in updateAlert.
    QMetaObject::invokeMethod(clientmodel, "updateAlert", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(hash.GetHex())), Q_ARG(int, status));
}

} // namespace

ClientModel::ClientModel(OptionsModel* optionsModel, QObject* parent) : QObject(parent), optionsModel(optionsModel)
{
    // The peer table and the timer are children of this model and go with it; optionsModel is a
    // borrowed pointer that the destructor leaves alone.
    peerTableModel = new PeerTableModel(this);
    pollTimer = new QTimer(this);
    pollTimer->setInterval(MODEL_UPDATE_DELAY);
    pollTimer->start();
    connect(pollTimer, &QTimer::timeout, this, &ClientModel::updateTimer);
    subscribeToCoreSignals();
}

ClientModel::~ClientModel()
{
    unsubscribeFromCoreSignals();
}

// Each peer is mapped to one direction bit and tested against flags: with CONNECTIONS_IN (1), an
// outbound peer gives 1 & 2 = 0 and is not counted. The full mask skips the loop and takes the
// list's size.
int ClientModel::getNumConnections(unsigned int flags) const
{
    LOCK(cs_vNodes);
    if (flags == CONNECTIONS_ALL)
        return static_cast<int>(vNodes.size());
    int nNum = 0;
    for (const CNode* pnode : vNodes) {
        if (flags & (pnode->fInbound ? CONNECTIONS_IN : CONNECTIONS_OUT))
            nNum++;
    }
    return nNum;
}

int ClientModel::getNumBlocks() const
{
    LOCK(cs_main);
    return nBestHeight;
}

int ClientModel::getNumBlocksAtStartup()
{
    // cs_main is needed just while the -1 mark stands; later calls return the stored height
    // without a lock.
    if (numBlocksAtStartup == -1)
        numBlocksAtStartup = getNumBlocks();
    return numBlocksAtStartup;
}

QDateTime ClientModel::getLastBlockDate() const
{
    LOCK(cs_main);
    if (pindexBest)
        return QDateTime::fromSecsSinceEpoch(pindexBest->GetBlockTime());
    return QDateTime::fromSecsSinceEpoch(Params().GenesisBlock().GetBlockTime());
}

quint64 ClientModel::getTotalBytesRecv() const
{
    return CNode::GetTotalBytesRecv();
}

quint64 ClientModel::getTotalBytesSent() const
{
    return CNode::GetTotalBytesSent();
}

void ClientModel::updateTimer()
{
    // Waiting for cs_main here would freeze the window while the node is busy; the next
    // tick catches up.
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain)
        return;
    // getNumBlocks locks cs_main again on this same thread, so this relies on the mutex being
    // recursive. The lock is held to the end of the method, and slots connected directly to the
    // two signals run under it.
    const int newNumBlocks = getNumBlocks();
    // Tested for difference, not growth, so a height that drops in a reorganization is announced
    // too.
    if (cachedNumBlocks != newNumBlocks) {
        cachedNumBlocks = newNumBlocks;
        Q_EMIT numBlocksChanged(newNumBlocks);
    }
    Q_EMIT bytesChanged(getTotalBytesRecv(), getTotalBytesSent());
}

void ClientModel::updateNumConnections(int numConnections)
{
    Q_EMIT numConnectionsChanged(numConnections);
}

void ClientModel::updateAlert(const QString& hash, int status)
{
    if (status == CT_NEW) {
        uint256 hash_256;
        hash_256.SetHex(hash.toStdString());
        const CAlert alert = CAlert::getAlertByHash(hash_256);
        // The call was queued, so the alert may be gone from the store by now; then no message is
        // shown.
        if (!alert.IsNull()) {
            Q_EMIT message(tr("Network Alert"), QString::fromStdString(alert.strStatusBar), false,
                           CClientUIInterface::ICON_ERROR);
        }
    }
    // The warnings are read afresh for every status, since an updated or deleted alert can change
    // the status bar text as well.
    Q_EMIT alertsChanged(getStatusBarWarnings());
}

bool ClientModel::isTestNet() const
{
    return TestNet();
}

bool ClientModel::inInitialBlockDownload() const
{
    return IsInitialBlockDownload();
}

bool ClientModel::isImporting() const
{
    return fImporting;
}

QString ClientModel::getStatusBarWarnings() const
{
    return QString::fromStdString(GetWarnings("statusbar"));
}

QString ClientModel::formatFullVersion() const
{
    return QString::fromStdString(FormatFullVersion());
}

QString ClientModel::formatBuildDate() const
{
    return QString::fromStdString(CLIENT_DATE);
}

QString ClientModel::clientName() const
{
    return QString::fromStdString(CLIENT_NAME);
}

QString ClientModel::formatClientStartupTime() const
{
    // The date form of the transaction list.
    return GUIUtil::dateTimeStr(QDateTime::fromSecsSinceEpoch(nClientStartupTime));
}

void ClientModel::subscribeToCoreSignals()
{
    uiInterface.NotifyNumConnectionsChanged.connect(
        boost::bind(NotifyNumConnectionsChanged, this, boost::placeholders::_1));
    uiInterface.NotifyAlertChanged.connect(
        boost::bind(NotifyAlertChanged, this, boost::placeholders::_1, boost::placeholders::_2));
}

void ClientModel::unsubscribeFromCoreSignals()
{
    // Boost finds the connection to drop by comparing function objects, so the bind must repeat
    // the function and arguments used in subscribeToCoreSignals. Change both places together.
    uiInterface.NotifyNumConnectionsChanged.disconnect(
        boost::bind(NotifyNumConnectionsChanged, this, boost::placeholders::_1));
    uiInterface.NotifyAlertChanged.disconnect(
        boost::bind(NotifyAlertChanged, this, boost::placeholders::_1, boost::placeholders::_2));
}
