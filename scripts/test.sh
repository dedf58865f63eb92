#!/usr/bin/env bash
# Builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer, with the lock-order
# checker) and runs every test: the node's unit tests and the desktop program's Qt Test suites
# (without a display). The benchmarks are not built here: scripts/run.sh builds them in the
# release tree, where their figures mean something.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$top/scripts/deps.sh" node qt
configure_and_build "$top/build/test" -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON -DQUARNEL_BUILD_BENCH=OFF
cd "$top/build/test"
# Three tests a core: most functional tests wait on nodes, peers and timers far more than
# they compute, and the busy tests lose nothing by sharing.
ctest --output-on-failure -j "$((jobs * 3))" "$@"
