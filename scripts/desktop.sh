#!/usr/bin/env bash
# Runs the desktop program on the regression-test network, on loopback only, beside a
# quarneld peer; uses programs already built (scripts/run.sh desktop builds them first).
# Both nodes import a fixture chain of 260 blocks on their first run, and the window's
# wallet holds the fixture chain's key, so it has coins, old enough to stake: beside its
# peer the window's node mints the blocks that confirm its payments (its staking thread
# first waits a minute for more peers). The peer listens on 127.0.0.1 and connects
# nowhere; the window's node connects to the peer only. No DNS seeds, no port mapping, no
# connection to other machines. The window's settings are kept beside its data instead of
# the user's own settings. Closing the window (or Ctrl+Q) ends the program; the script
# then stops the peer and returns the program's exit status.
#
# Environment: QUARNEL_RUN_BIN (quarneld and quarnel-fixture, default build/release/src),
# QUARNEL_QT (default $QUARNEL_RUN_BIN/qt/quarnel-qt), QUARNEL_DESKTOP_DATADIR (default
# build/release/desktop-data), QUARNEL_DESKTOP_PORT (first of three ports, default 18454).
# Extra arguments go to quarnel-qt.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${QUARNEL_RUN_BIN:-$top/build/release/src}"
qt="${QUARNEL_QT:-$bin/qt/quarnel-qt}"
base="${QUARNEL_DESKTOP_DATADIR:-$top/build/release/desktop-data}"
port="${QUARNEL_DESKTOP_PORT:-18454}"
peer_port=$port peer_rpc=$((port + 1)) qt_port=$((port + 2))

mkdir -p "$base/peer/regtest" "$base/qt/regtest" "$base/settings"
if [ ! -e "$base/qt/regtest/blk0001.dat" ] && [ ! -e "$base/qt/regtest/bootstrap.dat" ]; then
  wallet_args=()
  [ -e "$base/qt/regtest/wallet.dat" ] || wallet_args=(-wallet="$base/qt/regtest/wallet.dat")
  "$bin/quarnel-fixture" -regtest -blocks=260 -out="$base/qt/regtest/bootstrap.dat" "${wallet_args[@]}" >/dev/null
  [ -e "$base/peer/regtest/blk0001.dat" ] || cp "$base/qt/regtest/bootstrap.dat" "$base/peer/regtest/bootstrap.dat"
fi

local_only=(-regtest -dnsseed=0 -upnp=0 -discover=0)
peer_args=("${local_only[@]}" -datadir="$base/peer" -bind=127.0.0.1:"$peer_port" -port="$peer_port"
           -connect=127.0.0.1:1 -rpcport="$peer_rpc" -rpcuser=quarnel -rpcpassword=run-local-only)
"$bin/quarneld" "${peer_args[@]}" -daemon >/dev/null
stop_peer() { "$bin/quarneld" "${peer_args[@]}" stop >/dev/null 2>&1 || true; }
trap stop_peer EXIT
"$bin/quarneld" "${peer_args[@]}" -rpcwait help stop >/dev/null

echo "quarneld peer: 127.0.0.1:$peer_port, data and log in $base/peer/regtest"
echo "quarnel-qt:    data and log in $base/qt/regtest, settings in $base/settings"
echo "Close the window (or File, Exit: Ctrl+Q) to stop both."
status=0
XDG_CONFIG_HOME="$base/settings" "$qt" "${local_only[@]}" -datadir="$base/qt" -bind=127.0.0.1:"$qt_port" \
  -port="$qt_port" -connect=127.0.0.1:"$peer_port" "$@" || status=$?
exit $status
