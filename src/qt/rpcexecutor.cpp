/*
 * Splits a typed console line into words, runs the first as an RPC command with the rest as its
 * parameters, and reduces the outcome to a category and a text. A request goes through
 * ExecuteConsoleLine and leaves as a reply signal. The two secret checks stand beside that path:
 * they split the line again to learn the command's name, and run nothing. No state is kept here
 * between lines.
 */
#include "rpcexecutor.h"

#include "json.h"
#include "rpcclient.h"
#include "rpcserver.h"

#include <QRegularExpression>

#include <stdexcept>

bool parseCommandLine(std::vector<std::string>& args, const std::string& line)
{
    // STATE_ARGUMENT means a word has begun, even if curarg is still empty, so a typed "" gives
    // one empty argument while plain spaces give none.
    enum State {
        STATE_EATING_SPACES,
        STATE_ARGUMENT,
        STATE_SINGLEQUOTED,
        STATE_DOUBLEQUOTED,
        STATE_ESCAPE_OUTER,
        STATE_ESCAPE_DOUBLEQUOTED,
    } state = STATE_EATING_SPACES;
    std::string curarg;
    for (const char ch : line) {
        switch (state) {
        case STATE_EATING_SPACES:
        case STATE_ARGUMENT:
            switch (ch) {
            case '"': state = STATE_DOUBLEQUOTED; break;
            case '\'': state = STATE_SINGLEQUOTED; break;
            case '\\': state = STATE_ESCAPE_OUTER; break;
            case ' ':
            case '\t':
            case '\n':
                // A run of separators ends a word once; the later ones arrive in
                // STATE_EATING_SPACES and push nothing.
                if (state == STATE_ARGUMENT) {
                    args.push_back(curarg);
                    curarg.clear();
                }
                state = STATE_EATING_SPACES;
                break;
            default:
                curarg += ch;
                state = STATE_ARGUMENT;
            }
            break;
        // A closing quote returns to STATE_ARGUMENT instead of ending the word, so a'b c'd becomes
        // the single word ab cd.
        case STATE_SINGLEQUOTED:
            if (ch == '\'')
                state = STATE_ARGUMENT;
            else
                curarg += ch;
            break;
        case STATE_DOUBLEQUOTED:
            if (ch == '"')
                state = STATE_ARGUMENT;
            else if (ch == '\\')
                state = STATE_ESCAPE_DOUBLEQUOTED;
            else
                curarg += ch;
            break;
        case STATE_ESCAPE_OUTER:
            curarg += ch;
            state = STATE_ARGUMENT;
            break;
        case STATE_ESCAPE_DOUBLEQUOTED:
            // Only a quote or a backslash is escaped; any other backslash stays in the text.
            if (ch != '"' && ch != '\\')
                curarg += '\\';
            curarg += ch;
            state = STATE_DOUBLEQUOTED;
            break;
        }
    }
    // The last word has no separator after it and is pushed here. On failure the words completed
    // earlier are still in args.
    switch (state) {
    case STATE_EATING_SPACES:
        return true;
    case STATE_ARGUMENT:
        args.push_back(curarg);
        return true;
    default:
        return false;
    }
}

namespace {

// The command name of a line: its first word, also when a quote is left open.
std::string CommandName(const QString& line, std::vector<std::string>& args)
{
    const std::string text = line.toStdString();
    if (parseCommandLine(args, text))
        return args.empty() ? std::string() : args[0];
    // Drops the words found before the open quote, so that empty args tells ConsoleFilteredLine
    // that the parameters could not be counted.
    args.clear();
    const QString trimmed = line.trimmed();
    // Without whitespace indexOf gives -1, and left(-1) returns the whole text. Quotes and
    // backslashes are then removed, so "encryptwallet" followed by an unclosed quote still yields
    // encryptwallet.
    QString first = trimmed.left(trimmed.indexOf(QRegularExpression("\\s")));
    first.remove('"').remove('\'').remove('\\');
    return first.toStdString();
}

} // namespace

QString ConsoleFilteredLine(const QString& line)
{
    std::vector<std::string> args;
    // args counts the command name too: size 4 means three parameters, the first size at which
    // signrawtransaction is masked. Empty args, from a line that did not parse, masks it as well.
    const std::string name = CommandName(line, args);
    // signrawtransaction carries keys only from its third parameter on.
    const bool fSecret = name == "walletpassphrase" || name == "walletpassphrasechange" || name == "encryptwallet" ||
                         name == "importprivkey" || name == "sendalert" ||
                         (name == "signrawtransaction" && (args.size() > 3 || args.empty()));
    if (!fSecret)
        return line;
    return QString::fromStdString(name) + QString::fromUtf8("(\u2026)");
}

bool ConsoleReplyHoldsSecret(const QString& line)
{
    std::vector<std::string> args;
    const std::string name = CommandName(line, args);
    return name == "dumpprivkey" || name == "makekeypair";
}

std::string FormatConsoleError(const json::Object& objError)
{
    // A missing member is found as a null value, whose typed getter throws like one of the wrong
    // type. Code -5 with message "bad" gives "bad (code -5)".
    try {
        const int code = json::find_value(objError, "code").get_int();
        const std::string message = json::find_value(objError, "message").get_str();
        return message + " (code " + std::to_string(code) + ")";
    } catch (const std::runtime_error&) {
        // A malformed error object is shown whole.
        return json::write_string(json::Value(objError), false);
    }
}

bool ExecuteConsoleLine(const std::string& line, int& category, std::string& text)
{
    std::vector<std::string> args;
    if (!parseCommandLine(args, line)) {
        category = CommandError;
        text = "Parse error: unbalanced ' or \"";
        return true;
    }
    if (args.empty())
        return false;
    // Parameter conversion sits inside the try as well, so a malformed parameter becomes error
    // text just as a failing command does. The begin() + 1 needs the empty check above.
    try {
        const std::vector<std::string> params(args.begin() + 1, args.end());
        const json::Value result = tableRPC.execute(args[0], RPCConvertValues(args[0], params));
        if (result.is_null())
            text.clear();
        else if (result.type() == json::str_type)
            text = result.get_str();
        else
            text = json::write_string(result, true);
        category = CommandReply;
    } catch (const json::Object& objError) {
        // A json::Object is not a std::exception, so it needs its own handler.
        category = CommandError;
        text = FormatConsoleError(objError);
    } catch (const std::exception& e) {
        category = CommandError;
        text = std::string("Error: ") + e.what();
    }
    return true;
}

void RPCExecutor::start()
{
}

void RPCExecutor::request(const QString& command)
{
    int category = CommandReply;
    std::string text;
    // A null result still emits a reply, with empty text; a line without words emits none.
    if (ExecuteConsoleLine(command.toStdString(), category, text))
        Q_EMIT reply(category, QString::fromStdString(text));
}
