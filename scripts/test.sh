#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh "$@"
BUILD_DIR=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
cd "$BUILD_DIR"
# Each test holds a core ("cpu": shards of busy cases, the packing, the
# checks) or a place among the network namespace cases ("wait"), which
# mostly wait on protocol timers: as many of the first as cores, three times
# as many of the second, side by side (cmake/JelvanModule.cmake).
waits=$(( jobs * ${QBX_CTEST_OVERLAP:-3} ))
cat > ctest-resources.json <<JSON
{"version": {"major": 1, "minor": 0},
 "local": [{"cpu": [{"id": "0", "slots": $jobs}], "wait": [{"id": "0", "slots": $waits}]}]}
JSON
ctest --output-on-failure --parallel $(( jobs + waits )) --resource-spec-file ctest-resources.json --timeout 600
