/*
 * Builds block templates from the memory pool, adapts them for mining or staking, and submits
 * solved proof-of-work blocks. CreateNewBlock selects transactions by fee rate, placing parents
 * before the children that spend them, and the later steps rely on that order. For proof of work,
 * IncrementExtraNonce must follow, since it writes the coinbase script and the merkle root; only
 * then can FormatHashBuffers lay out the header for external miners. CheckWork takes the solved
 * block and passes it to ProcessBlock if it still extends the tip. KeepTransactionsUpTo cuts a
 * template down to an earlier block time and corrects its fees.
 */
#include "miner.h"

#include "bignum.h"
#include "main.h"
#include "standard.h"
#include "timedata.h"
#include "txdb-leveldb.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "wallet.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <list>
#include <map>
#include <set>
#include <vector>

const CScript COINBASE_FLAGS;

// Figures of the last template filled. They are atomic, so a reader needs no cs_main. The count
// leaves out the coinbase, while the size includes BLOCK_SIZE_RESERVED.
std::atomic<uint64_t> nLastBlockTx{0};
std::atomic<uint64_t> nLastBlockSize{0};

// The initial hash value of SHA-256, from which FormatHashBuffers computes the midstate.
const uint32_t pSHA256InitState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

namespace {

// A pool transaction that spends outputs of other pool transactions: it enters the
// queue only once every one of them has been placed in the template.
struct COrphan {
    // Points into mempool.mapTx, so it is valid only while mempool.cs is held.
    const CTransaction* ptxOrphan;
    std::set<uint256> setAwaitedTxids;
    double dOrphanFeePerKb;

    explicit COrphan(const CTransaction* ptxIn) : ptxOrphan(ptxIn), dOrphanFeePerKb(0) {}
};

typedef std::pair<double, const CTransaction*> TxFeePerKb;

// Max-heap on the fee per 1000 bytes.
struct TxPriorityCompare {
    bool operator()(const TxFeePerKb& a, const TxFeePerKb& b) const { return a.first < b.first; }
};

// The test pool's entries that one candidate reads and writes: those of the transactions
// its inputs spend. Fetching and connecting against this small copy and writing it back
// on success gives the same result as working on a copy of the whole pool, without
// copying the pool for every candidate.
std::map<uint256, CTxIndex> CandidateView(const CTransaction& tx, const std::map<uint256, CTxIndex>& mapTestPool)
{
    std::map<uint256, CTxIndex> mapView;
    for (const CTxIn& txin : tx.vin) {
        std::map<uint256, CTxIndex>::const_iterator mi = mapTestPool.find(txin.prevout.hash);
        if (mi != mapTestPool.end())
            mapView.insert(*mi);
    }
    return mapView;
}

// Reverses the bytes of each 4-byte word, so 01 02 03 04 becomes 04 03 02 01. A second call
// restores the input; a tail shorter than 4 bytes is left as it is.
void ByteReverseWords(unsigned char* p, size_t nBytes)
{
    for (size_t i = 0; i + 4 <= nBytes; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

} // namespace

unsigned int GetBlockMaxSizeOption()
{
    // Taken as unsigned on purpose: a negative value wraps to a large one and is clamped.
    const unsigned int nSize = (unsigned int)GetArg("-blockmaxsize", (int64_t)DEFAULT_BLOCK_MAX_SIZE);
    if (nSize > BLOCK_MAX_SIZE_CEILING - 1)
        return BLOCK_MAX_SIZE_CEILING;
    return std::max(nSize, BLOCK_SIZE_RESERVED);
}

unsigned int GetBlockMinSizeOption(unsigned int nBlockMaxSize)
{
    // A negative value wraps to a large one here too and ends as nBlockMaxSize, which lets cheap
    // transactions fill the whole block. The default of 0 gives them no room at all.
    const unsigned int nSize = (unsigned int)GetArg("-blockminsize", (int64_t)0);
    return std::min(nSize, nBlockMaxSize);
}

// Returns null when the reserve key cannot supply a public key. A proof-of-work template pays that
// key the reward including fees; a proof-of-stake one gets an empty coinbase output, and its
// caller learns the fees through pFees. The merkle root is not set here in either case.
std::unique_ptr<CBlock> CreateNewBlock(CReserveKey& reservekey, bool fProofOfStake, int64_t* pFees)
{
    std::unique_ptr<CBlock> pblock = std::make_unique<CBlock>();

    // The coinbase's time is the moment of its construction.
    CTransaction txNew;
    txNew.vin.resize(1);
    txNew.vin[0].prevout.SetNull();
    txNew.vout.resize(1);
    if (!fProofOfStake) {
        CPubKey pubkey;
        if (!reservekey.GetReservedKey(pubkey))
            return nullptr;
        txNew.vout[0].scriptPubKey = GetScriptForDestination(CTxDestination(pubkey.GetID()));
    }

    const unsigned int nBlockMaxSize = GetBlockMaxSizeOption();
    const unsigned int nBlockMinSize = GetBlockMinSizeOption(nBlockMaxSize);
    int64_t nMinTxFee = MIN_TX_FEE;
    if (mapArgs.count("-mintxfee")) {
        int64_t nParsed = 0;
        // An amount that does not parse leaves MIN_TX_FEE in force.
        if (ParseMoney(mapArgs["-mintxfee"], nParsed))
            nMinTxFee = nParsed;
    }
    const bool fPrintPriority = fDebug && GetBoolArg("-printpriority", false);

    int64_t nFees = 0;
    {
        // The tip, the index and the pool must not move while the template is filled.
        LOCK(cs_main);
        const CBlockIndex* pindexPrev = pindexBest;
        const int nHeight = pindexPrev->nHeight + 1;

        if (fProofOfStake) {
            txNew.vin[0].scriptSig = (CScript() << nHeight) + COINBASE_FLAGS;
            // Heights 1 to 16 are one opcode, and a coinbase script needs two bytes at
            // least: the test network stakes from height 11 on.
            if (txNew.vin[0].scriptSig.size() < 2)
                txNew.vin[0].scriptSig << OP_0;
            assert(txNew.vin[0].scriptSig.size() <= 100);
            txNew.vout[0].SetEmpty();
        }
        pblock->vtx.push_back(txNew);
        const uint32_t nCoinbaseTime = pblock->vtx[0].nTime;

        pblock->nBits = GetNextTargetRequired(pindexPrev, fProofOfStake);

        // Taken after cs_main and held until the template is complete: the queue and the orphan
        // records keep pointers to transactions inside the pool.
        LOCK(mempool.cs);
        CTxDB txdb("r");

        // A list, because mapDependers and porphan point at its elements; a vector would move them
        // as it grows.
        std::list<COrphan> vOrphan;
        std::map<uint256, std::vector<COrphan*>> mapDependers;
        std::vector<TxFeePerKb> vecQueue;
        vecQueue.reserve(mempool.mapTx.size());

        const int64_t nAdjustedTime = GetAdjustedTime();
        for (std::map<uint256, CTransaction>::const_iterator mi = mempool.mapTx.begin(); mi != mempool.mapTx.end(); ++mi) {
            const CTransaction& tx = mi->second;
            if (tx.IsCoinBase() || tx.IsCoinStake() || !IsFinalTx(tx, nHeight, nAdjustedTime))
                continue;

            COrphan* porphan = nullptr;
            int64_t nTotalIn = 0;
            bool fMissingInputs = false;
            for (const CTxIn& txin : tx.vin) {
                CTransaction txPrev;
                CTxIndex txindex;
                // A parent readable from disk adds its value and needs no waiting. Only a parent
                // found in the pool makes this transaction an orphan.
                if (ReadTransactionFromDisk(txPrev, txdb, txin.prevout, txindex)) {
                    nTotalIn += txPrev.vout[txin.prevout.n].nValue;
                    continue;
                }
                std::map<uint256, CTransaction>::const_iterator mp = mempool.mapTx.find(txin.prevout.hash);
                if (mp == mempool.mapTx.end() || txin.prevout.n >= mp->second.vout.size()) {
                    // The pool only holds transactions whose inputs exist.
                    LogPrintf("ERROR: mempool transaction missing input\n");
                    fMissingInputs = true;
                    // The record must leave every waiting list before pop_back destroys it, or
                    // mapDependers would keep a dangling pointer. It is the last element, since
                    // each transaction adds at most one.
                    if (porphan) {
                        for (const uint256& hashAwaited : porphan->setAwaitedTxids) {
                            std::vector<COrphan*>& vWaiting = mapDependers[hashAwaited];
                            vWaiting.erase(std::remove(vWaiting.begin(), vWaiting.end(), porphan), vWaiting.end());
                        }
                        vOrphan.pop_back();
                    }
                    break;
                }
                if (!porphan) {
                    vOrphan.push_back(COrphan(&tx));
                    porphan = &vOrphan.back();
                }
                // One record per awaited transaction, however many of its outputs are spent.
                if (porphan->setAwaitedTxids.insert(txin.prevout.hash).second)
                    mapDependers[txin.prevout.hash].push_back(porphan);
                nTotalIn += mp->second.vout[txin.prevout.n].nValue;
            }
            if (fMissingInputs)
                continue;

            const unsigned int nTxSize = tx.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
            // A fee of 20000 on 500 bytes gives 40000 per 1000 bytes.
            const double dFeePerKb = double(nTotalIn - tx.GetValueOut()) / (double(nTxSize) / 1000.0);
            if (porphan)
                porphan->dOrphanFeePerKb = dFeePerKb;
            else
                vecQueue.push_back(TxFeePerKb(dFeePerKb, &tx));
        }

        // The index entries as the transactions placed so far leave them, so a later candidate can
        // spend their outputs but not an output they already spent.
        std::map<uint256, CTxIndex> mapTestPool;
        uint64_t nBlockSize = BLOCK_SIZE_RESERVED;
        uint64_t nBlockTx = 0;
        unsigned int nBlockSigOps = BLOCK_SIGOPS_RESERVED;

        TxPriorityCompare comparer;
        std::make_heap(vecQueue.begin(), vecQueue.end(), comparer);

        while (!vecQueue.empty()) {
            const double dFeePerKb = vecQueue.front().first;
            // Refers to the pool's transaction, not to the queue element, so it outlives the pop
            // below.
            const CTransaction& tx = *vecQueue.front().second;
            std::pop_heap(vecQueue.begin(), vecQueue.end(), comparer);
            vecQueue.pop_back();

            const unsigned int nTxSize = tx.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
            // Skips rather than stops, because a smaller transaction further down may fit. With a
            // maximum of 250000 and 249000 used, 1000 bytes are refused and 999 accepted. A
            // skipped transaction never releases its dependers, so no child enters without its
            // parent.
            if (nBlockSize + nTxSize >= nBlockMaxSize)
                continue;

            // The legacy count needs no inputs, so it can rule a candidate out before the costly
            // fetch. The P2SH count is added once the inputs are known, and the limit is tested
            // again.
            unsigned int nTxSigOps = GetLegacySigOpCount(tx);
            if (nBlockSigOps + nTxSigOps >= MAX_BLOCK_SIGOPS_GEN)
                continue;

            // A transaction dated after the block (or, for proof of stake, after the
            // coinbase that sets the block's time) would make the block invalid.
            if (tx.nTime > nAdjustedTime || (fProofOfStake && tx.nTime > nCoinbaseTime))
                continue;

            const int64_t nMinFee = GetMinFee(tx, (unsigned int)nBlockSize, GMF_BLOCK, 0);

            // Cheap transactions only fill the block up to the minimum size.
            if (dFeePerKb < (double)nMinTxFee && nBlockSize + nTxSize >= nBlockMinSize)
                continue;

            std::map<uint256, CTxIndex> mapTestPoolTmp = CandidateView(tx, mapTestPool);
            MapPrevTx mapInputs;
            bool fInvalid = false;
            if (!FetchInputs(tx, txdb, mapTestPoolTmp, false, true, mapInputs, fInvalid))
                continue;

            const int64_t nTxFees = GetValueIn(tx, mapInputs) - tx.GetValueOut();
            if (nTxFees < nMinFee)
                continue;

            nTxSigOps += GetP2SHSigOpCount(tx, mapInputs);
            if (nBlockSigOps + nTxSigOps >= MAX_BLOCK_SIGOPS_GEN)
                continue;

            if (!ConnectInputs(tx, txdb, mapInputs, mapTestPoolTmp, MempoolTxPos(), pindexPrev, false, true,
                               EVAL_MANDATORY_FLAGS))
                continue;
            const uint256 hashTx = tx.GetHash();
            // Gives the transaction its own entry, with a slot per output, so that its dependers
            // can fetch it although it is not on disk.
            mapTestPoolTmp[hashTx] = CTxIndex(MempoolTxPos(), tx.vout.size());
            // The candidate's view is merged only here, after the last check that can refuse it; a
            // refusal above leaves mapTestPool unchanged.
            for (std::map<uint256, CTxIndex>::value_type& entry : mapTestPoolTmp)
                mapTestPool[entry.first] = std::move(entry.second);

            pblock->vtx.push_back(tx);
            nBlockSize += nTxSize;
            ++nBlockTx;
            nBlockSigOps += nTxSigOps;
            nFees += nTxFees;

            if (fPrintPriority)
                LogPrintf("feeperkb %.1f txid %s\n", dFeePerKb, hashTx.ToString());

            std::map<uint256, std::vector<COrphan*>>::iterator md = mapDependers.find(hashTx);
            if (md != mapDependers.end()) {
                for (COrphan* porphan : md->second) {
                    if (porphan->setAwaitedTxids.empty())
                        continue;
                    // An orphan awaiting A and B keeps waiting for B when A is placed, and joins
                    // the queue when B is. From then on it competes at its own fee rate, which may
                    // be higher than its parents'.
                    porphan->setAwaitedTxids.erase(hashTx);
                    if (porphan->setAwaitedTxids.empty()) {
                        vecQueue.push_back(TxFeePerKb(porphan->dOrphanFeePerKb, porphan->ptxOrphan));
                        std::push_heap(vecQueue.begin(), vecQueue.end(), comparer);
                    }
                }
            }
        }

        nLastBlockTx = nBlockTx;
        nLastBlockSize = nBlockSize;
        if (fPrintPriority)
            LogPrintf("CreateNewBlock(): total size %u\n", nBlockSize);

        // The reward can be set only now, when nFees covers every transaction placed.
        if (!fProofOfStake)
            pblock->vtx[0].vout[0].nValue = GetProofOfWorkReward(nFees);
        if (pFees)
            *pFees = nFees;

        pblock->hashPrevBlock = pindexPrev->GetBlockHash();
        // If GetPastTimeLimit gives 1000, a GetMaxTransactionTime of 990 yields 1001 and one of
        // 1010 yields 1010.
        pblock->nTime = (uint32_t)std::max<int64_t>(pindexPrev->GetPastTimeLimit() + 1, pblock->GetMaxTransactionTime());
        if (!fProofOfStake)
            UpdateTime(*pblock, pindexPrev);
        pblock->nNonce = 0;
    }
    return pblock;
}

// Copies to vtxKept the transactions dated no later than nTime, leaving out also those that spend
// one left out. A single pass is enough because parents come before their children in the
// template. On false an input's value could not be found, and both outputs are incomplete and must
// not be used.
bool KeepTransactionsUpTo(const CBlock& block, unsigned int nTime, int64_t nFees, std::vector<CTransaction>& vtxKept,
                          int64_t& nFeesKept)
{
    vtxKept.clear();
    nFeesKept = nFees;
    // Earlier transactions of the template by id: a later one may spend them.
    std::map<uint256, const CTransaction*> mapTemplate;
    std::set<uint256> setLeftOut;
    for (size_t i = 0; i < block.vtx.size(); i++) {
        const CTransaction& tx = block.vtx[i];
        const uint256 hash = tx.GetHash();
        mapTemplate[hash] = &tx;
        // The coinbase takes the block's time.
        bool fLeaveOut = i > 0 && tx.nTime > nTime;
        for (const CTxIn& txin : tx.vin)
            fLeaveOut = fLeaveOut || setLeftOut.count(txin.prevout.hash) > 0;
        if (!fLeaveOut) {
            vtxKept.push_back(tx);
            continue;
        }

        int64_t nValueIn = 0;
        for (const CTxIn& txin : tx.vin) {
            CTransaction txPrevRead;
            const CTransaction* ptxPrev = &txPrevRead;
            std::map<uint256, const CTransaction*>::const_iterator mi = mapTemplate.find(txin.prevout.hash);
            // The template is searched first, since a parent may be another of its transactions,
            // kept or left out. GetTransaction covers the rest and locks cs_main itself.
            if (mi != mapTemplate.end()) {
                ptxPrev = mi->second;
            } else {
                uint256 hashBlock;
                if (!GetTransaction(txin.prevout.hash, txPrevRead, hashBlock))
                    return false;
            }
            if (txin.prevout.n >= ptxPrev->vout.size())
                return false;
            nValueIn += ptxPrev->vout[txin.prevout.n].nValue;
        }
        // Takes off the fee of the transaction left out: with nFees at 500, inputs of 1000 and
        // outputs of 900 leave 400.
        nFeesKept -= nValueIn - tx.GetValueOut();
        setLeftOut.insert(hash);
    }
    return true;
}

// Changes the coinbase, and through it the merkle root, which gives the miner a fresh range of
// header nonces to try. Header data or a midstate taken from the block before this call no longer
// matches it.
void IncrementExtraNonce(CBlock* pblock, const CBlockIndex* pindexPrev, unsigned int& nExtraNonce)
{
    AssertLockHeld(cs_main);
    // One value shared by all callers: a block on a different parent restarts the caller's
    // counter, so the first script built on it carries 1.
    static uint256 hashPrevBlock; // guarded by cs_main
    if (hashPrevBlock != pblock->hashPrevBlock) {
        nExtraNonce = 0;
        hashPrevBlock = pblock->hashPrevBlock;
    }
    ++nExtraNonce;
    const int nHeight = pindexPrev->nHeight + 1;
    pblock->vtx[0].vin[0].scriptSig = (CScript() << nHeight << CBigNum(nExtraNonce).getvch()) + COINBASE_FLAGS;
    assert(pblock->vtx[0].vin[0].scriptSig.size() <= 100);
    // Must come after the script is set, because the root depends on the coinbase's hash.
    pblock->hashMerkleRoot = pblock->BuildMerkleTree();
}

// Runs one SHA-256 compression over a 64-byte block, without padding or a final length. pinput
// holds byte-reversed words, as FormatHashBuffers leaves them; pinit and pstate are eight 32-bit
// words in the machine's own byte order.
void SHA256Transform(void* pstate, const void* pinput, const void* pinit)
{
    unsigned char data[SHA256_CBLOCK];
    std::memcpy(data, pinput, sizeof(data));
    ByteReverseWords(data, sizeof(data));

    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    std::memcpy(ctx.h, pinit, sizeof(ctx.h));
    SHA256_Transform(&ctx, data);
    std::memcpy(pstate, ctx.h, sizeof(ctx.h));
}

// The caller provides 32 bytes for pmidstate, 128 for pdata and 64 for phash1.
void FormatHashBuffers(const CBlock* pblock, unsigned char* pmidstate, unsigned char* pdata, unsigned char* phash1)
{
    // The header padded as SHA-256 pads an 80-byte message: 0x80, zeros, then the length
    // in bits (640) as a 64-bit big-endian number.
    std::memset(pdata, 0, 128);
    pblock->GetHeaderBytes(pdata);
    pdata[80] = 0x80;
    // 640 is 0x0280, so its two low bytes fill the last two places of the block.
    pdata[126] = 0x02;
    pdata[127] = 0x80;

    // Room for the first hash, padded for a 32-byte message (256 bits).
    std::memset(phash1, 0, 64);
    phash1[32] = 0x80;
    // 256 is 0x0100: byte 62 holds the 1 and byte 63 stays zero.
    phash1[62] = 0x01;

    // Getwork clients read the buffers as 32-bit big-endian words.
    ByteReverseWords(pdata, 128);
    ByteReverseWords(phash1, 64);

    // SHA256Transform reverses the words back, so this compresses the header's first 64
    // bytes as they are.
    SHA256Transform(pmidstate, pdata, pSHA256InitState);
}

bool CheckWork(CBlock* pblock, CWallet& wallet, CReserveKey& reservekey)
{
    const uint256 hashBlock = pblock->GetHash();
    const uint256 hashProof = pblock->GetPoWHash();
    const uint256 hashTarget = CBigNum().SetCompact(pblock->nBits).getuint256();

    if (pblock->IsProofOfStake())
        return error("CheckWork() : %s is not a proof-of-work block", hashBlock.GetHex());
    // A hash equal to the target passes.
    if (hashProof > hashTarget)
        return error("CheckWork() : proof-of-work not meeting target");

    LogPrintf("CheckWork() : new proof-of-work block found  \n  proof hash: %s  \ntarget: %s\n", hashProof.GetHex(),
              hashTarget.GetHex());
    LogPrintf("%s\n", pblock->ToString());
    LogPrintf("generated %s\n", FormatMoney(pblock->vtx[0].vout[0].nValue));

    // Held through ProcessBlock, so the tip cannot move between the stale test and the submission.
    LOCK(cs_main);
    if (pblock->hashPrevBlock != hashBestChain)
        return error("CheckWork() : generated block is stale");

    // The key is kept before the block is submitted, so it stays used even if ProcessBlock then
    // refuses the block. A stale block returns earlier and does not use it up.
    reservekey.KeepKey();
    {
        // Taken inside cs_main and released before ProcessBlock runs.
        LOCK(wallet.cs_wallet);
        wallet.mapTxRequests[hashBlock] = 0;
    }

    if (!ProcessBlock(nullptr, pblock))
        return error("CheckWork() : ProcessBlock, block not accepted");
    return true;
}
