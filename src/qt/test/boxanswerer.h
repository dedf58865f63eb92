// For the Qt suites: answers the modal message boxes that an operation under test raises.
// GUI thread of the test only.
#ifndef QUARNEL_QT_TEST_BOXANSWERER_H
#define QUARNEL_QT_TEST_BOXANSWERER_H

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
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

} // namespace QuarnelQtTest

#endif
