// Runs on a private session bus (dbus-run-session): the suite owns the desktop
// notification service there, on a bus connection and thread of its own, so every notice
// crosses the bus as it would to a real desktop.
#include "test_util.h"

#include "node_state.h"
#include "notification_service.h"

#include "clientmodel.h"
#include "notificator.h"
#include "optionsmodel.h"
#include "tovisangui.h"
#include "walletmodel.h"

#include "wallet.h"

#include "chainparams.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMessageBox>
#include <QMimeData>
#include <QMutex>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

// One constant names the service for registration, for the match in handleMessage and for the
// teardown, so the three can't drift apart.
const char* const SERVICE = QuarnelQtTest::NOTIFICATION_SERVICE;
const char* const PATH = QuarnelQtTest::NOTIFICATION_PATH;

// One Notify call as it arrived. The D-Bus signature is kept beside the values because a QVariant
// list alone no longer shows the exact wire types.
struct Received {
    QString signature;
    QList<QVariant> arguments;
};

// The notification service: answers Notify with an id and keeps what it got.
class FakeNotificationService : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return QuarnelQtTest::NotificationIntrospection(); }
    // Claims only Notify on the service's interface. Returning false leaves a message unhandled,
    // so another method neither gets a reply from here nor adds to the record.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != SERVICE || message.member() != "Notify")
            return false;
        {
            // The block ends the lock before the reply is sent, so the mutex is not held during
            // the bus call.
            QMutexLocker lock(&mutex);
            received.append({message.signature(), message.arguments()});
        }
        connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(received.size()))));
        return true;
    }
    // Copies and clears under a single lock, so a notice that arrives meanwhile lands either in
    // this batch or in the next and is not lost. Each test empties the record this way, which lets
    // the next one count from zero.
    QList<Received> take()
    {
        QMutexLocker lock(&mutex);
        QList<Received> out = received;
        received.clear();
        return out;
    }
    int count()
    {
        QMutexLocker lock(&mutex);
        return received.size();
    }

private:
    // Guards received, which the service's thread appends to while the test's thread counts and
    // takes.
    QMutex mutex;
    QList<Received> received;
};

// Argument 6 of Notify is the a{sv} map. Qt hands such a map over still marshalled, as a
// QDBusArgument, so it has to be cast to a QVariantMap. The call must have at least seven
// arguments.
QVariantMap Hints(const Received& r)
{
    return qdbus_cast<QVariantMap>(r.arguments.at(6).value<QDBusArgument>());
}

// The "icon_data" hint read back from the bus, with its signature.
FreedesktopImage IconData(const Received& r, QString* signature)
{
    const QVariant hint = Hints(r).value("icon_data");
    // The signature has to be read before the extraction below: currentSignature describes the
    // element at the read position, and >> moves that position on.
    const QDBusArgument arg = hint.value<QDBusArgument>();
    *signature = arg.currentSignature();
    FreedesktopImage image;
    arg >> image;
    return image;
}

// A wallet model whose transaction list is a plain table with the columns the window
// reads (1 date, 2 type, 3 address with its icon, 4 amount in the edit role).
class TableWalletModel : public WalletModel
{
public:
    TableWalletModel(CWallet* wallet, OptionsModel* options) : WalletModel(wallet, options)
    {
        // The table starts without rows and is a child of the model, which therefore deletes it.
        table = new QStandardItemModel(0, 5, this);
        // The base constructor has already run, so this replaces whatever table it set. It must
        // happen before the model is given to a window.
        transactionTableModel = table;
    }
    void addRow(qint64 amount, const QString& type, const QIcon& icon)
    {
        QList<QStandardItem*> row;
        row << new QStandardItem() << new QStandardItem("2026-12-17 15:00") << new QStandardItem(type)
            << new QStandardItem(icon, "QZx3vB9n7TqGfWk2LmRyHsJd4Ke6PaUc8E") << new QStandardItem();
        row.at(4)->setData(amount, Qt::EditRole);
        // Appended last, with the amount already set: appendRow emits rowsInserted at once, and a
        // listener reading the row then must find it complete.
        table->appendRow(row);
    }
    QStandardItemModel* table;
};

// The icon holds a single pixmap. QIcon scales down on request but not up, so a 16 pixel icon
// stays 16 wide when 128 is asked for, while a 256 pixel one comes out at 128.
QIcon SolidIcon(int size, const QColor& colour)
{
    QPixmap pixmap(size, size);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and this suite depends on it. The first
// test needs a bus without a notification service, the second starts the service, and the later
// ones send to it and take their notices out again so that the next count starts at zero.
class NotificatorTests : public QObject
{
    Q_OBJECT

    QThread serviceThread;
    // Null until startService has run. The tests after notifyCrossesTheBus use it without a check,
    // and cleanupTestCase tells from it whether there is anything to unregister.
    FakeNotificationService* service = nullptr;

    void startService()
    {
        serviceThread.start();
        service = new FakeNotificationService;
        // Moved before it is registered, so calls are handled in the service's thread from the
        // first one on. The object has no parent, which moveToThread requires.
        service->moveToThread(&serviceThread);
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notification-service");
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerService(SERVICE));
        QVERIFY(bus.registerVirtualObject(PATH, service));
    }

private Q_SLOTS:
    void initTestCase()
    {
        SelectParams(CChainParams::REGTEST_NETWORK);
        // A QSettings built without arguments takes its location from these two names, so such
        // settings stay apart from those of an application with other names.
        QApplication::setOrganizationName("Quarnel");
        QApplication::setApplicationName("Quarnel-Qt-test");
        // A failure in initTestCase keeps the test functions from running, so a missing bus is
        // reported once and with its cause.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }

    void cleanupTestCase()
    {
        // cleanupTestCase also runs when initTestCase has failed, and then there is no service to
        // take off the bus.
        if (service) {
            QDBusConnection bus("fake-notification-service");
            bus.unregisterObject(PATH);
            bus.unregisterService(SERVICE);
            QDBusConnection::disconnectFromBus("fake-notification-service");
        }
        // The thread must have ended before the service is deleted, since the object lives in it
        // and could still be handling a call. On a thread that was never started both calls do
        // nothing.
        serviceThread.quit();
        serviceThread.wait();
        delete service;
    }

    // Before the service exists.
    void withoutServiceAndTrayOnlyCriticalOpensABox()
    {
        QWidget parent;
        Notificator notificator("Quarnel-Qt-test", nullptr, &parent);
        QCOMPARE(notificator.getMode(), Notificator::None);

        notificator.notify(Notificator::Information, "Quarnel - Information", "Block found");
        notificator.notify(Notificator::Warning, "URI handling", "bad link");
        QVERIFY(!QApplication::activeModalWidget());

        QString title, text;
        // Starts as NoButton, and the strings start empty, so the comparisons at the end fail if
        // no box ever came up.
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QTimer timer;
        // The timer must be running before the critical notice is sent: notify returns only after
        // the box is closed, so the box has to be answered from within its own event loop.
        connect(&timer, &QTimer::timeout, [&]() {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            timer.stop();
            // Copied out here because the box can't be relied on once notify has returned.
            title = box->windowTitle();
            text = box->text();
            defaultButton = box->standardButton(box->defaultButton());
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->parentWidget(), &parent);
            box->button(QMessageBox::Ok)->click();
        });
        timer.start(20);
        notificator.notify(Notificator::Critical, "Quarnel - Network Alert", "Upgrade now");
        QCOMPARE(title, QString("Quarnel - Network Alert"));
        QCOMPARE(text, QString("Upgrade now"));
        QCOMPARE(defaultButton, QMessageBox::Ok);
    }

    void notifyCrossesTheBus()
    {
        // Must come before the Notificator is built: its mode is checked right after construction,
        // and without a service it was None in the test before.
        startService();
        QWidget parent;
        Notificator notificator("Quarnel-Qt-test", nullptr, &parent);
        QCOMPARE(notificator.getMode(), Notificator::Freedesktop);

        notificator.notify(Notificator::Information, "Incoming transaction", "Amount: +1.00 QNL\n",
                           SolidIcon(128, Qt::red));
        // The notice arrives on another thread, so the count is polled, with events processed,
        // until it matches or the time runs out.
        QTRY_COMPARE(service->count(), 1);
        const Received r = service->take().at(0);
        // Eight arguments: s, u, s, s, s, as, a{sv} and i, the same types in the same order as in
        // the introspection data.
        QCOMPARE(r.signature, QString("susssasa{sv}i"));
        QCOMPARE(r.arguments.size(), 8);
        QCOMPARE(r.arguments.at(0).toString(), QString("Quarnel-Qt-test"));
        QCOMPARE(r.arguments.at(1).toUInt(), 0U);
        QCOMPARE(r.arguments.at(2).toString(), QString());
        QCOMPARE(r.arguments.at(3).toString(), QString("Incoming transaction"));
        QCOMPARE(r.arguments.at(4).toString(), QString("Amount: +1.00 QNL\n"));
        QCOMPARE(r.arguments.at(5).toStringList(), QStringList());
        QCOMPARE(Hints(r).keys(), QStringList({"icon_data"}));
        // The call above gives no timeout, so this is the default in milliseconds.
        QCOMPARE(r.arguments.at(7).toInt(), 10000);

        QString signature;
        const FreedesktopImage image = IconData(r, &signature);
        QCOMPARE(signature, QString("(iiibiiay)"));
        QCOMPARE(image.width, 128);
        QCOMPARE(image.height, 128);
        // 128 pixels of 4 bytes make a row of 512 bytes, and 128 such rows make the 65536 bytes
        // checked below.
        QCOMPARE(image.stride, 512);
        QVERIFY(image.hasAlpha);
        QCOMPARE(image.bitsPerSample, 8);
        QCOMPARE(image.channels, 4);
        QCOMPARE(image.image.size(), 65536);
        // Opaque red in the byte order red, green, blue, alpha. The length is passed because the
        // data contains zero bytes, at which a plain C string would end.
        QCOMPARE(image.image.left(4), QByteArray("\xFF\x00\x00\xFF", 4));
        QCOMPARE(image.image.right(4), QByteArray("\xFF\x00\x00\xFF", 4));
    }

    void iconSizesAndTimeouts()
    {
        Notificator notificator("Quarnel-Qt-test", nullptr, nullptr);
        notificator.notify(Notificator::Warning, "small", "text", SolidIcon(16, Qt::blue), 2500);
        notificator.notify(Notificator::Warning, "large", "text", SolidIcon(256, Qt::green));
        notificator.notify(Notificator::Critical, "no icon", "text");
        // All three are awaited before take, so the indexes below follow the order of sending.
        QTRY_COMPARE(service->count(), 3);
        const QList<Received> r = service->take();
        QString signature;
        const FreedesktopImage small = IconData(r.at(0), &signature);
        QCOMPARE(small.width, 16);
        // 16 pixels of 4 bytes give 64 bytes a row, and 16 rows give 1024 in all: the small icon
        // was not enlarged.
        QCOMPARE(small.stride, 64);
        QCOMPARE(small.image.size(), 16 * 16 * 4);
        QCOMPARE(small.image.left(4), QByteArray("\x00\x00\xFF\xFF", 4));
        QCOMPARE(r.at(0).arguments.at(7).toInt(), 2500);
        const FreedesktopImage large = IconData(r.at(1), &signature);
        // The 256 pixel icon was scaled down to 128 by 128.
        QCOMPARE(large.width, 128);
        QCOMPARE(large.height, 128);
        // Without an icon the style's standard icon of the class goes.
        const FreedesktopImage standard = IconData(r.at(2), &signature);
        // The style decides how large its icon really is, so the expected size is taken from the
        // pixmap and not fixed at 128.
        const QImage expected =
            QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(QSize(128, 128)).toImage();
        QCOMPARE(standard.width, expected.width());
        QCOMPARE(standard.image, FreedesktopImage(expected).image);
    }

    void onePixelImage()
    {
        // RGB32 carries no alpha of its own, so the FF expected as the fourth byte shows that the
        // conversion makes such pixels opaque.
        QImage pixel(1, 1, QImage::Format_RGB32);
        pixel.setPixel(0, 0, qRgb(255, 0, 0));
        const FreedesktopImage image(pixel);
        QCOMPARE(image.image, QByteArray("\xFF\x00\x00\xFF", 4));
        QCOMPARE(image.stride, 4);
        // Asking twice must give the same type id, as toVariant and the bus code depend on one
        // registered type.
        QCOMPARE(FreedesktopImage::metaType(), FreedesktopImage::metaType());
        QCOMPARE(FreedesktopImage::toVariant(pixel).userType(), FreedesktopImage::metaType());
    }

    // Both rows send the same title and text and differ only in style, so the expected summaries
    // show that the style can override the title: the first row gives "Quarnel - Information"
    // although "Network Alert" was passed.
    void windowNoticesGoToTheService_data()
    {
        QTest::addColumn<unsigned int>("style");
        QTest::addColumn<QString>("summary");
        QTest::newRow("information") << 0x400U << "Quarnel - Information";
        QTest::newRow("network alert") << 2U << "Quarnel - Network Alert";
    }

    void windowNoticesGoToTheService()
    {
        QFETCH(unsigned int, style);
        QFETCH(QString, summary);
        TovisanGUI window;
        QCOMPARE(window.notificatorObject()->getMode(), Notificator::Freedesktop);
        window.message("Network Alert", "Upgrade now", false, style);
        QTRY_COMPARE(service->count(), 1);
        const Received r = service->take().at(0);
        QCOMPARE(r.arguments.at(3).toString(), summary);
        QCOMPARE(r.arguments.at(4).toString(), QString("Upgrade now"));
        QCOMPARE(r.arguments.at(7).toInt(), 10000);
    }

    void newTransactionRowsGiveANoticeAfterTheInitialDownload()
    {
        CWallet wallet;
        OptionsModel options;
        options.setData(options.index(OptionsModel::RowDisplayUnit), 1, Qt::EditRole); // mQNL
        ClientModel clientModel(&options);
        TableWalletModel walletModel(&wallet, &options);
        TovisanGUI window;
        window.setClientModel(&clientModel);
        window.setWalletModel(&walletModel);

        // No best block yet: the initial download, no notice.
        walletModel.addRow(150000000, "Received with", SolidIcon(16, Qt::red));
        // Waits a fixed time because a polled comparison with 0 would succeed at once, before a
        // wrongly sent notice had time to arrive.
        QTest::qWait(200);
        QCOMPARE(service->count(), 0);

        // A block of the current time at a great height ends the initial download for the rest of
        // this test. The destructor puts the former best block back.
        QuarnelQtTest::BestBlock best(10000000, 0);
        // With mQNL as the unit, 150000000 is shown divided by 100000 as +1500.00, and -2500000 as
        // -25.00. The sign also decides between the incoming and the sent summary.
        walletModel.addRow(150000000, "Received with", SolidIcon(16, Qt::red));
        walletModel.addRow(-2500000, "Sent to", SolidIcon(16, Qt::blue));
        QTRY_COMPARE(service->count(), 2);
        const QList<Received> r = service->take();
        QCOMPARE(r.at(0).arguments.at(3).toString(), QString("Incoming transaction"));
        QCOMPARE(r.at(0).arguments.at(4).toString(),
                 QString("Date: 2026-12-17 15:00\nAmount: +1500.00 mQNL\nType: Received with\n"
                         "Address: QZx3vB9n7TqGfWk2LmRyHsJd4Ke6PaUc8E\n"));
        QString signature;
        QCOMPARE(IconData(r.at(0), &signature).width, 16); // the row's own icon
        QCOMPARE(r.at(1).arguments.at(3).toString(), QString("Sent transaction"));
        QVERIFY(r.at(1).arguments.at(4).toString().contains("Amount: -25.00 mQNL\n"));
        // The window lets go of the models while everything is still alive. Locals then go in
        // reverse order, so the wallet and the options outlive the models built on them.
        window.setWalletModel(nullptr);
        window.setClientModel(nullptr);
    }

    void linksThatAreNoPaymentGiveTheURIWarning()
    {
        const QString warning =
            "URI can not be parsed! This can be caused by an invalid Quarnel address or malformed URI parameters.";
        TovisanGUI window;
        window.handleURI("quarnel:notanaddress?amount=x");
        QTRY_COMPARE(service->count(), 1);
        Received r = service->take().at(0);
        QCOMPARE(r.arguments.at(3).toString(), QString("URI handling"));
        QCOMPARE(r.arguments.at(4).toString(), warning);

        QMimeData data;
        // Two links, neither of them a payment link, and a single warning expected for the whole
        // drop.
        data.setUrls({QUrl("https://example.org/"), QUrl::fromLocalFile("/tmp/wallet.dat")});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        QVERIFY(drop.isAccepted());
        QTRY_COMPARE(service->count(), 1);
        r = service->take().at(0);
        QCOMPARE(r.arguments.at(3).toString(), QString("URI handling"));
        QCOMPARE(r.arguments.at(4).toString(), warning);

        // Data without links is not taken.
        QMimeData text;
        text.setText("hello");
        QDragEnterEvent enterText(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        // Cleared first, so that an accepted event could only be the window's doing.
        enterText.ignore();
        QApplication::sendEvent(&window, &enterText);
        QVERIFY(!enterText.isAccepted());
    }
};

QUARNEL_QT_TEST_SUITE(Notificator, NotificatorTests);
#include "notificator_tests.moc"
