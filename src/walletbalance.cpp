// What belongs to the wallet and how much a transaction moves for it: ownership of inputs,
// outputs and transactions, debit, credit and change with their per-transaction caches,
// spent flags, trust, the time shown, the received and sent entries; and the totals built
// from them (balances, address balances and groupings).
#include "wallet.h"

#include "main.h"
#include "sign.h"
#include "util.h"

#include <list>
#include <stdexcept>
#include <unordered_set>
#include <vector>

//
// Ownership and amounts
//

bool CWallet::IsMine(const CTxIn& txin) const
{
    // The lock is held until return because prev below is a reference into mapWallet.
    LOCK(cs_wallet);
    std::map<uint256, CWalletTx>::const_iterator mi = mapWallet.find(txin.prevout.hash);
    if (mi == mapWallet.end())
        return false;
    const CWalletTx& prev = mi->second;
    // The index comes from the spending transaction, so it is checked against the outputs the
    // previous one really has; an index past the end means not ours.
    return txin.prevout.n < prev.vout.size() && IsMine(prev.vout[txin.prevout.n]);
}

bool CWallet::IsMine(const CTxOut& txout) const
{
    // The :: is needed: inside the class the member overloads hide the free function that takes
    // the wallet and a script.
    return ::IsMine(*this, txout.scriptPubKey);
}

// One own output is enough, but it must reach nMinimumInputValue: a transaction whose own outputs
// are each below that minimum does not count as the wallet's.
bool CWallet::IsMine(const CTransaction& tx) const
{
    for (const CTxOut& txout : tx.vout)
        if (IsMine(txout) && txout.nValue >= nMinimumInputValue)
            return true;
    return false;
}

// An input carries no amount, so its value is read from the output it spends. That works only for
// previous transactions held in mapWallet; an unknown one, a bad index or a foreign output counts
// as 0.
int64_t CWallet::GetDebit(const CTxIn& txin) const
{
    LOCK(cs_wallet);
    std::map<uint256, CWalletTx>::const_iterator mi = mapWallet.find(txin.prevout.hash);
    if (mi == mapWallet.end())
        return 0;
    const CWalletTx& prev = mi->second;
    if (txin.prevout.n < prev.vout.size() && IsMine(prev.vout[txin.prevout.n]))
        return prev.vout[txin.prevout.n].nValue;
    return 0;
}

int64_t CWallet::GetDebit(const CTransaction& tx) const
{
    int64_t nDebit = 0;
    for (const CTxIn& txin : tx.vin) {
        nDebit += GetDebit(txin);
        // Checked after each addition, so that an excessive sum is caught at the input that causes
        // it and not after further additions.
        if (!MoneyRange(nDebit))
            throw std::runtime_error("CWallet::GetDebit() : value out of range");
    }
    return nDebit;
}

int64_t CWallet::GetCredit(const CTxOut& txout) const
{
    // The range check comes before the ownership check, so an output with an impossible amount
    // throws even when it belongs to someone else.
    if (!MoneyRange(txout.nValue))
        throw std::runtime_error("CWallet::GetCredit() : value out of range");
    return IsMine(txout) ? txout.nValue : 0;
}

int64_t CWallet::GetCredit(const CTransaction& tx) const
{
    int64_t nCredit = 0;
    for (const CTxOut& txout : tx.vout) {
        nCredit += GetCredit(txout);
        if (!MoneyRange(nCredit))
            throw std::runtime_error("CWallet::GetCredit() : value out of range");
    }
    return nCredit;
}

bool CWallet::IsChange(const CTxOut& txout) const
{
    // Multisig, data and non-standard outputs have no single destination and are never
    // change; an own destination the user never labelled is.
    CTxDestination address;
    if (!ExtractDestination(txout.scriptPubKey, address) || !::IsMine(*this, address))
        return false;
    LOCK(cs_wallet);
    // The answer depends on the address book at this moment: labelling an address turns its
    // outputs from change into ordinary payments, for old transactions too.
    return !mapAddressBook.count(address);
}

int64_t CWallet::GetChange(const CTxOut& txout) const
{
    if (!MoneyRange(txout.nValue))
        throw std::runtime_error("CWallet::GetChange() : value out of range");
    return IsChange(txout) ? txout.nValue : 0;
}

int64_t CWallet::GetChange(const CTransaction& tx) const
{
    int64_t nChange = 0;
    for (const CTxOut& txout : tx.vout) {
        nChange += GetChange(txout);
        if (!MoneyRange(nChange))
            throw std::runtime_error("CWallet::GetChange() : value out of range");
    }
    return nChange;
}

//
// The wallet transaction's amounts, flags, trust and entries
//

int64_t CWalletTx::GetDebit() const
{
    if (vin.empty())
        return 0;
    // The cached sum is served until fDebitCacheValid is cleared. Code that alters which inputs
    // count as the wallet's must clear it, or the old debit stays.
    if (fDebitCacheValid)
        return nDebitCache;
    nDebitCache = pwallet->GetDebit(*this);
    fDebitCacheValid = true;
    return nDebitCache;
}

int64_t CWalletTx::GetChange() const
{
    // Never cached: whether an output is change follows the address book, which changes
    // without the transactions hearing of it.
    return pwallet->GetChange(*this);
}

int64_t CWalletTx::GetCredit(bool fUseCache) const
{
    // Generated coins are nobody's until they mature.
    if ((IsCoinBase() || IsCoinStake()) && GetBlocksToMaturity() > 0)
        return 0;
    // The maturity test above runs before the cache is read or written, so the zero of an immature
    // transaction is not stored and the full credit appears once it matures. Passing false for
    // fUseCache skips the reading only; the fresh result still replaces the cached one.
    if (fUseCache && fCreditCacheValid)
        return nCreditCache;
    nCreditCache = pwallet->GetCredit(*this);
    fCreditCacheValid = true;
    return nCreditCache;
}

int64_t CWalletTx::GetAvailableCredit(bool fUseCache) const
{
    // Only generated transactions need their depth here.
    return GetAvailableCredit(fUseCache, (IsCoinBase() || IsCoinStake()) ? GetDepthInMainChain() : 0);
}

// Takes the depth from the caller, so that a loop over the wallet need not work it out again. For
// a generated transaction nDepth must be its real depth, since maturity is judged by it; for
// others it is not used.
int64_t CWalletTx::GetAvailableCredit(bool fUseCache, int nDepth) const
{
    if ((IsCoinBase() || IsCoinStake()) && GetBlocksToMaturity(nDepth) > 0)
        return 0;
    if (fUseCache && fAvailableCacheValid)
        return nAvailableCache;
    int64_t nCredit = 0;
    for (unsigned int i = 0; i < vout.size(); i++) {
        // vSpentFlags may be shorter than vout, and a missing flag means unspent. With three
        // outputs and the single flag 1, output 0 is skipped and outputs 1 and 2 are counted.
        if (i < vSpentFlags.size() && vSpentFlags[i])
            continue;
        nCredit += pwallet->GetCredit(vout[i]);
        if (!MoneyRange(nCredit))
            throw std::runtime_error("CWalletTx::GetAvailableCredit() : value out of range");
    }
    nAvailableCache = nCredit;
    fAvailableCacheValid = true;
    return nCredit;
}

bool CWalletTx::IsSpent(unsigned int nOut) const
{
    if (nOut >= vout.size())
        throw std::runtime_error("CWalletTx::IsSpent() : nOut out of range");
    // The flags are filled in lazily by MarkSpent and MarkUnspent, so an output without a flag has
    // not been marked and is unspent.
    if (nOut >= vSpentFlags.size())
        return false;
    return vSpentFlags[nOut] != 0;
}

void CWalletTx::MarkSpent(unsigned int nOut)
{
    if (nOut >= vout.size())
        throw std::runtime_error("CWalletTx::MarkSpent() : nOut out of range");
    // Gives each output a flag before one is indexed; the added flags start at zero, which is
    // unspent.
    vSpentFlags.resize(vout.size());
    // Only a real change of the flag drops the cached credit and the wallet's trust results;
    // marking an output twice costs nothing.
    if (!vSpentFlags[nOut]) {
        vSpentFlags[nOut] = 1;
        fAvailableCacheValid = false;
        // A transaction not yet bound to a wallet has no trust results to drop.
        if (pwallet)
            pwallet->InvalidateTrust();
    }
}

void CWalletTx::MarkUnspent(unsigned int nOut)
{
    if (nOut >= vout.size())
        throw std::runtime_error("CWalletTx::MarkUnspent() : nOut out of range");
    vSpentFlags.resize(vout.size());
    if (vSpentFlags[nOut]) {
        vSpentFlags[nOut] = 0;
        fAvailableCacheValid = false;
        if (pwallet)
            pwallet->InvalidateTrust();
    }
}

// Returns a counter that stands for one state of the chain, the memory pool and the wallet; a
// result stored with an equal epoch still holds. If the epoch is 7 and the best block changes, the
// next call returns 8 and results tagged 7 are recomputed; a further call with nothing changed
// returns 8 again. Several changes between two calls make one step.
uint64_t CWallet::TrustEpoch() const
{
    AssertLockHeld(cs_main);
    AssertLockHeld(cs_wallet);
    const unsigned int nPoolUpdates = mempool.GetTransactionsUpdated();
    if (nTrustChanges != nTrustChangesSeen || hashBestChain != hashTrustTip || nPoolUpdates != nTrustPoolUpdates) {
        nTrustEpoch++;
        nTrustChangesSeen = nTrustChanges;
        hashTrustTip = hashBestChain;
        nTrustPoolUpdates = nPoolUpdates;
    }
    return nTrustEpoch;
}

int CWalletTx::GetDepthInMainChain(uint64_t nEpoch) const
{
    // nEpoch must be the value TrustEpoch gives under the locks still held; an older number could
    // match the tag of a depth that no longer applies.
    if (nDepthEpochCache != nEpoch) {
        nDepthCache = GetDepthInMainChain();
        nDepthEpochCache = nEpoch;
    }
    return nDepthCache;
}

bool CWalletTx::IsTrusted() const
{
    return IsTrusted(GetDepthInMainChain());
}

bool CWalletTx::IsTrusted(int nDepth) const
{
    bool fStable = true;
    return IsTrusted(nDepth, fStable);
}

// fStable is only ever lowered to false, never raised. The caller sets it to true first and can
// pass the same flag through many calls, as GetBalance does, to learn whether any answer could
// change with time alone.
bool CWalletTx::IsTrusted(int nDepth, bool& fStable) const
{
    if (!IsFinalTx(*this)) {
        // Time alone can make it final.
        fStable = false;
        return false;
    }
    if (nDepth >= 1)
        return true;
    if (nDepth < 0)
        return false;
    // Tested before the cache, so a change of fConfChange takes effect at once without a new
    // epoch.
    if (fConfChange || !SpendsFromWallet())
        return false;

    // The walk below reads only the chain, the memory pool and the wallet: its answer
    // holds until one of them changes.
    LOCK(pwallet->cs_wallet);
    // TrustEpoch asserts both locks and only cs_wallet is taken here, so the caller must already
    // hold cs_main.
    const uint64_t nEpoch = pwallet->TrustEpoch();
    if (nTrustEpochCache == nEpoch)
        return fTrustedCache;
    bool fCacheable = true;
    const bool fTrusted = AncestorsTrusted(fCacheable);
    // An answer that hangs on a non-final ancestor is not stored, because the passing of time does
    // not move the epoch.
    if (fCacheable) {
        nTrustEpochCache = nEpoch;
        fTrustedCache = fTrusted;
    } else {
        fStable = false;
    }
    return fTrusted;
}

// Walks breadth first from this transaction through the ancestors in vSupportTx. Say A spends
// unconfirmed B, and B spends C, which has 3 confirmations: A and B must each have a debit above
// zero, C ends its branch, and the result is true. If C were not in vSupportTx, B's input would
// find no parent and the result would be false.
bool CWalletTx::AncestorsTrusted(bool& fCacheable) const
{
    // An unconfirmed transaction is as good as its unconfirmed ancestors: each must spend
    // the wallet's coins and be carried along, so that peers can be given all of them.
    std::map<uint256, const CMerkleTx*> mapPrev;
    std::unordered_set<const CMerkleTx*> setQueued;
    std::vector<const CMerkleTx*> vWorkQueue;
    // The most the queue can hold: this transaction, and each supporting one once, thanks to
    // setQueued.
    vWorkQueue.reserve(vSupportTx.size() + 1);
    vWorkQueue.push_back(this);
    for (size_t i = 0; i < vWorkQueue.size(); i++) {
        // Refers to the transaction itself and not to the queue's slot, so it stays valid when the
        // queue grows below.
        const CMerkleTx& tx = *vWorkQueue[i];
        if (!IsFinalTx(tx)) {
            // Time alone can make it final.
            fCacheable = false;
            return false;
        }
        const int nDepthTx = tx.GetDepthInMainChain();
        // A confirmed ancestor needs no further proof, so its own inputs are not followed.
        if (nDepthTx >= 1)
            continue;
        if (nDepthTx < 0)
            return false;
        if (pwallet->GetDebit(tx) <= 0)
            return false;
        // Built only when the first unconfirmed transaction needs it, which spares the map when
        // the walk ends earlier. SupportHashes must match vSupportTx index by index.
        if (mapPrev.empty()) {
            const std::vector<uint256>& vHashes = SupportHashes();
            for (size_t j = 0; j < vSupportTx.size(); j++)
                mapPrev[vHashes[j]] = &vSupportTx[j];
        }
        for (const CTxIn& txin : tx.vin) {
            std::map<uint256, const CMerkleTx*>::const_iterator mi = mapPrev.find(txin.prevout.hash);
            if (mi == mapPrev.end())
                return false;
            // An ancestor reached along two paths gets the same answer twice: look once.
            if (setQueued.insert(mi->second).second)
                vWorkQueue.push_back(mi->second);
        }
    }
    return true;
}

int64_t CWalletTx::GetTxTime() const
{
    // A zero nSmartTime means that none was set, and the time of receipt stands in.
    return (int64_t)(nSmartTime ? nSmartTime : nReceivedTime);
}

void CWalletTx::GetAmounts(AmountList& listReceived, AmountList& listSent, int64_t& nFee, std::string& strSentAccount) const
{
    nFee = 0;
    listReceived.clear();
    listSent.clear();
    strSentAccount = strSendingAccount;

    const int64_t nDebit = GetDebit();
    // Inputs of 10 with outputs of 7 to a stranger and 2.5 in change give a fee of 0.5, and
    // listSent gets just the 7. When the outputs exceed the debit, as in a coinstake with a
    // reward, nFee is negative.
    if (nDebit > 0)
        nFee = nDebit - GetValueOut();

    for (const CTxOut& txout : vout) {
        // The empty first output of a coinstake.
        if (txout.scriptPubKey.empty())
            continue;
        bool fIsMine;
        if (nDebit > 0) {
            // Change comes back to the wallet and is neither sent nor received.
            if (pwallet->IsChange(txout))
                continue;
            fIsMine = pwallet->IsMine(txout);
        } else {
            // The wallet paid nothing here, so outputs to others are none of its business and only
            // its own are listed.
            fIsMine = pwallet->IsMine(txout);
            if (!fIsMine)
                continue;
        }

        CTxDestination address = CNoDestination();
        // Reading the first byte relies on empty scripts having been skipped above. A data output
        // is expected to have no destination and is not logged; either way the entry is still
        // listed, under CNoDestination.
        if (!ExtractDestination(txout.scriptPubKey, address) && txout.scriptPubKey[0] != OP_RETURN)
            LogPrintf("CWalletTx::GetAmounts: Unknown transaction type found, txid %s\n", GetHash().ToString());

        if (nDebit > 0)
            listSent.push_back(std::make_pair(address, txout.nValue));
        // Not an else: a payment from the wallet to its own labelled address appears in both
        // lists.
        if (fIsMine)
            listReceived.push_back(std::make_pair(address, txout.nValue));
    }
}

void CWalletTx::GetAccountAmounts(const std::string& strAccount, int64_t& nReceived, int64_t& nSent, int64_t& nFee) const
{
    nReceived = nSent = nFee = 0;

    int64_t allFee;
    std::string strSentAccount;
    AmountList listReceived;
    AmountList listSent;
    GetAmounts(listReceived, listSent, allFee, strSentAccount);

    // Sent amounts and the fee belong wholly to the account the transaction was sent from;
    // received amounts are split below by the label of each address.
    if (strAccount == strSentAccount) {
        for (const std::pair<CTxDestination, int64_t>& s : listSent)
            nSent += s.second;
        nFee = allFee;
    }
    LOCK(pwallet->cs_wallet);
    for (const std::pair<CTxDestination, int64_t>& r : listReceived) {
        std::map<CTxDestination, std::string>::const_iterator mi = pwallet->mapAddressBook.find(r.first);
        if (mi != pwallet->mapAddressBook.end()) {
            if (mi->second == strAccount)
                nReceived += r.second;
        } else if (strAccount.empty()) {
            // Received coins on addresses missing from the address book fall to the account with
            // the empty name.
            nReceived += r.second;
        }
    }
}

//
// Balances
//

namespace {

// Whether some output has no spent flag: a transaction without one adds nothing to a
// balance, trusted or not, and its trust need not be looked at.
bool HasUnspentOutput(const CWalletTx& wtx)
{
    // Ownership is not looked at, so a foreign output without a flag also yields true. That only
    // costs the caller some work, since GetAvailableCredit adds 0 for it.
    for (unsigned int i = 0; i < wtx.vout.size(); i++)
        if (i >= wtx.vSpentFlags.size() || !wtx.vSpentFlags[i])
            return true;
    return false;
}

} // namespace

int64_t CWallet::GetBalance() const
{
    LOCK2(cs_main, cs_wallet);
    const uint64_t nEpoch = TrustEpoch();
    // Every input of the total (depth, trust, spent flags, the cached amounts) holds for
    // the epoch; a count that differs catches an entry added or dropped behind its back,
    // and the -confchange setting the total was made under is part of the trust.
    if (nBalanceEpoch == nEpoch && nBalanceTxCount == mapWallet.size() && fBalanceConfChange == fConfChange)
        return nBalanceCache;
    int64_t nTotal = 0;
    bool fStable = true;
    for (const std::pair<const uint256, CWalletTx>& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!HasUnspentOutput(wtx))
            continue;
        // The depth is worked out at most once per epoch and then serves both the trust test and
        // the maturity test.
        const int nDepth = wtx.GetDepthInMainChain(nEpoch);
        if (wtx.IsTrusted(nDepth, fStable))
            nTotal += wtx.GetAvailableCredit(true, nDepth);
    }
    // A total that time alone could change is returned but not kept, so the next call counts
    // again.
    if (fStable) {
        nBalanceEpoch = nEpoch;
        nBalanceTxCount = mapWallet.size();
        fBalanceConfChange = fConfChange;
        nBalanceCache = nTotal;
    }
    return nTotal;
}

int64_t CWallet::GetUnconfirmedBalance() const
{
    int64_t nTotal = 0;
    LOCK2(cs_main, cs_wallet);
    const uint64_t nEpoch = TrustEpoch();
    for (const std::pair<const uint256, CWalletTx>& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!HasUnspentOutput(wtx))
            continue;
        const int nDepth = wtx.GetDepthInMainChain(nEpoch);
        // A non-final transaction counts here at any depth. A final one counts only at depth 0 and
        // untrusted, so one with a negative depth is in neither this total nor GetBalance.
        if (!IsFinalTx(wtx) || (!wtx.IsTrusted(nDepth) && nDepth == 0))
            nTotal += wtx.GetAvailableCredit(true, nDepth);
    }
    return nTotal;
}

int64_t CWallet::GetImmatureBalance() const
{
    int64_t nTotal = 0;
    LOCK2(cs_main, cs_wallet);
    for (const std::pair<const uint256, CWalletTx>& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        // Uses the wallet's GetCredit because the transaction's own returns 0 until maturity. The
        // depth test drops coinbases whose block is not in the main chain; coinstakes are not
        // counted.
        if (wtx.IsCoinBase() && wtx.GetBlocksToMaturity() > 0 && wtx.GetDepthInMainChain() > 0)
            nTotal += GetCredit(wtx);
    }
    return nTotal;
}

int64_t CWallet::GetNewMint() const
{
    return GetImmatureBalance();
}

std::map<CTxDestination, int64_t> CWallet::GetAddressBalances()
{
    std::map<CTxDestination, int64_t> balances;
    LOCK(cs_wallet);
    for (const std::pair<const uint256, CWalletTx>& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!IsFinalTx(wtx) || !wtx.IsTrusted())
            continue;
        if ((wtx.IsCoinBase() || wtx.IsCoinStake()) && wtx.GetBlocksToMaturity() > 0)
            continue;
        for (unsigned int i = 0; i < wtx.vout.size(); i++) {
            CTxDestination addr;
            if (!IsMine(wtx.vout[i]) || !ExtractDestination(wtx.vout[i].scriptPubKey, addr))
                continue;
            // Adding 0 for a spent output still creates the entry, so an emptied address is listed
            // with a zero balance.
            balances[addr] += wtx.IsSpent(i) ? 0 : wtx.vout[i].nValue;
        }
    }
    return balances;
}

std::set<std::set<CTxDestination>> CWallet::GetAddressGroupings()
{
    AssertLockHeld(cs_wallet);
    std::set<std::set<CTxDestination>> groupings;
    std::set<CTxDestination> grouping;

    for (const std::pair<const uint256, CWalletTx>& item : mapWallet) {
        const CWalletTx& pcoin = item.second;

        // Coins spent together, and the change of that spend, belong to one owner.
        if (!pcoin.vin.empty() && IsMine(pcoin.vin[0])) {
            for (const CTxIn& txin : pcoin.vin) {
                std::map<uint256, CWalletTx>::const_iterator mi = mapWallet.find(txin.prevout.hash);
                // An input whose previous transaction is not in the wallet gives no script to read
                // an address from, so it is passed over.
                if (mi == mapWallet.end() || txin.prevout.n >= mi->second.vout.size())
                    continue;
                CTxDestination address;
                if (ExtractDestination(mi->second.vout[txin.prevout.n].scriptPubKey, address))
                    grouping.insert(address);
            }
            for (const CTxOut& txout : pcoin.vout) {
                CTxDestination address;
                if (IsChange(txout) && ExtractDestination(txout.scriptPubKey, address))
                    grouping.insert(address);
            }
            groupings.insert(grouping);
            grouping.clear();
        }

        // Each own address is also added as a group of its own, so that addresses which have
        // received but never spent appear in the result.
        for (const CTxOut& txout : pcoin.vout) {
            CTxDestination address;
            if (IsMine(txout) && ExtractDestination(txout.scriptPubKey, address)) {
                grouping.insert(address);
                groupings.insert(grouping);
                grouping.clear();
            }
        }
    }

    // Merge every collected group with the merged groups it shares a destination with.
    typedef std::list<std::set<CTxDestination>> GroupList;
    // The groups in this list share no destination. A list is used because its iterators, kept in
    // mapGroupOf, survive the insertion and removal of other groups.
    GroupList listMerged;
    std::map<CTxDestination, GroupList::iterator> mapGroupOf;
    for (const std::set<CTxDestination>& group : groupings) {
        // Keyed by the set's address so that a merged group hit through several destinations
        // appears once; erasing it twice below would be undefined. With A < B < C, the groups
        // {A,B}, {B,C} and {C} come in that order: {B,C} hits {A,B} through B and becomes {A,B,C},
        // which {C} then hits and leaves the same.
        std::map<const std::set<CTxDestination>*, GroupList::iterator> mapHits;
        for (const CTxDestination& address : group) {
            std::map<CTxDestination, GroupList::iterator>::const_iterator it = mapGroupOf.find(address);
            if (it != mapGroupOf.end())
                mapHits[&*it->second] = it->second;
        }
        std::set<CTxDestination> merged = group;
        for (const auto& hit : mapHits) {
            merged.insert(hit.second->begin(), hit.second->end());
            listMerged.erase(hit.second);
        }
        listMerged.push_front(std::move(merged));
        // Every member is pointed at the new group, including those taken over from erased groups,
        // whose old iterators are no longer valid.
        for (const CTxDestination& address : listMerged.front())
            mapGroupOf[address] = listMerged.begin();
    }
    return std::set<std::set<CTxDestination>>(listMerged.begin(), listMerged.end());
}
