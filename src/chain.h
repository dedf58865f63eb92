// The block tree in memory: one CBlockIndex per known block, filed in mapBlockIndex by
// block hash, with the best chain linked forward through pnext; its stored form
// CDiskBlockIndex; the chain-wide globals that describe the tree and its tip; and the
// main-chain lookups (by height, by locator).
#ifndef QUARNEL_CHAIN_H
#define QUARNEL_CHAIN_H

#include "core.h"
#include "serialize.h"
#include "sync.h"
#include "uint256.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

// Guards the block tree, every entry's mutable fields, the chain globals below and the
// users of the memory pool. Taken before cs_wallet and cs_vNodes.
extern CCriticalSection cs_main;

// One node of the block tree: everything validation needs about a block without reading
// it. Entries are created on the heap, owned by mapBlockIndex and never freed while the
// process runs (tests excepted: test/reset_hooks.h). Guarded by cs_main.
class CBlockIndex
{
public:
    // Bits of nFlags.
    enum {
        BLOCK_PROOF_OF_STAKE = (1 << 0), // the second transaction is a coinstake
        BLOCK_STAKE_ENTROPY = (1 << 1),  // bit 0 of the block hash
        BLOCK_STAKE_MODIFIER = (1 << 2), // a new 64-bit stake modifier was generated here
    };

    // Points at this entry's key in mapBlockIndex; null only for an entry outside the map.
    const uint256* phashKey;
    CBlockIndex* pprev;
    // Next block along the main chain; null at the tip and off the main chain.
    CBlockIndex* pnext;
    unsigned int nFile;
    // File offset of the block's encoding (the record's size field ends there).
    unsigned int nBlockPos;
    uint256 nCumulativeTrust;
    int nHeight;

    int64_t nMint;
    int64_t nMoneySupply;

    unsigned int nFlags;
    uint64_t nStakeModifier;
    uint256 nStakeModifierV2;

    // Proof-of-stake data: null outpoint and 0 for a proof-of-work block.
    COutPoint prevoutStake;
    unsigned int nStakeTime;

    uint256 hashProof;

    // header
    int nVersion;
    uint256 hashMerkleRoot;
    unsigned int nTime;
    unsigned int nBits;
    unsigned int nNonce;

    // Every field zero or null; prevoutStake is the null outpoint.
    CBlockIndex() { SetNull(); }

    // An entry for a block written at (nFile, nBlockPos): its header fields and, for a
    // proof-of-stake block, the stake flag, the coinstake's first prevout and its time.
    // Links, height, trust and modifiers stay default: the caller files the entry.
    CBlockIndex(unsigned int nFileIn, unsigned int nBlockPosIn, const CBlock& block);

    void SetNull();

    // The header this entry describes; no transactions, empty signature.
    CBlock GetBlockHeader() const;

    uint256 GetBlockHash() const { return phashKey ? *phashKey : uint256(); }
    int64_t GetBlockTime() const { return (int64_t)nTime; }

    // The trust of this block alone, 2^256 / (target + 1); 0 for a target of 0 or below.
    // Defined with the difficulty rules.
    uint256 GetBlockTrust() const;

    bool IsInMainChain() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // Median of the block times of this entry and up to 10 predecessors.
    int64_t GetMedianTimePast() const;
    // What the header time of a block built on this entry must exceed.
    int64_t GetPastTimeLimit() const;

    // Whether nRequired of the nToCheck entries from pstart back have a version of at
    // least minVersion.
    static bool IsSuperMajority(int minVersion, const CBlockIndex* pstart, unsigned int nRequired, unsigned int nToCheck);

    bool IsProofOfWork() const { return !(nFlags & BLOCK_PROOF_OF_STAKE); }
    bool IsProofOfStake() const { return (nFlags & BLOCK_PROOF_OF_STAKE); }
    void SetProofOfStake() { nFlags |= BLOCK_PROOF_OF_STAKE; }

    unsigned int GetStakeEntropyBit() const { return ((nFlags & BLOCK_STAKE_ENTROPY) >> 1); }
    // false (and nothing set) for a bit other than 0 or 1.
    bool SetStakeEntropyBit(unsigned int nEntropyBit)
    {
        if (nEntropyBit > 1)
            return false;
        nFlags |= (nEntropyBit ? BLOCK_STAKE_ENTROPY : 0);
        return true;
    }

    bool GeneratedStakeModifier() const { return (nFlags & BLOCK_STAKE_MODIFIER); }
    void SetStakeModifier(uint64_t nModifier, bool fGeneratedStakeModifier)
    {
        nStakeModifier = nModifier;
        if (fGeneratedStakeModifier)
            nFlags |= BLOCK_STAKE_MODIFIER;
    }

    std::string ToString() const;
};

// The stored form of an entry: the entry's fields (its pointers carry no meaning here)
// and the hashes of the block, its predecessor and its main-chain successor. The byte
// layout is the "blockindex" record of the index database: 252 bytes for a
// proof-of-work block, 292 with the three stake fields.
class CDiskBlockIndex : public CBlockIndex
{
public:
    // As last computed by GetBlockHash; 0 until then.
    mutable uint256 hashBlock;
    uint256 hashPrevBlock;
    uint256 hashNextBlock;

    CDiskBlockIndex() {}
    // Copies every field; hashBlock starts at 0, so the record written gets a fresh hash.
    explicit CDiskBlockIndex(const CBlockIndex* pindex);

    // The leading version is the writer's stream version, read and ignored; the stake
    // fields are present only with the proof-of-stake flag, and reading a record without
    // them leaves the null outpoint and time 0.
    IMPLEMENT_SERIALIZE(
        if (!(nType & STREAM_HASH))
            READWRITE(nVersion);

        READWRITE(hashNextBlock);
        READWRITE(nFile);
        READWRITE(nBlockPos);
        READWRITE(nHeight);
        READWRITE(nMint);
        READWRITE(nMoneySupply);
        READWRITE(nFlags);
        READWRITE(nStakeModifier);
        READWRITE(nStakeModifierV2);
        if (IsProofOfStake()) {
            READWRITE(prevoutStake);
            READWRITE(nStakeTime);
        } else if (fRead) {
            const_cast<CDiskBlockIndex*>(this)->prevoutStake.SetNull();
            const_cast<CDiskBlockIndex*>(this)->nStakeTime = 0;
        }
        READWRITE(hashProof);

        READWRITE(this->nVersion);
        READWRITE(hashPrevBlock);
        READWRITE(hashMerkleRoot);
        READWRITE(nTime);
        READWRITE(nBits);
        READWRITE(nNonce);
        READWRITE(hashBlock);)

    // The stored hash when fUseFastIndex is on, the header is over a day old and a hash
    // is stored; otherwise hashes the header (scrypt for versions 6 and below) and
    // remembers the result in hashBlock.
    uint256 GetBlockHash() const;

    std::string ToString() const;
};

// Every known block and every blank entry (a hash named by a loaded record that has no
// record of its own). Ordered by hash.
extern std::map<uint256, CBlockIndex*> mapBlockIndex GUARDED_BY(cs_main);
extern CBlockIndex* pindexGenesisBlock GUARDED_BY(cs_main);
extern CBlockIndex* pindexBest GUARDED_BY(cs_main);
extern int nBestHeight GUARDED_BY(cs_main);
extern uint256 hashBestChain GUARDED_BY(cs_main);
extern uint256 nBestChainTrust GUARDED_BY(cs_main);
extern uint256 nBestInvalidTrust GUARDED_BY(cs_main);
// Node-clock time at which the tip last changed.
extern int64_t nTimeBestReceived;
// (prevoutStake, nStakeTime) of every proof-of-stake entry.
extern std::set<std::pair<COutPoint, unsigned int>> setStakeSeen GUARDED_BY(cs_main);
// From -fastindex (default on): lets index loading trust stored hashes of old blocks.
extern bool fUseFastIndex;

// The block the entry names, checked against its hash; without transactions only the
// header held by the entry, with no file read.
bool ReadBlockFromDisk(CBlock& block, const CBlockIndex* pindex, bool fReadTransactions = true);
// The block the entry names with its transactions, checked against the entry's hash
// only: for blocks the node has accepted (a wallet rescan reads thousands), whose proof
// of work was checked then; a damaged header no longer has the entry's hash.
bool ReadAcceptedBlockFromDisk(CBlock& block, const CBlockIndex* pindex);

// The main-chain entry at nHeight, or null when the height is outside 0..nBestHeight or
// the main chain is broken there. Walks from the nearest of the genesis, the tip and
// the last result. The caller holds cs_main.
CBlockIndex* FindBlockByHeight(int nHeight);
// Forgets the last FindBlockByHeight result; whoever changes the main chain calls it.
void ClearFindBlockByHeightCache();

#endif // QUARNEL_CHAIN_H
