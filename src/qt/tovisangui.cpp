#include "tovisangui.h"

#include "util.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMessageBox>

namespace {

// The buttons a style asks for; the rest of its bits are icons and flags.
const unsigned int MSGBOX_BUTTON_MASK = 0x07FD4400U;
const unsigned int STYLE_WARNING = 0x10000401U;
const unsigned int STYLE_ERROR = 0x10000402U;
const unsigned int STYLE_INFORMATION = 0x400U;

} // namespace

TovisanGUI::TovisanGUI(QWidget* parent) : QMainWindow(parent)
{
    resize(945, 600);
    setWindowTitle(tr("Quarnel") + " - " + tr("Wallet"));
    QApplication::setWindowIcon(QIcon(":icons/tovisan"));
    setWindowIcon(QIcon(":icons/tovisan"));
    setCentralWidget(new QWidget(this));
}

QString TovisanGUI::messageTitle(const QString& title, unsigned int style)
{
    QString strTitle = tr("Quarnel") + " - ";
    if (style == STYLE_WARNING)
        strTitle += tr("Warning");
    else if (style == STYLE_ERROR)
        strTitle += tr("Error");
    else if (style == STYLE_INFORMATION)
        strTitle += tr("Information");
    else
        strTitle += title;
    return strTitle;
}

void TovisanGUI::message(const QString& title, const QString& message, bool modal, unsigned int style)
{
    QMessageBox::Icon icon = QMessageBox::Information;
    if (style & 0x2U)
        icon = QMessageBox::Critical;
    else if (style & 0x1U)
        icon = QMessageBox::Warning;

    QMessageBox::StandardButtons buttons = QMessageBox::StandardButtons(style & MSGBOX_BUTTON_MASK);
    if (buttons == QMessageBox::NoButton)
        buttons = QMessageBox::Ok;

    if (modal) {
        QMessageBox box(icon, messageTitle(title, style), message, buttons);
        box.exec();
        return;
    }
    // Desktop notifications come with the tray; until then a box that does not wait, owned
    // by the window so that one left open goes with it.
    QMessageBox* box = new QMessageBox(icon, messageTitle(title, style), message, buttons, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void TovisanGUI::askFee(qint64, bool*)
{
}

void TovisanGUI::detectShutdown()
{
    if (ShutdownRequested())
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
}

void TovisanGUI::closeEvent(QCloseEvent* event)
{
    QApplication::quit();
    QMainWindow::closeEvent(event);
}
