// The wallet following a real chain: recording from blocks and the memory pool, balances
// on the pre-mined and regression-test chains, rescans and their margin, smart times,
// merges, the default key's rotation, -walletnotify, reacceptance, spent-flag repair,
// supporting transactions and trust, the resend schedule, and disconnected coinstakes.
#include "wallet.h"

#include "mempoolaccept.h"
#include "test/blockchain_harness.h"
#include "test/db_test_util.h"
#include "test/log_capture.h"
#include "test/reset_hooks.h"
#include "txdb-leveldb.h"
#include "util.h"
#include "utiltime.h"
#include "walletdb.h"
#include "walletinterface.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using harness::BlockChainHarness;

namespace {

const int64_t REWARD = POW_BLOCK_REWARD;

// A node with a file-backed wallet ("wallet.dat") that holds the harness key and a
// second key, registered for the chain's notifications.
class WalletChainTest : public BlockChainHarness
{
protected:
    explicit WalletChainTest(CChainParams::Network network = CChainParams::REGTEST_NETWORK) : BlockChainHarness(network) {}

    void SetUp() override
    {
        BlockChainHarness::SetUp();
        ResetBitdbForTests();
        key2.MakeNewKey(true);
        scriptKey2 = GetScriptForDestination(key2.GetPubKey().GetID());
        wallet = NewWallet("wallet.dat");
        RegisterWallet(wallet.get());
    }

    void TearDown() override
    {
        UnregisterAllWallets();
        wallet.reset();
        vOtherWallets.clear();
        ResetBitdbForTests();
        for (const char* psz : {"-walletnotify"})
            mapArgs.erase(psz);
        fConfChange = false;
        fHaveGUI = false;
        nMinimumInputValue = 0;
        BlockChainHarness::TearDown();
    }

    // A wallet of a new file with the harness key and key2, not registered.
    std::unique_ptr<CWallet> NewWallet(const std::string& strFile)
    {
        {
            CWalletDB walletdb(strFile, "cr+");
        }
        std::unique_ptr<CWallet> pwallet = std::make_unique<CWallet>(strFile);
        LOCK(pwallet->cs_wallet);
        EXPECT_TRUE(pwallet->AddKeyPubKey(key, key.GetPubKey()));
        EXPECT_TRUE(pwallet->AddKeyPubKey(key2, key2.GetPubKey()));
        return pwallet;
    }
    CWallet* OtherWallet(const std::string& strFile)
    {
        vOtherWallets.push_back(NewWallet(strFile));
        return vOtherWallets.back().get();
    }

    // Output n of txPrev spent into vOut, signed with the keys of keystoreSign.
    static CTransaction SpendWith(const CKeyStore& keystoreSign, const CTransaction& txPrev, unsigned int n,
                                  const std::vector<CTxOut>& vOut)
    {
        CTransaction tx;
        tx.nTime = (uint32_t)GetTime();
        tx.vin.push_back(CTxIn(txPrev.GetHash(), n));
        tx.vout = vOut;
        EXPECT_TRUE(SignSignature(keystoreSign, txPrev, tx, 0));
        return tx;
    }
    // An output of the harness key spent.
    CTransaction Spend(const CTransaction& txPrev, unsigned int n, const std::vector<CTxOut>& vOut)
    {
        return SpendWith(keystore, txPrev, n, vOut);
    }
    // An output of key2 spent.
    CTransaction SpendKey2(const CTransaction& txPrev, unsigned int n, const std::vector<CTxOut>& vOut)
    {
        CBasicKeyStore keystore2;
        keystore2.AddKey(key2);
        return SpendWith(keystore2, txPrev, n, vOut);
    }

    bool ToPool(const CTransaction& tx)
    {
        LOCK(cs_main);
        return AcceptToMemoryPool(mempool, tx, false, nullptr);
    }

    // A proof-of-work block on the tip holding vtx; its entry.
    CBlockIndex* MineWith(const std::vector<CTransaction>& vtx, const std::vector<int64_t>& vValues = {REWARD})
    {
        CBlock block = NewPoWBlock(Tip(), vtx, vValues);
        EXPECT_TRUE(Submit(block));
        return Index(block);
    }

    // With the maturity lowered to 1: a block whose coinbase pays vValues to the harness
    // key (its entry in pindexCoinbase), and one block more, so that the coinbase may be
    // spent; the coinbase.
    CTransaction SpendableCoinbase(const std::vector<int64_t>& vValues)
    {
        nCoinbaseMaturity = 1;
        pindexCoinbase = MineWith({}, vValues);
        EXPECT_NE(pindexCoinbase, nullptr);
        MinePoW(1);
        return pindexCoinbase ? mapBlocks[pindexCoinbase->GetBlockHash()].vtx[0] : CTransaction();
    }

    const CWalletTx& Wtx(const CWallet* pwallet, const uint256& hash)
    {
        static const CWalletTx wtxNone;
        LOCK(pwallet->cs_wallet);
        std::map<uint256, CWalletTx>::const_iterator mi = pwallet->mapWallet.find(hash);
        EXPECT_NE(mi, pwallet->mapWallet.end()) << "not in the wallet: " << hash.ToString();
        return mi == pwallet->mapWallet.end() ? wtxNone : mi->second;
    }

    // What a wallet holds, as (hash, block, spent flags over the outputs).
    static std::map<uint256, std::pair<uint256, std::vector<bool>>> Contents(const CWallet* pwallet)
    {
        std::map<uint256, std::pair<uint256, std::vector<bool>>> mapContents;
        LOCK(pwallet->cs_wallet);
        for (const std::pair<const uint256, CWalletTx>& item : pwallet->mapWallet) {
            std::vector<bool> vSpent;
            for (unsigned int i = 0; i < item.second.vout.size(); i++)
                vSpent.push_back(item.second.IsSpent(i));
            mapContents[item.first] = std::make_pair(item.second.hashBlock, vSpent);
        }
        return mapContents;
    }

    CKey key2;
    CScript scriptKey2;
    CBlockIndex* pindexCoinbase = nullptr;
    std::unique_ptr<CWallet> wallet;
    std::vector<std::unique_ptr<CWallet>> vOtherWallets;
};

class WalletTestNetTest : public WalletChainTest
{
protected:
    WalletTestNetTest() : WalletChainTest(CChainParams::TEST_NETWORK) {}
};

TEST_F(WalletTestNetTest, PreminedChainIsImmatureUntilItsFirstStake)
{
    MinePreminedTestNetChain();
    EXPECT_EQ(wallet->GetBalance(), 0);
    EXPECT_EQ(wallet->GetUnconfirmedBalance(), 0);
    EXPECT_EQ(wallet->GetImmatureBalance(), 10 * REWARD);
    EXPECT_EQ(wallet->GetNewMint(), 10 * REWARD);

    // The stake spends one quarter of block 1's coinbase, which is now mature; the
    // coinstake itself is immature and is no coinbase, so counts nowhere yet.
    CBlock block = NewPoSBlock();
    ASSERT_TRUE(Submit(block));
    const CTransaction& coinstake = block.vtx[1];
    const COutPoint prevout = coinstake.vin[0].prevout;
    EXPECT_EQ(wallet->GetBalance(), 3 * (REWARD / 4));
    EXPECT_EQ(wallet->GetImmatureBalance(), 9 * REWARD);
    EXPECT_EQ(wallet->GetNewMint(), 9 * REWARD);
    EXPECT_EQ(wallet->GetUnconfirmedBalance(), 0);
    EXPECT_TRUE(Wtx(wallet.get(), prevout.hash).IsSpent(prevout.n));
    const CWalletTx& wtxStake = Wtx(wallet.get(), coinstake.GetHash());
    {
        LOCK2(cs_main, wallet->cs_wallet);
        EXPECT_EQ(wtxStake.GetCredit(), 0);
        EXPECT_EQ(wtxStake.GetAvailableCredit(), 0);
        EXPECT_EQ(wtxStake.GetDebit(), REWARD / 4);
    }
    // The proof-of-stake block's coinbase pays nothing and is not the wallet's.
    EXPECT_EQ(wallet->mapWallet.count(block.vtx[0].GetHash()), 0u);

    // Disconnected, the coinstake gives its input back and stays recorded.
    {
        LOCK(cs_main);
        SyncWithWallets(coinstake, &block, false);
    }
    EXPECT_FALSE(Wtx(wallet.get(), prevout.hash).IsSpent(prevout.n));
    EXPECT_EQ(wallet->mapWallet.count(coinstake.GetHash()), 1u);
    EXPECT_EQ(wallet->GetBalance(), REWARD);
}

TEST_F(WalletChainTest, RegTestChainOf130BlocksHasTenMatureCoinbases)
{
    ASSERT_NE(MinePoW(130), nullptr);
    EXPECT_EQ(wallet->GetBalance(), 10 * REWARD);
    EXPECT_EQ(wallet->GetImmatureBalance(), 120 * REWARD);
    EXPECT_EQ(wallet->mapWallet.size(), 130u);
}

TEST_F(WalletChainTest, RescanIntoAnEmptyWalletMatchesLiveRecording)
{
    const CTransaction coinbase1 = SpendableCoinbase({10 * COIN, 20 * COIN});
    MinePoW(1);
    // Through the memory pool first, then in a block: key2 paid, change back, a fee.
    const CTransaction txPay = Spend(coinbase1, 0, {CTxOut(4 * COIN, scriptKey2), CTxOut(5 * COIN, scriptPubKey)});
    ASSERT_TRUE(ToPool(txPay));
    EXPECT_EQ(Wtx(wallet.get(), txPay.GetHash()).hashBlock, uint256());
    MineWith({txPay});
    // key2's coin spent to somebody else, straight in a block.
    CKey keyOther;
    keyOther.MakeNewKey(true);
    const CTransaction txAway =
        SpendKey2(txPay, 0, {CTxOut(3 * COIN, GetScriptForDestination(keyOther.GetPubKey().GetID()))});
    MineWith({txAway});
    MinePoW(1);

    const auto contentsLive = Contents(wallet.get());
    ASSERT_EQ(contentsLive.count(txAway.GetHash()), 1u);
    EXPECT_TRUE(contentsLive.at(txPay.GetHash()).second[0]);
    EXPECT_FALSE(contentsLive.at(txPay.GetHash()).second[1]);
    EXPECT_TRUE(contentsLive.at(coinbase1.GetHash()).second[0]);

    CWallet* pwalletRescan = OtherWallet("rescan.dat");
    int nUnread = -1;
    const int nFound = pwalletRescan->ScanForWalletTransactions(pindexGenesisBlock, true, nUnread);
    EXPECT_EQ(nUnread, 0);
    EXPECT_EQ(nFound, (int)contentsLive.size());
    EXPECT_EQ(Contents(pwalletRescan), contentsLive);
    EXPECT_EQ(pwalletRescan->GetBalance(), wallet->GetBalance());

    // Again without updating: nothing new.
    EXPECT_EQ(pwalletRescan->ScanForWalletTransactions(pindexGenesisBlock, false, nUnread), 0);
    EXPECT_EQ(pwalletRescan->ScanForWalletTransactions(pindexGenesisBlock, true, nUnread), nFound);
}

TEST_F(WalletChainTest, RescanSkipsBlocksOlderThanTheKeysByTheMargin)
{
    // Block 1 is dated HARNESS_TIME.
    MinePoW(1);
    struct Case {
        int64_t nFirstKeyTime;
        int nExpected;
    } cases[] = {
        {0, 1},
        {harness::HARNESS_TIME + RESCAN_KEY_TIME_MARGIN, 1},
        {harness::HARNESS_TIME + RESCAN_KEY_TIME_MARGIN + 1, 0},
    };
    int nWallet = 0;
    for (const Case& c : cases) {
        CWallet* pwallet = OtherWallet(strprintf("margin%d.dat", nWallet++));
        pwallet->nFirstKeyTime = c.nFirstKeyTime;
        int nUnread = -1;
        EXPECT_EQ(pwallet->ScanForWalletTransactions(pindexGenesisBlock, true, nUnread), c.nExpected) << c.nFirstKeyTime;
        EXPECT_EQ(nUnread, 0);
    }
}

TEST_F(WalletChainTest, RescanReportsABlockItCannotRead)
{
    CBlockIndex* pindex1 = MinePoW(1);
    MinePoW(1);
    CWallet* pwallet = OtherWallet("unread.dat");
    unsigned int nFileSaved;
    {
        LOCK(cs_main);
        nFileSaved = pindex1->nFile;
        pindex1->nFile = 999;
    }
    int nUnread = -1;
    int nFound;
    LogCapture log;
    nFound = pwallet->ScanForWalletTransactions(pindexGenesisBlock, true, nUnread);
    const std::string strLog = log.Text();
    {
        LOCK(cs_main);
        pindex1->nFile = nFileSaved;
    }
    EXPECT_EQ(nUnread, 1);
    EXPECT_EQ(nFound, 1);
    EXPECT_NE(strLog.find(pindex1->GetBlockHash().ToString()), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("height 1"), std::string::npos) << strLog;
}

TEST_F(WalletChainTest, SmartTimeLiesBetweenTheEarlierEntryAndTheArrival)
{
    CBlockIndex* pindex1 = MinePoW(1);
    const CBlock& block1 = mapBlocks[pindex1->GetBlockHash()];
    const int64_t B = block1.nTime;
    const int64_t NONE = -1;
    struct Case {
        int64_t nEntry; // time of the earlier entry, NONE for none
        int64_t nReceived;
        int64_t nExpected;
    } cases[] = {
        {NONE, B + 100, B},           // the block's time
        {NONE, B - 50, B - 50},       // arrived before its block's time
        {B + 50, B + 100, B + 50},    // not before the entry before it
        {B - 50, B + 100, B},         // the block's time lies between
        {B - 100, B - 50, B - 50},    // the block is later than both
        {B + 401, B + 100, B},        // entry more than 300 s ahead of the arrival: ignored
        {B + 400, B + 100, B + 400},  // exactly 300 s ahead: used, and raises the arrival
    };
    for (const Case& c : cases) {
        CWallet walletMemory;
        LOCK(cs_main);
        if (c.nEntry != NONE) {
            SetMockTime(c.nEntry);
            CTransaction txEarlier;
            txEarlier.nTime = (uint32_t)c.nEntry;
            txEarlier.vout.push_back(CTxOut(COIN, scriptPubKey));
            ASSERT_TRUE(walletMemory.AddToWallet(CWalletTx(&walletMemory, txEarlier)));
        }
        SetMockTime(c.nReceived);
        CWalletTx wtx(&walletMemory, block1.vtx[0]);
        wtx.SetMerkleBranch(&block1);
        ASSERT_TRUE(walletMemory.AddToWallet(wtx));
        const CWalletTx& wtxStored = walletMemory.mapWallet.at(wtx.GetHash());
        EXPECT_EQ(wtxStored.nReceivedTime, (unsigned int)c.nReceived);
        EXPECT_EQ(wtxStored.GetTxTime(), c.nExpected) << "entry " << c.nEntry - B << " received " << c.nReceived - B;
    }
}

TEST_F(WalletChainTest, MergesAddSpentFlagsButNeverClearThem)
{
    CTransaction tx;
    tx.nTime = (uint32_t)GetTime();
    tx.vin.push_back(CTxIn(uint256(7), 0));
    for (int i = 0; i < 3; i++)
        tx.vout.push_back(CTxOut(COIN, scriptPubKey));
    std::vector<ChangeType> vChanges;
    wallet->NotifyTransactionChanged.connect(
        [&](CWallet*, const uint256&, ChangeType ct) { vChanges.push_back(ct); });

    LOCK(cs_main);
    CWalletTx wtx(wallet.get(), tx);
    wtx.vSpentFlags = {0, 1, 0};
    ASSERT_TRUE(wallet->AddToWallet(wtx));
    const CWalletTx& wtxStored = wallet->mapWallet.at(tx.GetHash());
    const std::vector<char> vFlagsCleared = {0, 0, 0};
    const std::vector<char> vFlagsBeyond = {0, 0, 0, 1};
    const std::vector<char> vFlagsFirst = {1, 0, 0};
    struct Case {
        const std::vector<char>& vIncoming;
        std::vector<char> vExpected;
        bool fUpdated;
    } cases[] = {
        {vFlagsCleared, {0, 1, 0}, false},
        {vFlagsBeyond, {0, 1, 0}, false},
        {vFlagsFirst, {1, 1, 0}, true},
    };
    for (const Case& c : cases) {
        CWalletTx wtxCopy(wallet.get(), tx);
        wtxCopy.vSpentFlags = c.vIncoming;
        vChanges.clear();
        LogCapture log;
        ASSERT_TRUE(wallet->AddToWallet(wtxCopy));
        EXPECT_EQ(wtxStored.vSpentFlags, c.vExpected);
        EXPECT_TRUE(log.Contains(strprintf("AddToWallet %s  %s\n", tx.GetHash().ToString(), c.fUpdated ? "update" : "")))
            << log.Text();
        // Announced even when nothing changed.
        EXPECT_EQ(vChanges, std::vector<ChangeType>{CT_UPDATED});
    }
    // What the file holds is the last change.
    CWalletTx wtxRead;
    ASSERT_TRUE(CWalletDB("wallet.dat", "r").Read(std::make_pair(std::string("tx"), tx.GetHash()), wtxRead));
    EXPECT_TRUE(wtxRead.vSpentFlags[0] && wtxRead.vSpentFlags[1] && !wtxRead.vSpentFlags[2]);
}

TEST_F(WalletChainTest, PaymentToTheDefaultKeyMovesItOnlyWithoutAWindow)
{
    for (bool fGUI : {false, true}) {
        fHaveGUI = fGUI;
        CWallet* pwallet = OtherWallet(fGUI ? "gui.dat" : "nogui.dat");
        CPubKey pubkeyDefault;
        {
            LOCK(pwallet->cs_wallet);
            ASSERT_TRUE(pwallet->TopUpKeyPool(5));
            ASSERT_TRUE(pwallet->GetKeyFromPool(pubkeyDefault));
            ASSERT_TRUE(pwallet->SetDefaultKey(pubkeyDefault));
        }
        // The pool hands out its lowest index first.
        const int64_t nFirstPoolIndex = *pwallet->setKeyPool.begin();
        CTransaction tx;
        tx.nTime = (uint32_t)GetTime();
        tx.vin.push_back(CTxIn(uint256(9), 0));
        const CScript scriptDefault = GetScriptForDestination(pubkeyDefault.GetID());
        tx.vout = {CTxOut(COIN, scriptDefault), CTxOut(2 * COIN, scriptDefault)};
        {
            LOCK(cs_main);
            ASSERT_TRUE(pwallet->AddToWallet(CWalletTx(pwallet, tx)));
        }
        if (fGUI) {
            EXPECT_EQ(pwallet->GetDefaultKey(), pubkeyDefault);
            EXPECT_EQ(*pwallet->setKeyPool.begin(), nFirstPoolIndex);
        } else {
            // Two outputs to the old default: two fresh keys, the last one the default.
            EXPECT_NE(pwallet->GetDefaultKey(), pubkeyDefault);
            EXPECT_EQ(*pwallet->setKeyPool.begin(), nFirstPoolIndex + 2);
            EXPECT_EQ(pwallet->mapAddressBook.count(pwallet->GetDefaultKey().GetID()), 1u);
        }
    }
}

TEST_F(WalletChainTest, WalletNotifyRunsThriceForAnOwnPayment)
{
    const CTransaction coinbase1 = SpendableCoinbase({REWARD});
    const boost::filesystem::path pathOut = pathDataDir / "notified";
    mapArgs["-walletnotify"] = "echo %s >> " + pathOut.string();
    const CTransaction txPay = Spend(coinbase1, 0, {CTxOut(COIN, scriptKey2)});
    const std::string strHash = txPay.GetHash().GetHex();

    CWalletTx wtxCommit(wallet.get(), txPay);
    wtxCommit.fFromThisWallet = 1;
    {
        LOCK(cs_main);
        ASSERT_TRUE(wallet->AddToWallet(wtxCommit)); // the commit: new
    }
    ASSERT_TRUE(ToPool(txPay));                      // the pool's sync: merged, unchanged
    MineWith({txPay});                               // the block: updated
    mapArgs.erase("-walletnotify");

    // The commands run detached; give them time.
    int nLines = 0;
    for (int nTry = 0; nTry < 200 && nLines < 3; nTry++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream file(pathOut.string());
        nLines = 0;
        for (std::string strLine; std::getline(file, strLine);)
            nLines += strLine == strHash;
    }
    EXPECT_EQ(nLines, 3);
}

TEST_F(WalletChainTest, FixSpentCoinsReportsThenRepairsBothKindsOfMismatch)
{
    const CTransaction coinbase1 = SpendableCoinbase({5 * COIN, 7 * COIN});
    CKey keyOther;
    keyOther.MakeNewKey(true);
    MineWith({Spend(coinbase1, 1, {CTxOut(6 * COIN, GetScriptForDestination(keyOther.GetPubKey().GetID()))})});
    {
        // Output 0 lost (marked spent, unspent on the chain), output 1 spent on the chain
        // but not marked.
        LOCK(wallet->cs_wallet);
        CWalletTx& wtx = wallet->mapWallet.at(coinbase1.GetHash());
        ASSERT_TRUE(wtx.IsSpent(1));
        wtx.MarkSpent(0);
        wtx.MarkUnspent(1);
    }
    struct Pass {
        bool fCheckOnly;
        int nMismatches;
        int64_t nAmount;
        std::vector<bool> vSpentAfter;
    } passes[] = {
        {true, 2, 12 * COIN, {true, false}},
        {false, 2, 12 * COIN, {false, true}},
        {true, 0, 0, {false, true}},
    };
    for (const Pass& p : passes) {
        int nMismatches = -1;
        int64_t nAmount = -1;
        LogCapture log;
        wallet->FixSpentCoins(nMismatches, nAmount, p.fCheckOnly);
        EXPECT_EQ(nMismatches, p.nMismatches);
        EXPECT_EQ(nAmount, p.nAmount);
        const CWalletTx& wtx = Wtx(wallet.get(), coinbase1.GetHash());
        EXPECT_EQ(wtx.IsSpent(0), p.vSpentAfter[0]);
        EXPECT_EQ(wtx.IsSpent(1), p.vSpentAfter[1]);
        if (p.nMismatches) {
            const std::string strMode = p.fCheckOnly ? "repair not attempted" : "repairing";
            EXPECT_TRUE(log.Contains(strprintf("FixSpentCoins found lost coin 5.00 QNL %s[0], %s\n",
                                               coinbase1.GetHash().ToString(), strMode)))
                << log.Text();
            EXPECT_TRUE(log.Contains(strprintf("FixSpentCoins found spent coin 7.00 QNL %s[1], %s\n",
                                               coinbase1.GetHash().ToString(), strMode)))
                << log.Text();
        }
    }
    // The repair reached the file.
    CWalletTx wtxRead;
    ASSERT_TRUE(CWalletDB("wallet.dat", "r").Read(std::make_pair(std::string("tx"), coinbase1.GetHash()), wtxRead));
    EXPECT_EQ(wtxRead.vSpentFlags, std::vector<char>({0, 1}));
}

TEST_F(WalletChainTest, ReacceptTakesOverSpentMarksFindsTheSpenderAndResubmits)
{
    const CTransaction coinbase1 = SpendableCoinbase({5 * COIN, 7 * COIN});
    CKey keyOther;
    keyOther.MakeNewKey(true);
    const CScript scriptOther = GetScriptForDestination(keyOther.GetPubKey().GetID());
    const CTransaction txAway = Spend(coinbase1, 0, {CTxOut(4 * COIN, scriptOther)});
    MineWith({txAway});
    // An own payment that never reached the pool.
    const CTransaction txPending = Spend(coinbase1, 1, {CTxOut(6 * COIN, scriptOther)});

    // A copy of the wallet made before the spend: it knows only the coinbase.
    CWallet* pwalletCopy = OtherWallet("copy.dat");
    {
        LOCK(cs_main);
        CWalletTx wtxCoinbase(pwalletCopy, coinbase1);
        wtxCoinbase.SetMerkleBranch(&mapBlocks[pindexCoinbase->GetBlockHash()]);
        ASSERT_TRUE(pwalletCopy->AddToWallet(wtxCoinbase));
        ASSERT_TRUE(pwalletCopy->AddToWallet(CWalletTx(pwalletCopy, txPending)));
    }
    ASSERT_FALSE(Wtx(pwalletCopy, coinbase1.GetHash()).IsSpent(0));
    ASSERT_FALSE(mempool.exists(txPending.GetHash()));

    LogCapture log;
    pwalletCopy->ReacceptWalletTransactions();
    EXPECT_TRUE(log.Contains(strprintf("ReacceptWalletTransactions found spent coin 12.00 QNL %s\n",
                                       coinbase1.GetHash().ToString())))
        << log.Text();
    EXPECT_TRUE(Wtx(pwalletCopy, coinbase1.GetHash()).IsSpent(0));
    EXPECT_TRUE(Wtx(pwalletCopy, coinbase1.GetHash()).IsSpent(1)); // by the pending payment
    EXPECT_EQ(pwalletCopy->mapWallet.count(txAway.GetHash()), 1u);
    EXPECT_TRUE(mempool.exists(txPending.GetHash()));
}

TEST_F(WalletChainTest, SupportingTransactionsDeepestFirstMakeOwnChainsTrusted)
{
    const CTransaction coinbase1 = SpendableCoinbase({10 * COIN});
    const CTransaction txA = Spend(coinbase1, 0, {CTxOut(4 * COIN, scriptPubKey), CTxOut(5 * COIN, scriptPubKey)});
    MineWith({txA});
    MinePoW(2); // txA has 3 confirmations
    const CTransaction txB = Spend(txA, 0, {CTxOut(3 * COIN, scriptPubKey)});
    ASSERT_TRUE(ToPool(txB));
    const CTransaction txC = Spend(txB, 0, {CTxOut(2 * COIN, scriptPubKey)});
    const CTransaction txD = Spend(txA, 1, {CTxOut(4 * COIN, scriptPubKey)});

    LOCK(cs_main);
    CTxDB txdb("r");
    CWalletTx wtxC(wallet.get(), txC);
    wtxC.AddSupportingTransactions(txdb);
    ASSERT_EQ(wtxC.vSupportTx.size(), 2u);
    EXPECT_EQ(wtxC.vSupportTx[0].GetHash(), txA.GetHash());
    EXPECT_EQ(wtxC.vSupportTx[1].GetHash(), txB.GetHash());
    EXPECT_EQ(wtxC.vSupportTx[0].hashBlock, Wtx(wallet.get(), txA.GetHash()).hashBlock);
    CWalletTx wtxD(wallet.get(), txD);
    wtxD.AddSupportingTransactions(txdb);
    ASSERT_EQ(wtxD.vSupportTx.size(), 1u);
    EXPECT_EQ(wtxD.vSupportTx[0].GetHash(), txA.GetHash());

    // In the pool, C is trusted through B, which it carries; without B, or with
    // -confchange, it is not.
    wtxC.fFromThisWallet = 1;
    ASSERT_TRUE(wallet->AddToWallet(wtxC));
    ASSERT_TRUE(AcceptToMemoryPool(mempool, txC, false, nullptr));
    LOCK(wallet->cs_wallet);
    const CWalletTx& wtxStored = wallet->mapWallet.at(txC.GetHash());
    EXPECT_EQ(wtxStored.vSupportTx.size(), 2u);
    EXPECT_TRUE(wtxStored.IsTrusted());
    const int64_t nBalance = wallet->GetBalance();
    const int64_t nUnconfirmed = wallet->GetUnconfirmedBalance();
    fConfChange = true;
    EXPECT_FALSE(wtxStored.IsTrusted());
    EXPECT_EQ(wallet->GetBalance(), nBalance - 2 * COIN);
    EXPECT_EQ(wallet->GetUnconfirmedBalance(), nUnconfirmed + 2 * COIN);
    fConfChange = false;
    CWalletTx wtxBare(wallet.get(), txC);
    EXPECT_FALSE(wtxBare.IsTrusted());
}

TEST_F(WalletChainTest, ConfirmedPaymentKeepsAnOutputThatAPooledSpenderTook)
{
    const CTransaction coinbase1 = SpendableCoinbase({10 * COIN});
    const CTransaction txParent = Spend(coinbase1, 0, {CTxOut(4 * COIN, scriptKey2), CTxOut(5 * COIN, scriptPubKey)});
    ASSERT_TRUE(ToPool(txParent));
    const CTransaction txChild = SpendKey2(txParent, 0, {CTxOut(3 * COIN, scriptPubKey)});
    ASSERT_TRUE(ToPool(txChild));
    ASSERT_TRUE(Wtx(wallet.get(), txParent.GetHash()).IsSpent(0));
    {
        // A flag set wrongly before the block is cleared by it.
        LOCK(wallet->cs_wallet);
        wallet->mapWallet.at(txParent.GetHash()).MarkSpent(1);
    }

    // The parent alone is mined: its change is unspent again, but the output the pooled
    // child spends stays spent, or it would be offered for spending a second time.
    MineWith({txParent});
    const CWalletTx& wtxParent = Wtx(wallet.get(), txParent.GetHash());
    EXPECT_NE(wtxParent.hashBlock, uint256());
    EXPECT_TRUE(wtxParent.IsSpent(0));
    EXPECT_FALSE(wtxParent.IsSpent(1));
}

// An unconfirmed chain of own payments whose hashes sort child before parent (the order
// in which the wallet keeps them): after the pool lost them (a restart), reacceptance
// and a forced resend both put every one back.
TEST_F(WalletChainTest, UnconfirmedChainGoesBackToThePoolParentsFirst)
{
    const CTransaction coinbase1 = SpendableCoinbase({10 * COIN});
    std::vector<CTransaction> vChain;
    for (int64_t nFee = 1; vChain.size() < 3 && nFee < 100000; nFee++) {
        // Each step spends the previous one; a step is kept only when its hash sorts
        // below its parent's.
        const CTransaction& txPrev = vChain.empty() ? coinbase1 : vChain.back();
        const CTransaction tx = Spend(txPrev, 0, {CTxOut(txPrev.vout[0].nValue - nFee * CENT, scriptPubKey)});
        if (vChain.empty() || tx.GetHash() < vChain.back().GetHash())
            vChain.push_back(tx);
    }
    ASSERT_EQ(vChain.size(), 3u);
    for (const CTransaction& tx : vChain)
        ASSERT_TRUE(ToPool(tx));
    ASSERT_EQ(wallet->mapWallet.count(vChain[2].GetHash()), 1u);

    for (int nWay = 0; nWay < 2; nWay++) {
        SCOPED_TRACE(nWay == 0 ? "reaccept" : "resendtx");
        {
            LOCK(cs_main);
            mempool.clear();
        }
        if (nWay == 0)
            wallet->ReacceptWalletTransactions();
        else
            wallet->ResendWalletTransactions(true);
        LOCK(cs_main);
        for (const CTransaction& tx : vChain)
            EXPECT_TRUE(mempool.exists(tx.GetHash())) << tx.GetHash().ToString();
    }
}

// A payment of two coins confirmed, then a longer branch in which another transaction
// spends one of them: once the reorganisation is over, the payment can never confirm,
// the coin it spent alone is the wallet's again, and the wallet agrees with the chain.
TEST_F(WalletChainTest, AReorganisationThatConflictsAPaymentFreesItsOtherCoin)
{
    const CTransaction coinbase1 = SpendableCoinbase({5 * COIN, 7 * COIN});
    CBlockIndex* pindexFork = Tip();
    CKey keyOther;
    keyOther.MakeNewKey(true);
    const CScript scriptOther = GetScriptForDestination(keyOther.GetPubKey().GetID());

    CTransaction txPayment;
    txPayment.nTime = (uint32_t)GetTime();
    txPayment.vin.push_back(CTxIn(coinbase1.GetHash(), 0));
    txPayment.vin.push_back(CTxIn(coinbase1.GetHash(), 1));
    txPayment.vout.push_back(CTxOut(11 * COIN, scriptOther));
    ASSERT_TRUE(SignSignature(keystore, coinbase1, txPayment, 0));
    ASSERT_TRUE(SignSignature(keystore, coinbase1, txPayment, 1));
    ASSERT_TRUE(ToPool(txPayment));
    MineWith({txPayment});
    ASSERT_TRUE(Wtx(wallet.get(), coinbase1.GetHash()).IsSpent(0));
    ASSERT_TRUE(Wtx(wallet.get(), coinbase1.GetHash()).IsSpent(1));

    const CTransaction txConflict = Spend(coinbase1, 0, {CTxOut(4 * COIN, scriptOther)});
    CBlock blockB1 = NewPoWBlock(pindexFork, {txConflict});
    ASSERT_TRUE(Submit(blockB1));
    CBlock blockB2 = NewPoWBlock(Index(blockB1));
    LogCapture log;
    ASSERT_TRUE(Submit(blockB2));
    ASSERT_EQ(Tip(), Index(blockB2));

    EXPECT_TRUE(log.Contains(strprintf("Coin %s:1 is free again: %s, which spent it, conflicts with the chain\n",
                                       coinbase1.GetHash().ToString(), txPayment.GetHash().ToString())))
        << log.Text();
    const CWalletTx& wtxCoinbase = Wtx(wallet.get(), coinbase1.GetHash());
    EXPECT_TRUE(wtxCoinbase.IsSpent(0));
    EXPECT_FALSE(wtxCoinbase.IsSpent(1));
    {
        LOCK2(cs_main, wallet->cs_wallet);
        EXPECT_EQ(wtxCoinbase.GetAvailableCredit(false), 7 * COIN);
    }
    {
        LOCK(cs_main);
        EXPECT_FALSE(mempool.exists(txPayment.GetHash()));
        EXPECT_EQ(Wtx(wallet.get(), txPayment.GetHash()).GetDepthInMainChain(), -1);
    }
    int nMismatch = 0;
    int64_t nAmount = 0;
    wallet->FixSpentCoins(nMismatch, nAmount, true);
    EXPECT_EQ(nMismatch, 0);
    // The freed coin is in the file too.
    CWalletTx wtxStored;
    ASSERT_TRUE(CWalletDB("wallet.dat", "r").Read(std::make_pair(std::string("tx"), coinbase1.GetHash()), wtxStored));
    EXPECT_FALSE(wtxStored.IsSpent(1));
}

TEST_F(WalletChainTest, RequestCountsFollowWhatTheWalletTracks)
{
    const CTransaction coinbase1 = SpendableCoinbase({10 * COIN});
    CBlockIndex* pindex2 = Tip();
    const CTransaction txOwn = Spend(coinbase1, 0, {CTxOut(COIN, scriptKey2)});
    {
        // Committed by this wallet, and block 2 as if the wallet had minted it.
        LOCK2(cs_main, wallet->cs_wallet);
        CWalletTx wtx(wallet.get(), txOwn);
        wtx.fFromThisWallet = 1;
        ASSERT_TRUE(wallet->AddToWallet(wtx));
        wallet->mapTxRequests[txOwn.GetHash()] = 0;
        wallet->mapTxRequests[pindex2->GetBlockHash()] = 2;
    }
    const CTransaction coinbase2 = mapBlocks[pindex2->GetBlockHash()].vtx[0];
    EXPECT_EQ(Wtx(wallet.get(), txOwn.GetHash()).GetRequestCount(), 0);
    EXPECT_EQ(Wtx(wallet.get(), coinbase1.GetHash()).GetRequestCount(), -1); // a block nobody tracks
    EXPECT_EQ(Wtx(wallet.get(), coinbase2.GetHash()).GetRequestCount(), 2);  // its block's count
    {
        LOCK(cs_main);
        g_signals.Inventory(coinbase1.GetHash()); // untracked: no entry appears
    }
    EXPECT_EQ(wallet->mapTxRequests.count(coinbase1.GetHash()), 0u);

    // Mined in a block the wallet did not make: it did reach the network.
    MineWith({txOwn});
    EXPECT_EQ(Wtx(wallet.get(), txOwn.GetHash()).GetRequestCount(), 1);
    {
        LOCK(cs_main);
        g_signals.Inventory(txOwn.GetHash());
        g_signals.Inventory(txOwn.GetHash());
    }
    EXPECT_EQ(Wtx(wallet.get(), txOwn.GetHash()).GetRequestCount(), 2);

    // Address balances: a destination whose coins are all spent shows 0; immature
    // coinbases (here only the tip's) do not count.
    CKey keyOther;
    keyOther.MakeNewKey(true);
    MineWith({SpendKey2(txOwn, 0, {CTxOut(COIN / 2, GetScriptForDestination(keyOther.GetPubKey().GetID()))})});
    std::map<CTxDestination, int64_t> mapBalances;
    {
        LOCK(cs_main);
        mapBalances = wallet->GetAddressBalances();
    }
    const CTxDestination destKey2 = key2.GetPubKey().GetID();
    const CTxDestination destHarness = key.GetPubKey().GetID();
    ASSERT_EQ(mapBalances.count(destKey2), 1u);
    EXPECT_EQ(mapBalances[destKey2], 0);
    EXPECT_EQ(mapBalances[destHarness], 2 * REWARD); // coinbases 2 and 3; coinbase 1 spent
    EXPECT_EQ(mapBalances.size(), 2u);
}

// The resend schedule is shared by the whole process; each test starts it afresh.
class WalletResendTest : public WalletChainTest
{
protected:
    void SetUp() override
    {
        WalletChainTest::SetUp();
        ResetResendScheduleForTests();
        pnode = AddPeer();
        {
            LOCK(cs_main);
            nTimeBestReceived = 0;
        }
    }
    void TearDown() override
    {
        ResetResendScheduleForTests();
        WalletChainTest::TearDown();
    }

    // An own payment in the wallet, received now, and the pool.
    CTransaction PendingPayment()
    {
        if (!coinbase1.IsCoinBase())
            coinbase1 = SpendableCoinbase({10 * COIN, 10 * COIN, 10 * COIN});
        const CTransaction tx = Spend(coinbase1, nSpent++, {CTxOut(COIN, scriptKey2)});
        EXPECT_TRUE(ToPool(tx));
        return tx;
    }
    bool Relayed(const CTransaction& tx)
    {
        LOCK(pnode->cs_inventory);
        for (const CInv& inv : pnode->vInventoryToSend)
            if (inv.hash == tx.GetHash())
                return true;
        return false;
    }
    void ClearRelayed()
    {
        LOCK(pnode->cs_inventory);
        pnode->vInventoryToSend.clear();
    }
    void SetBestReceived(int64_t nTime)
    {
        LOCK(cs_main);
        nTimeBestReceived = nTime;
    }

    CNode* pnode = nullptr;
    CTransaction coinbase1;
    unsigned int nSpent = 0;
};

TEST_F(WalletResendTest, DueAfterMoreThanFiveMinutesBeforeTheBestBlock)
{
    for (int64_t nAge : {300, 301}) {
        ResetResendScheduleForTests();
        const CTransaction tx = PendingPayment();
        const int64_t nReceived = Wtx(wallet.get(), tx.GetHash()).nReceivedTime;
        ClearRelayed();
        wallet->ResendWalletTransactions(false); // the first chance only schedules
        EXPECT_FALSE(Relayed(tx));
        SetBestReceived(nReceived + nAge);
        SetMockTime(GetTime() + 1800);
        LogCapture log;
        wallet->ResendWalletTransactions(false);
        EXPECT_TRUE(log.Contains("ResendWalletTransactions()\n"));
        EXPECT_EQ(Relayed(tx), nAge > 300) << nAge;
    }
}

TEST_F(WalletResendTest, ScheduleNeedsANewBestBlockAndForceIgnoresIt)
{
    const CTransaction tx = PendingPayment();
    const int64_t nReceived = Wtx(wallet.get(), tx.GetHash()).nReceivedTime;
    wallet->ResendWalletTransactions(false);
    SetBestReceived(nReceived + 1000);
    SetMockTime(nReceived + 1800);
    wallet->ResendWalletTransactions(false);
    ASSERT_TRUE(Relayed(tx));

    // No best block since that resend: nothing, however long the wait.
    ClearRelayed();
    SetMockTime(nReceived + 3600);
    wallet->ResendWalletTransactions(false);
    EXPECT_FALSE(Relayed(tx));

    // A best block then: the next due time resends.
    SetBestReceived(nReceived + 3600);
    SetMockTime(nReceived + 5400);
    wallet->ResendWalletTransactions(false);
    EXPECT_TRUE(Relayed(tx));

    // Forced: however recent, and the schedule does not move (the unforced call right
    // after is not due). A generated transaction of the wallet is never relayed.
    ClearRelayed();
    const CTransaction txNew = PendingPayment();
    wallet->ResendWalletTransactions(true);
    EXPECT_TRUE(Relayed(txNew));
    EXPECT_TRUE(Relayed(tx));
    EXPECT_FALSE(Relayed(coinbase1));
    ClearRelayed();
    wallet->ResendWalletTransactions(false);
    EXPECT_FALSE(Relayed(txNew));
}

} // namespace
