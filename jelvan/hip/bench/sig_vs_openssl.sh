#!/usr/bin/env bash
# Identity signing and verifying against OpenSSL, pinned to one core in one
# run: `openssl speed rsa1024 dsa1024` before and after our figures, and the
# in-process OpenSSL anchors of hip_bench (kept contexts, same digests).
# Prints each operation's time and its ratio to the anchors (1.00 = as fast).
# Usage: sig_vs_openssl.sh [BUILD_DIR] [CPU]
set -euo pipefail
build=${1:-build}
cpu=${2:-3}
bench="$build/jelvan/hip/bench/hip_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
speed() { taskset -c "$cpu" openssl speed -seconds 3 rsa1024 dsa1024 2>/dev/null; }
speed > "$tmp/speed1.txt"
taskset -c "$cpu" "$bench" --benchmark_filter='(Sign|Verify)(RSA|DSA)1024' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json > "$tmp/bench.json"
speed > "$tmp/speed2.txt"
python3 - "$tmp" <<'PY'
import json, re, sys
tmp = sys.argv[1]
cli = {}
for f in ("speed1.txt", "speed2.txt"):
    # "rsa 1024 bits 0.000141s 0.000005s   7078.9 185557.1": the rates are precise.
    text = open(f"{tmp}/{f}").read()
    for alg, s, v in re.findall(r"^(rsa|dsa) +1024 bits +[\d.]+s +[\d.]+s +([\d.]+) +([\d.]+)", text, re.M):
        cli.setdefault(("Sign", alg.upper()), []).append(1e6 / float(s))
        cli.setdefault(("Verify", alg.upper()), []).append(1e6 / float(v))
ours, ossl = {}, {}
for b in json.load(open(f"{tmp}/bench.json"))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    m = re.match(r"BM_(Openssl)?(Sign|Verify)(RSA|DSA)1024", b["name"])
    if m:
        t = b["real_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        (ossl if m.group(1) else ours)[(m.group(2), m.group(3))] = t
print(f"{'op':>12} {'ours us':>8} {'EVP us':>8} {'ratio':>6} {'speed us':>9} {'ratio':>6}")
for k in sorted(ours):
    c = cli.get(k)
    c = sum(c) / len(c) if c else None
    e = ossl.get(k)
    fmt = lambda v: f"{v:8.2f}" if v else f"{'-':>8}"
    rat = lambda v: f"{ours[k] / v:6.2f}" if v else f"{'-':>6}"
    print(f"{k[0] + ' ' + k[1]:>12} {ours[k]:8.2f} {fmt(e)} {rat(e)} {fmt(c):>9} {rat(c)}")
PY
