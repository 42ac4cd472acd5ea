#!/usr/bin/env bash
# The sealed UDP round trip as a ratio to the plain UDP echo measured in the
# same run, pinned to one core, with the allocations per round trip; and the
# fragment figures.
#   bash jelvan/transport/bench/ratios.sh [build dir] [cpu]
set -euo pipefail
build=${1:-build}
cpu=${2:-2}
bin="$build/jelvan/transport/bench/transport_bench"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
taskset -c "$cpu" "$bin" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
med = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
plain = med["BM_UdpRoundTripPlain/real_time"]
print(f"plain UDP echo 1400 B: {plain['real_time']:.0f} ns per round trip, {plain.get('allocs/op', 0):.1f} allocs")
for s in (1, 5):
    b = med[f"BM_UdpRoundTripSealed/suite:{s}/real_time"]
    print(f"sealed DATA suite {s}:  {b['real_time']:.0f} ns per round trip = {b['real_time']/plain['real_time']:.2f} x plain,"
          f" {b.get('allocs/op', 0):.2f} allocs")
for n in ("BM_FragmentReassemble", "BM_FragmentReassembleSealed"):
    b = med[n]
    print(f"{n}: {b['real_time']:.2f} {b['time_unit']} per 1500-byte frame")
PY
