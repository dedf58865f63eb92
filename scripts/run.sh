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
echo "The node program quarneld is not built yet."
