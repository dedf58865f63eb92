// Block assembly: a block template on the current best block, filled from the memory
// pool by fee per 1000 bytes within the size, signature-operation and time limits, for
// the staking thread (proof of stake) and the mining commands (proof of work); the
// extra nonce that varies a proof-of-work coinbase; the hashing buffers of the getwork
// protocol; and the submission of a solved proof-of-work block.
//
// A template is a private copy owned by its caller. CreateNewBlock holds cs_main and
// then the pool's lock while it selects; CheckWork holds cs_main from its staleness check
// through ProcessBlock and takes cs_wallet inside it.
#ifndef QUARNEL_MINER_H
#define QUARNEL_MINER_H

#include "script.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CBlock;
class CBlockIndex;
class CReserveKey;
class CTransaction;
class CWallet;

// Appended to every coinbase input script this node writes; empty.
extern const CScript COINBASE_FLAGS;

// Transactions (without the coinbase) and the size counter of the last template; read
// by the mining commands.
extern std::atomic<uint64_t> nLastBlockTx;
extern std::atomic<uint64_t> nLastBlockSize;

// -blockmaxsize default, and the ceiling every value is clamped to.
static const unsigned int DEFAULT_BLOCK_MAX_SIZE = 250000;
static const unsigned int BLOCK_MAX_SIZE_CEILING = 999000;
// The coinbase's own room: the size counter starts here, as the operation counter
// starts at BLOCK_SIGOPS_RESERVED.
static const unsigned int BLOCK_SIZE_RESERVED = 1000;
static const unsigned int BLOCK_SIGOPS_RESERVED = 100;
// A template holds fewer signature operations than this.
static const unsigned int MAX_BLOCK_SIGOPS_GEN = 20000;

// The size limits of a template from -blockmaxsize and -blockminsize (each taken as an
// unsigned 32-bit number): the maximum between 1000 and 999000, the minimum at most the
// maximum.
unsigned int GetBlockMaxSizeOption();
unsigned int GetBlockMinSizeOption(unsigned int nBlockMaxSize);

// A new template on the tip. Proof of stake: the coinbase pays nothing (its input script
// is the new height) and reservekey is not used. Proof of work: the coinbase pays the
// reward to a key reserved from reservekey; null when none can be reserved. pFees, when
// given, receives the fees of the chosen transactions.
std::unique_ptr<CBlock> CreateNewBlock(CReserveKey& reservekey, bool fProofOfStake = false, int64_t* pFees = nullptr);

// What a proof-of-stake template keeps once it is dated nTime (a block may hold no
// transaction dated after itself): vtxKept gets its transactions, the coinbase first and
// in their order, without those dated after nTime and those that spend their outputs;
// nFeesKept gets nFees, the fees of the whole template, less the fees of those left out
// (their inputs read from the template, the memory pool or the transaction index). False
// when such an input can no longer be read: the pool moved on and the template is stale.
// Takes cs_main only to read such an input.
bool KeepTransactionsUpTo(const CBlock& block, unsigned int nTime, int64_t nFees, std::vector<CTransaction>& vtxKept,
                          int64_t& nFeesKept);

// Counts nExtraNonce up (from 1 again when the block's previous block changed since the
// last call), writes the new height, the nonce and COINBASE_FLAGS into the coinbase's
// input script and rebuilds the merkle root. The remembered previous block is
// process-wide: the caller holds cs_main.
void IncrementExtraNonce(CBlock* pblock, const CBlockIndex* pindexPrev, unsigned int& nExtraNonce);

// The standard SHA-256 initial hash values (FIPS 180-4).
extern const uint32_t pSHA256InitState[8];

// One SHA-256 compression of the 64 bytes at pinput, whose 32-bit words are byte-reversed
// first, starting from the eight words at pinit; the eight resulting words go to pstate
// in host order.
void SHA256Transform(void* pstate, const void* pinput, const void* pinit);

// The getwork buffers of a block: pdata (128 bytes: the header, SHA-256 padding for 80
// bytes, every 32-bit word byte-reversed), phash1 (64 bytes: room for a hash, padding
// for 32 bytes, words byte-reversed) and pmidstate (32 bytes: the SHA-256 state after
// the header's first 64 bytes).
void FormatHashBuffers(const CBlock* pblock, unsigned char* pmidstate, unsigned char* pdata, unsigned char* phash1);

// Submits a solved proof-of-work block: false, logged, for a proof-of-stake block, a
// hash above the target or a block no longer on the tip (the key is then not kept);
// otherwise keeps the reserved key and hands the block to ProcessBlock.
bool CheckWork(CBlock* pblock, CWallet& wallet, CReserveKey& reservekey);

#endif // QUARNEL_MINER_H
