// Payment links ("quarnel:...") for the one running window per data directory. A start
// with links first offers them to a running instance over a local socket
// (ipcSendCommandLine) and ends when that took them all. The running instance's server
// keeps links that arrive before the window is ready (socket, desktop file-open events,
// its own command line) and hands them over in order when uiReady is called; after that
// each link is emitted as it arrives.
//
// Message on the socket, one per connection: the link as a QDataStream QString
// (version Qt_4_0): a big-endian 32-bit length in bytes (0xFFFFFFFF for a null text),
// then the text in UTF-16 big-endian code units. Everything runs on the GUI thread; the
// server never blocks it: an incomplete message is read as its bytes arrive and dropped
// after a bounded wait, and links are delivered in the order their connections came in.
// The socket file admits only the user who runs the program.
#ifndef QUARNEL_QT_PAYMENTSERVER_H
#define QUARNEL_QT_PAYMENTSERVER_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class OptionsModel;
class QApplication;
class QEvent;
class QLocalServer;
class QLocalSocket;

class PaymentServer : public QObject
{
    Q_OBJECT

public:
    // Collects the links among the program's arguments (those after the program name that
    // start with "quarnel:", letter case ignored) into savedPaymentRequests and sends each
    // to a running instance, waiting at most 1000 ms to connect and 1000 ms to write. True
    // when there was at least one link and every link was sent; the caller then exits.
    static bool ipcSendCommandLine();
    // The same with the given arguments (the first is the program name).
    static bool ipcSendCommandLine(const QStringList& arguments);
    // "QuarnelQt" and the decimal hash of the network data directory's path as it stands
    // when called (early in start-up: before the network is selected).
    static QString ipcServerName();
    // Where the socket lives: the per-user runtime directory when XDG_RUNTIME_DIR names
    // one, else the toolkit's temporary directory (name only).
    static QString ipcServerPath();

    // Installs itself as the application's event filter, removes a stale socket of the
    // same name and listens; a failure, or another instance still answering on the name,
    // only writes a debug line.
    explicit PaymentServer(QApplication* parent);
    ~PaymentServer();

    // Stored; not used otherwise.
    void setOptionsModel(OptionsModel* optionsModel);

    // Desktop file-open events with a URL are taken as links; everything else passes on.
    bool eventFilter(QObject* object, QEvent* event) override;

    // How long a connection may take to deliver its message before it is dropped.
    static const int URI_CONNECTION_TIMEOUT_MS = 3000;
    // Longest message accepted (length field), in bytes.
    static const quint32 MAX_URI_MESSAGE_BYTES = 1 << 20;

Q_SIGNALS:
    // One payment link for the main window, in arrival order.
    void receivedURI(QString);

public Q_SLOTS:
    // From now on links are emitted at once; the kept ones are emitted first, in order.
    void uiReady();

private Q_SLOTS:
    void handleURIConnection();
    void readURIConnections();

private:
    bool saveURIs;
    QLocalServer* uriServer;
    OptionsModel* optionsModel;
    // Accepted connections whose message is not complete yet, oldest first.
    QList<QPointer<QLocalSocket>> pendingConnections;
    bool fReading;

    void deliver(const QString& uri);
};

#endif
