#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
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
# The whole output of a passing test is kept in CTest's log (not its first
# KiB): a shard that passed may hold a case that skipped, and its reason.
status=0
ctest --output-on-failure --parallel $(( jobs + waits )) --resource-spec-file ctest-resources.json --timeout 600 \
  --test-output-size-passed 1048576 || status=$?
skipped=$(bash "$root/scripts/skipped-tests.sh" .)
if [ -n "$skipped" ]; then
  echo "Skipped test cases ($(printf '%s\n' "$skipped" | wc -l)), each with its reason:"
  printf '  %s\n' "$skipped"
else
  echo "No test case skipped."
fi
exit $status
