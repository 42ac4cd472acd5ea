#!/usr/bin/env bash
# Prints where the suite's time goes, from a build directory that has been
# built and tested: the slowest tests (CTest's mean time of each over its
# runs, Testing/Temporary/CTestCostData.txt) and the heaviest compile units
# and links of the last build of each (.ninja_log). For a figure to compare,
# build in a fresh clone with the cache off on two cores:
#   CCACHE_DISABLE=1 cmake -S . -B build -G Ninja && taskset -c 0,1 ninja -C build -j2
#
#   scripts/suite-times.sh [BUILD_DIR (default: the source tree's build)] [COUNT (default 20)]
set -euo pipefail
dir=${1:-$(dirname "$0")/../build}
count=${2:-20}
costs=$dir/Testing/Temporary/CTestCostData.txt
log=$dir/.ninja_log
if [ ! -f "$costs" ] && [ ! -f "$log" ]; then
  echo "suite-times: $dir has neither $costs nor $log (build and run ctest there first)" >&2
  exit 2
fi

if [ -f "$costs" ]; then
  echo "The $count slowest tests (mean seconds over their runs):"
  # Lines "name runs seconds" up to the "---" that starts the list of failures.
  awk '/^---/ {exit} NF == 3 {printf "%9.1f  %s\n", $3, $1}' "$costs" | sort -rn | head -n "$count"
fi

if [ -f "$log" ]; then
  # Keep only the last record of each output.
  ninja -C "$dir" -t recompact >/dev/null 2>&1 || true
  echo
  echo "The $count heaviest build steps (seconds):"
  awk -F'\t' 'NR > 1 {printf "%9.1f  %s\n", ($2 - $1) / 1000, $4}' "$log" | sort -rn | head -n "$count"
  awk -F'\t' 'NR > 1 {t += $2 - $1; n++} END {printf "\n%d steps, %.0f s of compiler and linker time\n", n, t / 1000}' "$log"
fi
