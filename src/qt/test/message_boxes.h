// Answers the modal message boxes a test brings up, so that code under test which shows
// a box and waits can run to its end inside one test function.
#ifndef QUARNEL_QT_TEST_MESSAGE_BOXES_H
#define QUARNEL_QT_TEST_MESSAGE_BOXES_H

#include <QApplication>
#include <QDialog>
#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace QuarnelQtTest {

// Answers every modal message box that comes up with the next button of the list (OK
// when the list is empty) and records title, text, icon and buttons.
class BoxAnswerer : public QObject
{
public:
    struct Box {
        QString title, text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };
    QList<QMessageBox::StandardButton> answers;
    QList<Box> boxes;
    // Run when a box comes up, before it is answered.
    std::function<void()> onBox;

    BoxAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, [this]() {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->property("answered").toBool())
                return;
            box->setProperty("answered", true);
            if (onBox)
                onBox();
            QPushButton* def = box->defaultButton();
            boxes << Box{box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                         def ? box->standardButton(def) : QMessageBox::NoButton};
            const QMessageBox::StandardButton answer = answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
            box->button(answer)->click();
        });
        timer.start(10);
    }

private:
    QTimer timer;
};

// Deals with every modal dialog (message boxes excepted) and popup menu that comes up:
// hands it to onDialog / onPopup, then closes what is still open (a dialog rejected, a
// menu hidden), and records each dialog's title.
class DialogCloser : public QObject
{
public:
    QStringList titles;
    std::function<void(QDialog*)> onDialog;
    std::function<void(QMenu*)> onPopup;
    int popups = 0;

    DialogCloser()
    {
        connect(&timer, &QTimer::timeout, this, [this]() {
            if (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                if (!menu->property("handled").toBool()) {
                    menu->setProperty("handled", true);
                    ++popups;
                    if (onPopup)
                        onPopup(menu);
                    menu->hide();
                }
                return;
            }
            QDialog* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dlg || qobject_cast<QMessageBox*>(dlg) || dlg->property("handled").toBool())
                return;
            dlg->setProperty("handled", true);
            titles << dlg->windowTitle();
            if (onDialog)
                onDialog(dlg);
            if (dlg->isVisible())
                dlg->reject();
        });
        timer.start(10);
    }

private:
    QTimer timer;
};

} // namespace QuarnelQtTest

#endif
