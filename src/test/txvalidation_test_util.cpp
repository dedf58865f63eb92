/*
 * Builds a small chain of real blocks for tests without validating them. AddBlock writes a block
 * to the block files, enters it in mapBlockIndex and updates the transaction index, so that code
 * fetching inputs finds what a connected block would have left. MineBlock puts a coinbase and the
 * given transactions on the current tip, and Fund uses both to confirm a transaction whose outputs
 * Spend can then sign for. The steps share the key and script set in SetUp and the globals for the
 * best block, so SetUp has to run first.
 */
#include "test/txvalidation_test_util.h"

namespace txtest {

void TxChainSetup::SetUp()
{
    NodeTestingSetup::SetUp();
    SetMockTime(TEST_TIME);
    CKey keyNew;
    keyNew.MakeNewKey(true);
    UseKey(keyNew, GetScriptForDestination(keyNew.GetPubKey().GetID()));
}

CTransaction TxChainSetup::Coinbase(int nHeight, const std::vector<int64_t>& vValues) const
{
    return Coinbase(nHeight, (uint32_t)GetAdjustedTime(), vValues);
}

CBlockIndex* TxChainSetup::AddBlock(const std::vector<CTransaction>& vtx, CBlockIndex* pprev, bool fBest)
{
    LOCK(cs_main);
    CBlock block;
    block.nVersion = 7;
    block.hashPrevBlock = pprev ? pprev->GetBlockHash() : uint256();
    block.nTime = (uint32_t)GetAdjustedTime();
    block.nBits = 0x207fffff;
    block.vtx = vtx;
    block.hashMerkleRoot = block.BuildMerkleTree();
    // Proof of work at the regression-test network's easy target, so that the block
    // reads back whole. The test network's easiest target is far harder: its blocks
    // carry none and are only read back transaction by transaction.
    CBigNum bnTarget;
    bnTarget.SetCompact(block.nBits);
    if (bnTarget <= Params().EasiestTarget())
        chain_test::GrindProofOfWork(block);

    unsigned int nFile = 0, nBlockPos = 0;
    EXPECT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));

    CBlockIndex* pindex = new CBlockIndex(nFile, nBlockPos, block);
    pindex->pprev = pprev;
    pindex->nHeight = pprev ? pprev->nHeight + 1 : 0;
    pindex->nCumulativeTrust = (pprev ? pprev->nCumulativeTrust : uint256()) + pindex->GetBlockTrust();
    auto mi = mapBlockIndex.insert(std::make_pair(block.GetHash(), pindex)).first;
    pindex->phashKey = &mi->first;

    CTxDB txdb("r+");
    // The first transaction follows the 80-byte header and the count. With fewer than 253
    // transactions the count takes one byte, so it starts at nBlockPos + 81.
    unsigned int nTxPos = nBlockPos + 80 + GetSizeOfCompactSize(block.vtx.size());
    for (const CTransaction& tx : block.vtx) {
        const CDiskTxPos pos(nFile, nBlockPos, nTxPos);
        if (!tx.IsCoinBase()) {
            for (const CTxIn& txin : tx.vin) {
                CTxIndex txindexPrev;
                // A previous transaction without an index record, or an output it does not have,
                // is passed over, which lets tests store blocks with unknown inputs.
                if (txdb.ReadTxIndex(txin.prevout.hash, txindexPrev) && txin.prevout.n < txindexPrev.vSpent.size()) {
                    txindexPrev.vSpent[txin.prevout.n] = pos;
                    EXPECT_TRUE(txdb.UpdateTxIndex(txin.prevout.hash, txindexPrev));
                }
            }
        }
        // Recorded inside the loop, so that a later transaction of the same block finds this one
        // when it spends it.
        EXPECT_TRUE(txdb.AddTxIndex(tx, pos, pindex->nHeight));
        nTxPos += tx.GetSerializeSize(STREAM_DISK, CLIENT_VERSION);
    }

    if (fBest) {
        // Blocks of an abandoned branch leave the main chain, as a reorganisation
        // would take them out.
        for (auto& entry : mapBlockIndex)
            entry.second->pnext = nullptr;
        chain_test::SetTestBestChain(pindex);
    }
    return pindex;
}

CBlockIndex* TxChainSetup::MineBlock(const std::vector<CTransaction>& vtx, const std::vector<int64_t>& vCoinbaseValues)
{
    std::vector<CTransaction> vtxBlock;
    vtxBlock.push_back(Coinbase(nBestHeight + 1, vCoinbaseValues));
    vtxBlock.insert(vtxBlock.end(), vtx.begin(), vtx.end());
    return AddBlock(vtxBlock, pindexBest);
}

CBlock TxChainSetup::ReadBlock(const CBlockIndex* pindex)
{
    CBlock block;
    EXPECT_TRUE(ReadBlockFromDisk(block, pindex->nFile, pindex->nBlockPos));
    return block;
}

CTransaction TxChainSetup::Fund(unsigned int nOutputs, int64_t nValue, const CScript& script)
{
    const CTransaction coinbase = Coinbase(nBestHeight + 1, {(int64_t)nOutputs * nValue});
    AddBlock({coinbase}, pindexBest);
    CTransaction tx;
    tx.vin.push_back(CTxIn(coinbase.GetHash(), 0));
    for (unsigned int i = 0; i < nOutputs; i++)
        tx.vout.push_back(CTxOut(nValue, script.empty() ? scriptPubKey : script));
    EXPECT_TRUE(SignSignature(keystore, coinbase, tx, 0));
    // pindexBest has moved to the coinbase's block by now, so this block lands on top of it; one
    // Fund raises the chain by two.
    MineBlock({tx});
    return tx;
}

CTransaction TxChainSetup::Spend(const CTransaction& txFrom, unsigned int n, int64_t nFee) const
{
    CTransaction tx;
    tx.vin.push_back(CTxIn(txFrom.GetHash(), n));
    // A negative nFee pays out more than the input holds, which is how a test builds an overspend.
    tx.vout.push_back(CTxOut(txFrom.vout[n].nValue - nFee, scriptPubKey));
    EXPECT_TRUE(SignSignature(keystore, txFrom, tx, 0));
    return tx;
}

} // namespace txtest
