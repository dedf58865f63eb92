// The wallet (CWallet): a key store with optional encryption that is also the chain's
// receiver of wallet notifications, holding the wallet's transactions, key pool, key
// metadata, master keys, address book and default key, and writing every change to its
// wallet file as it happens. A wallet made without a file name keeps everything in
// memory (a scratch target for file recovery) and skips every write.
//
// Start-up owns the one file-backed wallet (pwalletMain) and deletes it at shutdown.
//
// Locks: cs_wallet guards the maps, sets and counters of the wallet and the wallet
// transactions in mapWallet. Order: cs_main -> cs_wallet -> cs_KeyStore -> cs_db. Adding
// a key to an encrypted store writes its record while cs_KeyStore is held, so every path
// that adds keys holds cs_wallet first (the wallet's overrides take it themselves).
//
// The key, key-pool and key-birth operations are implemented in walletkeys.cpp, which
// also holds CReserveKey (walletkeys.h); ownership, amounts, balances and address
// groupings in walletbalance.cpp; recording the chain's transactions, rescans, repair and
// rebroadcast in walletsync.cpp.
#ifndef QUARNEL_WALLET_H
#define QUARNEL_WALLET_H

#include "coinselection.h"
#include "crypter.h"
#include "key.h"
#include "standard.h"
#include "sync.h"
#include "ui_interface.h"
#include "uint256.h"
#include "walletdb.h"
#include "walletinterface.h"
#include "walletkeys.h"
#include "wallettx.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CBlock;
class CBlockIndex;
class CBlockLocator;
class CCoinControl;
class CTransaction;
class CTxDB;

// Fee per started 1000 bytes of a transaction (base units). Set by start-up
// (-paytxfee), the settxfee command and the desktop options.
extern int64_t nTransactionFee;
// Balance kept out of staking. Set by start-up (-reservebalance), the reservebalance
// command and the desktop options.
extern int64_t nReserveBalance;
// Smallest output value that counts for ownership, spending and staking (-mininput).
extern int64_t nMinimumInputValue;
// Unlocked for staking only: sending and the commands that need the keys refuse.
extern bool fWalletUnlockStakingOnly;
// -confchange: no unconfirmed transaction is trusted, not even the wallet's own change.
extern bool fConfChange;

// A rescan does not read blocks dated more than this before the wallet's oldest key.
static const int64_t RESCAN_KEY_TIME_MARGIN = 7200;
// The smart time of a transaction ignores wallet entries dated more than this after it
// arrived.
static const int64_t SMART_TIME_TOLERANCE = 300;

// The node's wallet; null while none is loaded. Owned by start-up and shutdown.
extern CWallet* pwalletMain;

// Derivation method of new master-key records: 1 = scrypt first, anything else the
// plain method 0. Set by start-up.
extern unsigned int nDerivationMethodIndex;

// The passphrase derivation's iteration count never falls below this.
static const unsigned int MIN_DERIVE_ITERATIONS = 25000;
// A count computed in floating point as the wallet stores it: truncated toward zero and
// its low 32 bits kept; a value that is not finite (a timing of 0 ms) gives 0.
unsigned int DeriveIterationsFromDouble(double dCount);
// The second timing run's count: the mean of nCount and what nCount x 100 (an unsigned
// 32-bit product) over the run's nElapsedMillis gives, never below
// MIN_DERIVE_ITERATIONS. A run of 0 ms yields the minimum.
unsigned int DeriveIterationsSecondRun(unsigned int nCount, int64_t nElapsedMillis);

// Wallet versions: each value is the version at which a feature came in. The wallet's
// version is stored as "minversion" (only above WALLET_FEATURE_ENCRYPTION: older readers
// know nothing of it).
enum WalletFeature {
    WALLET_FEATURE_BASE = 10500,
    WALLET_FEATURE_ENCRYPTION = 40000,
    WALLET_FEATURE_COMPRESSED_KEYS = 60000,
    WALLET_FEATURE_LATEST = 60000,
};

class CWallet : public CCryptoKeyStore, public CWalletInterface
{
private:
    // The handle whose database transaction carries every record written while the keys
    // are being encrypted; null at all other times.
    CWalletDB* pdbEncrypting;

    // The handle through which every record of this wallet is written, and every record
    // read, while an operation of many records runs on the thread idActiveHandle, which
    // holds cs_wallet throughout: a rescan, a key-pool fill, the encryption or a batch
    // (below). One handle means one checkpoint when it closes instead of one per record;
    // inside a database transaction it is a must, since a second handle of the same
    // thread would wait for ever on the pages the transaction holds. Other threads see
    // none and use handles of their own. Null at all other times.
    CWalletDB* pdbActive;
    std::atomic<std::thread::id> idActiveHandle;

    // Makes walletdb the active handle for one scope, unless the thread has one already.
    class HandleScope
    {
    public:
        HandleScope(CWallet& walletIn, CWalletDB& walletdb);
        ~HandleScope();
        HandleScope(const HandleScope&) = delete;
        HandleScope& operator=(const HandleScope&) = delete;

    private:
        CWallet& wallet;
        bool fSet;
    };

    // A batch: records that belong together, written in one database transaction of the
    // active handle, so that the file takes all of them or none. Open while
    // pbatchOpen is set (by the thread of the active handle). The notifications and
    // the work that must follow a write (signals, -walletnotify, a new default key) wait
    // in vDeferred until the batch ends: they run after a commit, or are dropped with
    // the memory changes they announce. Guarded by cs_wallet.
    class BatchScope
    {
    public:
        // Opens a batch on walletdb when the thread has no active handle; otherwise
        // (Open() false) the writes go where the thread's active handle sends them.
        BatchScope(CWallet& walletIn, CWalletDB& walletdb);
        // Aborts a batch that was neither committed nor aborted, dropping what waits.
        ~BatchScope();
        BatchScope(const BatchScope&) = delete;
        BatchScope& operator=(const BatchScope&) = delete;

        bool Open() const { return fOpen; }
        // Commits the transaction; false (nothing of it in the file) when that fails.
        // What waits stays waiting: RunDeferred or DropDeferred decides.
        bool Commit();
        void Abort();
        void RunDeferred();
        void DropDeferred();

    private:
        CWallet& wallet;
        CWalletDB& walletdb;
        HandleScope scope;
        bool fOpen;
        std::vector<std::function<void()>> vDeferred;
        friend class CWallet;
    };
    BatchScope* pbatchOpen;

    // The active handle of the calling thread, or null.
    CWalletDB* ActiveHandle() const;
    // Runs fn now, or after the open batch of the calling thread when there is one.
    void AfterBatch(std::function<void()> fn);
    // NotifyTransactionChanged, after the open batch when there is one.
    void NotifyTxChanged(const uint256& hash, ChangeType status);

    // Writes the "tx" record through the active handle.
    friend class CWalletTx;

    // The wallet's version (feature level) and the highest it may move to; the version
    // only grows and the maximum never falls below it. Guarded by cs_wallet.
    int nCurrentVersion;
    int nMaxVersionAllowed;

public:
    mutable CCriticalSection cs_wallet;

    // Whether the wallet writes to a wallet file; false: every write is skipped.
    bool fHasFile;
    // Name of the wallet file within the data directory.
    std::string strFileName;

    // Indexes of the key-pool entries not yet handed out. Guarded by cs_wallet.
    std::set<int64_t> setKeyPool;
    // Version and creation time of each key. Guarded by cs_wallet.
    std::map<CKeyID, CKeyMetadata> mapMetadata;

    // The master-key records by id, and the highest id handed out. Guarded by cs_wallet.
    typedef std::map<unsigned int, CMasterKey> MasterKeyMap;
    MasterKeyMap mapMasterKeyRecords;
    unsigned int nLastMasterKeyId;

    // Every transaction of the wallet by hash. Guarded by cs_wallet (the entries too).
    std::map<uint256, CWalletTx> mapWallet;
    // Next order position to hand out ("orderposnext"). Guarded by cs_wallet.
    int64_t nNextOrderPos;
    // How often peers asked for a wallet transaction (or a block the wallet minted).
    // Guarded by cs_wallet.
    std::map<uint256, int> mapTxRequests;

    // The address book: a label per destination. Guarded by cs_wallet.
    std::map<CTxDestination, std::string> mapAddressBook;

    // The default key ("defaultkey"); invalid after loading marks a first run. Guarded by
    // cs_wallet.
    CPubKey pubkeyDefault;

    // Unix time of the oldest key; 0 = unknown. Guarded by cs_wallet.
    int64_t nFirstKeyTime;

    // Raised by the address-book operations after cs_wallet is released: the wallet, the
    // destination, its label, whether the wallet owns it, and what happened.
    boost::signals2::signal<void(CWallet* wallet, const CTxDestination& address, const std::string& label, bool isMine,
                                 ChangeType status)>
        NotifyAddressBookChanged;
    // Raised when a wallet transaction is added, changed or removed, with cs_wallet held:
    // receivers must not block on the wallet.
    boost::signals2::signal<void(CWallet* wallet, const uint256& hashTx, ChangeType status)> NotifyTransactionChanged;

    // A memory-only wallet.
    CWallet();
    // A wallet of the file strWalletFileIn in the data directory; opens nothing yet.
    explicit CWallet(const std::string& strWalletFileIn);
    // Disconnects both signals' receivers, then frees everything; the file is not touched.
    ~CWallet() override;
    CWallet(const CWallet&) = delete;
    CWallet& operator=(const CWallet&) = delete;

    //
    // Versions (wallet.cpp)
    //

    int GetVersion() const;
    // Whether the maximum version allows the feature. The caller holds cs_wallet.
    bool CanSupportFeature(WalletFeature wf) const;
    // Raises the version to nVersion (with fExplicit, to the latest when nVersion is
    // above the maximum), and the maximum with it; stores it through pwalletdbIn (or a
    // handle of its own) when above WALLET_FEATURE_ENCRYPTION. Never lowers the version.
    // Always true: the write's result is ignored.
    bool SetMinVersion(WalletFeature nVersion, CWalletDB* pwalletdbIn = nullptr, bool fExplicit = false);
    // False, changing nothing, when the version is already above nVersion.
    bool SetMaxVersion(int nVersion);
    // The loader's "minversion": sets the version, and the maximum when lower. The caller
    // holds cs_wallet.
    bool LoadMinVersion(int nVersion);

    //
    // The file, the default key, the best chain (wallet.cpp)
    //

    // Reads the wallet file (created when missing) into this wallet. fFirstRunRet becomes
    // true only when loading succeeded and no valid default key was found. A wallet that
    // needs a rewrite (WALLET_LOAD_NEED_REWRITE) has its file rewritten without its
    // key-pool records. A file that cannot be opened gives WALLET_LOAD_CORRUPT. A
    // memory-only wallet loads nothing: WALLET_LOAD_OK, fFirstRunRet untouched.
    WalletLoadStatus LoadWallet(bool& fFirstRunRet);

    // Writes "defaultkey" first; on failure false, and the default key stays as it was.
    bool SetDefaultKey(const CPubKey& vchPubKey);
    CPubKey GetDefaultKey() const;
    // Records the best chain in "bestblock"; a failed write is ignored. Takes no lock.
    void SetBestChain(const CBlockLocator& loc) override;
    // Every wallet transaction's cached amounts are recomputed on next use (after keys
    // were imported).
    void MarkDirty();

    // Runs fn holding cs_wallet, with every record it writes going through one handle of
    // the wallet file (one checkpoint at the end instead of one per record), unless the
    // thread has such a handle already. Nothing is made atomic by it.
    void WithOneHandle(const std::function<void()>& fn);

    // The trust and depth cached in the wallet transactions, and GetBalance's total,
    // hold for one epoch. The epoch moves on when the best block, the memory pool or the
    // wallet (its transactions, their spent flags and cached amounts, its keys) changed
    // since the last call. The caller holds cs_main and cs_wallet.
    uint64_t TrustEpoch() const;
    // The wallet changed in a way that can change a transaction's trust or a balance.
    // MarkSpent and MarkUnspent call it; code that edits mapWallet or an entry's fields
    // directly (clearing the entry's caches) must call it too.
    void InvalidateTrust() { nTrustChanges++; }

    //
    // Keys and scripts (walletkeys.cpp)
    //

    // A fresh key (compressed when the maximum version allows it) with its metadata,
    // stored in the key store and the file. The caller holds cs_wallet. Throws
    // std::runtime_error when the store refuses it (locked) or its record is not written.
    CPubKey GenerateNewKey();
    // The key store's add, then the "key" record (unless memory-only or encrypted, in
    // which case AddCryptedKey wrote "ckey"). pubkey must be the key's own public key:
    // the record is written with it, not derived again.
    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    // The key store's add, then the "ckey" record: inside the encryption's database
    // transaction while one runs, else through a handle of its own.
    bool AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret) override;
    // Refused over MAX_SCRIPT_ELEMENT_SIZE bytes; then the "cscript" record.
    bool AddCScript(const CScript& redeemScript) override;

    // For the loader, which holds cs_wallet: nothing is written to the file.
    bool LoadCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret);
    bool LoadKeyMetadata(const CPubKey& pubkey, const CKeyMetadata& metadata);
    // A script too long to be redeemed is skipped with a warning in the log; loading goes
    // on (true).
    bool LoadCScript(const CScript& redeemScript);

    //
    // The key pool (walletkeys.cpp)
    //
    // Entries are numbered upwards and handed out lowest first; an entry is reserved
    // (out of setKeyPool, record kept), then kept (record erased) or returned (back in the
    // set). A new entry never takes the number of one that is reserved at the time.

    // Erases the pool and makes -keypool new entries; false (pool left empty) when the
    // store is locked.
    bool NewKeyPool();
    // Fills the pool to nSize (0: -keypool) + 1 entries; false when the store is locked.
    // Throws std::runtime_error when an entry's record cannot be written.
    bool TopUpKeyPool(unsigned int nSize = 0);
    // Tops up (unless locked) and reserves the oldest entry; nIndex -1 when the pool is
    // empty. Throws std::runtime_error for a record that cannot be read or whose key the
    // store does not hold (nIndex -1 then; the entry stays out of the pool until the
    // next load).
    void ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPool& keypool);
    // The reserved entry is in use for good: its record is erased. False when the erase
    // failed (the entry is still reserved; the caller returns it).
    bool KeepKey(int64_t nIndex, std::string* pstrError = nullptr);
    // The reserved entry, whose record a committed batch erased, is no longer reserved.
    void ForgetReservedKey(int64_t nIndex);
    // The reserved entry goes back into the pool.
    void ReturnKey(int64_t nIndex);
    // A pool key (kept), or a fresh one when the pool is empty; false when the pool is
    // empty and the store locked, or when the key could not be taken out of the pool
    // in the file (strError then says why; the entry stays in the pool).
    bool GetKeyFromPool(CPubKey& key, std::string& strError);
    bool GetKeyFromPool(CPubKey& key);
    // Creation time of the oldest entry (after a top-up when unlocked); now when empty.
    int64_t GetOldestKeyPoolTime();
    // Files an entry under the next number and returns it; takes cs_main, then cs_wallet.
    // Throws std::runtime_error when the record cannot be written.
    int64_t AddReserveKey(const CKeyPool& keypool);
    // The key identifiers of the pool's entries; takes cs_main, then cs_wallet. Throws
    // std::runtime_error for a record that cannot be read or whose key is invalid or not
    // held.
    void GetAllReserveKeys(std::set<CKeyID>& setAddress) const;
    // For every key, its creation time or, when unknown, an estimate: the time of the
    // earliest main-chain block paying it (at most the block 144 below the tip) less two
    // hours. The caller holds cs_main and cs_wallet.
    void GetKeyBirthTimes(std::map<CKeyID, int64_t>& mapKeyBirth) const;

    //
    // Encryption (walletcrypt.cpp)
    //
    // The key store's own Unlock takes a master key; these take the passphrase.
    // Each holds cs_wallet for its work and costs one or more key derivations (about
    // 100 ms each on the machine that set the record's count).

    // Encrypts every key under a new random master key stored as a new "mkey" record,
    // replaces the key pool and rewrites the file; the wallet is left locked. False,
    // with nothing changed, when it is already encrypted or a derivation, the database
    // transaction or the "mkey" record fails. Ends the process (status 1) when the keys
    // cannot be encrypted or the transaction cannot commit: the file then still holds the
    // plain keys. Raises NotifyLockStatusChanged after releasing cs_wallet.
    bool EncryptWallet(const SecureString& strWalletPassphrase);
    // True when a master-key record opens the store with this passphrase.
    bool Unlock(const SecureString& strWalletPassphrase);
    // Re-encrypts the master key of the record the old passphrase opens under the new
    // one. The store ends locked when it was locked before or the old passphrase is
    // wrong. False, with the record in memory and on file unchanged, when no
    // record opens or its new "mkey" cannot be written.
    bool ChangeWalletPassphrase(const SecureString& strOldWalletPassphrase,
                                const SecureString& strNewWalletPassphrase);

    //
    // Spending (walletsend.cpp)
    //
    // The outputs and selected coins hold pointers into mapWallet: the caller holds
    // cs_main and cs_wallet from listing until it is done with them (creation does).

    // Every spendable output (final, trusted when fOnlyConfirmed, mature, in the chain or
    // the memory pool, unspent, owned, at least nMinimumInputValue, and chosen when
    // coinControl has a choice), in mapWallet order, then output order. Takes cs_main,
    // then cs_wallet.
    void AvailableCoins(std::vector<COutput>& vCoins, bool fOnlyConfirmed = true,
                        const CCoinControl* coinControl = nullptr) const;
    // One confirmation policy over vCoins (see SelectCoinsFromOutputs): nConfMine for
    // outputs of transactions that spend from the wallet, nConfTheirs for the others.
    // The caller holds cs_main and cs_wallet (also for SelectCoins).
    bool SelectCoinsMinConf(int64_t nTargetValue, unsigned int nSpendTime, int nConfMine, int nConfTheirs,
                            std::vector<COutput> vCoins, CSelectedCoinSet& setCoinsRet, int64_t& nValueRet) const;
    // The trusted outputs for nTargetValue: with a coin choice all chosen outputs (the
    // total is added to nValueRet); else the policies (1, 10), (1, 1), (0, 1) in turn.
    bool SelectCoins(int64_t nTargetValue, unsigned int nSpendTime, CSelectedCoinSet& setCoinsRet, int64_t& nValueRet,
                     const CCoinControl* coinControl = nullptr) const;

    // Builds and signs a payment to the recipients (in order) with change, when any, at
    // a random position and a fee of nTransactionFee per started 1000 bytes (at least
    // the minimum fee); nFeeRet is the fee paid. False, with nothing recorded, for an
    // empty list or an amount outside 0..MAX_MONEY (also their sum), too little money,
    // a failed signature, no change key, or more than MAX_STANDARD_TX_SIZE bytes. A change
    // key is reserved in reservekey. Takes cs_main, then cs_wallet.
    bool CreateTransaction(const std::vector<std::pair<CScript, int64_t>>& vecSend, CWalletTx& wtxNew,
                           CReserveKey& reservekey, int64_t& nFeeRet, const CCoinControl* coinControl = nullptr);
    bool CreateTransaction(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew, CReserveKey& reservekey,
                           int64_t& nFeeRet, const CCoinControl* coinControl = nullptr);
    // The desktop program's quick send: trusted outputs, in listing order, that together
    // stay within nValue, at most 53 of them, into one output to strAddress without
    // change, less a fee of nTransactionFee (set to 10000) per started 1000 bytes of an
    // estimated size. vecSend and reservekey are not used.
    bool CreateQuickTransaction(const std::string& strAddress, int64_t nValue,
                                const std::vector<std::pair<CScript, int64_t>>& vecSend, CWalletTx& wtxNew,
                                CReserveKey& reservekey, int64_t& nFeeRequired, int64_t& nValueSent,
                                const CCoinControl* coinControl = nullptr);
    // Address-book labels that a payment brings for its payees, in payment order.
    typedef std::vector<std::pair<CTxDestination, std::string>> PaymentLabels;
    // A label the payment's records set: the entry's label before (none when fExisted is
    // false), so that it can be put back.
    struct LabelChange {
        CTxDestination dest;
        std::string strLabel;
        bool fExisted;
        std::string strBefore;
    };

    // Records the payment, keeps the change key, marks and writes its coins spent, then
    // hands it to the memory pool and the peers. The record, its order position, the
    // spent flags, the change key's removal from the pool and the labels of pvLabels
    // that are new or differ from the book are one database transaction: when that
    // cannot be written (a full disk), nothing of it is left in the file or in memory,
    // the payment goes nowhere, the change key stays reserved, and the result is false
    // with pstrError (when given) saying why. Also false when the pool refuses it: it
    // then stays recorded and its coins spent, and the labels are taken back out. The
    // book's change notifications follow the pool's acceptance. Takes cs_main, then
    // cs_wallet.
    bool CommitTransaction(CWalletTx& wtxNew, CReserveKey& reservekey, std::string* pstrError = nullptr,
                           const PaymentLabels* pvLabels = nullptr);
    // The wallet's part of the commit: the records above in one transaction, with the
    // memory changes undone when it fails (strError says why). The labels it set, when
    // any, go to pvChanged; nobody is notified of them yet. The caller holds cs_main and
    // cs_wallet.
    bool RecordPayment(CWalletTx& wtxNew, CReserveKey& reservekey, std::string& strError,
                       const PaymentLabels& vLabels = PaymentLabels(), std::vector<LabelChange>* pvChanged = nullptr);
    // Puts the book (memory and file) back as before the labels a payment set. Takes
    // cs_wallet.
    void TakeBackLabels(const std::vector<LabelChange>& vChanged);
    // Creates and commits a payment of nValue to scriptPubKey; the empty text on
    // success, else the text for the user ("ABORTED" when the fee question was answered
    // no). With fAskFee the caller must hold neither cs_main nor a wallet lock: the
    // question waits for the user.
    std::string SendMoney(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew, bool fAskFee = false);
    // SendMoney to a destination, after the amount and the balance were checked.
    std::string SendMoneyToDestination(const CTxDestination& address, int64_t nValue, CWalletTx& wtxNew,
                                       bool fAskFee = false);

    //
    // The address book (wallet.cpp)
    //
    // The map and the notification change first, then the file: a false result (always,
    // for a memory-only wallet) means only the record was not written or erased.

    // pstrError (when given) receives the reason a record was not written.
    bool SetAddressBookName(const CTxDestination& address, const std::string& strName, std::string* pstrError = nullptr);
    bool DelAddressBookName(const CTxDestination& address);

    //
    // Ownership and amounts (walletbalance.cpp)
    //
    // All may be called with or without cs_wallet. The amount sums throw
    // std::runtime_error ("CWallet::GetDebit() : value out of range", ...) when a value or
    // a running sum leaves 0..MAX_MONEY.

    // The input spends an owned output of a wallet transaction.
    bool IsMine(const CTxIn& txin) const;
    // The key store can spend the output.
    bool IsMine(const CTxOut& txout) const;
    // Some owned output is worth at least nMinimumInputValue.
    bool IsMine(const CTransaction& tx) const;
    bool SpendsFromWallet(const CTransaction& tx) const { return GetDebit(tx) > 0; }
    // The value of the owned output the input spends, else 0.
    int64_t GetDebit(const CTxIn& txin) const;
    int64_t GetDebit(const CTransaction& tx) const;
    int64_t GetCredit(const CTxOut& txout) const;
    int64_t GetCredit(const CTransaction& tx) const;
    // The output pays an own destination that is not in the address book.
    bool IsChange(const CTxOut& txout) const;
    int64_t GetChange(const CTxOut& txout) const;
    int64_t GetChange(const CTransaction& tx) const;

    //
    // Balances and address groupings (walletbalance.cpp)
    //
    // The totals take cs_main, then cs_wallet, and let the amount errors above pass.

    // Available credit of the trusted transactions; asked again within one trust epoch,
    // the last total without a walk (unless time alone may change it).
    int64_t GetBalance() const;
    // Available credit of the transactions that are not final, or untrusted and only in
    // the memory pool.
    int64_t GetUnconfirmedBalance() const;
    // Credit of the main-chain coinbases that are not mature yet.
    int64_t GetImmatureBalance() const;
    // The same total as GetImmatureBalance (reported as "newmint").
    int64_t GetNewMint() const;
    // Unspent value per own destination over the trusted, mature transactions (0 for a
    // destination whose outputs are all spent). Takes cs_wallet; the caller holds
    // cs_main.
    std::map<CTxDestination, int64_t> GetAddressBalances();
    // Own destinations partitioned into groups linked by being spent together or by
    // change. The caller holds cs_wallet.
    std::set<std::set<CTxDestination>> GetAddressGroupings();

    //
    // Recording transactions (walletsync.cpp)
    //

    // Enters a new wallet transaction (received time, order position, smart time) or
    // merges the block data, the from-this-wallet flag and added spent flags into the
    // stored one; writes the "tx" record when anything changed, updates spent flags,
    // signals NotifyTransactionChanged and runs -walletnotify. The record, the order
    // position and the spent flags go into the file together (a batch of their own
    // unless the caller's is open). False only when the records could not be written
    // (the entry stays in memory). The caller holds cs_main (the block index and depths
    // are read).
    bool AddToWallet(const CWalletTx& wtxIn);
    // Enters or (with fUpdate) merges tx when it concerns the wallet; otherwise only
    // marks the wallet's outputs it spends. The caller holds cs_main.
    bool AddToWalletIfInvolvingMe(const CTransaction& tx, const CBlock* pblock, bool fUpdate);
    // A disconnected own coinstake: its owned inputs become unspent again.
    void DisableTransaction(const CTransaction& tx);
    // Marks the owned outputs that tx spends; with fBlock, and tx itself in the wallet,
    // marks its own owned outputs unspent. Each changed entry is written and signalled.
    void WalletUpdateSpent(const CTransaction& tx, bool fBlock = false);
    // The next order position, stored as "orderposnext" through pwalletdb (or a handle
    // of its own). The caller holds cs_wallet.
    int64_t IncOrderPosNext(CWalletDB* pwalletdb = nullptr);

    typedef std::pair<CWalletTx*, CAccountingEntry*> TxPair;
    typedef std::multimap<int64_t, TxPair> TxItems;
    // Every wallet transaction and the accounting entries of strAccount ("*": all,
    // filled into acentries) by order position. The pointers stay valid while mapWallet
    // and acentries are unchanged. The caller holds cs_wallet.
    TxItems OrderedTxItems(std::list<CAccountingEntry>& acentries, const std::string& strAccount);

    //
    // Chain synchronisation and repair (walletsync.cpp)
    //

    // Follows the main chain from pindexStart (null: nothing) and enters or (with
    // fUpdate) merges the transactions that concern the wallet; blocks dated more than
    // RESCAN_KEY_TIME_MARGIN before the oldest key are not read. Returns how many were
    // entered or merged. A block that cannot be read is logged with its hash and height
    // and passed over, and counted in nUnreadBlocks: a caller that finds it above 0 must
    // not take the wallet for up to date. Takes cs_main, then cs_wallet.
    int ScanForWalletTransactions(CBlockIndex* pindexStart, bool fUpdate, int& nUnreadBlocks);
    // Takes over spent marks from the transaction index (rescanning for the spenders),
    // resubmits unconfirmed transactions to the memory pool (OfferToMemoryPool) and
    // frees the coins of those that conflict with the chain (ReleaseConflictedCoins).
    void ReacceptWalletTransactions();
    // Offers the given wallet transactions that are neither in the chain nor in the
    // memory pool to the pool, each after its supporting transactions and parents
    // first, in passes until a pass takes none. Returns how many were taken. The caller
    // holds cs_main and cs_wallet.
    int OfferToMemoryPool(const std::set<uint256>& setHashes, CTxDB& txdb);
    // For each given wallet transaction that is neither in the chain nor in the pool and
    // can never be (an input, or an input of an ancestor, is spent in the chain by
    // another transaction): the owned coins it spends become unspent again when nothing
    // else spends them (no transaction in the chain or the pool, no other wallet
    // transaction that can still confirm). Each change is written and signalled.
    // Returns how many coins were freed. The caller holds cs_main and cs_wallet.
    int ReleaseConflictedCoins(const std::set<uint256>& setHashes, CTxDB& txdb);
    // Whether the wallet transaction can never confirm, as above; memo caches answers
    // for one pass. The caller holds cs_main and cs_wallet.
    bool IsConflicted(const CWalletTx& wtx, CTxDB& txdb, std::map<uint256, bool>& memo);
    // Compares every owned output's spent flag with the transaction index (a coin that a
    // transaction of the memory pool spends counts as spent); counts and sums the
    // mismatches and, unless fCheckOnly, repairs them. Takes cs_wallet only.
    void FixSpentCoins(int& nMismatchSpent, int64_t& nBalanceInQuestion, bool fCheckOnly = false);

    //
    // The chain's notifications (walletsync.cpp)
    //

    void SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect) override;
    void EraseFromWallet(const uint256& hash) override;
    // Relays the unconfirmed transactions: unless fForce, at most once per random
    // interval of up to 30 minutes, after a new best block, and only those that arrived
    // more than 5 minutes before it. Forced (resendtx), it first offers every one that
    // is neither in the chain nor in the memory pool to the pool again, parents first.
    void ResendWalletTransactions(bool fForce) override;
    // Also where a reorganisation ends for the wallet (the chain raises it once the new
    // best block is in place): the wallet transactions of the disconnected blocks that
    // are in neither the new chain nor the pool are offered to the pool again, and the
    // coins of those that conflict with the new chain are freed.
    void UpdatedTransaction(const uint256& hashTx) override;
    void Inventory(const uint256& hash) override;

    //
    // Staking (walletstake.cpp)
    //
    // Only outputs at least nStakeMinConfirmations deep, mature (coinbases and
    // coinstakes), unspent, owned and worth at least nMinimumInputValue may stake; at
    // most the balance above nReserveBalance stakes.

    // The stakeable outputs in mapWallet order, then output order. Takes cs_main, then
    // cs_wallet.
    void AvailableCoinsForStaking(std::vector<COutput>& vCoins) const;
    // Stakeable outputs in listing order until their sum reaches nTargetValue. Always
    // true; the set may be empty.
    bool SelectCoinsForStaking(int64_t nTargetValue, CSelectedCoinSet& setCoinsRet, int64_t& nValueRet) const;
    // Builds and signs in txNew (whose time the caller set; the kernel search may lower
    // it) a coinstake spending a kernel output that meets nBits on the tip within the
    // last nSearchInterval seconds (at most 60), further outputs of its owner, and
    // paying them back with the reward and nFees; key receives the kernel's key. False
    // when there is nothing to stake, no kernel, or signing fails; txNew is then
    // partial. Holds cs_main and cs_wallet throughout, so the wallet entries and the tip
    // it reads stay put; an interruption of the calling thread ends the search.
    bool CreateCoinStake(const CKeyStore& keystore, unsigned int nBits, int64_t nSearchInterval, int64_t nFees,
                         CTransaction& txNew, CKey& key);
    // The value of the outputs that can stake now.
    int64_t GetStakeWeight() const;
    // The wallet's credit in main-chain coinstakes that are not yet mature.
    int64_t GetStake() const;

protected:
    // The key store's unlock by master key, next to the passphrase form above.
    using CCryptoKeyStore::Unlock;

    // Every "mkey" write of encryption and passphrase changes goes through here (tests
    // make it fail).
    virtual bool WriteMasterKeyRecord(CWalletDB& walletdb, unsigned int nID, const CMasterKey& kMasterKey)
    {
        return walletdb.WriteMasterKey(nID, kMasterKey);
    }

private:
    // Indexes handed out by ReserveKeyFromKeyPool and not yet kept or returned: new
    // entries skip them, so a reserved entry's record is never replaced. Memory only.
    // Guarded by cs_wallet.
    std::set<int64_t> setReservedKeyPool;

    // The first index after nAfter that no reserved entry holds. The caller holds
    // cs_wallet.
    int64_t NextFreeKeyPoolIndex(int64_t nAfter) const;

    // What the current trust epoch was computed for (TrustEpoch). Guarded by cs_wallet.
    mutable uint64_t nTrustEpoch = 1;
    std::atomic<uint64_t> nTrustChanges{0};
    mutable uint64_t nTrustChangesSeen = 0;
    mutable uint256 hashTrustTip;
    mutable unsigned int nTrustPoolUpdates = 0;
    // GetBalance's last total, for the trust epoch nBalanceEpoch (0: none), a wallet of
    // nBalanceTxCount transactions and -confchange as fBalanceConfChange. Guarded by
    // cs_wallet.
    mutable uint64_t nBalanceEpoch = 0;
    mutable size_t nBalanceTxCount = 0;
    mutable bool fBalanceConfChange = false;
    mutable int64_t nBalanceCache = 0;

    // Wallet transactions whose block was disconnected, for the end of the
    // reorganisation (UpdatedTransaction). Guarded by cs_wallet.
    std::set<uint256> setDisconnectedTx;

    // AddToWallet's work, inside a batch or on the active handle.
    bool AddToWalletInner(const CWalletTx& wtxIn);

    // mapWallet by (order position, hash), so that the smart time of a new transaction
    // finds the latest earlier entries without walking the whole wallet. Rebuilt when it
    // does not match mapWallet (the loader fills mapWallet directly). Guarded by
    // cs_wallet.
    std::set<std::pair<int64_t, uint256>> setOrderedTx;
    // Rebuilds setOrderedTx when it does not hold every wallet transaction under its
    // current position.
    void SyncOrderedTx(bool fForce = false);
    // nSmartTime of the new entry wtx, which arrived in a block dated nBlockTime.
    unsigned int ComputeSmartTime(const CWalletTx& wtx, const uint256& hash, int64_t nBlockTime);
};

#endif // QUARNEL_WALLET_H
