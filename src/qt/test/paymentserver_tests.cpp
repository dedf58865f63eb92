/*
 * Exercises how payment links pass from a newly started process to a running one over a local
 * socket. Sender and server both live in this one process and share the global
 * savedPaymentRequests: ipcSendCommandLine puts its links there and also sends them, while a
 * PaymentServer keeps links there until uiReady and emits receivedURI afterwards. Some tests
 * listen with a plain QLocalServer to see the sender's bytes; others run a real PaymentServer and
 * feed it good or malformed bytes. The socket's name follows the -datadir argument, so that must
 * be set before any test runs.
 */
#include "test_util.h"

#include "paymentserver.h"
#include "tovisanentry.h"

#include "util.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <sys/stat.h>

namespace {

// The bytes a sender puts on the socket for one link.
QByteArray Message(const QString& uri)
{
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    // The stream version is pinned so that the bytes do not depend on the Qt in use.
    out.setVersion(QDataStream::Qt_4_0);
    out << uri;
    return block;
}

// Everything one connection to the test's own server carried, once the sender closed it.
QByteArray ReadConnection(QLocalServer& server)
{
    // The sender has usually connected already, and waiting then would be for a further
    // connection. The text returned on failure matches no expected message, so the caller's
    // comparison fails and shows it.
    if (!server.hasPendingConnections() && !server.waitForNewConnection(5000))
        return "no connection";
    QLocalSocket* socket = server.nextPendingConnection();
    QByteArray data;
    QElapsedTimer t;
    t.start();
    // Waits in slices of 100 ms, so a close is noticed soon and a sender that never closes costs
    // about five seconds at most.
    while (socket->state() == QLocalSocket::ConnectedState && t.elapsed() < 5000) {
        socket->waitForReadyRead(100);
        data += socket->readAll();
    }
    // Bytes that came together with the close are still buffered once the state has changed.
    data += socket->readAll();
    delete socket;
    return data;
}

// Records the longest pause of a 10 ms timer while it runs.
class LatencyProbe : public QObject
{
public:
    LatencyProbe()
    {
        connect(&timer, &QTimer::timeout, this, [this]() {
            // restart() returns the time since the previous tick and resets the clock. A free
            // event loop gives about 10; a handler that blocks for 300 ms shows up as about 300.
            longest = std::max(longest, since.restart());
        });
        since.start();
        timer.start(10);
    }
    qint64 longest = 0;

private:
    QTimer timer;
    QElapsedTimer since;
};

} // namespace

// The tests share one data directory and so one socket path. Each server is local to its test and
// must be gone before the next test listens there.
class PaymentServerTests : public QObject
{
    Q_OBJECT

    QTemporaryDir dataDir;

    QLocalSocket* Connect()
    {
        // The test object is the parent, so a socket left over by a failed check is still freed.
        // After a failed connect the caller gets an unconnected socket and only a warning is
        // logged.
        QLocalSocket* socket = new QLocalSocket(this);
        socket->connectToServer(PaymentServer::ipcServerPath());
        if (!socket->waitForConnected(2000))
            qWarning("cannot connect");
        return socket;
    }

    // Writes straight to the socket, which allows malformed messages and, unlike
    // ipcSendCommandLine, leaves savedPaymentRequests alone on the sending side.
    void SendRaw(const QByteArray& bytes)
    {
        QLocalSocket* socket = Connect();
        socket->write(bytes);
        socket->flush();
        socket->waitForBytesWritten(1000);
        socket->disconnectFromServer();
        // Deletion waits for the event loop, since the disconnect may still be finishing.
        socket->deleteLater();
    }

private Q_SLOTS:
    void initTestCase()
    {
        mapArgs["-datadir"] = dataDir.path().toStdString();
        ClearDatadirCache();
    }

    // Qt Test calls this before each test, so links kept by one test cannot be counted in the
    // next.
    void init() { savedPaymentRequests.clear(); }

    void serverName()
    {
        const QString name = PaymentServer::ipcServerName();
        // The fixed seed 0 makes the hash the same in each process, so that two starts on one data
        // directory meet at the same name.
        QCOMPARE(name, "QuarnelQt" + QString::number(qHash(QString::fromLatin1(dataDir.path().toLatin1()), 0)));
        QVERIFY(QRegExp("QuarnelQt\\d+").exactMatch(name));
        QCOMPARE(PaymentServer::ipcServerName(), name);
        QCOMPARE(PaymentServer::ipcServerPath(), QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(name));

        // Another data directory, another name.
        QTemporaryDir other;
        mapArgs["-datadir"] = other.path().toStdString();
        ClearDatadirCache();
        QVERIFY(PaymentServer::ipcServerName() != name);
        // The later tests listen under the first directory's name again.
        mapArgs["-datadir"] = dataDir.path().toStdString();
        ClearDatadirCache();
        QCOMPARE(PaymentServer::ipcServerName(), name);
    }

    void linkOnTheWireByteForByte()
    {
        QLocalServer server;
        QVERIFY(server.listen(PaymentServer::ipcServerPath()));
        QVERIFY(PaymentServer::ipcSendCommandLine(QStringList{"quarnel-qt", "quarnel:abc"}));
        // A four-byte big-endian count of bytes, then UTF-16 in big-endian order: "quarnel:abc"
        // has 11 characters, so 22 bytes, 0x16.
        const QByteArray expected = QByteArray::fromHex("00000016") +
                                    QByteArray::fromHex("0071007500610072006e0065006c003a006100620063");
        QCOMPARE(ReadConnection(server), expected);
        // A link that was sent successfully stays in the sender's list as well.
        QCOMPARE(savedPaymentRequests, QStringList{"quarnel:abc"});
    }

    void prefixAndOrderOfLinks()
    {
        QLocalServer server;
        QVERIFY(server.listen(PaymentServer::ipcServerPath()));
        // The program name is never a link; the prefix ignores letter case and needs its colon.
        const QStringList args{"quarnel:prog", "QUARNEL:first", "quarnel", "quarnelx:no", "-regtest", "Quarnel:second"};
        QVERIFY(PaymentServer::ipcSendCommandLine(args));
        QCOMPARE(savedPaymentRequests, (QStringList{"QUARNEL:first", "Quarnel:second"}));
        // Each link travels on a connection of its own, in command line order.
        QCOMPARE(ReadConnection(server), Message("QUARNEL:first"));
        QCOMPARE(ReadConnection(server), Message("Quarnel:second"));
        QVERIFY(!server.hasPendingConnections());
    }

    void withoutARunningInstanceLinksStay()
    {
        QLocalServer::removeServer(PaymentServer::ipcServerPath());
        QElapsedTimer t;
        t.start();
        QVERIFY(!PaymentServer::ipcSendCommandLine(QStringList{"quarnel-qt", "quarnel:one", "quarnel:two"}));
        QVERIFY(t.elapsed() < 1500);
        QCOMPARE(savedPaymentRequests, (QStringList{"quarnel:one", "quarnel:two"}));

        savedPaymentRequests.clear();
        // With no link to send the result is false too, so true means that something was handed
        // over.
        QVERIFY(!PaymentServer::ipcSendCommandLine(QStringList{"quarnel-qt", "-regtest"}));
        QVERIFY(savedPaymentRequests.isEmpty());
    }

    void linksBeforeReadyFollowTheOwnOnes()
    {
        std::unique_ptr<PaymentServer> server(new PaymentServer(qApp));
        QSignalSpy received(server.get(), &PaymentServer::receivedURI);
        // Another start hands over two links; this process has one of its own command line.
        QVERIFY(PaymentServer::ipcSendCommandLine(QStringList{"quarnel-qt", "quarnel:late1", "quarnel:late2"}));
        // Replaces the copies the sender has just left in the shared list. The server has not read
        // its socket yet, as no events have run; the wait below lets it append late1 and late2,
        // giving three.
        savedPaymentRequests = QStringList{"quarnel:own"};
        QTRY_COMPARE(savedPaymentRequests.size(), 3);
        QFileOpenEvent open(QUrl("quarnel:desktop"));
        // Sent through the application object, not to the server directly; the fourth signal below
        // shows that the link was kept.
        QVERIFY(QApplication::sendEvent(qApp, &open) || open.isAccepted());
        QCOMPARE(received.count(), 0);

        server->uiReady();
        // Checked without running events, so uiReady must emit the kept links before it returns.
        QCOMPARE(received.count(), 4);
        QStringList order;
        for (const QList<QVariant>& args : received)
            order << args.at(0).toString();
        QCOMPARE(order, (QStringList{"quarnel:own", "quarnel:late1", "quarnel:late2", "quarnel:desktop"}));
        QVERIFY(savedPaymentRequests.isEmpty());

        // Delivering now: each link as it arrives, in order.
        received.clear();
        QElapsedTimer t;
        t.start();
        QVERIFY(PaymentServer::ipcSendCommandLine(QStringList{"quarnel-qt", "quarnel:a", "quarnel:b"}));
        // Drops the sender's copies, so the empty list at the end shows that a ready server emits
        // links without storing them.
        savedPaymentRequests.clear();
        while (received.count() < 2 && t.elapsed() < 5000)
            QTest::qWait(1);
        QCOMPARE(received.count(), 2);
        std::printf("FIGURE: sending two links to receiving both: %lld ms\n", (long long)t.elapsed());
        QCOMPARE(received.at(0).at(0).toString(), QString("quarnel:a"));
        QCOMPARE(received.at(1).at(0).toString(), QString("quarnel:b"));
        QVERIFY(savedPaymentRequests.isEmpty());
    }

    void fileOpenEvents()
    {
        PaymentServer server(qApp);
        QSignalSpy received(&server, &PaymentServer::receivedURI);
        QFileOpenEvent empty{QUrl()};
        QVERIFY(!server.eventFilter(qApp, &empty));
        QFileOpenEvent link(QUrl("quarnel:x?amount=1"));
        // Before uiReady the filter consumes the event and keeps the link. uiReady then emits it
        // once, and the same event emits it a second time at once, hence the count of two.
        QVERIFY(server.eventFilter(qApp, &link));
        QCOMPARE(savedPaymentRequests, QStringList{"quarnel:x?amount=1"});
        QEvent other(QEvent::User);
        QVERIFY(!server.eventFilter(qApp, &other));
        server.uiReady();
        QVERIFY(server.eventFilter(qApp, &link));
        QCOMPARE(received.count(), 2);
        QVERIFY(savedPaymentRequests.isEmpty());
    }

    void socketAdmitsOnlyItsUser()
    {
        // A stale file of the same name is removed first.
        QFile stale(PaymentServer::ipcServerPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        PaymentServer server(qApp);
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(PaymentServer::ipcServerPath()).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        // The mask 077 covers group and others: mode 0700 passes, 0755 leaves 055 and fails.
        QCOMPARE(int(st.st_mode & 077), 0);
        server.uiReady();
        QSignalSpy received(&server, &PaymentServer::receivedURI);
        SendRaw(Message("quarnel:after-stale"));
        QTRY_COMPARE(received.count(), 1);
    }

    void aRunningServerIsNotTakenOver()
    {
        PaymentServer running(qApp);
        running.uiReady();
        QSignalSpy received(&running, &PaymentServer::receivedURI);
        {
            // A second start on the same data directory that ends early (a refused lock).
            PaymentServer second(qApp);
            // Made ready as well, so a link that reached it would show in its own spy and not sit
            // unseen in the list.
            second.uiReady();
            QSignalSpy secondReceived(&second, &PaymentServer::receivedURI);
            SendRaw(Message("quarnel:to-the-first"));
            QTRY_COMPARE(received.count(), 1);
            QCOMPARE(secondReceived.count(), 0);
        }
        // Still there after the second one has gone.
        QVERIFY(QFileInfo::exists(PaymentServer::ipcServerPath()));
        QVERIFY(PaymentServer::ipcSendCommandLine(QStringList{"quarnel-qt", "quarnel:still-first"}));
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(1).at(0).toString(), QString("quarnel:still-first"));
    }

    void badClientsNeverHoldTheWindow()
    {
        PaymentServer server(qApp);
        server.uiReady();
        QSignalSpy received(&server, &PaymentServer::receivedURI);

        // Connects and goes away at once: dropped, the next link comes through promptly.
        {
            QLocalSocket* gone = Connect();
            gone->disconnectFromServer();
            gone->deleteLater();
        }
        QElapsedTimer t;
        t.start();
        SendRaw(Message("quarnel:after-nothing"));
        QTRY_COMPARE(received.count(), 1);
        // Staying under the limit shows that the closed connection was not waited out.
        QVERIFY(t.elapsed() < PaymentServer::URI_CONNECTION_TIMEOUT_MS);

        // A length the server will not take, and an odd one: dropped at once.
        SendRaw(QByteArray::fromHex("7ffffffe") + "xx");
        // UTF-16 takes two bytes a character, so 3 cannot be a valid length. The length before it,
        // 0x7ffffffe, is even and can be refused only for its size.
        SendRaw(QByteArray::fromHex("00000003") + "abc");
        SendRaw(Message("quarnel:after-bad-length"));
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(1).at(0).toString(), QString("quarnel:after-bad-length"));

        // Two bytes and silence: the window goes on; the link behind it follows once the
        // silent one has been dropped, and the silent client is disconnected.
        QLocalSocket* silent = Connect();
        // Half of the four-byte length, so the server cannot yet know how much text to expect.
        silent->write(QByteArray::fromHex("0000"));
        silent->flush();
        SendRaw(Message("quarnel:after-silence"));
        LatencyProbe probe;
        t.restart();
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 3, 3 * PaymentServer::URI_CONNECTION_TIMEOUT_MS);
        QCOMPARE(received.at(2).at(0).toString(), QString("quarnel:after-silence"));
        QTRY_COMPARE(silent->state(), QLocalSocket::UnconnectedState);
        std::printf("FIGURE: silent client dropped after %lld ms; longest pause of the event loop %lld ms\n",
                    (long long)t.elapsed(), (long long)probe.longest);
        // A server that waited for the silent client inside a handler would hold up the probe's
        // timer for that long.
        QVERIFY(probe.longest < 1000);
        delete silent;

        // A null text is a message like any other.
        SendRaw(QByteArray::fromHex("ffffffff"));
        // QDataStream writes a null QString as the length 0xffffffff with nothing after it. That
        // value is odd and huge, so the length checks must let it through; it arrives as an empty
        // text.
        QTRY_COMPARE(received.count(), 4);
        QVERIFY(received.at(3).at(0).toString().isEmpty());
    }
};

QUARNEL_QT_TEST_SUITE(PaymentServer, PaymentServerTests);
#include "paymentserver_tests.moc"
