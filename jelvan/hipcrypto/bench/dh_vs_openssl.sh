#!/usr/bin/env bash
# DH agreement cost against OpenSSL, all pinned to one core in one run:
# `openssl speed ffdh3072/6144/8192` (same sizes, RFC 7919 primes) before and
# after our figures, and the in-process OpenSSL derive over our own primes.
# Prints each group's time and its ratio to the anchors (1.00 = as fast).
# Usage: dh_vs_openssl.sh [BUILD_DIR] [CPU]
set -euo pipefail
build=${1:-build}
cpu=${2:-3}
bench="$build/jelvan/hipcrypto/bench/hipcrypto_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
speed() { taskset -c "$cpu" openssl speed -seconds 3 ffdh3072 ffdh6144 ffdh8192 2>/dev/null; }
speed > "$tmp/speed1.txt"
taskset -c "$cpu" "$bench" --benchmark_filter='Dh(Agreement|Derive)' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json > "$tmp/bench.json"
speed > "$tmp/speed2.txt"
python3 - "$tmp" <<'PY'
import json, re, sys
tmp = sys.argv[1]
cli = {}
for f in ("speed1.txt", "speed2.txt"):
    # "3072 bits ffdh   0.0008s   1257.1": the rate is the precise column.
    for bits, rate in re.findall(r"(\d+) bits ffdh\s+[\d.]+s\s+([\d.]+)", open(f"{tmp}/{f}").read()):
        cli.setdefault(int(bits), []).append(1e6 / float(rate))
ours, ossl = {}, {}
for b in json.load(open(f"{tmp}/bench.json"))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    m = re.match(r"BM_(DhAgreement|OpensslDhDerive)/group:(\d)", b["name"])
    if m and "error_occurred" not in b:
        t = b["real_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        (ours if m.group(1) == "DhAgreement" else ossl)[int(m.group(2))] = t
bits = {1: 384, 2: 768, 3: 1536, 4: 3072, 5: 6144, 6: 8192}
print(f"{'group':>5} {'bits':>5} {'ours us':>9} {'EVP us':>9} {'ratio':>6} {'speed us':>9} {'ratio':>6}")
for g in sorted(ours):
    e = ossl.get(g)
    c = cli.get(bits[g])
    c = sum(c) / len(c) if c else None
    fmt = lambda v: f"{v:9.1f}" if v else f"{'-':>9}"
    rat = lambda v: f"{ours[g] / v:6.2f}" if v else f"{'-':>6}"
    print(f"{g:>5} {bits[g]:>5} {ours[g]:9.1f} {fmt(e)} {rat(e)} {fmt(c)} {rat(c)}")
PY
