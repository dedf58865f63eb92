#!/usr/bin/env bash
# Builds the release build and runs the node.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$top/scripts/deps.sh" node qt
configure_and_build "$top/build/release" -DCMAKE_BUILD_TYPE=Release
echo "Built in $top/build/release:"
for f in "$top"/build/release/src/test/test_quarnel "$top"/build/release/src/bench/bench_quarnel \
         "$top"/build/release/src/qt/test/test_quarnel_qt "$top"/build/release/src/qt/bench_quarnel_qt; do
  [ -x "$f" ] && echo "  ${f#$top/}"
done
echo "The node program quarneld is not built yet."
