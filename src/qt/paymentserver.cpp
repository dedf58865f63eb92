#include "paymentserver.h"

#include "guiutil.h"
#include "tovisanentry.h"

#include "util.h"

#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QUrl>

#include <boost/filesystem.hpp>

namespace {

const int IPC_SEND_TIMEOUT_MS = 1000;

enum class MessageState { Incomplete, Complete, Invalid };

// Reads one whole message from the socket once all its bytes are there; leaves the
// socket untouched while it is incomplete.
MessageState TryReadMessage(QLocalSocket& socket, QString& uri)
{
    if (socket.bytesAvailable() < 4)
        return MessageState::Incomplete;
    const QByteArray head = socket.peek(4);
    quint32 length = 0;
    {
        QDataStream in(head);
        in >> length;
    }
    qint64 total = 4;
    if (length != 0xFFFFFFFFu) {
        // A text of UTF-16 code units has an even length.
        if (length > PaymentServer::MAX_URI_MESSAGE_BYTES || (length & 1))
            return MessageState::Invalid;
        total += length;
    }
    if (socket.bytesAvailable() < total)
        return MessageState::Incomplete;
    const QByteArray message = socket.read(total);
    QDataStream in(message);
    in.setVersion(QDataStream::Qt_4_0);
    in >> uri;
    return in.status() == QDataStream::Ok ? MessageState::Complete : MessageState::Invalid;
}

} // namespace

QString PaymentServer::ipcServerName()
{
    QString dataDir;
    try {
        dataDir = QString::fromLatin1(GetDataDir(true).string().c_str());
    } catch (const boost::filesystem::filesystem_error&) {
        // No directory to run on; start-up reports that itself.
    }
    return QString("QuarnelQt") + QString::number(qHash(dataDir, 0));
}

QString PaymentServer::ipcServerPath()
{
    const QString name = ipcServerName();
    const QString runtimeDir = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtimeDir.isEmpty() && QFileInfo(runtimeDir).isDir())
        return QDir(runtimeDir).filePath(name);
    return name;
}

bool PaymentServer::ipcSendCommandLine()
{
    return ipcSendCommandLine(QCoreApplication::arguments());
}

bool PaymentServer::ipcSendCommandLine(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).startsWith(TOVISAN_IPC_PREFIX, Qt::CaseInsensitive))
            savedPaymentRequests.append(arguments.at(i));
    }

    bool fResult = false;
    if (savedPaymentRequests.isEmpty())
        return fResult;
    const QString serverPath = ipcServerPath();
    for (const QString& strURI : savedPaymentRequests) {
        QLocalSocket socket;
        socket.connectToServer(serverPath, QIODevice::WriteOnly);
        if (!socket.waitForConnected(IPC_SEND_TIMEOUT_MS))
            return false;

        QByteArray block;
        QDataStream out(&block, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_0);
        out << strURI;
        socket.write(block);
        socket.flush();
        socket.waitForBytesWritten(IPC_SEND_TIMEOUT_MS);
        socket.disconnectFromServer();
        fResult = true;
    }
    return fResult;
}

PaymentServer::PaymentServer(QApplication* parent)
    : QObject(parent), saveURIs(true), uriServer(nullptr), optionsModel(nullptr), fReading(false)
{
    parent->installEventFilter(this);

    const QString serverPath = ipcServerPath();
    uriServer = new QLocalServer(this);
    uriServer->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a process that ended without closing it is removed; one that
    // a running window still answers on is left to it (a second start that goes no
    // further, such as one refused the data directory's lock, must not take it away).
    bool fAnswered = false;
    {
        QLocalSocket probe;
        probe.connectToServer(serverPath, QIODevice::WriteOnly);
        fAnswered = probe.waitForConnected(IPC_SEND_TIMEOUT_MS);
        probe.abort();
    }
    if (!fAnswered)
        QLocalServer::removeServer(serverPath);
    if (fAnswered || !uriServer->listen(serverPath))
        qDebug() << tr("Cannot start quarnel: click-to-pay handler");
    else
        connect(uriServer, &QLocalServer::newConnection, this, &PaymentServer::handleURIConnection);
}

PaymentServer::~PaymentServer() = default;

void PaymentServer::setOptionsModel(OptionsModel* optionsModel)
{
    this->optionsModel = optionsModel;
}

bool PaymentServer::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        QFileOpenEvent* fileEvent = static_cast<QFileOpenEvent*>(event);
        if (!fileEvent->url().isEmpty()) {
            deliver(fileEvent->url().toString());
            return true;
        }
    }
    return QObject::eventFilter(object, event);
}

void PaymentServer::uiReady()
{
    saveURIs = false;
    for (const QString& s : savedPaymentRequests)
        Q_EMIT receivedURI(s);
    savedPaymentRequests.clear();
}

void PaymentServer::deliver(const QString& uri)
{
    if (saveURIs)
        savedPaymentRequests.append(uri);
    else
        Q_EMIT receivedURI(uri);
}

void PaymentServer::handleURIConnection()
{
    while (QLocalSocket* clientConnection = uriServer->nextPendingConnection()) {
        connect(clientConnection, &QLocalSocket::readyRead, this, &PaymentServer::readURIConnections);
        connect(clientConnection, &QLocalSocket::disconnected, this, &PaymentServer::readURIConnections);
        // A client that sends too little, or nothing, is dropped: the window never waits for it.
        QTimer::singleShot(URI_CONNECTION_TIMEOUT_MS, clientConnection, [this, clientConnection]() {
            clientConnection->setProperty("quarnelExpired", true);
            readURIConnections();
        });
        pendingConnections.append(clientConnection);
    }
    readURIConnections();
}

void PaymentServer::readURIConnections()
{
    // Closing a connection below can call back into here; the outer call goes on.
    if (fReading)
        return;
    fReading = true;
    while (!pendingConnections.isEmpty()) {
        QLocalSocket* connection = pendingConnections.first();
        if (!connection) {
            pendingConnections.removeFirst();
            continue;
        }
        QString uri;
        const MessageState state = TryReadMessage(*connection, uri);
        if (state == MessageState::Incomplete && connection->state() == QLocalSocket::ConnectedState &&
            !connection->property("quarnelExpired").toBool())
            break; // later links wait: they are delivered in the order they came in
        pendingConnections.removeFirst();
        // A connection lives until its message is read or dropped, also after the client
        // has closed its end.
        if (state == MessageState::Complete) {
            deliver(uri);
            connection->disconnectFromServer();
        } else {
            connection->abort();
        }
        connection->deleteLater();
    }
    fReading = false;
}
