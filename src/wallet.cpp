#include "wallet.h"

#include "base58.h"
#include "core.h"
#include "sign.h"
#include "util.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

int64_t nTransactionFee = 10000;
int64_t nReserveBalance = 0;
int64_t nMinimumInputValue = 0;
bool fWalletUnlockStakingOnly = false;
bool fConfChange = false;

CWallet* pwalletMain = nullptr;

//
// Construction
//

CWallet::CWallet()
    : pdbEncrypting(nullptr),
      pdbActive(nullptr),
      idActiveHandle(std::thread::id()),
      pbatchOpen(nullptr),
      nCurrentVersion(WALLET_FEATURE_BASE),
      nMaxVersionAllowed(WALLET_FEATURE_BASE),
      fHasFile(false),
      nLastMasterKeyId(0),
      nNextOrderPos(0),
      nFirstKeyTime(0)
{
}

CWallet::CWallet(const std::string& strWalletFileIn) : CWallet()
{
    fHasFile = !strWalletFileIn.empty();
    strFileName = strWalletFileIn;
}

CWallet::~CWallet()
{
    // Receivers must not hear from a wallet that is being taken apart.
    NotifyTransactionChanged.disconnect_all_slots();
    NotifyAddressBookChanged.disconnect_all_slots();
}

//
// The active handle and batches
//

CWallet::HandleScope::HandleScope(CWallet& walletIn, CWalletDB& walletdb) : wallet(walletIn), fSet(false)
{
    AssertLockHeld(wallet.cs_wallet);
    if (wallet.ActiveHandle())
        return;
    wallet.pdbActive = &walletdb;
    wallet.idActiveHandle = std::this_thread::get_id();
    fSet = true;
}

CWallet::HandleScope::~HandleScope()
{
    if (!fSet)
        return;
    wallet.idActiveHandle = std::thread::id();
    wallet.pdbActive = nullptr;
}

void CWallet::WithOneHandle(const std::function<void()>& fn)
{
    LOCK(cs_wallet);
    if (!fHasFile || ActiveHandle()) {
        fn();
        return;
    }
    CWalletDB walletdb(strFileName);
    const HandleScope scope(*this, walletdb);
    fn();
}

CWalletDB* CWallet::ActiveHandle() const
{
    // Only the thread that set it may see it: the others do not hold cs_wallet.
    if (idActiveHandle.load() != std::this_thread::get_id())
        return nullptr;
    return pdbActive;
}

CWallet::BatchScope::BatchScope(CWallet& walletIn, CWalletDB& walletdbIn)
    : wallet(walletIn), walletdb(walletdbIn), scope(walletIn, walletdbIn), fOpen(false)
{
    if (wallet.ActiveHandle() != &walletdb || wallet.pbatchOpen)
        return;
    if (!walletdb.TxnBegin())
        return;
    fOpen = true;
    wallet.pbatchOpen = this;
}

CWallet::BatchScope::~BatchScope()
{
    if (fOpen)
        Abort();
    DropDeferred();
}

bool CWallet::BatchScope::Commit()
{
    if (!fOpen)
        return false;
    fOpen = false;
    wallet.pbatchOpen = nullptr;
    return walletdb.TxnCommit();
}

void CWallet::BatchScope::Abort()
{
    if (!fOpen)
        return;
    fOpen = false;
    wallet.pbatchOpen = nullptr;
    walletdb.TxnAbort();
}

void CWallet::BatchScope::RunDeferred()
{
    std::vector<std::function<void()>> vRun;
    vRun.swap(vDeferred);
    for (std::function<void()>& fn : vRun)
        fn();
}

void CWallet::BatchScope::DropDeferred()
{
    vDeferred.clear();
}

void CWallet::AfterBatch(std::function<void()> fn)
{
    if (pbatchOpen && ActiveHandle() == &pbatchOpen->walletdb) {
        pbatchOpen->vDeferred.push_back(std::move(fn));
        return;
    }
    fn();
}

void CWallet::NotifyTxChanged(const uint256& hash, ChangeType status)
{
    AfterBatch([this, hash, status] { NotifyTransactionChanged(this, hash, status); });
}

//
// Versions
//

int CWallet::GetVersion() const
{
    LOCK(cs_wallet);
    return nCurrentVersion;
}

bool CWallet::CanSupportFeature(WalletFeature wf) const
{
    AssertLockHeld(cs_wallet);
    return nMaxVersionAllowed >= wf;
}

bool CWallet::SetMinVersion(WalletFeature nVersion, CWalletDB* pwalletdbIn, bool fExplicit)
{
    LOCK(cs_wallet);
    if (nCurrentVersion >= nVersion)
        return true;

    // An explicit upgrade beyond what is allowed goes all the way.
    if (fExplicit && nVersion > nMaxVersionAllowed)
        nVersion = WALLET_FEATURE_LATEST;

    nCurrentVersion = nVersion;
    if (nVersion > nMaxVersionAllowed)
        nMaxVersionAllowed = nVersion;

    // Readers older than encryption know no "minversion"; below it nothing is written.
    if (fHasFile && nCurrentVersion > WALLET_FEATURE_ENCRYPTION) {
        std::unique_ptr<CWalletDB> pwalletdbOwn;
        CWalletDB* pwalletdb = pwalletdbIn ? pwalletdbIn : ActiveHandle();
        if (!pwalletdb) {
            pwalletdbOwn.reset(new CWalletDB(strFileName));
            pwalletdb = pwalletdbOwn.get();
        }
        pwalletdb->WriteMinVersion(nCurrentVersion);
    }
    return true;
}

bool CWallet::SetMaxVersion(int nVersion)
{
    LOCK(cs_wallet);
    if (nCurrentVersion > nVersion)
        return false;
    nMaxVersionAllowed = nVersion;
    return true;
}

bool CWallet::LoadMinVersion(int nVersion)
{
    AssertLockHeld(cs_wallet);
    nCurrentVersion = nVersion;
    nMaxVersionAllowed = std::max(nMaxVersionAllowed, nVersion);
    return true;
}

//
// The file, the default key, the best chain
//

WalletLoadStatus CWallet::LoadWallet(bool& fFirstRunRet)
{
    if (!fHasFile)
        return WALLET_LOAD_OK;
    fFirstRunRet = false;

    WalletLoadStatus nLoadWalletRet;
    bool fUnfinishedRewrite = false;
    try {
        CWalletDB walletdb(strFileName, "cr+");
        nLoadWalletRet = walletdb.LoadWallet(this);
        fUnfinishedRewrite = walletdb.Exists(std::string(REWRITE_MARKER_KEY));
    } catch (const std::runtime_error& e) {
        // The environment or the file cannot be opened: no wallet to run with.
        LogPrintf("CWallet::LoadWallet() : %s\n", e.what());
        return WALLET_LOAD_CORRUPT;
    }

    if (nLoadWalletRet == WALLET_LOAD_NEED_REWRITE) {
        // Older encrypted wallets may have written pool keys unencrypted; the pool is
        // refilled once the wallet is unlocked.
        if (CDB::Rewrite(strFileName, "\x04pool")) {
            LOCK(cs_wallet);
            setKeyPool.clear();
        }
    }
    if (nLoadWalletRet != WALLET_LOAD_OK)
        return nLoadWalletRet;

    // The switch to encrypted keys was committed, but the process ended before the
    // rewrite that leaves the plain keys' erased bytes behind: it is done now. When it
    // fails again the marker stays, and the next start tries once more.
    if (fUnfinishedRewrite) {
        LogPrintf("%s was encrypted but not rewritten yet; rewriting it now\n", strFileName);
        if (!CDB::Rewrite(strFileName))
            LogPrintf("CWallet::LoadWallet() : the rewrite of %s failed; it is tried again at the next start\n",
                      strFileName);
    }

    fFirstRunRet = !GetDefaultKey().IsValid();
    return WALLET_LOAD_OK;
}

bool CWallet::SetDefaultKey(const CPubKey& vchPubKey)
{
    if (fHasFile) {
        CWalletDB* pwalletdb = ActiveHandle();
        if (!(pwalletdb ? pwalletdb->WriteDefaultKey(vchPubKey) : CWalletDB(strFileName).WriteDefaultKey(vchPubKey)))
            return false;
    }
    LOCK(cs_wallet);
    pubkeyDefault = vchPubKey;
    return true;
}

CPubKey CWallet::GetDefaultKey() const
{
    LOCK(cs_wallet);
    return pubkeyDefault;
}

void CWallet::SetBestChain(const CBlockLocator& loc)
{
    // A memory-only wallet's empty name makes a handle that writes nothing.
    CWalletDB walletdb(strFileName);
    walletdb.WriteBestBlock(loc);
}

void CWallet::MarkDirty()
{
    LOCK(cs_wallet);
    InvalidateTrust();
    for (auto& item : mapWallet)
        item.second.ClearCaches();
}

//
// The address book
//

bool CWallet::SetAddressBookName(const CTxDestination& address, const std::string& strName, std::string* pstrError)
{
    bool fUpdated;
    {
        LOCK(cs_wallet);
        std::map<CTxDestination, std::string>::iterator mi = mapAddressBook.find(address);
        fUpdated = mi != mapAddressBook.end();
        mapAddressBook[address] = strName;
    }
    // Outside cs_wallet (unless the caller holds it), so receivers may take it.
    NotifyAddressBookChanged(this, address, strName, ::IsMine(*this, address), fUpdated ? CT_UPDATED : CT_NEW);
    if (!fHasFile) {
        if (pstrError)
            *pstrError = "the wallet has no file";
        return false;
    }
    const std::string strAddress = CTovisanAddress(address).ToString();
    CWalletDB* pwalletdb = ActiveHandle();
    std::unique_ptr<CWalletDB> pwalletdbOwn;
    if (!pwalletdb) {
        pwalletdbOwn = std::make_unique<CWalletDB>(strFileName);
        pwalletdb = pwalletdbOwn.get();
    }
    if (pwalletdb->WriteName(strAddress, strName))
        return true;
    if (pstrError)
        *pstrError = pwalletdb->GetLastErrorText();
    return false;
}

bool CWallet::DelAddressBookName(const CTxDestination& address)
{
    {
        LOCK(cs_wallet);
        mapAddressBook.erase(address);
    }
    NotifyAddressBookChanged(this, address, "", ::IsMine(*this, address), CT_DELETED);
    if (!fHasFile)
        return false;
    return CWalletDB(strFileName).EraseName(CTovisanAddress(address).ToString());
}
