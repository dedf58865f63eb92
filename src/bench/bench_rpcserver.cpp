// The RPC server's request rate: four keep-alive clients (as many as -rpcthreads) call
// "help stop", against a bare HTTP echo built on the same acceptor, connection, stream
// device and message readers and writers, in the same run, so the ratio shows what the
// server's own work (credentials, JSON, dispatch) costs. Also one connection per request.
//
// items_per_second is requests per second over all four client threads (real time).
#include "bench/bench_rpc_util.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace bench_rpc;

namespace {

const std::string strBody = "{\"method\":\"help\",\"params\":[\"stop\"],\"id\":1}";

void KeepAlive(benchmark::State& state, bool fRPC)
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

void ConnectionPerRequest(benchmark::State& state, bool fRPC)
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

void RPCServerHelpStopKeepAlive(benchmark::State& state) { KeepAlive(state, true); }
void RPCServerEchoKeepAlive(benchmark::State& state) { KeepAlive(state, false); }
void RPCServerHelpStopConnectionPerRequest(benchmark::State& state) { ConnectionPerRequest(state, true); }
void RPCServerEchoConnectionPerRequest(benchmark::State& state) { ConnectionPerRequest(state, false); }

} // namespace

BENCHMARK(RPCServerEchoKeepAlive)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(RPCServerHelpStopKeepAlive)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(RPCServerEchoConnectionPerRequest)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(RPCServerHelpStopConnectionPerRequest)->Threads(4)->UseRealTime()->MinTime(2.0);
