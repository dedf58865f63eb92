// Merkle transactions against blocks in the block files: branches, depth in the main
// chain and its three outcomes, maturity, the stored form; the depth of an index entry
// and GetTransaction.
#include "merkletx.h"

#include "hash.h"
#include "test/txvalidation_test_util.h"
#include "utilstrencodings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace txtest;

namespace {

// Mines real blocks, reads them back and builds CMerkleTx objects from their transactions, then
// checks what those objects report as the chain and the pool change around them. BlockWithSpends
// supplies blocks with a known transaction order, and Depth asks for the depth under cs_main. A
// positive depth needs SetMerkleBranch first, because the block hash, index and branch it stores
// are what the depth is worked out from. The tests share pindexBest and mempool with the node
// code, so each mined block or pool entry changes later answers.
class MerkleTxTest : public TxChainSetup
{
protected:
    // A block on the tip holding nSpends spends of fresh funding outputs after its
    // coinbase; returns the block as read back.
    CBlock BlockWithSpends(unsigned int nSpends)
    {
        // Fund mines blocks of its own, so one call moves the tip by three blocks, not one. Output
        // i goes to spend i, which keeps the spends free of conflicts and puts spend i at vtx[i +
        // 1].
        const CTransaction txFund = Fund(nSpends);
        std::vector<CTransaction> vtx;
        for (unsigned int i = 0; i < nSpends; i++)
            vtx.push_back(Spend(txFund, i));
        return ReadBlock(MineBlock(vtx));
    }

    int Depth(const CMerkleTx& mtx)
    {
        LOCK(cs_main);
        return mtx.GetDepthInMainChain();
    }
};

TEST_F(MerkleTxTest, BranchesOfOneAndOfThreeTransactions)
{
    const CBlock blockOne = ReadBlock(MineBlock());
    CMerkleTx mtxOnly(blockOne.vtx[0]);
    // The return value is the depth, 1 for the tip. A lone coinbase is its own merkle root, so its
    // branch has no entries.
    EXPECT_EQ(mtxOnly.SetMerkleBranch(&blockOne), 1);
    EXPECT_EQ(mtxOnly.nIndex, 0);
    EXPECT_TRUE(mtxOnly.vMerkleBranch.empty());
    EXPECT_EQ(mtxOnly.hashBlock, blockOne.GetHash());

    const CBlock block = BlockWithSpends(2);
    ASSERT_EQ(block.vtx.size(), 3u);
    CMerkleTx mtx(block.vtx[2]);
    EXPECT_EQ(mtx.SetMerkleBranch(&block), 1);
    EXPECT_EQ(mtx.nIndex, 2);
    // The last entry pairs with itself; above it, the hash of the first pair.
    const uint256 id0 = block.vtx[0].GetHash(), id1 = block.vtx[1].GetHash(), id2 = block.vtx[2].GetHash();
    ASSERT_EQ(mtx.vMerkleBranch.size(), 2u);
    EXPECT_EQ(mtx.vMerkleBranch[0], id2);
    EXPECT_EQ(mtx.vMerkleBranch[1], Hash(id0.begin(), id0.end(), id1.begin(), id1.end()));
    // The index steers the folding. 2 is even, so id2 is hashed on the left with its copy; the
    // index then halves to 1, which is odd, so the second entry goes on the left.
    EXPECT_EQ(CBlock::CheckMerkleBranch(id2, mtx.vMerkleBranch, 2), block.hashMerkleRoot);
    EXPECT_FALSE(mtx.fMerkleVerified); // setting the branch does not verify it
}

TEST_F(MerkleTxTest, BranchFoundThroughTheIndex)
{
    const CBlock block = BlockWithSpends(3);
    // Puts the block one below the tip, so the lookup has to give 2 and not just the 1 of a fresh
    // block.
    MineBlock();
    CMerkleTx mtx(block.vtx[3]);
    LOCK(cs_main);
    EXPECT_EQ(mtx.SetMerkleBranch(), 2);
    EXPECT_EQ(mtx.hashBlock, block.GetHash());
    EXPECT_EQ(mtx.nIndex, 3);
    EXPECT_EQ(mtx.vMerkleBranch, block.GetMerkleBranch(3));

    // Not indexed: nothing is found and nothing changes.
    CMerkleTx mtxUnknown(Spend(block.vtx[3], 0));
    EXPECT_EQ(mtxUnknown.SetMerkleBranch(), 0);
    EXPECT_EQ(mtxUnknown.hashBlock, uint256());
    EXPECT_EQ(mtxUnknown.nIndex, -1);
}

TEST_F(MerkleTxTest, BlockWithoutTheTransaction)
{
    const CBlock block = BlockWithSpends(1);
    CMerkleTx mtx(Spend(block.vtx[1], 0));
    // Leftovers planted here show that a failed search clears the branch and the index instead of
    // keeping old values.
    mtx.vMerkleBranch = {uint256(1)};
    mtx.nIndex = 4;
    LogCapture log;
    EXPECT_EQ(mtx.SetMerkleBranch(&block), 0);
    EXPECT_EQ(log.Text(), "ERROR: SetMerkleBranch() : couldn't find tx in block\n");
    EXPECT_EQ(mtx.nIndex, -1);
    EXPECT_TRUE(mtx.vMerkleBranch.empty());
    // The hash is stored even though the search fails, so a set hashBlock does not prove that the
    // transaction is in that block; nIndex has to be checked too.
    EXPECT_EQ(mtx.hashBlock, block.GetHash());
}

TEST_F(MerkleTxTest, DepthByHeightPoolOrNeither)
{
    const CBlock blockLow = BlockWithSpends(1);
    const CBlock blockTip = BlockWithSpends(1);
    CMerkleTx mtxLow(blockLow.vtx[1]), mtxTip(blockTip.vtx[1]);
    mtxLow.SetMerkleBranch(&blockLow);
    mtxTip.SetMerkleBranch(&blockTip);
    // Three blocks per BlockWithSpends: two for the funding lie between.
    EXPECT_EQ(Depth(mtxTip), 1);
    // The block itself counts: the tip is three higher, so 3 + 1 = 4.
    EXPECT_EQ(Depth(mtxLow), 4);
    CBlockIndex* pindex = nullptr;
    {
        LOCK(cs_main);
        EXPECT_EQ(mtxTip.GetDepthInMainChain(pindex), 1);
    }
    EXPECT_EQ(pindex, pindexBest);

    // No block known: 0 while pooled, -1 otherwise.
    CMerkleTx mtxLoose(Spend(blockTip.vtx[1], 0));
    EXPECT_EQ(Depth(mtxLoose), -1);
    // Goes in without the acceptance checks; the depth depends just on the id being present in the
    // pool.
    mempool.addUnchecked(mtxLoose.GetHash(), mtxLoose);
    EXPECT_EQ(Depth(mtxLoose), 0);
    mtxLoose.hashBlock = blockTip.GetHash(); // index still -1
    EXPECT_EQ(Depth(mtxLoose), 0);
    CBlockIndex* pindexUntouched = nullptr;
    {
        LOCK(cs_main);
        // With the index unset the call returns before it writes the out parameter, so a caller
        // has to initialise its pointer.
        EXPECT_EQ(mtxLoose.GetDepthInMainChainINTERNAL(pindexUntouched), 0);
    }
    EXPECT_EQ(pindexUntouched, nullptr);
}

TEST_F(MerkleTxTest, DisconnectedBlockLosesItsDepth)
{
    const CBlock block = BlockWithSpends(1);
    // Kept before the tip moves: the rival block takes its height and its parent from this entry.
    CBlockIndex* pindexBlock = pindexBest;
    CMerkleTx mtx(block.vtx[1]);
    mtx.SetMerkleBranch(&block);
    ASSERT_EQ(Depth(mtx), 1);

    // A competing block at the same height becomes the tip.
    CBlockIndex* pindexOther = AddBlock({Coinbase(pindexBlock->nHeight, {7 * COIN})}, pindexBlock->pprev);
    EXPECT_EQ(pindexBest, pindexOther);
    EXPECT_EQ(Depth(mtx), -1);
    // The stored block, index and branch still fit together, but the block is off the main chain,
    // so presence in the pool decides between 0 and -1.
    mempool.addUnchecked(mtx.GetHash(), mtx);
    EXPECT_EQ(Depth(mtx), 0);
    EXPECT_EQ(mtx.hashBlock, block.GetHash());
    EXPECT_EQ(mtx.nIndex, 1);
    EXPECT_FALSE(mtx.vMerkleBranch.empty());
}

TEST_F(MerkleTxTest, WrongBranchIsCheckedAgain)
{
    const CBlock block = BlockWithSpends(2);
    CMerkleTx mtx(block.vtx[1]);
    mtx.SetMerkleBranch(&block);
    const std::vector<uint256> vGood = mtx.vMerkleBranch;

    // The branch no longer folds to the block's merkle root, so the transaction counts as outside
    // the chain. The failure is not remembered, which lets the restored branch pass below.
    mtx.vMerkleBranch[0] = uint256(0x99);
    EXPECT_EQ(Depth(mtx), -1);
    EXPECT_FALSE(mtx.fMerkleVerified);

    mtx.vMerkleBranch = vGood;
    EXPECT_EQ(Depth(mtx), 1);
    EXPECT_TRUE(mtx.fMerkleVerified);
    // Once verified, the branch is not looked at again.
    mtx.vMerkleBranch[0] = uint256(0x99);
    EXPECT_EQ(Depth(mtx), 1);
}

TEST_F(MerkleTxTest, BlocksToMaturity)
{
    CBlockIndex* pindexCoinbase = MineBlock();
    const CBlock block = ReadBlock(pindexCoinbase);
    CMerkleTx mtxCoinbase(block.vtx[0]);
    mtxCoinbase.SetMerkleBranch(&block);
    LOCK(cs_main);
    // The result is nCoinbaseMaturity + 1 minus the depth, not below zero: 121 - 1 = 120 here.
    EXPECT_EQ(mtxCoinbase.GetBlocksToMaturity(), nCoinbaseMaturity);
    EXPECT_EQ(nCoinbaseMaturity, 120);
    // Stops 119 blocks above the coinbase, which is depth 120 and leaves 121 - 120 = 1.
    while (nBestHeight < pindexCoinbase->nHeight + nCoinbaseMaturity - 1)
        MineBlock();
    EXPECT_EQ(mtxCoinbase.GetDepthInMainChain(), nCoinbaseMaturity);
    EXPECT_EQ(mtxCoinbase.GetBlocksToMaturity(), 1);
    MineBlock();
    EXPECT_EQ(mtxCoinbase.GetBlocksToMaturity(), 0);
    // At depth 122 the plain difference would be -1; the result stays at 0.
    MineBlock();
    EXPECT_EQ(mtxCoinbase.GetBlocksToMaturity(), 0);

    // In neither the chain nor the pool.
    CMerkleTx mtxNowhere(Coinbase(1000));
    // The depth is -1 here, so the same sum gives 121 + 1 = 122.
    EXPECT_EQ(mtxNowhere.GetBlocksToMaturity(), nCoinbaseMaturity + 2);
    // Other transactions need no maturity.
    EXPECT_EQ(CMerkleTx(Spend(block.vtx[0], 0)).GetBlocksToMaturity(), 0);
}

TEST_F(MerkleTxTest, StoredForm)
{
    const CBlock block = BlockWithSpends(2);
    CMerkleTx mtx(block.vtx[2]);
    mtx.SetMerkleBranch(&block);
    // Asking for the depth is what sets fMerkleVerified. It has to be true before writing, or the
    // false flag after reading would prove nothing.
    ASSERT_EQ(Depth(mtx), 1);
    ASSERT_TRUE(mtx.fMerkleVerified);

    CDataStream ss(STREAM_DISK, CLIENT_VERSION);
    ss << mtx;
    CDataStream ssTx(STREAM_DISK, CLIENT_VERSION);
    ssTx << static_cast<const CTransaction&>(mtx);
    std::string strExpected(ssTx.begin(), ssTx.end());
    strExpected += std::string((const char*)mtx.hashBlock.begin(), 32);
    // The number of branch entries as a one-byte compact size; three transactions give two levels.
    strExpected += std::string(1, (char)2);
    for (const uint256& hash : mtx.vMerkleBranch)
        strExpected += std::string((const char*)hash.begin(), 32);
    // The index 2 as four little-endian bytes. The explicit length is needed because the literal
    // contains zero bytes, at which a plain conversion would stop.
    strExpected += std::string("\x02\x00\x00\x00", 4);
    EXPECT_EQ(HexStr(ss.begin(), ss.end()), HexStr(strExpected.begin(), strExpected.end()));
    EXPECT_EQ(ss.size(), mtx.GetSerializeSize(STREAM_DISK, CLIENT_VERSION));

    CMerkleTx mtxRead;
    ss >> mtxRead;
    EXPECT_EQ(static_cast<const CTransaction&>(mtxRead), static_cast<const CTransaction&>(mtx));
    EXPECT_EQ(mtxRead.hashBlock, mtx.hashBlock);
    EXPECT_EQ(mtxRead.vMerkleBranch, mtx.vMerkleBranch);
    EXPECT_EQ(mtxRead.nIndex, 2);
    // The flag is not part of the stored form, so a transaction read back has its branch checked
    // anew.
    EXPECT_FALSE(mtxRead.fMerkleVerified);

    // A new one is empty, with index -1.
    const CMerkleTx mtxNew;
    EXPECT_TRUE(mtxNew.IsNull());
    EXPECT_EQ(mtxNew.hashBlock, uint256());
    EXPECT_EQ(mtxNew.nIndex, -1);
    EXPECT_FALSE(mtxNew.fMerkleVerified);
}

TEST_F(MerkleTxTest, DepthOfAnIndexEntry)
{
    const CTransaction txFund = Fund();
    MineBlock();
    CTxIndex txindex;
    {
        CTxDB txdb("r");
        ASSERT_TRUE(txdb.ReadTxIndex(txFund.GetHash(), txindex));
    }
    LOCK(cs_main);
    EXPECT_EQ(GetDepthInMainChain(txindex), 2);

    // Off the main chain, or no block at the position: 0.
    CBlockIndex* pindexFund = pindexBest->pprev;
    // The rival branch leaves from the funding block's parent and grows to two blocks, which takes
    // the funding block off the main chain. txindex is a copy read earlier and still holds the old
    // position.
    AddBlock({Coinbase(pindexFund->nHeight, {3 * COIN})}, pindexFund->pprev);
    AddBlock({Coinbase(pindexFund->nHeight + 1, {3 * COIN})}, pindexBest);
    EXPECT_EQ(GetDepthInMainChain(txindex), 0);
    EXPECT_EQ(GetDepthInMainChain(CTxIndex(CDiskTxPos(1, 4000000, 4000090), 1)), 0);
}

TEST_F(MerkleTxTest, GetTransactionFromPoolOrDisk)
{
    const CTransaction txFund = Fund();
    const uint256 hashFundBlock = pindexBest->GetBlockHash();
    const CTransaction txPooled = Spend(txFund, 0);
    mempool.addUnchecked(txPooled.GetHash(), txPooled);

    CTransaction tx;
    uint256 hashBlock(0x5E7);
    // A pool hit does not write hashBlock, so a caller that reuses the variable would see the hash
    // of an earlier lookup. The nonzero marker makes this visible.
    EXPECT_TRUE(GetTransaction(txPooled.GetHash(), tx, hashBlock));
    EXPECT_EQ(tx, txPooled);
    EXPECT_EQ(hashBlock, uint256(0x5E7)); // left as the caller set it

    EXPECT_TRUE(GetTransaction(txFund.GetHash(), tx, hashBlock));
    EXPECT_EQ(tx, txFund);
    EXPECT_EQ(hashBlock, hashFundBlock);

    hashBlock = uint256(0x5E7);
    EXPECT_FALSE(GetTransaction(uint256(0xABC), tx, hashBlock));
    EXPECT_EQ(hashBlock, uint256(0x5E7));
}

} // namespace
