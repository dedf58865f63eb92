#include "chain.h"

#include "blockfile.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "util.h"
#include "utiltime.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

CCriticalSection cs_main;

std::map<uint256, CBlockIndex*> mapBlockIndex;

namespace {
// The map owns its entries. At process exit they go with it: otherwise every entry off
// the best chain (a side branch, a block the start-up check moved the tip back over)
// would be left behind unreachable once the map is destroyed. Constructed after the map,
// so destroyed before it; every thread that reads the tree has been joined by then.
struct CBlockIndexOwner {
    ~CBlockIndexOwner()
    {
        for (std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex)
            delete item.second;
        mapBlockIndex.clear();
        pindexGenesisBlock = nullptr;
        pindexBest = nullptr;
    }
} blockIndexOwner;
} // namespace
CBlockIndex* pindexGenesisBlock = nullptr;
CBlockIndex* pindexBest = nullptr;
int nBestHeight = -1;
uint256 hashBestChain;
uint256 nBestChainTrust;
uint256 nBestInvalidTrust;
int64_t nTimeBestReceived = 0;
std::set<std::pair<COutPoint, unsigned int>> setStakeSeen;
bool fUseFastIndex = true;

// Always on the current main chain: whoever moves the tip clears it.
static CBlockIndex* pblockindexFBBHLast = nullptr;

void CBlockIndex::SetNull()
{
    phashKey = nullptr;
    pprev = nullptr;
    pnext = nullptr;
    nFile = 0;
    nBlockPos = 0;
    nCumulativeTrust = uint256();
    nHeight = 0;
    nMint = 0;
    nMoneySupply = 0;
    nFlags = 0;
    nStakeModifier = 0;
    nStakeModifierV2 = uint256();
    prevoutStake.SetNull();
    nStakeTime = 0;
    hashProof = uint256();
    nVersion = 0;
    hashMerkleRoot = uint256();
    nTime = 0;
    nBits = 0;
    nNonce = 0;
}

CBlockIndex::CBlockIndex(unsigned int nFileIn, unsigned int nBlockPosIn, const CBlock& block)
{
    SetNull();
    nFile = nFileIn;
    nBlockPos = nBlockPosIn;
    if (block.IsProofOfStake()) {
        SetProofOfStake();
        prevoutStake = block.vtx[1].vin[0].prevout;
        nStakeTime = block.vtx[1].nTime;
    }
    nVersion = block.nVersion;
    hashMerkleRoot = block.hashMerkleRoot;
    nTime = block.nTime;
    nBits = block.nBits;
    nNonce = block.nNonce;
}

CBlock CBlockIndex::GetBlockHeader() const
{
    CBlock block;
    block.nVersion = nVersion;
    if (pprev)
        block.hashPrevBlock = pprev->GetBlockHash();
    block.hashMerkleRoot = hashMerkleRoot;
    block.nTime = nTime;
    block.nBits = nBits;
    block.nNonce = nNonce;
    return block;
}

bool CBlockIndex::IsInMainChain() const
{
    return (pnext || this == pindexBest);
}

int64_t CBlockIndex::GetMedianTimePast() const
{
    static const int nMedianTimeSpan = 11;
    int64_t pmedian[nMedianTimeSpan];
    int64_t* pbegin = &pmedian[nMedianTimeSpan];
    int64_t* pend = &pmedian[nMedianTimeSpan];

    const CBlockIndex* pindex = this;
    for (int i = 0; i < nMedianTimeSpan && pindex; i++, pindex = pindex->pprev)
        *(--pbegin) = pindex->GetBlockTime();

    std::sort(pbegin, pend);
    return pbegin[(pend - pbegin) / 2];
}

int64_t CBlockIndex::GetPastTimeLimit() const
{
    if (IsHeightSwitchOn(nHeight))
        return GetBlockTime();
    return GetMedianTimePast();
}

bool CBlockIndex::IsSuperMajority(int minVersion, const CBlockIndex* pstart, unsigned int nRequired, unsigned int nToCheck)
{
    unsigned int nFound = 0;
    for (unsigned int i = 0; i < nToCheck && nFound < nRequired && pstart != nullptr; i++) {
        if (pstart->nVersion >= minVersion)
            ++nFound;
        pstart = pstart->pprev;
    }
    return (nFound >= nRequired);
}

std::string CBlockIndex::ToString() const
{
    return strprintf("CBlockIndex(nprev=%p, pnext=%p, nFile=%u, nBlockPos=%-6d nHeight=%d, nMint=%s, nMoneySupply=%s, "
                     "nFlags=(%s)(%d)(%s), nStakeModifier=%016x, hashProof=%s, prevoutStake=(%s), nStakeTime=%d merkle=%s, hashBlock=%s)",
                     (const void*)pprev, (const void*)pnext, nFile, nBlockPos, nHeight,
                     FormatMoney(nMint), FormatMoney(nMoneySupply),
                     GeneratedStakeModifier() ? "MOD" : "-", GetStakeEntropyBit(), IsProofOfStake() ? "PoS" : "PoW",
                     nStakeModifier, hashProof.ToString(), prevoutStake.ToString(), nStakeTime,
                     hashMerkleRoot.ToString(), GetBlockHash().ToString());
}

CDiskBlockIndex::CDiskBlockIndex(const CBlockIndex* pindex) : CBlockIndex(*pindex)
{
    hashPrevBlock = (pprev ? pprev->GetBlockHash() : uint256());
    hashNextBlock = (pnext ? pnext->GetBlockHash() : uint256());
}

uint256 CDiskBlockIndex::GetBlockHash() const
{
    // Rehashing every header at start-up would cost one scrypt per old block; a record
    // over a day old was hashed when it was written.
    if (fUseFastIndex && (int64_t)nTime < GetAdjustedTime() - 24 * 60 * 60 && hashBlock != uint256())
        return hashBlock;

    CBlock block;
    block.nVersion = nVersion;
    block.hashPrevBlock = hashPrevBlock;
    block.hashMerkleRoot = hashMerkleRoot;
    block.nTime = nTime;
    block.nBits = nBits;
    block.nNonce = nNonce;
    hashBlock = block.GetHash();
    return hashBlock;
}

std::string CDiskBlockIndex::ToString() const
{
    std::string str = "CDiskBlockIndex(";
    str += CBlockIndex::ToString();
    str += strprintf("\n                hashBlock=%s, hashPrev=%s, hashNext=%s)",
                     GetBlockHash().ToString(), hashPrevBlock.ToString(), hashNextBlock.ToString());
    return str;
}

bool ReadBlockFromDisk(CBlock& block, const CBlockIndex* pindex, bool fReadTransactions)
{
    if (!fReadTransactions) {
        block = pindex->GetBlockHeader();
        return true;
    }
    if (!ReadBlockFromDisk(block, pindex->nFile, pindex->nBlockPos, fReadTransactions))
        return false;
    if (block.GetHash() != pindex->GetBlockHash())
        return error("CBlock::ReadFromDisk() : GetHash() doesn't match index");
    return true;
}

bool ReadAcceptedBlockFromDisk(CBlock& block, const CBlockIndex* pindex)
{
    if (!ReadAcceptedBlockRecord(block, pindex->nFile, pindex->nBlockPos))
        return false;
    if (block.GetHash() != pindex->GetBlockHash())
        return error("CBlock::ReadFromDisk() : GetHash() doesn't match index");
    return true;
}

CBlockLocator::CBlockLocator(const CBlockIndex* pindex)
{
    int nStep = 1;
    while (pindex) {
        vBlockHashes.push_back(pindex->GetBlockHash());
        // The last step may run past the genesis block: the genesis hash is added below.
        for (int i = 0; pindex && i < nStep; i++)
            pindex = pindex->pprev;
        if (vBlockHashes.size() > 10)
            nStep *= 2;
    }
    vBlockHashes.push_back(Params().GenesisHash());
}

CBlockIndex* CBlockLocator::GetBlockIndex()
{
    AssertLockHeld(cs_main);
    for (const uint256& hash : vBlockHashes) {
        std::map<uint256, CBlockIndex*>::iterator mi = mapBlockIndex.find(hash);
        if (mi != mapBlockIndex.end()) {
            CBlockIndex* pindex = mi->second;
            if (pindex->IsInMainChain())
                return pindex;
        }
    }
    return pindexGenesisBlock;
}

CBlockIndex* FindBlockByHeight(int nHeight)
{
    AssertLockHeld(cs_main);
    // Heights come from peers and RPC callers: outside the chain there is no answer.
    if (nHeight < 0 || nHeight > nBestHeight || pindexBest == nullptr || pindexGenesisBlock == nullptr)
        return nullptr;

    CBlockIndex* pblockindex;
    if (nHeight < nBestHeight / 2)
        pblockindex = pindexGenesisBlock;
    else
        pblockindex = pindexBest;
    if (pblockindexFBBHLast && std::abs(nHeight - pblockindexFBBHLast->nHeight) < std::abs(nHeight - pblockindex->nHeight))
        pblockindex = pblockindexFBBHLast;
    // Heights fall strictly along pprev and rise along pnext in any sound tree. A damaged
    // index may break a link or the order; then there is no answer, rather than a walk
    // that never ends.
    while (pblockindex && pblockindex->nHeight > nHeight) {
        CBlockIndex* pindexPrev = pblockindex->pprev;
        pblockindex = (pindexPrev && pindexPrev->nHeight < pblockindex->nHeight) ? pindexPrev : nullptr;
    }
    while (pblockindex && pblockindex->nHeight < nHeight) {
        CBlockIndex* pindexNext = pblockindex->pnext;
        pblockindex = (pindexNext && pindexNext->nHeight > pblockindex->nHeight) ? pindexNext : nullptr;
    }
    if (pblockindex && pblockindex->nHeight != nHeight)
        pblockindex = nullptr;
    pblockindexFBBHLast = pblockindex;
    return pblockindex;
}

void ClearFindBlockByHeightCache()
{
    pblockindexFBBHLast = nullptr;
}

// Declared for tests in test/reset_hooks.h.
void ClearBlockTreeForTests()
{
    LOCK(cs_main);
    for (std::pair<const uint256, CBlockIndex*>& item : mapBlockIndex)
        delete item.second;
    mapBlockIndex.clear();
    pindexGenesisBlock = nullptr;
    pindexBest = nullptr;
    nBestHeight = -1;
    hashBestChain = uint256();
    nBestChainTrust = uint256();
    nBestInvalidTrust = uint256();
    nTimeBestReceived = 0;
    setStakeSeen.clear();
    fUseFastIndex = true;
    pblockindexFBBHLast = nullptr;
}
