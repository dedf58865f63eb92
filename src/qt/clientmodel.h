// The window's model of the node itself: best height and its time, peers, traffic, alerts
// and warnings, and the program's version texts. Created by the program's entry after
// node start-up and destroyed after the event loop, before shutdown.
//
// Lives on the GUI thread. The node's connection-count and alert signals reach it from
// any thread through receivers that only queue a call here; every 250 ms it polls the
// height and traffic with a try-lock of cs_main, so a busy chain never stalls the window.
// The getters called on their own take cs_main or cs_vNodes blocking: never call them
// from a thread that holds a wallet lock.
#ifndef QUARNEL_QT_CLIENTMODEL_H
#define QUARNEL_QT_CLIENTMODEL_H

#include <QDateTime>
#include <QObject>
#include <QString>

class OptionsModel;
class PeerTableModel;
class QTimer;

class ClientModel : public QObject
{
    Q_OBJECT

public:
    enum ConnectionDirection : unsigned int {
        CONNECTIONS_IN = 1U,
        CONNECTIONS_OUT = 2U,
        CONNECTIONS_ALL = CONNECTIONS_IN | CONNECTIONS_OUT,
    };

    explicit ClientModel(OptionsModel* optionsModel, QObject* parent = nullptr);
    ~ClientModel() override;

    OptionsModel* getOptionsModel() const { return optionsModel; }
    // The debug window's peer list, a child of this model.
    PeerTableModel* getPeerTableModel() const { return peerTableModel; }

    // Peers whose direction is in flags (cs_vNodes).
    int getNumConnections(unsigned int flags = CONNECTIONS_ALL) const;
    // nBestHeight (cs_main).
    int getNumBlocks() const;
    // The height at the first call, kept from then on.
    int getNumBlocksAtStartup();
    // Time of the best block, or of the genesis block before there is one (cs_main).
    QDateTime getLastBlockDate() const;
    quint64 getTotalBytesRecv() const;
    quint64 getTotalBytesSent() const;

    // The test network only; the regression-test network is not one.
    bool isTestNet() const;
    bool inInitialBlockDownload() const;
    bool isImporting() const;
    QString getStatusBarWarnings() const;

    QString formatFullVersion() const;
    QString formatBuildDate() const;
    QString clientName() const;
    bool isReleaseVersion() const { return true; }
    QString formatClientStartupTime() const;

Q_SIGNALS:
    void numConnectionsChanged(int count);
    void numBlocksChanged(int count);
    void alertsChanged(const QString& warnings);
    void bytesChanged(quint64 totalBytesIn, quint64 totalBytesOut);
    void message(const QString& title, const QString& message, bool modal, unsigned int style);

public Q_SLOTS:
    // The 250 ms poll: a new height and the traffic, when cs_main is free this tick.
    void updateTimer();
    void updateNumConnections(int numConnections);
    // status: 0 new (shown as a network alert when still stored), 1 updated, 2 deleted.
    void updateAlert(const QString& hash, int status);

private:
    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();

    OptionsModel* optionsModel;
    PeerTableModel* peerTableModel = nullptr;
    int cachedNumBlocks = 0;        // last height numBlocksChanged announced
    int numBlocksAtStartup = -1;    // -1 until getNumBlocksAtStartup runs
    QTimer* pollTimer = nullptr;
};

#endif
