// Every command of the table that writes no file of its own, stops nothing, dials
// nothing and has bounded work, called with random parameter arrays on a node with a
// funded wallet: each call ends in a result or a JSON-RPC error object, never in a
// crash, a hang or another kind of exception (the sanitizers watch the rest).
#include "main.h"
#include "test/rpcwalletfunds_test_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>

using namespace rpcwallet_test;
using json::Array;
using json::Object;
using json::Pair;
using json::Value;

namespace {

// Commands left out, and why: they stop the node, write a file named by the caller,
// reach out to other hosts, or do work the caller can make unbounded (a key pool of any
// size, a key search for any prefix).
const std::set<std::string> setSkipped = {
    "stop",         "addnode",       "getaddednodeinfo", "backupwallet", "dumpwallet",
    "importwallet", "encryptwallet", "keypoolrefill",    "makekeypair",
};

class RPCRandomCallTest : public RPCWalletTest
{
protected:
    Value RandomValue(std::mt19937& rng, int nDepth = 0)
    {
        std::uniform_int_distribution<int> pick(0, nDepth > 1 ? 22 : 25);
        switch (pick(rng)) {
        case 0: return Value();
        case 1: return true;
        case 2: return false;
        case 3: return 0;
        case 4: return 1;
        case 5: return -1;
        case 6: return INT_MAX;
        case 7: return INT_MIN;
        case 8: return (int64_t)1 << 32;
        case 9: return 0.5;
        case 10: return 1e-9;
        case 11: return 1e20;
        case 12: return -0.0001;
        case 13: return "";
        case 14: return "*";
        case 15: return "zz";
        case 16: return "51";
        case 17: return std::string(64, 'a');
        case 18: return vAddresses[rng() % vAddresses.size()];
        case 19: return HexStr(vPubKeys[rng() % vPubKeys.size()]);
        case 20: return std::string(1000, 'q');
        case 21: return (int)(rng() % 20);
        case 22: return Tip()->GetBlockHash().GetHex();
        case 23: {
            Array a;
            for (unsigned int i = rng() % 4; i > 0; i--)
                a.push_back(RandomValue(rng, nDepth + 1));
            return a;
        }
        case 24: {
            Object o;
            for (unsigned int i = rng() % 4; i > 0; i--)
                o.push_back(Pair(vAddresses[rng() % vAddresses.size()], RandomValue(rng, nDepth + 1)));
            return o;
        }
        default: {
            Array a;
            for (unsigned int i = rng() % 4; i > 0; i--)
                a.push_back(rng() % 2 ? Value(vAddresses[rng() % vAddresses.size()])
                                      : Value(HexStr(vPubKeys[rng() % vPubKeys.size()])));
            return a;
        }
        }
    }

    std::vector<std::string> vAddresses;
    std::vector<std::vector<unsigned char>> vPubKeys;
};

TEST_F(RPCRandomCallTest, EveryCallEndsInAResultOrAJSONRPCError)
{
    ASSERT_NE(MinePoW(6), nullptr);
    vAddresses.push_back(Ok("getnewaddress", Params("a")).get_str());
    vAddresses.push_back(NewOtherWallet("b.dat"));
    vAddresses.push_back(Ok("addredeemscript", Params("51")).get_str());
    vAddresses.push_back("notanaddress");
    const CPubKey own = key.GetPubKey();
    vPubKeys.emplace_back(own.begin(), own.end());
    vPubKeys.push_back(ParseHex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"));

    std::vector<std::string> vMethods;
    for (const std::string& strLine : [] {
             std::vector<std::string> v;
             std::string strHelp = tableRPC.help("");
             size_t nPos = 0;
             while (nPos <= strHelp.size()) {
                 const size_t nEnd = std::min(strHelp.find('\n', nPos), strHelp.size());
                 v.push_back(strHelp.substr(nPos, nEnd - nPos));
                 nPos = nEnd + 1;
             }
             return v;
         }()) {
        const std::string strName = strLine.substr(0, strLine.find(' '));
        if (!setSkipped.count(strName) && tableRPC[strName])
            vMethods.push_back(strName);
    }
    ASSERT_GE(vMethods.size(), 25u);

    std::mt19937 rng(32);
    std::map<std::string, int> mapResults, mapErrors;
    for (int i = 0; i < 3000; i++) {
        if (i % 500 == 0) {
            if (rng() % 2)
                EnableAccounts();
            else
                mapArgs.erase("-enableaccounts");
        }
        const std::string& strMethod = vMethods[rng() % vMethods.size()];
        Array params;
        for (unsigned int n = rng() % 7; n > 0; n--)
            params.push_back(RandomValue(rng));
        try {
            tableRPC.execute(strMethod, params);
            mapResults[strMethod]++;
        } catch (const Object& err) {
            const Value& code = json::find_value(err, "code");
            const Value& message = json::find_value(err, "message");
            ASSERT_EQ(code.type(), json::int_type) << strMethod;
            ASSERT_EQ(message.type(), json::str_type) << strMethod;
            ASSERT_NE(code.get_int(), 0) << strMethod;
            mapErrors[strMethod]++;
        } catch (...) {
            FAIL() << strMethod << " " << json::write_string(Value(params), false) << " raised something else";
        }
    }
    // The wallet's own commands were reached, and some of them succeeded.
    for (const char* psz : {"getbalance", "listtransactions", "sendtoaddress", "addmultisigaddress"})
        EXPECT_GT(mapResults[psz] + mapErrors[psz], 0) << psz;
    int nSucceeded = 0;
    for (const auto& item : mapResults)
        nSucceeded += item.second;
    EXPECT_GT(nSucceeded, 100);
}

} // namespace
