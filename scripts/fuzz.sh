#!/usr/bin/env bash
# Runs one fuzz target (src/test/fuzz) with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for a given time, starting from its seed corpus.
# Usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]   (default 600 s)
#        scripts/fuzz.sh --list
# The build is build/fuzz (clang). New inputs libFuzzer finds go to
# build/fuzz/corpus/TARGET, never into the committed corpus; a finding (crash, sanitizer
# report, an input running over 10 s or using over 2 GB) is written to
# build/fuzz/findings/TARGET/ and ends the run with a non-zero status. Minimise a finding
# with `-minimize_crash=1 -runs=10000 FILE` and add it to src/test/fuzz/corpus/TARGET/.
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [ $# -lt 1 ]; then
  echo "usage: $0 TARGET [SECONDS] [libFuzzer options...] | --list" >&2
  exit 2
fi
target="$1"; shift
seconds=600
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then seconds="$1"; shift; fi

# Every target has a seed corpus of its own, in a directory of its name.
if [ "$target" = "--list" ]; then
  ls "$top/src/test/fuzz/corpus"
  exit 0
fi
seeds="$top/src/test/fuzz/corpus/$target"
if [ ! -d "$seeds" ]; then
  echo "fuzz.sh: no target '$target'; the targets are: $(ls "$top/src/test/fuzz/corpus" | tr '\n' ' ')" >&2
  exit 2
fi

qt_targets=" paymentlink "
program=fuzz_quarnel
sets=(node fuzz)
if [[ "$qt_targets" == *" $target "* ]]; then program=fuzz_quarnel_qt; sets+=(qt); fi

"$top/scripts/deps.sh" "${sets[@]}"
dir="$top/build/fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON \
  -DQUARNEL_FUZZ=ON -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=OFF -DQUARNEL_CHECK_LAYERS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "$program"

work="$dir/corpus/$target"
findings="$dir/findings/$target"
mkdir -p "$work" "$findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export FUZZ="$target"
exec "$dir/src/test/fuzz/$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$@" "$work" "$seeds"
