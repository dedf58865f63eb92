// The wallet's listings on a regression-test node (and a coinstake on the test
// network): pages of the history, every entry category, the history since a block,
// one transaction in detail, received amounts, account balances and address groupings.
#include "coincontrol.h"
#include "main.h"
#include "timedata.h"
#include "test/rpcwalletfunds_test_util.h"
#include "test/staking_test_util.h"
#include "txmempool.h"

#include <gtest/gtest.h>

#include <climits>

using namespace rpcwallet_test;
using json::Array;
using json::find_value;
using json::Object;
using json::Pair;
using json::Value;
using rpc_test::Keys;

namespace {

// Amounts in these tests are whole base units, COIN_ to one coin, so listings and balances can be
// compared exactly, without floating point.
const int64_t COIN_ = 100000000;
const int64_t REWARD = POW_BLOCK_REWARD;

std::string Str(const Object& obj, const char* pszKey)
{
    return find_value(obj, pszKey).get_str();
}

// "account:category:amount" of each entry, for comparing whole listings.
std::vector<std::string> Summary(const Array& entries)
{
    // Keeps the order of the entries and writes amounts in base units: a debit of one coin from
    // "pot" becomes "pot:move:-100000000". Comparing two such vectors therefore checks content,
    // order and count in one step.
    std::vector<std::string> v;
    for (const Value& e : entries) {
        const Object& obj = e.get_obj();
        v.push_back(Str(obj, "account") + ":" + Str(obj, "category") + ":" +
                    std::to_string(Amount(find_value(obj, "amount"))));
    }
    return v;
}

class RPCListingsTest : public RPCWalletTest
{
};

TEST_F(RPCListingsTest, PagesCollectTheNewestAndReturnThemOldestFirst)
{
    // The account calls in these tests, move here and listreceivedbyaccount and listaccounts
    // further down, come after this switch. Other tests use listtransactions without it.
    EnableAccounts();
    // Six moves, amounts 1..6 coins: twelve entries, each debit before its credit.
    std::vector<std::string> vAll;
    // Move i puts its debit at index 2 * (i - 1) of vAll and its credit at 2 * i - 1. Move 5, for
    // example, takes indexes 8 and 9, the latter as "odd:move:500000000". The slices below rely on
    // this layout.
    for (int i = 1; i <= 6; i++) {
        const std::string strTo = i % 2 ? "odd" : "even";
        Ok("move", Params("pot", strTo, i, 1, "m" + std::to_string(i)));
        vAll.push_back("pot:move:" + std::to_string(-i * COIN_));
        vAll.push_back(strTo + ":move:" + std::to_string(i * COIN_));
    }
    // The range is half open: Slice(9, 12) is the credit of move 5 followed by the debit and the
    // credit of move 6. Both bounds must stay within the twelve entries.
    auto Slice = [&](size_t nBegin, size_t nEnd) {
        return std::vector<std::string>(vAll.begin() + nBegin, vAll.begin() + nEnd);
    };
    struct Case {
        Array params;
        std::vector<std::string> expected;
    };
    // With count n and from f, the page is [12 - f - n, 12 - f), cut off at 0: 3 from 2 gives [7,
    // 10), and without arguments the count is 10. The INT_MAX rows demand that n + f does not
    // overflow. The account filter must run before the count: the last ten entries no longer hold
    // the first credit of "odd", yet its row expects it.
    const Case cases[] = {
        {Array(), Slice(2, 12)},
        {Params("*", 3), Slice(9, 12)},
        {Params("*", 3, 2), Slice(7, 10)},
        {Params("*", 0), {}},
        {Params("*", 5, 12), {}},
        {Params("*", 5, 11), Slice(0, 1)},
        {Params("*", 100, 0), Slice(0, 12)},
        {Params("*", INT_MAX, 1), Slice(0, 11)},
        {Params("*", INT_MAX, INT_MAX), {}},
        {Params("*", 1, INT_MAX), {}},
        {Params("odd", 10), {"odd:move:100000000", "odd:move:300000000", "odd:move:500000000"}},
        {Params("pot", 2), {"pot:move:-500000000", "pot:move:-600000000"}},
        {Params("nobody"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Summary(Ok("listtransactions", c.params).get_array()), c.expected)
            << json::write_string(Value(c.params), false);

    // A count of 1 cuts through the pair of a move and leaves just the newest entry, the credit of
    // move 6, whose "otheraccount" names the debited side.
    const Array one = Ok("listtransactions", Params("*", 1)).get_array();
    ASSERT_EQ(one.size(), 1u);
    const Object& entry = one[0].get_obj();
    EXPECT_EQ(Keys(entry), (std::vector<std::string>{"account", "category", "time", "amount", "otheraccount", "comment"}));
    EXPECT_EQ(Str(entry, "otheraccount"), "pot");
    EXPECT_EQ(Str(entry, "comment"), "m6");
    // The times must be equal to the second, so the node's clock has to stand still between the
    // last move and this line.
    EXPECT_EQ(find_value(entry, "time").get_int64(), GetAdjustedTime());

    // With both numbers negative the count is reported, so it has to be tested before the offset.
    const std::vector<std::pair<Array, std::string>> vBad = {
        {Params("*", -1), "Negative count"},
        {Params("*", -1, -1), "Negative count"},
        {Params("*", 1, -1), "Negative from"},
    };
    for (const auto& bad : vBad) {
        const Reply reply = Call("listtransactions", bad.first);
        EXPECT_EQ(reply.nCode, -8);
        EXPECT_EQ(reply.strMessage, bad.second);
    }
    // An argument of the wrong type is a different error from a number out of range: -1 here, -8
    // above.
    EXPECT_EQ(Call("listtransactions", Params(5)).nCode, -1);
}

TEST_F(RPCListingsTest, SendsReceivesAndGeneratedEntriesWithTheWalletKeys)
{
    wallet_test::TestWallet* pwalletB = nullptr;
    const std::string strTheirs = NewOtherWallet("b.dat", &pwalletB);
    ASSERT_NE(MinePoW(4), nullptr);
    const std::string strShop = Ok("getnewaddress", Params("shop")).get_str();

    // To an own labelled address: send and receive; the change in neither.
    const std::string strSelf = Ok("sendtoaddress", Params(strShop, 3, "note")).get_str();
    // To someone else: send only.
    const std::string strOut = Ok("sendtoaddress", Params(strTheirs, 2)).get_str();
    // Both payments go into block 5. That confirms them and also brings one more coinbase to
    // maturity before the listing is read.
    MineWith({WalletTx(strSelf), WalletTx(strOut)});

    const Array entries = Ok("listtransactions", Params("*", 100)).get_array();
    // Oldest first: the coinbases of blocks 1 to 3 are mature at height 5, the one of 4
    // is not; the self payment shows its receive before its send; block 5's coinbase is
    // the newest.
    std::vector<std::string> vSummary = Summary(entries);
    // Eight entries result, and the checks below address them by index: 0 to 2 mature coinbases, 3
    // the immature one, 4 the receive, 5 and 6 the sends, 7 the newest coinbase. Coinbases and
    // sends stand under the account "", hence the leading colon.
    std::vector<std::string> vExpected;
    for (int i = 0; i < 3; i++)
        vExpected.push_back(":generate:" + std::to_string(REWARD));
    vExpected.push_back(":immature:" + std::to_string(REWARD));
    vExpected.push_back("shop:receive:300000000");
    vExpected.push_back(":send:-300000000");
    vExpected.push_back(":send:-200000000");
    vExpected.push_back(":immature:" + std::to_string(REWARD));
    EXPECT_EQ(vSummary, vExpected);

    // The index relies on the full listing having matched above. Keys are compared as a sequence,
    // so a changed order of the members fails as well as a missing one.
    const Object& receive = entries[4].get_obj();
    EXPECT_EQ(Keys(receive), (std::vector<std::string>{"account", "address", "category", "amount", "confirmations",
                                                        "blockhash", "blockindex", "blocktime", "txid", "time",
                                                        "timereceived", "comment"}));
    EXPECT_EQ(Str(receive, "address"), strShop);
    EXPECT_EQ(Str(receive, "comment"), "note");
    EXPECT_EQ(find_value(receive, "confirmations").get_int(), 1);
    EXPECT_EQ(Str(receive, "blockhash"), Tip()->GetBlockHash().GetHex());
    EXPECT_EQ(find_value(receive, "blocktime").get_int64(), Tip()->GetBlockTime());
    EXPECT_EQ(Str(receive, "txid"), strSelf);
    const Object& send = entries[5].get_obj();
    // The fee directly follows account, address, category and amount. It is negative like the
    // amount of a send, and is not included in that amount.
    EXPECT_EQ(Keys(send)[4], "fee");
    EXPECT_EQ(Amount(find_value(send, "fee")), -10000);
    const Object& generated = entries[0].get_obj();
    EXPECT_EQ(find_value(generated, "generated").get_bool(), true);
    // The flag stands right behind "confirmations", the place where the receive above goes
    // straight on with "blockhash".
    EXPECT_EQ(Keys(generated)[5], "generated");

    // The filter: the label's entries, or the sending account's.
    EXPECT_EQ(Summary(Ok("listtransactions", Params("shop")).get_array()),
              (std::vector<std::string>{"shop:receive:300000000"}));
    // Seven is the eight entries less the receive under "shop". The default count of 10 does not
    // cut this list, so the figure is the real total.
    EXPECT_EQ(Ok("listtransactions", Params("")).get_array().size(), 7u);

    // Unconfirmed: depth 0 and no block keys.
    Ok("sendtoaddress", Params(strTheirs, 1));
    // The payment goes to a foreign address and yields a single send entry, so a count of 1 is
    // certain to pick it.
    const Array last = Ok("listtransactions", Params("*", 1)).get_array();
    EXPECT_EQ(find_value(last[0].get_obj(), "confirmations").get_int(), 0);
    EXPECT_FALSE(rpc_test::HasKey(last[0].get_obj(), "blockhash"));
}

TEST_F(RPCListingsTest, ACoinbaseWhoseBlockLeftTheMainChainIsNotListed)
{
    ASSERT_NE(MinePoW(4), nullptr);
    const CBlockIndex* pindex3 = Tip()->pprev;
    // The hash is taken while block 4 is still the tip; after the reorganisation below Tip() would
    // lead to another block's coinbase.
    const uint256 hashCoinbase4 = mapBlocks.at(Tip()->GetBlockHash()).vtx[0].GetHash();
    // The count of 100 is far above the number of entries here, so a miss means the coinbase is
    // not listed, not that it fell off the page.
    auto Listed = [&] {
        // The reply is kept in a named value because the loop walks an array inside it; a
        // temporary in the loop header could be destroyed before the first pass.
        const Value all = Ok("listtransactions", Params("*", 100));
        for (const Value& e : all.get_array())
            if (find_value(e.get_obj(), "txid").get_str() == hashCoinbase4.GetHex())
                return true;
        return false;
    };
    EXPECT_TRUE(Listed());
    EXPECT_EQ(find_value(Ok("gettransaction", Params(hashCoinbase4.GetHex())).get_obj(), "confirmations").get_int(), 1);

    // A longer branch from block 3 takes block 4 out of the main chain.
    CBlock block4b = NewPoWBlock(pindex3, {}, {REWARD - 1});
    ASSERT_TRUE(Submit(block4b));
    // Block 4b only draws level with block 4 at height 4. The block mined on top of it makes the
    // branch longer, and the height of 5 asserted next shows that the chain switched.
    ASSERT_NE(MinePoW(1, Index(block4b)), nullptr);
    ASSERT_EQ(Tip()->nHeight, 5);
    EXPECT_FALSE(Listed());
    // The wallet still knows the transaction, so the call succeeds. Confirmations of -1 mark it as
    // off the main chain, and the empty details match its absence from the listing.
    const Object tx = Ok("gettransaction", Params(hashCoinbase4.GetHex())).get_obj();
    EXPECT_EQ(find_value(tx, "confirmations").get_int(), -1);
    EXPECT_TRUE(find_value(tx, "details").get_array().empty());
}

TEST_F(RPCListingsTest, GetTransactionFromTheWalletAndFromTheChain)
{
    wallet_test::TestWallet* pwalletB = nullptr;
    const std::string strTheirs = NewOtherWallet("b.dat", &pwalletB);
    ASSERT_NE(MinePoW(4), nullptr);
    const std::string strMine = Ok("getnewaddress").get_str();

    // To oneself: amount 0, the fee negative; "txid" and "time" twice.
    const std::string strSelf = Ok("sendtoaddress", Params(strMine, 3)).get_str();
    // The payment is mined first, as the block keys expected below appear just for confirmed
    // transactions.
    MineWith({WalletTx(strSelf)});
    Object tx = Ok("gettransaction", Params(strSelf)).get_obj();
    // The reply joins two parts: the decoded transaction up to "vout", then the wallet's view from
    // "amount" on. Both write "txid" and "time", which is why these occur twice and in this order.
    EXPECT_EQ(Keys(tx), (std::vector<std::string>{"txid", "version", "time", "locktime", "vin", "vout", "amount", "fee",
                                                   "confirmations", "blockhash", "blockindex", "blocktime", "txid",
                                                   "time", "timereceived", "details"}));
    // The three coins leave and enter the same wallet and cancel out. The fee is reported apart,
    // so it does not turn the amount into -10000.
    EXPECT_EQ(Amount(find_value(tx, "amount")), 0);
    EXPECT_EQ(Amount(find_value(tx, "fee")), -10000);
    // A lookup by name cannot tell the two "txid" members apart, so the second one is read by its
    // position, counted from 0 in the list above.
    EXPECT_EQ(tx[12].value_.get_str(), strSelf);
    // This refers into tx, which is assigned again further down, so it must not be used past that
    // point.
    const Array& details = find_value(tx, "details").get_array();
    ASSERT_EQ(details.size(), 2u);
    // The member "fee" shows that the first detail is the send. The listing in the previous tests
    // has the opposite order, with the receive of a self payment in front.
    EXPECT_EQ(Keys(details[0].get_obj()), (std::vector<std::string>{"account", "address", "category", "amount", "fee"}));

    // Received from outside: the credit, no fee.
    CTransaction txIn;
    {
        CWalletTx wtx;
        // SendMoneyToDestination reports failure as a text and success as an empty string. An
        // amount of 0 is refused, so nothing is sent here.
        ASSERT_EQ(pwalletB->SendMoneyToDestination(CTovisanAddress(strMine).Get(), 0, wtx), "Invalid amount");
    }
    // B first needs coins: pay it, confirm, let it pay back.
    const std::string strToB = Ok("sendtoaddress", Params(strTheirs, 10)).get_str();
    // Without this block the second wallet would have no confirmed coins for its payment of 4.
    MineWith({WalletTx(strToB)});
    {
        CWalletTx wtx;
        ASSERT_EQ(pwalletB->SendMoneyToDestination(CTovisanAddress(strMine).Get(), 4 * COIN_, wtx), "");
        // The assignment copies just the transaction part of the wallet entry, so that its hash is
        // still at hand when wtx goes out of scope.
        txIn = wtx;
    }
    tx = Ok("gettransaction", Params(txIn.GetHash().GetHex())).get_obj();
    EXPECT_EQ(Amount(find_value(tx, "amount")), 4 * COIN_);
    // The inputs belong to the other wallet, so the fee is not this wallet's expense and the
    // member is left out rather than shown as 0.
    EXPECT_FALSE(rpc_test::HasKey(tx, "fee"));
    EXPECT_EQ(find_value(tx, "confirmations").get_int(), 0);

    // Not the wallet's, in the pool: from the chain side.
    CTransaction txOther;
    {
        CWalletTx wtx;
        const std::string strC = NewOtherWallet("c.dat");
        ASSERT_EQ(pwalletB->SendMoneyToDestination(CTovisanAddress(strC).Get(), COIN_, wtx), "");
        txOther = wtx;
    }
    {
        LOCK(wallet->cs_wallet);
        // This is the precondition of the next call: if the wallet held the transaction, the reply
        // would come from the wallet side and prove nothing about the chain side.
        ASSERT_EQ(wallet->mapWallet.count(txOther.GetHash()), 0u);
    }
    tx = Ok("gettransaction", Params(txOther.GetHash().GetHex())).get_obj();
    // Just the decoded part and the depth remain. Amount, fee, receive time and details need a
    // wallet entry.
    EXPECT_EQ(Keys(tx), (std::vector<std::string>{"txid", "version", "time", "locktime", "vin", "vout", "confirmations"}));
    EXPECT_EQ(find_value(tx, "confirmations").get_int(), 0);

    // The text has the full 64 hex digits of a hash, so it passes as a well-formed id and the
    // error concerns the failed search.
    const Reply unknown = Call("gettransaction", Params(std::string(64, '7')));
    EXPECT_EQ(unknown.nCode, -5);
    EXPECT_EQ(unknown.strMessage, "No information available about transaction");
}

TEST_F(RPCListingsTest, SinceABlockAndTheLastBlockRule)
{
    ASSERT_NE(MinePoW(4), nullptr);
    const std::string strMine = Ok("getnewaddress").get_str();
    // The indexes of blocks 4 and 5 are kept as fixed points, since Tip() moves on while more
    // blocks are mined.
    const CBlockIndex* pindex4 = Tip();
    const std::string strTx = Ok("sendtoaddress", Params(strMine, 1)).get_str();
    const CBlockIndex* pindex5 = MineWith({WalletTx(strTx)});
    ASSERT_NE(MinePoW(2), nullptr); // best height 7
    const std::string strUnconfirmed = Ok("sendtoaddress", Params(strMine, 1)).get_str();

    // A multiset is used because a payment to oneself gives two entries, a receive and a send,
    // with the same txid. Comparing multisets catches a lost or doubled entry that a set would
    // hide.
    auto Txids = [](const Object& obj) {
        std::multiset<std::string> set;
        for (const Value& v : find_value(obj, "transactions").get_array())
            set.insert(find_value(v.get_obj(), "txid").get_str());
        return set;
    };
    const Object all = Ok("listsinceblock").get_obj();
    EXPECT_EQ(Keys(all), (std::vector<std::string>{"transactions", "lastblock"}));
    EXPECT_EQ(Str(all, "lastblock"), Tip()->GetBlockHash().GetHex());
    const std::multiset<std::string> setAll = Txids(all);
    {
        LOCK(wallet->cs_wallet);
        // Duplicates are removed first, as the wallet's map holds each transaction once. Equal
        // sizes then mean that no wallet transaction was left out.
        EXPECT_EQ(std::set<std::string>(setAll.begin(), setAll.end()).size(), wallet->mapWallet.size());
    }
    // A hash that names no block: everything.
    EXPECT_EQ(Txids(Ok("listsinceblock", Params(std::string(64, '3'))).get_obj()), setAll);

    // Since block 4: block 5's transactions and later, and the unconfirmed one.
    const Object since4 = Ok("listsinceblock", Params(pindex4->GetBlockHash().GetHex())).get_obj();
    // The txids are reduced to a set so that the total of 5 counts transactions, not entries: the
    // two self payments would otherwise count twice each.
    std::set<std::string> setSince4;
    for (const std::string& s : Txids(since4))
        setSince4.insert(s);
    EXPECT_EQ(setSince4.count(strTx), 1u);
    EXPECT_EQ(setSince4.count(strUnconfirmed), 1u);
    EXPECT_EQ(setSince4.size(), 5u); // + coinbases of 5, 6, 7
    const Object since5 = Ok("listsinceblock", Params(pindex5->GetBlockHash().GetHex())).get_obj();
    // The block named in the call is itself excluded: strTx sits in block 5 and is gone when
    // asking since block 5.
    EXPECT_EQ(Txids(since5).count(strTx), 0u);

    // lastblock with a target: the block target - 1 below the tip; past genesis zeros.
    const Object t3 = Ok("listsinceblock", Params(pindex4->GetBlockHash().GetHex(), 3)).get_obj();
    EXPECT_EQ(Str(t3, "lastblock"), pindex5->GetBlockHash().GetHex());
    const Object t8 = Ok("listsinceblock", Params(pindex4->GetBlockHash().GetHex(), 8)).get_obj();
    // Params() without arguments is the chain's parameter object here, unlike the calls with
    // arguments around it, which build the argument list of a request.
    EXPECT_EQ(Str(t8, "lastblock"), Params().GenesisBlock().GetHash().GetHex());
    const Object t9 = Ok("listsinceblock", Params(pindex4->GetBlockHash().GetHex(), 9)).get_obj();
    EXPECT_EQ(Str(t9, "lastblock"), std::string(64, '0'));
    // The lowest valid target is 1, the tip itself; 0 is refused instead of pointing above the
    // chain.
    const Reply zero = Call("listsinceblock", Params(pindex4->GetBlockHash().GetHex(), 0));
    EXPECT_EQ(zero.nCode, -8);
    EXPECT_EQ(zero.strMessage, "Invalid parameter");
}

TEST_F(RPCListingsTest, ReceivedByAddressAndAccountAccountsAndGroupings)
{
    const std::string strTheirs = NewOtherWallet("b.dat");
    ASSERT_NE(MinePoW(4), nullptr);
    const std::string strA = Ok("getnewaddress", Params("alpha")).get_str();
    const std::string strB = Ok("getnewaddress", Params("beta")).get_str();
    const std::string strB2 = Ok("getnewaddress", Params("beta")).get_str();
    // A foreign address gets the label of two own ones. The checks below show where labels alone
    // count and where ownership does.
    Ok("setaccount", Params(strTheirs, "beta"));

    const std::string strTxA = Ok("sendtoaddress", Params(strA, 7)).get_str();
    MineWith({WalletTx(strTxA)});
    ASSERT_NE(MinePoW(2), nullptr); // A's payment at depth 3
    const std::string strTxB = Ok("sendtoaddress", Params(strB, 5)).get_str();
    // The heights run 4, 5 with A's payment, 7 after two more blocks and 8 with B's, which gives
    // depths of 8 - 5 + 1 = 4 and 1.
    MineWith({WalletTx(strTxB)}); // A depth 4, B depth 1

    // Keyed by address, so the order of the reply does not matter. Comparing the whole map still
    // fails on a row too many or too few.
    auto ByAddress = [](const Array& a) {
        std::map<std::string, std::pair<int64_t, int>> m;
        for (const Value& v : a) {
            const Object& o = v.get_obj();
            m[Str(o, "address")] = {Amount(find_value(o, "amount")), find_value(o, "confirmations").get_int()};
        }
        return m;
    };
    typedef std::map<std::string, std::pair<int64_t, int>> Tally;
    EXPECT_EQ(ByAddress(Ok("listreceivedbyaddress").get_array()),
              (Tally{{strA, {7 * COIN_, 4}}, {strB, {5 * COIN_, 1}}}));
    // B's payment has depth 1 and drops out at a minimum of 2, while A's row keeps its real depth
    // instead of the minimum asked for.
    EXPECT_EQ(ByAddress(Ok("listreceivedbyaddress", Params(2)).get_array()), (Tally{{strA, {7 * COIN_, 4}}}));
    EXPECT_EQ(ByAddress(Ok("listreceivedbyaddress", Params(0, true)).get_array()),
              (Tally{{strA, {7 * COIN_, 4}}, {strB, {5 * COIN_, 1}}, {strB2, {0, 0}}, {strTheirs, {0, 0}}}));
    const Array full = Ok("listreceivedbyaddress").get_array();
    EXPECT_EQ(Keys(full[0].get_obj()), (std::vector<std::string>{"address", "account", "amount", "confirmations"}));
    // The second argument must be a boolean; the number 1 is not taken as true.
    EXPECT_EQ(Call("listreceivedbyaddress", Params(1, 1)).nCode, -1);

    EnableAccounts();
    const Array byAccount = Ok("listreceivedbyaccount", Params(0, true)).get_array();
    // Rows are merged by label: strB, strB2 and the foreign address share the single row "beta",
    // so four addresses give two accounts.
    ASSERT_EQ(byAccount.size(), 2u);
    EXPECT_EQ(Keys(byAccount[0].get_obj()), (std::vector<std::string>{"account", "amount", "confirmations"}));
    EXPECT_EQ(Str(byAccount[0].get_obj(), "account"), "alpha");
    EXPECT_EQ(Str(byAccount[1].get_obj(), "account"), "beta");
    EXPECT_EQ(Amount(find_value(byAccount[1].get_obj(), "amount")), 5 * COIN_);
    EXPECT_EQ(find_value(byAccount[1].get_obj(), "confirmations").get_int(), 1);
    EXPECT_EQ(Ok("listreceivedbyaccount", Params(2)).get_array().size(), 1u);

    // Balances: every own label, "" charged with both payments and fees.
    const Object accounts = Ok("listaccounts").get_obj();
    // The foreign address labelled "beta" adds no account of its own and, as the balance of 5
    // below shows, no amount either.
    EXPECT_EQ(Keys(accounts), (std::vector<std::string>{"", "alpha", "beta"}));
    EXPECT_EQ(Amount(find_value(accounts, "alpha")), 7 * COIN_);
    EXPECT_EQ(Amount(find_value(accounts, "beta")), 5 * COIN_);
    // Height 8: the coinbases of blocks 1 to 6 are mature.
    EXPECT_EQ(Amount(find_value(accounts, "")), 6 * REWARD - 12 * COIN_ - 20000);
    // Unconfirmed receipts only at 0; sends subtracted at any minimum depth.
    Ok("sendtoaddress", Params(strB2, 1));
    EXPECT_EQ(Amount(find_value(Ok("listaccounts").get_obj(), "beta")), 5 * COIN_);
    EXPECT_EQ(Amount(find_value(Ok("listaccounts", Params(0)).get_obj(), "beta")), 6 * COIN_);
    // No receipt is 100 blocks deep, and nothing was sent from "alpha", so its balance falls to 0
    // while the account itself stays listed.
    EXPECT_EQ(Amount(find_value(Ok("listaccounts", Params(100)).get_obj(), "alpha")), 0);
}

TEST_F(RPCListingsTest, SpendingFromTwoAddressesGroupsThemWithTheChange)
{
    const std::string strTheirs = NewOtherWallet("b.dat");
    ASSERT_NE(MinePoW(4), nullptr);
    const std::string strA = Ok("getnewaddress", Params("a")).get_str();
    const std::string strB = Ok("getnewaddress", Params("b")).get_str();
    const std::string strTxA = Ok("sendtoaddress", Params(strA, 3)).get_str();
    const std::string strTxB = Ok("sendtoaddress", Params(strB, 4)).get_str();
    MineWith({WalletTx(strTxA), WalletTx(strTxB)});
    ASSERT_NE(MinePoW(1), nullptr);

    // The result points into the array passed in, so that array must outlive it, and two equal
    // pointers mean the same group. The return type is spelled out because the body returns both
    // an address and nullptr, from which no common type can be deduced.
    auto GroupOf = [](const Array& groupings, const std::string& strAddr) -> const Array* {
        for (const Value& g : groupings)
            for (const Value& a : g.get_array())
                if (a.get_array()[0].get_str() == strAddr)
                    return &g.get_array();
        return nullptr;
    };
    Array before = Ok("listaddressgroupings").get_array();
    ASSERT_NE(GroupOf(before, strA), nullptr);
    // Receiving does not join addresses, not even in the same block; the spend below has to do
    // that.
    EXPECT_NE(GroupOf(before, strA), GroupOf(before, strB));
    const Array& alone = *GroupOf(before, strA);
    ASSERT_EQ(alone.size(), 1u);
    // A labelled address has three members: address, amount, label. The count of labelled entries
    // at the end of the test uses this size.
    ASSERT_EQ(alone[0].get_array().size(), 3u);
    EXPECT_EQ(Amount(alone[0].get_array()[1]), 3 * COIN_);
    EXPECT_EQ(alone[0].get_array()[2].get_str(), "a");

    // Spend exactly those two outputs together (coin control), as a user would.
    std::vector<std::pair<CScript, int64_t>> vecSend = {{GetScriptForDestination(CTovisanAddress(strTheirs).Get()), 6 * COIN_}};
    CWalletTx wtx;
    {
        CCoinControl coinControl;
        LOCK(wallet->cs_wallet);
        // The position of the payment among the outputs is not assumed, so every output is
        // compared by address; the change output matches neither and is skipped.
        for (const std::string& strTxid : {strTxA, strTxB}) {
            const CTransaction tx = WalletTx(strTxid);
            for (unsigned int n = 0; n < tx.vout.size(); n++) {
                CTxDestination dest;
                if (ExtractDestination(tx.vout[n].scriptPubKey, dest) &&
                    (CTovisanAddress(dest).ToString() == strA || CTovisanAddress(dest).ToString() == strB))
                    coinControl.Choose(COutPoint(tx.GetHash(), n));
            }
        }
        std::vector<COutPoint> vChosen;
        coinControl.ListChosen(vChosen);
        // Both outputs have to be chosen, or the spend would not link the two addresses and the
        // grouping check would test something else.
        ASSERT_EQ(vChosen.size(), 2u);
        // CreateTransaction takes the change key from this reservation and CommitTransaction
        // settles it, so one object must span both calls.
        CReserveKey reservekey(wallet.get());
        int64_t nFee = 0;
        ASSERT_TRUE(wallet->CreateTransaction(vecSend, wtx, reservekey, nFee, &coinControl));
        ASSERT_TRUE(wallet->CommitTransaction(wtx, reservekey));
    }
    MineWith({wtx});

    const Array after = Ok("listaddressgroupings").get_array();
    const Array* pgroup = GroupOf(after, strA);
    ASSERT_NE(pgroup, nullptr);
    // Both lookups run over the same array, so equal pointers prove that A and B now share one
    // group.
    EXPECT_EQ(pgroup, GroupOf(after, strB));
    ASSERT_EQ(pgroup->size(), 3u); // A, B and the change address
    int nLabelled = 0;
    int64_t nTotal = 0;
    for (const Value& a : *pgroup) {
        // The comparison adds 1 for an entry with a label and 0 for one without. A and B are
        // counted, the change address is not.
        nLabelled += a.get_array().size() == 3;
        nTotal += Amount(a.get_array()[1]);
    }
    EXPECT_EQ(nLabelled, 2);
    // Inputs of 3 + 4 coins less 6 sent and the fee of 10000 leave 99990000. All of it lies on the
    // change address, as A and B are spent empty.
    EXPECT_EQ(nTotal, COIN_ - 10000); // what is left: the change
}

// A coinstake on the test network: one entry with the stake reward, never a send.
class RPCListingsStakeTest : public staking_test::StakingChainTest
{
protected:
    // The base has to run first, since it provides the wallet that the global pointer is set to.
    // The RPC calls reach the wallet through these globals.
    void SetUp() override
    {
        StakingChainTest::SetUp();
        pwalletMain = wallet.get();
        SetRPCWalletLock(&MainWalletLock);
    }
    // The globals are cleared before the base tears down, so that no RPC code can reach the wallet
    // through a stale pointer.
    void TearDown() override
    {
        SetRPCWalletLock(nullptr);
        pwalletMain = nullptr;
        StakingChainTest::TearDown();
    }
};

TEST_F(RPCListingsStakeTest, ACoinstakeListsItsRewardOnceAndOnlyUnderALabel)
{
    MineStakeableChain(1);
    uint256 hashStake;
    {
        LOCK(wallet->cs_wallet);
        // If no coinstake is in the wallet the hash stays zero and the assertion below stops the
        // test, instead of letting the empty listing pass for the wrong reason.
        for (const auto& item : wallet->mapWallet)
            if (item.second.IsCoinStake())
                hashStake = item.first;
    }
    ASSERT_NE(hashStake, uint256());
    auto StakeEntries = [&] {
        Array v;
        const Value all = Ok("listtransactions", Params("*", 1000));
        for (const Value& e : all.get_array())
            if (find_value(e.get_obj(), "txid").get_str() == hashStake.GetHex())
                v.push_back(e);
        return v;
    };
    // Paid back to an unlabelled key: change, no entry.
    EXPECT_TRUE(StakeEntries().empty());

    {
        LOCK(wallet->cs_wallet);
        // Labelling the key is enough to make the entry appear: no block is added, so the listing
        // must judge outputs by the address book at the time of the call.
        wallet->SetAddressBookName(key.GetPubKey().GetID(), "stake");
    }
    const Array entries = StakeEntries();
    ASSERT_EQ(entries.size(), 1u);
    const Object& entry = entries[0].get_obj();
    EXPECT_EQ(Str(entry, "account"), "stake");
    EXPECT_EQ(Str(entry, "category"), "immature");
    EXPECT_EQ(find_value(entry, "generated").get_bool(), true);
    int64_t nReward;
    {
        LOCK(wallet->cs_wallet);
        const CWalletTx& wtx = wallet->mapWallet.at(hashStake);
        // A coinstake returns the staked coins along with the reward, so the reward is outputs
        // less inputs: staking 100 and paying out 105 gives 5.
        nReward = wtx.GetValueOut() - wtx.GetDebit();
    }
    EXPECT_GT(nReward, 0);
    EXPECT_EQ(Amount(find_value(entry, "amount")), nReward);

    // gettransaction shows the reward as the amount, maturing or not, and no fee: the
    // coinstake pays none (credit less debit would show the whole stake as lost while it
    // matures, and the reward as a fee).
    const Object tx = Ok("gettransaction", Params(hashStake.GetHex())).get_obj();
    EXPECT_EQ(Amount(find_value(tx, "amount")), nReward);
    // A lookup of an absent member yields null, so this checks that the reply carries no fee at
    // all, not a fee of 0.
    EXPECT_TRUE(find_value(tx, "fee").is_null());
    EXPECT_EQ(find_value(tx, "details").get_array().size(), 1u);
    EXPECT_EQ(Amount(find_value(find_value(tx, "details").get_array()[0].get_obj(), "amount")), nReward);
}

} // namespace
