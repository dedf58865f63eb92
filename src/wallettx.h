// A wallet transaction (CWalletTx): a transaction that concerns the wallet with what the
// wallet records about it (supporting transactions, extra values, times, who sent it,
// spent flags, order position) and four cached amounts. Its serialization is the value
// of the wallet file's "tx" record. Also the order-position convention it shares with
// accounting entries: the position travels in an extra-value map under "n".
#ifndef QUARNEL_WALLETTX_H
#define QUARNEL_WALLETTX_H

#include "merkletx.h"
#include "serialize.h"
#include "standard.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CTxDB;
class CWallet;

// The size of what obj.Serialize writes, found by writing it into a counter: for records
// whose stored form is computed rather than listed field by field.
template <typename T>
unsigned int SizeBySerializing(const T& obj, int nType, int nVersion)
{
    CSizeComputer s(nType, nVersion);
    obj.Serialize(s, nType, nVersion);
    return s.size();
}

// Sets mapValue["n"] to the position in decimal; -1 (no position) leaves the map alone.
void WriteOrderPos(int64_t nOrderPos, std::map<std::string, std::string>& mapValue);
// -1 without an "n" entry, else the entry read as a decimal (strtoll rules: leading
// digits only, 0 without any).
void ReadOrderPos(int64_t& nOrderPos, const std::map<std::string, std::string>& mapValue);
// The entry under key in an extra-value map; empty when there is none.
std::string ValueOf(const std::map<std::string, std::string>& mapValue, const char* key);

// A CWalletTx owns everything it holds except pwallet. It has no lock of its own: the
// owning wallet's cs_wallet guards the entries of its transaction map, including the
// lazily filled caches (which are therefore mutable).
class CWalletTx : public CMerkleTx
{
public:
    // The owning wallet; never stored, null until bound.
    CWallet* pwallet;
    // Earlier transactions kept with this one.
    std::vector<CMerkleTx> vSupportTx;
    // Free-form values ("comment", "to", ...). The keys "fromaccount", "spent", "n",
    // "timesmart" and "version" never stay here: they exist only in the stored form.
    std::map<std::string, std::string> mapExtraValues;
    // The order form: stored and copied, never interpreted.
    std::vector<std::pair<std::string, std::string>> vFormFields;
    // 1 when the received time is the transaction's own time; a few old values mark
    // legacy records that the loader converts.
    unsigned int fReceivedAtTxTime;
    unsigned int nReceivedTime;
    // The time the transaction is shown and ordered under; 0 = not computed.
    unsigned int nSmartTime;
    char fFromThisWallet;
    std::string strSendingAccount;
    // Per output number, non-zero = spent; may be shorter or longer than vout (outputs
    // beyond its end are unspent).
    std::vector<char> vSpentFlags;
    // Position in the wallet's ordering of transactions and accounting entries; -1 none.
    int64_t nOrderIndex;

    // Cached amounts, filled by the getters below. The change pair is part of the record's
    // in-memory layout and is cleared with the others, but GetChange never fills it.
    mutable bool fDebitCacheValid;
    mutable bool fCreditCacheValid;
    mutable bool fAvailableCacheValid;
    mutable bool fChangeCacheValid;
    mutable int64_t nDebitCache;
    mutable int64_t nCreditCache;
    mutable int64_t nAvailableCache;
    mutable int64_t nChangeCache;
    // Whether an unconfirmed transaction's ancestors make it trusted (IsTrusted's walk),
    // valid while the owning wallet's trust epoch equals nTrustEpochCache (0: never).
    mutable uint64_t nTrustEpochCache;
    mutable bool fTrustedCache;
    // The depth in the main chain, valid for the wallet's trust epoch nDepthEpochCache.
    mutable uint64_t nDepthEpochCache;
    mutable int nDepthCache;
    // The hashes of vSupportTx in its order, filled on first need; whoever replaces
    // vSupportTx clears it (a size that differs also rebuilds it).
    mutable std::vector<uint256> vSupportHashCache;

    CWalletTx() { Init(nullptr); }
    // A transaction entering the wallet: no block, no branch.
    CWalletTx(CWallet* pwalletIn, const CTransaction& txIn) : CMerkleTx(txIn) { Init(pwalletIn); }

    // Every member of this class at its construction value; the CMerkleTx part is left.
    void Init(CWallet* pwalletIn);

    void BindToWallet(CWallet* pwalletIn)
    {
        pwallet = pwalletIn;
        ClearCaches();
    }

    // The cached amounts are recomputed on next use.
    void ClearCaches()
    {
        fDebitCacheValid = false;
        fCreditCacheValid = false;
        fAvailableCacheValid = false;
        fChangeCacheValid = false;
        nTrustEpochCache = 0;
        nDepthEpochCache = 0;
    }

    // The hashes of vSupportTx, in its order.
    const std::vector<uint256>& SupportHashes() const;

    // Writes the "tx" record to the owning wallet's file; false when that fails or no
    // wallet is bound.
    bool WriteToDisk();

    //
    // Amounts for the owning wallet (walletbalance.cpp). The getters fill the caches;
    // generated transactions that are not mature yet credit 0 (cache untouched). They
    // throw std::runtime_error for values out of range, like the wallet's sums. Depth
    // and maturity are read: the caller holds cs_main (and cs_wallet where other
    // threads reach the same entry).
    //

    // 0 without inputs.
    int64_t GetDebit() const;
    // With fUseCache false the cache is refreshed.
    int64_t GetCredit(bool fUseCache = true) const;
    // Credit of the outputs not marked spent.
    int64_t GetAvailableCredit(bool fUseCache = true) const;
    // The same, and IsTrusted below, at a depth already known (GetDepthInMainChain): a
    // total over the wallet then looks each transaction's block up once.
    int64_t GetAvailableCredit(bool fUseCache, int nDepth) const;
    bool SpendsFromWallet() const { return GetDebit() > 0; }
    // The wallet's change among the outputs (CWallet::GetChange), computed on every call:
    // labelling an own address turns its outputs from change into payments.
    int64_t GetChange() const;

    // The spent flag of output nOut; throws std::runtime_error when there is no such
    // output. Marking resizes vSpentFlags to the outputs and invalidates the available
    // credit when the flag changes; nothing is written or signalled.
    bool IsSpent(unsigned int nOut) const;
    void MarkSpent(unsigned int nOut);
    void MarkUnspent(unsigned int nOut);

    // Confirmed, or (without -confchange) in the memory pool with it and every
    // unconfirmed ancestor spending the wallet's coins and carried in vSupportTx.
    // The answer for an unconfirmed transaction is cached until the wallet's trust epoch
    // moves on (CWallet::TrustEpoch); the caller holds cs_main and cs_wallet.
    bool IsTrusted() const;
    bool IsTrusted(int nDepth) const;
    // The same; fStable becomes false (and is otherwise left) when the answer may change
    // with the time alone, within one trust epoch.
    bool IsTrusted(int nDepth, bool& fStable) const;
    // GetDepthInMainChain, cached for the wallet's trust epoch nEpoch (TrustEpoch, which
    // the caller read under the locks it still holds).
    int GetDepthInMainChain(uint64_t nEpoch) const;
    using CMerkleTx::GetDepthInMainChain;
    // The ancestor walk of IsTrusted; fCacheable false when its answer may change with
    // the time alone.
    bool AncestorsTrusted(bool& fCacheable) const;
    // The time the transaction is shown under: the smart time, else the received time.
    int64_t GetTxTime() const;

    typedef std::list<std::pair<CTxDestination, int64_t>> AmountList;
    // Owned outputs (received) and, when the wallet paid, every output that is not
    // change (sent), in output order; the fee the wallet paid (negative for an own
    // coinstake: its reward) and the sending account.
    void GetAmounts(AmountList& listReceived, AmountList& listSent, int64_t& nFee, std::string& strSentAccount) const;
    // What the transaction received, sent and paid in fees for strAccount. Takes the
    // wallet's cs_wallet.
    void GetAccountAmounts(const std::string& strAccount, int64_t& nReceived, int64_t& nSent, int64_t& nFee) const;

    //
    // Reaching the memory pool and the peers (walletsync.cpp)
    //

    // Submits the unconfirmed supporting transactions, then this one, to the memory
    // pool; whether the pool took this one. The caller holds cs_main. The second form
    // opens a read-only index for the call.
    bool AcceptWalletTransaction(CTxDB& txdb);
    bool AcceptWalletTransaction();
    // Relays the supporting transactions and this one that the index does not hold;
    // generated transactions never (they travel in their blocks).
    void RelayWalletTransaction(CTxDB& txdb);
    void RelayWalletTransaction();
    // Replaces vSupportTx with the ancestors that peers may lack: followed through
    // transactions with fewer than 3 confirmations, deepest first. Takes the wallet's
    // cs_wallet; the caller holds cs_main.
    void AddSupportingTransactions(CTxDB& txdb);
    // How often peers asked for or announced the transaction (a generated one: its
    // block); -1 when the wallet does not track it. Takes the wallet's cs_wallet.
    int GetRequestCount() const;

    // The stored form: the CMerkleTx, vSupportTx, the extra values with the reserved
    // keys filled in, vFormFields, fReceivedAtTxTime, nReceivedTime, fFromThisWallet and
    // one byte telling whether any output is spent.
    unsigned int GetSerializeSize(int nType, int nVersion) const { return SizeBySerializing(*this, nType, nVersion); }

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        char fAnySpent = 0;
        const std::map<std::string, std::string> mapStored = StoredExtraValues(fAnySpent);
        SerializeInto(s, static_cast<const CMerkleTx&>(*this), nType, nVersion);
        SerializeInto(s, vSupportTx, nType, nVersion);
        SerializeInto(s, mapStored, nType, nVersion);
        SerializeInto(s, vFormFields, nType, nVersion);
        SerializeInto(s, fReceivedAtTxTime, nType, nVersion);
        SerializeInto(s, nReceivedTime, nType, nVersion);
        SerializeInto(s, fFromThisWallet, nType, nVersion);
        SerializeInto(s, fAnySpent, nType, nVersion);
    }

    // A truncated or malformed form throws the stream's failure with the object partly
    // filled. The merkle-verified flag is left as it was; pwallet becomes null.
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        Init(nullptr);
        char fAnySpent = 0;
        UnserializeFrom(s, static_cast<CMerkleTx&>(*this), nType, nVersion);
        UnserializeFrom(s, vSupportTx, nType, nVersion);
        UnserializeFrom(s, mapExtraValues, nType, nVersion);
        UnserializeFrom(s, vFormFields, nType, nVersion);
        UnserializeFrom(s, fReceivedAtTxTime, nType, nVersion);
        UnserializeFrom(s, nReceivedTime, nType, nVersion);
        UnserializeFrom(s, fFromThisWallet, nType, nVersion);
        UnserializeFrom(s, fAnySpent, nType, nVersion);
        TakeStoredExtraValues(fAnySpent);
    }

private:
    // mapExtraValues with "fromaccount", "spent", "n" and "timesmart" as stored; sets
    // fAnySpent.
    std::map<std::string, std::string> StoredExtraValues(char& fAnySpent) const;
    // Moves the reserved keys just read out of mapExtraValues into their members.
    void TakeStoredExtraValues(char fAnySpent);
};

#endif // QUARNEL_WALLETTX_H
