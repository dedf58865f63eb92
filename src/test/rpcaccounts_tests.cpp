// The account and address commands on a regression-test node: the account switch, new
// addresses and keys, an account's receiving address, labels, balances, received
// amounts and moves; and the help texts of the wallet command families.
#include "rpcwallet.h"

#include "key.h"
#include "main.h"
#include "test/reset_hooks.h"
#include "test/rpcwalletfunds_test_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

using namespace rpcwallet_test;
using json::Array;
using json::Object;
using json::Value;

namespace {

// Amounts are compared in base units, 100000000 to the coin, so a 2.5 passed to a command shows up
// as 250000000 in the checks.
const int64_t COIN_ = 100000000;
// What one mined block adds to the expected wallet balance once its coinbase is mature; the
// balance test counts in multiples of it.
const int64_t REWARD = POW_BLOCK_REWARD;

// The refusal is compared as a whole text, line breaks included, so rewording it in the command
// has to be matched here.
const char* const ACCOUNTS_OFF =
    "Accounting API is deprecated and will be removed in future.\n"
    "It can easily result in negative or odd balances if misused or misunderstood, which has happened in the field.\n"
    "If you still want to enable it, add to your config file enableaccounts=1\n";
// The second refusal, reached once accounts are enabled while staking is still on.
const char* const ACCOUNTS_STAKING = "If you want to use accounting API, staking must be disabled, add to your config file staking=0\n";

class RPCAccountsTest : public RPCWalletTest
{
};

// Runs the same six calls under five settings of the two arguments. Whether getbalance is refused
// depends on its parameter: a named account or "" is switched, while no parameter or "*" asks for
// the whole wallet and runs under every setting.
TEST_F(RPCAccountsTest, TheAccountSwitchRefusesAccountCommandsUntilAccountsAreOnAndStakingOff)
{
    ASSERT_NE(MinePoW(4), nullptr);
    // The empty name is an account too, so getbalance with "" belongs in this list. The two
    // listing commands are refused even without parameters.
    const std::vector<std::pair<std::string, Array>> vSwitched = {
        {"getbalance", Params("acc")},
        {"getbalance", Params("", 0)},
        {"getreceivedbyaccount", Params("acc")},
        {"move", Params("a", "b", 1)},
        {"listaccounts", Array()},
        {"listreceivedbyaccount", Array()},
    };
    // A null in the first two fields leaves the argument unset, which is a different case from
    // setting it to "0".
    struct Setting {
        const char* pszEnable;
        const char* pszStaking;
        const char* pszText; // null: the command runs
    };
    // The first row fails both conditions, since staking counts as on when its argument is unset
    // (the second row shows this), and the reply is the accounts text. So the accounts argument is
    // tested before the staking one, and a user is told about staking only after enabling
    // accounts.
    const Setting settings[] = {
        {nullptr, nullptr, ACCOUNTS_OFF},
        {"1", nullptr, ACCOUNTS_STAKING},
        {"1", "1", ACCOUNTS_STAKING},
        {"0", "0", ACCOUNTS_OFF},
        {"1", "0", nullptr},
    };
    for (const Setting& setting : settings) {
        // mapArgs is global and keeps the previous row's values, so both arguments are erased
        // first; otherwise a null in this row would silently mean the last row's setting.
        mapArgs.erase("-enableaccounts");
        mapArgs.erase("-staking");
        if (setting.pszEnable)
            mapArgs["-enableaccounts"] = setting.pszEnable;
        if (setting.pszStaking)
            mapArgs["-staking"] = setting.pszStaking;
        for (const auto& call : vSwitched) {
            const Reply reply = Call(call.first, call.second);
            // A refusal is the general error -1 and is told apart by its text alone, so both code
            // and text are compared.
            if (setting.pszText) {
                EXPECT_EQ(reply.nCode, -1) << call.first;
                EXPECT_EQ(reply.strMessage, setting.pszText) << call.first;
            } else {
                EXPECT_EQ(reply.nCode, 0) << call.first << ": " << reply.strMessage;
            }
        }
        // Never switched off.
        EXPECT_EQ(Call("getbalance").nCode, 0);
        EXPECT_EQ(Call("getbalance", Params("*")).nCode, 0);
        EXPECT_EQ(Call("getbalance", Params("*", 0)).nCode, 0);
        // Giving a new address a label is not an account command, so it works in all five settings
        // even though it takes an account name.
        EXPECT_EQ(Call("getnewaddress", Params("acc")).nCode, 0);
        EXPECT_EQ(Call("listreceivedbyaddress").nCode, 0);
    }
    // The account is read only after the switch: "*" still gets the switch's text.
    mapArgs.erase("-enableaccounts");
    EXPECT_EQ(Call("getreceivedbyaccount", Params("*")).strMessage, ACCOUNTS_OFF);
    EnableAccounts();
    // With the switch out of the way the name itself is examined: "*" stands for the whole wallet
    // elsewhere and is refused as an account name with -11.
    EXPECT_EQ(Call("getreceivedbyaccount", Params("*")).nCode, -11);
    EXPECT_EQ(Call("getbalance", Params("*", "1")).nCode, -1); // minconf must be an integer
}

// Follows the key pool and the address book through refused and successful requests, then reaches
// the one failure that a valid name can meet: no key left to hand out.
TEST_F(RPCAccountsTest, NewAddressesAndKeysAreLabelledAndStarDrawsNoKey)
{
    size_t nPool, nBook;
    {
        LOCK(wallet->cs_wallet);
        // Filling the pool before taking its size gives a fixed starting point. A key drawn later
        // then shows as a smaller pool, and the two refused calls must leave the size as it is.
        wallet->TopUpKeyPool();
        nPool = wallet->setKeyPool.size();
        nBook = wallet->mapAddressBook.size();
    }
    const Reply star = Call("getnewaddress", Params("*"));
    EXPECT_EQ(star.nCode, -11);
    EXPECT_EQ(star.strMessage, "Invalid account name");
    EXPECT_EQ(Call("getnewpubkey", Params("*")).nCode, -11);
    {
        LOCK(wallet->cs_wallet);
        // An unchanged pool and an unchanged address book together show that the refusal of "*"
        // costs no key and leaves no label behind.
        EXPECT_EQ(wallet->setKeyPool.size(), nPool);
        EXPECT_EQ(wallet->mapAddressBook.size(), nBook);
    }

    const CTovisanAddress addrDefault(Ok("getnewaddress").get_str());
    const CTovisanAddress addrLabelled(Ok("getnewaddress", Params("shop")).get_str());
    ASSERT_TRUE(addrDefault.IsValid());
    ASSERT_TRUE(addrLabelled.IsValid());
    EXPECT_NE(addrDefault, addrLabelled);
    // Without a parameter the new address gets the label "", which is the default account.
    EXPECT_EQ(Ok("getaccount", Params(addrDefault.ToString())).get_str(), "");
    EXPECT_EQ(Ok("getaccount", Params(addrLabelled.ToString())).get_str(), "shop");
    {
        LOCK(wallet->cs_wallet);
        // The count shows that the empty label is stored as an entry of its own. Two addresses
        // have been drawn by now, but the top-up before the second one replaced the first, so the
        // pool is one key short of nPool and not two.
        EXPECT_EQ(wallet->mapAddressBook.count(addrDefault.Get()), 1u);
        // The pool was topped up before each key was drawn.
        EXPECT_EQ(wallet->setKeyPool.size(), nPool - 1);
    }

    const std::string strHex = Ok("getnewpubkey", Params("keys")).get_str();
    const std::vector<unsigned char> vch = ParseHex(strHex);
    const CPubKey pubkey(vch);
    ASSERT_TRUE(pubkey.IsValid());
    // A compressed public key has 33 bytes and an uncompressed one 65, each byte taking two hex
    // digits: 66 or 130 characters.
    EXPECT_EQ(strHex.size(), pubkey.IsCompressed() ? 66u : 130u);
    // Encoding the parsed bytes again must give the same text, which rules out upper case digits
    // and stray characters in the reply.
    EXPECT_EQ(HexStr(vch), strHex);
    EXPECT_EQ(Ok("getaccount", Params(CTovisanAddress(pubkey.GetID()).ToString())).get_str(), "keys");
    CPubKey stored;
    // The lookup by key hash succeeds only if the wallet holds the key, so the reply is a key of
    // this wallet and not just a well-formed one.
    EXPECT_TRUE(wallet->GetPubKey(pubkey.GetID(), stored));

    // A locked wallet with an empty pool has no key to give.
    ASSERT_TRUE(wallet->EncryptStore());
    {
        LOCK(wallet->cs_wallet);
        // The pool is emptied in memory after encryption. While the store is locked, no new keys
        // can be made to refill it, so the next request finds nothing.
        wallet->setKeyPool.clear();
    }
    const Reply ranOut = Call("getnewaddress");
    EXPECT_EQ(ranOut.nCode, -12);
    EXPECT_EQ(ranOut.strMessage, "Error: Keypool ran out, please call keypoolrefill first");
}

// An account has one current address, which getaccountaddress repeats until something uses it up.
// The test walks through four of them: the first is replaced because it was paid, the second
// because it moved to another account, the third because it was assigned again to its own account.
TEST_F(RPCAccountsTest, AnAccountKeepsItsAddressUntilItIsPaidOrTakenAway)
{
    // Coinbases need a depth of 3 in this wallet, so after four blocks those of blocks 1 and 2 can
    // fund the payment below.
    ASSERT_NE(MinePoW(4), nullptr);
    const std::string strFirst = Ok("getaccountaddress", Params("savings")).get_str();
    EXPECT_EQ(Ok("getaccountaddress", Params("savings")).get_str(), strFirst);
    EXPECT_EQ(Ok("getaccount", Params(strFirst)).get_str(), "savings");
    EXPECT_EQ(Call("getaccountaddress", Params("*")).nCode, -11);

    // Paid: the next call draws a new key and records it.
    Ok("sendtoaddress", Params(strFirst, 1.5));
    // No block is mined after the payment, so an unconfirmed transaction in the wallet is enough
    // for the address to count as used.
    const std::string strSecond = Ok("getaccountaddress", Params("savings")).get_str();
    EXPECT_NE(strSecond, strFirst);
    EXPECT_EQ(Ok("getaccountaddress", Params("savings")).get_str(), strSecond);
    {
        // Reads the account record back from the wallet file. The replacement key has to be stored
        // there under the account's name, or a restart would lose track of which address is
        // current.
        CAccount account;
        CWalletDB walletdb("wallet.dat");
        ASSERT_TRUE(walletdb.ReadAccount("savings", account));
        EXPECT_EQ(CTovisanAddress(account.vchPubKey.GetID()).ToString(), strSecond);
    }

    // Taking the current address to another account leaves a fresh one behind; so
    // does giving it the account it already has.
    Ok("setaccount", Params(strSecond, "other"));
    EXPECT_EQ(Ok("getaccount", Params(strSecond)).get_str(), "other");
    const std::string strThird = Ok("getaccountaddress", Params("savings")).get_str();
    EXPECT_NE(strThird, strSecond);
    // The command has no result: success is a null reply. Although the account does not change
    // here, the address stops being the current one, as the next call shows.
    EXPECT_EQ(Ok("setaccount", Params(strThird, "savings")).type(), json::null_type);
    const std::string strFourth = Ok("getaccountaddress", Params("savings")).get_str();
    EXPECT_NE(strFourth, strThird);
    // Losing its place as current address does not cost the third address its label; it stays in
    // "savings" beside the fourth.
    EXPECT_EQ(Ok("getaccount", Params(strThird)).get_str(), "savings");

    // An address that is not the current one just changes label; no parameter means "".
    Ok("setaccount", Params(strFirst));
    EXPECT_EQ(Ok("getaccount", Params(strFirst)).get_str(), "");
    // The first address was replaced long ago, so relabelling it draws no new key and the fourth
    // stays current.
    EXPECT_EQ(Ok("getaccountaddress", Params("savings")).get_str(), strFourth);

    const Array byAccount = Ok("getaddressesbyaccount", Params("savings")).get_array();
    std::set<std::string> setSavings;
    for (const Value& v : byAccount)
        setSavings.insert(v.get_str());
    // By now the first address has the label "" and the second "other", which leaves the third and
    // fourth. They are compared as a set because the order of the reply is not part of the check.
    EXPECT_EQ(setSavings, (std::set<std::string>{strThird, strFourth}));

    // Text that does not decode to an address gives -5 from each of these commands. None of them
    // is behind the account switch, which is still off in this test.
    for (const char* pszMethod : {"setaccount", "getaccount", "getreceivedbyaddress"}) {
        const Reply bad = Call(pszMethod, Params("1BadAddress"));
        EXPECT_EQ(bad.nCode, -5) << pszMethod;
        EXPECT_EQ(bad.strMessage, "Invalid Quarnel address") << pszMethod;
    }
}

// Labels and ownership are separate: the address book takes any valid address, but received
// amounts count addresses whose keys the wallet holds.
TEST_F(RPCAccountsTest, AnotherPersonsAddressIsListedButCountsNothing)
{
    // The address comes from a second wallet, so its key is unknown to the wallet the commands
    // work on.
    const std::string strTheirs = NewOtherWallet("b.dat");
    Ok("setaccount", Params(strTheirs, "friends"));
    EXPECT_EQ(Ok("getaccount", Params(strTheirs)).get_str(), "friends");
    const Array list = Ok("getaddressesbyaccount", Params("friends")).get_array();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].get_str(), strTheirs);

    ASSERT_NE(MinePoW(4), nullptr);
    // A real payment is made to the address, so the zeros below are not simply due to a lack of
    // transactions. The queries use depth 0 and so do not depend on the payment having been mined.
    Ok("sendtoaddress", Params(strTheirs, 2));
    ASSERT_NE(MinePoW(2), nullptr);
    // Not the wallet's: 0 without looking at the transactions.
    const Value received = Ok("getreceivedbyaddress", Params(strTheirs, 0));
    // Even a zero amount is a real number in the reply and not an integer.
    EXPECT_EQ(received.type(), json::real_type);
    EXPECT_EQ(Amount(received), 0);
    EnableAccounts();
    // The sum over an account passes over labelled addresses that belong to others, so the 2 coins
    // paid to "friends" are left out.
    EXPECT_EQ(Amount(Ok("getreceivedbyaccount", Params("friends", 0))), 0);
}

// Two payments at different depths and a third left unconfirmed let each minimum depth select a
// different sum.
TEST_F(RPCAccountsTest, ReceivedAmountsCountDepthAndNeverCoinbases)
{
    ASSERT_NE(MinePoW(4), nullptr);
    const std::string strAddr = Ok("getnewaddress", Params("rx")).get_str();
    const std::string strTx1 = Ok("sendtoaddress", Params(strAddr, 3)).get_str();
    MineWith({WalletTx(strTx1)}); // depth 1 after this block
    ASSERT_NE(MinePoW(2), nullptr); // depth 3
    const std::string strTx2 = Ok("sendtoaddress", Params(strAddr, 4)).get_str();
    MineWith({WalletTx(strTx2)}); // tx1 depth 4, tx2 depth 1

    // The default minimum depth is 1, so both payments count: 3 + 4 = 7 coins. At depth 2 the
    // newer one drops out and 3 remain; at depth 5 nothing is left, as the older one is only 4
    // deep.
    EXPECT_EQ(Amount(Ok("getreceivedbyaddress", Params(strAddr))), 7 * COIN_);
    EXPECT_EQ(Amount(Ok("getreceivedbyaddress", Params(strAddr, 2))), 3 * COIN_);
    EXPECT_EQ(Amount(Ok("getreceivedbyaddress", Params(strAddr, 5))), 0);
    // Unconfirmed counts at 0.
    const std::string strTx3 = Ok("sendtoaddress", Params(strAddr, 0.5)).get_str();
    // 3 + 4 + 0.5 is 7.5 coins, written as 75 * COIN_ / 10 to stay in whole numbers: 750000000.
    EXPECT_EQ(Amount(Ok("getreceivedbyaddress", Params(strAddr, 0))), 75 * COIN_ / 10);
    EXPECT_EQ(Amount(Ok("getreceivedbyaddress", Params(strAddr))), 7 * COIN_);

    // The harness key received every coinbase, and none counts.
    const std::string strKey = CTovisanAddress(key.GetPubKey().GetID()).ToString();
    EXPECT_EQ(Amount(Ok("getreceivedbyaddress", Params(strKey, 0))), 0);

    EnableAccounts();
    // One address carries this label, so the account's sums must equal the address's own at the
    // same depths.
    EXPECT_EQ(Amount(Ok("getreceivedbyaccount", Params("rx"))), 7 * COIN_);
    EXPECT_EQ(Amount(Ok("getreceivedbyaccount", Params("rx", 0))), 75 * COIN_ / 10);
    // An account name that no address carries is not an error; it has simply received 0.
    EXPECT_EQ(Amount(Ok("getreceivedbyaccount", Params("nobody", 0))), 0);
    (void)strTx3;
}

// The wallet's balance, "*" and a named account are worked out in different ways. They agree while
// the wallet only holds coinbases and part once it has paid itself, which the middle of the test
// follows step by step.
TEST_F(RPCAccountsTest, BalancesOfTheWalletOfStarAndOfAccounts)
{
    // Blocks 1..6: the coinbases of 1..4 are mature (wallet maturity 3 blocks).
    ASSERT_NE(MinePoW(6), nullptr);
    const int64_t nMature = 4 * REWARD;
    EXPECT_EQ(Amount(Ok("getbalance")), nMature);
    EXPECT_EQ(Amount(Ok("getbalance", Params("*"))), nMature);
    // A minimum depth of 0 does not let immature coinbases in: blocks 5 and 6 stay out, and the
    // sum is still four rewards.
    EXPECT_EQ(Amount(Ok("getbalance", Params("*", 0))), nMature);

    EnableAccounts();
    // Every coinbase pays an address without a label: the account "".
    EXPECT_EQ(Amount(Ok("getbalance", Params(""))), nMature);
    // An account that has no address yet has the balance 0, not an error.
    EXPECT_EQ(Amount(Ok("getbalance", Params("shop"))), 0);

    // A payment to an own labelled address: sent and fee charged to "" at once, the
    // receipt credited to "shop" once confirmed.
    const std::string strShop = Ok("getnewaddress", Params("shop")).get_str();
    const std::string strTxid = Ok("sendtoaddress", Params(strShop, 10)).get_str();
    // The fee this payment is expected to cost, in base units: 0.0001 coin. The sums below are off
    // if the wallet charges anything else.
    const int64_t nFee = 10000;
    EXPECT_EQ(Amount(Ok("getbalance", Params("shop"))), 0);
    // The same unconfirmed receipt is left out at the default depth of 1 and counted at depth 0.
    EXPECT_EQ(Amount(Ok("getbalance", Params("shop", 0))), 10 * COIN_);
    EXPECT_EQ(Amount(Ok("getbalance", Params(""))), nMature - 10 * COIN_ - nFee);
    // "*" subtracts what was sent even when the minimum depth leaves the receipt out.
    EXPECT_EQ(Amount(Ok("getbalance", Params("*", 1))), nMature - 10 * COIN_ - nFee);
    // At depth 0 the 10 coins sent and the 10 received cancel, so the wallet is poorer by the fee
    // alone.
    EXPECT_EQ(Amount(Ok("getbalance", Params("*", 0))), nMature - nFee);
    // With every receipt left out, what was spent would take it below zero: nothing.
    EXPECT_EQ(Amount(Ok("getbalance", Params("*", 1000))), 0);
    // The largest 32-bit depth has to behave like 1000: no receipt counts, and the result stops at
    // 0.
    EXPECT_EQ(Amount(Ok("getbalance", Params("*", 2147483647))), 0);

    MineWith({WalletTx(strTxid)});
    EXPECT_EQ(Amount(Ok("getbalance", Params("shop"))), 10 * COIN_);
    // The block that confirms the payment is number 7, so the coinbase of block 5 has matured too:
    // five rewards, less the fee.
    EXPECT_EQ(Amount(Ok("getbalance")), 5 * REWARD - nFee);
}

// A move shifts an amount between accounts without a transaction: it writes a debit and a credit
// to the wallet file, and the balances include them. Three moves are made, one of them within a
// single account, and six refused ones must leave the file as it was.
TEST_F(RPCAccountsTest, MovesWriteTwoEntriesThatListingsAndBalancesShow)
{
    EnableAccounts();
    ASSERT_NE(MinePoW(4), nullptr);
    Ok("getnewaddress", Params("a"));
    const int64_t nBefore = Amount(Ok("getbalance", Params("")));
    int64_t nPosBefore;
    {
        LOCK(wallet->cs_wallet);
        // The counter that orders wallet entries. Each accounting entry takes one position, so
        // three moves must advance it by six.
        nPosBefore = wallet->nNextOrderPos;
    }

    EXPECT_EQ(Ok("move", Params("", "a", 2.5, 2, "rent")).get_bool(), true);
    // The move takes effect at once, with no block mined: 2.5 coins leave "" and arrive in "a".
    EXPECT_EQ(Amount(Ok("getbalance", Params(""))), nBefore - 250000000);
    EXPECT_EQ(Amount(Ok("getbalance", Params("a"))), 250000000);
    // No balance test: an account may go below zero; an unnamed account appears.
    Ok("move", Params("a", "b", 5));
    // "a" held 2.5 coins and gave 5, which leaves it at -2.5.
    EXPECT_EQ(Amount(Ok("getbalance", Params("a"))), -250000000);
    // From an account to itself: two entries that cancel.
    Ok("move", Params("b", "b", 1));
    {
        LOCK(wallet->cs_wallet);
        EXPECT_EQ(wallet->nNextOrderPos, nPosBefore + 6);
    }
    const Object accounts = Ok("listaccounts").get_obj();
    // "b" appears although it has no address: entries in its name are enough for an account to be
    // listed.
    ASSERT_EQ(rpc_test::Keys(accounts), (std::vector<std::string>{"", "a", "b"}));
    EXPECT_EQ(Amount(json::find_value(accounts, "")), nBefore - 250000000);
    EXPECT_EQ(Amount(json::find_value(accounts, "a")), -250000000);
    // "b" received 5 coins, then gave and took 1 in the move to itself, so 5 remain. The three
    // changes, -2.5, -2.5 and 5, add up to zero.
    EXPECT_EQ(Amount(json::find_value(accounts, "b")), 500000000);

    std::list<CAccountingEntry> entries;
    // Read through a new database handle, so the entries are the stored ones. "*" selects those of
    // all accounts.
    CWalletDB("wallet.dat").ListAccountCreditDebit("*", entries);
    ASSERT_EQ(entries.size(), 6u);
    const CAccountingEntry* pdebit = nullptr;
    for (const CAccountingEntry& e : entries)
        if (e.strAccountName == "" && e.nAmountMoved == -250000000)
            pdebit = &e;
    ASSERT_NE(pdebit, nullptr);
    EXPECT_EQ(pdebit->strOtherAccountName, "a");
    EXPECT_EQ(pdebit->strEntryComment, "rent");
    // The debit of the first move has the position the counter stood at before it, so the debit is
    // numbered ahead of its credit.
    EXPECT_EQ(pdebit->nOrderIndex, nPosBefore);

    // Refusals write nothing.
    const std::vector<std::pair<Array, int>> vBad = {
        {Params("a", "b", 0), -3},      {Params("a", "b", -1), -3}, {Params("*", "b", 1), -11},
        {Params("a", "*", 1), -11},     {Params("a", "b", 1, "2"), -1},
        {Params("a", "b", "1"), -1},
    };
    // An amount that is not above zero gives -3, "*" on either side -11, and a depth or amount
    // given as text -1.
    for (const auto& bad : vBad)
        EXPECT_EQ(Call("move", bad.first).nCode, bad.second);
    entries.clear();
    CWalletDB("wallet.dat").ListAccountCreditDebit("*", entries);
    EXPECT_EQ(entries.size(), 6u);
}

// A file that refuses writes (a full disk) at any point of a move or a label: the reply
// is an error and nothing of it is in the file, or it is OK and all of it is there.
TEST_F(RPCAccountsTest, RefusedWritesAreErrorsThatLeaveNothingHalfWritten)
{
    EnableAccounts();
    const std::string strAddress = Ok("getnewaddress", Params("a")).get_str();
    // std::get throws if the address is not a key hash, so the test stops here rather than looking
    // up the wrong record later.
    const CKeyID keyID = std::get<CKeyID>(CTovisanAddress(strAddress).Get());
    // Counts the entries in the file through a handle opened for this one call, so a pair left
    // half written would be seen.
    auto entries = [] {
        std::list<CAccountingEntry> list;
        CWalletDB("wallet.dat").ListAccountCreditDebit("*", list);
        return list.size();
    };
    // Reads the label from its record in the file, not from the address book in memory. "(none)"
    // stands for a missing record and differs from the labels written below.
    auto fileLabel = [&] {
        CWalletDB walletdb("wallet.dat", "r");
        std::string strName;
        return walletdb.Read(std::make_pair(std::string("name"), CTovisanAddress(keyID).ToString()), strName)
                   ? strName
                   : std::string("(none)");
    };
    int nErrors = 0;
    // Moves the point of refusal from the first write onwards, so that failures fall at different
    // steps of the operation and later passes may succeed.
    for (int nAfter = 0; nAfter < 6; nAfter++) {
        SCOPED_TRACE(nAfter);
        const size_t nBefore = entries();
        FailDbWritesForTests(nAfter, ENOSPC);
        const auto move = Call("move", Params("", "a", 1));
        // The refusal is switched off right after the command, so that the checks and the next
        // preparation work on a normal file.
        FailDbWritesForTests(-1, 0);
        if (move.nCode == 0) {
            // Success means both halves are stored. A count of nBefore + 1 would be a debit
            // without its credit, which neither branch accepts.
            EXPECT_EQ(entries(), nBefore + 2);
        } else {
            nErrors++;
            EXPECT_EQ(move.nCode, -20);
            // The reply carries the system's own text for ENOSPC, so the user learns why the write
            // was refused.
            EXPECT_NE(move.strMessage.find("No space left on device"), std::string::npos) << move.strMessage;
            EXPECT_EQ(entries(), nBefore);
        }

        // The label differs in each pass. Finding it in the file can therefore only mean that this
        // pass wrote it.
        const std::string strLabel = "label " + std::to_string(nAfter);
        FailDbWritesForTests(nAfter, ENOSPC);
        const auto label = Call("setaccount", Params(strAddress, strLabel));
        FailDbWritesForTests(-1, 0);
        if (label.nCode == 0) {
            EXPECT_EQ(fileLabel(), strLabel);
        } else {
            // Refused on the way (a new key for the account the address leaves) or at
            // the label itself.
            nErrors++;
            EXPECT_NE(fileLabel(), strLabel) << label.strMessage;
        }
    }
    // Without this the loop could pass with no write ever refused, and the error branches would
    // have proved nothing.
    EXPECT_GE(nErrors, 2);
}

//
// Help texts of the wallet command families (the whole table needs every family).
//

const std::pair<const char*, const char*> kUsageLines[] = {
    {"addmultisigaddress", "addmultisigaddress <nrequired> <'[\"key\",\"key\"]'> [account]"},
    {"addredeemscript", "addredeemscript <redeemScript> [account]"},
    {"burn", "burn <amount> [hex string]"},
    {"getaccount", "getaccount <quarneladdress>"},
    {"getaccountaddress", "getaccountaddress <account>"},
    {"getaddressesbyaccount", "getaddressesbyaccount <account>"},
    {"getbalance", "getbalance [account] [minconf=1]"},
    {"getnewaddress", "getnewaddress [account]"},
    {"getnewpubkey", "getnewpubkey [account]"},
    {"getreceivedbyaccount", "getreceivedbyaccount <account> [minconf=1]"},
    {"getreceivedbyaddress", "getreceivedbyaddress <quarneladdress> [minconf=1]"},
    {"gettransaction", "gettransaction <txid>"},
    {"listaccounts", "listaccounts [minconf=1]"},
    {"listaddressgroupings", "listaddressgroupings"},
    {"listreceivedbyaccount", "listreceivedbyaccount [minconf=1] [includeempty=false]"},
    {"listreceivedbyaddress", "listreceivedbyaddress [minconf=1] [includeempty=false]"},
    {"listsinceblock", "listsinceblock [blockhash] [target-confirmations]"},
    {"listtransactions", "listtransactions [account] [count=10] [from=0]"},
    {"move", "move <fromaccount> <toaccount> <amount> [minconf=1] [comment]"},
    {"sendfrom", "sendfrom <fromaccount> <toquarneladdress> <amount> [minconf=1] [comment] [comment-to]"},
    {"sendmany", "sendmany <fromaccount> {address:amount,...} [minconf=1] [comment]"},
    {"sendtoaddress", "sendtoaddress <quarneladdress> <amount> [comment] [comment-to]"},
    {"setaccount", "setaccount <quarneladdress> <account>"},
    {"settxfee", "settxfee <amount>"},
    {"signmessage", "signmessage <quarneladdress> <message>"},
};

// Splits a text at its line breaks. A break at the very end adds no empty last line, and an empty
// text gives an empty vector, so callers that take the first line need a text that is not empty.
std::vector<std::string> Lines(const std::string& str)
{
    std::vector<std::string> v;
    std::istringstream ss(str);
    for (std::string line; std::getline(ss, line);)
        v.push_back(line);
    return v;
}

// A wallet without a chain: help touches neither.
class RPCWalletHelpTest : public wallet_test::WalletTestingSetup
{
protected:
    // The commands reach the wallet through pwalletMain, which only borrows the pointer (the
    // fixture's wallet member keeps it), and the dispatcher through the lock function.
    void SetUp() override
    {
        WalletTestingSetup::SetUp();
        pwalletMain = wallet.get();
        SetRPCWalletLock(&MainWalletLock);
    }
    // Undoes SetUp in reverse: the dispatcher lets go of the lock function first, then the pointer
    // is cleared, and the base class's teardown comes last.
    void TearDown() override
    {
        SetRPCWalletLock(nullptr);
        pwalletMain = nullptr;
        WalletTestingSetup::TearDown();
    }
};

// Ties three sources of the same text together: the first line of a command's help, its line in
// the full listing, and the error raised for a wrong number of parameters.
TEST_F(RPCWalletHelpTest, UsageLinesAndWholeTexts)
{
    const std::vector<std::string> vListing = Lines(tableRPC.help(""));
    for (const auto& usage : kUsageLines) {
        EXPECT_EQ(Lines(tableRPC.help(usage.first))[0], usage.second);
        EXPECT_NE(std::find(vListing.begin(), vListing.end(), usage.second), vListing.end()) << usage.first;
        // A wrong parameter count raises the same text as help.
        const CRPCCommand* pcmd = tableRPC[usage.first];
        ASSERT_NE(pcmd, nullptr);
        // These commands depend on the dispatcher: it has to take the locks before running them
        // and to hide them when there is no wallet.
        EXPECT_FALSE(pcmd->fRunsUnlocked) << usage.first;
        EXPECT_TRUE(pcmd->fNeedsWallet) << usage.first;
    }

    const std::pair<const char*, const char*> kWhole[] = {
        {"getnewaddress",
         "getnewaddress [account]\nReturns a new Quarnel address for receiving payments.  If [account] is specified, "
         "it is added to the address book so payments received with the address will be credited to [account]."},
        {"getbalance",
         "getbalance [account] [minconf=1]\nIf [account] is not specified, returns the server's total available "
         "balance.\nIf [account] is specified, returns the balance in the account."},
        {"addmultisigaddress",
         "addmultisigaddress <nrequired> <'[\"key\",\"key\"]'> [account]\nAdd a nrequired-to-sign multisignature "
         "address to the wallet\"\neach key is a Quarnel address or hex-encoded public key\nIf [account] is "
         "specified, assign address to [account]."},
        {"listreceivedbyaccount",
         "listreceivedbyaccount [minconf=1] [includeempty=false]\n[minconf] is the minimum number of confirmations "
         "before payments are included.\n[includeempty] whether to include accounts that haven't received any "
         "payments.\nReturns an array of objects containing:\n  \"account\" : the account of the receiving "
         "addresses\n  \"amount\" : total amount received by addresses with this account\n  \"confirmations\" : "
         "number of confirmations of the most recent transaction included"},
        {"listaddressgroupings",
         "listaddressgroupings\nLists groups of addresses which have had their common ownership\nmade public by "
         "common use as inputs or as the resulting change\nin past transactions"},
        {"settxfee", "settxfee <amount>\n<amount> is a real and is rounded down to a multiple of 0.01"},
        {"sendtoaddress",
         "sendtoaddress <quarneladdress> <amount> [comment] [comment-to]\n<amount> is a real and is rounded to the "
         "nearest 0.00000001"},
    };
    // Compared character by character, so the double spaces, quote marks and line breaks above are
    // part of the expected text.
    for (const auto& whole : kWhole)
        EXPECT_EQ(tableRPC.help(whole.first), whole.second);

    // Wrong counts give the whole text as -1 (the wallet is never reached).
    const std::pair<const char*, size_t> kCounts[] = {
        {"getnewaddress", 2},  {"getaccountaddress", 0}, {"getaccount", 2},    {"setaccount", 0},
        {"setaccount", 3},     {"getbalance", 3},        {"move", 2},          {"move", 6},
        {"sendtoaddress", 1},  {"sendtoaddress", 5},     {"sendfrom", 7},      {"sendmany", 1},
        {"burn", 0},           {"burn", 3},              {"settxfee", 2},      {"listtransactions", 4},
        {"gettransaction", 2}, {"listaccounts", 2},      {"signmessage", 1},   {"addmultisigaddress", 4},
        {"addredeemscript", 3}, {"listreceivedbyaddress", 3},
    };
    for (const auto& count : kCounts) {
        // The parameters are plain 1s, the wrong type for most of these commands. The reply is
        // still the help text, so the count is tested before any value is looked at.
        const Reply reply = Call(count.first, Array(count.second, Value(1)));
        EXPECT_EQ(reply.nCode, -1) << count.first;
        EXPECT_EQ(reply.strMessage, tableRPC.help(count.first)) << count.first;
    }
    // These take any number of parameters beyond their own.
    EXPECT_NE(Call("listsinceblock", Array(5, Value())).strMessage, tableRPC.help("listsinceblock"));
    EXPECT_NE(Call("listaddressgroupings", Array(3, Value(1))).strMessage, tableRPC.help("listaddressgroupings"));
}

// Help depends on the state of the wallet: encryption adds one closing line to the four payment
// commands and to no others tested here.
TEST_F(RPCWalletHelpTest, ThePaymentTextsNameThePassphraseOnlyWhenEncrypted)
{
    const std::string strNote = "\nrequires wallet passphrase to be set with walletpassphrase first";
    for (const char* psz : {"sendtoaddress", "sendfrom", "sendmany", "burn"})
        EXPECT_EQ(tableRPC.help(psz).find(strNote), std::string::npos) << psz;
    ASSERT_TRUE(wallet->EncryptStore());
    for (const char* psz : {"sendtoaddress", "sendfrom", "sendmany", "burn"}) {
        const std::string strHelp = tableRPC.help(psz);
        // The note must be the very end of the text: its last occurrence starts exactly its own
        // length before the end. If it is missing, rfind gives npos and the comparison fails.
        EXPECT_EQ(strHelp.size() - strNote.size(), strHelp.rfind(strNote)) << psz;
    }
    // The wallet is still encrypted here. The note stays out of these texts, signmessage included.
    for (const char* psz : {"settxfee", "signmessage", "addmultisigaddress", "getnewaddress", "move"})
        EXPECT_EQ(tableRPC.help(psz).find(strNote), std::string::npos) << psz;
}

// First checks that help works while another thread holds the locks commands run under, then takes
// the wallet away and checks that its commands are gone from the listing, the help and the
// dispatcher.
TEST_F(RPCWalletHelpTest, WalletCommandsVanishWithoutAWalletAndHelpTakesNoLock)
{
    const size_t nWithWallet = Lines(tableRPC.help("")).size();
    size_t nWalletRows = 0;
    for (const auto& usage : kUsageLines)
        nWalletRows += tableRPC[usage.first] != nullptr;
    // The table gives null for a command that is not available, so this counts the rows of
    // kUsageLines that are present: 25, the full list.
    EXPECT_EQ(nWalletRows, 25u);

    // Another thread holds cs_main and the wallet's lock for the whole listing.
    std::mutex mtx;
    std::condition_variable cv;
    // Both flags are guarded by mtx: fHeld tells the test that the locks are taken, fRelease tells
    // the thread to let them go.
    bool fHeld = false, fRelease = false;
    std::thread holder([&] {
        // Held until the lambda returns, so through the whole wait below.
        LOCK2(cs_main, wallet->cs_wallet);
        {
            std::lock_guard<std::mutex> lock(mtx);
            fHeld = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> lock(mtx);
        // The condition covers a wake-up without cause and a release set before the wait begins.
        cv.wait(lock, [&] { return fRelease; });
    });
    {
        std::unique_lock<std::mutex> lock(mtx);
        // The listing must not start before the locks are really held, or it could finish early
        // and prove nothing.
        cv.wait(lock, [&] { return fHeld; });
    }
    // Runs on a thread of its own, so that a help call stuck on a lock shows as a timeout below
    // and does not hang the test.
    auto listing = std::async(std::launch::async, [] { return tableRPC.help(""); });
    const bool fDone = listing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(mtx);
        fRelease = true;
    }
    cv.notify_all();
    // The holder is released and joined before the first ASSERT. A failing ASSERT leaves the
    // function, and destroying a thread that is still joinable would end the whole program; the
    // future's destructor would also wait for a call that could not finish.
    holder.join();
    ASSERT_TRUE(fDone);
    EXPECT_EQ(Lines(listing.get()).size(), nWithWallet);
    for (const auto& usage : kUsageLines) {
        // The future is destroyed at the end of each pass and waits for its call, so the captured
        // reference to usage stays valid while the thread runs.
        auto whole = std::async(std::launch::async, [&] { return tableRPC.help(usage.first); });
        EXPECT_EQ(whole.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }

    // Only the lock function is removed and pwalletMain stays set, so the table judges by the
    // function whether there is a wallet.
    SetRPCWalletLock(nullptr);
    const std::vector<std::string> vWithout = Lines(tableRPC.help(""));
    // Other families' wallet commands leave the list too.
    EXPECT_LE(vWithout.size() + nWalletRows, nWithWallet);
    for (const auto& usage : kUsageLines) {
        EXPECT_EQ(std::find(vWithout.begin(), vWithout.end(), usage.second), vWithout.end());
        // Help treats a hidden command like an unknown one, while calling it says that the method
        // is disabled.
        EXPECT_EQ(tableRPC.help(usage.first), std::string("help: unknown command: ") + usage.first);
        const Reply reply = Call(usage.first);
        EXPECT_EQ(reply.nCode, -32601);
        EXPECT_EQ(reply.strMessage, "Method not found (disabled)");
    }
}

} // namespace
