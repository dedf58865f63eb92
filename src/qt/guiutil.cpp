/*
 * Turns values into display text, prepares input boxes, reads payment links and deals with the
 * desktop's files, autostart and style. The free functions keep no changing state between calls,
 * and most stand alone. A link given as text is put into plain form and handed to the QUrl parser;
 * reading and writing the autostart entry share the same path helpers. The help box and the static
 * printUsage assemble their text from the same private builders, so both show the same options.
 */
#include "guiutil.h"

#include "guiconstants.h"
#include "sendcoinsrecipient.h"
#include "tovisanaddressvalidator.h"
#include "tovisanunits.h"

#include "init.h"
#include "util.h"
#include "version.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace GUIUtil {

QString dateTimeStr(const QDateTime& date)
{
    // The pattern has no AM/PM marker, so hours run from 00 to 23: five past three in the
    // afternoon shows as 15:05 in whatever locale supplied the date.
    return QLocale::system().toString(date.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           date.toString(QStringLiteral("hh:mm"));
}

QString dateTimeStr(qint64 nTime)
{
    // The cast keeps the low 32 bits, so -1 becomes 4294967295, a date in 2106, and not the last
    // second before 1970.
    return dateTimeStr(QDateTime::fromSecsSinceEpoch(static_cast<quint32>(nTime)));
}

QFont tovisanAddressFont()
{
    QFont font(QStringLiteral("Monospace"));
    // If no font named "Monospace" is installed, the hint steers Qt to another fixed-pitch font.
    font.setStyleHint(QFont::Monospace);
    return font;
}

void setupAddressWidget(QLineEdit* widget, QWidget* parent)
{
    // The line edit cuts longer text to this length, pasted text included.
    widget->setMaxLength(35);
    widget->setValidator(new TovisanAddressValidator(parent));
    widget->setFont(tovisanAddressFont());
}

void setupAmountWidget(QLineEdit* widget, QWidget* parent)
{
    QDoubleValidator* amountValidator = new QDoubleValidator(parent);
    amountValidator->setDecimals(8);
    // A lower bound of 0 also makes the validator refuse a minus sign while it is being typed.
    amountValidator->setBottom(0.0);
    widget->setValidator(amountValidator);
    widget->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

bool parseTovisanURI(const QUrl& uri, SendCoinsRecipient* out)
{
    if (uri.scheme() != QLatin1String("quarnel"))
        return false;

    // Filled here and copied out at the very end, so a link refused halfway through leaves the
    // caller's recipient as it was.
    SendCoinsRecipient rv;
    rv.address = uri.path(QUrl::FullyDecoded);
    rv.amount = 0;

    const QUrlQuery uriQuery(uri);
    const QList<QPair<QString, QString>> items = uriQuery.queryItems(QUrl::FullyDecoded);
    // Each item is a copy, so its name can be shortened in place. When a parameter is repeated the
    // later value wins: "label=a&label=b" gives "b".
    for (QPair<QString, QString> item : items) {
        bool fShouldReturnFalse = false;
        // The prefix marks a parameter the reader must understand. "req-amount=5" loses the
        // prefix, raises the flag, and the amount branch lowers it again; "req-foo=1" matches no
        // branch, so the flag stays up and the link is refused. A plain "foo=1" is ignored.
        if (item.first.startsWith(QLatin1String("req-"))) {
            item.first.remove(0, 4);
            fShouldReturnFalse = true;
        }

        if (item.first == QLatin1String("label")) {
            rv.label = item.second;
            fShouldReturnFalse = false;
        } else if (item.first == QLatin1String("amount")) {
            // An empty value leaves the amount as it stands, so "amount=" alone means 0, the same
            // as no amount.
            if (!item.second.isEmpty()) {
                if (!TovisanUnits::parse(TovisanUnits::QNL, item.second, &rv.amount))
                    return false;
            }
            fShouldReturnFalse = false;
        }

        if (fShouldReturnFalse)
            return false;
    }
    // A caller may pass null to test a link without taking its contents.
    if (out)
        *out = rv;
    return true;
}

bool parseTovisanURI(QString uri, SendCoinsRecipient* out)
{
    // "quarnel://" is not a proper URL here: the address would be read as a host name.
    if (uri.startsWith(QLatin1String("quarnel://")))
        uri.replace(0, 10, QStringLiteral("quarnel:"));
    const QUrl uriInstance(uri, QUrl::TolerantMode);
    return parseTovisanURI(uriInstance, out);
}

QString HtmlEscape(const QString& str, bool fMultiLine)
{
    // Escaping comes before the line breaks are inserted; the other way round, the <br> tags would
    // be escaped too and appear as text.
    QString escaped = str.toHtmlEscaped();
    if (fMultiLine)
        escaped = escaped.replace(QLatin1String("\n"), QLatin1String("<br>\n"));
    return escaped;
}

QString HtmlEscape(const std::string& str, bool fMultiLine)
{
    return HtmlEscape(QString::fromStdString(str), fMultiLine);
}

void copyEntryData(QAbstractItemView* view, int column, int role)
{
    if (!view || !view->selectionModel())
        return;
    // This counts rows selected across all their columns, so a view where single cells are picked
    // can give an empty list even though something is highlighted.
    const QModelIndexList selection = view->selectionModel()->selectedRows(column);
    if (!selection.isEmpty())
        QApplication::clipboard()->setText(selection.at(0).data(role).toString());
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut)
{
    QString selectedFilter;
    QString myDir;
    if (dir.isEmpty())
        myDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    else
        myDir = dir;
    QString result = QFileDialog::getSaveFileName(parent, caption, myDir, filter, &selectedFilter);

    // The suffix of the selected filter "Description (*.suffix)".
    static const QRegularExpression filter_re(QStringLiteral("\\A(?:.* \\(\\*\\.(.*)[ \\)])\\z"));
    QString selectedSuffix;
    // "Comma separated file (*.csv)" captures "csv". A filter such as "All files (*)" has no "*."
    // and does not match, so the suffix stays empty and the name is left alone.
    const QRegularExpressionMatch match = filter_re.match(selectedFilter);
    if (match.hasMatch())
        selectedSuffix = match.captured(1);

    if (!result.isEmpty()) {
        const QFileInfo info(result);
        // With the suffix "csv", "report" and "report." both become "report.csv", while
        // "report.txt" keeps the ending the user typed.
        if (info.suffix().isEmpty() && !selectedSuffix.isEmpty()) {
            if (!result.endsWith(QLatin1Char('.')))
                result.append(QLatin1Char('.'));
            result.append(selectedSuffix);
        }
    }

    if (selectedSuffixOut)
        *selectedSuffixOut = selectedSuffix;
    return result;
}

Qt::ConnectionType blockingGUIThreadConnection()
{
    // A blocking queued call made from the receiver's own thread would wait for itself and
    // deadlock, so the GUI thread gets a direct call. The answer fits the thread that asks, so it
    // must be asked on the thread that will send.
    if (QThread::currentThread() != qApp->thread())
        return Qt::BlockingQueuedConnection;
    return Qt::DirectConnection;
}

bool checkPoint(const QPoint& p, const QWidget* w)
{
    // Null when no widget of this program is at that point, for example because another program's
    // window covers it.
    const QWidget* atW = QApplication::widgetAt(w->mapToGlobal(p));
    if (!atW)
        return false;
    // window() gives the top-level ancestor, so w must itself be a window; for a child widget the
    // comparison fails at every point.
    return atW->window() == w;
}

bool isObscured(QWidget* w)
{
    // The last pixel lies at width - 1 and height - 1. A window of 800 by 600 is tested at (0,0),
    // (799,0), (0,599), (799,599) and (400,300), and the first point that fails settles the
    // answer.
    return !(checkPoint(QPoint(0, 0), w) && checkPoint(QPoint(w->width() - 1, 0), w) &&
             checkPoint(QPoint(0, w->height() - 1), w) && checkPoint(QPoint(w->width() - 1, w->height() - 1), w) &&
             checkPoint(QPoint(w->width() / 2, w->height() / 2), w));
}

void openDebugLogfile()
{
    const boost::filesystem::path pathDebug = GetDataDir() / "debug.log";
    if (boost::filesystem::exists(pathDebug))
        QDesktopServices::openUrl(QUrl::fromLocalFile(boostPathToQString(pathDebug)));
}

ToolTipToRichTextFilter::ToolTipToRichTextFilter(int size_threshold, QObject* parent)
    : QObject(parent), size_threshold(size_threshold)
{
}

bool ToolTipToRichTextFilter::eventFilter(QObject* obj, QEvent* evt)
{
    if (evt->type() == QEvent::ToolTipChange) {
        QWidget* widget = qobject_cast<QWidget*>(obj);
        if (widget) {
            const QString tooltip = widget->toolTip();
            // Setting the tip below sends another ToolTipChange through this filter. The new text
            // starts with "<qt>", so the second pass leaves it alone and the recursion ends. With
            // a threshold of 80, a tip of 80 characters stays plain and one of 81 is wrapped.
            if (tooltip.size() > size_threshold && !tooltip.startsWith(QLatin1String("<qt>")) &&
                !Qt::mightBeRichText(tooltip)) {
                // Rich text wraps; the escaping keeps the text as the user should read it.
                widget->setToolTip(QLatin1String("<qt>") + HtmlEscape(tooltip, true) + QLatin1String("<qt/>"));
                // The nested setToolTip has already announced the new text, so the event for the
                // old one stops here.
                return true;
            }
        }
    }
    return QObject::eventFilter(obj, evt);
}

namespace {

// The XDG autostart directory; empty when neither XDG_CONFIG_HOME nor HOME is set.
boost::filesystem::path GetAutostartDir()
{
    namespace fs = boost::filesystem;
    if (const char* pszConfigHome = std::getenv("XDG_CONFIG_HOME"))
        return fs::path(pszConfigHome) / "autostart";
    // Used when XDG_CONFIG_HOME is not set: a HOME of /home/user gives
    // /home/user/.config/autostart.
    if (const char* pszHome = std::getenv("HOME"))
        return fs::path(pszHome) / ".config" / "autostart";
    return fs::path();
}

boost::filesystem::path GetAutostartFilePath()
{
    // This path is never empty, even when there is no directory, so callers have to test
    // GetAutostartDir itself first.
    return GetAutostartDir() / "quarnel.desktop";
}

} // namespace

bool GetStartOnSystemStartup()
{
    // Without an autostart directory the bare name would be looked up in the working
    // directory, which is not where the desktop looks.
    if (GetAutostartDir().empty())
        return false;
    std::ifstream optionFile(GetAutostartFilePath().string());
    if (!optionFile.good())
        return false;
    // Any Hidden=true line hides the entry.
    std::string line;
    // The two words are looked for anywhere in a line. The entry written by
    // SetStartOnSystemStartup says Hidden=false, which lacks "true" and so counts as enabled.
    while (std::getline(optionFile, line)) {
        if (line.find("Hidden") != std::string::npos && line.find("true") != std::string::npos)
            return false;
    }
    return true;
}

bool SetStartOnSystemStartup(bool fAutoStart)
{
    namespace fs = boost::filesystem;
    if (GetAutostartDir().empty())
        return false;
    boost::system::error_code ec;
    if (!fAutoStart) {
        // Removing a file that does not exist sets no error, so switching autostart off twice
        // succeeds both times.
        fs::remove(GetAutostartFilePath(), ec);
        return !ec;
    }

    // readlink adds no terminating zero. The buffer starts zeroed and one byte is held back from
    // the call, so at most 1024 bytes are filled and the string is always ended.
    char pszExePath[1025] = {0};
    if (readlink("/proc/self/exe", pszExePath, sizeof(pszExePath) - 1) == -1)
        return false;

    // Directories that already exist are no error here, so this can run on each call.
    fs::create_directories(GetAutostartDir(), ec);
    if (ec)
        return false;

    // Truncating replaces an earlier entry whole, so its Exec line follows the program if it now
    // runs from another place.
    std::ofstream optionFile(GetAutostartFilePath().string(), std::ios_base::out | std::ios_base::trunc);
    if (!optionFile.good())
        return false;
    optionFile << "[Desktop Entry]\n";
    optionFile << "Type=Application\n";
    optionFile << "Name=Quarnel\n";
    optionFile << "Exec=" << pszExePath << " -min\n";
    optionFile << "Terminal=false\n";
    optionFile << "Hidden=false\n";
    // Closing pushes out the buffered lines; if that fails, the stream's fail bit is set, and the
    // return value reads it.
    optionFile.close();
    // A full disk must not pass for a written entry.
    return !optionFile.fail();
}

boost::filesystem::path qstringToBoostPath(const QString& path)
{
    return boost::filesystem::path(path.toStdString());
}

QString boostPathToQString(const boost::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

void SetBlackThemeQSS(QApplication& app)
{
    // Each pair is a selector and its declarations. A type selector also matches subclasses, and
    // between equally specific rules the later one wins, so order matters: QTextEdit is a QFrame,
    // and its border survives because its rule comes after QFrame's "border: none". Put general
    // classes before the ones derived from them.
    static const char* const rules[][2] = {
        {"QWidget", "background: #FFFFFF;"},
        {"QMainWindow", "background:white url(':/images/wallet_logo_background') no-repeat right bottom; background-origin: border;"},
        {"QFrame", "border: none;"},
        {"QLabel", "color: #66615B;"},
        {"QComboBox", "color: #66615B; border: 1px solid rgb(140,140,140); padding: 1px 4px;"},
        {"QComboBox QAbstractItemView::item", "color: #66615B;"},
        {"QDoubleSpinBox", "background: rgb(255,255,255); color: #66615B; border: 1px solid rgb(140,140,140);"},
        {"QLineEdit", "background: rgb(255,255,255); color: #66615B; border: 1px solid rgb(140,140,140);"},
        {"QTextEdit", "background: rgb(255,255,255); color: #66615B; border: 1px solid rgb(140,140,140);"},
        {"QPlainTextEdit", "background: rgb(255,255,255); color: #66615B; border: 1px solid rgb(140,140,140);"},
        {"QAbstractSpinBox QLineEdit", "border: none;"},
        {"QComboBox QLineEdit", "border: none;"},
        {"QMenuBar::item:pressed", "background-color: #178924; color: #FFFFFF"},
        {"QMenuBar::item:selected", "background-color: #178924; color: #FFFFFF"},
        {"QMenu::item:selected", "background-color: #25db3a;"},
        {"QMenu::item:disabled", "color: #bdbdbd;"},
        {"QScrollBar", "color: #66615B;"},
        {"QCheckBox", "color: #66615B;"},
        {"QRadioButton", "color: #66615B;"},
        {"QTabBar::tab", "color: #292A2B; border: 1px solid rgb(78,79,83); border-bottom: none; padding: 5px;"},
        {"QTabBar::tab:selected", "color: #FFFFFF; background: #178924;"},
        {"QTabBar::tab:!selected", "background: rgb(237,255,231); margin-top: 2px;"},
        {"QTabWidget::pane", "border: 1px solid rgb(237,255,231);"},
        {"QToolBar QToolButton", "padding-left:0px; padding-top:10px; border: none; padding-bottom:10px; width:220px; color: #292a2b; text-align: left; background-color: rgb(237,255,231);"},
        {"QToolBar QToolButton:hover", "color: black; background-color: white; border: none;"},
        {"QToolBar QToolButton:pressed", "color: black; background-color: white; border: none;"},
        {"QToolBar QToolButton:checked", "color: black; background-color: white; border: none;"},
        {"QProgressBar", "background-color: white; border: 0px solid grey; border-radius: 3px; padding: 1px; text-align: center; color: #292a2b;"},
        {"QProgressBar::chunk", "background: #25db3a; border-radius: 3px; margin: 0px;"},
        {"QTreeView::item", "background: rgb(255,255,255); color: rgb(41,44,48);"},
        {"QTreeView::item:selected", "background-color: #25db3a;"},
        {"QTableView", "background: rgb(255,255,255); color: rgb(87,94,102); gridline-color: rgb(157,160,165);"},
        {"QHeaderView::section", "background: rgb(237,255,231); color: #292a2b;"},
        {"QToolBar", "background: rgb(237,255,231); border: none;"},
        {"QPushButton", "color: #FFFFFF; background: #178924; border: 0px; border-radius:0px;padding: 5px 15px 5px 15px;"},
        {"QTableView::item:selected", "background: rgb(237,255,231); color: rgb(41,44,48);"},
    };
    // Mended from the original theme: every input box has an edge of 3:1 against white
    // (QFrame's "border: none" took it away from the text boxes; the line edit inside a
    // spin or combo box draws none of its own), white text stands on
    // #178924 (4.5:1; #25db3a gave 1.9:1), and the progress fill is the theme's green
    // instead of the pale tool-bar green it sat on.
    QString qss;
    // The negative width pads the selector on its right to 36 characters, for layout alone:
    // "QFrame" is followed by 30 spaces and then "{ border: none; }".
    for (const auto& rule : rules)
        qss += QString::fromLatin1("%1{ %2 }\n").arg(QLatin1String(rule[0]), -36).arg(QLatin1String(rule[1]));
    app.setStyleSheet(qss);
}

QString formatTimeOffset(qint64 nTimeOffset)
{
    return QObject::tr("%1 s").arg(QString::number(static_cast<int>(nTimeOffset), 10));
}

QString formatPingTime(double dPingTime)
{
    // The value is in seconds, and exactly 0 stands for no figure to show. 0.0457 gives "45 ms",
    // and a ping above 0 but below a millisecond gives "0 ms".
    if (dPingTime == 0)
        return QObject::tr("N/A");
    // 64 bits: a ping left unanswered for weeks must not overflow the conversion.
    return QObject::tr("%1 ms").arg(QString::number(static_cast<qint64>(dPingTime * 1000), 10));
}

QString formatDurationStr(int secs)
{
    QStringList strList;
    // Each remainder drops the larger units: 93784 is 1 day, then 7384 seconds left for 2 hours,
    // 184 for 3 minutes and 4 for the seconds, giving "1 d 2 h 3 m 4 s".
    const int days = secs / 86400;
    const int hours = (secs % 86400) / 3600;
    const int mins = (secs % 3600) / 60;
    const int seconds = secs % 60;

    if (days)
        strList.append(QObject::tr("%1 d").arg(days));
    if (hours)
        strList.append(QObject::tr("%1 h").arg(hours));
    if (mins)
        strList.append(QObject::tr("%1 m").arg(mins));
    // Zero seconds appear when there is nothing else to show, so 3600 gives "1 h" but 0 gives "0
    // s" and not an empty string.
    if (seconds || (!days && !hours && !mins))
        strList.append(QObject::tr("%1 s").arg(seconds));

    return strList.join(QLatin1Char(' '));
}

QString formatServicesStr(quint64 mask)
{
    QStringList strList;
    // A mask of 5 has bits 0 and 2 set and gives "NETWORK & UNKNOWN[4]"; the number in brackets is
    // the bit's value, not its position. Bits from 8 up are not looked at, so 256 alone gives
    // "None".
    for (int i = 0; i < 8; i++) {
        const quint64 check = quint64(1) << i;
        if (mask & check) {
            switch (check) {
            case 1:
                strList.append(QStringLiteral("NETWORK"));
                break;
            case 2:
                strList.append(QStringLiteral("GETUTXO"));
                break;
            default:
                strList.append(QStringLiteral("%1[%2]").arg(QStringLiteral("UNKNOWN")).arg(check));
            }
        }
    }
    if (strList.isEmpty())
        return QObject::tr("None");
    return strList.join(QStringLiteral(" & "));
}

namespace {

QString UsageHeader()
{
    // These free functions borrow the class's tr() so that their texts are looked up under the
    // HelpMessageBox context.
    return HelpMessageBox::tr("Quarnel-Qt") + QLatin1Char(' ') + HelpMessageBox::tr("version") + QLatin1Char(' ') +
           QString::fromStdString(FormatFullVersion()) + QStringLiteral("\n\n") + HelpMessageBox::tr("Usage:") +
           QStringLiteral("\n") + QStringLiteral("  quarnel-qt [") + HelpMessageBox::tr("command-line options") +
           QStringLiteral("]                     \n");
}

QString UIOptions()
{
    // Option names and their padding stay outside tr(), so a translation cannot change a switch or
    // shift the columns.
    return HelpMessageBox::tr("UI options") + QStringLiteral(":\n") +
           QStringLiteral("  -lang=<lang>           ") + HelpMessageBox::tr("Set language, for example \"de_DE\" (default: system locale)") + QStringLiteral("\n") +
           QStringLiteral("  -min                   ") + HelpMessageBox::tr("Start minimized") + QStringLiteral("\n") +
           QStringLiteral("  -splash                ") + HelpMessageBox::tr("Show splash screen on startup (default: 1)") + QStringLiteral("\n");
}

void WriteToStdout(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The length is that of the UTF-8 bytes, which can exceed the number of characters.
    fwrite(utf8.constData(), 1, utf8.size(), stdout);
    fflush(stdout);
}

} // namespace

HelpMessageBox::HelpMessageBox(QWidget* parent) : HelpMessageBox(parent, HelpMessage())
{
}

HelpMessageBox::HelpMessageBox(QWidget* parent, const std::string& strCoreOptions) : QMessageBox(parent)
{
    // The parts are kept as members without the padding added to the box's text, so printToConsole
    // writes them clean.
    header = UsageHeader();
    coreOptions = QString::fromStdString(strCoreOptions);
    uiOptions = UIOptions();

    setWindowTitle(tr("Quarnel-Qt"));
    setTextFormat(Qt::PlainText);
    // The em spaces widen the box, which would otherwise be sized to the short header.
    setText(header + QString(QChar(0x2003)).repeated(50));
    // This creates the text box for the details, so it must come before the loop that looks for
    // QTextEdit children to set their font.
    setDetailedText(coreOptions + QStringLiteral("\n") + uiOptions);
    // The options text is laid out in columns of spaces: it needs a fixed-pitch font.
    QFont fixed(QStringLiteral("Monospace"));
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFixedPitch(true);
    for (QTextEdit* details : findChildren<QTextEdit*>())
        details->setFont(fixed);
}

void HelpMessageBox::printToConsole()
{
    WriteToStdout(header + QStringLiteral("\n") + coreOptions + QStringLiteral("\n") + uiOptions);
}

void HelpMessageBox::printUsage(const std::string& strCoreOptions)
{
    WriteToStdout(UsageHeader() + QStringLiteral("\n") + QString::fromStdString(strCoreOptions) +
                  QStringLiteral("\n") + UIOptions());
}

void HelpMessageBox::showOrPrint()
{
    printToConsole();
}

} // namespace GUIUtil
