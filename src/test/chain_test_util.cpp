/*
 * Fills the node's chain globals directly, so a test can have a chain without validating blocks.
 * AddIndexEntry files entries in mapBlockIndex, and SetTestBestChain then links them forward and
 * publishes the tip; BuildTestChain does both in that order. NodeTestingSetup instead sends blocks
 * through WriteBlockToDisk and AddToBlockIndex. Both fixtures clean the shared state before and
 * after a test, and the derived one clears its part while the base's directory and database still
 * exist.
 */
#include "test/chain_test_util.h"

namespace chain_test {

void ChainTestingSetup::SetUp()
{
    pathDataDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("quarnel_chain_%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(pathDataDir);
    mapArgs["-datadir"] = pathDataDir.string();
    SelectParams(networkTest);
    // The data directory is cached; without this the next GetDataDir call could return the
    // previous test's path.
    ClearDatadirCache();
    UnloadBlockIndexForTests();
    if (fHoldMainLock)
        plockMain.reset(new CCriticalBlock(cs_main, "cs_main", __FILE__, __LINE__));
}

void ChainTestingSetup::TearDown()
{
    plockMain.reset();
    // Comes before remove_all, which would otherwise delete files the database still has open.
    CloseTxDBForTests();
    UnloadBlockIndexForTests();
    SetMockTime(0);
    mapArgs.erase("-datadir");
    mapArgs.erase("-dbcache");
    SelectParams(CChainParams::MAIN_NETWORK);
    ClearDatadirCache();
    boost::system::error_code ec;
    boost::filesystem::remove_all(pathDataDir, ec);
}

uint256 TestBlockHash(unsigned int n, unsigned int nBranch)
{
    // The branch fills the upper 32 bits and the number the lower: n = 5 on branch 1 gives
    // 0x100000006, so the same n on two branches gets different hashes.
    uint256 hash(((uint64_t)nBranch << 32) | (uint64_t)(n + 1));
    hash.begin()[31] = 0xB1; // far from any real hash
    return hash;
}

CBlockIndex* AddIndexEntry(const uint256& hash, CBlockIndex* pprev, unsigned int nTime, unsigned int nBits, bool fProofOfStake)
{
    CBlockIndex* pindex = new CBlockIndex();
    pindex->pprev = pprev;
    pindex->nHeight = pprev ? pprev->nHeight + 1 : 0;
    pindex->nTime = nTime;
    pindex->nBits = nBits;
    pindex->nVersion = 7;
    if (fProofOfStake) {
        pindex->SetProofOfStake();
        pindex->prevoutStake = COutPoint(hash, 1);
        pindex->nStakeTime = nTime;
    }
    pindex->nCumulativeTrust = (pprev ? pprev->nCumulativeTrust : uint256()) + pindex->GetBlockTrust();
    // The hash must be new: insert keeps an entry already filed under it, and the one made here
    // would then have no owner.
    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.insert(std::make_pair(hash, pindex)).first;
    // Points at the key inside the map node, which stays in place while other entries are
    // inserted.
    pindex->phashKey = &mi->first;
    return pindex;
}

void SetTestBestChain(CBlockIndex* pindexTip)
{
    CBlockIndex* pindex = pindexTip;
    if (pindex)
        pindex->pnext = nullptr;
    while (pindex && pindex->pprev) {
        pindex->pprev->pnext = pindex;
        pindex = pindex->pprev;
    }
    pindexGenesisBlock = pindex;
    pindexBest = pindexTip;
    nBestHeight = pindexTip ? pindexTip->nHeight : -1;
    hashBestChain = pindexTip ? pindexTip->GetBlockHash() : uint256();
    nBestChainTrust = pindexTip ? pindexTip->nCumulativeTrust : uint256();
    // The remembered lookup result may lie on the chain that was best before.
    ClearFindBlockByHeightCache();
}

std::vector<CBlockIndex*> BuildTestChain(int nBlocks, unsigned int nTimeStart, unsigned int nSpacing, unsigned int nBits)
{
    std::vector<CBlockIndex*> vChain;
    CBlockIndex* pprev = nullptr;
    for (int i = 0; i < nBlocks; i++) {
        const uint256 hash = (i == 0) ? Params().GenesisHash() : TestBlockHash(i);
        pprev = AddIndexEntry(hash, pprev, nTimeStart + i * nSpacing, nBits);
        vChain.push_back(pprev);
    }
    SetTestBestChain(pprev);
    return vChain;
}

bool MeetsTarget(const CBlock& block)
{
    CBigNum bnTarget;
    bnTarget.SetCompact(block.nBits);
    return !(block.GetPoWHash() > bnTarget.getuint256());
}

void GrindProofOfWork(CBlock& block, bool fMeet)
{
    // Later changes to the header undo the result, so grinding comes last. With nBits 0x207fffff
    // the target is 0x7fffff followed by 29 zero bytes, which about every second hash meets, so
    // either wish is soon granted.
    while (MeetsTarget(block) != fMeet)
        block.nNonce++;
}

void NodeTestingSetup::SetUp()
{
    ChainTestingSetup::SetUp();
    ResetBlockFilesForTests();
    ResetNodeState();
    CTxDB txdb("cr+");
}

void NodeTestingSetup::TearDown()
{
    ResetNodeState();
    ChainTestingSetup::TearDown();
}

void NodeTestingSetup::ResetNodeState()
{
    LOCK(cs_main);
    ClearOrphanBlocks();
    mempool.clear();
    mapOrphanTransactions.clear();
    mapOrphanTransactionsByPrev.clear();
    UnregisterAllWallets();
    ResetAddToBlockIndexForTests();
    ResetInitialBlockDownloadForTests();
    nCoinbaseMaturity = 120;
    nStakeMinConfirmations = 120;
    strMiscWarning = "";
}

void NodeTestingSetup::UseKey(const CKey& keyIn, const CScript& scriptPubKeyIn)
{
    key = keyIn;
    keystore.AddKey(key);
    scriptPubKey = scriptPubKeyIn;
}

CTransaction NodeTestingSetup::Coinbase(int nHeight, uint32_t nTime, const std::vector<int64_t>& vValues) const
{
    CTransaction tx;
    tx.nTime = nTime;
    tx.vin.push_back(CTxIn());
    // The height keeps coinbases of different heights apart even when time and outputs are equal;
    // OP_0 brings the script to two bytes when the height is pushed as one.
    tx.vin[0].scriptSig = CScript() << nHeight << OP_0;
    if (vValues.empty()) {
        tx.vout.push_back(CTxOut());
        tx.vout[0].SetEmpty();
    }
    for (int64_t nValue : vValues)
        tx.vout.push_back(CTxOut(nValue, scriptPubKey));
    return tx;
}

CBlockIndex* NodeTestingSetup::Store(const CBlock& block, bool fExpectAdded)
{
    LOCK(cs_main);
    unsigned int nFile = 0, nBlockPos = 0;
    EXPECT_TRUE(WriteBlockToDisk(block, nFile, nBlockPos, /*fSync=*/false));
    const uint256 hashProof = block.IsProofOfStake() ? block.GetHash() : block.GetPoWHash();
    EXPECT_EQ(AddToBlockIndex(block, nFile, nBlockPos, hashProof), fExpectAdded) << block.GetHash().ToString();
    // Looked up whatever AddToBlockIndex returned, since an entry can be filed before a later step
    // fails.
    std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(block.GetHash());
    return mi == mapBlockIndex.end() ? nullptr : mi->second;
}

} // namespace chain_test
