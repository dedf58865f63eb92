// The way in for every block, from peers, block files, the staker and RPC: ProcessBlock
// refuses duplicates and reused stakes, checks the signature's encoding and the
// context-free rules (CheckBlock), keeps a block whose parent is unknown in the orphan
// pool and asks the peer for what is missing, and hands the rest to AcceptBlock, which
// checks the block against its parent, writes it to the block files, adds it to the
// block tree (which may move the best chain) and announces a new tip. Orphans waiting
// for an accepted block follow it in.
//
// A refused block has its nDoSScore raised; the network layer adds a non-zero score to
// the sending peer's misbehaviour. Everything here runs under cs_main.
#ifndef QUARNEL_BLOCKACCEPT_H
#define QUARNEL_BLOCKACCEPT_H

#include "core.h"
#include "uint256.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

class CBlockIndex;
class CNode;

// Most transactions in a block, and its largest serialized size in bytes.
static const unsigned int MAX_BLOCK_SIZE = 1000000;
// Most legacy signature operations over a block's transactions.
static const unsigned int MAX_BLOCK_SIGOPS = 20000;
// Peers from this protocol version on are scored for a badly encoded block signature.
static const int BLOCK_SIG_ENCODING_SCORE_VERSION = 20000;
// Default of -maxorphanblocksmib: the orphan pool's limit in MiB of serialized blocks.
static const int64_t DEFAULT_MAX_ORPHAN_BLOCKS_MIB = 40;

// A block whose parent is not known yet, kept in its disk encoding (version 160100).
// Owned by mapOrphanBlocks; created by ProcessBlock and deleted when it is accepted,
// refused or evicted.
class COrphanBlock
{
public:
    uint256 hashBlock;
    uint256 hashPrevBlock;
    // The block's GetProofOfStake(): null outpoint and 0 for proof of work.
    std::pair<COutPoint, unsigned int> stake;
    std::vector<unsigned char> vchBlockBytes;

    COrphanBlock() : stake(COutPoint(), 0) {}
};

// The orphan pool, guarded by cs_main: the records by block hash (owning), the same
// records by previous-block hash, the stakes of the proof-of-stake orphans, and the sum
// of the records' byte counts.
extern std::map<uint256, COrphanBlock*> mapOrphanBlocks;
extern std::multimap<uint256, COrphanBlock*> mapOrphanBlocksByPrev;
extern std::set<std::pair<COutPoint, unsigned int>> setStakeSeenOrphan;
extern uint64_t nOrphanBlocksSize;

// Set by the block import while it reads external block files; read by any thread.
extern std::atomic<bool> fImporting;

// Takes a block from pfrom (null for a block not from a peer: import, staker, RPC,
// tests). True when the block was accepted or kept as an orphan, or, from no peer, had
// an unknown parent and was dropped. May rewrite a high-S block signature to low S.
// Scores the peer directly only for a timestamp before the sync checkpoint (1) and a
// badly encoded signature (100); everything else is left in pblock->nDoSScore for the
// caller to report. The caller holds cs_main.
bool ProcessBlock(CNode* pfrom, CBlock* pblock);

// The context-free checks: size, proof of work, time, coinbase and coinstake shape,
// block signature, transactions, duplicates, sig-ops, merkle root. Raises the block's
// nDoSScore on most failures.
bool CheckBlock(const CBlock& block, bool fCheckPOW = true, bool fCheckMerkleRoot = true, bool fCheckSig = true);

// A proof-of-work block must carry no signature; a proof-of-stake block a signature of
// its hash by the key its coinstake's second output pays (a pay-to-key output, or after
// the time switch OP_RETURN followed by the key).
bool CheckBlockSignature(const CBlock& block);

// Whether the block signature is strict DER (and with fLowS also has a low S) for a
// proof-of-stake block, or empty for a proof-of-work block. Also used when serving
// blocks to peers.
bool IsCanonicalBlockSignature(const CBlock* pblock, bool fLowS);

// The checks that need the parent entry, then storage: block files, the block tree (and
// maybe a new best chain), and the announcement of a new tip to peers. The caller holds
// cs_main.
bool AcceptBlock(const CBlock& block);

// The oldest orphan of the orphan chain that hash belongs to (hash itself when it is no
// orphan's). The caller holds cs_main.
uint256 GetOrphanRoot(const uint256& hash);
// The block the orphan chain of pblockOrphan is missing. The caller holds cs_main.
uint256 WantedByOrphan(const COrphanBlock* pblockOrphan);

// Asks the peer for the blocks after pindexBegin up to hashEnd ("getblocks" with a
// locator from pindexBegin), unless that is exactly what was asked of it last. Here
// because the locator is built from the block tree; message handling calls it too. The
// caller holds cs_main.
void PushGetBlocks(CNode* pnode, CBlockIndex* pindexBegin, const uint256& hashEnd);

// Frees every orphan and empties the pool (shutdown and tests). The caller holds
// cs_main.
void ClearOrphanBlocks();

#endif // QUARNEL_BLOCKACCEPT_H
