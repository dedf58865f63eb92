// The debug window: facts about the running node, the RPC console, the traffic graph and
// the peer list with the details of one peer.
//
// Created by the main window as its child when first opened, with the traffic graph that
// has recorded since start-up, and handed the ClientModel (not owned). The console's
// commands run on the executor's worker thread (rpcexecutor.h), which lives exactly as
// long as the window. GUI thread only.
#ifndef QUARNEL_QT_RPCCONSOLE_H
#define QUARNEL_QT_RPCCONSOLE_H

#include <QDialog>
#include <QStringList>

class ClientModel;
struct CNodeCombinedStats;
class QItemSelection;
class QModelIndex;
class QThread;
class RPCExecutor;
class TrafficGraphWidget;

namespace Ui {
class RPCConsole;
}

class RPCConsole : public QDialog
{
    Q_OBJECT

public:
    // The traffic graph's range when the window opens, in minutes.
    static const int DEFAULT_GRAPH_RANGE_MINS = 30;

    // With graph (not null), the window shows that graph, with the samples and the range it
    // has, in place of a graph of its own: a graph that recorded before the window was built.
    explicit RPCConsole(QWidget* parent = nullptr, TrafficGraphWidget* graph = nullptr);
    ~RPCConsole() override;

    void setClientModel(ClientModel* model);

    // Whole units: "1023 B", "1 KB", "1023 KB", "1 MB", "1 GB".
    static QString FormatBytes(quint64 bytes);

    // For tests: the form's widgets are reached by object name.
    const QStringList& getCommandHistory() const { return commandHistory; }

    // Replaces every shown reply that held a private key by a note; done when the window
    // is hidden, so a key is on screen only while the user looks at the console.
    void forgetSecretReplies();

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private Q_SLOTS:
    void on_lineEdit_returnPressed();
    void on_tabWidget_currentChanged(int index);
    void on_openDebugLogfileButton_clicked();
    void on_showCLOptionsButton_clicked();
    void on_sldGraphRange_valueChanged(int value);
    void on_btnClearTrafficGraph_clicked();
    void updateTrafficStats(quint64 totalBytesIn, quint64 totalBytesOut);

public Q_SLOTS:
    void clear();
    void message(int category, const QString& message, bool html = false);
    void setNumConnections(int count);
    void setNumBlocks(int count);
    void browseHistory(int offset);
    void scrollToEnd();
    void peerSelected(const QItemSelection& selected, const QItemSelection& deselected);
    void peerLayoutChanged();
    void peer_clicked(const QModelIndex& index);

Q_SIGNALS:
    void stopExecutor();
    void cmdRequest(const QString& command);

private Q_SLOTS:
    // A reply of the executor; replies come in the order of the lines that have one.
    void reply(int category, const QString& text);

private:
    struct ShownMessage {
        int category;
        QString html;
        bool secret; // a reply holding a private key
    };

    void startExecutor();
    void resetOutput();
    void appendMessage(int category, const QString& message, bool html, bool secret);
    QString formatMessage(int category, const QString& message, bool html);
    void setTrafficGraphRange(int mins);
    void showTrafficGraphRange(int mins);
    void updateNodeDetail(const CNodeCombinedStats* stats);

    Ui::RPCConsole* ui;
    QThread* executorThread = nullptr;
    RPCExecutor* executor = nullptr; // lives on executorThread
    ClientModel* clientModel = nullptr;
    QStringList commandHistory; // oldest first, at most 50, each text once
    int historyCursor = 0;
    QList<ShownMessage> shownMessages; // what the output shows, to rebuild it without secrets
    QList<bool> pendingSecretReplies;  // per line awaiting its reply: does it hold a key?
    int shownNodeId = -1; // the peer whose details are shown, -1 for none
};

#endif
