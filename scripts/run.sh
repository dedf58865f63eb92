#!/usr/bin/env bash
# Builds the release build of what it runs (the node) and the benchmarks, and runs the
# node. The unit tests are built by scripts/test.sh.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$top/scripts/deps.sh" node qt
configure_and_build "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=ON
echo "Built in $top/build/release:"
for f in "$top"/build/release/src/quarneld "$top"/build/release/src/bench/bench_quarnel \
         "$top"/build/release/src/qt/bench_quarnel_qt; do
  [ -x "$f" ] && echo "  ${f#$top/}"
done

# A node of the regression-test network, on loopback only: it listens on 127.0.0.1,
# connects nowhere else, asks no DNS seed and maps no port. Its first run imports a
# fixture chain of 200 blocks.
bin="$top/build/release/src"
datadir="${QUARNEL_RUN_DATADIR:-$top/build/release/run-data}"
p2p_port="${QUARNEL_RUN_PORT:-18444}"
rpc_port="${QUARNEL_RUN_RPCPORT:-18445}"
mkdir -p "$datadir/regtest"
# The first run also gives the node a wallet holding the fixture chain's key, so that it
# has coins to pay with.
if [ ! -e "$datadir/regtest/blk0001.dat" ] && [ ! -e "$datadir/regtest/bootstrap.dat" ]; then
  wallet_args=()
  [ -e "$datadir/regtest/wallet.dat" ] || wallet_args=(-wallet="$datadir/regtest/wallet.dat")
  "$bin/quarnel-fixture" -regtest -blocks=200 -out="$datadir/regtest/bootstrap.dat" "${wallet_args[@]}" >/dev/null
fi
args=(-regtest -datadir="$datadir" -bind=127.0.0.1:"$p2p_port" -port="$p2p_port" -connect=127.0.0.1:1
      -dnsseed=0 -upnp=0 -discover=0 -rpcport="$rpc_port" -rpcuser=quarnel -rpcpassword=run-local-only
      -rpcallowip=127.0.0.1)
"$bin/quarneld" "${args[@]}" -daemon >/dev/null
"$bin/quarneld" "${args[@]}" -rpcwait help stop >/dev/null
echo
echo "quarneld runs in the background (regression-test network, 127.0.0.1 only)."
echo "  data directory: $datadir/regtest"
echo "  log:            $datadir/regtest/debug.log"
echo "  pid file:       $datadir/regtest/quarneld.pid"
echo "Send it commands with:"
echo "  $bin/quarneld ${args[*]} help"
echo "For example its wallet's balance, a new address and a payment to it:"
echo "  $bin/quarneld ${args[*]} getbalance"
echo "  $bin/quarneld ${args[*]} getnewaddress"
echo "  $bin/quarneld ${args[*]} sendtoaddress <address> 1.5"
echo "Stop it with:"
echo "  $bin/quarneld ${args[*]} stop"
