// getblock <hash> true of a stored proof-of-stake block of about 1 MB (2,600
// transactions of two inputs and two pay-to-key-hash outputs), split into its steps
// (reading the block from its file, building the block form, writing the reply text,
// freeing the form), then the whole command in process and end to end through the
// node's RPC server over loopback. And getblockcount from four keep-alive clients, to hold against
// RPCServerEchoKeepAlive of the same run (--benchmark_filter='RPCServer').
#include "bench/bench_rpc_util.h"
#include "bench/bench_util.h"

#include "json.h"
#include "main.h"
#include "random.h"
#include "rpcserver.h"
#include "standard.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

using namespace json;
using namespace bench_rpc;

namespace {

const int nBlockTransactions = 2600;

std::vector<unsigned char> RandomBytes(size_t n)
{
    std::vector<unsigned char> vch(n);
    GetRandBytes(vch.data(), (int)n);
    return vch;
}

// The block, written to the block files of a scratch data directory and filed as the
// tip of a chain of one.
class StoredBlock
{
public:
    StoredBlock() : datadir(CChainParams::REGTEST_NETWORK)
    {
        std::vector<CTransaction> vtx;
        CTransaction coinbase;
        coinbase.vin.push_back(CTxIn());
        coinbase.vin[0].scriptSig = CScript() << 1 << OP_0;
        coinbase.vout.push_back(CTxOut());
        coinbase.vout[0].SetEmpty();
        vtx.push_back(coinbase);

        CTransaction coinstake;
        coinstake.vin.push_back(CTxIn(COutPoint(uint256(RandomBytes(32)), 1)));
        coinstake.vin[0].scriptSig = CScript() << RandomBytes(72);
        coinstake.vout.push_back(CTxOut());
        coinstake.vout[0].SetEmpty();
        coinstake.vout.push_back(CTxOut(1000 * COIN, CScript() << RandomBytes(33) << OP_CHECKSIG));
        vtx.push_back(coinstake);

        while (vtx.size() < (size_t)nBlockTransactions) {
            CTransaction tx;
            for (int i = 0; i < 2; i++) {
                tx.vin.push_back(CTxIn(COutPoint(uint256(RandomBytes(32)), i)));
                tx.vin[i].scriptSig = CScript() << RandomBytes(72) << RandomBytes(33);
                tx.vout.push_back(CTxOut(12345678 * (i + 1), GetScriptForDestination(CKeyID(uint160(RandomBytes(20))))));
            }
            vtx.push_back(tx);
        }

        LOCK(cs_main);
        CTxDB txdb("cr+");
        pindex = WriteAndFileBlock(vtx, nullptr, 1700000000, 0x1e0fffff, txdb);
        txdb.Close();
        pindexGenesisBlock = pindexBest = pindex;
        nBestHeight = pindex->nHeight;
        hashBestChain = pindex->GetBlockHash();
        if (!ReadBlockFromDisk(block, pindex))
            abort();
        nSize = block.GetSerializeSize(STREAM_NETWORK, PROTOCOL_VERSION);
    }

    ScratchDataDir datadir;
    CBlockIndex* pindex = nullptr;
    CBlock block;
    size_t nSize = 0;
};

std::once_flag onceBlock;
std::unique_ptr<StoredBlock> pStored;

StoredBlock& Stored()
{
    std::call_once(onceBlock, []() {
        pStored = std::make_unique<StoredBlock>();
        StartServers();
        // The servers stop before the chain goes, whichever handler was registered first.
        std::atexit([]() {
            pRPC.reset();
            pEcho.reset();
            pStored.reset();
        });
    });
    return *pStored;
}

void Counters(benchmark::State& state, const StoredBlock& stored)
{
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)stored.nSize);
    state.counters["block_bytes"] = (double)stored.nSize;
    state.counters["transactions"] = (double)stored.block.vtx.size();
}

// The command's steps as the server runs them, each timed in the same iterations:
// reading the block from its file, building the block form, writing the reply text,
// and freeing the form (the server does that after the reply has left). The counters
// are milliseconds per request.
void RPCGetBlockSteps(benchmark::State& state)
{
    StoredBlock& stored = Stored();
    typedef std::chrono::steady_clock Clock;
    double dRead = 0, dBuild = 0, dWrite = 0, dFree = 0;
    size_t nReply = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        Clock::time_point t1;
        std::unique_ptr<Value> result;
        {
            // As in the command, the block goes before the reply is written.
            CBlock block;
            if (!ReadBlockFromDisk(block, stored.pindex))
                state.SkipWithError("read failed");
            t1 = Clock::now();
            LOCK(cs_main);
            result = std::make_unique<Value>(blockToJSON(block, stored.pindex, true));
        }
        const Clock::time_point t2 = Clock::now();
        const std::string strReply = JSONRPCReply(*result, Value::null, 1);
        const Clock::time_point t3 = Clock::now();
        result.reset();
        const Clock::time_point t4 = Clock::now();
        nReply = strReply.size();
        dRead += std::chrono::duration<double, std::milli>(t1 - t0).count();
        dBuild += std::chrono::duration<double, std::milli>(t2 - t1).count();
        dWrite += std::chrono::duration<double, std::milli>(t3 - t2).count();
        dFree += std::chrono::duration<double, std::milli>(t4 - t3).count();
    }
    Counters(state, stored);
    const double n = (double)state.iterations();
    state.counters["read_ms"] = dRead / n;
    state.counters["build_ms"] = dBuild / n;
    state.counters["write_ms"] = dWrite / n;
    state.counters["free_ms"] = dFree / n;
    state.counters["reply_bytes"] = (double)nReply;
}

// The whole command through the dispatcher, without the HTTP exchange.
void RPCGetBlockInProcess(benchmark::State& state)
{
    StoredBlock& stored = Stored();
    const Array params{stored.pindex->GetBlockHash().GetHex(), true};
    for (auto _ : state) {
        const std::string strReply = JSONRPCReply(tableRPC.execute("getblock", params), Value::null, 1);
        benchmark::DoNotOptimize(strReply.data());
    }
    Counters(state, stored);
}

void RPCGetBlockOverLoopback(benchmark::State& state)
{
    StoredBlock& stored = Stored();
    const std::string strRequest = RequestText(
        "{\"method\":\"getblock\",\"params\":[\"" + stored.pindex->GetBlockHash().GetHex() + "\",true],\"id\":1}", true);
    Client client(pRPC->port);
    for (auto _ : state) {
        if (!client.Call(strRequest)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    Counters(state, stored);
}

void RPCServerGetBlockCountKeepAlive(benchmark::State& state)
{
    Stored();
    const std::string strRequest = RequestText("{\"method\":\"getblockcount\",\"params\":[],\"id\":1}", true);
    Client client(pRPC->port);
    for (auto _ : state) {
        if (!client.Call(strRequest)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(RPCGetBlockSteps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RPCGetBlockInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RPCGetBlockOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RPCServerGetBlockCountKeepAlive)->Threads(4)->UseRealTime()->MinTime(2.0);
