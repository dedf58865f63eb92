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
// also holds CReserveKey (walletkeys.h).
#ifndef QUARNEL_WALLET_H
#define QUARNEL_WALLET_H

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

#include <cstdint>
#include <map>
#include <set>
#include <string>

class CBlock;
class CBlockLocator;
class CTransaction;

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

// The node's wallet; null while none is loaded. Owned by start-up and shutdown.
extern CWallet* pwalletMain;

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
    // The handle of a running top-up or new pool (which hold cs_wallet throughout): the
    // keys they make write their records through it, so that the file is checkpointed
    // once when it closes instead of once per key. Null at all other times. Guarded by
    // cs_wallet.
    CWalletDB* pdbKeyPool;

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

    // Writes "defaultkey" first; on failure false, and the default key stays as it was.
    bool SetDefaultKey(const CPubKey& vchPubKey);
    CPubKey GetDefaultKey() const;
    // Records the best chain in "bestblock"; a failed write is ignored. Takes no lock.
    void SetBestChain(const CBlockLocator& loc) override;
    // Every wallet transaction's cached amounts are recomputed on next use (after keys
    // were imported).
    void MarkDirty();

    //
    // Keys and scripts (walletkeys.cpp)
    //

    // A fresh key (compressed when the maximum version allows it) with its metadata,
    // stored in the key store and the file. The caller holds cs_wallet. Throws
    // std::runtime_error when the store refuses it (locked) or its record is not written.
    CPubKey GenerateNewKey();
    // The key store's add, then the "key" record (unless memory-only or encrypted, in
    // which case AddCryptedKey wrote "ckey").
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
    // The reserved entry is in use for good: its record is erased.
    void KeepKey(int64_t nIndex);
    // The reserved entry goes back into the pool.
    void ReturnKey(int64_t nIndex);
    // A pool key (kept), or a fresh one when the pool is empty; false only when the pool
    // is empty and the store locked.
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
    // The address book (wallet.cpp)
    //
    // The map and the notification change first, then the file: a false result (always,
    // for a memory-only wallet) means only the record was not written or erased.

    bool SetAddressBookName(const CTxDestination& address, const std::string& strName);
    bool DelAddressBookName(const CTxDestination& address);

    //
    // The chain's notifications (wallet.cpp)
    //

    void SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect) override;
    void EraseFromWallet(const uint256& hash) override;
    void ResendWalletTransactions(bool fForce) override;
    void UpdatedTransaction(const uint256& hashTx) override;
    void Inventory(const uint256& hash) override;

private:
    // Indexes handed out by ReserveKeyFromKeyPool and not yet kept or returned: new
    // entries skip them, so a reserved entry's record is never replaced. Memory only.
    // Guarded by cs_wallet.
    std::set<int64_t> setReservedKeyPool;

    // The first index after nAfter that no reserved entry holds. The caller holds
    // cs_wallet.
    int64_t NextFreeKeyPoolIndex(int64_t nAfter) const;
};

#endif // QUARNEL_WALLET_H
