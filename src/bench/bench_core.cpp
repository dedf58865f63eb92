// Blocks on the wire: reading and writing a block of 1,000 ordinary transactions.
#include "core.h"
#include "serialize.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times three operations on the same generated block: serializing it, parsing it back and
// computing its merkle root. Each benchmark builds its input before the timed loop, so generating
// the transactions is not measured. Afterwards each passes its state here, where the iteration
// count becomes a rate by being divided by the elapsed time.
void SetRate(benchmark::State& state)
{
    state.counters["ops/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// 1,000 transactions of one signed pay-to-public-key-hash input and two outputs (about
// 225 bytes each), with their merkle root.
CBlock LargeBlock()
{
    CBlock block;
    block.nTime = 1546400000;
    block.nBits = 0x1e0fffff;
    for (int i = 0; i < 1000; i++) {
        CTransaction tx;
        tx.nTime = 1546400000 + i;
        CScript scriptSig;
        // The first push repeats its fill byte every 256 transactions (i = 256 gives 0 again), but
        // the previous hash i + 1 and the time still differ for each one.
        scriptSig << std::vector<unsigned char>(72, (unsigned char)i) << std::vector<unsigned char>(33, 0x02);
        tx.vin.push_back(CTxIn(uint256((uint64_t)i + 1), i % 3, scriptSig));
        CScript scriptPubKey;
        scriptPubKey << OP_DUP << OP_HASH160 << uint160((uint64_t)i) << OP_EQUALVERIFY << OP_CHECKSIG;
        tx.vout.push_back(CTxOut(COIN + i, scriptPubKey));
        tx.vout.push_back(CTxOut(3 * COIN, scriptPubKey));
        block.vtx.push_back(tx);
    }
    block.hashMerkleRoot = block.BuildMerkleTree();
    block.vchBlockSig.assign(71, 0x30);
    return block;
}

void BM_BlockSerialize(benchmark::State& state)
{
    const CBlock block = LargeBlock();
    const unsigned int nSize = GetSerializeSize(block, STREAM_NETWORK, PROTOCOL_VERSION);
    for (auto _ : state) {
        // Sized up front, as the block-file writer does.
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        // Reserving inside the loop counts one allocation per block in the time, instead of
        // repeated growth.
        ss.reserve(nSize);
        ss << block;
        benchmark::DoNotOptimize(ss.size());
    }
    SetRate(state);
    state.counters["bytes"] = (double)nSize;
}
BENCHMARK(BM_BlockSerialize);

void BM_BlockParse(benchmark::State& state)
{
    CDataStream ssBlock(STREAM_NETWORK, PROTOCOL_VERSION);
    ssBlock << LargeBlock();
    const std::vector<char> vch(ssBlock.begin(), ssBlock.end());
    for (auto _ : state) {
        // Reading consumes the stream, so each pass needs a new one over the saved bytes; building
        // it is part of the measured time.
        CDataStream ss(vch, STREAM_NETWORK, PROTOCOL_VERSION);
        CBlock block;
        ss >> block;
        benchmark::DoNotOptimize(block.vtx.size());
    }
    SetRate(state);
}
BENCHMARK(BM_BlockParse);

void BM_BlockMerkleRoot(benchmark::State& state)
{
    const CBlock block = LargeBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(block.BuildMerkleTree());
    SetRate(state);
}
BENCHMARK(BM_BlockMerkleRoot);

} // namespace
