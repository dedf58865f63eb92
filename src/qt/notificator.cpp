/*
 * Sends a short notice through one of three channels: the desktop notification service over D-Bus,
 * a tray balloon or a message box. The constructor settles the mode, and notify only dispatches on
 * it afterwards. For the bus, the icon is rendered to an image, flattened into a FreedesktopImage
 * and wrapped in a QVariant, which QtDBus marshals through the stream operators registered by
 * metaType.
 */
#include "notificator.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QImage>
#include <QMessageBox>
#include <QStyle>
#include <QSystemTrayIcon>

namespace {

// The largest icon form sent with a notice.
const int FREEDESKTOP_NOTIFICATION_ICON_SIZE = 128;

} // namespace

Notificator::Notificator(const QString& programName, QSystemTrayIcon* trayIcon, QWidget* parent)
    : QObject(parent), parent(parent), programName(programName), trayIcon(trayIcon)
{
    // Balloons need a tray that is there: without one they would vanish, and critical
    // notices would never reach the box that stands in for them.
    if (trayIcon && QSystemTrayIcon::isSystemTrayAvailable() && trayIcon->supportsMessages())
        mode = QSystemTray;
    interface = new QDBusInterface("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications");
    // Tested last, so a reachable service overrides the tray mode chosen above. When neither test
    // succeeds, mode keeps its initial None.
    if (interface->isValid())
        mode = Freedesktop;
}

Notificator::~Notificator()
{
    // Created without a parent, so QObject's child cleanup would not free it.
    delete interface;
}

FreedesktopImage::FreedesktopImage(const QImage& img)
    : width(img.width()), height(img.height()), stride(img.width() * 4), hasAlpha(true), channels(4),
      bitsPerSample(8)
{
    // ARGB32 holds one QRgb per pixel, which makes the row cast below valid whatever format the
    // source image had.
    const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
    // Rows are packed without padding: a 128 x 128 icon has a stride of 512 and takes 65536 bytes.
    image.resize(width * height * 4);
    char* out = image.data();
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            *out++ = static_cast<char>(qRed(row[x]));
            *out++ = static_cast<char>(qGreen(row[x]));
            *out++ = static_cast<char>(qBlue(row[x]));
            *out++ = static_cast<char>(qAlpha(row[x]));
        }
    }
}

QDBusArgument& operator<<(QDBusArgument& a, const FreedesktopImage& i)
{
    a.beginStructure();
    // This order is the wire format and differs from the order of declaration; operator>> must
    // read the fields in the same sequence.
    a << i.width << i.height << i.stride << i.hasAlpha << i.bitsPerSample << i.channels << i.image;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, FreedesktopImage& i)
{
    a.beginStructure();
    a >> i.width >> i.height >> i.stride >> i.hasAlpha >> i.bitsPerSample >> i.channels >> i.image;
    a.endStructure();
    return a;
}

int FreedesktopImage::metaType()
{
    static const int id = []() {
        const int type = qRegisterMetaType<FreedesktopImage>("FreedesktopImage");
        qDBusRegisterMetaType<FreedesktopImage>();
        return type;
    }();
    return id;
}

QVariant FreedesktopImage::toVariant(const QImage& img)
{
    const FreedesktopImage fimg(img);
    // QVariant copies the value, so the local image may go out of scope. Calling metaType here
    // also ensures the marshalling is registered before the value reaches the bus.
    return QVariant(metaType(), &fimg);
}

void Notificator::notifyDBus(Class cls, const QString& title, const QString& text, const QIcon& icon,
                             int millisTimeout)
{
    // Notify takes its arguments by position: program name, id of a notice to replace (0 for a new
    // one), icon name, title, body, actions, hints, timeout. Their types matter too: 0U is
    // marshalled as the unsigned integer that the service expects, which a plain 0 would not be.
    QList<QVariant> args;
    args.append(programName);
    args.append(0U);
    args.append(QString());
    args.append(title);
    args.append(text);
    args.append(QStringList());

    QVariantMap hints;
    QIcon tmpicon;
    if (icon.isNull()) {
        QStyle::StandardPixmap sicon = QStyle::SP_MessageBoxQuestion;
        switch (cls) {
        case Information: sicon = QStyle::SP_MessageBoxInformation; break;
        case Warning: sicon = QStyle::SP_MessageBoxWarning; break;
        case Critical: sicon = QStyle::SP_MessageBoxCritical; break;
        }
        tmpicon = QApplication::style()->standardIcon(sicon);
    } else {
        tmpicon = icon;
    }
    const QSize size(FREEDESKTOP_NOTIFICATION_ICON_SIZE, FREEDESKTOP_NOTIFICATION_ICON_SIZE);
    hints["icon_data"] = FreedesktopImage::toVariant(tmpicon.pixmap(size).toImage());
    args.append(hints);
    args.append(millisTimeout);

    // Nobody waits for the service's answer; a notice it refuses is simply not shown.
    interface->callWithArgumentList(QDBus::NoBlock, "Notify", args);
}

void Notificator::notifySystray(Class cls, const QString& title, const QString& text, int millisTimeout)
{
    QSystemTrayIcon::MessageIcon sicon = QSystemTrayIcon::NoIcon;
    switch (cls) {
    case Information: sicon = QSystemTrayIcon::Information; break;
    case Warning: sicon = QSystemTrayIcon::Warning; break;
    case Critical: sicon = QSystemTrayIcon::Critical; break;
    }
    // trayIcon is not null here, since the constructor picks this mode only after testing it. The
    // balloon shows the icon of the notice's class; an icon given to notify is used on the bus
    // only.
    trayIcon->showMessage(title, text, sicon, millisTimeout);
}

void Notificator::notify(Class cls, const QString& title, const QString& text, const QIcon& icon, int millisTimeout)
{
    switch (mode) {
    case Freedesktop:
        notifyDBus(cls, title, text, icon, millisTimeout);
        break;
    case QSystemTray:
        notifySystray(cls, title, text, millisTimeout);
        break;
    case None:
        // The box is modal, so notify returns only after the user closes it.
        if (cls == Critical)
            QMessageBox::critical(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
        break;
    }
}
