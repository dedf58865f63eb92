// Small functions the desktop program's windows share: date and peer-detail formatting,
// address and amount widgets, HTML escaping, the save-file dialog, clipboard copying, the
// connection type for the node's blocking message handlers, the window-visibility test,
// the debug-log opener, the tool-tip filter, the autostart entry, path conversion, the
// usage box, the light style sheet and the parser of "quarnel:" payment links. Apart from
// blockingGUIThreadConnection, everything here runs on the GUI thread.
#ifndef QUARNEL_QT_GUIUTIL_H
#define QUARNEL_QT_GUIUTIL_H

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <string>

class QAbstractItemView;
class QApplication;
class QDateTime;
class QFont;
class QLineEdit;
class QPoint;
class QUrl;
class QWidget;
struct SendCoinsRecipient;

namespace boost {
namespace filesystem {
class path;
}
} // namespace boost

namespace GUIUtil {

// The system locale's short date, a space and the time as "hh:mm".
QString dateTimeStr(const QDateTime& datetime);
// The same for a Unix time, taken as an unsigned 32-bit count of seconds.
QString dateTimeStr(qint64 nTime);

// "Monospace" with the monospace style hint: addresses and signatures.
QFont tovisanAddressFont();

// At most 35 characters, the address validator (owned by parent) and the address font.
void setupAddressWidget(QLineEdit* widget, QWidget* parent);
// A validator (owned by parent) for non-negative amounts with 8 decimals, right-aligned.
void setupAmountWidget(QLineEdit* widget, QWidget* parent);

// "quarnel:<address>[?label=..&amount=..]". False for another scheme, an amount that
// does not parse in whole coins, or an unknown "req-" parameter; out is then untouched.
// The address itself is not checked here.
bool parseTovisanURI(const QUrl& uri, SendCoinsRecipient* out);
// Also takes "quarnel://<address>".
bool parseTovisanURI(QString uri, SendCoinsRecipient* out);

// <, >, & and " as entities; with fMultiLine every line feed also becomes "<br>\n".
QString HtmlEscape(const QString& str, bool fMultiLine = false);
QString HtmlEscape(const std::string& str, bool fMultiLine = false);

// Puts the text of that column and role of the view's first selected row on the
// clipboard; nothing without a view, a selection model or a selection.
void copyEntryData(QAbstractItemView* view, int column, int role = Qt::EditRole);

// The platform's save dialog, starting in dir or the documents folder. A chosen name
// without a suffix gets the one of the selected filter "Description (*.suffix)", which
// also goes to selectedSuffixOut when given. Empty when cancelled.
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut);

// Direct on the GUI thread, blocking queued from any other: for handlers that must wait
// until the window has dealt with a message. Callable from any thread.
Qt::ConnectionType blockingGUIThreadConnection();

// Whether the widget at p (in w's coordinates) belongs to the window w.
bool checkPoint(const QPoint& p, const QWidget* w);
// True unless all four corners and the centre of w are its own.
bool isObscured(QWidget* w);

// Opens "debug.log" of the network's data directory with the desktop's handler for
// local files; nothing when it does not exist.
void openDebugLogfile();

// An application event filter that turns long plain tool tips into rich text, so that
// they wrap instead of running off the screen.
class ToolTipToRichTextFilter : public QObject
{
    Q_OBJECT

public:
    explicit ToolTipToRichTextFilter(int size_threshold, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* obj, QEvent* evt) override;

private:
    int size_threshold;
};

// The autostart entry "quarnel.desktop" in the XDG autostart directory.
// Whether it exists and is not marked hidden.
bool GetStartOnSystemStartup();
// true writes the entry for the running program (with -min); false removes it. False on
// any failure to read the program's path, create the directory or write or remove the
// entry, and when neither XDG_CONFIG_HOME nor HOME names a place for it.
bool SetStartOnSystemStartup(bool fAutoStart);

// Paths are byte strings on this platform; the text's UTF-8 bytes are the path.
boost::filesystem::path qstringToBoostPath(const QString& path);
QString boostPathToQString(const boost::filesystem::path& path);

// The application style sheet of the light ("black") theme.
void SetBlackThemeQSS(QApplication& app);

// "%1 s".
QString formatTimeOffset(qint64 nTimeOffset);
// "N/A" for 0, else "%1 ms" with the milliseconds cut to a whole number.
QString formatPingTime(double dPingTime);
// "1 d 1 h 1 m 1 s", zero parts left out, "0 s" for nothing.
QString formatDurationStr(int secs);
// The names of the set bits 0 to 7 joined by " & "; "None" when none is set.
QString formatServicesStr(quint64 mask);

// The usage box of -? and the debug console: the header and, as details, the node's
// option help and the desktop program's own options.
class HelpMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    // The node's option help as start-up gives it (HelpMessage).
    explicit HelpMessageBox(QWidget* parent);
    // strCoreOptions: the node's option help text.
    HelpMessageBox(QWidget* parent, const std::string& strCoreOptions);

    // Header, core options and UI options as UTF-8 on standard output.
    void printToConsole();
    // The same text without a box: needs no application object and no display.
    static void printUsage(const std::string& strCoreOptions);
    // On this platform the usage text goes to the console.
    void showOrPrint();

private:
    QString header;
    QString coreOptions;
    QString uiOptions;
};

} // namespace GUIUtil

#endif
