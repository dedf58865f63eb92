#!/usr/bin/env bash
# Builds the release build of what it runs (the node) and the benchmarks, and runs the
# node. The unit tests are built by scripts/test.sh.
set -euo pipefail
source "$(dirname "$0")/common.sh"
# QUARNEL_RUN_BIN names a directory of programs already built (quarneld, quarnel-fixture);
# with it nothing is built.
if [ -z "${QUARNEL_RUN_BIN:-}" ]; then
  "$top/scripts/deps.sh" node qt
  configure_and_build "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=ON
  echo "Built in $top/build/release:"
  for f in "$top"/build/release/src/quarneld "$top"/build/release/src/bench/bench_quarnel \
           "$top"/build/release/src/qt/bench_quarnel_qt; do
    [ -x "$f" ] && echo "  ${f#$top/}"
  done
fi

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

# A node of the regression-test network, on loopback only: it listens on 127.0.0.1, has a
# second regression-test node on 127.0.0.1 as its one peer, asks no DNS seed and maps no
# port. Their first run imports a fixture chain of 260 blocks into both, and gives the
# node a wallet holding the fixture chain's key: its coins are old enough to stake, so the
# node mints the blocks that confirm its payments.
datadir="${QUARNEL_RUN_DATADIR:-$top/build/release/run-data}"
p2p_port="${QUARNEL_RUN_PORT:-18444}"
rpc_port="${QUARNEL_RUN_RPCPORT:-18445}"
peer_port=$((p2p_port + 2)) peer_rpc=$((rpc_port + 2))
fixture_blocks=260
mkdir -p "$datadir/regtest" "$datadir/peer/regtest"
if [ ! -e "$datadir/regtest/blk0001.dat" ] && [ ! -e "$datadir/regtest/bootstrap.dat" ]; then
  wallet_args=()
  [ -e "$datadir/regtest/wallet.dat" ] || wallet_args=(-wallet="$datadir/regtest/wallet.dat")
  "$bin/quarnel-fixture" -regtest -blocks=$fixture_blocks -out="$datadir/regtest/bootstrap.dat" "${wallet_args[@]}" >/dev/null
  [ -e "$datadir/peer/regtest/blk0001.dat" ] || cp "$datadir/regtest/bootstrap.dat" "$datadir/peer/regtest/bootstrap.dat"
fi
peer_args=(-regtest -datadir="$datadir/peer" -bind=127.0.0.1:"$peer_port" -port="$peer_port" -connect=127.0.0.1:1
           -dnsseed=0 -upnp=0 -discover=0 -rpcport="$peer_rpc" -rpcuser=quarnel -rpcpassword=run-local-only
           -staking=0)
args=(-regtest -datadir="$datadir" -bind=127.0.0.1:"$p2p_port" -port="$p2p_port" -connect=127.0.0.1:"$peer_port"
      -dnsseed=0 -upnp=0 -discover=0 -rpcport="$rpc_port" -rpcuser=quarnel -rpcpassword=run-local-only)
"$bin/quarneld" "${peer_args[@]}" -daemon >/dev/null
"$bin/quarneld" "${peer_args[@]}" -rpcwait help stop >/dev/null
"$bin/quarneld" "${args[@]}" -daemon >/dev/null
"$bin/quarneld" "${args[@]}" -rpcwait help stop >/dev/null
echo
echo "quarneld runs in the background (regression-test network, 127.0.0.1 only), with a"
echo "second quarneld on 127.0.0.1:$peer_port as its one peer."
echo "  data directory: $datadir/regtest (the peer's: $datadir/peer/regtest)"
echo "  log:            $datadir/regtest/debug.log"
echo "  pid file:       $datadir/regtest/quarneld.pid"

# The fixture chain is imported behind the RPC server: the coins are there once both
# nodes have all of it.
wait_for_fixture() {
  local height
  for _ in $(seq 1 300); do
    height=$("$bin/quarneld" "$@" getblockcount 2>/dev/null || true)
    [ "${height:-0}" -ge $fixture_blocks ] && return 0
    sleep 1
  done
}
wait_for_fixture "${args[@]}"
wait_for_fixture "${peer_args[@]}"
address=$("$bin/quarneld" "${peer_args[@]}" getnewaddress)
echo
echo "The node pays 1.5 QNL to a new address of its peer, $address:"
txid=$("$bin/quarneld" "${args[@]}" sendtoaddress "$address" 1.5)
echo "  $txid"
echo "Waiting for its first confirmation: the node stakes the block that holds it (its"
echo "staking thread first waits a minute for more peers)..."
confirmations() {
  local n
  n=$("$bin/quarneld" "${args[@]}" gettransaction "$txid" 2>/dev/null |
      sed -n 's/^ *"confirmations" : \([0-9]*\).*/\1/p' || true)
  echo "${n:-0}"
}
for _ in $(seq 1 600); do
  [ "$(confirmations)" -ge 1 ] && break
  sleep 1
done
echo "gettransaction $txid:"
"$bin/quarneld" "${args[@]}" gettransaction "$txid"
if [ "$(confirmations)" -lt 1 ]; then
  echo "The payment has not confirmed yet; see $datadir/regtest/debug.log." >&2
fi

echo
echo "Send it commands with:"
echo "  $bin/quarneld ${args[*]} help"
echo "For example its wallet's balance, a new address and a payment to it:"
echo "  $bin/quarneld ${args[*]} getbalance"
echo "  $bin/quarneld ${args[*]} getnewaddress"
echo "  $bin/quarneld ${args[*]} sendtoaddress <address> 1.5"
echo "The peer's wallet, which received the payment:"
echo "  $bin/quarneld ${peer_args[*]} getbalance"
echo "Stop them with:"
echo "  $bin/quarneld ${args[*]} stop"
echo "  $bin/quarneld ${peer_args[*]} stop"
