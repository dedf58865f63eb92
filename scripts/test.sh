#!/usr/bin/env bash
# Builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$top/scripts/deps.sh" node
configure_and_build "$top/build/test" -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON
cd "$top/build/test"
ctest --output-on-failure -j "$jobs" "$@"
