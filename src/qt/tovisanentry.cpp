/*
 * Carries the node's uiInterface calls to the window and the splash screen, and loads the
 * translations. The handlers pick their path by testing guiref and splashref, so these two
 * pointers decide what becomes of a message at each stage of the run. ConnectUIHandlers has to run
 * before the node starts, or the node's calls would not arrive here; ChooseLanguage comes before
 * InstallTranslators, which takes its results.
 */
#include "tovisanentry.h"

#include "guiutil.h"
#include "tovisangui.h"

#include "ui_interface.h"
#include "util.h"
#include "utiltime.h"
#include "wallet.h"

#include <algorithm>

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSplashScreen>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

TovisanGUI* guiref = nullptr;
QSplashScreen* splashref = nullptr;
const int64_t nClientStartupTime = GetTime();
const QString TOVISAN_IPC_PREFIX("quarnel:");
QStringList savedPaymentRequests;

void ThreadSafeMessageBox(const std::string& message, const std::string& caption, unsigned int style)
{
    if (!guiref) {
        LogPrintf("%s: %s\n", caption, message);
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), message.c_str());
        return;
    }
    const bool modal = style & CClientUIInterface::MODAL;
    // A modal box holds the sender until the user has read it; anything else is queued.
    QMetaObject::invokeMethod(guiref, "message",
                              modal ? GUIUtil::blockingGUIThreadConnection() : Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(caption)),
                              Q_ARG(QString, QString::fromStdString(message)),
                              Q_ARG(bool, modal), Q_ARG(unsigned int, style));
}

bool ThreadSafeAskFee(int64_t nFeeRequired, const std::string&)
{
    if (!guiref)
        return false;
    // The comparison with the user's setting is inclusive: with nTransactionFee at 20000, a fee of
    // 20000 passes without a question and 20001 asks.
    if (nFeeRequired < 10000 || nFeeRequired <= nTransactionFee || fDaemon)
        return true;
    // Starts as a refusal, because askFee leaves it untouched when it has no options model.
    // Passing the address of a local works only because the call blocks until the slot has
    // returned.
    bool payFee = false;
    QMetaObject::invokeMethod(guiref, "askFee", GUIUtil::blockingGUIThreadConnection(),
                              Q_ARG(qint64, nFeeRequired), Q_ARG(bool*, &payFee));
    return payFee;
}

namespace {
const int SPLASH_POINT_SIZE = 11;
} // namespace

void InitMessage(const std::string& message)
{
    if (splashref) {
        // Readable at a glance: a larger, bold font than the window's 8 points, and a
        // line's height above the picture's bottom edge.
        QFont font = splashref->font();
        // After the first message the font meets both conditions, so later messages skip this. A
        // font already larger than 11 points keeps its size.
        if (font.pointSize() < SPLASH_POINT_SIZE || !font.bold()) {
            font.setPointSize(std::max(font.pointSize(), SPLASH_POINT_SIZE));
            font.setBold(true);
            splashref->setFont(font);
        }
        splashref->showMessage(QString::fromStdString(message) + QLatin1Char('\n'), Qt::AlignBottom | Qt::AlignHCenter,
                               QColor(41, 42, 43));
        // Start-up keeps the GUI thread busy; let the splash screen repaint.
        QApplication::instance()->processEvents();
    }
    LogPrintf("init message: %s\n", message);
}

std::string Translate(const char* psz)
{
    return QCoreApplication::translate("tovisan-core", psz).toStdString();
}

void ConnectUIHandlers()
{
    uiInterface.ThreadSafeMessageBox.connect(ThreadSafeMessageBox);
    uiInterface.ThreadSafeAskFee.connect(ThreadSafeAskFee);
    uiInterface.InitMessage.connect(InitMessage);
    uiInterface.Translate.connect(Translate);
}

void DebugMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    const char* category = (type == QtDebugMsg) ? "qt" : nullptr;
    LogPrint(category, "GUI: %s\n", msg.toStdString());
}

void handleRunawayException(const std::exception* e)
{
    PrintExceptionContinue(e, "Runaway exception");
    QMessageBox::critical(nullptr, "Runaway exception",
                          TovisanGUI::tr("A fatal error occurred. Quarnel can no longer continue safely and will quit.") +
                              QString("\n\n") + QString::fromStdString(strMiscWarning.get()));
    // Ends the process without unwinding main, so main's local objects, such as the splash screen
    // and the translators, are not destroyed.
    std::exit(1);
}

void ChooseLanguage(QString& language, QString& territory)
{
    territory = QString::fromStdString(GetArg("-lang", QLocale::system().name().toStdString()));
    language = territory;
    // "de_DE" is cut to "de". A plain "de" has no underscore and leaves language empty, so the
    // territory's file, then named "de", carries the translation alone.
    const int cut = language.lastIndexOf('_');
    language.truncate(cut < 0 ? 0 : cut);
}

void InstallTranslators(QApplication& app, const Translators& translators, const QString& language,
                        const QString& territory)
{
    // The order runs from general to specific: with de_DE, a text that the "de_DE" file lacks is
    // looked up in "de" next.
    const QString qtDir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (translators.qtLanguage->load("qt_" + language, qtDir))
        app.installTranslator(translators.qtLanguage);
    if (translators.qtTerritory->load("qt_" + territory, qtDir))
        app.installTranslator(translators.qtTerritory);
    if (translators.language->load(language, ":/translations/"))
        app.installTranslator(translators.language);
    if (translators.territory->load(territory, ":/translations/"))
        app.installTranslator(translators.territory);
}
