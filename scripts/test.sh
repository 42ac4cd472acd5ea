#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh "$@"
BUILD_DIR=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
cd "$BUILD_DIR"
# The network namespace cases mostly wait on protocol timers: three of them
# share each core, while each shard of busy cases takes three slots, so no
# more busy shards than cores run at once (cmake/JelvanTestMode.cmake).
export QBX_CTEST_OVERLAP=${QBX_CTEST_OVERLAP:-3}
ctest --output-on-failure --parallel $(( jobs * QBX_CTEST_OVERLAP )) --timeout 600
