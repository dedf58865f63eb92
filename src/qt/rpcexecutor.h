// The debug console's command execution: the command-line syntax that splits a typed line
// into words, and the executor that runs one line through the node's RPC command table
// inside this process (no HTTP server, no credentials) and hands back one text to show.
//
// The executor is a parentless QObject that lives on a worker thread of its own, created by
// RPCConsole::startExecutor; the window reaches it only through queued connections, so
// lines run one at a time in the order entered and the GUI thread never waits for a
// command. The handlers take cs_main and the wallet's lock in the table's blocking way.
#ifndef QUARNEL_QT_RPCEXECUTOR_H
#define QUARNEL_QT_RPCEXECUTOR_H

#include <QObject>
#include <QString>

#include "json.h"

#include <string>
#include <vector>

// Category of a console message, passed as a plain int; any other value is shown as a
// miscellaneous message.
enum ConsoleCategory {
    CommandRequest = 2, // the echo of an entered line
    CommandReply = 3,   // a result, also the welcome text
    CommandError = 4,   // a parse error or a command's error
};

// Appends the words of line (UTF-8 bytes) to args. Separators are space, tab and line
// feed; single quotes take everything literally; in double quotes only \" and \\ are
// escapes; outside quotes a backslash takes the next byte as it is. False for a line
// that ends inside quotes or an escape: the caller then discards args.
bool parseCommandLine(std::vector<std::string>& args, const std::string& line);

// What the console shows and keeps of an entered line: the line itself, or, for a command
// that carries a secret (a passphrase, a private key), its name and "(…)". A line that
// does not parse is judged by its first word.
QString ConsoleFilteredLine(const QString& line);

// Whether the reply to line holds a private key (dumpprivkey, makekeypair): the console
// shows it but does not keep it.
bool ConsoleReplyHoldsSecret(const QString& line);

// "message (code N)" of an error object, or the whole object as compact JSON when either
// member is missing or of another type.
std::string FormatConsoleError(const json::Object& objError);

// One line's reply text and category, or false for a line without words. Runs on the
// calling thread; RPCExecutor::request calls it on the worker thread.
bool ExecuteConsoleLine(const std::string& line, int& category, std::string& text);

class RPCExecutor : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void start();
    void request(const QString& command);

Q_SIGNALS:
    void reply(int category, const QString& command);
};

#endif
