// The command table: amount conversions and parameter checks with their errors,
// request decoding, dispatch (unknown, disabled, safe mode, the locks each command is
// run under, error mapping), the help listing, and the help and stop commands.
#include "rpcserver.h"

#include "chain.h"
#include "util.h"

#include "test/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

using namespace json;

namespace {

// Amounts here are whole numbers of hundred-millionths, so 150000000 stands for 1.5.
const int64_t COIN = 100000000;

// The code and message of the JSON-RPC error object f throws; {0, what} for a
// standard exception, {0, ""} when nothing is thrown.
std::pair<int, std::string> ErrorOf(const std::function<void()>& f)
{
    // The JSON-RPC error object is not derived from std::exception, so it needs a handler of its
    // own. A code of 0 in the result therefore separates a plain C++ exception, or none, from an
    // error object.
    try {
        f();
    } catch (const Object& error) {
        return {find_value(error, "code").get_int(), find_value(error, "message").get_str()};
    } catch (const std::exception& e) {
        return {0, e.what()};
    }
    return {0, ""};
}

// A text that does not read is reported as a failure but does not stop the test, so the caller
// goes on with whatever the reader left in the value. The text itself is streamed to identify the
// row.
Value Parse(const std::string& str)
{
    Value value;
    EXPECT_TRUE(read_string(str, value)) << str;
    return value;
}

// Restores the options a test changed.
class ArgsGuard
{
public:
    // The whole map is copied, so the destructor undoes changed values, added keys and erased keys
    // alike. It also runs when a fatal assertion leaves the test early, which keeps options from
    // leaking into the tests that follow.
    ArgsGuard() : mapArgsSaved(mapArgs) {}
    ~ArgsGuard() { mapArgs = mapArgsSaved; }

private:
    std::map<std::string, std::string> mapArgsSaved;
};

TEST(RPCServerTest, ValueFromAmount)
{
    struct Case {
        int64_t nAmount;
        const char* pszText;
    };
    // The result is a double, so the extreme amounts print what the nearest double holds. The
    // maximum is exactly 92233720368.54775807, but doubles of that size lie 1/65536 apart, and the
    // nearest one prints as 92233720368.54776001. The eight decimals are written even for whole
    // amounts.
    const Case cases[] = {
        {150000000, "1.50000000"},
        {-1, "-0.00000001"},
        {0, "0.00000000"},
        {1, "0.00000001"},
        {18200000000000000, "182000000.00000000"},
        {std::numeric_limits<int64_t>::max(), "92233720368.54776001"},
        {std::numeric_limits<int64_t>::min(), "-92233720368.54776001"},
    };
    for (const Case& c : cases) {
        const Value value = ValueFromAmount(c.nAmount);
        EXPECT_EQ(value.type(), real_type);
        EXPECT_EQ(write_string(value), c.pszText) << c.nAmount;
    }
    // Checks the number itself, apart from how the writer formats it.
    EXPECT_EQ(ValueFromAmount(150000000).get_real(), 1.5);
}

TEST(RPCServerTest, AmountFromValue)
{
    struct Case {
        Value value;
        bool fAllowZero;
        // Zero is a valid result when fAllowZero is set, so refusal is marked by a negative
        // number, which no accepted amount can be.
        int64_t nExpected; // -1: "Invalid amount"
    };
    // Rounding goes to the nearest unit with halves away from zero: 0.123456789 is 12345678.9
    // units and gives 12345679, while 0.000000025 is 2.5 units and gives 3. The upper limit is
    // 182000000 coins inclusive. Doubles near that size lie about 0.00000003 apart, so adding
    // 0.00000001 is lost and still passes, while adding 0.0000001 lands on a larger double and is
    // refused.
    const Case cases[] = {
        {Value(1), false, COIN},
        {Value(1.0), false, COIN},
        {Value(0.123456789), false, 12345679},
        {Value(0.000000025), false, 3},
        {Value(0.00000001), false, 1},
        // Below half a unit rounds to nothing, which is refused like zero.
        {Value(0.000000004), false, -1},
        {Value(0.000000004), true, 0},
        {Value(1e-9), false, -1},
        {Value(0.000000005), false, 1},
        {Value(182000000), false, 18200000000000000},
        {Value(182000000.0), false, 18200000000000000},
        {Value(0), true, 0},
        {Value(0.0), true, 0},
        {Value(-0.0), true, 0},
        {Value(182000001), false, -1},
        {Value(182000000.00000001), false, 18200000000000000}, // the same double as 182000000
        {Value(182000000.0000001), false, -1},
        {Value(-0.5), false, -1},
        {Value(-0.5), true, -1},
        {Value(-0.00000001), true, -1},
        {Value(0), false, -1},
        {Value(0.0), false, -1},
        // Far beyond the money range, and beyond what 64 bits can hold.
        {Value(92233720368.0), false, -1},
        {Value(92233720369.0), false, -1},
        {Value(1e300), false, -1},
        {Value(std::numeric_limits<uint64_t>::max()), false, -1},
        {Value(std::numeric_limits<int64_t>::max()), false, -1},
        {Value(std::numeric_limits<int64_t>::min()), false, -1},
        // Values no text reads, but code may build.
        {Value(std::numeric_limits<double>::infinity()), false, -1},
        {Value(-std::numeric_limits<double>::infinity()), true, -1},
        {Value(std::nan("")), true, -1},
    };
    for (const Case& c : cases) {
        // Used only to name the row when a check fails.
        const std::string strValue = write_string(c.value);
        // The comparison includes 0, since the rows that allow zero expect exactly that.
        if (c.nExpected >= 0) {
            EXPECT_EQ(AmountFromValue(c.value, c.fAllowZero), c.nExpected) << strValue;
        } else {
            const std::pair<int, std::string> error = ErrorOf([&] { AmountFromValue(c.value, c.fAllowZero); });
            EXPECT_EQ(error, std::make_pair(-3, std::string("Invalid amount"))) << strValue;
        }
    }
    // Other types fail with the JSON type error, a standard exception (-1 when dispatched).
    EXPECT_EQ(ErrorOf([] { AmountFromValue(Value("1")); }), std::make_pair(0, std::string("value is type str, expected real")));
    // The 0 comes from ErrorOf and shows that no error object was thrown. The type check fails
    // before any amount is judged, so the message is not "Invalid amount".
    EXPECT_EQ(ErrorOf([] { AmountFromValue(Value()); }), std::make_pair(0, std::string("value is type null, expected real")));
    // Amounts read from text.
    EXPECT_EQ(AmountFromValue(Parse("0.00000001")), 1);
    EXPECT_EQ(AmountFromValue(Parse("21.1")), 2110000000);
    // Exponent notation reads to the same amount as 0.00000001 written out.
    EXPECT_EQ(AmountFromValue(Parse("1e-8")), 1);
}

TEST(RPCServerTest, ParseHashAndHex)
{
    // The reference value is built with SetHex directly, so the parsers are compared with
    // something that does not pass through them.
    uint256 hashAb;
    hashAb.SetHex("ab");
    EXPECT_EQ(ParseHashV(Value("ab"), "txid"), hashAb);
    // Short text is the low end of the number: "ab" is 2 digits, and 62 zeros in front make up the
    // 64 that GetHex prints.
    EXPECT_EQ(ParseHashV(Value("ab"), "txid").GetHex(), std::string(62, '0') + "ab");
    EXPECT_EQ(ParseHashV(Value("AB"), "txid"), hashAb);
    // Of a longer text only the last 64 digits count.
    EXPECT_EQ(ParseHashV(Value("ff" + std::string(62, '0') + "ab"), "txid"), hashAb);

    // The name blockhash appears twice on purpose. The second text, "zz", is not hexadecimal, so
    // the lookup below succeeds only if the first member is the one used.
    Object obj;
    obj.push_back(Pair("blockhash", "00ab"));
    obj.push_back(Pair("blockhash", "zz"));
    obj.push_back(Pair("data", "00ff"));
    EXPECT_EQ(ParseHashO(obj, "blockhash"), hashAb);
    // Unlike a hash, data keeps its leading zero byte and its written order: "00ff" gives the two
    // bytes 0x00 and 0xff.
    EXPECT_EQ(ParseHexO(obj, "data"), std::vector<unsigned char>({0x00, 0xff}));
    EXPECT_EQ(ParseHexV(Value("00ff"), "data"), std::vector<unsigned char>({0x00, 0xff}));

    struct Case {
        std::function<void()> f;
        const char* pszMessage;
    };
    // An odd number of digits, a 0x prefix, a leading space and an empty text are all refused. A
    // value that is not a string, or a member that is absent, is reported as if its text were
    // empty, so the message shows '' and not the number 5 or the array.
    const Case cases[] = {
        {[] { ParseHashV(Value("abc"), "txid"); }, "txid must be hexadecimal string (not 'abc')"},
        {[] { ParseHashV(Value(5), "txid"); }, "txid must be hexadecimal string (not '')"},
        {[] { ParseHashV(Value(""), "txid"); }, "txid must be hexadecimal string (not '')"},
        {[] { ParseHashV(Value("0x12"), "hash"); }, "hash must be hexadecimal string (not '0x12')"},
        {[] { ParseHashV(Value(" 12"), "hash"); }, "hash must be hexadecimal string (not ' 12')"},
        {[] { ParseHexV(Value(""), "hex"); }, "hex must be hexadecimal string (not '')"},
        {[] { ParseHexV(Value("0g"), "hex"); }, "hex must be hexadecimal string (not '0g')"},
        {[] { ParseHexV(Value(Array()), "hex"); }, "hex must be hexadecimal string (not '')"},
        {[] { ParseHexO(Object(), "redeemScript"); }, "redeemScript must be hexadecimal string (not '')"},
        {[] { ParseHashO(Object{Pair("txid", 1)}, "txid"); }, "txid must be hexadecimal string (not '')"},
    };
    // One code, -8, covers the whole table; only the message tells which parameter was wrong.
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.f), std::make_pair(-8, std::string(c.pszMessage)));
}

TEST(RPCServerTest, TypeCheckArray)
{
    struct Case {
        const char* pszParams;
        // Types are matched to parameters by position.
        std::list<Value_type> types;
        bool fAllowNull;
        const char* pszError; // "" when it passes
    };
    // Checking stops at the end of the shorter list. One parameter against two types passes, and
    // so does a third parameter with no type to match, so the number of parameters has to be
    // checked elsewhere. With fAllowNull a null passes in any position, but a value of the wrong
    // type still fails.
    const Case cases[] = {
        {"[\"x\"]", {str_type, int_type}, false, ""},
        {"[1,2]", {str_type, int_type}, false, "Expected type str, got int"},
        {"[\"x\",2.5]", {str_type, int_type}, false, "Expected type int, got real"},
        {"[\"x\",2,true]", {str_type, int_type}, false, ""},
        {"[]", {obj_type}, false, ""},
        {"[null]", {obj_type}, false, "Expected type obj, got null"},
        {"[null]", {obj_type}, true, ""},
        {"[null,{}]", {array_type, obj_type}, true, ""},
        {"[{},[]]", {array_type, obj_type}, true, "Expected type array, got obj"},
    };
    for (const Case& c : cases) {
        const Array params = Parse(c.pszParams).get_array();
        const std::pair<int, std::string> error = ErrorOf([&] { RPCTypeCheck(params, c.types, c.fAllowNull); });
        // An empty expected text means the check must pass, for which ErrorOf gives {0, ""}.
        if (*c.pszError)
            EXPECT_EQ(error, std::make_pair(-3, std::string(c.pszError))) << c.pszParams;
        else
            EXPECT_EQ(error, std::make_pair(0, std::string())) << c.pszParams;
    }
}

TEST(RPCServerTest, TypeCheckObject)
{
    // The map sorts its keys, so txid is checked before vout although it is written second here.
    // That order decides which error is reported when both members are wrong.
    const std::map<std::string, Value_type> types = {{"vout", int_type}, {"txid", str_type}};
    struct Case {
        const char* pszObject;
        bool fAllowNull;
        const char* pszError;
    };
    // A null member counts as missing unless fAllowNull is set, in which case absent and null both
    // pass. Members not named in the map, such as "other", are ignored. The number 1.0 is a real
    // and does not pass as an int.
    const Case cases[] = {
        {"{\"txid\":\"ab\",\"vout\":1,\"other\":[]}", false, ""},
        {"{\"vout\":1}", false, "Missing txid"},
        {"{\"vout\":1}", true, ""},
        {"{\"txid\":null,\"vout\":1}", false, "Missing txid"},
        {"{\"txid\":null,\"vout\":null}", true, ""},
        // Names are checked in ascending order.
        {"{}", false, "Missing txid"},
        {"{\"txid\":1,\"vout\":\"x\"}", false, "Expected type str for txid, got int"},
        {"{\"txid\":\"ab\",\"vout\":1.0}", true, "Expected type int for vout, got real"},
        // The first member of a name counts.
        {"{\"txid\":\"ab\",\"vout\":1,\"vout\":\"x\"}", false, ""},
        {"{\"txid\":\"ab\",\"vout\":\"x\",\"vout\":1}", false, "Expected type int for vout, got str"},
    };
    for (const Case& c : cases) {
        const Object obj = Parse(c.pszObject).get_obj();
        const std::pair<int, std::string> error = ErrorOf([&] { RPCTypeCheck(obj, types, c.fAllowNull); });
        if (*c.pszError)
            EXPECT_EQ(error, std::make_pair(-3, std::string(c.pszError))) << c.pszObject;
        else
            EXPECT_EQ(error, std::make_pair(0, std::string())) << c.pszObject;
    }
}

TEST(RPCServerTest, RequestDecoding)
{
    struct Case {
        const char* pszRequest;
        int nCode; // 0: decodes
        // Has two uses: the expected method name when nCode is 0, otherwise the expected error
        // message.
        const char* pszMessage; // the method when it decodes
        const char* pszId;
        const char* pszParams;
    };
    // Of repeated members the first one counts, even when it is null: a null method followed by a
    // good one is still "Missing method". Absent or null params become an empty array, while an
    // object, a string or a number there is refused. The id may be of any type and is kept as it
    // came.
    const Case cases[] = {
        {"{\"method\":\"getinfo\"}", 0, "getinfo", "null", "[]"},
        {"{\"method\":\"help\",\"params\":[\"stop\"],\"id\":\"a\",\"jsonrpc\":\"2.0\"}", 0, "help", "\"a\"", "[\"stop\"]"},
        {"{\"method\":\"a\",\"method\":\"b\",\"id\":1,\"id\":2,\"params\":[1],\"params\":[2]}", 0, "a", "1", "[1]"},
        {"{\"method\":\"help\",\"params\":null,\"id\":null}", 0, "help", "null", "[]"},
        {"{\"id\":[1,{}],\"method\":\"\"}", 0, "", "[1,{}]", "[]"},
        {"[]", -32600, "Invalid Request object", "null", ""},
        {"\"getinfo\"", -32600, "Invalid Request object", "null", ""},
        {"null", -32600, "Invalid Request object", "null", ""},
        {"{\"id\":5,\"method\":7}", -32600, "Method must be a string", "5", ""},
        {"{\"id\":5}", -32600, "Missing method", "5", ""},
        {"{\"id\":5,\"method\":null,\"method\":\"getinfo\"}", -32600, "Missing method", "5", ""},
        {"{\"method\":[\"getinfo\"]}", -32600, "Method must be a string", "null", ""},
        {"{\"method\":\"help\",\"params\":{},\"id\":3}", -32600, "Params must be an array", "3", ""},
        {"{\"method\":\"help\",\"params\":\"stop\"}", -32600, "Params must be an array", "null", ""},
        {"{\"method\":\"help\",\"params\":0}", -32600, "Params must be an array", "null", ""},
    };
    for (const Case& c : cases) {
        // From a value kept, and from one whose parameters are taken out of it.
        for (const bool fMove : {false, true}) {
            // A new request for each pass, so that an id or parameters left by the pass before
            // cannot make a check succeed.
            JSONRequest request;
            const Value value = Parse(c.pszRequest);
            // The copy is what the moving pass gives up, so both passes start from the same
            // content.
            Value moved = value;
            // Only the branch taken runs, so std::move touches the copy in the second pass alone.
            // The rest of the checks are shared, which holds both ways of parsing to the same
            // results and errors.
            const std::pair<int, std::string> error =
                ErrorOf([&] { fMove ? request.parse(std::move(moved)) : request.parse(value); });
            if (c.nCode == 0) {
                EXPECT_EQ(error.second, "") << c.pszRequest;
                EXPECT_EQ(request.strMethod, c.pszMessage);
                EXPECT_EQ(write_string(Value(request.params)), c.pszParams) << c.pszRequest;
            } else {
                // pszParams is left out here because parameters are not defined once decoding has
                // failed.
                EXPECT_EQ(error, std::make_pair(c.nCode, std::string(c.pszMessage))) << c.pszRequest;
            }
            // The id is taken first, so an error carries it.
            EXPECT_EQ(write_string(request.id), c.pszId) << c.pszRequest;
        }
    }
}

TEST(RPCServerTest, RequestDecodingLogsTheMethod)
{
    // Returns the log text written while one request is decoded with the "rpc" category on, so
    // each check below sees the lines of its own request only.
    const auto Decode = [](const std::string& strMethod) {
        return WithDebugLog("rpc", [&] {
            JSONRequest request;
            request.parse(Value(Object{Pair("method", strMethod)}));
        });
    };
    EXPECT_NE(Decode("getinfo").find("ThreadRPCServer method=getinfo\n"), std::string::npos);
    // Miners' polls are not logged.
    EXPECT_EQ(Decode("getwork").find("ThreadRPCServer"), std::string::npos);
    EXPECT_EQ(Decode("getblocktemplate").find("ThreadRPCServer"), std::string::npos);
    // Without the category nothing is logged.
    LogCapture log;
    // Decoded outside WithDebugLog, with only the capture in place, so the category is not
    // switched on by this test.
    JSONRequest request;
    request.parse(Parse("{\"method\":\"getinfo\"}"));
    EXPECT_FALSE(log.Contains("ThreadRPCServer"));
}

//
// Dispatch, on a table of test commands
//

CCriticalSection csTestWallet;

// The dispatcher is given a function that returns the lock, not the lock itself, so a wrapper with
// this signature is needed.
CCriticalSection* TestWalletLock()
{
    return &csTestWallet;
}

// A wallet is loaded while it lives.
class WalletLoaded
{
public:
    // Registering a lock function is all that makes wallet commands available to the table; no
    // real wallet is involved.
    WalletLoaded() { SetRPCWalletLock(&TestWalletLock); }
    // Without this, later tests would find wallet commands enabled, and the help listings would
    // grow by them.
    ~WalletLoaded() { SetRPCWalletLock(nullptr); }
};

// Whether another thread holds the lock (the locks are recursive, so this thread
// cannot tell).
bool HeldElsewhere(CCriticalSection& cs)
{
    // The launch policy matters: a deferred task would run inside get() on the calling thread,
    // where a recursive lock succeeds even if already held. The get() also waits for the probe to
    // finish, so the reference to cs stays valid and the lock it may have taken is free again on
    // return.
    return std::async(std::launch::async, [&cs] {
        TRY_LOCK(cs, lockTry);
        return !lockTry;
    }).get();
}

// Filled in by Record while it runs and read by the test after dispatch has returned. The counter
// shows whether a handler was reached at all.
struct LocksSeen {
    bool fMain = false;
    bool fWallet = false;
    int nCalls = 0;
};
// Handlers are plain function pointers and cannot carry state, so what they see goes through this
// global. The count runs on from test to test unless a test resets it.
LocksSeen locksSeen;

// Indexed by the template argument of Record, whose numbers start at 1, hence the empty first
// entry. The order must match the numbers used in vTestCommands, or the help text would name the
// wrong command.
const char* const pszRecordNames[] = {"", "locked", "unsafe", "unlocked", "walletcmd", "walletunsafe", "walletunlocked", "Upper"};

// Records the locks held while it runs and returns its parameter count.
template <int N>
Value Record(const Array& params, bool fHelp)
{
    // A handler gives its help by throwing it as a standard exception. The first line is the usage
    // shown in the listing, and the whole text is the answer to a request for that one command.
    if (fHelp)
        throw std::runtime_error(std::string(pszRecordNames[N]) + " [x]\nRecords the locks it runs under.");
    // The probes must run inside the handler, because the dispatcher gives the locks back once it
    // returns.
    locksSeen.fMain = HeldElsewhere(cs_main);
    locksSeen.fWallet = HeldElsewhere(csTestWallet);
    locksSeen.nCalls++;
    // The cast makes the result an int value, which the lock test compares with Value(2).
    return static_cast<int>(params.size());
}

Value ThrowStd(const Array&, bool fHelp)
{
    if (fHelp)
        throw std::runtime_error("throwstd\nFails.");
    throw std::runtime_error("boom");
}

Value ThrowRPC(const Array&, bool fHelp)
{
    if (fHelp)
        throw std::runtime_error("throwrpc\nFails with an address error.");
    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quarnel address");
}

Value TypeError(const Array& params, bool fHelp)
{
    // A wrong number of parameters takes the same path as a help request, so the caller gets the
    // usage text as the error message.
    if (fHelp || params.size() != 1)
        throw std::runtime_error("typeerror <text>\nReads a text.");
    return params[0].get_str();
}

// Like a command that does not apply in the present state: no help text.
Value Silent(const Array&, bool fHelp)
{
    // Returning normally with fHelp set, and not throwing a text, is what leaves this command out
    // of the listing and makes help call it unknown.
    if (fHelp)
        return true;
    return "ran";
}

// The rows cover each combination of lock and wallet flags that the dispatch tests rely on. The
// array must outlive tableTest, which points at these rows and does not copy them, as TableLookup
// checks by address.
const CRPCCommand vTestCommands[] = {
    //  name             handler     safe   unlocked wallet
    {"locked", &Record<1>, true, false, false},
    {"unsafe", &Record<2>, false, false, false},
    {"unlocked", &Record<3>, true, true, false},
    {"walletcmd", &Record<4>, true, false, true},
    {"walletunsafe", &Record<5>, false, false, true},
    {"walletunlocked", &Record<6>, true, true, true},
    {"throwstd", &ThrowStd, true, false, false},
    {"throwrpc", &ThrowRPC, true, true, false},
    {"typeerror", &TypeError, true, false, false},
    {"silent", &Silent, true, false, false},
    {"Upper", &Record<7>, true, true, false},
};
const CRPCTable tableTest(vTestCommands, sizeof(vTestCommands) / sizeof(vTestCommands[0]));

TEST(RPCServerTest, TableLookup)
{
    EXPECT_EQ(tableTest["locked"], &vTestCommands[0]);
    // Names match exactly: case counts, and the beginning of a name is not enough.
    EXPECT_EQ(tableTest["Locked"], nullptr);
    EXPECT_EQ(tableTest["lock"], nullptr);
    EXPECT_EQ(tableTest[""], nullptr);
    // A fatal check, since the lines after it dereference the result.
    ASSERT_NE(tableRPC["help"], nullptr);
    EXPECT_EQ(tableRPC["help"]->name, "help");
    EXPECT_TRUE(tableRPC["help"]->fSafeModeOk);
    EXPECT_TRUE(tableRPC["help"]->fRunsUnlocked);
    EXPECT_FALSE(tableRPC["help"]->fNeedsWallet);
    ASSERT_NE(tableRPC["stop"], nullptr);
    EXPECT_TRUE(tableRPC["stop"]->fRunsUnlocked);

    // A later row replaces an earlier one of its name.
    const CRPCCommand vTwice[] = {{"x", &Record<1>, true, true, false}, {"x", &Record<2>, false, false, false}};
    // Both rows are named "x", and the address check tells which one the table kept.
    const CRPCTable tableTwice(vTwice, 2);
    EXPECT_EQ(tableTwice["x"], &vTwice[1]);
}

TEST(RPCServerTest, DispatchRefusals)
{
    ArgsGuard args;
    struct Case {
        const char* pszMethod;
        bool fWallet;
        bool fSafeMode;
        bool fDisableSafeMode;
        int nCode; // 0: runs
        const char* pszMessage;
    };
    // Rows that meet two refusals at once fix the order of the checks. For example, walletunsafe
    // with safe mode on and no wallet loaded gives -32601, and only with a wallet does it give -2.
    const Case cases[] = {
        {"nosuch", true, false, false, -32601, "Method not found"},
        {"LOCKED", false, false, false, -32601, "Method not found"},
        {"upper", false, false, false, -32601, "Method not found"},
        {"Upper", false, false, false, 0, ""},
        {"walletcmd", false, false, false, -32601, "Method not found (disabled)"},
        {"walletunlocked", false, false, false, -32601, "Method not found (disabled)"},
        {"walletcmd", true, false, false, 0, ""},
        {"unsafe", false, true, false, -2, "Safe mode: test"},
        {"unsafe", false, true, true, 0, ""},
        {"locked", false, true, false, 0, ""},
        {"walletunsafe", true, true, false, -2, "Safe mode: test"},
        // Unknown before disabled before safe mode.
        {"nosuch", false, true, false, -32601, "Method not found"},
        {"walletunsafe", false, true, false, -32601, "Method not found (disabled)"},
    };
    for (const Case& c : cases) {
        // Both options are cleared for each row, so a row does not inherit the mode of the one
        // before.
        mapArgs.erase("-testsafemode");
        mapArgs.erase("-disablesafemode");
        if (c.fSafeMode)
            mapArgs["-testsafemode"] = "";
        if (c.fDisableSafeMode)
            mapArgs["-disablesafemode"] = "1";
        // A null pointer means no wallet. The object lives for one pass of the loop, so its
        // destructor unregisters the lock before the next row.
        std::unique_ptr<WalletLoaded> wallet(c.fWallet ? new WalletLoaded : nullptr);
        // The counter is compared with its earlier value because other tests may already have
        // raised it.
        const int nCallsBefore = locksSeen.nCalls;
        const std::pair<int, std::string> error = ErrorOf([&] { tableTest.execute(c.pszMethod, Array()); });
        EXPECT_EQ(error, std::make_pair(c.nCode, std::string(c.pszMessage))) << c.pszMethod;
        // A refused command must not reach its handler, so the count rises only in the rows that
        // run.
        EXPECT_EQ(locksSeen.nCalls, nCallsBefore + (c.nCode == 0 ? 1 : 0)) << c.pszMethod;
    }
    // -testsafemode=0 is off.
    mapArgs["-testsafemode"] = "0";
    // The last row left -disablesafemode erased, so the command runs here because the mode is off
    // and not because it is overridden.
    EXPECT_EQ(ErrorOf([] { tableTest.execute("unsafe", Array()); }).first, 0);
}

TEST(RPCServerTest, DispatchLocks)
{
    struct Case {
        const char* pszMethod;
        bool fWallet;
        bool fMainHeld;
        bool fWalletHeld;
    };
    // The row "locked" with a wallet shows that both locks are taken whenever a wallet is loaded,
    // even for a command that does not need it. A row marked unlocked gets neither lock, not even
    // when it is a wallet command, so such a handler must do its own locking.
    const Case cases[] = {
        {"locked", false, true, false},
        {"locked", true, true, true},
        {"unlocked", false, false, false},
        {"unlocked", true, false, false},
        {"walletcmd", true, true, true},
        {"walletunlocked", true, false, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<WalletLoaded> wallet(c.fWallet ? new WalletLoaded : nullptr);
        // Cleared so that the flags and the count come from this call alone.
        locksSeen = LocksSeen();
        const Value result = tableTest.execute(c.pszMethod, Array{Value(1), Value(2)});
        // Record returns the number of parameters, so 2 shows that the array reached the handler.
        EXPECT_EQ(result, Value(2));
        EXPECT_EQ(locksSeen.nCalls, 1);
        EXPECT_EQ(locksSeen.fMain, c.fMainHeld) << c.pszMethod << c.fWallet;
        EXPECT_EQ(locksSeen.fWallet, c.fWalletHeld) << c.pszMethod << c.fWallet;
        // Released after the call.
        EXPECT_FALSE(HeldElsewhere(cs_main));
        EXPECT_FALSE(HeldElsewhere(csTestWallet));
    }
}

TEST(RPCServerTest, DispatchMapsExceptions)
{
    // With a wallet loaded, throwstd and typeerror run under both locks, which gives the release
    // checks further down something to prove.
    WalletLoaded wallet;
    // A standard exception becomes an error object with code -1 and its text as the message. An
    // error object thrown by the handler keeps its own code, here -5.
    EXPECT_EQ(ErrorOf([] { tableTest.execute("throwstd", Array()); }), std::make_pair(-1, std::string("boom")));
    EXPECT_EQ(ErrorOf([] { tableTest.execute("throwrpc", Array()); }), std::make_pair(-5, std::string("Invalid Quarnel address")));
    EXPECT_EQ(ErrorOf([] { tableTest.execute("typeerror", Array{Value(1)}); }),
              std::make_pair(-1, std::string("value is type int, expected str")));
    EXPECT_EQ(ErrorOf([] { tableTest.execute("typeerror", Array()); }),
              std::make_pair(-1, std::string("typeerror <text>\nReads a text.")));
    EXPECT_EQ(tableTest.execute("typeerror", Array{Value("x")}), Value("x"));
    // The error object passes through whole.
    try {
        // ErrorOf would reduce the error to a code and a message. Catching the object here also
        // shows that dispatch adds no members and keeps their order.
        tableTest.execute("throwrpc", Array());
        // Reached only if nothing was thrown; otherwise the test would pass without checking
        // anything.
        FAIL();
    } catch (const Object& error) {
        EXPECT_EQ(write_string(Value(error)), "{\"code\":-5,\"message\":\"Invalid Quarnel address\"}");
    }
    // The locks are released however the handler ends.
    EXPECT_FALSE(HeldElsewhere(cs_main));
    EXPECT_FALSE(HeldElsewhere(csTestWallet));

    // An integer beyond what the command reads is refused with -8, never cut to fit.
    const CRPCCommand vInts[] = {
        {"int", [](const Array& params, bool) -> Value { return params[0].get_int(); }, true, true, false},
        {"int64", [](const Array& params, bool) -> Value { return params[0].get_int64(); }, true, true, false},
    };
    const CRPCTable tableInts(vInts, 2);
    struct Case {
        const char* pszMethod;
        Value value;
        const char* pszError; // null: returned as it is
    };
    // The rows sit at the edges of each type. 2147483647 is the largest 32-bit integer, and
    // 4294967297 is 2^32 + 1, which would turn into 1 if only its low 32 bits were kept. Likewise
    // the largest unsigned 64-bit value would turn into -1 as a signed one.
    const Case cases[] = {
        {"int", Value(2147483647), nullptr},
        {"int", Value(-2147483648LL), nullptr},
        {"int", Value(4294967297LL), "Invalid parameter, value 4294967297 is out of range for a 32-bit integer"},
        {"int", Value(std::numeric_limits<int64_t>::min()), "Invalid parameter, value -9223372036854775808 is out of range for a 32-bit integer"},
        {"int64", Value(std::numeric_limits<int64_t>::min()), nullptr},
        {"int64", Value(std::numeric_limits<uint64_t>::max()), "Invalid parameter, value 18446744073709551615 is out of range for a 64-bit integer"},
    };
    for (const Case& c : cases) {
        if (!c.pszError)
            EXPECT_EQ(tableInts.execute(c.pszMethod, Array{c.value}), c.value);
        else
            EXPECT_EQ(ErrorOf([&] { tableInts.execute(c.pszMethod, Array{c.value}); }), std::make_pair(-8, std::string(c.pszError)));
    }
}

TEST(RPCServerTest, RefusalsTakeNoLock)
{
    ArgsGuard args;
    // Set before the threads start, and not changed while they run.
    mapArgs["-testsafemode"] = "1";
    std::promise<void> held, release;
    // The lock has to be held by another thread, because it is recursive and would not block its
    // own holder. The two promises order the steps: held tells that the lock is taken, release
    // lets the holder go.
    std::thread holder([&] {
        LOCK(cs_main);
        held.set_value();
        release.get_future().wait();
    });
    // Without this wait the calls could finish before the lock is taken and prove nothing.
    held.get_future().wait();
    // Run on a thread of its own, so that a call that blocks shows up as a timeout and does not
    // hang the test. The first three calls are refused before any handler runs; throwrpc does run,
    // but its row is marked unlocked.
    auto refusals = std::async(std::launch::async, [] {
        return std::vector<int>{ErrorOf([] { tableTest.execute("nosuch", Array()); }).first,
                                ErrorOf([] { tableTest.execute("walletcmd", Array()); }).first,
                                ErrorOf([] { tableTest.execute("unsafe", Array()); }).first,
                                ErrorOf([] { tableTest.execute("throwrpc", Array()); }).first};
    });
    // The outcome is only noted here. The assertion has to wait until the holder is released and
    // joined, because leaving the test with a joinable thread would end the process, and the
    // future's destructor would wait for calls still blocked on cs_main.
    const bool fDone = refusals.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    holder.join();
    ASSERT_TRUE(fDone) << "a refusal waited for cs_main";
    EXPECT_EQ(refusals.get(), std::vector<int>({-32601, -32601, -2, -5}));
}

TEST(RPCServerTest, HelpListing)
{
    // The listing is made of the first line of each help text, with no newline after the last. No
    // wallet is loaded yet, so the three wallet commands are missing, and silent is missing
    // because it gives no text.
    EXPECT_EQ(tableTest.help(""),
              "Upper [x]\n" // "U" sorts before lower-case letters
              "locked [x]\n"
              "throwrpc\n"
              "throwstd\n"
              "typeerror <text>\n"
              "unlocked [x]\n"
              "unsafe [x]");
    {
        // The scope limits the wallet to these checks; the lookups after it expect wallet commands
        // to be unknown again.
        WalletLoaded wallet;
        EXPECT_EQ(tableTest.help(""),
                  "Upper [x]\nlocked [x]\nthrowrpc\nthrowstd\ntypeerror <text>\nunlocked [x]\nunsafe [x]\n"
                  "walletcmd [x]\nwalletunlocked [x]\nwalletunsafe [x]");
        EXPECT_EQ(tableTest.help("walletcmd"), "walletcmd [x]\nRecords the locks it runs under.");
    }
    EXPECT_EQ(tableTest.help("locked"), "locked [x]\nRecords the locks it runs under.");
    // A wallet command without a wallet is answered like a name that does not exist. The answer is
    // an ordinary result and not an error.
    EXPECT_EQ(tableTest.help("walletcmd"), "help: unknown command: walletcmd");
    EXPECT_EQ(tableTest.help("nosuch"), "help: unknown command: nosuch");
    EXPECT_EQ(tableTest.help("silent"), "help: unknown command: silent");

    // A handler whose help path throws something other than a standard exception ends
    // the listing, and the exception reaches the caller.
    const CRPCCommand vOdd[] = {{"a", &Record<1>, true, true, false}, {"b", &Silent, true, true, false},
                                {"c", [](const Array&, bool) -> Value { throw JSONRPCError(-1, "odd"); }, true, true, false}};
    const CRPCTable tableOdd(vOdd, 3);
    // The listing calls the handlers in turn, so it fails on "c" although "a" has a usable text.
    EXPECT_EQ(ErrorOf([&] { tableOdd.help(""); }), std::make_pair(-1, std::string("odd")));
    // Asking for one command runs that handler alone, so "c" does no harm here. The text says
    // "locked" because it comes from Record<1>, not from the row's name.
    EXPECT_EQ(tableOdd.help("a"), "locked [x]\nRecords the locks it runs under.");
}

//
// The node's own table
//

TEST(RPCServerTest, HelpCommand)
{
    // The exact listing with no wallet loaded. Adding, removing or renaming a command outside the
    // wallet, or changing its usage line, has to be matched here in sorted order.
    const Value listing("addnode <node> <add|remove|onetry>\n"
                        "createrawtransaction [{\"txid\":txid,\"vout\":n},...] {address:amount,...}\n"
                        "decoderawtransaction <hex string>\n"
                        "decodescript <hex string>\n"
                        "getaddednodeinfo <dns> [node]\n"
                        "getbestblockhash\n"
                        "getblock <hash> [txinfo]\n"
                        "getblockbynumber <number> [txinfo]\n"
                        "getblockcount\n"
                        "getblockhash <index>\n"
                        "getblocktemplate [params]\n"
                        "getcheckpoint\n"
                        "getconnectioncount\n"
                        "getdifficulty\n"
                        "getinfo\n"
                        "getmininginfo\n"
                        "getnettotals\n"
                        "getnetworkinfo\n"
                        "getpeerinfo\n"
                        "getrawmempool\n"
                        "getrawtransaction <txid> [verbose=0]\n"
                        "getstakesubsidy <hex string>\n"
                        "getstakinginfo\n"
                        "getsubsidy [nTarget]\n"
                        "help [command]\n"
                        "makekeypair [prefix]\n"
                        "ping\n"
                        "sendalert <message> <privatekey> <minver> <maxver> <priority> <id> [cancelupto]\n"
                        "sendrawtransaction <hex string>\n"
                        "signrawtransaction <hex string> [{\"txid\":txid,\"vout\":n,\"scriptPubKey\":hex,\"redeemScript\":hex},...] [<privatekey1>,...] [sighashtype=\"ALL\"]\n"
                        "stop\n"
                        "submitblock <hex data> [optional-params-obj]\n"
                        "validateaddress <quarneladdress>\n"
                        "validatepubkey <quarnelpubkey>\n"
                        "verifymessage <quarneladdress> <signature> <message>");
    EXPECT_EQ(tableRPC.execute("help", Array()), listing);
    EXPECT_EQ(tableRPC.execute("help", Array{Value("")}), listing);
    EXPECT_EQ(tableRPC.execute("help", Array{Value("help")}), Value("help [command]\nList commands, or get help for a command."));
    EXPECT_EQ(tableRPC.execute("help", Array{Value("stop")}), Value("stop\nStop Quarnel server."));
    EXPECT_EQ(tableRPC.execute("help", Array{Value("getinfo")}),
              Value("getinfo\nReturns an object containing various state info."));
    // Through dispatch too, an unknown name comes back as a normal result.
    EXPECT_EQ(tableRPC.execute("help", Array{Value("nosuch")}), Value("help: unknown command: nosuch"));
    // The handler's own failures pass through dispatch, so the type error arrives as an error
    // object with code -1 and not as the bare exception with 0.
    EXPECT_EQ(ErrorOf([] { tableRPC.execute("help", Array{Value(1)}); }),
              std::make_pair(-1, std::string("value is type int, expected str")));
    // More than one parameter makes the command throw its own help text.
    EXPECT_EQ(ErrorOf([] { tableRPC.execute("help", Array{Value("a"), Value("b")}); }),
              std::make_pair(-1, std::string("help [command]\nList commands, or get help for a command.")));
    EXPECT_EQ(ErrorOf([] { tableRPC.execute("Help", Array()); }), std::make_pair(-32601, std::string("Method not found")));
    // Safe mode does not stop either command.
    ArgsGuard args;
    // The guard declared just above takes this option away again when the test ends.
    mapArgs["-testsafemode"] = "1";
    EXPECT_EQ(tableRPC.execute("help", Array{Value("stop")}), Value("stop\nStop Quarnel server."));
}

TEST(RPCServerTest, StopCommand)
{
    // The flag is global to the process, so it is set to a known state before the first check.
    fRequestShutdown = false;
    // Two parameters are too many. The usage text comes back as an error, and the check after it
    // makes sure that no shutdown was requested on the way.
    EXPECT_EQ(ErrorOf([] { tableRPC.execute("stop", Array{Value(1), Value(2)}); }),
              std::make_pair(-1, std::string("stop\nStop Quarnel server.")));
    EXPECT_FALSE(ShutdownRequested());

    // The command only raises the flag and returns its reply, which is why the test can go on
    // after it.
    EXPECT_EQ(tableRPC.execute("stop", Array()), Value("Quarnel server stopping"));
    EXPECT_TRUE(ShutdownRequested());
    // Cleared so that the next check depends on the second call and cannot pass on the flag left
    // by the first.
    fRequestShutdown = false;

    // A single parameter is accepted and its type is not checked: even an object stops the server.
    EXPECT_EQ(tableRPC.execute("stop", Array{Value(Object())}), Value("Quarnel server stopping"));
    EXPECT_TRUE(ShutdownRequested());
    // Leaves no pending shutdown behind for tests that run later in the same process.
    fRequestShutdown = false;
}

} // namespace
