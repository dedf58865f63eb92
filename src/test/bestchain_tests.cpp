// Connecting and disconnecting blocks, extending the tip, reorganising, and what follows
// a new tip. Chains are real blocks written to the block files and added through
// AddToBlockIndex on the regression-test network (cheap proof of work, no signature
// checks in blocks, always in initial download) and, where the rules differ outside
// initial download or above the checkpoints, proof-of-stake blocks on the test network.
#include "bestchain.h"
#include "blockload.h"

#include "test/bestchain_test_util.h"
#include "test/reset_hooks.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace bestchain_test;

namespace {

// The main chain from the genesis block along pnext.
std::vector<uint256> MainChainHashes()
{
    std::vector<uint256> v;
    for (const CBlockIndex* pindex = pindexGenesisBlock; pindex; pindex = pindex->pnext)
        v.push_back(pindex->GetBlockHash());
    return v;
}

std::vector<uint256> HashesOf(const std::vector<const CBlockIndex*>& vpindex)
{
    std::vector<uint256> v;
    for (const CBlockIndex* pindex : vpindex)
        v.push_back(pindex->GetBlockHash());
    return v;
}

// Where the transaction at index nTx of a block stored at pindex lies in the block files.
CDiskTxPos TxPosIn(const CBlock& block, const CBlockIndex* pindex, unsigned int nTx)
{
    unsigned int nTxPos = pindex->nBlockPos + 80 + GetSizeOfCompactSize(block.vtx.size());
    for (unsigned int i = 0; i < nTx; i++)
        nTxPos += block.vtx[i].GetSerializeSize(STREAM_DISK, CLIENT_VERSION);
    return CDiskTxPos(pindex->nFile, pindex->nBlockPos, nTxPos);
}

void Append(std::vector<WalletEvent>& v, const std::vector<WalletEvent>& vMore)
{
    v.insert(v.end(), vMore.begin(), vMore.end());
}

// Every block of the main chain reads back from the files, and every one of its
// transactions has an index record pointing at it whose spent marks agree with the
// spenders found on the main chain. Unspent-output records of transactions off the main
// chain must not exist.
void ExpectIndexAgreesWithFiles(const std::vector<CBlock>& vOffChain)
{
    CTxDB txdb("r");
    std::map<COutPoint, CDiskTxPos> mapSpender;
    std::map<uint256, CDiskTxPos> mapPos;
    std::map<uint256, unsigned int> mapOutputs;
    for (const CBlockIndex* pindex = pindexGenesisBlock->pnext; pindex; pindex = pindex->pnext) {
        CBlock block;
        ASSERT_TRUE(ReadBlockFromDisk(block, pindex)) << pindex->nHeight;
        for (unsigned int i = 0; i < block.vtx.size(); i++) {
            const CDiskTxPos pos = TxPosIn(block, pindex, i);
            mapPos[block.vtx[i].GetHash()] = pos;
            mapOutputs[block.vtx[i].GetHash()] = block.vtx[i].vout.size();
            if (!block.vtx[i].IsCoinBase()) {
                for (const CTxIn& txin : block.vtx[i].vin)
                    mapSpender[txin.prevout] = pos;
            }
        }
    }
    for (const std::pair<const uint256, CDiskTxPos>& item : mapPos) {
        CTxIndex txindex;
        ASSERT_TRUE(txdb.ReadTxIndex(item.first, txindex)) << item.first.ToString();
        EXPECT_EQ(txindex.pos, item.second);
        ASSERT_EQ(txindex.vSpent.size(), mapOutputs[item.first]);
        for (unsigned int n = 0; n < txindex.vSpent.size(); n++) {
            std::map<COutPoint, CDiskTxPos>::const_iterator mi = mapSpender.find(COutPoint(item.first, n));
            EXPECT_EQ(txindex.vSpent[n], mi == mapSpender.end() ? CDiskTxPos() : mi->second)
                << item.first.ToString() << ":" << n;
        }
        CTransaction tx;
        EXPECT_TRUE(txdb.ReadDiskTx(item.first, tx));
        EXPECT_EQ(tx.GetHash(), item.first);
    }
    for (const CBlock& block : vOffChain) {
        for (const CTransaction& tx : block.vtx) {
            CTxIndex txindex;
            EXPECT_FALSE(txdb.ReadTxIndex(tx.GetHash(), txindex)) << tx.GetHash().ToString();
        }
    }
}

class BestChainTest : public BestChainSetup
{
protected:
    void SetUp() override
    {
        BestChainSetup::SetUp();
        pindexGenesis = AddGenesis();
        ASSERT_NE(pindexGenesis, nullptr);
    }

    // Regression-test blocks on the tip, each stored and returned with its entry.
    CBlockIndex* MineOnTip(CBlock& blockOut, const std::vector<CTransaction>& vtx = {},
                           const std::vector<int64_t>& vCoinbaseValues = {50 * COIN})
    {
        blockOut = PowBlock(pindexBest, vtx, vCoinbaseValues);
        return Store(blockOut);
    }

    CBlockIndex* pindexGenesis = nullptr;
};

} // namespace

namespace {
class BestChainEmptyTest : public BestChainSetup
{
};
} // namespace

TEST_F(BestChainEmptyTest, GenesisBlockIsStoredAsBestWithoutConnecting)
{
    RecordingWallet wallet;
    RegisterWallet(&wallet);

    const CBlock& genesis = Params().GenesisBlock();
    CBlockIndex* pindex = AddGenesis();
    ASSERT_NE(pindex, nullptr);
    EXPECT_EQ(pindexGenesisBlock, pindex);
    EXPECT_EQ(pindexBest, pindex);
    EXPECT_EQ(nBestHeight, 0);
    EXPECT_EQ(hashBestChain, Params().GenesisHash());
    EXPECT_EQ(nBestChainTrust, pindex->nCumulativeTrust);
    EXPECT_EQ(StoredBestChain(), Params().GenesisHash());
    // Nothing of the genesis block is connected: its outputs can never be spent.
    EXPECT_TRUE(TxIndexOf(genesis.vtx[0].GetHash()).IsNull());

    // Height 0 is a multiple of 20160: the wallets store a locator even while the node
    // is still in its initial download. Then the first tip change carries the zero hash.
    const std::vector<WalletEvent> vExpected{{WalletEvent::BEST_CHAIN, Params().GenesisHash(), uint256(), false},
                                             {WalletEvent::UPDATED, uint256(), uint256(), false}};
    EXPECT_EQ(wallet.vEvents, vExpected);
    UnregisterWallet(&wallet);
}

TEST_F(BestChainTest, ConnectingRecordsSpendsMintAndForwardLinks)
{
    CBlock block1;
    CBlockIndex* pindex1 = MineOnTip(block1, {}, {30 * COIN, 20 * COIN});
    ASSERT_EQ(pindexBest, pindex1);
    const CTransaction& cb1 = block1.vtx[0];

    RecordingWallet wallet;
    RegisterWallet(&wallet);
    const CTransaction txA = Spend(cb1, 0, 3 * CENT);
    CBlock block2;
    LogCapture log;
    CBlockIndex* pindex2 = MineOnTip(block2, {txA});
    ASSERT_EQ(pindexBest, pindex2);
    EXPECT_TRUE(log.Contains(strprintf("SetBestChain: new best=%s  height=2  trust=", block2.GetHash().ToString())));

    // The spent output points at its spender; the other stays unspent; new transactions
    // get records with one null spender per output.
    const CTxIndex txindexCb1 = TxIndexOf(cb1.GetHash());
    ASSERT_EQ(txindexCb1.vSpent.size(), 2u);
    EXPECT_EQ(txindexCb1.vSpent[0], TxPosIn(block2, pindex2, 1));
    EXPECT_TRUE(txindexCb1.vSpent[1].IsNull());
    const CTxIndex txindexA = TxIndexOf(txA.GetHash());
    EXPECT_EQ(txindexA.pos, TxPosIn(block2, pindex2, 1));
    EXPECT_EQ(txindexA.vSpent, std::vector<CDiskTxPos>(1));

    // Mint: what the block created, fees included; money supply: what it added.
    EXPECT_EQ(pindex1->nMint, 50 * COIN);
    EXPECT_EQ(pindex1->nMoneySupply, 50 * COIN);
    EXPECT_EQ(pindex2->nMint, 50 * COIN);
    EXPECT_EQ(pindex2->nMoneySupply, 100 * COIN - 3 * CENT);

    // Records: the stored forward hash and the stored amounts follow the chain.
    EXPECT_EQ(StoredRecord(pindex1->GetBlockHash()).hashNextBlock, pindex2->GetBlockHash());
    EXPECT_EQ(StoredRecord(pindex2->GetBlockHash()).hashNextBlock, uint256());
    EXPECT_EQ(StoredRecord(pindex2->GetBlockHash()).nMoneySupply, 100 * COIN - 3 * CENT);
    EXPECT_EQ(pindex1->pnext, pindex2);
    EXPECT_EQ(StoredBestChain(), pindex2->GetBlockHash());

    std::vector<WalletEvent> vExpected = SyncEvents(block2, true);
    vExpected.push_back({WalletEvent::UPDATED, cb1.GetHash(), uint256(), false});
    EXPECT_EQ(wallet.vEvents, vExpected);
    UnregisterWallet(&wallet);
}

TEST_F(BestChainTest, DisconnectingReleasesInputsInsideTheBatch)
{
    CBlock block1, block2;
    MineOnTip(block1, {}, {30 * COIN, 20 * COIN});
    const CTransaction txA = Spend(block1.vtx[0], 1);
    const CTransaction txB = Spend(txA, 0); // spends an output of the same block
    CBlockIndex* pindex2 = MineOnTip(block2, {txA, txB});

    RecordingWallet wallet;
    RegisterWallet(&wallet);
    {
        LOCK(cs_main);
        CTxDB txdb("r+");
        ASSERT_TRUE(txdb.TxnBegin());
        ASSERT_TRUE(DisconnectBlock(block2, txdb, pindex2));

        // Seen through the batch: every spent mark released, the block's own records
        // gone, the parent no longer points forward.
        CTxIndex txindex;
        ASSERT_TRUE(txdb.ReadTxIndex(block1.vtx[0].GetHash(), txindex));
        EXPECT_EQ(txindex.vSpent, std::vector<CDiskTxPos>(2));
        for (const CTransaction& tx : block2.vtx)
            EXPECT_FALSE(txdb.ReadTxIndex(tx.GetHash(), txindex));
        CDiskBlockIndex diskindex;
        ASSERT_TRUE(txdb.Read(std::make_pair(std::string("blockindex"), pindex2->pprev->GetBlockHash()), diskindex));
        EXPECT_EQ(diskindex.hashNextBlock, uint256());

        // Connecting again inside the same batch restores what was there.
        ASSERT_TRUE(ConnectBlock(block2, txdb, pindex2));
        ASSERT_TRUE(txdb.ReadTxIndex(txA.GetHash(), txindex));
        EXPECT_EQ(txindex.vSpent[0], TxPosIn(block2, pindex2, 2));
        ASSERT_TRUE(txdb.TxnDiscard());
    }
    // Nothing of the discarded batch reached the database, nor the wallets.
    EXPECT_EQ(TxIndexOf(txA.GetHash()).vSpent[0], TxPosIn(block2, pindex2, 2));
    EXPECT_EQ(TxIndexOf(block1.vtx[0].GetHash()).vSpent[1], TxPosIn(block2, pindex2, 1));
    EXPECT_TRUE(wallet.vEvents.empty());

    // The same steps committed: the wallets hear them after the commit, in their order.
    {
        LOCK(cs_main);
        CTxDB txdb("r+");
        ASSERT_TRUE(txdb.TxnBegin());
        ASSERT_TRUE(DisconnectBlock(block2, txdb, pindex2));
        ASSERT_TRUE(ConnectBlock(block2, txdb, pindex2));
        EXPECT_TRUE(wallet.vEvents.empty());
        ASSERT_TRUE(txdb.TxnCommit());
    }
    std::vector<WalletEvent> vExpected = SyncEvents(block2, false);
    Append(vExpected, SyncEvents(block2, true));
    EXPECT_EQ(wallet.vEvents, vExpected);
    UnregisterWallet(&wallet);
}

TEST_F(BestChainTest, ExtendingTheTipEmptiesThePoolOfItsTransactionsAndTheirConflicts)
{
    CBlock block1, block2, block3;
    MineOnTip(block1, {}, {10 * COIN, 10 * COIN, 10 * COIN});
    MineOnTip(block2); // the coinbase of block 1 is now mature for the pool
    const CTransaction& cb1 = block1.vtx[0];
    const CTransaction txA = Spend(cb1, 0);
    const CTransaction txC = Spend(cb1, 1);
    const CTransaction txCConflict = Spend(cb1, 1, 2 * MIN_TX_FEE); // spends what txC spends
    {
        LOCK(cs_main);
        ASSERT_TRUE(AcceptToMemoryPool(mempool, txA, false, nullptr));
        ASSERT_TRUE(AcceptToMemoryPool(mempool, txC, false, nullptr));
    }
    const unsigned int nUpdated = mempool.GetTransactionsUpdated();
    MineOnTip(block3, {txA, txCConflict});
    EXPECT_EQ(pindexBest->GetBlockHash(), block3.GetHash());
    EXPECT_FALSE(mempool.exists(txA.GetHash()));
    // txC can never confirm now that the chain spends its input elsewhere.
    EXPECT_FALSE(mempool.exists(txC.GetHash()));
    EXPECT_EQ(mempool.size(), 0u);
    EXPECT_GT(mempool.GetTransactionsUpdated(), nUpdated);
}

TEST_F(BestChainTest, RepeatedTransactionWithUnspentOutputsIsRefused)
{
    CBlock block1;
    CBlockIndex* pindex1 = MineOnTip(block1);
    // The same coinbase again: its outputs are still unspent.
    const CBlock block2 = NewBlock(pindex1, {block1.vtx[0]}, Tick());
    LogCapture log;
    CBlockIndex* pindex2 = Store(block2, false);
    ASSERT_NE(pindex2, nullptr); // filed in the tree, but not connected
    EXPECT_TRUE(log.Contains("ConnectBlock() : tried to overwrite transaction"));
    EXPECT_EQ(block2.nDoSScore, 100);
    EXPECT_EQ(pindexBest, pindex1);
    EXPECT_EQ(StoredBestChain(), pindex1->GetBlockHash());
    EXPECT_EQ(nBestInvalidTrust, pindex2->nCumulativeTrust);
    EXPECT_EQ(TxIndexOf(block1.vtx[0].GetHash()).pos.nBlockPos, pindex1->nBlockPos);
}

TEST_F(BestChainTest, ProofOfWorkRewardLimit)
{
    struct Case {
        int64_t nCoinbase;
        int64_t nFee; // paid by a transaction in the block; the reward is flat
        bool fValid;
    };
    const Case cases[] = {
        {POW_BLOCK_REWARD + 1, 0, false},
        {POW_BLOCK_REWARD + 1, COIN, false},
        {POW_BLOCK_REWARD, COIN, true},
    };
    CBlock block1;
    MineOnTip(block1, {}, {10 * COIN, 10 * COIN});
    unsigned int nOutput = 0;
    for (const Case& c : cases) {
        CBlockIndex* pindexTip = pindexBest;
        const CTransaction tx = Spend(block1.vtx[0], nOutput, c.nFee);
        const CBlock block = PowBlock(pindexTip, {tx}, {c.nCoinbase});
        LogCapture log;
        CBlockIndex* pindex = Store(block, c.fValid);
        ASSERT_NE(pindex, nullptr);
        EXPECT_EQ(pindexBest == pindex, c.fValid) << c.nCoinbase;
        EXPECT_EQ(block.nDoSScore, c.fValid ? 0 : 50) << c.nCoinbase;
        EXPECT_EQ(log.Contains(strprintf("ConnectBlock() : coinbase reward exceeded (actual=%d vs calculated=%d)",
                                         c.nCoinbase, POW_BLOCK_REWARD)),
                  !c.fValid);
        if (c.fValid)
            nOutput++;
    }
}

TEST_F(BestChainTest, SignatureOperationsOfRedeemScriptsCountAgainstTheBlock)
{
    // A redeem script of 520 OP_CHECKMULTISIG counts 20 each: two inputs exceed 20000,
    // although no legacy count (the check before connecting) sees them.
    CScript redeem;
    for (int i = 0; i < 520; i++)
        redeem << OP_CHECKMULTISIG;
    const CScript scriptP2SH = GetScriptForDestination(CScriptID(Hash160(redeem)));

    CBlock block1, block2;
    MineOnTip(block1);
    CTransaction txFund;
    txFund.nTime = (uint32_t)nClock;
    txFund.vin.push_back(CTxIn(block1.vtx[0].GetHash(), 0));
    txFund.vout.push_back(CTxOut(20 * COIN, scriptP2SH));
    txFund.vout.push_back(CTxOut(20 * COIN, scriptP2SH));
    ASSERT_TRUE(SignSignature(keystore, block1.vtx[0], txFund, 0));
    MineOnTip(block2, {txFund});
    ASSERT_EQ(pindexBest->GetBlockHash(), block2.GetHash());

    CTransaction txSpend;
    txSpend.nTime = (uint32_t)nClock;
    for (unsigned int n = 0; n < 2; n++) {
        txSpend.vin.push_back(CTxIn(txFund.GetHash(), n));
        txSpend.vin.back().scriptSig = CScript() << std::vector<unsigned char>(redeem.begin(), redeem.end());
    }
    txSpend.vout.push_back(CTxOut(39 * COIN, scriptPubKey));
    const CBlock block3 = PowBlock(pindexBest, {txSpend});
    LogCapture log;
    Store(block3, false);
    EXPECT_TRUE(log.Contains("ConnectBlock() : too many sigops"));
    EXPECT_EQ(block3.nDoSScore, 100);
    EXPECT_EQ(pindexBest->GetBlockHash(), block2.GetHash());
}

// For each transaction of a block it hears of: whether it was connected, and whether the
// transaction index (read through an access object of its own, which sees only what is
// committed) holds the transaction at that moment.
class StoreCheckingWallet final : public CWalletInterface
{
public:
    void SyncTransaction(const CTransaction& tx, const CBlock* pblock, bool fConnect) override
    {
        if (!pblock)
            return;
        CTxDB txdb("r");
        vHeard.push_back(std::make_pair(fConnect, txdb.ContainsTx(tx.GetHash())));
    }
    void EraseFromWallet(const uint256&) override {}
    void SetBestChain(const CBlockLocator&) override {}
    void UpdatedTransaction(const uint256&) override {}
    void Inventory(const uint256&) override {}
    void ResendWalletTransactions(bool) override {}

    std::vector<std::pair<bool, bool>> vHeard;
};

TEST_F(BestChainTest, CompetingChainOvertakesInOneBatch)
{
    // Main chain G-1-2-3-4; a branch from block 1 overtakes with its fourth block.
    CBlock block1;
    CBlockIndex* pindex1 = MineOnTip(block1, {}, {10 * COIN, 10 * COIN, 10 * COIN});
    std::vector<CBlock> vOld(3);
    const CTransaction txOld = Spend(block1.vtx[0], 0);
    MineOnTip(vOld[0], {txOld});
    MineOnTip(vOld[1]);
    CBlockIndex* pindexOldTip = MineOnTip(vOld[2]);
    {
        LOCK(cs_main);
        ASSERT_EQ(FindBlockByHeight(4), pindexOldTip); // now remembered as the last result
    }

    RecordingWallet wallet;
    RegisterWallet(&wallet);
    StoreCheckingWallet walletStore;
    RegisterWallet(&walletStore);
    std::vector<CBlock> vNew;
    std::vector<const CBlockIndex*> vpindexNew;
    const CBlockIndex* pindexPrev = pindex1;
    LogCapture log;
    for (int i = 0; i < 4; i++) {
        std::vector<CTransaction> vtx;
        if (i == 1)
            vtx.push_back(Spend(block1.vtx[0], 1));
        vNew.push_back(PowBlock(pindexPrev, vtx));
        pindexPrev = Store(vNew.back());
        vpindexNew.push_back(pindexPrev);
        // Less or equal trust leaves the tip alone.
        EXPECT_EQ(pindexBest, i < 3 ? pindexOldTip : pindexPrev) << i;
    }
    const std::string strLog = log.Text();
    EXPECT_NE(strLog.find(strprintf("REORGANIZE: Disconnect 3 blocks; %s..%s\n", pindex1->GetBlockHash().ToString(),
                                    pindexOldTip->GetBlockHash().ToString())),
              std::string::npos);
    EXPECT_NE(strLog.find(strprintf("REORGANIZE: Connect 4 blocks; %s..%s\n", pindex1->GetBlockHash().ToString(),
                                    vNew[3].GetHash().ToString())),
              std::string::npos);
    EXPECT_NE(strLog.find("REORGANIZE: done\n"), std::string::npos);
    EXPECT_EQ(strLog.find("Postponing"), std::string::npos);

    // Memory and storage agree on the new chain.
    std::vector<uint256> vExpectedChain{pindexGenesis->GetBlockHash(), pindex1->GetBlockHash()};
    for (const CBlockIndex* pindex : vpindexNew)
        vExpectedChain.push_back(pindex->GetBlockHash());
    EXPECT_EQ(MainChainHashes(), vExpectedChain);
    EXPECT_EQ(StoredBestChain(), vNew[3].GetHash());
    EXPECT_EQ(nBestHeight, 5);
    {
        LOCK(cs_main);
        EXPECT_EQ(FindBlockByHeight(4), vpindexNew[2]);
    }
    EXPECT_EQ(StoredRecord(pindex1->GetBlockHash()).hashNextBlock, vNew[0].GetHash());
    for (const CBlock& block : vOld)
        EXPECT_EQ(mapBlockIndex[block.GetHash()]->pnext, nullptr);
    ExpectIndexAgreesWithFiles(vOld);
    // The old branch's payment is still valid on the new one: it goes back to the pool
    // (this network has no checkpoints, below whose estimate it would not).
    EXPECT_TRUE(mempool.exists(txOld.GetHash()));

    // The wallets hear the old blocks leave, tip first, then the new ones arrive.
    std::vector<WalletEvent> vExpected;
    for (int i = 2; i >= 0; i--)
        Append(vExpected, SyncEvents(vOld[i], false));
    for (const CBlock& block : vNew)
        Append(vExpected, SyncEvents(block, true));
    vExpected.push_back({WalletEvent::SYNC, txOld.GetHash(), uint256(), true});
    vExpected.push_back({WalletEvent::UPDATED, vOld[2].vtx[0].GetHash(), uint256(), false});
    EXPECT_EQ(wallet.vEvents, vExpected);
    UnregisterWallet(&wallet);

    // Each wallet heard a block's transaction only once the index stored the change: a
    // connected one is in the index, a disconnected one is gone.
    UnregisterWallet(&walletStore);
    size_t nBlockSyncs = 0;
    for (const WalletEvent& event : wallet.OfKind(WalletEvent::SYNC))
        nBlockSyncs += event.hashBlock != uint256();
    ASSERT_EQ(walletStore.vHeard.size(), nBlockSyncs);
    for (const auto& heard : walletStore.vHeard)
        EXPECT_EQ(heard.second, heard.first) << "connect " << heard.first;
}

TEST_F(BestChainTest, FailureHalfWayKeepsTheOldTipAndRecordsTheInvalidTrust)
{
    CBlock block1, block2, block3;
    CBlockIndex* pindex1 = MineOnTip(block1);
    CBlockIndex* pindex2 = MineOnTip(block2);
    CBlockIndex* pindex3 = MineOnTip(block3);
    const std::vector<uint256> vChainBefore = MainChainHashes();
    RecordingWallet wallet;
    RegisterWallet(&wallet);

    // Branch 2'-3'-4' from block 1; 3' pays itself too much.
    const CBlock block2b = PowBlock(pindex1);
    CBlockIndex* pindex2b = Store(block2b);
    const CBlock block3b = PowBlock(pindex2b, {}, {POW_BLOCK_REWARD + 1});
    CBlockIndex* pindex3b = Store(block3b); // equal trust: not tried yet
    EXPECT_EQ(pindexBest, pindex3);
    const CBlock block4b = PowBlock(pindex3b);
    LogCapture log;
    CBlockIndex* pindex4b = Store(block4b, false);
    ASSERT_NE(pindex4b, nullptr);

    const std::string strLog = log.Text();
    EXPECT_NE(strLog.find(strprintf("Reorganize() : ConnectBlock %s failed", block3b.GetHash().ToString())), std::string::npos);
    EXPECT_NE(strLog.find(strprintf("InvalidChainFound: invalid block=%s  height=4  trust=%s  blocktrust=2  date=",
                                    block4b.GetHash().ToString(), CBigNum(pindex4b->nCumulativeTrust).ToString())),
              std::string::npos);
    EXPECT_NE(strLog.find(strprintf("InvalidChainFound:  current best=%s  height=3  trust=%s  blocktrust=2  date=",
                                    block3.GetHash().ToString(), CBigNum(pindex3->nCumulativeTrust).ToString())),
              std::string::npos);
    EXPECT_NE(strLog.find("SetBestChain() : Reorganize failed"), std::string::npos);
    EXPECT_EQ(strLog.find("REORGANIZE: done"), std::string::npos);

    // The tip, the links and the stored index are those of before: the disconnects of
    // blocks 3 and 2 and the connect of 2' were in the discarded batch.
    EXPECT_EQ(pindexBest, pindex3);
    EXPECT_EQ(hashBestChain, block3.GetHash());
    EXPECT_EQ(nBestChainTrust, pindex3->nCumulativeTrust);
    EXPECT_EQ(MainChainHashes(), vChainBefore);
    EXPECT_EQ(StoredBestChain(), block3.GetHash());
    EXPECT_EQ(StoredRecord(pindex1->GetBlockHash()).hashNextBlock, pindex2->GetBlockHash());
    ExpectIndexAgreesWithFiles({block2b, block3b, block4b});
    // ...and the wallets heard nothing of them.
    EXPECT_TRUE(wallet.OfKind(WalletEvent::SYNC).empty());
    UnregisterWallet(&wallet);

    EXPECT_EQ(nBestInvalidTrust, pindex4b->nCumulativeTrust);
    CBigNum bnStored;
    {
        CTxDB txdb("r");
        ASSERT_TRUE(txdb.ReadBestInvalidTrust(bnStored));
    }
    EXPECT_EQ(bnStored.getuint256(), pindex4b->nCumulativeTrust);

    // No entry is marked invalid: the next block of the branch tries again, and fails
    // again on the same block.
    const CBlock block5b = PowBlock(pindex4b);
    LogCapture log2;
    Store(block5b, false);
    EXPECT_TRUE(log2.Contains(strprintf("Reorganize() : ConnectBlock %s failed", block3b.GetHash().ToString())));
    EXPECT_EQ(pindexBest, pindex3);
    EXPECT_EQ(nBestInvalidTrust, mapBlockIndex[block5b.GetHash()]->nCumulativeTrust);
}

namespace {

// G-1-2-3 with block 1 paying a coinbase that the branch 3'-4' from block 2 spends at
// depth 3 in block 4'. While coinbase maturity is 4 the switch to 4' fails.
class PostponedReconnectTest : public BestChainTest
{
protected:
    void SetUp() override
    {
        BestChainTest::SetUp();
        pindex1 = MineOnTip(block1);
        pindex2 = MineOnTip(block2);
        pindex3 = MineOnTip(block3);
        nCoinbaseMaturity = 4;
        pindex3b = Store(PowBlock(pindex2));
        block4b = PowBlock(pindex3b, {Spend(block1.vtx[0], 0)});
        pindex4b = Store(block4b, false);
        ASSERT_EQ(pindexBest, pindex3);
        ASSERT_GT(pindex4b->nCumulativeTrust, nBestChainTrust);
        nCoinbaseMaturity = 3;
    }

    CBlock block1, block2, block3, block4b;
    CBlockIndex *pindex1 = nullptr, *pindex2 = nullptr, *pindex3 = nullptr, *pindex3b = nullptr, *pindex4b = nullptr;
};

} // namespace

TEST_F(PostponedReconnectTest, ParentWithMoreTrustIsReachedFirstThenTheNewBlock)
{
    const CBlock block5b = PowBlock(pindex4b);
    LogCapture log;
    CBlockIndex* pindex5b = Store(block5b);
    const std::string strLog = log.Text();
    EXPECT_NE(strLog.find("Postponing 1 reconnects\n"), std::string::npos);
    // The batch of the reorganisation ends at 4'; 5' follows in a batch of its own.
    EXPECT_NE(strLog.find(strprintf("REORGANIZE: Connect 2 blocks; %s..%s\n", pindex2->GetBlockHash().ToString(),
                                    block4b.GetHash().ToString())),
              std::string::npos);
    EXPECT_EQ(pindexBest, pindex5b);
    EXPECT_EQ(StoredBestChain(), block5b.GetHash());
    EXPECT_EQ(MainChainHashes(), HashesOf({pindexGenesis, pindex1, pindex2, pindex3b, pindex4b, pindex5b}));
    ExpectIndexAgreesWithFiles({block3});
}

TEST_F(PostponedReconnectTest, FailingPostponedBlockLeavesTheTipWhereStorageIs)
{
    const CBlock block5b = PowBlock(pindex4b, {}, {POW_BLOCK_REWARD + 1});
    LogCapture log;
    CBlockIndex* pindex5b = Store(block5b, false);
    ASSERT_NE(pindex5b, nullptr);
    EXPECT_TRUE(log.Contains("Postponing 1 reconnects\n"));
    EXPECT_TRUE(log.Contains("REORGANIZE: done\n"));
    EXPECT_TRUE(log.Contains(strprintf("InvalidChainFound: invalid block=%s", block5b.GetHash().ToString())));

    // The reorganisation to 4' committed; memory says so too.
    EXPECT_EQ(pindexBest, pindex4b);
    EXPECT_EQ(hashBestChain, block4b.GetHash());
    EXPECT_EQ(nBestHeight, 4);
    EXPECT_EQ(nBestChainTrust, pindex4b->nCumulativeTrust);
    EXPECT_EQ(StoredBestChain(), block4b.GetHash());
    EXPECT_EQ(pindex4b->pnext, nullptr);
    EXPECT_EQ(MainChainHashes(), HashesOf({pindexGenesis, pindex1, pindex2, pindex3b, pindex4b}));
    ExpectIndexAgreesWithFiles({block3, block5b});
}

TEST_F(BestChainTest, InterruptedBatchLeavesALoadableIndexThatAgreesWithTheFiles)
{
    CBlock block1, block2, block3;
    MineOnTip(block1, {}, {10 * COIN, 10 * COIN});
    CBlockIndex* pindex2 = MineOnTip(block2, {Spend(block1.vtx[0], 0)});
    CBlockIndex* pindex3 = MineOnTip(block3);
    const std::vector<uint256> vChain = MainChainHashes();

    // Block 4 reaches the files and the tree (its own record is committed); the process
    // then stops with the connecting batch open.
    const CBlock block4 = PowBlock(pindex3, {Spend(block1.vtx[0], 1)});
    // And a competing block 3' whose reorganisation batch is left open as well.
    const CBlock block3b = PowBlock(pindex2);
    {
        LOCK(cs_main);
        unsigned int nFile = 0, nBlockPos = 0;
        ASSERT_TRUE(WriteBlockToDisk(block4, nFile, nBlockPos, /*fSync=*/false));
        CBlockIndex* pindex4 = new CBlockIndex(nFile, nBlockPos, block4);
        pindex4->pprev = pindex3;
        pindex4->nHeight = 4;
        pindex4->nCumulativeTrust = pindex3->nCumulativeTrust + pindex4->GetBlockTrust();
        pindex4->SetStakeModifier(pindex3->nStakeModifier, false);
        pindex4->phashKey = &mapBlockIndex.insert(std::make_pair(block4.GetHash(), pindex4)).first->first;
        CTxDB txdb("r+");
        ASSERT_TRUE(txdb.WriteBlockIndex(CDiskBlockIndex(pindex4)));

        ASSERT_TRUE(txdb.TxnBegin());
        ASSERT_TRUE(ConnectBlock(block4, txdb, pindex4));
        ASSERT_TRUE(txdb.WriteHashBestChain(block4.GetHash()));
        ASSERT_TRUE(txdb.TxnDiscard());

        ASSERT_TRUE(WriteBlockToDisk(block3b, nFile, nBlockPos, /*fSync=*/false));
        CBlockIndex* pindex3b = new CBlockIndex(nFile, nBlockPos, block3b);
        pindex3b->pprev = pindex2;
        pindex3b->nHeight = 3;
        pindex3b->nCumulativeTrust = pindex2->nCumulativeTrust + pindex3b->GetBlockTrust();
        pindex3b->phashKey = &mapBlockIndex.insert(std::make_pair(block3b.GetHash(), pindex3b)).first->first;
        ASSERT_TRUE(txdb.TxnBegin());
        ASSERT_TRUE(DisconnectBlock(block3, txdb, pindex3));
        ASSERT_TRUE(ConnectBlock(block3b, txdb, pindex3b));
        ASSERT_TRUE(txdb.WriteHashBestChain(block3b.GetHash()));
        // The process dies here: the batch never reaches the database.
    }

    // Start again from what is stored.
    CloseTxDBForTests();
    UnloadBlockIndexForTests();
    {
        LOCK(cs_main);
        CTxDB txdb("cr+");
        ASSERT_TRUE(LoadBlockTree(txdb));
    }
    EXPECT_EQ(hashBestChain, block3.GetHash());
    EXPECT_EQ(nBestHeight, 3);
    EXPECT_EQ(MainChainHashes(), vChain);
    ASSERT_TRUE(mapBlockIndex.count(block4.GetHash()));
    EXPECT_FALSE(mapBlockIndex[block4.GetHash()]->IsInMainChain());
    EXPECT_FALSE(mapBlockIndex.count(block3b.GetHash())); // its record was never written
    ExpectIndexAgreesWithFiles({block4, block3b});

    // And the node goes on from there: block 4 connects now.
    {
        LOCK(cs_main);
        CTxDB txdb("r+");
        CBlockIndex* pindex4 = mapBlockIndex[block4.GetHash()];
        ASSERT_TRUE(SetBestChain(block4, txdb, pindex4));
    }
    EXPECT_EQ(hashBestChain, block4.GetHash());
    EXPECT_EQ(StoredBestChain(), block4.GetHash());
    ExpectIndexAgreesWithFiles({block3b});
}

// ---------------------------------------------------------------------------------------
// The test network: no checkpoints, so outside initial download once the tip is recent,
// and signatures are checked while connecting.

namespace {

class BestChainTestNet : public BestChainSetup
{
protected:
    BestChainTestNet() : BestChainSetup(CChainParams::TEST_NETWORK) {}

    void SetUp() override
    {
        BestChainSetup::SetUp();
        pindexGenesis = AddGenesis();
        funding = TestNetFundingBlock();
        ASSERT_TRUE(CheckProofOfWork(funding.GetPoWHash(), funding.nBits));
        Tick(0);
        pindexFunding = Store(funding);
        ASSERT_EQ(pindexBest, pindexFunding);
    }

    const CTransaction& FundingTx() const { return funding.vtx[0]; }

    // The next funding output not used yet.
    unsigned int NextOutput() { return nNextOutput++; }

    // A stake block on pprev claiming the full reward (without fees).
    CBlock FullStakeBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx = {}, int nVersion = 7)
    {
        return StakeBlock(pprev, FundingTx(), NextOutput(), GetProofOfStakeReward(pprev, 0), vtx, nVersion);
    }

    CBlockIndex* StakeOnTip(CBlock& blockOut, const std::vector<CTransaction>& vtx = {}, int nVersion = 7)
    {
        blockOut = FullStakeBlock(pindexBest, vtx, nVersion);
        return Store(blockOut);
    }

    CBlock funding;
    CBlockIndex* pindexGenesis = nullptr;
    CBlockIndex* pindexFunding = nullptr;
    unsigned int nNextOutput = 0;
};

} // namespace

TEST_F(BestChainTestNet, StakeRewardDependsOnTheParentsTime)
{
    struct Case {
        int64_t nReward;
        int64_t nFee;
        bool fValid;
    };
    // On the funding block (time 1546887599): fees plus 2 coins.
    const Case casesOld[] = {{2 * COIN + 1, 0, false}, {2 * COIN + CENT + 1, CENT, false}, {2 * COIN + CENT, CENT, true}};
    // On a block of 1546887600 or later: fees plus 5 coins.
    const Case casesNew[] = {{5 * COIN + 1, 0, false}, {5 * COIN, 0, true}};
    for (const auto& table : {std::vector<Case>(std::begin(casesOld), std::end(casesOld)),
                              std::vector<Case>(std::begin(casesNew), std::end(casesNew))}) {
        for (const Case& c : table) {
            CBlockIndex* pindexPrev = pindexBest;
            std::vector<CTransaction> vtx;
            if (c.nFee)
                vtx.push_back(Spend(FundingTx(), NextOutput(), c.nFee));
            const CBlock block = StakeBlock(pindexPrev, FundingTx(), NextOutput(), c.nReward, vtx);
            LogCapture log;
            CBlockIndex* pindex = Store(block, c.fValid);
            ASSERT_NE(pindex, nullptr);
            EXPECT_EQ(pindexBest == pindex, c.fValid) << c.nReward;
            EXPECT_EQ(block.nDoSScore, c.fValid ? 0 : 100) << c.nReward;
            EXPECT_EQ(log.Contains(strprintf("ConnectBlock() : coinstake pays too much(actual=%d vs calculated=%d)",
                                             c.nReward, c.nFee + (pindexPrev == pindexFunding ? 2 : 5) * COIN)),
                      !c.fValid);
            if (c.fValid) {
                EXPECT_EQ(pindex->nMint, c.nReward);
            }
        }
    }
}

TEST_F(BestChainTestNet, BadSignatureFailsWhileConnecting)
{
    CTransaction tx = Spend(FundingTx(), NextOutput());
    tx.vout[0].nValue -= 1; // the signature no longer covers the transaction
    const CBlock block = FullStakeBlock(pindexBest, {tx});
    LogCapture log;
    Store(block, false);
    EXPECT_TRUE(log.Contains(strprintf("ConnectInputs() : %s VerifySignature failed", tx.GetHash().ToString())));
    EXPECT_EQ(pindexBest, pindexFunding);
}

TEST_F(BestChainTestNet, ReorganisationReturnsTransactionsToThePoolInChainOrder)
{
    // Old branch: S2 holds A, S3 holds B, which spends A. A pooled E spends an output
    // that the new branch spends in F.
    const CTransaction txA = Spend(FundingTx(), NextOutput());
    const CTransaction txB = Spend(txA, 0);
    CBlock blockS2, blockS3;
    StakeOnTip(blockS2, {txA});
    CBlockIndex* pindexS3 = StakeOnTip(blockS3, {txB});
    ASSERT_EQ(pindexBest, pindexS3);
    const unsigned int nConflicted = NextOutput();
    const CTransaction txE = Spend(FundingTx(), nConflicted);
    const CTransaction txF = Spend(FundingTx(), nConflicted, 2 * MIN_TX_FEE);
    {
        LOCK(cs_main);
        ASSERT_TRUE(AcceptToMemoryPool(mempool, txE, false, nullptr));
    }

    RecordingWallet wallet;
    RegisterWallet(&wallet);
    std::vector<CBlock> vNew(3);
    const CBlockIndex* pindexPrev = pindexFunding;
    for (int i = 0; i < 3; i++) {
        std::vector<CTransaction> vtx;
        if (i == 1)
            vtx.push_back(txF);
        vNew[i] = FullStakeBlock(pindexPrev, vtx);
        pindexPrev = Store(vNew[i]);
    }
    ASSERT_EQ(pindexBest, pindexPrev);

    EXPECT_TRUE(mempool.exists(txA.GetHash()));
    EXPECT_TRUE(mempool.exists(txB.GetHash()));
    EXPECT_FALSE(mempool.exists(txE.GetHash()));
    EXPECT_EQ(mempool.size(), 2u);

    // Disconnects tip first, connects oldest first; then the pool takes A before B (B
    // would be missing its input otherwise); then the tip's coinbase announcement.
    std::vector<WalletEvent> vExpected = SyncEvents(blockS3, false);
    Append(vExpected, SyncEvents(blockS2, false));
    for (const CBlock& block : vNew)
        Append(vExpected, SyncEvents(block, true));
    vExpected.push_back({WalletEvent::SYNC, txA.GetHash(), uint256(), true});
    vExpected.push_back({WalletEvent::SYNC, txB.GetHash(), uint256(), true});
    vExpected.push_back({WalletEvent::UPDATED, blockS3.vtx[0].GetHash(), uint256(), false});
    EXPECT_EQ(wallet.vEvents, vExpected);
    UnregisterWallet(&wallet);
    ExpectIndexAgreesWithFiles({blockS2, blockS3});
}

TEST_F(BestChainTestNet, LocatorEvery144BlocksAndObsoleteVersionWarning)
{
    RecordingWallet wallet;
    RegisterWallet(&wallet);
    // Blocks of version 8 from height 95: at height 144 they are 50 of the last 100,
    // at 145 they are 51.
    CBlock block;
    for (int nHeight = 2; nHeight <= 143; nHeight++)
        StakeOnTip(block, {}, nHeight >= 95 ? 8 : 7);
    EXPECT_TRUE(wallet.OfKind(WalletEvent::BEST_CHAIN).empty());

    LogCapture log144;
    CBlockIndex* pindex144 = StakeOnTip(block, {}, 8);
    ASSERT_EQ(nBestHeight, 144);
    EXPECT_TRUE(log144.Contains("SetBestChain: 50 of last 100 blocks above version 7\n"));
    EXPECT_TRUE(strMiscWarning.empty());
    const std::vector<WalletEvent> vLocators = wallet.OfKind(WalletEvent::BEST_CHAIN);
    ASSERT_EQ(vLocators.size(), 1u);
    EXPECT_EQ(vLocators[0].hash, pindex144->GetBlockHash());
    EXPECT_EQ(wallet.vLocators[0].vBlockHashes.back(), Params().GenesisHash());

    LogCapture log145;
    StakeOnTip(block, {}, 8);
    EXPECT_TRUE(log145.Contains("SetBestChain: 51 of last 100 blocks above version 7\n"));
    EXPECT_EQ(strMiscWarning.get(), "Warning: This version is obsolete, upgrade required!");
    EXPECT_EQ(wallet.OfKind(WalletEvent::BEST_CHAIN).size(), 1u);
    UnregisterWallet(&wallet);
}

TEST_F(BestChainTestNet, BlockNotifyRunsWithTheHashOutsideInitialDownloadOnly)
{
    const boost::filesystem::path pathOut = pathDataDir / "notified.txt";
    mapArgs["-blocknotify"] = "echo %s-%s >> " + pathOut.string();

    // A tip over 8 hours old that has just been seen: initial download.
    const CBlock blockA = FullStakeBlock(pindexBest);
    SetMockTime(nClock + 9 * 60 * 60);
    ResetInitialBlockDownloadForTests();
    ASSERT_EQ(Store(blockA), pindexBest);

    SetMockTime(nClock);
    ResetInitialBlockDownloadForTests();
    const CBlock blockB = FullStakeBlock(pindexBest);
    ASSERT_EQ(Store(blockB), pindexBest);

    // The command runs on a thread of its own; nothing waits for it.
    const std::string strExpected = blockB.GetHash().GetHex() + "-" + blockB.GetHash().GetHex() + "\n";
    std::string strText;
    for (int i = 0; i < 500 && strText.size() < strExpected.size(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream file(pathOut.string());
        std::stringstream ss;
        ss << file.rdbuf();
        strText = ss.str();
    }
    EXPECT_EQ(strText, strExpected);
}
