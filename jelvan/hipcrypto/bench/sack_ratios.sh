#!/usr/bin/env bash
# Sealing and opening of 1400-byte sacks per suite as ratios to the OpenSSL
# anchor measured in the same run (contexts kept on both sides), pinned to
# one core. A ratio of 1 is the anchor's speed; above 1 is faster.
#   bash jelvan/hipcrypto/bench/sack_ratios.sh [build dir] [cpu]
set -euo pipefail
bench_usage="[BUILD_DIR] [CPU]   (defaults: build, CPU 2)"
here=${BASH_SOURCE%/*}; [ "$here" != "$BASH_SOURCE" ] || here=.
source "$here/../../../scripts/bench-args.sh"
bench_args_start 2 "$@"
build=${1:-build}
cpu=${2:-2}
bench_args_number CPU "$cpu" 0 4095
bin="$build/jelvan/hipcrypto/bench/hipcrypto_bench"
[ -x "$bin" ] || bench_args_fail "no $bin (BUILD_DIR must hold a build)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Repetitions interleaved at random and the thread's CPU time: a change of
# load on a busy machine weighs on the sack and the anchor alike.
taskset -c "$cpu" "$bin" --benchmark_filter='BM_(Sack(Seal|Open)|Anchor(Seal|Open))/' \
  --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b["cpu_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
print("suite  seal ns  anchor ns  ratio | open ns  anchor ns  ratio   (CPU time per 1400-byte sack)")
for s in range(1, 7):
    k = lambda n: runs[f"BM_{n}/suite:{s}"]
    print(f"{s:5}  {k('SackSeal'):7.0f}  {k('AnchorSeal'):9.0f}  {k('AnchorSeal')/k('SackSeal'):5.2f} |"
          f" {k('SackOpen'):7.0f}  {k('AnchorOpen'):9.0f}  {k('AnchorOpen')/k('SackOpen'):5.2f}")
PY
