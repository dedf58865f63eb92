/*
 * Checks the GUIUtil helpers one test slot at a time: payment URI parsing, text formatting, widget
 * setup, file dialogs, window visibility, the autostart entry and the drawn theme. Calls that
 * block in a modal dialog are answered by a timer that AnswerFileDialog starts beforehand. Several
 * tests alter state of the whole process, such as environment variables, mapArgs, the clipboard,
 * the application style sheet and the "file" URL handler. ScopedEnv or a saved copy puts back the
 * variables, arguments and style sheet they change, so that later slots start from the same
 * ground.
 */
#include "test_util.h"

#include "guiutil.h"
#include "sendcoinsrecipient.h"
#include "tovisanaddressvalidator.h"

#include "util.h"
#include "version.h"

#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

// Both URI tests expect this text back character for character in the recipient.
const QString ADDRESS = QStringLiteral("QZx3vB9n7TqGfWk2LmRyHsJd4Ke6PaUc8E");

// Receives the URLs that QDesktopServices::openUrl hands to the "file" scheme.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Kept in order of arrival, so a test can check both how many URLs came and which.
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices::setUrlHandler finds this slot at run time by the name "open", so renaming
    // it or changing its argument still compiles but stops the URLs from arriving.
    void open(const QUrl& url) { urls.append(url); }
};

// Keeps an environment variable as it was.
class ScopedEnv
{
public:
    // An unset variable and an empty one both read back as an empty value, so had records the
    // difference. Only the pointer to the name is kept, which is why the callers pass literals.
    explicit ScopedEnv(const char* name) : name(name), had(qEnvironmentVariableIsSet(name)), value(qgetenv(name)) {}
    // Restoring in the destructor also covers a failed QVERIFY, which leaves the test function by
    // an early return.
    ~ScopedEnv()
    {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    }

private:
    // The initialisers run in the order of these declarations, not in the order of the
    // constructor's list.
    const char* name;
    bool had;
    QByteArray value;
};

// Gives an empty array for a file that cannot be opened as well as for an empty one; a comparison
// with expected content fails in both cases.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows for the slot named before the suffix. Ordinary private methods such as AnswerFileDialog are
// not run as tests.
class GUIUtilTests : public QObject
{
    Q_OBJECT

    // Answers the next file dialog with the name, or cancels it when the name is empty.
    void AnswerFileDialog(const QString& name, QString* directorySeen)
    {
        // This has to be called before the function that opens the dialog, because that function
        // blocks in the dialog's own event loop and only a timer already running can act there.
        // directorySeen, if given, must stay valid until the dialog has been answered.
        QTimer* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [timer, name, directorySeen]() {
            // Until the dialog is up the cast yields null and the next tick tries again.
            QFileDialog* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped before the dialog is closed, so each call answers exactly one dialog.
            timer->stop();
            timer->deleteLater();
            // Read before selectFile, so it is the directory the dialog was opened with.
            if (directorySeen)
                *directorySeen = dialog->directory().absolutePath();
            if (name.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(name);
                // QFileDialog declares accept as protected while QDialog has it public. The call
                // through the base class is virtual and still reaches the file dialog's own
                // version.
                static_cast<QDialog*>(dialog)->accept();
            }
        });
        timer->start(10);
    }

private Q_SLOTS:
    void parseURI_data()
    {
        // In rows with ok false the last three columns are mere fillers: parseURI then checks that
        // the recipient kept its earlier values.
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("label");
        QTest::addColumn<qint64>("amount");
        QTest::newRow("address only") << "quarnel:" + ADDRESS << true << ADDRESS << "" << qint64(0);
        // Amounts are in units of a hundred-millionth, so 1.5 becomes 1.5 * 100000000 = 150000000.
        QTest::newRow("amount and label") << "quarnel:" + ADDRESS + "?amount=1.5&label=Shop" << true << ADDRESS << "Shop" << qint64(150000000);
        QTest::newRow("double slash") << "quarnel://" + ADDRESS + "?amount=1.5&label=Shop" << true << ADDRESS << "Shop" << qint64(150000000);
        // Eight decimals reach the smallest unit; a ninth makes the whole URI invalid instead of
        // being rounded away.
        QTest::newRow("nine decimals") << "quarnel:" + ADDRESS + "?amount=1.123456789" << false << "" << "" << qint64(0);
        QTest::newRow("two points") << "quarnel:" + ADDRESS + "?amount=1.2.3" << false << "" << "" << qint64(0);
        QTest::newRow("comma") << "quarnel:" + ADDRESS + "?amount=1,5" << false << "" << "" << qint64(0);
        // An amount that is present but empty counts as zero, unlike a malformed one, and the
        // items after it are still read.
        QTest::newRow("empty amount") << "quarnel:" + ADDRESS + "?amount=&label=x" << true << ADDRESS << "x" << qint64(0);
        // The req- prefix marks an item the reader must understand. With a known name it acts like
        // the plain item; with an unknown one, as in req-message below, the URI is refused,
        // whereas a plain message is skipped.
        QTest::newRow("req-label") << "quarnel:" + ADDRESS + "?req-label=Rent" << true << ADDRESS << "Rent" << qint64(0);
        QTest::newRow("req-amount") << "quarnel:" + ADDRESS + "?req-amount=2" << true << ADDRESS << "" << qint64(200000000);
        QTest::newRow("req-message") << "quarnel:" + ADDRESS + "?req-message=hi" << false << "" << "" << qint64(0);
        QTest::newRow("message ignored") << "quarnel:" + ADDRESS + "?message=hi&amount=0.01" << true << ADDRESS << "" << qint64(1000000);
        // "Amount=x" would fail as a number if the name were recognised, so success shows that it
        // was passed over as an unknown item.
        QTest::newRow("names are case-sensitive") << "quarnel:" + ADDRESS + "?Amount=x&LABEL=y" << true << ADDRESS << "" << qint64(0);
        QTest::newRow("later item wins") << "quarnel:" + ADDRESS + "?label=a&label=b&amount=1&amount=3" << true << ADDRESS << "b" << qint64(300000000);
        // %C3%A9 is the UTF-8 form of U+00E9. The encoded %26 must become part of the label and
        // not split the query into another item.
        QTest::newRow("encoded label") << "quarnel:" + ADDRESS + "?label=Caf%C3%A9%20%26%20Bar" << true << ADDRESS << QString("Caf") + QChar(0xE9) + " & Bar" << qint64(0);
        QTest::newRow("other scheme") << "bitpay:" + ADDRESS << false << "" << "" << qint64(0);
        QTest::newRow("web link") << "https://example.invalid/" + ADDRESS << false << "" << "" << qint64(0);
        QTest::newRow("no scheme") << ADDRESS << false << "" << "" << qint64(0);
    }

    void parseURI()
    {
        QFETCH(QString, uri);
        QFETCH(bool, ok);
        QFETCH(QString, address);
        QFETCH(QString, label);
        QFETCH(qint64, amount);
        SendCoinsRecipient rcp;
        // Marker values that no successful row expects, so a field left alone can be told from one
        // that was written, even with an empty label or a zero amount.
        rcp.address = "untouched";
        rcp.label = "untouched";
        rcp.amount = -1;
        rcp.payInfo = "untouched";
        QCOMPARE(GUIUtil::parseTovisanURI(uri, &rcp), ok);
        if (ok) {
            QCOMPARE(rcp.address, address);
            QCOMPARE(rcp.label, label);
            QCOMPARE(rcp.amount, amount);
            QVERIFY(rcp.payInfo.isEmpty());
        } else {
            // A refused URI must not leave the recipient half filled, even when the address before
            // the bad item was good.
            QCOMPARE(rcp.address, QString("untouched"));
            QCOMPARE(rcp.label, QString("untouched"));
            QCOMPARE(rcp.amount, qint64(-1));
            QCOMPARE(rcp.payInfo, QString("untouched"));
        }
        // The recipient is optional: with null the function gives the same verdict and can serve
        // as a plain check.
        QCOMPARE(GUIUtil::parseTovisanURI(uri, nullptr), ok);
    }

    void parseURIFromUrl()
    {
        SendCoinsRecipient rcp;
        // This goes through the QUrl overload, with 0.5 * 100000000 = 50000000 as the expected
        // amount.
        QVERIFY(GUIUtil::parseTovisanURI(QUrl("quarnel:" + ADDRESS + "?amount=0.5"), &rcp));
        QCOMPARE(rcp.address, ADDRESS);
        QCOMPARE(rcp.amount, qint64(50000000));
        QVERIFY(!GUIUtil::parseTovisanURI(QUrl("other:" + ADDRESS), &rcp));
    }

    void formatters()
    {
        // Units that come to zero are left out, except that zero seconds still gives "0 s". For
        // 200000: two days take 172800 and leave 27200, seven hours take 25200 and leave 2000, 33
        // minutes take 1980 and leave 20 seconds.
        const struct {
            int secs;
            const char* text;
        } durations[] = {{0, "0 s"}, {59, "59 s"}, {61, "1 m 1 s"}, {3600, "1 h"}, {3660, "1 h 1 m"},
                         {86400, "1 d"}, {86401, "1 d 1 s"}, {90061, "1 d 1 h 1 m 1 s"}, {200000, "2 d 7 h 33 m 20 s"}};
        for (const auto& c : durations)
            QCOMPARE(GUIUtil::formatDurationStr(c.secs), QString(c.text));

        // Just the low eight bits are looked at, so 256 gives "None" and 257 gives the same as 1.
        // A bit without a name is shown by its value: 5 is 1 + 4, hence UNKNOWN[4].
        const struct {
            quint64 mask;
            const char* text;
        } services[] = {{0, "None"}, {1, "NETWORK"}, {2, "GETUTXO"}, {3, "NETWORK & GETUTXO"}, {5, "NETWORK & UNKNOWN[4]"},
                        {128, "UNKNOWN[128]"}, {256, "None"}, {257, "NETWORK"}, {0xFF, "NETWORK & GETUTXO & UNKNOWN[4] & UNKNOWN[8] & UNKNOWN[16] & UNKNOWN[32] & UNKNOWN[64] & UNKNOWN[128]"}};
        for (const auto& c : services)
            QCOMPARE(GUIUtil::formatServicesStr(c.mask), QString(c.text));

        // Exactly zero stands for no measurement. A tiny but real time such as 0.0004 s is shown
        // as "0 ms" instead.
        QCOMPARE(GUIUtil::formatPingTime(0), QString("N/A"));
        QCOMPARE(GUIUtil::formatPingTime(0.1234), QString("123 ms"));
        // Seconds are turned into milliseconds and cut off, not rounded: 1999.9 gives 1999.
        QCOMPARE(GUIUtil::formatPingTime(1.9999), QString("1999 ms"));
        QCOMPARE(GUIUtil::formatPingTime(0.0004), QString("0 ms"));
        // 3000000000 is above the signed 32-bit limit of 2147483647, so the conversion needs a
        // wider type.
        QCOMPARE(GUIUtil::formatPingTime(3000000.0), QString("3000000000 ms"));

        // Unlike a duration, an offset stays in seconds however large it is, and it keeps its
        // sign.
        QCOMPARE(GUIUtil::formatTimeOffset(0), QString("0 s"));
        QCOMPARE(GUIUtil::formatTimeOffset(-42), QString("-42 s"));
        QCOMPARE(GUIUtil::formatTimeOffset(3700), QString("3700 s"));
    }

    void dateTimeStr()
    {
        // 1700000000 is 2023-11-14 22:13:20 UTC; the tests run with TZ=UTC.
        QVERIFY(GUIUtil::dateTimeStr(qint64(1700000000)).endsWith(" 22:13"));
        QCOMPARE(GUIUtil::dateTimeStr(qint64(1700000000)),
                 GUIUtil::dateTimeStr(QDateTime::fromSecsSinceEpoch(1700000000)));
        // Read as an unsigned 32-bit count of seconds.
        QCOMPARE(GUIUtil::dateTimeStr(qint64(-1)), GUIUtil::dateTimeStr(QDateTime::fromSecsSinceEpoch(4294967295LL)));
        // 4294967296 is 2 to the power of 32, so adding 60 wraps round to second 60; in the same
        // way -1 above becomes 4294967295.
        QCOMPARE(GUIUtil::dateTimeStr(qint64(4294967296LL + 60)), GUIUtil::dateTimeStr(QDateTime::fromSecsSinceEpoch(60)));
        // The date part follows the system locale's short format, so the expected text is built
        // from that locale, while the time is a fixed hour and minute.
        const QString text = GUIUtil::dateTimeStr(QDateTime::fromSecsSinceEpoch(0));
        QCOMPARE(text, QLocale::system().toString(QDate(1970, 1, 1), QLocale::ShortFormat) + " 00:00");
    }

    void htmlEscape()
    {
        const QString raw = "<a href=\"x\">Tom & Jerry</a>\nnext";
        QCOMPARE(GUIUtil::HtmlEscape(raw), QString("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&lt;/a&gt;\nnext"));
        // With the second argument set, a <br> is put in front of each line break and the break
        // itself stays. It is added after escaping, or its own brackets would be escaped too.
        QCOMPARE(GUIUtil::HtmlEscape(raw, true), QString("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&lt;/a&gt;<br>\nnext"));
        // The std::string overload has to read its bytes as UTF-8: CE BC is the single character
        // U+03BC.
        QCOMPARE(GUIUtil::HtmlEscape(std::string("\xce\xbc<\n"), true), QString(QChar(0x03BC)) + "&lt;<br>\n");
    }

    void widgetSetup()
    {
        const QFont font = GUIUtil::tovisanAddressFont();
        QCOMPARE(font.family(), QString("Monospace"));
        QCOMPARE(font.styleHint(), QFont::Monospace);

        // The line edits made below are children of this local widget and are deleted with it.
        QWidget parent;
        QLineEdit* address = new QLineEdit(&parent);
        GUIUtil::setupAddressWidget(address, &parent);
        QCOMPARE(address->maxLength(), 35);
        QVERIFY(qobject_cast<const TovisanAddressValidator*>(address->validator()));
        // The validator belongs to the parent that was passed in, so nobody has to delete it
        // separately.
        QCOMPARE(address->validator()->parent(), static_cast<QObject*>(&parent));
        QCOMPARE(address->font().family(), QString("Monospace"));

        QLineEdit* amount = new QLineEdit(&parent);
        GUIUtil::setupAmountWidget(amount, &parent);
        const QDoubleValidator* validator = qobject_cast<const QDoubleValidator*>(amount->validator());
        QVERIFY(validator);
        // Eight decimals match the smallest unit an amount can express, and the bottom of zero
        // rules out negative amounts.
        QCOMPARE(validator->decimals(), 8);
        QCOMPARE(validator->bottom(), 0.0);
        QCOMPARE(validator->parent(), static_cast<QObject*>(&parent));
        QCOMPARE(amount->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }

    void copyEntryData()
    {
        // The third value in each row goes under a role of its own, because QStandardItemModel
        // stores Qt::EditRole and Qt::DisplayRole as one value and could not show whether the role
        // argument is respected.
        QStandardItemModel model(3, 2);
        for (int row = 0; row < 3; ++row) {
            model.setData(model.index(row, 0), QString("label %1").arg(row));
            model.setData(model.index(row, 1), QString("address %1").arg(row));
            model.setData(model.index(row, 1), QString("edit %1").arg(row), Qt::EditRole + 1000);
        }
        QTableView view;
        view.setModel(&model);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        QApplication::clipboard()->setText("before");

        // Neither a null view nor a view without a selection may touch the clipboard, so the text
        // set above must survive both calls.
        GUIUtil::copyEntryData(nullptr, 1);
        GUIUtil::copyEntryData(&view, 1);
        QCOMPARE(QApplication::clipboard()->text(), QString("before"));

        view.selectRow(2);
        // With no role given, the cell's ordinary text is copied. The column picks the cell within
        // the selected row, here "address 2".
        GUIUtil::copyEntryData(&view, 1);
        QCOMPARE(QApplication::clipboard()->text(), QString("address 2"));
        GUIUtil::copyEntryData(&view, 1, Qt::EditRole + 1000);
        QCOMPARE(QApplication::clipboard()->text(), QString("edit 2"));
        GUIUtil::copyEntryData(&view, 0, Qt::DisplayRole);
        QCOMPARE(QApplication::clipboard()->text(), QString("label 2"));
    }

    void getSaveFileName()
    {
        // The filter's suffix is added when the chosen name has none, and "report." does not end
        // up with two dots. A name with another suffix, such as "report.txt", is kept, yet the
        // suffix handed back is still the filter's "csv".
        QTemporaryDir dir;
        const QString filter = "Comma separated file (*.csv)";
        const struct {
            const char* chosen;
            const char* result;
        } cases[] = {{"report", "report.csv"}, {"report.", "report.csv"}, {"report.txt", "report.txt"}};
        for (const auto& c : cases) {
            QString suffix = "untouched";
            // Armed before the next call, which does not return until the dialog is closed.
            AnswerFileDialog(c.chosen, nullptr);
            const QString result = GUIUtil::getSaveFileName(nullptr, "Export", dir.path(), filter, &suffix);
            QCOMPARE(result, dir.filePath(c.result));
            QCOMPARE(suffix, QString("csv"));
        }

        // Cancelled: empty; no start directory: the documents folder.
        QString seen;
        AnswerFileDialog(QString(), &seen);
        QVERIFY(GUIUtil::getSaveFileName(nullptr, "Export", QString(), filter, nullptr).isEmpty());
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Created first so that the dialog has an existing directory to start in; otherwise the
        // directory seen could be a different one.
        QDir().mkpath(documents);
        AnswerFileDialog("list", &seen);
        QCOMPARE(GUIUtil::getSaveFileName(nullptr, "Export", QString(), "Text (*.txt)", nullptr),
                 QDir(documents).filePath("list.txt"));
        QCOMPARE(seen, QDir(documents).absolutePath());

        // A filter without a suffix pattern adds nothing.
        QString suffix = "untouched";
        AnswerFileDialog("plain", nullptr);
        QCOMPARE(GUIUtil::getSaveFileName(nullptr, "Export", dir.path(), "All files (*)", &suffix), dir.filePath("plain"));
        // Without a pattern the suffix is emptied, not left at its earlier value.
        QVERIFY(suffix.isEmpty());
    }

    void blockingConnectionByThread()
    {
        // On the GUI thread a blocking queued connection would wait for the very thread that is
        // waiting, so a direct one is needed there. Another thread has to queue the call and wait
        // for it.
        QCOMPARE(GUIUtil::blockingGUIThreadConnection(), Qt::DirectConnection);
        Qt::ConnectionType other = Qt::AutoConnection;
        std::thread worker([&other]() { other = GUIUtil::blockingGUIThreadConnection(); });
        // Joining before the comparison makes the worker's write to other visible here without a
        // lock.
        worker.join();
        QCOMPARE(other, Qt::BlockingQueuedConnection);
    }

    void obscuredWindows()
    {
        QWidget window;
        // The centre of this window is at (100, 75) inside it, which is (200, 175) on the screen.
        // The cover below spans 170 to 209 across and 150 to 189 down, so it hides that point and
        // leaves the corners free. One covered point is enough for isObscured.
        window.setGeometry(100, 100, 200, 150);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(GUIUtil::checkPoint(QPoint(0, 0), &window));
        QVERIFY(!GUIUtil::isObscured(&window));

        // Another window over the centre only.
        QWidget cover;
        cover.setGeometry(170, 150, 40, 40);
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        cover.raise();
        QVERIFY(GUIUtil::checkPoint(QPoint(0, 0), &window));
        QVERIFY(!GUIUtil::checkPoint(QPoint(100, 75), &window));
        QVERIFY(GUIUtil::isObscured(&window));

        cover.hide();
        QVERIFY(!GUIUtil::isObscured(&window));
        window.hide();
        // A hidden window counts as obscured, since none of its points can be seen.
        QVERIFY(GUIUtil::isObscured(&window));
    }

    void openDebugLogfile()
    {
        QTemporaryDir dir;
        // The whole map is copied, so that restoring it also removes a -datadir that was not there
        // before.
        const auto savedArgs = mapArgs;
        mapArgs["-datadir"] = dir.path().toStdString();
        // Goes with every change of -datadir in this test, so that the next lookup uses the new
        // value and not a remembered one.
        ClearDatadirCache();
        UrlRecorder recorder;
        // Sends file URLs to the recorder, so no external program is started by the test.
        QDesktopServices::setUrlHandler("file", &recorder, "open");

        // With no debug.log in the directory nothing may be opened; the same call after the file
        // is created must produce exactly one URL.
        GUIUtil::openDebugLogfile();
        QVERIFY(recorder.urls.isEmpty());

        QFile log(dir.filePath("debug.log"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.close();
        GUIUtil::openDebugLogfile();
        QCOMPARE(recorder.urls.size(), 1);
        QCOMPARE(recorder.urls.at(0), QUrl::fromLocalFile(dir.filePath("debug.log")));

        QDesktopServices::unsetUrlHandler("file");
        mapArgs = savedArgs;
        ClearDatadirCache();
    }

    void toolTipFilter()
    {
        // Setting a tooltip sends the widget a ToolTipChange event, which the filter handles at
        // once. The replaced text can therefore be read straight after setToolTip.
        GUIUtil::ToolTipToRichTextFilter filter(80);
        QWidget widget;
        widget.installEventFilter(&filter);

        const QString plain80(80, QChar('x'));
        widget.setToolTip(plain80);
        QCOMPARE(widget.toolTip(), plain80);

        // 76 letters plus the five characters <, line break, z, & and quote make 81, the first
        // length above the limit. A lone < does not make the text rich, so it is escaped and
        // wrapped.
        const QString plain81 = QString(76, QChar('y')) + "<\nz&\"";
        QCOMPARE(plain81.size(), 80 + 1);
        widget.setToolTip(plain81);
        QCOMPARE(widget.toolTip(), "<qt>" + QString(76, QChar('y')) + "&lt;<br>\nz&amp;&quot;<qt/>");

        const QString rich = "<b>bold</b> " + QString(90, QChar('r'));
        widget.setToolTip(rich);
        QCOMPARE(widget.toolTip(), rich);
        // Text that already starts with <qt> must pass through unchanged. That matters for the
        // filter's own result too, as setting it raises the same event again.
        const QString marked = "<qt>" + QString(90, QChar('m'));
        widget.setToolTip(marked);
        QCOMPARE(widget.toolTip(), marked);
    }

    void autostartEntry()
    {
        // Both variables are changed or removed below; these two put them back however the test
        // ends.
        ScopedEnv configHome("XDG_CONFIG_HOME");
        ScopedEnv home("HOME");
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        const QString entry = dir.filePath("config/autostart/quarnel.desktop");

        QVERIFY(!GUIUtil::GetStartOnSystemStartup());
        QVERIFY(GUIUtil::SetStartOnSystemStartup(true));
        // The entry starts whichever program wrote it, which here is the test binary itself, so
        // the expected path is read from /proc.
        const QString exe = QFileInfo("/proc/self/exe").symLinkTarget();
        QCOMPARE(ReadAll(entry), QByteArray("[Desktop Entry]\nType=Application\nName=Quarnel\nExec=") + exe.toUtf8() +
                                     QByteArray(" -min\nTerminal=false\nHidden=false\n"));
        QVERIFY(GUIUtil::GetStartOnSystemStartup());

        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // An entry that exists but is marked hidden counts as switched off, so the mere presence
        // of the file is not enough.
        file.write("[Desktop Entry]\nHidden=true\n");
        file.close();
        QVERIFY(!GUIUtil::GetStartOnSystemStartup());

        QVERIFY(GUIUtil::SetStartOnSystemStartup(false));
        QVERIFY(!QFile::exists(entry));
        // Switching off twice is no error: a missing entry is already the wanted state.
        QVERIFY(GUIUtil::SetStartOnSystemStartup(false));

        // Without XDG_CONFIG_HOME the entry goes under HOME/.config.
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", dir.filePath("home").toUtf8());
        QVERIFY(GUIUtil::SetStartOnSystemStartup(true));
        QVERIFY(QFile::exists(dir.filePath("home/.config/autostart/quarnel.desktop")));
        QVERIFY(GUIUtil::GetStartOnSystemStartup());

        // A directory that cannot be made.
        QFile blocker(dir.filePath("blocked"));
        // A plain file stands where the configuration directory should be. Creating a directory
        // below it fails for any user, while permission bits would not stop root.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_CONFIG_HOME", dir.filePath("blocked").toUtf8());
        QVERIFY(!GUIUtil::SetStartOnSystemStartup(true));
        QVERIFY(!GUIUtil::GetStartOnSystemStartup());

        // Neither variable: nowhere to put it, and nothing lands in the working directory.
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("HOME");
        QVERIFY(!GUIUtil::SetStartOnSystemStartup(true));
        QVERIFY(!GUIUtil::GetStartOnSystemStartup());
        QVERIFY(!QFile::exists("quarnel.desktop"));
    }

    void pathConversion()
    {
        // The two non-ASCII characters are given by code point, so the text does not depend on how
        // the source file is encoded.
        const QString text = QString("/tmp/d") + QChar(0x00FC) + "r " + QChar(0x03BC) + "/wallet.dat";
        const boost::filesystem::path path = GUIUtil::qstringToBoostPath(text);
        // Comparing raw bytes shows that the path holds UTF-8; a round trip alone would also pass
        // if both directions used another encoding.
        QCOMPARE(QByteArray::fromStdString(path.string()), text.toUtf8());
        QCOMPARE(GUIUtil::boostPathToQString(path), text);
    }

    void blackThemeStyleSheet()
    {
        QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        const QString saved = app->styleSheet();
        GUIUtil::SetBlackThemeQSS(*app);
        // The sheet is expected to hold one rule per line, so lines can be counted and picked by
        // position. Adding, removing or moving a rule means changing the count and the indexes
        // below.
        const QStringList rules = app->styleSheet().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rules.size(), 36);
        QStringList selectors;
        for (const QString& rule : rules) {
            const int brace = rule.indexOf('{');
            // A brace at position zero would be a rule without a selector.
            QVERIFY(brace > 0);
            QVERIFY(rule.endsWith(" }"));
            selectors.append(rule.left(brace).trimmed());
        }
        QCOMPARE(selectors.first(), QString("QWidget"));
        QCOMPARE(selectors.at(23), QString("QToolBar QToolButton"));
        QCOMPARE(selectors.last(), QString("QTableView::item:selected"));
        QCOMPARE(rules.at(1).mid(rules.at(1).indexOf('{')),
                 QString("{ background:white url(':/images/wallet_logo_background') no-repeat right bottom; background-origin: border; }"));
        QCOMPARE(rules.at(34).mid(rules.at(34).indexOf('{')),
                 QString("{ color: #FFFFFF; background: #178924; border: 0px; border-radius:0px;padding: 5px 15px 5px 15px; }"));
        app->setStyleSheet(saved);
    }

    // Under the theme, drawn: button text at 4.5:1 or more (WCAG AA), and every kind of
    // input box with an edge of 3:1 against the white around it.
    void themeContrastAndEdges()
    {
        QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        const QString saved = app->styleSheet();
        GUIUtil::SetBlackThemeQSS(*app);
        QWidget window;
        QVBoxLayout* layout = new QVBoxLayout(&window);
        // The margin leaves a strip of bare window beside every box, from which the outside colour
        // is sampled further down.
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(20);
        QPushButton* button = new QPushButton("Send MMMM");
        layout->addWidget(button);
        // Created without a parent; addWidget hands them to the window, which deletes them.
        QList<QWidget*> boxes = {new QLineEdit, new QPlainTextEdit, new QTextEdit, new QDoubleSpinBox, new QComboBox};
        for (QWidget* box : boxes) {
            box->setFixedSize(200, 40);
            layout->addWidget(box);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The geometry of each child is relative to the window, so it can be used directly as
        // picture coordinates.
        const QImage picture = window.grab().toImage();

        // The button: its commonest colour is the background, the one furthest from it
        // the text's.
        const QRect r = button->geometry();
        // The alpha byte is masked off, so that one colour is counted under one key.
        QMap<QRgb, int> counts;
        for (int y = r.top(); y <= r.bottom(); y++)
            for (int x = r.left(); x <= r.right(); x++)
                counts[picture.pixel(x, y) & 0xffffff]++;
        QRgb background = 0;
        int most = 0;
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
            if (it.value() > most) {
                most = it.value();
                background = it.key();
            }
        // Smoothed glyph edges are blends of text and background and so have less contrast than
        // the full text colour. The largest value is therefore the one to judge.
        double best = 0;
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
            best = std::max(best, QuarnelQtTest::Contrast(QColor(background), QColor(it.key())));
        QVERIFY2(best >= 4.5, qPrintable(QString("button text contrast %1").arg(best)));

        for (QWidget* box : boxes) {
            const QRect g = box->geometry();
            // The left edge, half way down, against the window's white beside it.
            const QColor edge = picture.pixelColor(g.left(), g.center().y());
            // Three pixels to the left lies well inside the 20 pixel margin.
            const QColor outside = picture.pixelColor(g.left() - 3, g.center().y());
            QVERIFY2(QuarnelQtTest::Contrast(edge, outside) >= 3.0,
                     qPrintable(QString("%1: edge %2 on %3").arg(box->metaObject()->className(), edge.name(), outside.name())));
        }
        app->setStyleSheet(saved);
    }

    void helpOptionsInAFixedPitchFont()
    {
        GUIUtil::HelpMessageBox box(nullptr, "Options:\n  -?                     This help message\n");
        // The detailed text of a QMessageBox is shown in a QTextEdit that the box creates itself,
        // so it has to be searched for.
        QTextEdit* details = box.findChild<QTextEdit*>();
        QVERIFY(details);
        // QFontInfo describes the font really in use, whereas QFont would only repeat what was
        // asked for.
        QVERIFY(QFontInfo(details->font()).fixedPitch());
    }

    void helpMessageBox()
    {
        const std::string core = "Options:\n  -?                     This help message\n";
        GUIUtil::HelpMessageBox box(nullptr, core);
        const QString header = "Quarnel-Qt version " + QString::fromStdString(FormatFullVersion()) +
                               "\n\nUsage:\n  quarnel-qt [command-line options]                     \n";
        // Repeats the header as a literal, so a change in the version text shows up here and has
        // to be entered by hand.
        QCOMPARE(header, QString("Quarnel-Qt version v0.16.1.0-gQuarnel-org\n\nUsage:\n  quarnel-qt [command-line options]                     \n"));
        const QString ui = QString::fromUtf8(
            "UI options:\n"
            "  -lang=<lang>           Set language, for example \"de_DE\" (default: system locale)\n"
            "  -min                   Start minimized\n"
            "  -splash                Show splash screen on startup (default: 1)\n");
        QCOMPARE(box.windowTitle(), QString("Quarnel-Qt"));
        QCOMPARE(box.textFormat(), Qt::PlainText);
        // The fifty em spaces belong to the box only; the printed text below does not contain
        // them.
        QCOMPARE(box.text(), header + QString(50, QChar(0x2003)));
        QCOMPARE(box.detailedText(), QString::fromStdString(core) + "\n" + ui);

        const QByteArray printed = QuarnelQtTest::CaptureOutput(stdout, [&box]() { box.printToConsole(); });
        QCOMPARE(printed, (header + "\n" + QString::fromStdString(core) + "\n" + ui).toUtf8());
        // showOrPrint must give the same output as printing, without opening a window that would
        // wait for an answer.
        QCOMPARE(QuarnelQtTest::CaptureOutput(stdout, [&box]() { box.showOrPrint(); }), printed);
        // The same text without a box, as a help request before the application gets it.
        QCOMPARE(QuarnelQtTest::CaptureOutput(stdout, [&core]() { GUIUtil::HelpMessageBox::printUsage(core); }), printed);
    }
};

} // namespace

// The moc include has to stay after the classes, because Q_OBJECT is used in this source file and
// the generated code needs their full definitions.
QUARNEL_QT_TEST_SUITE(GUIUtil, GUIUtilTests);
#include "guiutil_tests.moc"
