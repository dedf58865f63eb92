/*
 * Mines a short regtest chain into a temporary data directory and restores it after a fuzz input
 * has changed it. StartChain builds the chain and records its blocks, tip hash and index size;
 * RestoreChain compares the last two with the live globals and rebuilds only on a difference.
 * StartChain has to run first, because RestoreChain reads the last recorded block.
 */
#include "test/fuzz/chain_fixture.h"

#include "addblock.h"
#include "blockaccept.h"
#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "fixturechain.h"
#include "kernel.h"
#include "mempoolaccept.h"
#include "pow.h"
#include "test/fuzz/fuzz.h"
#include "test/reset_hooks.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "txvalidation.h"
#include "util.h"
#include "utiltime.h"
#include "walletinterface.h"

#include <boost/filesystem.hpp>

#include <cstdlib>

namespace fuzz {

namespace {

// Empty until the first StartChain, which is how a rebuild is told from a first build.
boost::filesystem::path pathChainDir;
std::vector<CBlock> vChainBlocks;
uint256 hashFixtureTip;
// Catches a block indexed off the best chain, which leaves the tip hash as it was.
size_t nFixtureIndexSize = 0;

void ResetPools()
{
    LOCK(cs_main);
    ClearOrphanBlocks();
    mempool.clear();
    mapOrphanTransactions.clear();
    mapOrphanTransactionsByPrev.clear();
}

CBlock NextBlock(const CBlockIndex* pprev)
{
    CBlock block;
    block.nVersion = CBlock::CURRENT_VERSION;
    block.hashPrevBlock = pprev->GetBlockHash();
    // Spaced by the parent's height: a parent at height 0 gives FIXTURE_TIME, one at height 2
    // gives FIXTURE_TIME plus two spacings.
    block.nTime = fixturechain::FIXTURE_TIME + (uint32_t)pprev->nHeight * fixturechain::POW_SPACING;
    block.nBits = GetNextTargetRequired(pprev, false);
    CTransaction coinbase;
    coinbase.nTime = block.nTime;
    coinbase.vin.resize(1);
    coinbase.vin[0].scriptSig = CScript() << (pprev->nHeight + 1) << OP_0;
    coinbase.vout.push_back(CTxOut(POW_BLOCK_REWARD, CScript() << OP_TRUE));
    block.vtx.push_back(coinbase);
    // Needs the finished coinbase, and must precede the nonce search because the hashed header
    // includes the root.
    block.hashMerkleRoot = block.BuildMerkleTree();
    CBigNum bnTarget;
    bnTarget.SetCompact(block.nBits);
    while (block.GetPoWHash() > bnTarget.getuint256())
        block.nNonce++;
    return block;
}

} // namespace

void StartChain()
{
    // The database is closed and the index unloaded before the directory beneath them is deleted.
    if (!pathChainDir.empty()) {
        CloseTxDBForTests();
        UnloadBlockIndexForTests();
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathChainDir, ec);
    }
    // Under the process's temporary HOME, which goes with the process.
    pathChainDir = boost::filesystem::path(getenv("HOME")) / boost::filesystem::unique_path("chain-%%%%-%%%%");
    boost::filesystem::create_directories(pathChainDir);
    mapArgs["-datadir"] = pathChainDir.string();
    SelectParams(CChainParams::REGTEST_NETWORK);
    ClearDatadirCache();
    UnloadBlockIndexForTests();
    ResetPools();
    UnregisterAllWallets();
    ResetAddToBlockIndexForTests();
    nCoinbaseMaturity = FIXTURE_MATURITY;
    nStakeMinConfirmations = FIXTURE_MATURITY;
    {
        CTxDB txdb("cr+");
    }
    SetMockTime(fixturechain::FIXTURE_TIME);

    LOCK(cs_main);
    vChainBlocks.clear();
    const CBlock& genesis = Params().GenesisBlock();
    unsigned int nFile = 0, nBlockPos = 0;
    // Genesis has no parent, so it is written and indexed directly instead of going through
    // ProcessBlock.
    if (!WriteBlockToDisk(genesis, nFile, nBlockPos, /*fSync=*/false) ||
        !AddToBlockIndex(genesis, nFile, nBlockPos, genesis.GetPoWHash()))
        Fail(__FILE__, __LINE__, "cannot file the genesis block");
    vChainBlocks.push_back(genesis);
    for (int i = 0; i < FIXTURE_BLOCKS; i++) {
        CBlock block = NextBlock(pindexBest);
        SetMockTime(block.nTime);
        // A true result alone does not show that the block became the tip, so the best hash is
        // compared too.
        if (!ProcessBlock(nullptr, &block) || hashBestChain != block.GetHash())
            Fail(__FILE__, __LINE__, "the fixture chain's block was refused");
        vChainBlocks.push_back(block);
    }
    hashFixtureTip = hashBestChain;
    nFixtureIndexSize = mapBlockIndex.size();
    ResetInitialBlockDownloadForTests();
}

const std::vector<CBlock>& ChainBlocks()
{
    return vChainBlocks;
}

void RestoreChain()
{
    bool fChanged;
    {
        LOCK(cs_main);
        fChanged = hashBestChain != hashFixtureTip || mapBlockIndex.size() != nFixtureIndexSize;
    }
    if (fChanged)
        StartChain();
    // Runs even when the chain is unchanged, since the comparison above does not look at the
    // pools.
    ResetPools();
    SetMockTime(vChainBlocks.back().nTime);
}

} // namespace fuzz
