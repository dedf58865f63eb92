// Chain query commands, the difficulty, hash-rate and stake-weight estimators, and the
// block form. Every command runs under cs_main, taken by the dispatcher.
#include "rpcserver.h"

#include "chainparams.h"
#include "main.h"
#include "strprintf.h"
#include "utilstrencodings.h"
#include "utiltime.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

using namespace json;

// Scales nBits against mantissa 65535 with exponent 29: 0x1d00ffff gives 1.0, 0x1c00ffff gives 256
// and 0x1e00ffff gives 1/256. A null index means the last proof-of-work block back from the tip,
// or 1.0 when there is no tip.
double GetDifficulty(const CBlockIndex* blockindex)
{
    AssertLockHeld(cs_main);
    if (blockindex == nullptr) {
        if (pindexBest == nullptr)
            return 1.0;
        blockindex = GetLastBlockIndex(pindexBest, false);
    }

    const unsigned int nMantissa = blockindex->nBits & 0x00ffffff;
    // A header with a zero mantissa has no target; only a stored block can carry one,
    // and the writer shows the infinity as null.
    if (nMantissa == 0)
        return std::numeric_limits<double>::infinity();

    int nShift = (blockindex->nBits >> 24) & 0xff;
    double dDiff = 65535.0 / (double)nMantissa;
    // One exponent step is one byte of the target, a factor of 256; at most one of the two loops
    // runs.
    while (nShift < 29) {
        dDiff *= 256.0;
        nShift++;
    }
    while (nShift > 29) {
        dDiff *= 0.00390625;
        nShift--;
    }
    return dDiff;
}

// Divides the last proof-of-work difficulty by a smoothed block spacing, giving millions of hashes
// per second. Each call below LastPowHeight walks the main chain from genesis, so its cost grows
// with the chain.
double GetPoWMHashPS()
{
    AssertLockHeld(cs_main);
    if (pindexBest && pindexBest->nHeight >= Params().LastPowHeight())
        return 0;

    int64_t nTargetSpacingWork = 30;
    const CBlockIndex* pindexPrevWork = pindexGenesisBlock;
    for (const CBlockIndex* pindex = pindexGenesisBlock; pindex; pindex = pindex->pnext) {
        if (!pindex->IsProofOfWork())
            continue;
        // Made signed before subtracting, so a block stamped earlier than the previous
        // proof-of-work block gives a negative gap, not a huge one.
        const int64_t nActualSpacingWork = (int64_t)pindex->nTime - (int64_t)pindexPrevWork->nTime;
        // A moving average in whole seconds: the old value weighs 71/73, the new gap 2/73. From
        // 30, a gap of 103 gives (2130 + 206) / 73 = 32.
        nTargetSpacingWork = ((71 * nTargetSpacingWork) + (2 * nActualSpacingWork)) / 73;
        // The floor keeps short or negative gaps from driving the divisor of the return line to
        // zero or below.
        nTargetSpacingWork = std::max<int64_t>(nTargetSpacingWork, 30);
        pindexPrevWork = pindex;
    }

    // Difficulty 1 stands for 2^32 hashes, here counted in millions; at a spacing of 30 seconds it
    // gives about 143.17.
    return GetDifficulty() * 4294.967296 / (double)nTargetSpacingWork;
}

// Walks back from the tip over at most 72 gaps between neighbouring proof-of-stake blocks and
// divides the summed difficulty times 2^32 by the summed gaps. Difficulty 1 with gaps of 64
// seconds gives 67108864, or 1073741824 after the factor of 16.
double GetPoSKernelPS()
{
    AssertLockHeld(cs_main);
    const int nPoSInterval = 72;
    double dStakeKernelsTriedAvg = 0;
    int nStakesHandled = 0;
    // A 32-bit sum: block times that run backwards wrap it, as they always did.
    uint32_t nStakesTime = 0;

    const CBlockIndex* pindexPrevStake = nullptr;
    for (const CBlockIndex* pindex = pindexBest; pindex && nStakesHandled < nPoSInterval; pindex = pindex->pprev) {
        if (!pindex->IsProofOfStake())
            continue;
        // The first stake block found only opens a gap, so 72 gaps take 73 stake blocks. A gap's
        // work is counted from its newer block, held in pindexPrevStake.
        if (pindexPrevStake) {
            dStakeKernelsTriedAvg += GetDifficulty(pindexPrevStake) * 4294967296.0;
            nStakesTime += pindexPrevStake->nTime - pindex->nTime;
            nStakesHandled++;
        }
        pindexPrevStake = pindex;
    }

    double result = 0;
    // Without a gap, or with gaps that cancel out, the result stays 0 and nothing is divided by
    // zero. The signed cast turns a wrapped 4294967286 back into -10.
    if (nStakesTime)
        result = dStakeKernelsTriedAvg / (double)(int32_t)nStakesTime;

    if (TestNet() || nBestHeight > 0)
        result *= 16;

    return result;
}

// Turns "00a0" into "a0" for '0'. If str holds nothing but chr, the search yields npos, min cuts
// that to the full length and the result is empty; a trust of zero is therefore shown as an empty
// string.
std::string leftTrim(std::string str, char chr)
{
    str.erase(0, std::min(str.find_first_not_of(chr), str.size()));
    return str;
}

// Merges two sources: block supplies the data read from disk, blockindex what the index keeps,
// such as height, trust and chain links. The index entry must not be null, as it is dereferenced
// without a test.
Object blockToJSON(const CBlock& block, const CBlockIndex* blockindex, bool fTxDetails)
{
    AssertLockHeld(cs_main);
    Object result;
    result.reserve(22);
    result.emplace_back("hash", block.GetHash().GetHex());
    // The tip itself counts as one: with the tip at 100, a block at 98 has 3. An entry off the
    // main chain gets -1.
    result.emplace_back("confirmations", blockindex->IsInMainChain() ? nBestHeight - blockindex->nHeight + 1 : -1);
    result.emplace_back("size", block.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION));
    result.emplace_back("height", blockindex->nHeight);
    result.emplace_back("version", block.nVersion);
    result.emplace_back("merkleroot", block.hashMerkleRoot.GetHex());
    result.emplace_back("mint", ValueFromAmount(blockindex->nMint));
    result.emplace_back("time", block.nTime);
    result.emplace_back("nonce", block.nNonce);
    result.emplace_back("bits", strprintf("%08x", block.nBits));
    result.emplace_back("difficulty", GetDifficulty(blockindex));
    result.emplace_back("blocktrust", leftTrim(blockindex->GetBlockTrust().GetHex(), '0'));
    result.emplace_back("chaintrust", leftTrim(blockindex->nCumulativeTrust.GetHex(), '0'));
    if (blockindex->pprev)
        result.emplace_back("previousblockhash", blockindex->pprev->GetBlockHash().GetHex());
    if (blockindex->pnext)
        result.emplace_back("nextblockhash", blockindex->pnext->GetBlockHash().GetHex());

    std::string strFlags = blockindex->IsProofOfStake() ? "proof-of-stake" : "proof-of-work";
    if (blockindex->GeneratedStakeModifier())
        strFlags += " stake-modifier";
    result.emplace_back("flags", std::move(strFlags));
    result.emplace_back("proofhash", blockindex->hashProof.GetHex());
    result.emplace_back("entropybit", (int)blockindex->GetStakeEntropyBit());
    result.emplace_back("modifier", strprintf("%016x", blockindex->nStakeModifier));
    result.emplace_back("modifierv2", blockindex->nStakeModifierV2.GetHex());

    Array txs;
    txs.reserve(block.vtx.size());
    for (const CTransaction& tx : block.vtx) {
        if (fTxDetails) {
            Object entry;
            TxToJSON(tx, uint256(), entry);
            txs.emplace_back(std::move(entry));
        } else {
            txs.emplace_back(tx.GetHash().GetHex());
        }
    }
    result.emplace_back("tx", std::move(txs));

    if (block.IsProofOfStake())
        result.emplace_back("signature", HexStr(block.vchBlockSig.begin(), block.vchBlockSig.end()));

    return result;
}

// This is the tip's height, so genesis at height 0 is not counted; it is also the largest index
// getblockhash accepts.
Value getblockcount(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getblockcount\n"
            "Returns the number of blocks in the longest block chain.");

    return nBestHeight;
}

Value getbestblockhash(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getbestblockhash\n"
            "Returns the hash of the best block in the longest block chain.");

    return hashBestChain.GetHex();
}

Value getdifficulty(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getdifficulty\n"
            "Returns the difficulty as a multiple of the minimum difficulty.");

    Object obj;
    // Without an argument GetDifficulty finds the last proof-of-work block itself; the stake
    // figure needs its block looked up here.
    obj.emplace_back("proof-of-work", GetDifficulty());
    obj.emplace_back("proof-of-stake", GetDifficulty(GetLastBlockIndex(pindexBest, true)));
    return obj;
}

Value getrawmempool(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getrawmempool\n"
            "Returns all transaction ids in memory pool.");

    std::vector<uint256> vtxid;
    mempool.queryHashes(vtxid);

    Array a;
    a.reserve(vtxid.size());
    for (const uint256& hash : vtxid)
        a.emplace_back(hash.GetHex());
    return a;
}

Value getblockhash(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getblockhash <index>\n"
            "Returns hash of block in best-block-chain at <index>.");

    const int nHeight = params[0].get_int();
    if (nHeight < 0 || nHeight > nBestHeight)
        throw std::runtime_error("Block number out of range.");

    const CBlockIndex* pblockindex = FindBlockByHeight(nHeight);
    if (pblockindex == nullptr)
        throw std::runtime_error("Block number out of range.");
    return pblockindex->GetBlockHash().GetHex();
}

// The lookup goes by hash and does not ask for the main chain, so an entry on a side branch is
// answered too, with -1 confirmations.
Value getblock(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "getblock <hash> [txinfo]\n"
            "txinfo optional to print more detailed tx info\n"
            "Returns details of a block with given block-hash.");

    // Read as leniently as hashes always were: leading blanks, a 0x prefix and either
    // case are accepted, and reading stops at the first character that is no hex digit.
    uint256 hash;
    hash.SetHex(params[0].get_str());

    // find leaves the map unchanged, where operator[] would add a null entry for an unknown hash.
    const std::map<uint256, CBlockIndex*>::const_iterator mi = mapBlockIndex.find(hash);
    if (mi == mapBlockIndex.end())
        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");

    const bool fTxDetails = params.size() > 1 ? params[1].get_bool() : false;
    CBlock block;
    const CBlockIndex* pblockindex = mi->second;
    // A failed read leaves the block empty (logged); the form still shows the entry.
    ReadBlockFromDisk(block, pblockindex, true);
    return blockToJSON(block, pblockindex, fTxDetails);
}

Value getblockbynumber(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "getblockbynumber <number> [txinfo]\n"
            "txinfo optional to print more detailed tx info\n"
            "Returns details of a block with given block-number.");

    const int nHeight = params[0].get_int();
    if (nHeight < 0 || nHeight > nBestHeight)
        throw std::runtime_error("Block number out of range.");

    const bool fTxDetails = params.size() > 1 ? params[1].get_bool() : false;
    // A walk down from the tip; the height cache of FindBlockByHeight stays untouched.
    const CBlockIndex* pblockindex = pindexBest;
    // The range check above bounds this walk, since the wanted height lies between 0 and the
    // tip's. Its cost is the depth: from a tip at 1000, height 990 takes ten steps.
    while (pblockindex->nHeight > nHeight)
        pblockindex = pblockindex->pprev;

    CBlock block;
    ReadBlockFromDisk(block, pblockindex, true);
    return blockToJSON(block, pblockindex, fTxDetails);
}

Value getcheckpoint(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getcheckpoint\n"
            "Show info of synchronized checkpoint.\n");

    const CBlockIndex* pindexCheckpoint = Checkpoints::AutoSelectSyncCheckpoint();

    Object result;
    result.emplace_back("synccheckpoint", pindexCheckpoint->GetBlockHash().GetHex());
    result.emplace_back("height", pindexCheckpoint->nHeight);
    // The time goes out as formatted text, unlike the plain number blockToJSON gives for a block.
    result.emplace_back("timestamp", DateTimeStrFormat(strTimestampFormat.c_str(), pindexCheckpoint->GetBlockTime()));
    result.emplace_back("policy", "rolling");
    return result;
}
