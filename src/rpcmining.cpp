// Mining and staking commands: proof-of-work units (getwork, getworkex), block templates,
// block submission (also completing a block staked outside the node), the subsidies,
// mining and staking reports, and the kernel check for outside stakers.
//
// Every locked command runs under cs_main (and cs_wallet with a wallet), taken by the
// dispatcher; the work state below is read and written only there, so requests run one
// at a time. The two subsidy commands run unlocked and take cs_main themselves for the
// one read of the tip.
#include "rpcserver.h"

#include "alert.h"
#include "base58.h"
#include "bignum.h"
#include "chainparams.h"
#include "main.h"
#include "merkletx.h"
#include "miner.h"
#include "net.h"
#include "staker.h"
#include "strprintf.h"
#include "timedata.h"
#include "txdb-leveldb.h"
#include "util.h"
#include "utilstrencodings.h"
#include "utiltime.h"
#include "wallet.h"
#include "walletkeys.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace json;

CReserveKey* pMiningKey = nullptr;

void InitRPCMining()
{
    if (!pwalletMain)
        return;
    pMiningKey = new CReserveKey(pwalletMain);
}

void ShutdownRPCMining()
{
    if (!pMiningKey)
        return;
    pMiningKey->ReturnKey();
    delete pMiningKey;
    pMiningKey = nullptr;
}

namespace {

// The work state of one of getwork and getworkex (each has its own): the blocks built
// since the tip last changed, and every unit handed out for them by its merkle root with
// the coinbase input script it carried.
struct CWorkState {
    std::map<uint256, std::pair<CBlock*, CScript>> mapNewBlock; // guarded by cs_main
    std::vector<std::unique_ptr<CBlock>> vNewBlock;             // guarded by cs_main
    const CBlockIndex* pindexPrev = nullptr;                     // guarded by cs_main
    CBlock* pblock = nullptr;                                    // guarded by cs_main
    unsigned int nTransactionsUpdatedLast = 0;                   // guarded by cs_main
    int64_t nStart = 0;                                          // guarded by cs_main
    unsigned int nExtraNonce = 0;                                // guarded by cs_main

    void Clear()
    {
        mapNewBlock.clear();
        vNewBlock.clear();
        pindexPrev = nullptr;
        pblock = nullptr;
        nTransactionsUpdatedLast = 0;
        nStart = 0;
        nExtraNonce = 0;
    }
};

CWorkState workState;   // getwork
CWorkState workStateEx; // getworkex

// getblocktemplate keeps one template and hands out no units.
struct CTemplateState {
    const CBlockIndex* pindexPrev = nullptr; // guarded by cs_main
    std::unique_ptr<CBlock> pblock;          // guarded by cs_main
    unsigned int nTransactionsUpdatedLast = 0;
    int64_t nStart = 0;
};

CTemplateState templateState;

// Refusals shared by the three work commands: no peer, initial download, and the end of
// proof of work (which also refuses solved units).
void CheckWorkAllowed()
{
    {
        LOCK(cs_vNodes);
        if (vNodes.empty())
            throw JSONRPCError(RPC_CLIENT_NOT_CONNECTED, "Quarnel is not connected!");
    }
    if (IsInitialBlockDownload())
        throw JSONRPCError(RPC_CLIENT_IN_INITIAL_DOWNLOAD, "Quarnel is downloading blocks...");
    if (pindexBest->nHeight >= Params().LastPowHeight())
        throw JSONRPCError(RPC_MISC_ERROR, "No more PoW blocks");
}

// Rebuilds the unit's block when the tip moved, or when the pool changed and a minute
// has passed; units of an old tip are forgotten, a pool-only rebuild keeps them. A
// failed build leaves no tip recorded, so the next call builds again.
void UpdateWorkBlock(CWorkState& state)
{
    AssertLockHeld(cs_main);
    if (state.pindexPrev == pindexBest &&
        (mempool.GetTransactionsUpdated() == state.nTransactionsUpdatedLast || GetTime() - state.nStart <= 60))
        return;

    if (state.pindexPrev != pindexBest) {
        state.mapNewBlock.clear();
        state.vNewBlock.clear();
        state.pblock = nullptr;
    }
    state.pindexPrev = nullptr;
    state.nTransactionsUpdatedLast = mempool.GetTransactionsUpdated();
    const CBlockIndex* pindexPrevNew = pindexBest;
    state.nStart = GetTime();

    // No mining key (no wallet) builds nothing, as a key that cannot be reserved does.
    std::unique_ptr<CBlock> pblockNew = pMiningKey ? CreateNewBlock(*pMiningKey) : nullptr;
    if (!pblockNew)
        throw JSONRPCError(RPC_OUT_OF_MEMORY, "Out of memory");
    state.pblock = pblockNew.get();
    state.vNewBlock.push_back(std::move(pblockNew));
    state.pindexPrev = pindexPrevNew;
}

// Reverses the bytes of each 32-bit word: the unit's data travels as words in the
// miner's byte order.
void ByteReverseWords(unsigned char* p, size_t nBytes)
{
    for (size_t i = 0; i + 4 <= nBytes; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

uint32_t ReadLE32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The header fields a solved unit hands back (at the front of its 128 bytes once the
// words are turned back).
struct CSubmittedHeader {
    uint256 hashMerkleRoot;
    uint32_t nTime;
    uint32_t nNonce;
};

// -8 "Invalid parameter" unless the hex text is 128 bytes.
CSubmittedHeader ReadSubmittedData(const std::string& strHex)
{
    std::vector<unsigned char> vchData = ParseHex(strHex);
    if (vchData.size() != 128)
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter");
    ByteReverseWords(vchData.data(), vchData.size());
    CSubmittedHeader header;
    std::copy(vchData.begin() + 36, vchData.begin() + 68, header.hashMerkleRoot.begin());
    header.nTime = ReadLE32(&vchData[68]);
    header.nNonce = ReadLE32(&vchData[76]);
    return header;
}

std::string HexTarget(unsigned int nBits)
{
    const uint256 hashTarget = CBigNum().SetCompact(nBits).getuint256();
    return HexStr(hashTarget.begin(), hashTarget.end());
}

int64_t StakeWeightOfWallet()
{
    return pwalletMain ? (int64_t)pwalletMain->GetStakeWeight() : 0;
}

double LastProofOfStakeDifficulty()
{
    return GetDifficulty(GetLastBlockIndex(pindexBest, true));
}


// The hashing buffers of a unit of the work block: the extra nonce raised (a new merkle
// root), the unit remembered under that root with its coinbase script. The time is set
// by the caller first.
struct CWorkBuffers {
    unsigned char pmidstate[32];
    unsigned char pdata[128];
    unsigned char phash1[64];
};

CWorkBuffers NextWorkUnit(CWorkState& state)
{
    CBlock* pblock = state.pblock;
    pblock->nNonce = 0;
    IncrementExtraNonce(pblock, state.pindexPrev, state.nExtraNonce);
    state.mapNewBlock[pblock->hashMerkleRoot] = std::make_pair(pblock, pblock->vtx[0].vin[0].scriptSig);
    CWorkBuffers buffers;
    FormatHashBuffers(pblock, buffers.pmidstate, buffers.pdata, buffers.phash1);
    return buffers;
}

// The block a handed-in unit names, with its time and nonce; null for an unknown unit.
CBlock* FindSubmittedUnit(CWorkState& state, const CSubmittedHeader& header)
{
    auto it = state.mapNewBlock.find(header.hashMerkleRoot);
    if (it == state.mapNewBlock.end())
        return nullptr;
    CBlock* pblock = it->second.first;
    pblock->nTime = header.nTime;
    pblock->nNonce = header.nNonce;
    pblock->vtx[0].vin[0].scriptSig = it->second.second;
    return pblock;
}
} // namespace

void ResetRPCMiningForTests()
{
    LOCK(cs_main);
    workState.Clear();
    workStateEx.Clear();
    templateState.pindexPrev = nullptr;
    templateState.pblock.reset();
    templateState.nTransactionsUpdatedLast = 0;
    templateState.nStart = 0;
}

//
// Subsidy, mining and staking information
//

Value getsubsidy(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "getsubsidy [nTarget]\n"
            "Returns proof-of-work subsidy value for the specified value of target.");

    return GetProofOfWorkReward(0);
}

Value getstakesubsidy(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getstakesubsidy <hex string>\n"
            "Returns proof-of-stake subsidy value for the specified coinstake.");

    RPCTypeCheck(params, {str_type});

    CDataStream ssTx(ParseHex(params[0].get_str()), STREAM_NETWORK, PROTOCOL_VERSION);
    CTransaction tx;
    try {
        ssTx >> tx;
    } catch (const std::exception&) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed");
    }

    // Unlocked command: only the read of the tip needs the chain's lock.
    LOCK(cs_main);
    return GetProofOfStakeReward(pindexBest, 0);
}

Value getmininginfo(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getmininginfo\n"
            "Returns an object containing mining-related information.");

    const int64_t nWeight = StakeWeightOfWallet();

    Object obj, diff, weight;
    obj.emplace_back("blocks", nBestHeight);
    obj.emplace_back("currentblocksize", nLastBlockSize.load());
    obj.emplace_back("currentblocktx", nLastBlockTx.load());

    diff.emplace_back("proof-of-work", GetDifficulty());
    diff.emplace_back("proof-of-stake", LastProofOfStakeDifficulty());
    diff.emplace_back("search-interval", (int)nLastCoinStakeSearchInterval.load());
    obj.emplace_back("difficulty", std::move(diff));

    obj.emplace_back("blockvalue", GetProofOfWorkReward(0));
    obj.emplace_back("netmhashps", GetPoWMHashPS());
    obj.emplace_back("netstakeweight", GetPoSKernelPS());
    obj.emplace_back("errors", GetWarnings("statusbar"));
    obj.emplace_back("pooledtx", (uint64_t)mempool.size());

    weight.emplace_back("minimum", nWeight);
    weight.emplace_back("maximum", 0);
    weight.emplace_back("combined", nWeight);
    obj.emplace_back("stakeweight", std::move(weight));

    obj.emplace_back("stakeinterest", 1000000);
    obj.emplace_back("testnet", TestNet());
    return obj;
}

Value getstakinginfo(const Array& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getstakinginfo\n"
            "Returns an object containing staking-related information.");

    const uint64_t nWeight = (uint64_t)StakeWeightOfWallet();
    const uint64_t nNetworkWeight = (uint64_t)GetPoSKernelPS();
    const int64_t nSearchInterval = nLastCoinStakeSearchInterval.load();
    const bool fStaking = pwalletMain && nSearchInterval != 0 && nWeight != 0;

    const uint64_t nTargetSpacing = (TestNet() || nBestHeight > 0) ? 64 : 60;
    const uint64_t nExpectedTime = fStaking ? nTargetSpacing * nNetworkWeight / nWeight : 0;

    Object obj;
    obj.emplace_back("enabled", GetBoolArg("-staking", true));
    obj.emplace_back("staking", fStaking);
    obj.emplace_back("errors", GetWarnings("statusbar"));
    obj.emplace_back("currentblocksize", nLastBlockSize.load());
    obj.emplace_back("currentblocktx", nLastBlockTx.load());
    obj.emplace_back("pooledtx", (uint64_t)mempool.size());
    obj.emplace_back("difficulty", LastProofOfStakeDifficulty());
    obj.emplace_back("search-interval", (int)nSearchInterval);
    obj.emplace_back("weight", nWeight);
    obj.emplace_back("netstakeweight", nNetworkWeight);
    obj.emplace_back("expectedtime", nExpectedTime);
    return obj;
}

Value checkkernel(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "checkkernel [{\"txid\":txid,\"vout\":n},...] [createblocktemplate=false]\n"
            "Check if one of given inputs is a kernel input at the moment.\n");

    RPCTypeCheck(params, {array_type, bool_type});
    const Array& inputs = params[0].get_array();
    const bool fCreateBlockTemplate = params.size() > 1 ? params[1].get_bool() : false;

    {
        LOCK(cs_vNodes);
        if (vNodes.empty())
            throw JSONRPCError(RPC_CLIENT_NOT_CONNECTED, "Quarnel is not connected!");
    }
    if (IsInitialBlockDownload())
        throw JSONRPCError(RPC_CLIENT_IN_INITIAL_DOWNLOAD, "Quarnel is downloading blocks...");

    const CBlockIndex* pindexPrev = pindexBest;
    const unsigned int nBits = GetNextTargetRequired(pindexPrev, true);
    // Coinstake times are multiples of 16 seconds.
    const int64_t nTime = GetAdjustedTime() & ~(int64_t)15;

    COutPoint kernel;
    bool fFound = false;
    for (const Value& input : inputs) {
        const COutPoint prevout = OutPointFromJSON(input);
        if (CheckKernel(pindexPrev, nBits, nTime, prevout)) {
            kernel = prevout;
            fFound = true;
            break;
        }
    }

    Object result;
    result.emplace_back("found", fFound);
    if (!fFound)
        return result;

    Object oKernel;
    oKernel.emplace_back("txid", kernel.hash.GetHex());
    oKernel.emplace_back("vout", kernel.n);
    oKernel.emplace_back("time", nTime);
    result.emplace_back("kernel", std::move(oKernel));

    if (!fCreateBlockTemplate)
        return result;

    if (!pMiningKey)
        throw JSONRPCError(RPC_MISC_ERROR, "GetReservedKey failed");
    int64_t nFees = 0;
    std::unique_ptr<CBlock> pblock = CreateNewBlock(*pMiningKey, /*fProofOfStake=*/true, &nFees);
    if (!pblock)
        throw JSONRPCError(RPC_OUT_OF_MEMORY, "Out of memory");
    pblock->nTime = (unsigned int)nTime;
    pblock->vtx[0].nTime = (unsigned int)nTime;
    // The block is dated at the start of the kernel's 16-second step; a pool transaction
    // that came in since is dated after it and would make the block invalid. It leaves the
    // template with whatever spends it, and their fees with them.
    std::set<uint256> setLeftOut;
    for (auto it = pblock->vtx.begin() + 1; it != pblock->vtx.end();) {
        bool fLeaveOut = it->nTime > pblock->nTime;
        for (const CTxIn& txin : it->vin)
            fLeaveOut = fLeaveOut || setLeftOut.count(txin.prevout.hash) > 0;
        if (!fLeaveOut) {
            ++it;
            continue;
        }
        int64_t nValueIn = 0;
        for (const CTxIn& txin : it->vin) {
            CTransaction txPrev;
            uint256 hashBlock;
            if (!GetTransaction(txin.prevout.hash, txPrev, hashBlock) || txin.prevout.n >= txPrev.vout.size())
                throw JSONRPCError(RPC_MISC_ERROR, "Cannot read an input of a pool transaction");
            nValueIn += txPrev.vout[txin.prevout.n].nValue;
        }
        nFees -= nValueIn - it->GetValueOut();
        setLeftOut.insert(it->GetHash());
        it = pblock->vtx.erase(it);
    }

    CPubKey pubkey;
    if (!pMiningKey->GetReservedKey(pubkey))
        throw JSONRPCError(RPC_MISC_ERROR, "GetReservedKey failed");

    CDataStream ss(STREAM_DISK, PROTOCOL_VERSION);
    ss << *pblock;
    result.emplace_back("blocktemplate", HexStr(ss.begin(), ss.end()));
    result.emplace_back("blocktemplatefees", nFees);
    const std::vector<unsigned char> vchPubKey(pubkey.begin(), pubkey.end());
    result.emplace_back("blocktemplatesignkey", HexStr(vchPubKey.begin(), vchPubKey.end()));
    return result;
}

//
// Work units, templates and submission
//

Value getwork(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "getwork [data]\n"
            "If [data] is not specified, returns formatted hash data to work on:\n"
            "  \"midstate\" : precomputed hash state after hashing the first half of the data (DEPRECATED)\n"
            "  \"data\" : block data\n"
            "  \"hash1\" : formatted hash buffer for second hash (DEPRECATED)\n"
            "  \"target\" : little endian hash target\n"
            "If [data] is specified, tries to solve the block and returns true if it was successful.");

    CheckWorkAllowed();
    CWorkState& state = workState;

    if (params.size() == 0) {
        UpdateWorkBlock(state);
        UpdateTime(*state.pblock, state.pindexPrev);
        const CWorkBuffers b = NextWorkUnit(state);

        Object result;
        result.emplace_back("midstate", HexStr(b.pmidstate, b.pmidstate + sizeof(b.pmidstate)));
        result.emplace_back("data", HexStr(b.pdata, b.pdata + sizeof(b.pdata)));
        result.emplace_back("hash1", HexStr(b.phash1, b.phash1 + sizeof(b.phash1)));
        result.emplace_back("target", HexTarget(state.pblock->nBits));
        return result;
    }

    CBlock* pblock = FindSubmittedUnit(state, ReadSubmittedData(params[0].get_str()));
    if (!pblock)
        return false;
    pblock->hashMerkleRoot = pblock->BuildMerkleTree();
    return CheckWork(pblock, *pwalletMain, *pMiningKey);
}

Value getworkex(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "getworkex [data, coinbase]\n"
            "If [data, coinbase] is not specified, returns extended work data.\n");

    CheckWorkAllowed();
    CWorkState& state = workStateEx;

    if (params.size() == 0) {
        UpdateWorkBlock(state);
        CBlock* pblock = state.pblock;
        pblock->nTime = (unsigned int)std::max(state.pindexPrev->GetPastTimeLimit() + 1, GetAdjustedTime());
        const CWorkBuffers b = NextWorkUnit(state);

        CDataStream ssTx(STREAM_NETWORK, PROTOCOL_VERSION);
        ssTx << pblock->vtx[0];

        Array merkle;
        for (const uint256& hash : pblock->GetMerkleBranch(0))
            merkle.emplace_back(HexStr(hash.begin(), hash.end()));

        Object result;
        result.emplace_back("data", HexStr(b.pdata, b.pdata + sizeof(b.pdata)));
        result.emplace_back("target", HexTarget(pblock->nBits));
        result.emplace_back("coinbase", HexStr(ssTx.begin(), ssTx.end()));
        result.emplace_back("merkle", std::move(merkle));
        return result;
    }

    const std::string strData = params[0].get_str();
    std::vector<unsigned char> vchCoinbase;
    if (params.size() == 2)
        vchCoinbase = ParseHex(params[1].get_str());

    CBlock* pblock = FindSubmittedUnit(state, ReadSubmittedData(strData));
    if (!pblock)
        return false;
    if (!vchCoinbase.empty()) {
        // A coinbase that does not read fails with the stream's own message (-1), and
        // leaves the block's own coinbase whole for the other units.
        CDataStream ssCoinbase(vchCoinbase, STREAM_NETWORK, PROTOCOL_VERSION);
        CTransaction txCoinbase;
        ssCoinbase >> txCoinbase;
        pblock->vtx[0] = txCoinbase;
    }
    pblock->hashMerkleRoot = pblock->BuildMerkleTree();
    return CheckWork(pblock, *pwalletMain, *pMiningKey);
}

Value getblocktemplate(const Array& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "getblocktemplate [params]\n"
            "Returns data needed to construct a block to work on:\n"
            "  \"version\" : block version\n"
            "  \"previousblockhash\" : hash of current highest block\n"
            "  \"transactions\" : contents of non-coinbase transactions that should be included in the next block\n"
            "  \"coinbaseaux\" : data that should be included in coinbase\n"
            "  \"coinbasevalue\" : maximum allowable input to coinbase transaction, including the generation award and transaction fees\n"
            "  \"target\" : hash target\n"
            "  \"mintime\" : minimum timestamp appropriate for next block\n"
            "  \"curtime\" : current timestamp\n"
            "  \"mutable\" : list of ways the block template may be changed\n"
            "  \"noncerange\" : range of valid nonces\n"
            "  \"sigoplimit\" : limit of sigops in blocks\n"
            "  \"sizelimit\" : limit of block size\n"
            "  \"bits\" : compressed target of next block\n"
            "  \"height\" : height of the next block\n"
            "The reply follows the published getblocktemplate protocol, template mode only.");

    std::string strMode = "template";
    if (params.size() > 0) {
        const Object& oparam = params[0].get_obj();
        const Value& modeval = find_value(oparam, "mode");
        if (modeval.type() == str_type)
            strMode = modeval.get_str();
        else if (modeval.type() != null_type)
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid mode");
    }
    if (strMode != "template")
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid mode");

    CheckWorkAllowed();

    CTemplateState& state = templateState;
    if (state.pindexPrev != pindexBest ||
        (mempool.GetTransactionsUpdated() != state.nTransactionsUpdatedLast && GetTime() - state.nStart > 5)) {
        state.pindexPrev = nullptr;
        state.nTransactionsUpdatedLast = mempool.GetTransactionsUpdated();
        const CBlockIndex* pindexPrevNew = pindexBest;
        state.nStart = GetTime();
        state.pblock.reset();
        // Without a wallet there is no key to pay: the template cannot be built.
        if (!pMiningKey)
            throw JSONRPCError(RPC_OUT_OF_MEMORY, "Out of memory");
        state.pblock = CreateNewBlock(*pMiningKey);
        if (!state.pblock)
            throw JSONRPCError(RPC_OUT_OF_MEMORY, "Out of memory");
        state.pindexPrev = pindexPrevNew;
    }
    CBlock* pblock = state.pblock.get();

    UpdateTime(*pblock, state.pindexPrev);
    pblock->nNonce = 0;

    Array transactions;
    std::map<uint256, int64_t> setTxIndex;
    int64_t i = 0;
    CTxDB txdb("r");
    const std::map<uint256, CTxIndex> mapTestPoolEmpty;
    for (const CTransaction& tx : pblock->vtx) {
        const uint256 txHash = tx.GetHash();
        setTxIndex[txHash] = i++;

        if (tx.IsCoinBase() || tx.IsCoinStake())
            continue;

        Object entry;
        CDataStream ssTx(STREAM_NETWORK, PROTOCOL_VERSION);
        ssTx << tx;
        entry.emplace_back("data", HexStr(ssTx.begin(), ssTx.end()));
        entry.emplace_back("hash", txHash.GetHex());

        MapPrevTx mapInputs;
        bool fInvalid = false;
        if (FetchInputs(tx, txdb, mapTestPoolEmpty, /*fBlock=*/false, /*fMiner=*/false, mapInputs, fInvalid)) {
            entry.emplace_back("fee", GetValueIn(tx, mapInputs) - tx.GetValueOut());

            // mapInputs is ordered by id, which gives the order of the positions.
            Array deps;
            for (const auto& inp : mapInputs) {
                auto itPos = setTxIndex.find(inp.first);
                if (itPos != setTxIndex.end())
                    deps.emplace_back(itPos->second);
            }
            entry.emplace_back("depends", std::move(deps));

            const int64_t nSigOps = (int64_t)GetLegacySigOpCount(tx) + (int64_t)GetP2SHSigOpCount(tx, mapInputs);
            entry.emplace_back("sigops", nSigOps);
        }
        transactions.emplace_back(std::move(entry));
    }

    Object aux;
    aux.emplace_back("flags", HexStr(COINBASE_FLAGS.begin(), COINBASE_FLAGS.end()));

    static const Array aMutable{Value("time"), Value("transactions"), Value("prevblock")};

    Object result;
    result.emplace_back("version", pblock->nVersion);
    result.emplace_back("previousblockhash", pblock->hashPrevBlock.GetHex());
    result.emplace_back("transactions", std::move(transactions));
    result.emplace_back("coinbaseaux", std::move(aux));
    result.emplace_back("coinbasevalue", (int64_t)pblock->vtx[0].vout[0].nValue);
    result.emplace_back("target", CBigNum().SetCompact(pblock->nBits).getuint256().GetHex());
    result.emplace_back("mintime", state.pindexPrev->GetPastTimeLimit() + 1);
    result.emplace_back("mutable", aMutable);
    result.emplace_back("noncerange", "00000000ffffffff");
    result.emplace_back("sigoplimit", (int64_t)MAX_BLOCK_SIGOPS);
    result.emplace_back("sizelimit", (int64_t)MAX_BLOCK_SIZE);
    result.emplace_back("curtime", (int64_t)pblock->nTime);
    result.emplace_back("bits", strprintf("%08x", pblock->nBits));
    result.emplace_back("height", (int64_t)state.pindexPrev->nHeight + 1);
    return result;
}

Value submitblock(const Array& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "submitblock <hex data> [optional-params-obj]\n"
            "[optional-params-obj] parameter is currently ignored.\n"
            "Attempts to submit new block to network.\n"
            "The block follows the published getblocktemplate protocol.");

    CDataStream ssBlock(ParseHex(params[0].get_str()), STREAM_NETWORK, PROTOCOL_VERSION);
    CBlock block;
    try {
        ssBlock >> block;
    } catch (const std::exception&) {
        throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Block decode failed");
    }

    if (params.size() > 1) {
        const Object& oparam = params[1].get_obj();
        const Value& coinstake = find_value(oparam, "coinstake");
        if (coinstake.type() == str_type) {
            CDataStream ssTx(ParseHex(coinstake.get_str()), STREAM_NETWORK, PROTOCOL_VERSION);
            CTransaction txCoinStake;
            try {
                ssTx >> txCoinStake;
            } catch (const std::exception&) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Coinstake decode failed");
            }
            // The coinstake goes behind the coinbase: a block without one has no such place.
            if (block.vtx.empty())
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "Block decode failed");
            block.vtx.insert(block.vtx.begin() + 1, txCoinStake);
            block.hashMerkleRoot = block.BuildMerkleTree();

            CPubKey pubkey;
            if (!pMiningKey || !pMiningKey->GetReservedKey(pubkey))
                throw JSONRPCError(RPC_MISC_ERROR, "GetReservedKey failed");
            CKey key;
            if (!pwalletMain->GetKey(pubkey.GetID(), key))
                throw JSONRPCError(RPC_MISC_ERROR, "GetKey failed");
            if (!key.Sign(block.GetHash(), block.vchBlockSig))
                throw JSONRPCError(RPC_MISC_ERROR, "Sign failed");
        }
    }

    if (!ProcessBlock(nullptr, &block))
        return "rejected";
    return Value();
}
