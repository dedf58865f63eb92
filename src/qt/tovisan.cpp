// quarnel-qt: the node behind a window. main answers a help request, sets up Qt, reads
// the configuration file and the stored settings, picks the translations, shows the
// splash screen, starts the node on the GUI thread, runs the event loop and shuts the
// node down in order.
#include "clientmodel.h"
#include "guiutil.h"
#include "intro.h"
#include "optionsmodel.h"
#include "paymentserver.h"
#include "qtresources.h"
#include "tovisanentry.h"
#include "tovisangui.h"
#include "walletmodel.h"

#include "init.h"
#include "util.h"
#include "wallet.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QMessageBox>
#include <QSplashScreen>
#include <QTimer>
#include <QTranslator>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// How long each step of the start took, logged in one line once the window has painted
// itself: where to look when the start gets slower. The time before main (loading the
// libraries) is the difference to what an outside clock sees.
class StartupClock
{
public:
    void Step(const char* name)
    {
        const Clock::time_point now = Clock::now();
        steps.emplace_back(name, Millis(last, now));
        last = now;
    }
    void Log() const
    {
        std::string line;
        for (const std::pair<const char*, int64_t>& step : steps)
            line += strprintf("%s %d ms, ", step.first, step.second);
        LogPrintf("GUI start-up: %stotal %d ms\n", line, Millis(start, last));
    }

private:
    using Clock = std::chrono::steady_clock;
    static int64_t Millis(Clock::time_point from, Clock::time_point to)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    }
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    std::vector<std::pair<const char*, int64_t>> steps;
};

StartupClock startupClock;

// Takes the window's first paint as the moment it is shown, logs the start-up's steps,
// has the pages the window did not build yet built after the paint, and removes itself.
class FirstPaintWatcher : public QObject
{
public:
    explicit FirstPaintWatcher(TovisanGUI* window) : QObject(window), window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            startupClock.Step("first paint");
            startupClock.Log();
            QTimer::singleShot(0, window, &TovisanGUI::buildHiddenPagesInTurn);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    TovisanGUI* window;
};

// A box before the window exists, or when the program cannot go on; waits for OK.
void CriticalBox(const QString& text)
{
    QMessageBox::critical(nullptr, QObject::tr("Quarnel"), text);
}

bool DataDirExists()
{
    try {
        return boost::filesystem::is_directory(GetDataDir(false));
    } catch (const boost::filesystem::filesystem_error&) {
        // The default directory could not be created.
        return false;
    }
}

// -?, -h and -help (also as --help): what people type first.
bool HelpRequested()
{
    return mapArgs.count("-?") || mapArgs.count("-h") || mapArgs.count("-help");
}

// The settings identity: the options model's store, and the chooser's before it.
void SetSettingsNames()
{
    QApplication::setOrganizationName("Quarnel");
    QApplication::setApplicationName(GetBoolArg("-testnet", false) ? "Quarnel-Qt-testnet" : "Quarnel-Qt");
}

// Everything from the theme on: runs under the exception guard of main.
int RunNode(QApplication& app, OptionsModel& optionsModel, PaymentServer& paymentServer)
{
    if (fUseBlackTheme)
        GUIUtil::SetBlackThemeQSS(app);
    // Keeps the autostart entry pointing at this program.
    if (GUIUtil::GetStartOnSystemStartup())
        GUIUtil::SetStartOnSystemStartup(true);

    std::unique_ptr<boost::thread_group> threadGroup(new boost::thread_group);
    std::unique_ptr<TovisanGUI> window(new TovisanGUI(nullptr));
    guiref = window.get();
    startupClock.Step("window");

    QTimer* pollShutdownTimer = new QTimer(window.get());
    QObject::connect(pollShutdownTimer, &QTimer::timeout, window.get(), &TovisanGUI::detectShutdown);
    pollShutdownTimer->start(200);

    // Start-up runs on this thread; its progress reaches the splash screen, its errors
    // come as boxes through the window.
    if (!AppInit2(*threadGroup)) {
        threadGroup->interrupt_all();
        threadGroup->join_all();
        Shutdown();
        guiref = nullptr;
        return 1;
    }
    startupClock.Step("node");

    paymentServer.setOptionsModel(&optionsModel);

    // The models poll the node from here on; the window shows their state before it
    // appears.
    std::unique_ptr<ClientModel> clientModel(new ClientModel(&optionsModel));
    window->setClientModel(clientModel.get());
    std::unique_ptr<WalletModel> walletModel(pwalletMain ? new WalletModel(pwalletMain, &optionsModel) : nullptr);
    window->setWalletModel(walletModel.get());
    startupClock.Step("models");

    window->installEventFilter(new FirstPaintWatcher(window.get()));
    if (GetBoolArg("-min", false))
        window->showMinimized();
    else
        window->show();
    // The splash screen stays until the window is on the screen. It waits for that, up to
    // a second, so only a window already shown ends the wait at once.
    if (splashref)
        splashref->finish(window.get());

    // Links kept so far (command line, other starts, the desktop) reach the window once
    // its event loop runs.
    QObject::connect(&paymentServer, &PaymentServer::receivedURI, window.get(), &TovisanGUI::handleURI);
    QTimer::singleShot(100, &paymentServer, &PaymentServer::uiReady);

    app.exec();

    window->hide();
    window->setClientModel(nullptr);
    window->setWalletModel(nullptr);
    walletModel.reset();
    clientModel.reset();
    guiref = nullptr;
    threadGroup->interrupt_all();
    threadGroup->join_all();
    Shutdown();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    fHaveGUI = true;
    ParseParameters(argc, argv);

    // Answered before the application object exists, so that it needs no display and
    // opens no data directory, settings, socket or wallet. The help is not translated
    // yet at this point.
    if (HelpRequested()) {
        GUIUtil::HelpMessageBox::printUsage(HelpMessage());
        return 1;
    }

    InitQuarnelResources();
    // The window draws nothing with OpenGL; on X11 Qt would still load the GL driver
    // stack (tens of megabytes resident, half a second at start). The user's choice wins.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    startupClock.Step("application");

    const int fontId = QFontDatabase::addApplicationFont(":/fonts/ubuntu");
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    if (!families.isEmpty())
        QApplication::setFont(QFont(families.at(0), 8));
    startupClock.Step("font");

    // The chooser's "strDataDir" is kept under the names the options model uses; they are
    // set again once the configuration file has been read.
    SetSettingsNames();
    if (!Intro::pickDataDirectory())
        return 0;

    // Another window on this data directory took every link of the command line.
    if (PaymentServer::ipcSendCommandLine())
        return 0;

    PaymentServer* paymentServer = new PaymentServer(&app);
    app.installEventFilter(new GUIUtil::ToolTipToRichTextFilter(80, &app));

    qInstallMessageHandler(DebugMessageHandler);

    if (!DataDirExists()) {
        CriticalBox(QObject::tr("Error: Specified data directory \"%1\" does not exist.")
                        .arg(QString::fromStdString(GetArg("-datadir", ""))));
        return 1;
    }
    try {
        ReadConfigFile(mapArgs, mapMultiArgs);
    } catch (const std::exception& e) {
        CriticalBox(QObject::tr("Error: Cannot parse configuration file: %1. Only use key=value syntax.")
                        .arg(e.what()));
        return 1;
    }

    SetSettingsNames();

    // Before the language is chosen: it soft-sets -lang from the stored language.
    OptionsModel optionsModel;
    startupClock.Step("settings");

    QString language, territory;
    ChooseLanguage(language, territory);
    QTranslator qtTranslatorBase, qtTranslator, translatorBase, translator;
    InstallTranslators(app, Translators{&qtTranslatorBase, &qtTranslator, &translatorBase, &translator}, language,
                       territory);

    ConnectUIHandlers();
    startupClock.Step("translations");

    QSplashScreen splash(QPixmap(":/images/splash"), Qt::WindowFlags());
    if (GetBoolArg("-splash", true) && !GetBoolArg("-min", false)) {
        splash.show();
        splashref = &splash;
    }

    app.processEvents();
    app.setQuitOnLastWindowClosed(false);
    startupClock.Step("splash");

    try {
        return RunNode(app, optionsModel, *paymentServer);
    } catch (const std::exception& e) {
        handleRunawayException(&e);
    } catch (...) {
        handleRunawayException(nullptr);
    }
}
