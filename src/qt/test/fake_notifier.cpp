// A stand-in desktop notification service for the real-program tests: owns
// "org.freedesktop.Notifications" on the session bus the test started, prints "READY" once it
// does, then one line "NOTIFY <summary>\t<body>" (line breaks of the body as "\n") for each
// Notify call, and answers each with its number. Runs until killed.
#include "notification_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

const char* const SERVICE = QuarnelQtTest::NOTIFICATION_SERVICE;
const char* const PATH = QuarnelQtTest::NOTIFICATION_PATH;

class Service : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return QuarnelQtTest::NotificationIntrospection(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != SERVICE || message.member() != "Notify" || message.arguments().size() < 5)
            return false;
        QString body = message.arguments().at(4).toString();
        body.replace("\n", "\\n");
        std::printf("NOTIFY %s\t%s\n", message.arguments().at(3).toString().toUtf8().constData(),
                    body.toUtf8().constData());
        std::fflush(stdout);
        connection.send(message.createReply(QVariant::fromValue(++count)));
        return true;
    }

private:
    uint count = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Service service;
    if (!bus.isConnected() || !bus.registerVirtualObject(PATH, &service) || !bus.registerService(SERVICE)) {
        std::fprintf(stderr, "cannot own %s on the session bus\n", SERVICE);
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
