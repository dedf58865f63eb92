// The command-line client: the conversion table and the argument rules, the request it
// sends, every way it prints an answer or a failure with its exit status (against a
// scripted server that answers with given bytes), -rpcwait, and TLS, and a few calls
// to the real server running in the test process.
#include "rpcclient.h"

#include "test/rpc_test_util.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace json;
using namespace rpc_test;

namespace {

// The conversion table as the client's documentation lists it.
const std::map<std::string, std::set<int>> mapDocumented = {
    {"stop", {0}},
    {"getaddednodeinfo", {0}},
    {"sendtoaddress", {1}},
    {"burn", {0}},
    {"settxfee", {0}},
    {"getreceivedbyaddress", {1}},
    {"getreceivedbyaccount", {1}},
    {"listreceivedbyaddress", {0, 1}},
    {"listreceivedbyaccount", {0, 1}},
    {"getbalance", {1}},
    {"getblock", {1}},
    {"getblockbynumber", {0, 1}},
    {"getblockhash", {0}},
    {"move", {2, 3}},
    {"sendfrom", {2, 3}},
    {"listtransactions", {1, 2}},
    {"listaccounts", {0}},
    {"walletpassphrase", {1, 2}},
    {"getblocktemplate", {0}},
    {"listsinceblock", {1}},
    {"sendalert", {2, 3, 4, 5, 6}},
    {"sendmany", {1, 2}},
    {"reservebalance", {0, 1}},
    {"addmultisigaddress", {0, 1}},
    {"listunspent", {0, 1, 2}},
    {"getrawtransaction", {1}},
    {"createrawtransaction", {0, 1}},
    {"signrawtransaction", {1, 2}},
    {"keypoolrefill", {0}},
    {"importprivkey", {2}},
    {"checkkernel", {0, 1}},
    {"submitblock", {1}},
};

// A word of each kind a converted position takes.
std::string WordOfKind(RPCParamKind kind)
{
    // ANY, INT and NUMBER share "1", because a bare integer satisfies each of them.
    switch (kind) {
    case RPCParamKind::ANY:
    case RPCParamKind::INT:
    case RPCParamKind::NUMBER: return "1";
    case RPCParamKind::BOOL: return "true";
    case RPCParamKind::ARRAY: return "[1]";
    case RPCParamKind::OBJECT: return "{\"a\":1}";
    }
    // Reached only for a value outside the enumerators. An empty word is no JSON, so a converted
    // position given it would throw instead of passing unnoticed.
    return "";
}

// mapDocumented is written out by hand and compared with the table in both directions: the loop
// finds positions that are missing or extra for a documented method, and the final count finds
// entries for methods the map does not name.
TEST(RPCClientTest, ConversionTableConvertsExactlyTheListedPositions)
{
    size_t nEntries = 0;
    for (const auto& item : mapDocumented) {
        nEntries += item.second.size();
        // "1" would become an integer if it were converted, so a string type at an unlisted
        // position proves that the word was left alone. Eight words reach past the highest listed
        // position, which is 6 for sendalert.
        std::vector<std::string> vWords(8, "1");
        for (int i = 0; i < 8; i++) {
            // Set only when convert() returns true, so it is read only under that condition.
            RPCParamKind kind;
            if (rpcCvtTable.convert(item.first, i, &kind))
                vWords[i] = WordOfKind(kind);
        }
        // A word of the wrong kind throws here, so each converted position has to hold one that
        // its kind accepts.
        const Array params = RPCConvertValues(item.first, vWords);
        ASSERT_EQ(params.size(), 8u);
        for (int i = 0; i < 8; i++) {
            // For sendalert, positions 2 to 6 must no longer be strings, while 0, 1 and 7 must
            // still be.
            EXPECT_EQ(params[i].type() != str_type, item.second.count(i) > 0) << item.first << " " << i;
            // Null passes at every converted position; the command decides.
            if (item.second.count(i)) {
                // The words are cut after position i, so null is the last one and those before it
                // stay valid. For getbalance this gives {"1", "null"}.
                std::vector<std::string> vNull(vWords.begin(), vWords.begin() + i + 1);
                vNull[i] = "null";
                EXPECT_TRUE(RPCConvertValues(item.first, vNull)[i].is_null()) << item.first << " " << i;
            }
        }
    }
    // The loop above looks up documented methods only. An entry for another method, or a second
    // entry for the same position, shows up here as a higher table count.
    EXPECT_EQ(nEntries, nRPCConvertParams) << "an entry the documentation does not list";
    // The list keeps the documented order: by method in table order, positions ascending.
    for (size_t i = 1; i < nRPCConvertParams; i++) {
        // Wrapping one side in std::string compares the text; two const char* would compare
        // addresses. The strict comparison below also refuses the same position twice in a row.
        if (std::string(vRPCConvertParams[i].methodName) == vRPCConvertParams[i - 1].methodName) {
            EXPECT_LT(vRPCConvertParams[i - 1].paramIdx, vRPCConvertParams[i].paramIdx);
        }
    }

    // The lookup is case sensitive: getbalance and stop are in the table, but GETBALANCE and Stop
    // are treated as unknown and keep all their words as strings, as does an empty name.
    for (const char* pszMethod : {"validateaddress", "getinfo", "GETBALANCE", "Stop", ""})
        for (const Value& v : RPCConvertValues(pszMethod, {"1", "2", "3"}))
            EXPECT_EQ(v.type(), str_type) << pszMethod;
}

TEST(RPCClientTest, ConvertingWords)
{
    struct Case {
        std::string strMethod;
        std::vector<std::string> vWords;
        std::string strJSON; // the parameters as compact JSON, or the error text
    };
    // Two failures differ in their text. A word that is not one complete JSON value gives only the
    // word, as for "1,5". A valid value of the wrong kind also names the parameter, counted from
    // one: table position 1 of sendtoaddress is reported as parameter 2. Reals print with eight
    // decimals, so 1.5 becomes 1.50000000, while 2 stays an integer. Repeated object keys are both
    // kept, in order.
    const Case cases[] = {
        {"getbalance", {"", "6"}, "[\"\",6]"},
        {"getbalance", {"", "six"}, "Error parsing JSON:six"},
        {"getbalance", {"", ""}, "Error parsing JSON:"},
        {"sendtoaddress", {"Qaddress", "1.5", "a comment"}, "[\"Qaddress\",1.50000000,\"a comment\"]"},
        {"listunspent", {"1", "9999999", "[\"Qa\",\"Qb\"]"}, "[1,9999999,[\"Qa\",\"Qb\"]]"},
        {"validateaddress", {"123"}, "[\"123\"]"},
        {"GETBALANCE", {"", "6"}, "[\"\",\"6\"]"},
        // The whole word is one value of the kind the command reads, white space aside.
        {"getblockhash", {"  7 \t"}, "[7]"},
        {"getblockhash", {"  7 and the rest"}, "Error parsing JSON:  7 and the rest"},
        {"getblockhash", {"1,5"}, "Error parsing JSON:1,5"},
        {"getblockhash", {"5abc"}, "Error parsing JSON:5abc"},
        {"settxfee", {"0.02,5"}, "Error parsing JSON:0.02,5"},
        {"sendtoaddress", {"Qaddress", "1,5"}, "Error parsing JSON:1,5"},
        {"sendtoaddress", {"Qaddress", "1.5.2"}, "Error parsing JSON:1.5.2"},
        {"getblockhash", {"1.5"}, "Error parsing JSON:1.5 (parameter 1 of getblockhash must be an integer)"},
        {"getblockhash", {"true"}, "Error parsing JSON:true (parameter 1 of getblockhash must be an integer)"},
        {"getblockhash", {"\"7\""}, "Error parsing JSON:\"7\" (parameter 1 of getblockhash must be an integer)"},
        {"sendtoaddress", {"Qaddress", "\"1.5\""}, "Error parsing JSON:\"1.5\" (parameter 2 of sendtoaddress must be a number)"},
        {"sendtoaddress", {"Qaddress", "2"}, "[\"Qaddress\",2]"},
        {"getblock", {"00", "1"}, "Error parsing JSON:1 (parameter 2 of getblock must be true or false)"},
        {"listunspent", {"1", "2", "{}"}, "Error parsing JSON:{} (parameter 3 of listunspent must be an array)"},
        {"sendmany", {"", "[]"}, "Error parsing JSON:[] (parameter 2 of sendmany must be an object)"},
        {"getblockhash", {"null"}, "[null]"},
        // Numbers beyond what the command's integer holds go as they are: the server
        // refuses them. Beyond 64 bits they are no JSON here.
        {"getblockhash", {"4294967297"}, "[4294967297]"},
        {"getblockhash", {"99999999999999999999"}, "Error parsing JSON:99999999999999999999"},
        {"stop", {"true"}, "[true]"},
        {"stop", {"null"}, "[null]"},
        {"createrawtransaction", {"[{\"txid\":\"00\",\"vout\":0}]", "{\"Qa\":1,\"Qa\":2}"}, "[[{\"txid\":\"00\",\"vout\":0}],{\"Qa\":1,\"Qa\":2}]"},
        {"getinfo", {"-testnet"}, "[\"-testnet\"]"},
        {"help", {}, "[]"},
    };
    for (const Case& c : cases) {
        // Holds either the JSON or the exception text, so one comparison covers success and
        // failure, and a case that should throw but does not fails as well.
        std::string strGot;
        try {
            strGot = write_string(Value(RPCConvertValues(c.strMethod, c.vWords)));
        } catch (const std::runtime_error& e) {
            strGot = e.what();
        }
        EXPECT_EQ(strGot, c.strJSON) << c.strMethod;
    }
}

// Accepts one connection on loopback, records the request (headers and the announced
// body), answers with the given bytes and closes.
class ScriptedServer
{
public:
    // The listener is constructed before the thread starts, so Port() can be read as soon as the
    // constructor returns, and a client may connect before the thread reaches accept().
    explicit ScriptedServer(const std::string& strReplyIn, int nPortIn = 0) : strReply(strReplyIn), listener("127.0.0.1", nPortIn)
    {
        // Started in the body and not in the initializer list: fAccepted and fCancelled are
        // declared after the thread member, so a thread started earlier could use them before they
        // are initialized.
        thread = std::thread([this]() { Serve(); });
    }
    // Destroying a std::thread that is still joinable ends the process, and Serve() uses members
    // of this object. Without a client or a Cancel() this can wait for the whole deadline.
    ~ScriptedServer() { Join(); }

    // False when the requested port could not be taken. Serve() then has no descriptor and returns
    // at once.
    bool Listening() const { return listener.Held(); }
    int Port() const { return listener.Port(); }
    // What the client sent; empty when it never connected (waits up to 10 s for it).
    std::string Received()
    {
        // Joining first is what makes the read correct: the serving thread writes strReceived
        // without a lock.
        Join();
        return strReceived;
    }
    bool Accepted()
    {
        Join();
        return fAccepted;
    }
    // Stops waiting for a client that never comes.
    void Cancel() { fCancelled = true; }

private:
    std::string strReply;
    HeldPort listener;
    std::thread thread;
    std::string strReceived;
    bool fAccepted = false;
    // Atomic because the test's thread sets it while Serve() is polling it. The other results are
    // plain members, since they are read only after the join.
    std::atomic<bool> fCancelled{false};

    void Join()
    {
        // Not joinable after the first join, so Received(), Accepted() and the destructor can
        // follow each other in any order.
        if (thread.joinable())
            thread.join();
    }

    void Serve();
};

// Runs on the server's own thread and handles a single connection, so each client run that is to
// get an answer needs a new ScriptedServer.
void ScriptedServer::Serve()
{
    const int fdListen = listener.Descriptor();
    if (fdListen < 0)
        return;
    const int64_t nDeadline = NowMs() + 10000;
    while (!fCancelled && NowMs() < nDeadline) {
        pollfd pfd = {fdListen, POLLIN, 0};
        // Short slices of 50 ms bound how long a Cancel() goes unnoticed.
        if (poll(&pfd, 1, 50) == 1)
            break;
    }
    // Leaves before accept(), so fAccepted stays false after a cancelled wait.
    if (fCancelled)
        return;
    const int fdConn = accept(fdListen, nullptr, nullptr);
    if (fdConn < 0)
        return;
    fAccepted = true;
    char buf[4096];
    // The largest size_t keeps the loop reading until the headers have told how long the request
    // is.
    size_t nWanted = std::string::npos;
    while (strReceived.size() < nWanted) {
        pollfd pfd = {fdConn, POLLIN, 0};
        // Five seconds of silence end the reading, but the reply is still sent, so a short request
        // shows up as a mismatch in Received() and not as a hang.
        if (poll(&pfd, 1, 5000) != 1)
            break;
        const ssize_t n = recv(fdConn, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        strReceived.append(buf, static_cast<size_t>(n));
        // Both searches cover everything received so far, so a header split between two reads is
        // still found.
        const size_t nEnd = strReceived.find("\r\n\r\n");
        const size_t nLength = strReceived.find("Content-Length: ");
        // 4 is the length of the blank-line marker and 16 that of "Content-Length: ". With the
        // marker at offset 150 and a length of 60, reading stops at 214 bytes. stoul ends at the
        // line break after the digits.
        if (nEnd != std::string::npos && nLength != std::string::npos)
            nWanted = nEnd + 4 + std::stoul(strReceived.substr(nLength + 16));
    }
    // MSG_NOSIGNAL turns a write to a client that has already gone into an error return; otherwise
    // SIGPIPE could end the whole test process. An empty reply sends nothing, which leaves the
    // client with a bare close.
    send(fdConn, strReply.data(), strReply.size(), MSG_NOSIGNAL);
    ::close(fdConn);
}

// nRet is the full return value of CommandLineRPC, before a process exit status would cut it to
// eight bits.
struct ClientRun {
    int nRet;
    std::string strOut, strErr;
};

// Calls the client inside the test process. Its settings come from mapArgs, which the tests fill
// in beforehand.
ClientRun RunClient(const std::vector<std::string>& vArgs)
{
    std::vector<std::string> vStorage = {"quarneld"};
    vStorage.insert(vStorage.end(), vArgs.begin(), vArgs.end());
    std::vector<char*> argv;
    // The pointers lead into vStorage, so it must be complete by now: adding a word later could
    // move the strings. For an empty word, &str[0] is its terminating zero, which makes a valid
    // empty argument.
    for (std::string& str : vStorage)
        argv.push_back(&str[0]);
    // Ends the array as main() would receive it. The count passed below comes from vStorage and
    // leaves this entry out.
    argv.push_back(nullptr);
    ClientRun run;
    // Capturing affects the whole process and allows one capture per stream at a time, so two
    // RunClient calls must not overlap.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.nRet = CommandLineRPC(static_cast<int>(vStorage.size()), argv.data());
    run.strErr = testing::internal::GetCapturedStderr();
    run.strOut = testing::internal::GetCapturedStdout();
    return run;
}

std::string Reply200(const std::string& strBody)
{
    return HTTPReply(HTTP_OK, strBody, false);
}

// No server runs until a test calls Start(). The other tests point -rpcport at a ScriptedServer or
// at a port where nothing listens.
class RPCClientRunTest : public RPCServerFixture
{
};

TEST_F(RPCClientRunTest, PrintsAnswersAndFailuresWithTheirStatus)
{
    // Empty arrays and objects still break over two lines, reals have eight decimals, and a tab
    // inside a nested string stays escaped, unlike in a bare string result.
    const std::string strIndented =
        "{\n"
        "    \"a\" : 1,\n"
        "    \"b\" : 1.50000000,\n"
        "    \"c\" : [\n"
        "    ],\n"
        "    \"d\" : {\n"
        "    },\n"
        "    \"e\" : [\n"
        "        true,\n"
        "        null,\n"
        "        \"x\\ty\"\n"
        "    ],\n"
        "    \"f\" : {\n"
        "        \"g\" : -2\n"
        "    }\n"
        "}\n";
    struct Case {
        const char* pszName;
        std::string strReply;
        int nRet;
        std::string strOut, strErr;
    };
    // The status is the error code without its sign: -32601 gives 32601 and 5 gives 5. The
    // positive of -2147483648 does not fit an int, so it becomes 2147483647. 87 stands for
    // failures that yield no usable code. Replies with status 400, 404 and 500 are read for their
    // JSON error, while 401, 402 and 403 are reported by status alone, even when the body is valid
    // JSON. Of two members named result the first counts.
    const Case cases[] = {
        {"string result, bare", Reply200("{\"result\":\"a \\\"b\\\"\\nc\",\"error\":null,\"id\":1}\n"), 0, "a \"b\"\nc\n", ""},
        {"null result prints nothing", Reply200("{\"result\":null,\"error\":null,\"id\":1}\n"), 0, "", ""},
        {"object, indented", Reply200("{\"result\":{\"a\":1,\"b\":1.5,\"c\":[],\"d\":{},\"e\":[true,null,\"x\\ty\"],\"f\":{\"g\":-2}},\"error\":null,\"id\":1}"), 0, strIndented, ""},
        {"empty array", Reply200("{\"result\":[],\"error\":null,\"id\":1}"), 0, "[\n]\n", ""},
        {"integer", Reply200("{\"result\":5,\"error\":null,\"id\":1}"), 0, "5\n", ""},
        {"real", Reply200("{\"result\":0.1,\"error\":null,\"id\":1}"), 0, "0.10000000\n", ""},
        {"the first of two results", Reply200("{\"result\":2,\"result\":0.1,\"error\":null}"), 0, "2\n", ""},
        {"method not found", HTTPReply(404, "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":1}\n", false), 32601, "",
         "error: {\"code\":-32601,\"message\":\"Method not found\"}\n"},
        {"invalid request", HTTPReply(400, "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"x\"},\"id\":1}", false), 32600, "",
         "error: {\"code\":-32600,\"message\":\"x\"}\n"},
        {"positive code", Reply200("{\"result\":null,\"error\":{\"code\":5,\"message\":\"m\"},\"id\":1}"), 5, "", "error: {\"code\":5,\"message\":\"m\"}\n"},
        {"most negative code", Reply200("{\"error\":{\"code\":-2147483648}}"), 2147483647, "", "error: {\"code\":-2147483648}\n"},
        {"error without code", Reply200("{\"result\":null,\"error\":{\"message\":\"m\"},\"id\":1}"), 87, "", "error: value is type null, expected int\n"},
        {"error not an object", Reply200("{\"result\":null,\"error\":\"bad\",\"id\":1}"), 87, "", "error: value is type str, expected obj\n"},
        {"401", HTTPReply(401, "", false), 87, "", "error: incorrect rpcuser or rpcpassword (authorization failed)\n"},
        {"403", HTTPReply(403, "", false), 87, "", "error: server returned HTTP error 403\n"},
        {"401 page as 402", "HTTP/1.1 402 Payment Required\r\nContent-Length: 2\r\n\r\n{}", 87, "", "error: server returned HTTP error 402\n"},
        {"500 with a JSON error", HTTPReply(500, "{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null}\n", false), 32700, "",
         "error: {\"code\":-32700,\"message\":\"Parse error\"}\n"},
        {"empty body", Reply200(""), 87, "", "error: no response from server\n"},
        {"closed without reply", "", 87, "", "error: no response from server\n"},
        {"not JSON", Reply200("<html>"), 87, "", "error: couldn't parse reply from server\n"},
        {"not an object", Reply200("[1]"), 87, "", "error: value is type array, expected obj\n"},
        {"empty object", Reply200("{}"), 87, "", "error: expected reply to have result, error and id properties\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ScriptedServer server(c.strReply);
        mapArgs["-rpcport"] = std::to_string(server.Port());
        const ClientRun run = RunClient({"getinfo"});
        EXPECT_EQ(run.nRet, c.nRet);
        EXPECT_EQ(run.strOut, c.strOut);
        EXPECT_EQ(run.strErr, c.strErr);
        // Shows that the outcome came from the scripted reply and not from a failure before the
        // client connected.
        EXPECT_TRUE(server.Accepted());
    }
}

TEST_F(RPCClientRunTest, SendsOneRequestFromTheWords)
{
    struct Case {
        std::vector<std::string> vArgs;
        std::string strMethod;
        std::string strParams;
    };
    // Options are skipped only up to the method name. In the second case -rpcwait=0 and -x vanish,
    // while -testnet after getinfo is sent as a string parameter.
    const Case cases[] = {
        {{"getbalance", "", "6"}, "getbalance", "[\"\",6]"},
        {{"-rpcwait=0", "-x", "getinfo", "-testnet"}, "getinfo", "[\"-testnet\"]"}, // only leading options are skipped
        {{"listunspent", "1", "9999999", "[\"a\"]"}, "listunspent", "[1,9999999,[\"a\"]]"},
        {{"GETBALANCE", "", "6"}, "GETBALANCE", "[\"\",\"6\"]"},
    };
    // The colon in the user name goes out as it is: the credentials are encoded from "us:er:pass
    // word".
    mapArgs["-rpcuser"] = "us:er";
    mapArgs["-rpcpassword"] = "pass word";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strMethod);
        ScriptedServer server(Reply200("{\"result\":null,\"error\":null,\"id\":1}"));
        mapArgs["-rpcport"] = std::to_string(server.Port());
        EXPECT_EQ(RunClient(c.vArgs).nRet, 0);
        Value params;
        ASSERT_TRUE(read_string(c.strParams, params));
        // Compares the whole request byte for byte, so a changed header, a different id or a
        // second request on the connection would show. Received() waits for the server's thread
        // first.
        EXPECT_EQ(server.Received(), HTTPPost(JSONRPCRequest(c.strMethod, params.get_array(), 1),
                                              {{"Authorization", "Basic " + EncodeBase64("us:er:pass word")}}));
    }
}

TEST_F(RPCClientRunTest, FailuresOfTheClientItself)
{
    {
        // Shared by all runs in this block. Each of them must fail before connecting, which the
        // Accepted() check at the end confirms for all at once.
        ScriptedServer server(Reply200("{}"));
        mapArgs["-rpcport"] = std::to_string(server.Port());
        // An option alone leaves no method name once the leading options are skipped.
        const ClientRun run = RunClient({"-rpcuser=x"});
        EXPECT_EQ(run.nRet, 87);
        EXPECT_EQ(run.strErr, "error: too few parameters\n");

        const ClientRun bad = RunClient({"getbalance", "", "six"});
        EXPECT_EQ(bad.nRet, 87);
        EXPECT_EQ(bad.strErr, "error: Error parsing JSON:six\n");

        // A decimal comma or a typo is no amount cut short: nothing is paid.
        for (const char* pszWord : {"1,5", "5abc", "0.02,5"}) {
            const ClientRun comma = RunClient({"sendtoaddress", "Qaddress", pszWord});
            EXPECT_EQ(comma.nRet, 87) << pszWord;
            EXPECT_EQ(comma.strErr, std::string("error: Error parsing JSON:") + pszWord + "\n");
        }
        const ClientRun kind = RunClient({"getblockhash", "true"});
        EXPECT_EQ(kind.nRet, 87);
        EXPECT_EQ(kind.strErr, "error: Error parsing JSON:true (parameter 1 of getblockhash must be an integer)\n");

        // Without any credentials nothing is sent.
        mapArgs.erase("-rpcuser");
        mapArgs.erase("-rpcpassword");
        const ClientRun none = RunClient({"getinfo"});
        EXPECT_EQ(none.nRet, 87);
        EXPECT_EQ(none.strErr, "error: You must set rpcpassword=<password> in the configuration file:\n" + GetConfigFile().string() +
                                   "\nIf the file does not exist, create it with owner-readable-only file permissions.\n");
        // Has to come before Accepted(), which joins the thread and would otherwise wait out the
        // ten-second deadline for a client that never connects.
        server.Cancel();
        EXPECT_FALSE(server.Accepted());
    }

    // A user name alone, or a password alone, is enough to try.
    for (const char* pszArg : {"-rpcuser", "-rpcpassword"}) {
        // Both are cleared on each pass; otherwise the second would still have the user name set
        // by the first.
        mapArgs.erase("-rpcuser");
        mapArgs.erase("-rpcpassword");
        mapArgs[pszArg] = "x";
        ScriptedServer server(Reply200("{\"result\":1,\"error\":null,\"id\":1}"));
        mapArgs["-rpcport"] = std::to_string(server.Port());
        EXPECT_EQ(RunClient({"getinfo"}).nRet, 0) << pszArg;
    }

    // Nothing listens.
    mapArgs["-rpcport"] = std::to_string(FreePort());
    ClientRun run = RunClient({"getinfo"});
    EXPECT_EQ(run.nRet, 87);
    EXPECT_EQ(run.strErr, "error: couldn't connect to server\n");

    // A port that is no number and no service: resolving fails, also with -rpcwait.
    mapArgs["-rpcport"] = "no-such-service";
    // Waiting covers a server that is not up yet, not a name that cannot be resolved, so this run
    // must return and not retry.
    mapArgs["-rpcwait"] = "1";
    run = RunClient({"getinfo"});
    EXPECT_EQ(run.nRet, 87);
    // rfind with position 0 tests for a prefix. The rest of the message is the resolver's own text
    // and can differ between systems.
    EXPECT_EQ(run.strErr.rfind("error: resolve: ", 0), 0u) << run.strErr;
}

TEST_F(RPCClientRunTest, DefaultPortIsTheSelectedNetworks)
{
    // Without the setting the client has to take the port from the selected network's parameters.
    mapArgs.erase("-rpcport");
    std::string strBusy;
    for (const auto& item : {std::make_pair(CChainParams::MAIN_NETWORK, 7866), std::make_pair(CChainParams::TEST_NETWORK, 17866),
                             std::make_pair(CChainParams::REGTEST_NETWORK, 17866)}) {
        // Must precede RunClient, which looks up the default port. The test and regtest networks
        // share 17866; the server is local to the loop body, so the earlier one is gone before the
        // port is taken again.
        SelectParams(item.first);
        ScriptedServer server(Reply200("{\"result\":1,\"error\":null,\"id\":1}"), item.second);
        // Another program may hold the port. Its number is noted and the loop goes on, so the
        // remaining networks are still checked.
        if (!server.Listening()) {
            server.Cancel();
            strBusy += " " + std::to_string(item.second);
            continue;
        }
        EXPECT_EQ(RunClient({"getinfo"}).strOut, "1\n") << item.second;
    }
    // Skips only after the loop, so the ports that were free have been checked by then.
    if (!strBusy.empty())
        GTEST_SKIP() << "ports in use on this machine, not checked:" << strBusy;
}

TEST_F(RPCClientRunTest, WaitRetriesUntilTheServerStarts)
{
    // The fixture's port, where nothing answers until Start() is called below.
    mapArgs["-rpcport"] = std::to_string(nPort);
    mapArgs["-rpcwait"] = "1";
    const int64_t nStart = NowMs();
    // std::launch::async forces a separate thread. A deferred call would not run before get(), and
    // the client would never meet a missing server.
    std::future<ClientRun> client = std::async(std::launch::async, []() {
        // Only this thread writes to the captured streams meanwhile.
        std::vector<std::string> vArgs = {"help", "stop"};
        return RunClient(vArgs);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // A wait of zero only asks for the state: timeout means that the client is still trying after
    // 1.5 seconds.
    EXPECT_EQ(client.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "gave up without a server";
    Start();
    // ASSERT and not EXPECT, because get() below would block on a client that has not finished.
    ASSERT_EQ(client.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const ClientRun run = client.get();
    EXPECT_GE(NowMs() - nStart, 1500);
    EXPECT_EQ(run.nRet, 0);
    EXPECT_EQ(run.strOut, "stop\nStop Quarnel server.\n");
}

TEST_F(RPCClientRunTest, AgainstTheServer)
{
    Start();
    ClientRun run = RunClient({"help", "stop"});
    EXPECT_EQ(run.nRet, 0);
    EXPECT_EQ(run.strOut, "stop\nStop Quarnel server.\n");

    run = RunClient({"nosuch"});
    // 32601 is 127 * 256 + 89, which is why the low byte checked next is 89.
    EXPECT_EQ(run.nRet, 32601);
    EXPECT_EQ(run.nRet & 0xff, 89); // what the process's exit status keeps
    EXPECT_EQ(run.strErr, "error: {\"code\":-32601,\"message\":\"Method not found\"}\n");

    // A number the command's integer cannot hold is refused, never cut to fit.
    run = RunClient({"getblockhash", "4294967297"});
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would silently ask for 1. The client sends
    // it unchanged, and the server's code -8 becomes status 8.
    EXPECT_EQ(run.nRet, 8);
    EXPECT_EQ(run.strErr, "error: {\"code\":-8,\"message\":\"Invalid parameter, value 4294967297 is out of range for a 32-bit integer\"}\n");

    // A wrong count gets the help text as error -1.
    run = RunClient({"stop", "1", "2"});
    EXPECT_EQ(run.nRet, 1);
    // The line break of the help text appears as \n here because the error object is printed as
    // JSON, whereas a string result is printed bare.
    EXPECT_EQ(run.strErr, "error: {\"code\":-1,\"message\":\"stop\\nStop Quarnel server.\"}\n");

    // Client and server share mapArgs in this process. Changed after Start(), the password is
    // expected to reach the client only, while the running server keeps the earlier one.
    mapArgs["-rpcpassword"] = "wrong";
    run = RunClient({"help"});
    EXPECT_EQ(run.nRet, 87);
    EXPECT_EQ(run.strErr, "error: incorrect rpcuser or rpcpassword (authorization failed)\n");
}

TEST_F(RPCClientRunTest, TLS)
{
    // A random directory name keeps parallel or repeated runs from using each other's key files.
    const boost::filesystem::path pathDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("rpctls-%%%%%%%%");
    boost::filesystem::create_directories(pathDir);
    ASSERT_TRUE(WriteSelfSignedCertificate(pathDir / "server.cert", pathDir / "server.pem"));
    // Both paths must be set before Start(), since the server needs the certificate and key to
    // offer TLS.
    mapArgs["-rpcsslcertificatechainfile"] = (pathDir / "server.cert").string();
    mapArgs["-rpcsslprivatekeyfile"] = (pathDir / "server.pem").string();

    // TLS on both ends.
    mapArgs["-rpcssl"] = "1";
    Start();
    ClientRun run = RunClient({"help", "stop"});
    EXPECT_EQ(run.nRet, 0);
    EXPECT_EQ(run.strOut, "stop\nStop Quarnel server.\n");

    // Plain HTTP to the TLS server: the server closes, nothing comes back.
    mapArgs["-rpcssl"] = "0";
    run = RunClient({"help"});
    EXPECT_EQ(run.nRet, 87);
    EXPECT_EQ(run.strErr, "error: no response from server\n");
    // The TLS server has to stop first. -rpcssl is still "0" here, so the next Start() brings up a
    // plain one.
    StopRPCThreads();

    // TLS to a plain server: the handshake fails.
    Start();
    mapArgs["-rpcssl"] = "1";
    run = RunClient({"help"});
    EXPECT_EQ(run.nRet, 87);
    // Only the prefix is compared, because the reason after it is worded by the TLS library.
    EXPECT_EQ(run.strErr.rfind("error: handshake: ", 0), 0u) << run.strErr;

    // With an error_code, remove_all reports a problem through it instead of throwing, so a failed
    // cleanup does not fail the test.
    boost::system::error_code ec;
    boost::filesystem::remove_all(pathDir, ec);
}

} // namespace
