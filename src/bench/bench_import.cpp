// Importing a regression-test chain from a file of block records into a new data
// directory, as the import thread does with "bootstrap.dat": every block goes through
// ProcessBlock (checks, block file, index, connecting). The chain is generated once per
// length by a node of its own (proof of work at the network's easiest target, about two
// scrypt hashes per block) and its block file is the import file.
//
// Reported: blocks per second, and the peak resident memory of the import alone (the
// kernel's high-water mark is reset before it starts).
#include "blockimport.h"
#include "bench/bench_util.h"
#include "blockload.h"
#include "addblock.h"
#include "blockaccept.h"
#include "bignum.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "core.h"
#include "pow.h"
#include "script.h"
#include "test/reset_hooks.h"
#include "txdb-leveldb.h"
#include "util.h"
#include "utiltime.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Time of the first block above the genesis block.
const uint32_t nTimeFirst = 1700000000;

boost::filesystem::path NewDataDir()
{
    const boost::filesystem::path path =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("quarnel_bench_import_%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(path);
    return path;
}

// The block file of a node that mined nBlocks proof-of-work blocks on the genesis block.
struct GeneratedChain {
    boost::filesystem::path pathDataDir;
    boost::filesystem::path pathFile;
    uint256 hashTip;
};

// Generated chains by length; their data directories go when the program ends.
struct GeneratedChains {
    std::map<int, GeneratedChain> mapChains;
    ~GeneratedChains()
    {
        for (const std::pair<const int, GeneratedChain>& item : mapChains) {
            boost::system::error_code ec;
            boost::filesystem::remove_all(item.second.pathDataDir, ec);
        }
    }
};

const GeneratedChain& Generate(int nBlocks)
{
    static GeneratedChains chains;
    std::map<int, GeneratedChain>& mapChains = chains.mapChains;
    std::map<int, GeneratedChain>::iterator it = mapChains.find(nBlocks);
    if (it != mapChains.end())
        return it->second;

    GeneratedChain chain;
    chain.pathDataDir = NewDataDir();
    StartRegTestNode(chain.pathDataDir, nTimeFirst);

    const CScript scriptPubKey = CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x51) << OP_EQUALVERIFY
                                           << OP_CHECKSIG;
    MineRegTestChain(nBlocks, scriptPubKey, nTimeFirst);
    chain.hashTip = hashBestChain;
    chain.pathFile = chain.pathDataDir / "regtest" / "blk0001.dat";
    return mapChains[nBlocks] = chain;
}

long ReadPeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine))
        if (strLine.rfind("VmHWM:", 0) == 0)
            return std::stol(strLine.substr(6));
    return -1;
}

// Writing 5 to clear_refs resets the peak resident size to the current one.
void ResetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void ImportRegTestChain(benchmark::State& state)
{
    const int nBlocks = (int)state.range(0);
    const GeneratedChain& chain = Generate(nBlocks);
    long nPeakKiB = 0;

    for (auto _ : state) {
        state.PauseTiming();
        const boost::filesystem::path pathDataDir = NewDataDir();
        StartRegTestNode(pathDataDir, nTimeFirst);
        // A day after the tip: the import of an old chain is the node's initial download,
        // whose blocks are forced to disk only every 500th height.
        SetMockTime(nTimeFirst + nBlocks * nTargetSpacing + 24 * 60 * 60);
        ResetPeakResident();
        FILE* file = fopen(chain.pathFile.string().c_str(), "rb");
        state.ResumeTiming();

        LoadExternalBlockFile(file);

        state.PauseTiming();
        nPeakKiB = std::max(nPeakKiB, ReadPeakResidentKiB());
        if (hashBestChain != chain.hashTip || nBestHeight != nBlocks)
            state.SkipWithError("the import did not reach the generated tip");
        CloseTxDBForTests();
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathDataDir, ec);
        state.ResumeTiming();
    }
    state.counters["blocks/s"] = benchmark::Counter((double)nBlocks * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_RSS_MiB"] = (double)nPeakKiB / 1024.0;
}

// 20,000 blocks: longer than the main network's checkpoint table, which the regression-test
// network does not have.
BENCHMARK(ImportRegTestChain)->Arg(1000)->Arg(10000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
