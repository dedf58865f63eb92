// The first-run choice of the data directory. Intro::pickDataDirectory runs before the
// node starts: it uses -datadir when given, else the directory remembered under
// "strDataDir" (default: the default data directory), and when that does not exist shows
// the "Welcome" dialog until a directory that can be created is chosen or the user
// cancels. While the user edits the path, a FreespaceChecker on a worker thread of the
// dialog reports whether the path can be used and how much space it has; a burst of
// edits coalesces into one check of the newest text. GUI thread only, except where noted.
#ifndef QUARNEL_QT_INTRO_H
#define QUARNEL_QT_INTRO_H

#include <QDialog>
#include <QMutex>
#include <QString>

class FreespaceChecker;
class QThread;

namespace Ui {
class Intro;
}

class Intro : public QDialog
{
    Q_OBJECT

public:
    explicit Intro(QWidget* parent = nullptr);
    // Stops the worker and waits for its thread to end.
    ~Intro();

    QString getDataDirectory();
    // Checks "default" and locks the path field when dataDir is the default directory,
    // else checks "custom" and unlocks it. Starts a check of the text.
    void setDataDirectory(const QString& dataDir);

    // The whole choice, with the dialog when needed. The chosen directory is stored under
    // "strDataDir" in the default settings store and soft-set as -datadir when it differs
    // from the default one. False when the user cancelled: the caller ends the program
    // (status 0) without having written anything.
    static bool pickDataDirectory();
    static QString getDefaultDataDirectory();

Q_SIGNALS:
    // A path waits to be checked (connected to the worker, queued).
    void requestCheck();
    void stopThread();

public Q_SLOTS:
    // A check's answer: status 0 usable, 1 error; the free space in bytes.
    void setStatus(int status, const QString& message, quint64 bytesAvailable);

private Q_SLOTS:
    void on_dataDirectory_textChanged(const QString& dataDirStr);
    void on_ellipsisButton_clicked();
    void on_dataDirDefault_clicked();
    void on_dataDirCustom_clicked();

private:
    Ui::Intro* ui;
    QThread* thread;
    QMutex mutex;
    bool signalled;      // guarded by mutex: a check request is pending
    QString pathToCheck; // guarded by mutex: the newest text to check

    void startThread();
    void checkPath(const QString& dataDir);
    // Called by the worker: the newest path, clearing the pending flag.
    QString getPathToCheck();

    friend class FreespaceChecker;
};

// Answers a check request on the worker thread: whether the path exists, is a directory
// or can be created, and the space available to the user at its nearest existing ancestor.
class FreespaceChecker : public QObject
{
    Q_OBJECT

public:
    enum Status { ST_OK, ST_ERROR };

    explicit FreespaceChecker(Intro* intro);

public Q_SLOTS:
    void check();

Q_SIGNALS:
    void reply(int status, const QString& message, quint64 available);

private:
    Intro* intro;
};

#endif
