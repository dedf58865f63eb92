// The wallet's history and summaries: transactions by page, since a block, or one in
// detail; amounts received by address and by account; account balances; and the
// groups of addresses linked by common use.
#include "base58.h"
#include "chain.h"
#include "main.h"
#include "rpcserver.h"
#include "rpcwallet.h"
#include "sign.h"
#include "txvalidation.h"
#include "wallet.h"
#include "walletdb.h"

#include <algorithm>
#include <climits>
#include <list>
#include <map>
#include <stdexcept>

using namespace json;

namespace {

// "address" for a key or script destination; nothing for none.
void MaybePushAddress(Object& entry, const CTxDestination& dest)
{
    CTovisanAddress addr;
    if (addr.Set(dest))
        entry.push_back(Pair("address", addr.ToString()));
}

// The wallet's keys of a transaction, in their fixed order.
void WalletTxToJSON(const CWalletTx& wtx, Object& entry)
{
    // The caller must hold cs_main: the depth, the block index lookup and the block time below
    // have to describe one and the same chain state.
    AssertLockHeld(cs_main);
    const int nDepth = wtx.GetDepthInMainChain();
    entry.push_back(Pair("confirmations", nDepth));
    if (wtx.IsCoinBase() || wtx.IsCoinStake())
        entry.push_back(Pair("generated", true));
    // An unconfirmed transaction (depth 0) or a conflicting one (negative depth) gets no block
    // keys at all, so a client must treat them as optional.
    if (nDepth > 0) {
        entry.push_back(Pair("blockhash", wtx.hashBlock.GetHex()));
        entry.push_back(Pair("blockindex", wtx.nIndex));
        const auto mi = mapBlockIndex.find(wtx.hashBlock);
        // The block time is read from the index and not from the wallet's own record. When the
        // index has no entry for the block, the key is left out and the rest of the output stays
        // intact.
        if (mi != mapBlockIndex.end() && mi->second)
            entry.push_back(Pair("blocktime", mi->second->GetBlockTime()));
    }
    entry.push_back(Pair("txid", wtx.GetHash().GetHex()));
    entry.push_back(Pair("time", wtx.GetTxTime()));
    entry.push_back(Pair("timereceived", (int64_t)wtx.nReceivedTime));
    for (const auto& item : wtx.mapExtraValues)
        entry.push_back(Pair(item.first, item.second));
}

// The entries one wallet transaction contributes for the account filter ("*": all).
void ListTransactions(const CWalletTx& wtx, const std::string& strAccount, int nMinDepth, bool fLong, Array& ret)
{
    CWalletTx::AmountList listReceived, listSent;
    int64_t nFee = 0;
    std::string strSentAccount;
    // GetAmounts splits the transaction into what it paid out and what the wallet received, and
    // names the account charged for the sending. For an ordinary send nFee is positive; for a
    // coinstake it is negative, its size being the reward, which the receive side relies on below.
    wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount);
    const bool fAllAccounts = strAccount == "*";

    // A coinstake's outputs pay its owner back: only its reward shows, on the receive side.
    if (!wtx.IsCoinStake() && (fAllAccounts || strAccount == strSentAccount)) {
        for (const auto& s : listSent) {
            Object entry;
            entry.push_back(Pair("account", strSentAccount));
            MaybePushAddress(entry, s.first);
            entry.push_back(Pair("category", "send"));
            entry.push_back(Pair("amount", ValueFromAmount(-s.second)));
            // Each send entry carries the fee of the whole transaction, not a share of it. With
            // outputs of 3 and 2 and a fee of 0.1 the entries read -3 and -2, both with a fee of
            // -0.1, so adding up the fees of one transaction's entries counts it twice.
            entry.push_back(Pair("fee", ValueFromAmount(-nFee)));
            if (fLong)
                WalletTxToJSON(wtx, entry);
            ret.push_back(std::move(entry));
        }
    }

    if (listReceived.empty())
        return;
    const int nDepth = wtx.GetDepthInMainChain();
    // The depth limit applies to the receive side alone; the send entries are already in ret by
    // now. With the limit of 0 that the callers here pass, a conflicting transaction still shows
    // its sends but none of its receipts.
    if (nDepth < nMinDepth)
        return;
    for (const auto& r : listReceived) {
        std::string account;
        // The receiving account is looked up per output, so one transaction can yield entries for
        // several accounts. An address that is not in the address book falls under the empty
        // account name.
        const auto mi = pwalletMain->mapAddressBook.find(r.first);
        if (mi != pwalletMain->mapAddressBook.end())
            account = mi->second;
        if (!fAllAccounts && account != strAccount)
            continue;
        Object entry;
        entry.push_back(Pair("account", account));
        MaybePushAddress(entry, r.first);
        if (wtx.IsCoinBase() || wtx.IsCoinStake()) {
            // Generated coins have no unconfirmed state: at depth 0 their block is not in the main
            // chain, hence "orphan". Within the chain they are "immature" until no blocks to
            // maturity remain, then "generate".
            if (nDepth < 1)
                entry.push_back(Pair("category", "orphan"));
            else if (wtx.GetBlocksToMaturity(nDepth) > 0)
                entry.push_back(Pair("category", "immature"));
            else
                entry.push_back(Pair("category", "generate"));
        } else {
            entry.push_back(Pair("category", "receive"));
        }
        // For a coinstake the output's own value would include the returned stake. With 100 staked
        // and 103 paid back, nFee is -3 and the entry shows 3.
        entry.push_back(Pair("amount", ValueFromAmount(wtx.IsCoinStake() ? -nFee : r.second)));
        if (fLong)
            WalletTxToJSON(wtx, entry);
        ret.push_back(std::move(entry));
        // The reward just shown belongs to the whole transaction, so a second output must not
        // repeat it. The break comes after the account filter: under a filter, the first output
        // that matches the account carries the reward.
        if (wtx.IsCoinStake())
            break;
    }
}

// Adds a move between accounts to the same array as the transactions. Such an entry has no txid,
// address or confirmations, so readers must tell it apart by its "move" category.
void AcentryToJSON(const CAccountingEntry& acentry, const std::string& strAccount, Array& ret)
{
    if (strAccount != "*" && strAccount != acentry.strAccountName)
        return;
    Object entry;
    entry.push_back(Pair("account", acentry.strAccountName));
    entry.push_back(Pair("category", "move"));
    entry.push_back(Pair("time", acentry.nEntryTime));
    entry.push_back(Pair("amount", ValueFromAmount(acentry.nAmountMoved)));
    entry.push_back(Pair("otheraccount", acentry.strOtherAccountName));
    entry.push_back(Pair("comment", acentry.strEntryComment));
    ret.push_back(std::move(entry));
}

// A running total for one address or one account. nConf holds the smallest depth seen, that of the
// newest transaction; starting at INT_MAX lets std::min take the first real depth without a
// special case.
struct tallyitem {
    int64_t nAmount = 0;
    int nConf = INT_MAX; // INT_MAX: no transaction
};

// Serves both received-by commands in two passes: the first sums the wallet's outputs per address,
// the second walks the address book and turns the sums into rows, per address or merged per
// account. The address book decides what is listed, so an amount received on an address without an
// entry there is summed but never shown.
Value ListReceived(const Array& params, bool fByAccounts)
{
    AssertLockHeld(cs_main);
    int nMinDepth = 1;
    if (params.size() > 0)
        nMinDepth = params[0].get_int();
    bool fIncludeEmpty = false;
    if (params.size() > 1)
        fIncludeEmpty = params[1].get_bool();

    std::map<CTovisanAddress, tallyitem> mapTally;
    for (const auto& item : pwalletMain->mapWallet) {
        const CWalletTx& wtx = item.second;
        // Generated coins do not count as received payments, and a transaction that is not yet
        // final is left out as well.
        if (wtx.IsCoinBase() || wtx.IsCoinStake() || !IsFinalTx(wtx, 0, 0))
            continue;
        const int nDepth = wtx.GetDepthInMainChain();
        if (nDepth < nMinDepth)
            continue;
        for (const CTxOut& txout : wtx.vout) {
            CTxDestination address;
            // Change paid back to the wallet passes this test too. It drops out in the second pass
            // unless its address has an address book entry.
            if (!ExtractDestination(txout.scriptPubKey, address) || !IsMine(*pwalletMain, address))
                continue;
            tallyitem& tally = mapTally[CTovisanAddress(address)];
            tally.nAmount += txout.nValue;
            tally.nConf = std::min(tally.nConf, nDepth);
        }
    }

    Array ret;
    std::map<std::string, tallyitem> mapAccountTally;
    for (const auto& item : pwalletMain->mapAddressBook) {
        const CTovisanAddress address(item.first);
        const std::string& strAccount = item.second;
        const auto it = mapTally.find(address);
        // Without includeempty, an address with no counted payment is skipped before its account
        // is touched, so an account whose addresses are all unpaid yields no row either.
        if (it == mapTally.end() && !fIncludeEmpty)
            continue;
        const int64_t nAmount = it == mapTally.end() ? 0 : it->second.nAmount;
        const int nConf = it == mapTally.end() ? INT_MAX : it->second.nConf;
        if (fByAccounts) {
            tallyitem& tally = mapAccountTally[strAccount];
            tally.nAmount += nAmount;
            // An unpaid address brings INT_MAX and so leaves the account's figure alone. Two
            // addresses with 2 coins at depth 5 and 3 coins at depth 1 give one row of 5 coins
            // with 1 confirmation.
            tally.nConf = std::min(tally.nConf, nConf);
        } else {
            Object obj;
            obj.push_back(Pair("address", address.ToString()));
            obj.push_back(Pair("account", strAccount));
            obj.push_back(Pair("amount", ValueFromAmount(nAmount)));
            obj.push_back(Pair("confirmations", nConf == INT_MAX ? 0 : nConf));
            ret.push_back(std::move(obj));
        }
    }

    if (fByAccounts) {
        for (const auto& item : mapAccountTally) {
            Object obj;
            obj.push_back(Pair("account", item.first));
            obj.push_back(Pair("amount", ValueFromAmount(item.second.nAmount)));
            // INT_MAX is an internal mark for "no transaction" and must not reach the client, so
            // it is reported as 0.
            obj.push_back(Pair("confirmations", item.second.nConf == INT_MAX ? 0 : item.second.nConf));
            ret.push_back(std::move(obj));
        }
    }
    return ret;
}

} // namespace

// Pages through transactions and account moves in wallet order. The page is chosen counting back
// from the newest entry but returned oldest first. count and from refer to entries, not
// transactions, since one transaction can contribute several.
Value listtransactions(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 3)
        throw std::runtime_error(
            "listtransactions [account] [count=10] [from=0]\n"
            "Returns up to [count] most recent transactions skipping the first [from] transactions for account [account].");

    std::string strAccount = "*";
    if (params.size() > 0)
        strAccount = params[0].get_str();
    int nCount = 10;
    if (params.size() > 1)
        nCount = params[1].get_int();
    int nFrom = 0;
    if (params.size() > 2)
        nFrom = params[2].get_int();
    if (nCount < 0)
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Negative count");
    if (nFrom < 0)
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Negative from");

    std::list<CAccountingEntry> acentries;
    // The ordered items hold plain pointers, those of the moves leading into acentries, so that
    // list has to outlive txOrdered and must not be changed while it is walked.
    const CWallet::TxItems txOrdered = pwalletMain->OrderedTxItems(acentries, strAccount);

    // Newest first, until the page and everything skipped before it are in.
    const size_t nWanted = (size_t)nCount + (size_t)nFrom;
    Array ret;
    for (auto it = txOrdered.rbegin(); it != txOrdered.rend(); ++it) {
        if (const CWalletTx* pwtx = it->second.first)
            ListTransactions(*pwtx, strAccount, 0, true, ret);
        if (const CAccountingEntry* pacentry = it->second.second)
            AcentryToJSON(*pacentry, strAccount, ret);
        // Checked after a whole transaction, so ret may overshoot. With 9 entries in and 10
        // wanted, a transaction that adds 3 ends the walk at 12, and the surplus is trimmed below.
        if (ret.size() >= nWanted)
            break;
    }

    // Both clamps keep the range inside ret when the history is short, and the first also keeps
    // the unsigned subtraction from wrapping. With from 5, count 10 and 7 entries, 5 are skipped
    // and 2 taken; with from 20, all 7 are skipped and the page is empty.
    const size_t nSkip = std::min((size_t)nFrom, ret.size());
    const size_t nTake = std::min((size_t)nCount, ret.size() - nSkip);
    Array page(std::make_move_iterator(ret.begin() + nSkip), std::make_move_iterator(ret.begin() + nSkip + nTake));
    std::reverse(page.begin(), page.end());
    return page;
}

// Lists what happened after a given block and returns a "lastblock" for the client to pass in its
// next call. target-confirmations affects that returned hash alone, not which transactions are
// listed.
Value listsinceblock(const Array& params, bool fHelp)
{
    if (fHelp)
        throw std::runtime_error(
            "listsinceblock [blockhash] [target-confirmations]\n"
            "Get all transactions in blocks since block [blockhash], or all transactions if omitted");

    bool fLimit = false;
    int nDepthLimit = 0;
    int nTarget = 1;
    if (params.size() > 0) {
        uint256 hash;
        hash.SetHex(params[0].get_str());
        CBlockLocator locator;
        const auto mi = mapBlockIndex.find(hash);
        if (mi != mapBlockIndex.end() && mi->second)
            locator = CBlockLocator(mi->second);
        // Going through a locator lets a block that has left the main chain resolve to an ancestor
        // still on it, so a client that remembers a reorganised block can continue.
        const CBlockIndex* pindex = locator.GetBlockIndex();

        if (params.size() > 1) {
            nTarget = params[1].get_int();
            if (nTarget < 1)
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter");
        }
        if (pindex) {
            fLimit = true;
            // This is the depth of the given block itself, and the test below is strictly less.
            // With the best height at 105 and the block at 100 the limit is 6, so blocks 101 and
            // up are listed, as are unconfirmed transactions, while block 100 is not.
            nDepthLimit = nBestHeight + 1 - pindex->nHeight;
        }
    }

    Array transactions;
    for (const auto& item : pwalletMain->mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!fLimit || wtx.GetDepthInMainChain() < nDepthLimit)
            ListTransactions(wtx, "*", 0, true, transactions);
    }

    uint256 lastblock;
    if (nTarget == 1) {
        lastblock = hashBestChain;
    } else {
        // Finds the newest block that has nTarget confirmations: at height 105 with a target of 6
        // that is block 100. Passing it back repeats the transactions of the blocks above it until
        // they are that deep. If the target exceeds the chain's length, the walk runs off the
        // start and lastblock keeps its default value.
        const int nTargetHeight = nBestHeight + 1 - nTarget;
        const CBlockIndex* pindex = pindexBest;
        while (pindex && pindex->nHeight > nTargetHeight)
            pindex = pindex->pprev;
        if (pindex)
            lastblock = pindex->GetBlockHash();
    }

    Object ret;
    ret.push_back(Pair("transactions", std::move(transactions)));
    ret.push_back(Pair("lastblock", lastblock.GetHex()));
    return ret;
}

// Answers from the wallet when it knows the transaction, with amounts and details; otherwise from
// GetTransaction, where the reply has only the transaction itself and its place in the chain.
Value gettransaction(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "gettransaction <txid>\n"
            "Get detailed information about <txid>");

    uint256 hash;
    hash.SetHex(params[0].get_str());

    Object entry;
    const auto mi = pwalletMain->mapWallet.find(hash);
    if (mi != pwalletMain->mapWallet.end()) {
        const CWalletTx& wtx = mi->second;
        TxToJSON(wtx, uint256(), entry);

        const int64_t nCredit = wtx.GetCredit();
        const int64_t nDebit = wtx.GetDebit();
        if (wtx.IsCoinStake() && nDebit > 0) {
            // The wallet's own coinstake pays no fee: what it adds is its reward, as its
            // entry in the listings shows, mature or not. (Credit less debit would show a
            // maturing one as the loss of the whole stake, and the reward as a fee.)
            entry.push_back(Pair("amount", ValueFromAmount(wtx.GetValueOut() - nDebit)));
        } else {
            const int64_t nNet = nCredit - nDebit;
            // Here nFee is zero or negative, the opposite sign to the one in ListTransactions.
            // Spending 10 to pay 7 with 2.9 change gives a net of -7.1 and a fee of -0.1, so the
            // amount reads -7 and the fee stands apart. Without a debit the wallet paid nothing,
            // and the amount is simply the credit.
            const int64_t nFee = nDebit > 0 ? wtx.GetValueOut() - nDebit : 0;
            entry.push_back(Pair("amount", ValueFromAmount(nNet - nFee)));
            if (nDebit > 0)
                entry.push_back(Pair("fee", ValueFromAmount(nFee)));
        }

        WalletTxToJSON(wtx, entry);

        Array details;
        // The short form is asked for because the confirmations, txid and times already stand at
        // the top level of this reply.
        ListTransactions(wtx, "*", 0, false, details);
        entry.push_back(Pair("details", std::move(details)));
        return entry;
    }

    CTransaction tx;
    uint256 hashBlock;
    if (!GetTransaction(hash, tx, hashBlock))
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "No information available about transaction");
    TxToJSON(tx, uint256(), entry);
    // No block hash means the transaction was found outside any block, so it has 0 confirmations
    // and no "blockhash".
    if (hashBlock == uint256()) {
        entry.push_back(Pair("confirmations", 0));
    } else {
        entry.push_back(Pair("blockhash", hashBlock.GetHex()));
        const auto bi = mapBlockIndex.find(hashBlock);
        if (bi != mapBlockIndex.end() && bi->second) {
            const CBlockIndex* pindex = bi->second;
            // A block off the main chain counts as 0 confirmations although its hash is still
            // reported. The tip itself gives 1, as the height difference of 0 is raised by one.
            entry.push_back(Pair("confirmations", pindex->IsInMainChain() ? nBestHeight - pindex->nHeight + 1 : 0));
        }
    }
    return entry;
}

Value listreceivedbyaddress(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "listreceivedbyaddress [minconf=1] [includeempty=false]\n"
            "[minconf] is the minimum number of confirmations before payments are included.\n"
            "[includeempty] whether to include addresses that haven't received any payments.\n"
            "Returns an array of objects containing:\n"
            "  \"address\" : receiving address\n"
            "  \"account\" : the account of the receiving address\n"
            "  \"amount\" : total amount received by the address\n"
            "  \"confirmations\" : number of confirmations of the most recent transaction included");

    return ListReceived(params, false);
}

Value listreceivedbyaccount(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "listreceivedbyaccount [minconf=1] [includeempty=false]\n"
            "[minconf] is the minimum number of confirmations before payments are included.\n"
            "[includeempty] whether to include accounts that haven't received any payments.\n"
            "Returns an array of objects containing:\n"
            "  \"account\" : the account of the receiving addresses\n"
            "  \"amount\" : total amount received by addresses with this account\n"
            "  \"confirmations\" : number of confirmations of the most recent transaction included");

    // Comes after the help branch, so the help text is answered without this check, and before any
    // parameter is read.
    accountingDeprecationCheck();
    return ListReceived(params, true);
}

// Computes each account's balance from scratch: own accounts start at zero, wallet transactions
// are applied, then the moves between accounts. Balances can be negative, since spending is
// charged to an account whatever it has received.
Value listaccounts(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "listaccounts [minconf=1]\n"
            "Returns Object that has account names as keys, account balances as values.");

    accountingDeprecationCheck();
    int nMinDepth = 1;
    if (params.size() > 0)
        nMinDepth = params[0].get_int();

    std::map<std::string, int64_t> mapAccountBalances;
    // Seeds the accounts of the wallet's own addresses so that unused ones still appear with 0. As
    // this assigns rather than adds, it must run before any amount is booked.
    for (const auto& item : pwalletMain->mapAddressBook)
        if (IsMine(*pwalletMain, item.first))
            mapAccountBalances[item.second] = 0;

    for (const auto& item : pwalletMain->mapWallet) {
        const CWalletTx& wtx = item.second;
        const int nDepth = wtx.GetDepthInMainChain();
        if (nDepth < 0)
            continue;
        CWalletTx::AmountList listReceived, listSent;
        int64_t nFee = 0;
        std::string strSentAccount;
        wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount);
        int64_t& nSentBalance = mapAccountBalances[strSentAccount];
        // Spending counts from depth 0, whatever minconf says, while receipts wait for minconf and
        // maturity. With minconf 6, an account that received 10 at depth 1 and sent 4 with a fee
        // of 0.1 shows -4.1 until the receipt is deep enough.
        nSentBalance -= nFee;
        for (const auto& s : listSent)
            nSentBalance -= s.second;
        if (nDepth >= nMinDepth && wtx.GetBlocksToMaturity(nDepth) == 0) {
            for (const auto& r : listReceived) {
                const auto mi = pwalletMain->mapAddressBook.find(r.first);
                // A receipt on an address without an address book entry is credited to the empty
                // account name, so it is not lost from the total.
                mapAccountBalances[mi != pwalletMain->mapAddressBook.end() ? mi->second : std::string()] += r.second;
            }
        }
    }

    std::list<CAccountingEntry> acentries;
    // Moves exist in the wallet database and not in mapWallet, so they need this separate read.
    // They have no depth and count at once, regardless of minconf.
    CWalletDB(pwalletMain->strFileName).ListAccountCreditDebit("*", acentries);
    for (const CAccountingEntry& entry : acentries)
        mapAccountBalances[entry.strAccountName] += entry.nAmountMoved;

    Object ret;
    for (const auto& item : mapAccountBalances)
        ret.push_back(Pair(item.first, ValueFromAmount(item.second)));
    return ret;
}

// Returns an array of groups, each an array of small arrays: address, balance and, where the
// address book has an entry, the account. Clients must therefore accept two or three elements.
// Parameters are ignored.
Value listaddressgroupings(const Array& params, bool fHelp)
{
    if (fHelp)
        throw std::runtime_error(
            "listaddressgroupings\n"
            "Lists groups of addresses which have had their common ownership\n"
            "made public by common use as inputs or as the resulting change\n"
            "in past transactions");

    (void)params;
    const std::map<CTxDestination, int64_t> balances = pwalletMain->GetAddressBalances();
    Array jsonGroupings;
    for (const std::set<CTxDestination>& grouping : pwalletMain->GetAddressGroupings()) {
        Array jsonGrouping;
        for (const CTxDestination& address : grouping) {
            Array addressInfo;
            addressInfo.push_back(CTovisanAddress(address).ToString());
            // An address can belong to a group through past use and have no balance entry now; it
            // is then listed with 0.
            const auto bi = balances.find(address);
            addressInfo.push_back(ValueFromAmount(bi != balances.end() ? bi->second : 0));
            {
                LOCK(pwalletMain->cs_wallet);
                const auto mi = pwalletMain->mapAddressBook.find(address);
                if (mi != pwalletMain->mapAddressBook.end())
                    addressInfo.push_back(mi->second);
            }
            jsonGrouping.push_back(std::move(addressInfo));
        }
        jsonGroupings.push_back(std::move(jsonGrouping));
    }
    return jsonGroupings;
}
