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

bin="${QUARNEL_RUN_BIN:-$top/build/release/src}"

# "scripts/run.sh desktop": the desktop program on the regression-test network on loopback,
# beside a quarneld peer (scripts/desktop.sh); it runs until the window is closed.
if [ "${1:-}" = "desktop" ]; then
  shift
  QUARNEL_RUN_BIN="$bin" exec "$top/scripts/desktop.sh" "$@"
fi

# "scripts/run.sh staking": two test-network nodes on loopback, node A staking with the
# fixture chain's key and node B, its only peer, with a wallet of its own; A mints a
# block, answers the command-line client and pays B.
if [ "${1:-}" = "staking" ]; then
  base="${QUARNEL_STAKE_DATADIR:-$top/build/release/stake-data}"
  port_a=28444 rpc_a=28445 port_b=28446 rpc_b=28447
  common=(-testnet -dnsseed=0 -upnp=0 -discover=0 -rpcuser=quarnel -rpcpassword=run-local-only)
  args_a=("${common[@]}" -datadir="$base/a" -bind=127.0.0.1:$port_a -port=$port_a -rpcport=$rpc_a
          -connect=127.0.0.1:$port_b)
  args_b=("${common[@]}" -datadir="$base/b" -bind=127.0.0.1:$port_b -port=$port_b -rpcport=$rpc_b
          -connect=127.0.0.1:1 -staking=0)
  if [ ! -e "$base/a/testnet/blk0001.dat" ]; then
    mkdir -p "$base/a/testnet" "$base/b/testnet"
    wallet_args=()
    [ -e "$base/a/testnet/wallet.dat" ] || wallet_args=(-wallet="$base/a/testnet/wallet.dat")
    # The pre-mined blocks and ten proof-of-stake blocks: A's coins are old enough to stake.
    "$bin/quarnel-fixture" -testnet -blocks=20 -out="$base/a/testnet/bootstrap.dat" "${wallet_args[@]}" >/dev/null
    cp "$base/a/testnet/bootstrap.dat" "$base/b/testnet/bootstrap.dat"
  fi
  "$bin/quarneld" "${args_b[@]}" -daemon >/dev/null
  "$bin/quarneld" "${args_b[@]}" -rpcwait help stop >/dev/null
  "$bin/quarneld" "${args_a[@]}" -daemon >/dev/null
  "$bin/quarneld" "${args_a[@]}" -rpcwait help stop >/dev/null
  start_height=$("$bin/quarneld" "${args_a[@]}" getblockcount)
  echo "Node A (staking) and node B run on 127.0.0.1 (test network); data in $base."
  echo "Waiting for node A to mint a block (it first waits a minute for peers)..."
  for _ in $(seq 1 600); do
    [ "$("$bin/quarneld" "${args_a[@]}" getblockcount)" -gt "$start_height" ] && break
    sleep 1
  done
  echo "Node A: getinfo"
  "$bin/quarneld" "${args_a[@]}" getinfo
  echo "Node A: getstakinginfo"
  "$bin/quarneld" "${args_a[@]}" getstakinginfo
  echo "Node B: getblockcount (it follows A)"
  sleep 2
  "$bin/quarneld" "${args_b[@]}" getblockcount
  address=$("$bin/quarneld" "${args_b[@]}" getnewaddress)
  echo "Node A pays 10 QNL to node B's new address $address:"
  "$bin/quarneld" "${args_a[@]}" sendtoaddress "$address" 10
  sleep 5
  echo "Node B: listtransactions (the payment, relayed by A)"
  "$bin/quarneld" "${args_b[@]}" listtransactions
  echo "Query them with:"
  echo "  $bin/quarneld ${args_a[*]} getstakinginfo"
  echo "  $bin/quarneld ${args_b[*]} getbalance"
  echo "Stop them with:"
  echo "  $bin/quarneld ${args_a[*]} stop"
  echo "  $bin/quarneld ${args_b[*]} stop"
  exit 0
fi

# A node of the regression-test network, on loopback only: it listens on 127.0.0.1,
# connects nowhere else, asks no DNS seed and maps no port. Its first run imports a
# fixture chain of 200 blocks.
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
      -dnsseed=0 -upnp=0 -discover=0 -rpcport="$rpc_port" -rpcuser=quarnel -rpcpassword=run-local-only)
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
