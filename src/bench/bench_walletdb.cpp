// The wallet file: 100,000 "tx" records of about 250 bytes written through CWalletDB, each
// committed on its own, and read back with a cursor, against bare Db::put and Dbc::get of
// the same bytes in the same environment and run; and the rewrite of such a file in MB/s.
// Argument 0 puts the data directory on tmpfs (/dev/shm), 1 on the disk (the temporary
// directory).
#include "bench/bench_util.h"
#include "db.h"
#include "test/wallettx_test_util.h"
#include "util.h"
#include "walletdb.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

const int nRecords = 100000;

struct Records {
    std::vector<CWalletTx> vTx;
    std::vector<uint256> vHash;
    // The same records as bytes, for the bare calls.
    std::vector<std::pair<CDataStream, CDataStream>> vBytes;
    size_t nBytes = 0;
};

const Records& GetRecords()
{
    static Records records;
    if (!records.vTx.empty())
        return records;
    for (int i = 0; i < nRecords; i++) {
        records.vTx.push_back(NumberedTx(i));
        records.vHash.push_back(records.vTx.back().GetHash());
        CDataStream ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION);
        ssKey << std::make_pair(std::string("tx"), records.vHash.back());
        ssValue << records.vTx.back();
        records.nBytes += ssKey.size() + ssValue.size();
        records.vBytes.emplace_back(ssKey, ssValue);
    }
    return records;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Records are written and read in chunks, a chunk through CWalletDB into "wallet.dat" and
// the same chunk bare into "bare.dat" in turn (which one goes first alternates), so that
// both ways see the same load of the machine.
const int nChunk = 1000;

struct Times {
    double nWallet = 0, nBare = 0;
};

Times WriteBothWays(const Records& records)
{
    Times times;
    CWalletDB walletdb("wallet.dat", "cr+");
    CWalletDB walletdbBare("bare.dat", "cr+"); // the same environment and kind of file
    Db* pdb = bitdb.mapDbHandles["bare.dat"];
    for (int nFirst = 0; nFirst < nRecords; nFirst += nChunk) {
        for (int nWay = 0; nWay < 2; nWay++) {
            const bool fWallet = (nWay == 0) == ((nFirst / nChunk) % 2 == 0);
            const auto start = std::chrono::steady_clock::now();
            for (int i = nFirst; i < nFirst + nChunk; i++) {
                if (fWallet) {
                    if (!walletdb.WriteTx(records.vHash[i], records.vTx[i]))
                        throw std::runtime_error("WriteTx failed");
                } else {
                    const auto& bytes = records.vBytes[i];
                    Dbt datKey((void*)&bytes.first[0], bytes.first.size());
                    Dbt datValue((void*)&bytes.second[0], bytes.second.size());
                    if (pdb->put(nullptr, &datKey, &datValue, 0) != 0)
                        throw std::runtime_error("Db::put failed");
                }
            }
            (fWallet ? times.nWallet : times.nBare) += Seconds(start);
        }
    }
    return times;
}

// ReadAtCursor over "wallet.dat" against Dbc::get over "bare.dat" (the same records);
// with fDecode each value read through CWalletDB is also decoded as a CWalletTx.
Times ReadBothWays(bool fDecode)
{
    Times times;
    CWalletDB walletdb("wallet.dat", "r");
    CWalletDB walletdbBare("bare.dat", "r");
    Db* pdb = bitdb.mapDbHandles["bare.dat"];
    Dbc* pcursor = walletdb.GetCursor();
    Dbc* pcursorBare = nullptr;
    pdb->cursor(nullptr, &pcursorBare, 0);
    CDataStream ssKey(STREAM_DISK, CLIENT_VERSION), ssValue(STREAM_DISK, CLIENT_VERSION);
    Dbt datKey, datValue;
    int nRead = 0, nReadBare = 0;
    size_t nBytes = 0;
    for (int nFirst = 0; nFirst <= nRecords; nFirst += nChunk) {
        for (int nWay = 0; nWay < 2; nWay++) {
            const bool fWallet = (nWay == 0) == ((nFirst / nChunk) % 2 == 0);
            const auto start = std::chrono::steady_clock::now();
            for (int i = nFirst; i < nFirst + nChunk; i++) {
                if (fWallet) {
                    if (walletdb.ReadAtCursor(pcursor, ssKey, ssValue) != 0)
                        break;
                    if (fDecode) {
                        std::string strType;
                        ssKey >> strType;
                        if (strType == "tx") {
                            CWalletTx wtx;
                            ssValue >> wtx;
                            benchmark::DoNotOptimize(wtx);
                        }
                    }
                    nRead++;
                } else {
                    if (pcursorBare->get(&datKey, &datValue, DB_NEXT) != 0)
                        break;
                    nBytes += datKey.get_size() + datValue.get_size();
                    nReadBare++;
                }
            }
            (fWallet ? times.nWallet : times.nBare) += Seconds(start);
        }
    }
    benchmark::DoNotOptimize(nBytes);
    pcursor->close();
    pcursorBare->close();
    if (nRead != nRecords + 1 || nReadBare != nRecords + 1) // and "version"
        throw std::runtime_error("a cursor read " + std::to_string(nRead) + " or " + std::to_string(nReadBare) + " records");
    return times;
}

void BM_WalletDBTxRecords(benchmark::State& state)
{
    const Records& records = GetRecords();
    Times write, read, readDecode;
    for (auto _ : state) {
        WalletScratchDir dir(state.range(0) == 1);
        const Times w = WriteBothWays(records);
        const Times r = ReadBothWays(false);
        const Times rd = ReadBothWays(true);
        write.nWallet += w.nWallet;
        write.nBare += w.nBare;
        read.nWallet += r.nWallet;
        read.nBare += r.nBare;
        readDecode.nWallet += rd.nWallet;
    }
    const double nCount = (double)nRecords * state.iterations();
    state.counters["write_us/rec"] = write.nWallet / nCount * 1e6;
    state.counters["put_us/rec"] = write.nBare / nCount * 1e6;
    state.counters["write_ratio"] = write.nWallet / write.nBare;
    state.counters["read_us/rec"] = read.nWallet / nCount * 1e6;
    state.counters["get_us/rec"] = read.nBare / nCount * 1e6;
    state.counters["read_ratio"] = read.nWallet / read.nBare;
    state.counters["read+decode_us/rec"] = readDecode.nWallet / nCount * 1e6;
    state.counters["bytes/rec"] = (double)records.nBytes / nRecords;
}
BENCHMARK(BM_WalletDBTxRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);

// Rewrite of a file of the 100,000 records (the copy is written outside the environment
// and renamed over the file); bytes/s is the size of the file rewritten.
void BM_WalletDBRewrite(benchmark::State& state)
{
    const Records& records = GetRecords();
    WalletScratchDir dir(state.range(0) == 1);
    WriteBothWays(records);
    int64_t nFileBytes = 0;
    for (auto _ : state) {
        if (!CDB::Rewrite("wallet.dat"))
            state.SkipWithError("rewrite failed");
        state.PauseTiming();
        nFileBytes += boost::filesystem::file_size(dir.path / "wallet.dat");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(nFileBytes);
    state.counters["file_MB"] = (double)nFileBytes / state.iterations() / 1e6;
    state.counters["record_MB"] = (double)records.nBytes / 1e6;
}
BENCHMARK(BM_WalletDBRewrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
