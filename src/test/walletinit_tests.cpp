// The wallet's steps of start-up: a first start leaves exactly the records of a new
// wallet, a second start finds it again and needs no rescan; load problems are collected
// or stop start-up with their texts and change nothing in a file that did not load; the
// database check salvages a damaged file, keeps only keys with -salvagewallet and moves
// an environment it cannot open aside; and a first start killed at any moment leaves a
// file that the next start loads.
#include "walletinit.h"

#include "main.h"
#include "test/chain_test_util.h"
#include "test/db_test_util.h"
#include "test/log_capture.h"
#include "test/wallet_test_util.h"
#include "test/wallettx_test_util.h"
#include "ui_interface.h"
#include "util.h"
#include "utilstrencodings.h"
#include "wallet.h"
#include "walletdb.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace db_test;
using namespace wallet_test;
namespace fs = boost::filesystem;

namespace {

struct Box {
    std::string strMessage;
    unsigned int nStyle;
};

// A data directory with an empty wallet file, a best chain of three blocks in memory and
// the message boxes start-up raises collected; TearDown shuts the wallet down the way
// shutdown does and forgets the chain.
class WalletInitTest : public WalletTestingSetup
{
protected:
    void SetUp() override
    {
        WalletTestingSetup::SetUp();
        wallet.reset();
        // As at start-up, no handle has touched the environment before the check.
        ResetBitdbForTests();
        {
            LOCK(cs_main);
            vChain = chain_test::BuildTestChain(3);
        }
        connection = uiInterface.ThreadSafeMessageBox.connect(
            [this](const std::string& msg, const std::string&, unsigned int style) { vBoxes.push_back({msg, style}); });
    }
    void TearDown() override
    {
        connection.disconnect();
        CloseWallet();
        {
            LOCK(cs_main);
            UnloadBlockIndexForTests();
        }
        for (const char* pszArg : {"-rescan", "-upgradewallet", "-salvagewallet"})
            mapArgs.erase(pszArg);
        WalletTestingSetup::TearDown();
    }

    // What shutdown does with the wallet: the environment flushed and closed, the wallet
    // unregistered and deleted.
    void CloseWallet()
    {
        UnregisterAllWallets();
        delete pwalletMain;
        pwalletMain = nullptr;
        bitdb.Flush(true);
        ResetBitdbForTests();
    }

    // A start's wallet steps: the database check, then loading; false where start-up
    // stops at once.
    bool Start(std::string& strErrors)
    {
        strErrors.clear();
        if (!VerifyWalletDatabase(pathDataDir.string(), strFile))
            return false;
        return LoadWalletAtStartup(strFile, strErrors) != WALLET_LOAD_NEED_REWRITE;
    }

    CBlockIndex* RescanStart()
    {
        LOCK(cs_main);
        return WalletRescanStart(*pwalletMain);
    }

    std::vector<CBlockIndex*> vChain;
    std::vector<Box> vBoxes;
    boost::signals2::connection connection;
};

// The record type of a key as db5.3_dump prints it (hex of a length byte and the text).
std::string TypeOfDumpedKey(const std::string& strHexKey)
{
    const std::vector<unsigned char> vch = ParseHex(strHexKey);
    if (vch.empty() || vch[0] + 1u > vch.size())
        return "";
    return std::string(vch.begin() + 1, vch.begin() + 1 + vch[0]);
}

} // namespace

TEST_F(WalletInitTest, FirstStartMakesANewWalletThatTheNextStartFinds)
{
    std::string strErrors;
    ASSERT_TRUE(Start(strErrors));
    EXPECT_EQ(strErrors, "");
    EXPECT_TRUE(vBoxes.empty());
    ASSERT_NE(pwalletMain, nullptr);
    EXPECT_EQ(pwalletMain->GetVersion(), WALLET_FEATURE_LATEST);
    const CPubKey pubkeyDefault = pwalletMain->GetDefaultKey();
    ASSERT_TRUE(pubkeyDefault.IsValid());
    EXPECT_TRUE(pubkeyDefault.IsCompressed());
    EXPECT_EQ(pwalletMain->mapAddressBook[pubkeyDefault.GetID()], "");
    // The chain as it is now was recorded: nothing to rescan.
    EXPECT_EQ(RescanStart(), vChain.back());
    CloseWallet();

    // The file as Berkeley DB's own tools see it.
    EXPECT_EQ(VerifyWithTool(PathOf(strFile)), 0);
    std::map<std::string, int> mapTypes;
    std::map<std::string, std::string> mapSingle;
    for (const auto& record : DumpWithTool(PathOf(strFile))) {
        const std::string strType = TypeOfDumpedKey(record.first);
        mapTypes[strType]++;
        mapSingle[strType] = record.second;
    }
    const std::map<std::string, int> mapExpected = {{"version", 1}, {"minversion", 1}, {"key", 101}, {"keymeta", 101},
                                                    {"pool", 100},   {"defaultkey", 1}, {"name", 1},  {"bestblock", 1}};
    EXPECT_EQ(mapTypes, mapExpected);
    EXPECT_EQ(mapSingle["version"], "64710200");    // 160100
    EXPECT_EQ(mapSingle["minversion"], "60ea0000"); // 60000
    EXPECT_EQ(mapSingle["name"], "00");             // the empty label
    std::set<int64_t> setPoolExpected;
    for (int64_t n = 2; n <= 101; n++)
        setPoolExpected.insert(n);
    EXPECT_EQ(PoolRecordIndexes(strFile), setPoolExpected);
    ResetBitdbForTests();

    // The second start is no first run: the same default key, no new key; the rescan
    // starts at the recorded block, or at the genesis block with -rescan.
    ASSERT_TRUE(Start(strErrors));
    EXPECT_EQ(strErrors, "");
    EXPECT_EQ(pwalletMain->GetDefaultKey(), pubkeyDefault);
    std::set<CKeyID> setKeys;
    pwalletMain->GetKeys(setKeys);
    EXPECT_EQ(setKeys.size(), 101u);
    EXPECT_EQ(RescanStart(), vChain.back());
    mapArgs["-rescan"] = "1";
    EXPECT_EQ(RescanStart(), vChain.front());
    EXPECT_TRUE(vBoxes.empty());
}

TEST_F(WalletInitTest, LoadProblemsAreCollectedOrStopStartup)
{
    struct Case {
        const char* name;
        std::function<void()> fnPrepare;
        bool fResult;
        std::string strErrors;
        // The box raised (none when empty) and its style.
        std::string strBox;
        unsigned int nBoxStyle;
        // Whether -rescan was switched on.
        bool fRescan;
    };
    CKey key;
    key.MakeNewKey(true);
    const CWalletTx wtx1 = NumberedTx(1), wtx2 = NumberedTx(2);
    auto WithDB = [this](const std::function<void(CWalletDB&)>& f) {
        CWalletDB db(strFile, "cr+");
        f(db);
    };
    const std::vector<Case> vCases = {
        {"minversion above this version, with -upgradewallet",
         [&] {
             WithDB([](CWalletDB& db) { db.WriteMinVersion(160101); });
             mapArgs["-upgradewallet"] = "";
         },
         true, "Error loading wallet.dat: Wallet requires newer version of Quarnel\n", "", 0, false},
        {"key with a wrong check hash",
         [&] {
             WithDB([&](CWalletDB& db) {
                 db.Write(std::make_pair(std::string("key"), key.GetPubKey()), std::make_pair(key.GetPrivKey(), uint256(1)));
             });
         },
         true, "Error loading wallet.dat: Wallet corrupted\n", "", 0, false},
        {"transaction stored under another hash",
         [&] { WithDB([&](CWalletDB& db) { db.WriteTx(wtx1.GetHash(), wtx2); }); }, true, "",
         "Warning: error reading wallet.dat! All keys read correctly, but transaction data or address book entries "
         "might be missing or incorrect.",
         MSGBOX_WARNING, true},
        {"-upgradewallet=10500 on a wallet at 60000",
         [&] {
             WithDB([](CWalletDB& db) { db.WriteMinVersion(60000); });
             mapArgs["-upgradewallet"] = "10500";
         },
         true, "Cannot downgrade wallet\n", "", 0, false},
        {"encrypted wallet of version 50000",
         [&] {
             TestWallet w(strFile);
             {
                 LOCK(w.cs_wallet);
                 ASSERT_TRUE(w.TopUpKeyPool(2));
             }
             ASSERT_TRUE(w.EncryptStore());
             WithDB([](CWalletDB& db) { db.WriteVersion(50000); });
         },
         false, "Wallet needed to be rewritten: restart Quarnel to complete\n",
         "Wallet needed to be rewritten: restart Quarnel to complete\n", MSGBOX_ERROR, false},
    };

    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        CloseWallet();
        fs::remove(PathOf(strFile));
        for (const char* pszArg : {"-rescan", "-upgradewallet"})
            mapArgs.erase(pszArg);
        vBoxes.clear();
        { CWalletDB db(strFile, "cr+"); }
        c.fnPrepare();
        ResetBitdbForTests();
        const std::vector<CDBEnv::KeyValPair> vBefore = AllRecords(strFile);
        ResetBitdbForTests();
        const bool fCritical = !c.strErrors.empty() && c.strErrors.find("downgrade") == std::string::npos;

        std::string strErrors;
        EXPECT_EQ(Start(strErrors), c.fResult);
        EXPECT_EQ(strErrors, c.strErrors);
        ASSERT_NE(pwalletMain, nullptr);
        if (c.strBox.empty()) {
            EXPECT_TRUE(vBoxes.empty());
        } else {
            ASSERT_EQ(vBoxes.size(), 1u);
            EXPECT_EQ(vBoxes[0].strMessage, c.strBox);
            EXPECT_EQ(vBoxes[0].nStyle & (MSGBOX_ERROR | MSGBOX_WARNING), c.nBoxStyle);
        }
        EXPECT_EQ(GetBoolArg("-rescan", false), c.fRescan);
        // A wallet that did not load is neither upgraded nor given a default key, and
        // the chain's news does not reach it (a new best chain would write "bestblock").
        if (fCritical && c.fResult) {
            EXPECT_FALSE(pwalletMain->GetDefaultKey().IsValid());
            {
                LOCK(cs_main);
                g_signals.SetBestChain(CBlockLocator(pindexBest));
            }
            EXPECT_EQ(AllRecords(strFile), vBefore);
        }
    }
}

namespace {

std::string FileBytesOf(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(WalletInitTest, DatabaseCheckSalvagesOrStops)
{
    // A wallet with 30 keys and enough transactions to fill several pages.
    auto MakeWallet = [this] {
        CWalletDB db(strFile, "cr+");
        for (int i = 0; i < 30; i++) {
            CKey key;
            key.MakeNewKey(true);
            ASSERT_TRUE(db.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata(WALLET_TEST_TIME)));
            ASSERT_TRUE(db.WritePool(i + 1, CKeyPool(key.GetPubKey())));
        }
        for (uint32_t n = 0; n < 300; n++)
            ASSERT_TRUE(db.WriteTx(NumberedTx(n).GetHash(), NumberedTx(n)));
    };
    auto Overwrite = [this](std::streamoff nOffset, size_t nBytes) {
        std::fstream file(PathOf(strFile).string(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(nOffset);
        const std::string strJunk(nBytes, '\x5a');
        file.write(strJunk.data(), strJunk.size());
    };
    const std::string strBak = "wallet.1700000000.bak";

    // No wallet file yet: nothing to check.
    EXPECT_TRUE(VerifyWalletDatabase(pathDataDir.string(), strFile));
    EXPECT_TRUE(vBoxes.empty());
    EXPECT_TRUE(bitdb.fEnvOpen);
    ResetBitdbForTests();

    // A damaged page: salvaged with a warning, the original kept aside.
    MakeWallet();
    bitdb.Flush(true);
    ResetBitdbForTests();
    Overwrite(3 * 4096, 4096);
    EXPECT_TRUE(VerifyWalletDatabase(pathDataDir.string(), strFile));
    ASSERT_EQ(vBoxes.size(), 1u);
    // The warning names the backup; getinfo and the window show it too, and the chain
    // is to be rescanned.
    const std::string strSalvaged = "Warning: wallet.dat corrupt, data salvaged! Original wallet.dat saved as " +
                                    strBak + " in " + pathDataDir.string() +
                                    "; if your balance or transactions are incorrect you should restore from a backup.";
    EXPECT_EQ(vBoxes[0].strMessage, strSalvaged);
    EXPECT_EQ(strMiscWarning.get(), strSalvaged);
    EXPECT_EQ(strWalletSalvageBackup, strBak);
    EXPECT_TRUE(GetBoolArg("-rescan", false));
    EXPECT_TRUE(fs::exists(PathOf(strBak)));
    EXPECT_EQ(RecordTypeCounts(strFile)["key"], 30);
    ResetBitdbForTests();
    fs::remove(PathOf(strBak));
    strMiscWarning = "";
    mapArgs.erase("-rescan");

    // -salvagewallet keeps only the keys.
    mapArgs["-salvagewallet"] = "1";
    vBoxes.clear();
    EXPECT_TRUE(VerifyWalletDatabase(pathDataDir.string(), strFile));
    EXPECT_TRUE(vBoxes.empty());
    EXPECT_EQ(RecordTypeCounts(strFile), (std::map<std::string, int>{{"key", 30}}));
    mapArgs.erase("-salvagewallet");
    ResetBitdbForTests();
    fs::remove(PathOf(strBak));

    // A file salvage finds nothing in stops start-up. (Without the environment's logs,
    // whose replay would write the earlier file's pages back into it.)
    fs::remove_all(PathOf("database"));
    {
        std::ofstream file(PathOf(strFile).string(), std::ios::binary | std::ios::trunc);
        file << std::string(8192, '\x5a');
    }
    EXPECT_FALSE(VerifyWalletDatabase(pathDataDir.string(), strFile));
    ASSERT_EQ(vBoxes.size(), 1u);
    EXPECT_EQ(vBoxes[0].strMessage,
              "wallet.dat corrupt, salvage failed: wallet.dat is not a wallet database file. The file is unchanged.");
    EXPECT_NE(vBoxes[0].nStyle & MSGBOX_ERROR, 0u);
    EXPECT_EQ(FileBytesOf(PathOf(strFile)), std::string(8192, '\x5a'));
    EXPECT_FALSE(fs::exists(PathOf(strBak)));
    EXPECT_EQ(strWalletSalvageBackup, "");
    // So does -salvagewallet, with its own words.
    vBoxes.clear();
    mapArgs["-salvagewallet"] = "1";
    EXPECT_FALSE(VerifyWalletDatabase(pathDataDir.string(), strFile));
    mapArgs.erase("-salvagewallet");
    ASSERT_EQ(vBoxes.size(), 1u);
    EXPECT_EQ(vBoxes[0].strMessage,
              "Salvaging the keys of wallet.dat failed: wallet.dat is not a wallet database file. The file is unchanged.");
    EXPECT_EQ(FileBytesOf(PathOf(strFile)), std::string(8192, '\x5a'));
    ResetBitdbForTests();
    fs::remove(PathOf(strFile));
    fs::remove(PathOf(strBak));

    // An environment directory that cannot be opened is moved aside and made anew.
    vBoxes.clear();
    fs::remove_all(PathOf("database"));
    {
        std::ofstream file(PathOf("database").string());
        file << "not a directory";
    }
    {
        LogCapture log;
        EXPECT_TRUE(VerifyWalletDatabase(pathDataDir.string(), strFile));
        EXPECT_TRUE(log.Contains("Moved old " + PathOf("database").string() + " to " +
                                 PathOf("database.1700000000.bak").string() + ". Retrying.\n"));
    }
    EXPECT_TRUE(vBoxes.empty());
    EXPECT_TRUE(fs::is_regular_file(PathOf("database.1700000000.bak")));
    EXPECT_TRUE(fs::is_directory(PathOf("database")));
}

// A first start killed at a random moment (20 trials, fixed seed) leaves a data directory
// in which the next start loads the wallet without an error.
TEST_F(WalletInitTest, KilledFirstStartLeavesALoadableWallet)
{
    CloseWallet();
    std::mt19937 rng(2323);
    const int nTrials = 20, nAtOnce = 4;
    for (int nFirst = 0; nFirst < nTrials; nFirst += nAtOnce) {
        std::vector<fs::path> vDirs;
        for (int nTrial = nFirst; nTrial < nFirst + nAtOnce; nTrial++) {
            vDirs.push_back(PathOf(strprintf("trial%d", nTrial)));
            fs::create_directories(vDirs.back());
        }
        RunAndKillChildren(
            vDirs,
            [this](int) {
                std::string strErrors;
                Start(strErrors);
                while (true)
                    std::this_thread::sleep_for(std::chrono::seconds(1));
            },
            false, 1000000, rng);

        for (const fs::path& dir : vDirs) {
            SCOPED_TRACE(dir.filename().string());
            mapArgs["-datadir"] = dir.string();
            ClearDatadirCache();
            vBoxes.clear();
            std::string strErrors;
            EXPECT_TRUE(VerifyWalletDatabase(dir.string(), strFile));
            EXPECT_EQ(LoadWalletAtStartup(strFile, strErrors), WALLET_LOAD_OK);
            EXPECT_EQ(strErrors, "");
            EXPECT_TRUE(vBoxes.empty());
            EXPECT_TRUE(pwalletMain->GetDefaultKey().IsValid());
            CloseWallet();
            fs::remove_all(dir);
        }
    }
    mapArgs["-datadir"] = pathDataDir.string();
    ClearDatadirCache();
}
