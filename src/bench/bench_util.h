// Shared by the benchmarks that need a node's data directory.
#ifndef QUARNEL_BENCH_BENCH_UTIL_H
#define QUARNEL_BENCH_BENCH_UTIL_H

#include "blockfile.h"
#include "chain.h"
#include "chainparams.h"
#include "txdb-leveldb.h"
#include "txmempool.h"
#include "util.h"
#include "utiltime.h"

#include <boost/filesystem.hpp>

// A scratch data directory for one benchmark: on creation the network is selected and
// the node's chain state and block files start empty there; on destruction the index is
// closed, the chain state and the memory pool are emptied, the clock and the main network
// are restored and the directory is removed.
class ScratchDataDir
{
public:
    explicit ScratchDataDir(CChainParams::Network network = CChainParams::REGTEST_NETWORK)
    {
        path = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("quarnel_bench_%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(path);
        mapArgs["-datadir"] = path.string();
        SelectParams(network);
        ClearDatadirCache();
        UnloadBlockIndexForTests();
        ResetBlockFilesForTests();
    }
    ~ScratchDataDir()
    {
        mempool.clear();
        CloseTxDBForTests();
        UnloadBlockIndexForTests();
        SetMockTime(0);
        mapArgs.erase("-datadir");
        SelectParams(CChainParams::MAIN_NETWORK);
        ClearDatadirCache();
        boost::system::error_code ec;
        boost::filesystem::remove_all(path, ec);
    }
    ScratchDataDir(const ScratchDataDir&) = delete;
    ScratchDataDir& operator=(const ScratchDataDir&) = delete;

    boost::filesystem::path path;
};

#endif // QUARNEL_BENCH_BENCH_UTIL_H
