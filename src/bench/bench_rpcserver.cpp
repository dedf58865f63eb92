// The RPC server's request rate: four keep-alive clients (as many as -rpcthreads) call
// "getblockcount" and "help stop", against a bare HTTP echo built on the same
// connection code (I/O thread, hand-over to workers, message readers and writers), in
// the same run, so the ratio shows what the server's own work (credentials, JSON,
// dispatch) costs. Also one connection per request.
//
// items_per_second is requests per second over all four client threads (real time).
//
// RPCServerMemory sends bodies that are hard on memory and reports, per case, the
// peak of the process's resident memory while the request was read and answered, over
// the body's size (peak_per_body_byte), and what stayed resident after the reply
// (kept_MB). Linux only: the peak is reset through /proc/self/clear_refs.
#include "bench/bench_rpc_util.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <malloc.h>

using namespace bench_rpc;

namespace {

const std::string strHelpStopBody = "{\"method\":\"help\",\"params\":[\"stop\"],\"id\":1}";
const std::string strCountBody = "{\"method\":\"getblockcount\",\"params\":[],\"id\":1}";

void KeepAlive(benchmark::State& state, bool fRPC, const std::string& strBody)
{
    StartServers();
    const std::string strRequest = RequestText(strBody, true);
    Client client(fRPC ? pRPC->port : pEcho->port);
    for (auto _ : state) {
        if (!client.Call(strRequest)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void ConnectionPerRequest(benchmark::State& state, bool fRPC, const std::string& strBody)
{
    StartServers();
    const std::string strRequest = RequestText(strBody, false);
    for (auto _ : state) {
        Client client(fRPC ? pRPC->port : pEcho->port);
        if (!client.Call(strRequest)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void RPCServerEchoKeepAlive(benchmark::State& state) { KeepAlive(state, false, strCountBody); }
void RPCServerGetBlockCountKeepAlive(benchmark::State& state) { KeepAlive(state, true, strCountBody); }
void RPCServerHelpStopKeepAlive(benchmark::State& state) { KeepAlive(state, true, strHelpStopBody); }
void RPCServerEchoConnectionPerRequest(benchmark::State& state) { ConnectionPerRequest(state, false, strCountBody); }
void RPCServerGetBlockCountConnectionPerRequest(benchmark::State& state) { ConnectionPerRequest(state, true, strCountBody); }
void RPCServerHelpStopConnectionPerRequest(benchmark::State& state) { ConnectionPerRequest(state, true, strHelpStopBody); }

// From /proc/self/status, in bytes.
size_t StatusBytes(const char* pszField)
{
    std::ifstream file("/proc/self/status");
    std::string strLine;
    while (std::getline(file, strLine))
        if (strLine.rfind(pszField, 0) == 0)
            return std::stoull(strLine.substr(strlen(pszField))) * 1024;
    return 0;
}

void ResetPeak()
{
    std::ofstream file("/proc/self/clear_refs");
    file << "5";
}

// A JSON array of n copies of the element text.
std::string Repeat(const std::string& strElement, size_t nCount)
{
    std::string str = "[";
    str.reserve(nCount * (strElement.size() + 1) + 2);
    for (size_t i = 0; i < nCount; i++) {
        if (i > 0)
            str += ',';
        str += strElement;
    }
    str += ']';
    return str;
}

void RPCServerMemory(benchmark::State& state)
{
    StartServers();
    const size_t nBound = MAX_HTTP_BODY_SIZE;
    struct Case {
        const char* pszName;
        std::string strBody;
    };
    const std::string strHex(nBound - 64, 'a');
    const Case cases[] = {
        // Refused at the reading's bound: 40 bytes of value per 2 bytes of text.
        {"zeros_32MiB", Repeat("0", nBound / 2 - 1)},
        {"empty_arrays_32MiB", Repeat("[]", nBound / 3 - 1)},
        // Read in full, then refused as a batch beyond the cap.
        {"one_char_strings_32MiB", Repeat("\"a\"", nBound / 4 - 1)},
        {"requests_32MiB", Repeat(strCountBody, nBound / (strCountBody.size() + 1) - 1)},
        // A batch at the cap, run in full.
        {"batch_at_cap", Repeat(strCountBody, MAX_RPC_BATCH_SIZE)},
        // One long string, refused by the command.
        {"string_32MiB", "{\"method\":\"getblock\",\"params\":[\"" + strHex + "\"],\"id\":1}"},
    };
    for (auto _ : state) {
        for (const Case& c : cases) {
            const std::string strRequest = RequestText(c.strBody, false);
            malloc_trim(0);
            const size_t nBefore = StatusBytes("VmRSS:");
            ResetPeak();
            {
                Client client(pRPC->port);
                client.Call(strRequest);
            }
            const size_t nPeak = StatusBytes("VmHWM:");
            // The server gives memory back once the reply has gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const size_t nAfter = StatusBytes("VmRSS:");
            state.counters[std::string(c.pszName) + "_peak_per_body_byte"] =
                static_cast<double>(nPeak > nBefore ? nPeak - nBefore : 0) / static_cast<double>(c.strBody.size());
            state.counters[std::string(c.pszName) + "_kept_MB"] = (static_cast<double>(nAfter) - static_cast<double>(nBefore)) / 1e6;
        }
    }
}

} // namespace

BENCHMARK(RPCServerEchoKeepAlive)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(RPCServerGetBlockCountKeepAlive)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(RPCServerHelpStopKeepAlive)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(RPCServerEchoConnectionPerRequest)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(RPCServerGetBlockCountConnectionPerRequest)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(RPCServerHelpStopConnectionPerRequest)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(RPCServerMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
