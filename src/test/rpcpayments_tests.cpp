// The payment commands on a regression-test node: payments to one address and to many
// in the object's order, account charges, comments, burns and their scripts, the fee
// setting, and the refusals of a locked wallet and of one unlocked for staking only.
#include "main.h"
#include "script.h"
#include "sign.h"
#include "standard.h"
#include "utilstrencodings.h"
#include "test/rpcwalletfunds_test_util.h"
#include "txmempool.h"

#include <gtest/gtest.h>

using namespace rpcwallet_test;
using json::Array;
using json::Object;
using json::Pair;
using json::Value;

namespace {

const int64_t COIN_ = 100000000;

class RPCPaymentsTest : public RPCWalletTest
{
protected:
    // The transaction's outputs that pay the scripts of other people, in order.
    std::vector<std::pair<std::string, int64_t>> Paid(const CTransaction& tx)
    {
        std::vector<std::pair<std::string, int64_t>> v;
        for (const CTxOut& txout : tx.vout) {
            CTxDestination dest;
            // Change pays the wallet itself and is dropped here, so a result compares equal
            // wherever the change output stands. Outputs without a readable destination are
            // dropped too; the rest keep their order.
            if (ExtractDestination(txout.scriptPubKey, dest) && !IsMine(*wallet, dest))
                v.emplace_back(CTovisanAddress(dest).ToString(), txout.nValue);
        }
        return v;
    }

    size_t WalletTxCount()
    {
        // Tests take this count before a group of refused calls and compare it afterwards, since a
        // refusal must leave no transaction behind.
        LOCK(wallet->cs_wallet);
        return wallet->mapWallet.size();
    }

    std::map<std::string, std::string> ExtraValues(const std::string& strTxid)
    {
        LOCK(wallet->cs_wallet);
        uint256 hash;
        hash.SetHex(strTxid);
        // The map is returned by copy, so the caller needs no lock to read it. An unknown id makes
        // at() throw, where operator[] would add an empty entry.
        return wallet->mapWallet.at(hash).mapExtraValues;
    }
};

TEST_F(RPCPaymentsTest, SendToAddressPaysKeysAndScriptsAndStoresOnlyRealComments)
{
    const std::string strTheirs = NewOtherWallet("b.dat");
    ASSERT_NE(MinePoW(4), nullptr);

    const std::string strTxid = Ok("sendtoaddress", Params(strTheirs, 1.25, "for the bike", "Bob")).get_str();
    ASSERT_EQ(strTxid.size(), 64u);
    {
        LOCK(cs_main);
        uint256 hash;
        hash.SetHex(strTxid);
        EXPECT_TRUE(mempool.exists(hash));
    }
    EXPECT_EQ(Paid(WalletTx(strTxid)), (std::vector<std::pair<std::string, int64_t>>{{strTheirs, 125000000}}));
    EXPECT_EQ(ExtraValues(strTxid), (std::map<std::string, std::string>{{"comment", "for the bike"}, {"to", "Bob"}}));

    // Null and "" store nothing; an integer is a type error.
    const std::string strTx2 = Ok("sendtoaddress", Params(strTheirs, 1, Value(), "")).get_str();
    EXPECT_TRUE(ExtraValues(strTx2).empty());
    const std::string strTx3 = Ok("sendtoaddress", Params(strTheirs, 1, "", "x")).get_str();
    EXPECT_EQ(ExtraValues(strTx3), (std::map<std::string, std::string>{{"to", "x"}}));
    // Taken after three payments. Of the calls below only the one to the script address succeeds,
    // hence this count plus one at the end.
    const size_t nCount = WalletTxCount();
    EXPECT_EQ(Call("sendtoaddress", Params(strTheirs, 1, 5)).nCode, -1);

    // A script address gets a pay-to-script-hash output.
    const std::string strScript =
        Ok("addredeemscript", Params(HexStr(std::vector<unsigned char>{0x51}))).get_str();
    const std::string strTx4 = Ok("sendtoaddress", Params(strScript, 2)).get_str();
    bool fFound = false;
    // Form and value are tested on the same output, so change cannot pass for the payment by its
    // value alone.
    for (const CTxOut& txout : WalletTx(strTx4).vout)
        if (txout.scriptPubKey.IsPayToScriptHash() && txout.nValue == 2 * COIN_)
            fFound = true;
    EXPECT_TRUE(fFound);

    // Each row holds parameters, code and message. Zero, a negative amount and one far beyond the
    // range fail as amounts with -3, while 10000000 is a valid amount and fails with -4 for lack
    // of coins. The number 1 is accepted above, but the string "1" is a type error.
    const std::vector<std::pair<Array, std::pair<int, std::string>>> vBad = {
        {Params("nonsense", 1), {-5, "Invalid Quarnel address"}},
        {Params(strTheirs, 0), {-3, "Invalid amount"}},
        {Params(strTheirs, -1), {-3, "Invalid amount"}},
        {Params(strTheirs, 100000000000.0), {-3, "Invalid amount"}},
        {Params(strTheirs, "1"), {-1, "value is type str, expected real"}},
        {Params(strTheirs, 10000000), {-4, "Insufficient funds"}},
    };
    for (const auto& bad : vBad) {
        const Reply reply = Call("sendtoaddress", bad.first);
        EXPECT_EQ(reply.nCode, bad.second.first);
        EXPECT_EQ(reply.strMessage, bad.second.second);
    }
    EXPECT_EQ(WalletTxCount(), nCount + 1);
}

TEST_F(RPCPaymentsTest, SendManyKeepsTheObjectsOrderAndRefusesARepeatedAddressFirst)
{
    std::vector<std::string> vAddr;
    for (int i = 0; i < 5; i++)
        vAddr.push_back(NewOtherWallet("o" + std::to_string(i) + ".dat"));
    ASSERT_NE(MinePoW(4), nullptr);

    Object sendTo;
    // The order 3, 0, 4, 1 differs from the order of creation, and the amounts 2, 0.5, 2.5 and 1
    // all differ, so a reordered or swapped output shows up. Address 2 is kept for the refusals
    // below.
    for (int i : {3, 0, 4, 1})
        sendTo.push_back(Pair(vAddr[i], (i + 1) * 0.5));
    const std::string strTxid = Ok("sendmany", Params("", sendTo, 1, "payroll")).get_str();
    const CTransaction tx = WalletTx(strTxid);
    EXPECT_EQ(Paid(tx), (std::vector<std::pair<std::string, int64_t>>{
                            {vAddr[3], 2 * COIN_}, {vAddr[0], COIN_ / 2}, {vAddr[4], 5 * COIN_ / 2}, {vAddr[1], COIN_}}));
    EXPECT_EQ(ExtraValues(strTxid), (std::map<std::string, std::string>{{"comment", "payroll"}}));
    {
        LOCK(wallet->cs_wallet);
        EXPECT_EQ(wallet->mapWallet.at(tx.GetHash()).strSendingAccount, "");
    }

    // Refusals before any coin is touched: nothing new in the wallet or the pool.
    const size_t nCount = WalletTxCount();
    unsigned int nPool;
    {
        LOCK(cs_main);
        nPool = mempool.size();
    }
    Object dup;
    dup.push_back(Pair(vAddr[0], 1));
    dup.push_back(Pair(vAddr[1], 1));
    dup.push_back(Pair(vAddr[0], 2));
    // The two amounts for the repeated address, 1 and 2, are not added up: the whole call is
    // refused and names the address.
    Reply reply = Call("sendmany", Params("", dup));
    EXPECT_EQ(reply.nCode, -8);
    EXPECT_EQ(reply.strMessage, "Invalid parameter, duplicated address: " + vAddr[0]);

    Object invalidFirst;
    invalidFirst.push_back(Pair(vAddr[0], 1));
    // The entries are checked in order: the bad address in second place is met before the repeat
    // in third, so the code is -5 and not -8.
    invalidFirst.push_back(Pair("xyz", 1));
    invalidFirst.push_back(Pair(vAddr[0], 1));
    reply = Call("sendmany", Params("", invalidFirst));
    EXPECT_EQ(reply.nCode, -5);
    EXPECT_EQ(reply.strMessage, "Invalid Quarnel address: xyz");

    Object zero;
    zero.push_back(Pair(vAddr[2], 0));
    EXPECT_EQ(Call("sendmany", Params("", zero)).nCode, -3);

    // With nothing to pay, an empty object gets past the checks on entries and balance and fails
    // when the transaction is made.
    reply = Call("sendmany", Params("", Object()));
    EXPECT_EQ(reply.nCode, -4);
    EXPECT_EQ(reply.strMessage, "Transaction creation failed");

    Object tooMuch;
    tooMuch.push_back(Pair(vAddr[2], 1));
    // Nothing was credited to the account "empty", so it cannot cover 1 coin although the wallet
    // as a whole holds enough.
    reply = Call("sendmany", Params("empty", tooMuch));
    EXPECT_EQ(reply.nCode, -6);
    EXPECT_EQ(reply.strMessage, "Account has insufficient funds");
    EXPECT_EQ(Call("sendmany", Params("*", tooMuch)).nCode, -11);
    EXPECT_EQ(Call("sendmany", Params("", Array())).nCode, -1);

    EXPECT_EQ(WalletTxCount(), nCount);
    {
        LOCK(cs_main);
        EXPECT_EQ(mempool.size(), nPool);
    }
}

TEST_F(RPCPaymentsTest, SendFromChargesTheAccountAtItsMinimumDepth)
{
    const std::string strTheirs = NewOtherWallet("b.dat");
    ASSERT_NE(MinePoW(4), nullptr);
    const std::string strMine = Ok("getnewaddress", Params("travel")).get_str();
    // This credits 5 coins to "travel". No block follows, so the credit stays at depth 0.
    Ok("sendtoaddress", Params(strMine, 5));

    // Unconfirmed: only minconf 0 sees it.
    Reply reply = Call("sendfrom", Params("travel", strTheirs, 1));
    EXPECT_EQ(reply.nCode, -6);
    EXPECT_EQ(reply.strMessage, "Account has insufficient funds");
    const std::string strTxid = Ok("sendfrom", Params("travel", strTheirs, 1, 0, "train", "rail co")).get_str();
    {
        LOCK(wallet->cs_wallet);
        uint256 hash;
        hash.SetHex(strTxid);
        EXPECT_EQ(wallet->mapWallet.at(hash).strSendingAccount, "travel");
    }
    EXPECT_EQ(ExtraValues(strTxid), (std::map<std::string, std::string>{{"comment", "train"}, {"to", "rail co"}}));
    EnableAccounts();
    // The account had 5 coins, sent 1 and is charged the fee as well: 500000000 - 100000000 -
    // 10000 = 399990000.
    EXPECT_EQ(Amount(Ok("getbalance", Params("travel", 0))), 4 * COIN_ - 10000);

    EXPECT_EQ(Call("sendfrom", Params("*", strTheirs, 1)).nCode, -11);
    EXPECT_EQ(Call("sendfrom", Params("travel", "bad", 1)).nCode, -5);
    EXPECT_EQ(Call("sendfrom", Params("travel", strTheirs, 0)).nCode, -3);
}

TEST_F(RPCPaymentsTest, LockedAndStakingOnlyWalletsAreRefusedAsEachCommandSays)
{
    const std::string strTheirs = NewOtherWallet("b.dat");
    ASSERT_NE(MinePoW(4), nullptr);
    Object sendTo;
    sendTo.push_back(Pair(strTheirs, 1));
    // Address and coins are made ready before this, because the wallet is locked from here on; the
    // first loop relies on that.
    ASSERT_TRUE(wallet->EncryptStore());

    const std::string strLocked = "Error: Please enter the wallet passphrase with walletpassphrase first.";
    const std::string strStaking = "Error: Wallet is unlocked for staking only.";
    const std::string strWalletStaking = "Error: Wallet unlocked for staking only, unable to create transaction.";
    // One command with its answers in both states. When only staking is allowed, sendtoaddress and
    // burn report that no transaction could be created, with -4; the other commands keep the code
    // -13 and change only the text.
    struct Row {
        const char* pszMethod;
        Array params;
        int nCodeLocked;
        std::string strLocked;
        int nCodeStaking;
        std::string strStaking;
    };
    // The address given to signmessage is invalid, yet the lock error is expected, so the lock
    // must be checked before the address.
    const Row rows[] = {
        {"sendtoaddress", Params(strTheirs, 1), -13, strLocked, -4, strWalletStaking},
        {"burn", Params(1), -13, strLocked, -4, strWalletStaking},
        {"sendfrom", Params("", strTheirs, 1), -13, strLocked, -13, strStaking},
        {"sendmany", Params("", sendTo), -13, strLocked, -13, strStaking},
        {"signmessage", Params("nonsense", "text"), -13, strLocked, -13, strStaking},
    };
    for (const Row& row : rows) {
        const Reply reply = Call(row.pszMethod, row.params);
        EXPECT_EQ(reply.nCode, row.nCodeLocked) << row.pszMethod;
        EXPECT_EQ(reply.strMessage, row.strLocked) << row.pszMethod;
    }
    // The amount is looked at before the lock.
    EXPECT_EQ(Call("sendtoaddress", Params(strTheirs, 0)).nCode, -3);
    EXPECT_EQ(Call("burn", Params(-1)).nCode, -3);

    // The store is unlocked first, so that the flag set next is the only restriction left when the
    // second loop runs.
    ASSERT_TRUE(wallet->UnlockStore());
    fWalletUnlockStakingOnly = true;
    const size_t nCount = WalletTxCount();
    for (const Row& row : rows) {
        const Reply reply = Call(row.pszMethod, row.params);
        EXPECT_EQ(reply.nCode, row.nCodeStaking) << row.pszMethod;
        EXPECT_EQ(reply.strMessage, row.strStaking) << row.pszMethod;
    }
    EXPECT_EQ(WalletTxCount(), nCount);

    // Clearing the flag is enough for the same sendfrom to succeed, so the refusals above came
    // from the flag and not from missing coins.
    fWalletUnlockStakingOnly = false;
    EXPECT_EQ(Call("sendfrom", Params("", strTheirs, 1)).nCode, 0);
}

TEST_F(RPCPaymentsTest, BurnScriptsWithoutWithEmptyAndWithData)
{
    ASSERT_NE(MinePoW(4), nullptr);
    struct Case {
        Array params;
        std::vector<unsigned char> script;
        int64_t nValue;
    };
    std::vector<unsigned char> v80(80, 0xab);
    // Up to 75 bytes are pushed with a single length byte, like 0x03 below. 80 bytes need 0x4c and
    // then the length, giving a script of 3 + 80 = 83 bytes.
    std::vector<unsigned char> script80 = {0x6a, 0x4c, 80};
    script80.insert(script80.end(), v80.begin(), v80.end());
    // Leaving the data out differs from passing an empty string: the first gives 0x6a alone, the
    // second adds an empty push, 0x00. With that empty string an amount of 0 is accepted.
    const Case cases[] = {
        {Params(0.5), {0x6a}, COIN_ / 2},
        {Params(0, ""), {0x6a, 0x00}, 0},
        {Params(1, "0102ff"), {0x6a, 0x03, 0x01, 0x02, 0xff}, COIN_},
        {Params(0.25, HexStr(v80)), script80, COIN_ / 4},
    };
    for (const Case& c : cases) {
        const Reply reply = Call("burn", c.params);
        ASSERT_EQ(reply.nCode, 0) << reply.strMessage;
        const CTransaction tx = WalletTx(reply.result.get_str());
        bool fFound = false;
        // The size is tested before the first byte is read. Change is passed over, and fFound
        // makes the test fail when no burn output exists.
        for (const CTxOut& txout : tx.vout)
            if (txout.scriptPubKey.size() > 0 && txout.scriptPubKey[0] == 0x6a) {
                EXPECT_EQ(std::vector<unsigned char>(txout.scriptPubKey.begin(), txout.scriptPubKey.end()), c.script);
                EXPECT_EQ(txout.nValue, c.nValue);
                fFound = true;
            }
        EXPECT_TRUE(fFound);
    }

    // Bad data is reported before the amount.
    Reply reply = Call("burn", Params(-1, "zz"));
    EXPECT_EQ(reply.nCode, -8);
    EXPECT_EQ(reply.strMessage, "data must be hexadecimal string (not 'zz')");
    EXPECT_EQ(Call("burn", Params(1, "abc")).nCode, -8);
    EXPECT_EQ(Call("burn", Params(1, 5)).nCode, -1);
    EXPECT_EQ(Call("burn", Params(-1)).strMessage, "Invalid amount");
}

TEST_F(RPCPaymentsTest, SetTxFeeRoundsDownToWholeCents)
{
    const std::string strUsage = "settxfee <amount>\n<amount> is a real and is rounded down to a multiple of 0.01";
    struct Case {
        Value amount;
        int nCode;
        int64_t nFee; // when accepted
    };
    // Amounts are cut, not rounded to the nearest: 0.0199 is 1990000 units and becomes 1000000.
    // 0.0001 and 0.0099 are accepted and come down to a fee of 0, while 0.00009999 is too small
    // and is refused with the usage text.
    const Case cases[] = {
        {Value(0.00009999), -1, 0}, {Value(0.0001), 0, 0},       {Value(0.0099), 0, 0},
        {Value(0.019), 0, 1000000}, {Value(0.0150), 0, 1000000}, {Value(0.0199), 0, 1000000},
        {Value(1), 0, 100000000},   {Value(0.37), 0, 37000000},  {Value(0), -3, 0},
        {Value(-0.5), -3, 0},       {Value("0.1"), -1, 0},
    };
    for (const Case& c : cases) {
        // 777 is no multiple of 1000000, so no accepted amount can produce it; finding it
        // afterwards proves that a refused call left the fee alone.
        nTransactionFee = 777;
        const Reply reply = Call("settxfee", Params(c.amount));
        EXPECT_EQ(reply.nCode, c.nCode) << json::write_string(c.amount, false);
        if (c.nCode == 0) {
            EXPECT_EQ(reply.result.get_bool(), true);
            EXPECT_EQ(nTransactionFee, c.nFee) << json::write_string(c.amount, false);
        } else {
            EXPECT_EQ(nTransactionFee, 777);
        }
        // The string "0.1" shares the code -1 but is a type error, so it is kept out of the check
        // for the usage text.
        if (c.nCode == -1 && c.amount.type() != json::str_type) {
            EXPECT_EQ(reply.strMessage, strUsage);
        }
    }

    // The next payment pays the new fee.
    const std::string strTheirs = NewOtherWallet("b.dat");
    ASSERT_NE(MinePoW(4), nullptr);
    Ok("settxfee", Params(0.02));
    const std::string strTxid = Ok("sendtoaddress", Params(strTheirs, 1)).get_str();
    // The lock is held to the end of the test because wtx refers into the wallet's map.
    LOCK(wallet->cs_wallet);
    uint256 hash;
    hash.SetHex(strTxid);
    const CWalletTx& wtx = wallet->mapWallet.at(hash);
    // The wallet funds every input, so debit minus all outputs, change included, is the fee paid:
    // 0.02 coins, or 2000000 units.
    EXPECT_EQ(wtx.GetDebit() - wtx.GetValueOut(), 2000000);
}

} // namespace
