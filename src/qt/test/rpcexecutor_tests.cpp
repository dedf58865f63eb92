/*
 * Checks how a console line becomes a reply: the splitting into words, the running of one command,
 * and an executor object that lives on its own thread. The table tests call parseCommandLine and
 * ExecuteConsoleLine directly on the test's thread, while the last test posts lines as queued
 * calls and reads the answers from a signal spy. Regtest parameters are selected once before the
 * first test. A test that expects a block count puts a BestBlock in place first and keeps it in
 * scope, since the expected number comes from it.
 */
#include "node_state.h"
#include "test_util.h"

#include "rpcexecutor.h"

#include "chainparams.h"
#include "rpcserver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>

using QuarnelQtTest::BestBlock;
using QuarnelQtTest::LockHeldElsewhere;

Q_DECLARE_METATYPE(std::vector<std::string>)

class RPCExecutorTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls a slot of this name once, before the other slots, so the rows below already run
    // on regtest.
    void initTestCase() { SelectParams(CChainParams::REGTEST_NETWORK); }

    // QtTest runs parse() once per row. Rows that must fail carry an empty word list, because
    // parse() returns before it would compare the words.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("words");
        // The values must be streamed in the order and with the exact types of the columns. The
        // typed parameters see to that: a bare literal streamed into a row would arrive as a
        // QString, not as the QByteArray the first column wants.
        const auto row = [](const char* name, const QByteArray& line, bool ok, const QStringList& words) {
            QTest::newRow(name) << line << ok << words;
        };
        row("empty", "", true, {});
        row("blanks only", "  \t \n ", true, {});
        row("run of blanks", "a   b", true, {"a", "b"});
        row("tab", "a\tb", true, {"a", "b"});
        row("line feed", "a\nb", true, {"a", "b"});
        row("leading and trailing blanks", "  a b  ", true, {"a", "b"});
        row("carriage return is ordinary", "a\rb", true, {"a\rb"});
        row("quoted blank", "\"a b\" c", true, {"a b", "c"});
        // A quote opens or closes without ending the word: ab, then c d, then e f, then g run
        // together as abc de fg.
        row("touching pieces join", "ab\"c d\"'e f'g", true, {"abc de fg"});
        // A pair of quotes makes a word even with nothing between them, so this line has three
        // words, not two.
        row("empty double quotes", "a \"\" b", true, {"a", "", "b"});
        row("empty single quotes", "a '' b", true, {"a", "", "b"});
        row("empty quotes alone", "\"\"", true, {""});
        // Between single quotes the backslash has no power: the line 'a\b"c' yields a\b"c with
        // both characters kept.
        row("single quotes literal", "'a\\b\"c'", true, {"a\\b\"c"});
        row("escaped quote in double quotes", "\"a\\\"b\"", true, {"a\"b"});
        row("escaped backslash in double quotes", "\"a\\\\b\"", true, {"a\\b"});
        // Inside double quotes a backslash is dropped before a quote or another backslash; before
        // an n both characters stay.
        row("other backslash in double quotes stays", "\"a\\nb\"", true, {"a\\nb"});
        row("escaped blank outside quotes", "a\\ b c", true, {"a b", "c"});
        row("escaped quote outside quotes", "\\\"a", true, {"\"a"});
        row("escaped backslash outside quotes", "a\\\\b", true, {"a\\b"});
        row("bytes above 127", "h\xc3\xa9llo w", true, {QString::fromUtf8("h\xc3\xa9llo"), "w"});
        // A line that ends inside quotes or right after a lone backslash is refused as a whole.
        row("open double quote", "a \"b c", false, {});
        row("open single quote", "a 'b c", false, {});
        row("final backslash", "a b\\", false, {});
        row("final backslash in double quotes", "a \"b\\", false, {});
    }
    void parse()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, ok);
        QFETCH(QStringList, words);
        std::vector<std::string> args;
        QCOMPARE(parseCommandLine(args, line.toStdString()), ok);
        if (!ok)
            return;
        // The words are decoded from UTF-8, which turns the bytes c3 a9 of the row above back into
        // one letter.
        QStringList got;
        for (const std::string& arg : args)
            got << QString::fromStdString(arg);
        QCOMPARE(got, words);
    }

    // New words go behind those already in the vector, so a caller who wants just the words of
    // this line must pass an empty one.
    void parseAppends()
    {
        std::vector<std::string> args{"x"};
        QVERIFY(parseCommandLine(args, "a b"));
        QCOMPARE(args, (std::vector<std::string>{"x", "a", "b"}));
    }

    void execute_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("text");
        // The 17 is the height that execute() gives to its BestBlock.
        QTest::newRow("string bare") << "getblockcount" << int(CommandReply) << "17";
        QTest::newRow("null is an empty reply") << "ping" << int(CommandReply) << "";
        QTest::newRow("unknown method") << "nosuchcommand" << int(CommandError) << "Method not found (code -32601)";
        // The quotes make one empty word, so this is a command with an empty name and gets an
        // error, unlike a blank line, which gets no reply.
        QTest::newRow("empty method name") << "\"\"" << int(CommandError) << "Method not found (code -32601)";
        QTest::newRow("wallet command without a wallet") << "getbalance" << int(CommandError)
                                                         << "Method not found (disabled) (code -32601)";
        QTest::newRow("conversion failure") << "getblockhash abc" << int(CommandError) << "Error: Error parsing JSON:abc";
        // A line that can't be split still has an answer to show, so ExecuteConsoleLine returns
        // true for it and reports the fault as an error text.
        QTest::newRow("parse error") << "getblockcount \"" << int(CommandError) << "Parse error: unbalanced ' or \"";
        // Without the quotes, help would receive three parameters instead of one.
        QTest::newRow("quoted parameter is one word") << "help 'get block count'" << int(CommandReply)
                                                      << "help: unknown command: get block count";
    }
    void execute()
    {
        QFETCH(QString, line);
        QFETCH(int, category);
        QFETCH(QString, text);
        BestBlock best(17, 0);
        int gotCategory = 0;
        std::string gotText;
        // True says that there is something to print, be it a result or an error; the category
        // tells which.
        QVERIFY(ExecuteConsoleLine(line.toStdString(), gotCategory, gotText));
        QCOMPARE(gotCategory, category);
        QCOMPARE(QString::fromStdString(gotText), text);
    }

    void blankLineHasNoReply()
    {
        int category = 0;
        std::string text;
        QVERIFY(!ExecuteConsoleLine("", category, text));
        QVERIFY(!ExecuteConsoleLine(" \t\n", category, text));
    }

    void stringAndObjectResults()
    {
        int category = 0;
        std::string text;
        // A string result is the bare text, without quotes or escapes.
        QVERIFY(ExecuteConsoleLine("help getblockcount", category, text));
        QCOMPARE(category, int(CommandReply));
        // rfind with position 0 can match just at the start, so this tests the prefix without
        // searching the rest of the text.
        QVERIFY(text.rfind("getblockcount\n", 0) == 0);
        // An object prints exactly as the command-line client prints it: four blanks a level.
        QVERIFY(ExecuteConsoleLine("getnettotals", category, text));
        QCOMPARE(category, int(CommandReply));
        // The two calls may fall in different milliseconds: their times are left out.
        auto withoutMillis = [](std::string json) {
            const std::string key = "\"timemillis\" : ";
            const size_t pos = json.find(key);
            if (pos != std::string::npos) {
                // The digits run from the end of the key to the first other character. A value
                // such as 1234 gives a length of 4, and those four digits become a single 0.
                const size_t end = json.find_first_not_of("0123456789", pos + key.size());
                json.replace(pos + key.size(), end - pos - key.size(), "0");
            }
            return json;
        };
        // Just the time is masked; the byte totals must be equal in both calls.
        QCOMPARE(withoutMillis(text), withoutMillis(json::write_string(tableRPC.execute("getnettotals", json::Array()), true)));
        QVERIFY(text.rfind("{\n    \"totalbytesrecv\" : ", 0) == 0);
        // A handler that rejects its parameters answers with its usage and code -1.
        QVERIFY(ExecuteConsoleLine("getblockcount 5", category, text));
        QCOMPARE(category, int(CommandError));
        QVERIFY(text.rfind("getblockcount\n", 0) == 0);
        // The suffix has 10 characters. The size is tested first because size() - 10 would wrap
        // round to a huge position for a shorter text.
        QVERIFY(text.size() > 10 && text.compare(text.size() - 10, 10, " (code -1)") == 0);
    }

    // The short form needs a message and a numeric code. An object that lacks the message, or has
    // a string as its code, is printed whole as compact JSON.
    void errorObjects()
    {
        json::Object good{{"code", -5}, {"message", "Invalid address"}};
        QCOMPARE(FormatConsoleError(good), std::string("Invalid address (code -5)"));
        json::Object noMessage{{"code", -5}};
        QCOMPARE(FormatConsoleError(noMessage), std::string("{\"code\":-5}"));
        json::Object stringCode{{"code", "x"}, {"message", "m"}};
        QCOMPARE(FormatConsoleError(stringCode), std::string("{\"code\":\"x\",\"message\":\"m\"}"));
    }

    // The executor on its own thread, as the window runs it: replies in the order of the
    // lines, none for a blank line, and the GUI thread keeps turning while a command waits
    // two seconds for cs_main.
    void workerThreadInOrderAndResponsive()
    {
        BestBlock best(9, 0);
        QThread thread;
        auto* executor = new RPCExecutor;
        // Queued calls run in the thread the object belongs to, so the move must come before the
        // requests are posted.
        executor->moveToThread(&thread);
        connect(&thread, &QThread::started, executor, &RPCExecutor::start);
        // The executor has no parent, so this connection is what deletes it once the thread has
        // finished.
        connect(&thread, &QThread::finished, executor, &QObject::deleteLater);
        QSignalSpy replies(executor, &RPCExecutor::reply);
        thread.start();

        const QStringList lines{"getblockcount", "   ", "nosuchcommand", "getblockcount \"", "ping"};
        for (const QString& line : lines)
            QMetaObject::invokeMethod(executor, "request", Qt::QueuedConnection, Q_ARG(QString, line));
        // Five lines go in and four replies come out, as the blank line gives none.
        QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 4, 10000);
        QCOMPARE(replies.at(0).at(1).toString(), QString("9"));
        QCOMPARE(replies.at(1).at(1).toString(), QString("Method not found (code -32601)"));
        QCOMPARE(replies.at(2).at(1).toString(), QString("Parse error: unbalanced ' or \""));
        // ping gives an empty reply, which still counts as one: a blank line would have left no
        // entry here.
        QCOMPARE(replies.at(3).at(0).toInt(), int(CommandReply));
        QCOMPARE(replies.at(3).at(1).toString(), QString());

        qint64 longestGap = 0;
        {
            LockHeldElsewhere busy(cs_main);
            QMetaObject::invokeMethod(executor, "request", Qt::QueuedConnection, Q_ARG(QString, QString("getblockcount")));
            QElapsedTimer sinceLast, total;
            sinceLast.start();
            total.start();
            QTimer probe;
            // restart() returns the time since the last tick and begins anew, so a blocked GUI
            // thread shows up as one long gap.
            connect(&probe, &QTimer::timeout, [&]() {
                longestGap = std::max(longestGap, sinceLast.restart());
            });
            probe.start(10);
            while (total.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCOMPARE(replies.count(), 4); // still waiting for the chain
        }
        // The lock was released at the end of the block above, so the waiting command can now
        // finish.
        QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 5, 10000);
        QCOMPARE(replies.at(4).at(1).toString(), QString("9"));
        std::printf("longest GUI-thread gap during a 2 s console command: %lld ms\n", static_cast<long long>(longestGap));
        QVERIFY(longestGap < 1000); // a wait for the command would be the 2 s hold

        // The QThread is a local object and must not be destroyed while it runs, hence quit() and
        // then wait().
        thread.quit();
        thread.wait();
    }
};

QUARNEL_QT_TEST_SUITE(RPCExecutor, RPCExecutorTests);

#include "rpcexecutor_tests.moc"
