// Runs code on the next modal dialog of a given class that a test brings up, so that code
// under test which opens a dialog and waits can run to its end inside one test function.
#ifndef QUARNEL_QT_TEST_MODAL_DIALOGS_H
#define QUARNEL_QT_TEST_MODAL_DIALOGS_H

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

namespace QuarnelQtTest {

// Once a modal T is up, runs fn on it (which should close it) and stops looking. seen
// tells whether it came.
template <typename T>
struct OnModal {
    bool seen = false;
    QTimer timer;

    explicit OnModal(std::function<void(T*)> fn)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, fn]() {
            T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer.stop();
            seen = true;
            fn(dialog);
        });
        timer.start(10);
    }
};

} // namespace QuarnelQtTest

#endif
