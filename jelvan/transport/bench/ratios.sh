#!/usr/bin/env bash
# The sealed UDP round trip as a ratio to the plain UDP echo measured in the
# same run, pinned to one core, with the allocations per round trip; and the
# fragment figures.
#   bash jelvan/transport/bench/ratios.sh [build dir] [cpu]
set -euo pipefail
bench_usage="[BUILD_DIR] [CPU]   (defaults: build, CPU 2)"
here=${BASH_SOURCE%/*}; [ "$here" != "$BASH_SOURCE" ] || here=.
source "$here/../../../scripts/bench-args.sh"
bench_args_start 2 "$@"
build=${1:-build}
cpu=${2:-2}
bench_args_number CPU "$cpu" 0 4095
bin="$build/jelvan/transport/bench/transport_bench"
[ -x "$bin" ] || bench_args_fail "no $bin (BUILD_DIR must hold a build)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Repetitions interleaved at random, so a change of load hits both sides alike.
taskset -c "$cpu" "$bin" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
med = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
plain = med["BM_UdpRoundTripPlain"]
print(f"plain UDP echo 1400 B: {plain['cpu_time']:.0f} ns CPU per round trip, {plain.get('allocs/op', 0):.1f} allocs")
for s in (1, 5):
    b = med[f"BM_UdpRoundTripSealed/suite:{s}"]
    print(f"sealed DATA suite {s}:  {b['cpu_time']:.0f} ns CPU per round trip = {b['cpu_time']/plain['cpu_time']:.2f} x plain,"
          f" {b.get('allocs/op', 0):.2f} allocs")
for n in ("BM_FragmentReassemble", "BM_FragmentReassembleSealed"):
    b = med[n]
    print(f"{n}: {b['cpu_time']:.2f} {b['time_unit']} CPU per 1500-byte frame")
PY
