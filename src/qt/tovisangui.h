// The main window of the desktop program. Built (hidden) before node start-up, shown by
// the program's entry once the node runs, and the target of the node's message boxes and
// fee questions. The pages, actions, tray icon and status indicators come with the models
// they show; until then the window is the empty frame with its title.
//
// GUI thread only; the node's threads reach message and askFee through the entry's
// uiInterface handlers (queued or blocking queued calls).
#ifndef QUARNEL_QT_TOVISANGUI_H
#define QUARNEL_QT_TOVISANGUI_H

#include <QMainWindow>

class QCloseEvent;

class TovisanGUI : public QMainWindow
{
    Q_OBJECT

public:
    explicit TovisanGUI(QWidget* parent = nullptr);

    // The title shown on the box of a message style; see message.
    static QString messageTitle(const QString& title, unsigned int style);

public Q_SLOTS:
    // A node message: with modal, a box with the style's icon and buttons that waits for
    // the user; otherwise shown without waiting.
    void message(const QString& title, const QString& message, bool modal, unsigned int style);
    // The node's fee question. Answered only once a client model with the user's display
    // unit is attached; until then *payFee is left as it is (the fee is refused).
    void askFee(qint64 nFeeRequired, bool* payFee);
    // Polled by the entry: queues the application's quit once the node asked to shut down.
    void detectShutdown();

protected:
    // Without the tray (which comes with the client model) a closed window could not be
    // brought back, so closing it quits the program.
    void closeEvent(QCloseEvent* event) override;
};

#endif
