// The wallet's steps of start-up: the database check and loading the node's wallet.
#include "walletinit.h"

#include "db.h"
#include "main.h"
#include "random.h"
#include "ui_interface.h"
#include "util.h"
#include "utiltime.h"
#include "version.h"
#include "wallet.h"
#include "walletdb.h"

#include <boost/filesystem.hpp>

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

bool VerifyWalletDatabase(const std::string& strDataDir, const std::string& strWalletFile)
{
    uiInterface.InitMessage(_("Verifying database integrity..."));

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
        if (!CWalletDB::Recover(bitdb, strWalletFile, true))
            return false;
    }

    if (boost::filesystem::exists(GetDataDir() / strWalletFile)) {
        const CDBEnv::VerifyResult r = bitdb.Verify(strWalletFile, CWalletDB::Recover);
        if (r == CDBEnv::VERIFY_RESULT_RECOVERED) {
            InitWarning(strprintf(_("Warning: wallet.dat corrupt, data salvaged!"
                                    " Original wallet.dat saved as wallet.{timestamp}.bak in %s; if"
                                    " your balance or transactions are incorrect you should"
                                    " restore from a backup."),
                                  strDataDir));
        }
        if (r == CDBEnv::VERIFY_RESULT_FAILED)
            return InitError(_("wallet.dat corrupt, salvage failed"));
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
