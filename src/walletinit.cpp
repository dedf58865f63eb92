// The wallet's steps of start-up: the database check and loading the node's wallet.
#include "walletinit.h"

#include "db.h"
#include "main.h"
#include "random.h"
#include "sign.h"
#include "ui_interface.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"
#include "wallet.h"
#include "walletdb.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <list>
#include <set>
#include <variant>
#include <vector>

namespace {

// bitdb.Open, with a file-system error (such as a file named "database" where its
// directory belongs) counted as a failed open instead of ending start-up.
bool OpenEnvironment()
{
    try {
        return bitdb.Open(GetDataDir());
    } catch (const boost::filesystem::filesystem_error& e) {
        LogPrintf("Opening the wallet database environment: %s\n", e.what());
        return false;
    }
}

} // namespace

std::string strWalletSalvageBackup;

bool VerifyWalletDatabase(const std::string& strDataDir, const std::string& strWalletFile)
{
    uiInterface.InitMessage(_("Verifying database integrity..."));
    strWalletSalvageBackup.clear();

    // Copies a crash cut short are gone before anything else touches the directory.
    RemoveLeftoverTempFiles(strWalletFile);

    if (!OpenEnvironment()) {
        // An environment left by another Berkeley DB version (or damaged logs) is moved
        // aside whole; the wallet file itself stays where it is.
        const boost::filesystem::path pathDatabase = GetDataDir() / "database";
        const boost::filesystem::path pathDatabaseBak = GetDataDir() / strprintf("database.%d.bak", GetTime());
        try {
            boost::filesystem::rename(pathDatabase, pathDatabaseBak);
            LogPrintf("Moved old %s to %s. Retrying.\n", pathDatabase.string(), pathDatabaseBak.string());
        } catch (const boost::filesystem::filesystem_error&) {
            // The second open decides.
        }
        if (!OpenEnvironment())
            return InitError(strprintf(_("Error initializing wallet database environment %s!"), strDataDir));
    }

    if (GetBoolArg("-salvagewallet", false)) {
        std::string strBackup, strError;
        if (!CWalletDB::Recover(bitdb, strWalletFile, true, strBackup, strError)) {
            // The original is back in place (or was never touched): say so, and why.
            return InitError(strprintf(_("Salvaging the keys of %s failed: %s. The file is unchanged."), strWalletFile,
                                       strError));
        }
        strWalletSalvageBackup = strBackup;
    }

    if (boost::filesystem::exists(GetDataDir() / strWalletFile)) {
        std::string strBackup, strError;
        const CDBEnv::VerifyResult r =
            bitdb.Verify(strWalletFile, [&](CDBEnv& dbenv, const std::string& strFile) {
                return CWalletDB::Recover(dbenv, strFile, false, strBackup, strError);
            });
        if (r == CDBEnv::VERIFY_RESULT_RECOVERED) {
            strWalletSalvageBackup = strBackup;
            // Where the original went, by its real name; the text stays the one the
            // translations know.
            std::string strWarning = strprintf(_("Warning: wallet.dat corrupt, data salvaged!"
                                                 " Original wallet.dat saved as wallet.{timestamp}.bak in %s; if"
                                                 " your balance or transactions are incorrect you should"
                                                 " restore from a backup."),
                                               strDataDir);
            boost::replace_all(strWarning, "wallet.{timestamp}.bak", strBackup);
            InitWarning(strWarning);
            // Shown by getinfo and the window's warning for as long as this run lasts.
            strMiscWarning = strWarning;
            // Salvage may bring back outdated records: the chain says what holds.
            SoftSetBoolArg("-rescan", true);
        }
        if (r == CDBEnv::VERIFY_RESULT_FAILED) {
            // Nothing was left in the wallet's place: the next start finds the same file.
            return InitError(strprintf("%s: %s. %s", _("wallet.dat corrupt, salvage failed"), strError,
                                       _("The file is unchanged.")));
        }
    }
    return true;
}

WalletLoadStatus LoadWalletAtStartup(const std::string& strWalletFile, std::string& strErrors)
{
    uiInterface.InitMessage(_("Loading wallet..."));
    const int64_t nStart = GetTimeMillis();
    bool fFirstRun = true;
    pwalletMain = new CWallet(strWalletFile);
    CWallet* const pwallet = pwalletMain;
    const WalletLoadStatus nLoadWalletRet = pwallet->LoadWallet(fFirstRun);

    switch (nLoadWalletRet) {
    case WALLET_LOAD_OK:
        break;
    case WALLET_LOAD_CORRUPT:
        strErrors += _("Error loading wallet.dat: Wallet corrupted") + "\n";
        break;
    case WALLET_LOAD_NONCRITICAL_ERROR:
        InitWarning(_("Warning: error reading wallet.dat! All keys read correctly, but transaction data"
                      " or address book entries might be missing or incorrect."));
        break;
    case WALLET_LOAD_TOO_NEW:
        strErrors += _("Error loading wallet.dat: Wallet requires newer version of Quarnel") + "\n";
        break;
    case WALLET_LOAD_NEED_REWRITE:
        strErrors += _("Wallet needed to be rewritten: restart Quarnel to complete") + "\n";
        LogPrintf("%s", strErrors);
        InitError(strErrors);
        return nLoadWalletRet;
    default:
        strErrors += _("Error loading wallet.dat") + "\n";
        break;
    }

    // A wallet that did not load is not touched: an upgrade would write "minversion"
    // into a file that may be newer than this program (lowering what it demands of
    // readers) or damaged, and start-up stops on the collected errors anyway.
    const bool fLoaded = IsWalletLoaded(nLoadWalletRet);
    // Key times read from a damaged or salvaged file may be missing or too late: a rescan
    // must then read every block, not skip those before the keys it saw.
    if (fLoaded && (nLoadWalletRet == WALLET_LOAD_NONCRITICAL_ERROR || !strWalletSalvageBackup.empty())) {
        LOCK(pwallet->cs_wallet);
        pwallet->nFirstKeyTime = 1;
    }
    if (fLoaded && GetBoolArg("-upgradewallet", fFirstRun)) {
        int nMaxVersion = (int)GetArg("-upgradewallet", (int64_t)0);
        if (nMaxVersion == 0) {
            // Without a number (and on a first run): as far as this program goes.
            LogPrintf("Performing wallet upgrade to %i\n", WALLET_FEATURE_LATEST);
            nMaxVersion = CLIENT_VERSION;
            pwallet->SetMinVersion(WALLET_FEATURE_LATEST);
        } else {
            LogPrintf("Allowing wallet upgrade up to %i\n", nMaxVersion);
        }
        if (nMaxVersion < pwallet->GetVersion())
            strErrors += _("Cannot downgrade wallet") + "\n";
        pwallet->SetMaxVersion(nMaxVersion);
    }

    if (fFirstRun) {
        RandAddSeedPerfmon();
        CPubKey newDefaultKey;
        if (pwallet->GetKeyFromPool(newDefaultKey)) {
            pwallet->SetDefaultKey(newDefaultKey);
            if (!pwallet->SetAddressBookName(newDefaultKey.GetID(), ""))
                strErrors += _("Cannot write default address") + "\n";
        }
        // A new wallet has no transactions in the chain so far: nothing to rescan.
        CBlockLocator locator;
        {
            LOCK(cs_main);
            locator = CBlockLocator(pindexBest);
        }
        pwallet->SetBestChain(locator);
    }

    LogPrintf("%s", strErrors);
    LogPrintf(" wallet      %15dms\n", GetTimeMillis() - nStart);
    // Blocks imported before start-up stops on the errors must not reach it either.
    if (fLoaded)
        RegisterWallet(pwallet);
    return nLoadWalletRet;
}

CBlockIndex* WalletRescanStart(const CWallet& wallet)
{
    AssertLockHeld(cs_main);
    if (GetBoolArg("-rescan", false))
        return pindexGenesisBlock;
    CWalletDB walletdb(wallet.strFileName, "r+");
    CBlockLocator locator;
    if (walletdb.ReadBestBlock(locator))
        return locator.GetBlockIndex();
    return pindexGenesisBlock;
}

void RepairSalvagedWallet(CWallet& wallet)
{
    // Spent flags: the chain's transaction index says which outputs are spent.
    int nMismatch = 0;
    int64_t nAmount = 0;
    wallet.FixSpentCoins(nMismatch, nAmount, false);
    LogPrintf("Salvaged wallet: %d spent flags set from the chain (%s QNL)\n", nMismatch, FormatMoney(nAmount));

    LOCK2(cs_main, wallet.cs_wallet);
    // Keys in use: a pool entry for one of them was erased once and came back.
    std::set<CKeyID> setUsed;
    if (wallet.pubkeyDefault.IsValid())
        setUsed.insert(wallet.pubkeyDefault.GetID());
    for (const auto& item : wallet.mapAddressBook)
        if (const CKeyID* pkeyID = std::get_if<CKeyID>(&item.first))
            setUsed.insert(*pkeyID);
    std::vector<CKeyID> vAffected;
    for (const auto& item : wallet.mapWallet) {
        for (const CTxOut& txout : item.second.vout) {
            vAffected.clear();
            ExtractAffectedKeys(wallet, txout.scriptPubKey, vAffected);
            setUsed.insert(vAffected.begin(), vAffected.end());
        }
    }
    CWalletDB walletdb(wallet.strFileName);
    const std::set<int64_t> setPool = wallet.setKeyPool;
    for (const int64_t nIndex : setPool) {
        CKeyPool keypool;
        if (!walletdb.ReadPool(nIndex, keypool) || !setUsed.count(keypool.vchPubKey.GetID()))
            continue;
        if (walletdb.ErasePool(nIndex)) {
            wallet.setKeyPool.erase(nIndex);
            LogPrintf("Salvaged wallet: key pool entry %d is in use already; removed\n", nIndex);
        }
    }

    // Order positions: the counter passes every position handed out.
    int64_t nMaxPos = -1;
    for (const auto& item : wallet.mapWallet)
        nMaxPos = std::max(nMaxPos, item.second.nOrderIndex);
    try {
        std::list<CAccountingEntry> acentries;
        walletdb.ListAccountCreditDebit("*", acentries);
        for (const CAccountingEntry& entry : acentries)
            nMaxPos = std::max(nMaxPos, entry.nOrderIndex);
    } catch (const std::exception& e) {
        LogPrintf("Salvaged wallet: accounting entries not read: %s\n", e.what());
    }
    if (wallet.nNextOrderPos <= nMaxPos) {
        wallet.nNextOrderPos = nMaxPos + 1;
        walletdb.WriteOrderPosNext(wallet.nNextOrderPos);
    }
}
