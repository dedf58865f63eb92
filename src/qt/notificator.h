// Short pop-up notices of the desktop program (incoming payments, the node's messages).
// The channel is chosen once, at construction: the desktop notification service on the
// session bus when it answers, else the tray icon's balloons when the tray shows them,
// else nothing but a message box for critical notices.
//
// GUI thread only. The notifier owns its bus interface; the tray icon and the parent
// window are the caller's and must outlive it.
#ifndef QUARNEL_QT_NOTIFICATOR_H
#define QUARNEL_QT_NOTIFICATOR_H

#include <QByteArray>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QVariant>

class QDBusArgument;
class QDBusInterface;
class QImage;
class QSystemTrayIcon;
class QWidget;

class Notificator : public QObject
{
    Q_OBJECT

public:
    enum Class {
        Information,
        Warning,
        Critical,
    };
    enum Mode {
        None,
        Freedesktop,
        QSystemTray,
    };

    Notificator(const QString& programName, QSystemTrayIcon* trayIcon, QWidget* parent);
    ~Notificator() override;

    Mode getMode() const { return mode; }

public Q_SLOTS:
    void notify(Class cls, const QString& title, const QString& text, const QIcon& icon = QIcon(),
                int millisTimeout = 10000);

private:
    void notifyDBus(Class cls, const QString& title, const QString& text, const QIcon& icon, int millisTimeout);
    void notifySystray(Class cls, const QString& title, const QString& text, int millisTimeout);

    QWidget* parent;
    QString programName;
    Mode mode = None;
    QSystemTrayIcon* trayIcon;
    QDBusInterface* interface = nullptr;
};

// An icon as the notification service's "icon_data" hint: 8-bit RGBA rows, 4 channels.
struct FreedesktopImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    bool hasAlpha = false;
    int channels = 0;
    int bitsPerSample = 0;
    QByteArray image;

    FreedesktopImage() = default;
    explicit FreedesktopImage(const QImage& img);

    // Registers the type and its bus marshalling once; the same id on later calls.
    static int metaType();
    static QVariant toVariant(const QImage& img);
};
Q_DECLARE_METATYPE(FreedesktopImage)

// On the bus: "(iiibiiay)", bits per sample before channels.
QDBusArgument& operator<<(QDBusArgument& a, const FreedesktopImage& i);
const QDBusArgument& operator>>(const QDBusArgument& a, FreedesktopImage& i);

#endif
