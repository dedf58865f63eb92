// The address manager with 20,000 addresses (add, select, mark good, memory per entry)
// and peers.dat (write, read, and reading against the bare file read and checksum).
#include "addrdb.h"
#include "addrman.h"
#include "bench/bench_util.h"
#include "hash.h"
#include "random.h"
#include "utiltime.h"
#include "version.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const int nAddresses = 20000;
const int64_t nNow = 1700000000;

// 20,000 public IPv4 addresses over many /16s, each with one of 256 source groups.
struct AddressSet {
    std::vector<CAddress> vAddr;
    std::vector<CNetAddr> vSource;

    AddressSet()
    {
        for (int i = 0; i < nAddresses; i++) {
            struct in_addr a;
            a.s_addr = htonl(0x01000000u + (uint32_t)i * 3301u);
            CAddress addr(CService(a, 7867));
            addr.nTime = nNow - 1000 - i;
            vAddr.push_back(addr);
            a.s_addr = htonl(0x50000000u + (uint32_t)(i % 256) * 65536u);
            vSource.push_back(CNetAddr(a));
        }
    }
};

const AddressSet& Addresses()
{
    static const AddressSet set;
    return set;
}

void Fill(CAddrMan& addrman)
{
    const AddressSet& set = Addresses();
    for (int i = 0; i < nAddresses; i++)
        addrman.Add(set.vAddr[i], set.vSource[i]);
}

// A filled manager's body, to restore a fresh copy cheaply.
const std::string& FilledBody()
{
    static const std::string str = [] {
        CAddrMan addrman;
        Fill(addrman);
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        ss << addrman;
        return ss.str();
    }();
    return str;
}

void Restore(CAddrMan& addrman)
{
    CDataStream ss(FilledBody().data(), FilledBody().data() + FilledBody().size(), STREAM_DISK, CLIENT_VERSION);
    ss >> addrman;
}

// Adding 20,000 addresses to an empty manager; reports the heap bytes the filled manager
// holds per entry (the tables' fixed 320 KiB included).
void BM_AddrManAdd(benchmark::State& state)
{
    SetMockTime(nNow);
    Addresses();
    size_t nEntries = 0;
    double dBytesPerEntry = 0;
    for (auto _ : state) {
        const size_t nHeapBefore = mallinfo2().uordblks;
        auto addrman = std::make_unique<CAddrMan>();
        Fill(*addrman);
        nEntries = addrman->size();
        dBytesPerEntry = (double)(mallinfo2().uordblks - nHeapBefore) / nEntries;
        state.PauseTiming();
        addrman.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * nAddresses);
    state.counters["entries"] = nEntries;
    state.counters["bytes_per_entry"] = dBytesPerEntry;
    SetMockTime(0);
}
BENCHMARK(BM_AddrManAdd)->Unit(benchmark::kMillisecond);

void BM_AddrManSelect(benchmark::State& state)
{
    SetMockTime(nNow);
    CAddrMan addrman;
    Restore(addrman);
    // A tenth of them tried, so both tables are in play.
    for (int i = 0; i < nAddresses; i += 10)
        addrman.Good(Addresses().vAddr[i], nNow - 3600);
    for (auto _ : state)
        benchmark::DoNotOptimize(addrman.Select());
    state.SetItemsProcessed(state.iterations());
    state.counters["entries"] = addrman.size();
    SetMockTime(0);
}
BENCHMARK(BM_AddrManSelect);

// Marking known new-table entries good: each moves to the tried table.
void BM_AddrManGood(benchmark::State& state)
{
    SetMockTime(nNow);
    const std::vector<CAddress>& vAddr = Addresses().vAddr;
    const int nBatch = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        CAddrMan addrman;
        Restore(addrman);
        state.ResumeTiming();
        for (int i = 0; i < nBatch; i++)
            addrman.Good(vAddr[i * (nAddresses / nBatch)], nNow);
    }
    state.SetItemsProcessed(state.iterations() * nBatch);
    SetMockTime(0);
}
BENCHMARK(BM_AddrManGood)->Unit(benchmark::kMillisecond);

void BM_PeersDatWrite(benchmark::State& state)
{
    ScratchDataDir datadir;
    SetMockTime(nNow);
    CAddrMan addrman;
    Restore(addrman);
    CAddrDB db;
    for (auto _ : state) {
        if (!db.Write(addrman))
            state.SkipWithError("write failed");
    }
    const int64_t nFileSize = boost::filesystem::file_size(db.GetPath());
    state.SetBytesProcessed(state.iterations() * nFileSize);
    state.SetItemsProcessed(state.iterations() * addrman.size());
    state.counters["file_bytes_per_entry"] = (double)nFileSize / addrman.size();
}
BENCHMARK(BM_PeersDatWrite)->Unit(benchmark::kMillisecond);

// Loading peers.dat, and, in the same run, reading the same file and checking its
// checksum only; "load_over_checksum" is the ratio of the two.
void BM_PeersDatRead(benchmark::State& state)
{
    ScratchDataDir datadir;
    SetMockTime(nNow);
    CAddrDB db;
    {
        CAddrMan addrman;
        Restore(addrman);
        db.Write(addrman);
    }
    const int64_t nFileSize = boost::filesystem::file_size(db.GetPath());
    double dLoadNs = 0, dChecksumNs = 0;
    size_t nEntries = 0;
    for (auto _ : state) {
        CAddrMan addrman;
        const auto t0 = std::chrono::steady_clock::now();
        if (!db.Read(addrman))
            state.SkipWithError("read failed");
        const auto t1 = std::chrono::steady_clock::now();

        // The bare minimum of a load: the file into memory and its checksum compared.
        FILE* file = fopen(db.GetPath().string().c_str(), "rb");
        std::vector<char> vch(nFileSize);
        const size_t nRead = fread(vch.data(), 1, vch.size(), file);
        fclose(file);
        const uint256 hash = Hash(vch.begin(), vch.begin() + (nRead - 32));
        benchmark::DoNotOptimize(memcmp(hash.begin(), &vch[nRead - 32], 32));
        const auto t2 = std::chrono::steady_clock::now();

        dLoadNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        dChecksumNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        nEntries = addrman.size();
        state.PauseTiming();
        addrman.Clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * nFileSize);
    state.SetItemsProcessed(state.iterations() * nEntries);
    state.counters["load_ms"] = dLoadNs / state.iterations() / 1e6;
    state.counters["read_checksum_ms"] = dChecksumNs / state.iterations() / 1e6;
    state.counters["load_over_checksum"] = dLoadNs / dChecksumNs;
    state.counters["entries"] = nEntries;
}
BENCHMARK(BM_PeersDatRead)->Unit(benchmark::kMillisecond);

} // namespace
