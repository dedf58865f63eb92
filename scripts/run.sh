#!/usr/bin/env bash
# Builds the release build and runs the node.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$top/scripts/deps.sh" node
configure_and_build "$top/build/release" -DCMAKE_BUILD_TYPE=Release
echo "Built in $top/build/release:"
for f in "$top"/build/release/src/test/test_quarnel "$top"/build/release/src/bench/bench_quarnel; do
  [ -x "$f" ] && echo "  ${f#$top/}"
done
echo "The node program quarneld is not built yet."
