#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only those missing.
# Usage: scripts/deps.sh [node|qt|fuzz]...   (default: node)
set -euo pipefail

node_pkgs=(
  build-essential cmake ninja-build pkg-config ccache python3
  # a faster linker for the test tree (the build falls back to ld without it)
  lld
  libboost-system-dev libboost-filesystem-dev libboost-program-options-dev libboost-thread-dev
  libboost-chrono-dev libboost-iostreams-dev libboost-date-time-dev libboost-dev
  libssl-dev libdb5.3++-dev db5.3-util libleveldb-dev libsnappy-dev libminiupnpc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # only the JSON benchmark links it, as the yardstick for the node's own JSON code
  nlohmann-json3-dev
  # the RPC server's tests: a second HTTP client, and a network namespace of their own
  curl iproute2 util-linux
  # the help test traces the programs' system calls
  strace
)
# librsvg2-bin renders the icon sources at build time; qt5-image-formats-plugins reads the
# MNG synchronisation animation.
qt_pkgs=(
  qtbase5-dev qttools5-dev qttools5-dev-tools xvfb xauth xdotool xclip x11-utils imagemagick dbus fonts-dejavu-core
  librsvg2-bin qt5-image-formats-plugins
)

# clang and its libFuzzer runtime, only for scripts/fuzz.sh (the normal builds use gcc).
fuzz_pkgs=(clang libclang-rt-14-dev)

want=()
sets=("$@")
[ ${#sets[@]} -eq 0 ] && sets=(node)
for s in "${sets[@]}"; do
  case "$s" in
    node) want+=("${node_pkgs[@]}") ;;
    qt) want+=("${qt_pkgs[@]}") ;;
    fuzz) want+=("${fuzz_pkgs[@]}") ;;
    *) echo "deps.sh: unknown package set '$s'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps.sh: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
