#!/usr/bin/env bash
# Builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test:
# the node's unit tests and the desktop program's Qt Test suites (without a display).
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$top/scripts/deps.sh" node qt
configure_and_build "$top/build/test" -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON
cd "$top/build/test"
ctest --output-on-failure -j "$jobs" "$@"
