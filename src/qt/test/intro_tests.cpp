/*
 * Tests the dialog that chooses the data directory: its form, the path check done on a worker
 * thread, and pickDataDirectory with what it stores. Each test gets a fresh temporary HOME, and
 * settings and -datadir are cleared around it. Modal windows block the test, so a ModalDriver must
 * exist and hold its steps before the call that opens them. WorkerBlock holds up the worker, which
 * lets a test look at the dialog while an answer is still due.
 */
#include "test_util.h"

#include "intro.h"

#include "util.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>

namespace {

// The helpers find widgets by the object names of the form, so these strings must change together
// with it.
QPushButton* OkButton(QWidget* dlg)
{
    return dlg->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
}

QLabel* Label(QWidget* dlg, const char* name)
{
    return dlg->findChild<QLabel*>(name);
}

QLineEdit* PathEdit(QWidget* dlg)
{
    return dlg->findChild<QLineEdit*>("dataDirectory");
}

// Answers modal windows as they come up: each step is offered the active modal widget and
// returns true once it has dealt with it. A window that no step takes within 20 s is
// rejected, so a failing test ends instead of hanging.
class ModalDriver : public QObject
{
public:
    // Worked through from the front. A step that returns false stays first and is offered the
    // window again at the next tick, so a step can wait for a state by refusing until it is
    // reached.
    QList<std::function<bool(QWidget*)>> steps;
    // Counts the windows that had to be closed by force; tests compare it with zero after the
    // blocking call has returned.
    int unexpected = 0;

    ModalDriver()
    {
        connect(&timer, &QTimer::timeout, this, [this]() {
            QWidget* w = QApplication::activeModalWidget();
            if (!w) {
                // Time without a modal window does not count towards the 20 s.
                idle.restart();
                return;
            }
            if (!steps.isEmpty() && steps.first()(w)) {
                steps.removeFirst();
                idle.restart();
            } else if (steps.isEmpty() || idle.elapsed() > 20000) {
                ++unexpected;
                if (QDialog* d = qobject_cast<QDialog*>(w))
                    d->reject();
                else
                    w->close();
            }
        });
        // Started before the timer, since elapsed has no meaning on a clock that was never
        // started.
        idle.start();
        timer.start(10);
    }

private:
    QTimer timer;
    QElapsedTimer idle;
};

// Holds the chooser's worker thread until release: requests queue up behind it.
class WorkerBlock
{
public:
    // The semaphore starts at zero, so the acquire stops the worker until release is called.
    explicit WorkerBlock(Intro& intro)
    {
        QObject* blocker = new QObject;
        // A queued call runs in the thread its object lives in, so moving the object makes the
        // worker run the lambda and not the GUI thread.
        blocker->moveToThread(intro.findChild<QThread*>());
        QMetaObject::invokeMethod(blocker, [this]() { sem.acquire(); }, Qt::QueuedConnection);
        // Deletion is queued behind the lambda and is carried out by the worker as well.
        blocker->deleteLater();
    }
    // Letting go in the destructor frees the worker even if a failed check leaves the test early.
    ~WorkerBlock() { release(); }
    void release()
    {
        // The flag makes a second call harmless, so the destructor may follow an explicit release.
        if (!released)
            sem.release();
        released = true;
    }

private:
    QSemaphore sem;
    bool released = false;
};

const QString EXISTS_HINT("Directory already exists. Add <code>/name</code> if you intend to create a new directory here.");
const QString NEW_DIR("A new data directory will be created.");
const QString NOT_A_DIR("Error: Path already exists, and is not a directory.");
// The "Error: " in front is added by the dialog: setStatus is given the bare sentence in
// freeSpaceText and this full text is expected in the label.
const QString CANNOT_CREATE("Error: Cannot create data directory here.");
// Used for the error message as well as for a free space figure that is too low.
const QString WARNING_STYLE("QLabel { color: #800000 }");

} // namespace

// Qt Test calls initTestCase once, and init and cleanup around every test and every data row, so
// no row sees directories or settings of the one before.
class IntroTests : public QObject
{
    Q_OBJECT

    QTemporaryDir* home = nullptr;
    QByteArray savedHome;

    // Built from the temporary home, so it is valid only between init and cleanup.
    QString DefaultDir() const { return home->filePath(".quarnel"); }

private Q_SLOTS:
    void initTestCase()
    {
        // QSettings picks its storage by these two names, so they have to be set before the first
        // QSettings object is made.
        QApplication::setOrganizationName("Quarnel");
        QApplication::setApplicationName("Quarnel-Qt");
        savedHome = qgetenv("HOME");
    }

    void init()
    {
        // A fresh home: the default data directory does not exist.
        home = new QTemporaryDir;
        // HOME is changed before the cached directory is cleared, so the next lookup already sees
        // the new home.
        qputenv("HOME", home->path().toUtf8());
        mapArgs.erase("-datadir");
        ClearDatadirCache();
        // A stored directory would let pickDataDirectory finish without showing the dialog.
        QSettings().remove("strDataDir");
    }

    void cleanup()
    {
        // Runs after a failed test too, so its leftovers cannot reach the next one.
        mapArgs.erase("-datadir");
        ClearDatadirCache();
        QSettings().remove("strDataDir");
        // HOME is put back before the temporary directory it names is deleted.
        qputenv("HOME", savedHome);
        delete home;
        home = nullptr;
    }

    void form()
    {
        Intro intro;
        QCOMPARE(intro.objectName(), QString("Intro"));
        QCOMPARE(intro.size(), QSize(674, 363));
        QCOMPARE(intro.windowTitle(), QString("Welcome"));
        QCOMPARE(Label(&intro, "label_2")->text(), QString("Welcome to Quarnel."));
        QCOMPARE(Label(&intro, "label_2")->styleSheet(), QString("QLabel { font-style:italic; }"));
        QCOMPARE(Label(&intro, "label_4")->text(), QString("You can choose where Quarnel will store its data."));
        QCOMPARE(Label(&intro, "sizeWarningLabel")->text(),
                 QString("Quarnel will download and store a copy of the Quarnel block chain. At least 2GB of data will "
                         "be stored in this directory, and it will grow over time. The wallet will also be stored in "
                         "this directory."));
        for (const char* name : {"label_2", "label_4", "sizeWarningLabel", "freeSpace", "errorMessage"})
            QVERIFY2(Label(&intro, name)->wordWrap(), name);
        QCOMPARE(Label(&intro, "errorMessage")->textFormat(), Qt::RichText);
        QCOMPARE(intro.findChild<QRadioButton*>("dataDirDefault")->text(), QString("Use the default data directory"));
        QCOMPARE(intro.findChild<QRadioButton*>("dataDirCustom")->text(), QString("Use a custom data directory:"));
        QPushButton* ellipsis = intro.findChild<QPushButton*>("ellipsisButton");
        // The three bytes are the UTF-8 form of U+2026, a single character and not three dots.
        QCOMPARE(ellipsis->text(), QString::fromUtf8("\xE2\x80\xA6"));
        QCOMPARE(ellipsis->maximumWidth(), 30);
        // In a dialog, Enter can press a button that has autoDefault set; without it, Enter in the
        // path field does not open the directory chooser.
        QVERIFY(!ellipsis->autoDefault());
        QCOMPARE(intro.findChild<QDialogButtonBox*>("buttonBox")->standardButtons(),
                 QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(Intro::getDefaultDataDirectory(), DefaultDir());

        // The radio buttons switch the path field.
        intro.setDataDirectory(home->filePath("custom"));
        // Setting a path other than the default selects the custom button by itself.
        QVERIFY(intro.findChild<QRadioButton*>("dataDirCustom")->isChecked());
        QVERIFY(PathEdit(&intro)->isEnabled() && ellipsis->isEnabled());
        intro.findChild<QRadioButton*>("dataDirDefault")->click();
        QCOMPARE(intro.getDataDirectory(), DefaultDir());
        QVERIFY(!PathEdit(&intro)->isEnabled() && !ellipsis->isEnabled());
        intro.findChild<QRadioButton*>("dataDirCustom")->click();
        QVERIFY(PathEdit(&intro)->isEnabled() && ellipsis->isEnabled());
        // Going back to the custom choice keeps the default path in the field as a starting point;
        // the earlier custom path does not return.
        QCOMPARE(intro.getDataDirectory(), DefaultDir());
    }

    void ellipsisChoosesADirectory()
    {
        const QString start = home->filePath("start");
        const QString chosen = home->filePath("chosen");
        QVERIFY(QDir().mkpath(start));
        QVERIFY(QDir().mkpath(chosen));
        Intro intro;
        intro.setDataDirectory(start);
        QPushButton* ellipsis = intro.findChild<QPushButton*>("ellipsisButton");
        // Cancel comes first, because it must leave the start directory in place, which could not
        // be told after a new one had been accepted.
        for (const bool accept : {false, true}) {
            ModalDriver driver;
            QString title, shownDir;
            driver.steps << [&](QWidget* w) {
                QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog)
                    return false;
                title = dialog->windowTitle();
                shownDir = dialog->directory().absolutePath();
                if (accept) {
                    dialog->setDirectory(chosen);
                    static_cast<QDialog*>(dialog)->accept();
                } else {
                    dialog->reject();
                }
                return true;
            };
            // Returns only after the driver has closed the dialog, so the locals captured by
            // reference are filled in by then.
            ellipsis->click();
            QCOMPARE(driver.unexpected, 0);
            QCOMPARE(title, QString("Choose data directory"));
            QCOMPARE(shownDir, start);
            QCOMPARE(intro.getDataDirectory(), accept ? chosen : start);
        }
        // The new text is checked like an edit.
        QTRY_COMPARE(Label(&intro, "errorMessage")->text(), EXISTS_HINT);
    }

    void okWaitsForTheFirstAnswer()
    {
        Intro intro;
        QVERIFY(QDir().mkpath(DefaultDir()));
        {
            WorkerBlock block(intro);
            // The request for this path queues up behind the blocker, so OK must stay off until
            // the worker has answered.
            intro.setDataDirectory(DefaultDir());
            QVERIFY(!OkButton(&intro)->isEnabled());
            // Runs the event loop for a while, to show that nothing but the answer switches OK on.
            QTest::qWait(50);
            QVERIFY(!OkButton(&intro)->isEnabled());
        }
        // The block has ended here, but the answer still has to travel back through the event
        // loop, hence the repeated tries.
        QTRY_COMPARE(Label(&intro, "errorMessage")->text(), EXISTS_HINT);
        QVERIFY(OkButton(&intro)->isEnabled());
    }

    void statusOfPaths_data()
    {
        // Relative to the home; "@" starts a path taken as it is; "@@": typed, then emptied.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("ok");
        QTest::newRow("existing directory") << "dir" << EXISTS_HINT << true;
        QTest::newRow("existing file") << "file" << NOT_A_DIR << false;
        QTest::newRow("one missing level") << "dir/new" << NEW_DIR << true;
        // The check promises more than can be kept: this same path is accepted here, but creating
        // it fails in uncreatablePathAsksAgain. A good status is no proof that the directory can
        // be made.
        QTest::newRow("two missing levels") << "missing/new" << NEW_DIR << true;
        QTest::newRow("under a file") << "file/new" << NEW_DIR << true;
        QTest::newRow("empty") << "@" << CANNOT_CREATE << false;
        QTest::newRow("emptied") << "@@" << CANNOT_CREATE << false;
        // No part of this relative path exists, so unlike the rows above there is nothing it could
        // be created under.
        QTest::newRow("dangling relative") << "@no_such_dir_quarnel_intro/new" << CANNOT_CREATE << false;
    }

    void statusOfPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(bool, ok);
        QVERIFY(QDir().mkpath(home->filePath("dir")));
        QFile file(home->filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A lone "@" leaves an empty path. For "@@" the value is not used, as that row takes its
        // own branch below.
        const QString full = path.startsWith("@") ? path.mid(1) : home->filePath(path);

        Intro intro;
        if (path == "@@") {
            intro.setDataDirectory(home->filePath("dir"));
            QTRY_COMPARE(Label(&intro, "errorMessage")->text(), EXISTS_HINT);
            // Emptying a field that held a good path goes through the edit signal, where the
            // "empty" row starts out with nothing.
            PathEdit(&intro)->clear();
        } else {
            intro.setDataDirectory(full);
        }
        QTRY_COMPARE(Label(&intro, "errorMessage")->text(), message);
        QCOMPARE(OkButton(&intro)->isEnabled(), ok);
        // The style must go back to empty for a good path, not just turn red for a bad one.
        QCOMPARE(Label(&intro, "errorMessage")->styleSheet(), ok ? QString() : WARNING_STYLE);
        // The free space depends on the machine running the test, so only the form of the text is
        // checked, with or without the note on the space needed.
        if (ok)
            QVERIFY(QRegularExpression("^\\d+ GB of free space available( \\(of 2 GB needed\\))?\\.$")
                        .match(Label(&intro, "freeSpace")->text())
                        .hasMatch());
        else
            QCOMPARE(Label(&intro, "freeSpace")->text(), QString());
    }

    void freeSpaceText_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        QTest::newRow("none") << quint64(0) << "0 GB of free space available (of 2 GB needed)." << WARNING_STYLE;
        // A GB here is 1000000000 bytes and fractions are cut off: one byte short of two GB shows
        // as 1 and brings the warning, while exactly 2000000000 does not.
        QTest::newRow("1999999999") << quint64(1999999999) << "1 GB of free space available (of 2 GB needed)."
                                    << WARNING_STYLE;
        QTest::newRow("2000000000") << quint64(2000000000) << "2 GB of free space available." << QString();
        QTest::newRow("large") << quint64(123456789012345) << "123456 GB of free space available." << QString();
    }

    void freeSpaceText()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QFETCH(QString, style);
        Intro intro;
        // Feeds the result in directly, so the byte count can be chosen. Status 0 is a good path,
        // and low space alone does not switch OK off.
        intro.setStatus(0, NEW_DIR, bytes);
        QCOMPARE(Label(&intro, "freeSpace")->text(), text);
        QCOMPARE(Label(&intro, "freeSpace")->styleSheet(), style);
        QCOMPARE(Label(&intro, "errorMessage")->text(), NEW_DIR);
        QVERIFY(OkButton(&intro)->isEnabled());
        // An error blanks the free space text, although the same byte count is passed.
        intro.setStatus(1, "Cannot create data directory here.", bytes);
        QCOMPARE(Label(&intro, "freeSpace")->text(), QString());
        QCOMPARE(Label(&intro, "errorMessage")->text(), CANNOT_CREATE);
        QVERIFY(!OkButton(&intro)->isEnabled());
    }

    void burstOfEditsChecksTheNewestOnce()
    {
        QFile file(home->filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Intro intro;
        intro.setDataDirectory(home->path());
        // Waits for the first check to finish, so that the spy created next counts requests from
        // the burst alone.
        QTRY_COMPARE(Label(&intro, "errorMessage")->text(), EXISTS_HINT);

        QSignalSpy requests(&intro, &Intro::requestCheck);
        {
            WorkerBlock block(intro);
            // Each setText is handled at once, so all 101 edits happen while the first request is
            // still unanswered.
            for (int i = 0; i < 100; ++i)
                PathEdit(&intro)->setText(home->filePath(QString("missing%1").arg(i)));
            PathEdit(&intro)->setText(home->filePath("file"));
            QVERIFY(!OkButton(&intro)->isEnabled());
            QTest::qWait(50);
            // Only the first edit sends a request; the later ones just replace the path that is
            // waiting to be checked.
            QCOMPARE(requests.count(), 1);
        }
        // The missing paths would give NEW_DIR. This message shows that the worker checked the
        // last path, not the one that was current when the request was sent.
        QTRY_COMPARE(Label(&intro, "errorMessage")->text(), NOT_A_DIR);
        // Leaves time for a second check that would show up in the count below.
        QTest::qWait(100);
        QCOMPARE(requests.count(), 1);
        QCOMPARE(Label(&intro, "errorMessage")->text(), NOT_A_DIR);

        // The same burst with the worker running freely: reported, not asserted.
        requests.clear();
        // Returns to a different message first, or the wait for NOT_A_DIR after the burst would
        // succeed at once on the old text.
        PathEdit(&intro)->setText(home->path());
        QTRY_COMPARE(Label(&intro, "errorMessage")->text(), EXISTS_HINT);
        requests.clear();
        for (int i = 0; i < 100; ++i)
            PathEdit(&intro)->setText(home->filePath(QString("missing%1").arg(i)));
        PathEdit(&intro)->setText(home->filePath("file"));
        QTRY_COMPARE(Label(&intro, "errorMessage")->text(), NOT_A_DIR);
        const int freeChecks = requests.count();
        // At most one check is under way when the burst goes on, and one more covers the newest
        // path.
        QVERIFY(freeChecks <= 2);

        // An edit to its answer, looked for every millisecond.
        QElapsedTimer t;
        t.start();
        PathEdit(&intro)->setText(home->path());
        while (Label(&intro, "errorMessage")->text() != EXISTS_HINT && t.elapsed() < 5000)
            QTest::qWait(1);
        QCOMPARE(Label(&intro, "errorMessage")->text(), EXISTS_HINT);
        std::printf("FIGURE: 100 edits in a burst caused %d check(s); an edit to its answer %lld ms\n", freeChecks,
                    (long long)t.elapsed());
    }

    void datadirOptionShowsAndStoresNothing()
    {
        mapArgs["-datadir"] = home->filePath("given").toStdString();
        // Without steps the driver counts any window that opens, so the zero below means the
        // option suppressed the dialog.
        ModalDriver driver;
        QVERIFY(Intro::pickDataDirectory());
        QCOMPARE(driver.unexpected, 0);
        QVERIFY(!QSettings().contains("strDataDir"));
        QCOMPARE(mapArgs["-datadir"], home->filePath("given").toStdString());
        // A directory given by option is taken as it is and is not created here.
        QVERIFY(!QDir(home->filePath("given")).exists());
    }

    void firstRunStoresTheDefault()
    {
        ModalDriver driver;
        // The step notes what it sees and the checks follow afterwards, because QVERIFY returns
        // without a value and cannot stand in a lambda that returns bool. The starting values are
        // the opposite of what is expected, so a step that never ran would fail.
        bool defaultChecked = false, pathEnabled = true, ellipsisEnabled = true, iconSet = false;
        QString title, shownPath;
        driver.steps << [&](QWidget* w) {
            Intro* intro = qobject_cast<Intro*>(w);
            if (!intro || !OkButton(intro)->isEnabled())
                return false; // OK comes on with the first answer
            title = intro->windowTitle();
            shownPath = intro->getDataDirectory();
            defaultChecked = intro->findChild<QRadioButton*>("dataDirDefault")->isChecked();
            pathEnabled = PathEdit(intro)->isEnabled();
            ellipsisEnabled = intro->findChild<QPushButton*>("ellipsisButton")->isEnabled();
            iconSet = !intro->windowIcon().isNull();
            OkButton(intro)->click();
            return true;
        };
        QVERIFY(Intro::pickDataDirectory());
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(title, QString("Welcome"));
        QCOMPARE(shownPath, DefaultDir());
        QVERIFY(defaultChecked);
        QVERIFY(!pathEnabled);
        QVERIFY(!ellipsisEnabled);
        QVERIFY(iconSet);
        QVERIFY(QFileInfo(DefaultDir()).isDir());
        QCOMPARE(QSettings().value("strDataDir").toString(), DefaultDir());
        // The default is stored in the settings but not passed on as -datadir, unlike a custom
        // directory.
        QVERIFY(!mapArgs.count("-datadir"));

        // The next start finds it and asks nothing.
        QVERIFY(Intro::pickDataDirectory());
        QCOMPARE(driver.unexpected, 0);
        QVERIFY(!mapArgs.count("-datadir"));
    }

    void cancelWritesNothing()
    {
        ModalDriver driver;
        driver.steps << [&](QWidget* w) {
            Intro* intro = qobject_cast<Intro*>(w);
            if (!intro)
                return false;
            // Cancel can be pressed without waiting for the path check, which only governs OK.
            intro->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
            return true;
        };
        QVERIFY(!Intro::pickDataDirectory());
        QCOMPARE(driver.unexpected, 0);
        QVERIFY(!QSettings().contains("strDataDir"));
        // The directory is created only after OK, so cancelling must leave the home untouched.
        QVERIFY(!QFileInfo::exists(DefaultDir()));
        QVERIFY(!mapArgs.count("-datadir"));
    }

    void uncreatablePathAsksAgain()
    {
        // Two levels are missing. The check still says it will be created, and the failure comes
        // only after OK.
        const QString deep = home->filePath("missing/new");
        const QString custom = home->filePath("custom");
        ModalDriver driver;
        QString boxTitle, boxText, pathAfterBox, messageBeforeOk;
        QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
        driver.steps << [&](QWidget* w) {
            Intro* intro = qobject_cast<Intro*>(w);
            if (!intro)
                return false;
            // The custom button comes first, because the path field is disabled while the default
            // is selected.
            intro->findChild<QRadioButton*>("dataDirCustom")->click();
            PathEdit(intro)->setText(deep);
            return true;
        };
        driver.steps << [&](QWidget* w) {
            Intro* intro = qobject_cast<Intro*>(w);
            // The message alone could be left over from the default directory, which is also new.
            // OK goes off with the edit and comes back with the answer, so both together mean this
            // path was checked.
            if (!intro || Label(intro, "errorMessage")->text() != NEW_DIR || !OkButton(intro)->isEnabled())
                return false;
            messageBeforeOk = Label(intro, "errorMessage")->text();
            OkButton(intro)->click();
            return true;
        };
        driver.steps << [&](QWidget* w) {
            QMessageBox* box = qobject_cast<QMessageBox*>(w);
            if (!box)
                return false;
            boxTitle = box->windowTitle();
            boxText = box->text();
            boxIcon = box->icon();
            box->button(QMessageBox::Ok)->click();
            return true;
        };
        driver.steps << [&](QWidget* w) {
            Intro* intro = qobject_cast<Intro*>(w);
            if (!intro)
                return false;
            // The chooser must come back with the refused path still in the field, ready to be
            // corrected.
            pathAfterBox = intro->getDataDirectory();
            PathEdit(intro)->setText(custom);
            return true;
        };
        driver.steps << [&](QWidget* w) {
            Intro* intro = qobject_cast<Intro*>(w);
            // The path is compared as well, so the message of the refused directory is not taken
            // for that of the new one.
            if (!intro || intro->getDataDirectory() != custom || Label(intro, "errorMessage")->text() != NEW_DIR ||
                !OkButton(intro)->isEnabled())
                return false;
            OkButton(intro)->click();
            return true;
        };
        QVERIFY(Intro::pickDataDirectory());
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(messageBeforeOk, NEW_DIR);
        QCOMPARE(boxTitle, QString("Quarnel"));
        QCOMPARE(boxIcon, QMessageBox::Critical);
        QCOMPARE(boxText, QString("Error: Specified data directory \"%1\" cannot be created.").arg(deep));
        QCOMPARE(pathAfterBox, deep);
        // The failed attempt must not leave the upper level behind.
        QVERIFY(!QFileInfo::exists(home->filePath("missing")));
        QVERIFY(QFileInfo(custom).isDir());
        QCOMPARE(QSettings().value("strDataDir").toString(), custom);
        // A custom directory is both stored for the next start and set as -datadir for this one.
        QCOMPARE(mapArgs["-datadir"], custom.toStdString());
    }

    void storedDirectoryIsUsedWithoutAsking()
    {
        const QString custom = home->filePath("stored");
        // The stored directory is made to exist beforehand, so there is no reason to ask.
        QVERIFY(QDir().mkpath(custom));
        QSettings().setValue("strDataDir", custom);
        ModalDriver driver;
        QVERIFY(Intro::pickDataDirectory());
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(mapArgs["-datadir"], custom.toStdString());

        // A -datadir already set is not overridden.
        mapArgs["-datadir"] = "";
        // The value is empty but the key is present, and that is enough to keep the stored
        // directory from being used.
        QVERIFY(Intro::pickDataDirectory());
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(mapArgs["-datadir"], std::string());
    }
};

// The moc include below needs the full class, so it stays at the end.
QUARNEL_QT_TEST_SUITE(Intro, IntroTests);
#include "intro_tests.moc"
