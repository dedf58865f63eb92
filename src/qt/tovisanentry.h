// What the desktop program's entry shares with the rest of the GUI: the main window and
// splash screen pointers that the node's message handlers use, the program's start time,
// the handlers connected to uiInterface, the Qt message handler, the choice and loading
// of translations, and the handler of exceptions that escape start-up or the event loop.
//
// guiref and splashref are written by main on the GUI thread only. The uiInterface
// handlers may run on any thread: a message or fee question from another thread reaches
// the window through a queued (or blocking queued) call; InitMessage is sent by start-up
// on the GUI thread; Translate only reads translators installed before the node starts.
#ifndef QUARNEL_QT_TOVISANENTRY_H
#define QUARNEL_QT_TOVISANENTRY_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <exception>
#include <string>

class QApplication;
class QMessageLogContext;
class QSplashScreen;
class QTranslator;
class TovisanGUI;

// The main window from its construction until the event loop has returned; null outside.
extern TovisanGUI* guiref;
// The splash screen while one was shown; never cleared (it lives until main returns).
extern QSplashScreen* splashref;
// Unix time at which the program was loaded; shown as the node's start-up time.
extern const int64_t nClientStartupTime;
// The payment-link prefix, and the links kept until the window is ready.
extern const QString TOVISAN_IPC_PREFIX;
extern QStringList savedPaymentRequests;

// Before the window exists (or after the event loop), a line "caption: message" to the
// log and to standard error; otherwise the window's message slot, blocking the sender
// until the box is closed when the style has MSGBOX_MODAL.
void ThreadSafeMessageBox(const std::string& message, const std::string& caption, unsigned int style);
// True without a question for a fee below 10000 base units, not above the user's fee
// setting, or in a daemon; otherwise the window asks (false without a window).
bool ThreadSafeAskFee(int64_t nFeeRequired, const std::string& strCaption);
// Start-up progress: shown on the splash screen (when one is up) and logged.
void InitMessage(const std::string& message);
// The installed translators' text for psz in the context "tovisan-core", as UTF-8.
std::string Translate(const char* psz);
// Connects the four handlers above to uiInterface, in that order.
void ConnectUIHandlers();

// Qt's messages into the log: debug messages under the category "qt", the rest always.
void DebugMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

// Logs and shows the exception (null: of unknown type) and ends the process with status 1.
[[noreturn]] void handleRunawayException(const std::exception* e);

// The language to translate into: -lang, else the system locale's name (such as de_DE).
// territory gets that name, language the part before its last "_" (empty without one).
void ChooseLanguage(QString& language, QString& territory);

// The four translators of the entry, loaded and installed in this order when they load:
// Qt's "qt_<language>" and "qt_<territory>", then the program's "<language>" and
// "<territory>" from ":/translations/"; the last one installed is consulted first.
struct Translators {
    QTranslator* qtLanguage;
    QTranslator* qtTerritory;
    QTranslator* language;
    QTranslator* territory;
};
// The translators are owned by the caller and must outlive the application's use of them.
void InstallTranslators(QApplication& app, const Translators& translators, const QString& language,
                        const QString& territory);

#endif
