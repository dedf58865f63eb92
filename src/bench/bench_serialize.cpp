/*
 * Measures the throughput of an in-memory stream on two shapes of data: one large byte vector, and
 * a vector of small records serialized field by field. Every run starts with a fresh stream, so
 * nothing written or consumed carries over. The read benchmarks serialize their input once,
 * untimed, then copy that stream in each run, so their rates include the copy.
 */
#include "serialize.h"
#include "uint256.h"
#include "version.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A record of the size of a transaction output with its outpoint.
struct SmallRecord {
    uint256 hash;
    uint32_t n = 0;
    int64_t nValue = 0;
    std::vector<unsigned char> script;
    // One record from MakeRecords takes 32 + 4 + 8 + 1 + 25 = 70 bytes, the 1 being the script's
    // length prefix.
    IMPLEMENT_SERIALIZE(READWRITE(hash); READWRITE(n); READWRITE(nValue); READWRITE(script);)
};

std::vector<SmallRecord> MakeRecords()
{
    std::vector<SmallRecord> v(10000);
    for (size_t i = 0; i < v.size(); i++) {
        // The product wraps modulo 2^64, so hashes are spread out yet identical in every run;
        // record 0 gets zero.
        v[i].hash = uint256(i * 0x9E3779B97F4A7C15ull);
        v[i].n = (uint32_t)i;
        v[i].nValue = (int64_t)i * 100000000;
        v[i].script.assign(25, (unsigned char)i);
    }
    return v;
}

// A block-sized byte vector, written into and read from a memory stream.
void BM_SerializeBlockBytes(benchmark::State& state)
{
    const std::vector<unsigned char> data(1000000, 0x5A);
    for (auto _ : state) {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << data;
        benchmark::DoNotOptimize(ss.size());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_SerializeBlockBytes);

void BM_DeserializeBlockBytes(benchmark::State& state)
{
    const std::vector<unsigned char> data(1000000, 0x5A);
    CDataStream ssOrig(STREAM_DISK, CLIENT_VERSION);
    ssOrig << data;
    std::vector<unsigned char> out;
    for (auto _ : state) {
        // Extraction advances the read position, so a second read from the same stream would find
        // no data.
        CDataStream ss = ssOrig;
        ss >> out;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_DeserializeBlockBytes);

void BM_SerializeSmallRecords(benchmark::State& state)
{
    const std::vector<SmallRecord> v = MakeRecords();
    // 10,000 records of 70 bytes and a 3-byte count give 700,003 bytes, reserved below so that
    // regrowing the buffer is not measured.
    const int64_t nBytes = GetSerializeSize(v, STREAM_DISK, CLIENT_VERSION);
    for (auto _ : state) {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss.reserve(nBytes);
        ss << v;
        benchmark::DoNotOptimize(ss.size());
    }
    state.SetBytesProcessed(state.iterations() * nBytes);
}
BENCHMARK(BM_SerializeSmallRecords);

void BM_DeserializeSmallRecords(benchmark::State& state)
{
    const std::vector<SmallRecord> v = MakeRecords();
    CDataStream ssOrig(STREAM_DISK, CLIENT_VERSION);
    ssOrig << v;
    const int64_t nBytes = ssOrig.size();
    std::vector<SmallRecord> out;
    for (auto _ : state) {
        CDataStream ss = ssOrig;
        ss >> out;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * nBytes);
}
BENCHMARK(BM_DeserializeSmallRecords);

} // namespace
