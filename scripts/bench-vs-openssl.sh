#!/usr/bin/env bash
# Our DH agreements (dh) or identity signatures (sig) beside OpenSSL, pinned
# to one core. Each round runs `openssl speed` for the same sizes and then our
# bench once, back to back, so both see the same machine load; the ratio
# ours/anchor (1.00 = as fast) is taken per round and its median printed with
# the spread. Anchors: `openssl speed` and the bench's in-process OpenSSL runs
# (DH: EVP derive over our own primes; signatures: kept EVP contexts on the
# identities' own keys). Both sides are CPU time, as `openssl speed` counts.
# Usage: scripts/bench-vs-openssl.sh dh|sig [BUILD_DIR] [CPU] [ROUNDS]
set -euo pipefail
bench_usage="dh|sig [BUILD_DIR] [CPU] [ROUNDS]   (defaults: build, CPU 3, 5 rounds)"
here=${BASH_SOURCE%/*}; [ "$here" != "$BASH_SOURCE" ] || here=.
source "$here/bench-args.sh"
bench_args_start 4 "$@"
mode=${1:-}
build=${2:-build}
cpu=${3:-3}
rounds=${4:-5}
case "$mode" in
  dh) bench="$build/jelvan/hipcrypto/bench/hipcrypto_bench"; filter='Dh(Agreement|Derive)'
      algs="ffdh3072 ffdh6144 ffdh8192" ;;
  sig) bench="$build/jelvan/hip/bench/hip_bench"; filter='(Sign|Verify)(RSA|DSA)1024'
       algs="rsa1024 dsa1024" ;;
  *) bench_args_fail "the mode must be dh or sig, not '$mode'" ;;
esac
bench_args_number CPU "$cpu" 0 4095
bench_args_number ROUNDS "$rounds" 1 1000
[ -x "$bench" ] || bench_args_fail "no $bench (BUILD_DIR must hold a build)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for r in $(seq "$rounds"); do
  # shellcheck disable=SC2086
  taskset -c "$cpu" openssl speed -seconds 1 $algs > "$tmp/speed$r.txt" 2>/dev/null
  taskset -c "$cpu" "$bench" --benchmark_filter="$filter" --benchmark_min_time=1 \
    --benchmark_format=json > "$tmp/bench$r.json"
done
python3 - "$mode" "$tmp" "$rounds" <<'PY'
import json, re, statistics, sys
mode, tmp, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
unit = {"ns": 1e-3, "us": 1.0, "ms": 1e3}
bits = {1: 384, 2: 768, 3: 1536, 4: 3072, 5: 6144, 6: 8192}

def round_figures(r):
    """Microseconds per operation: ours, in-process OpenSSL, openssl speed."""
    ours, evp, cli = {}, {}, {}
    text = open(f"{tmp}/speed{r}.txt").read()
    # The rate columns are the precise ones ("3072 bits ffdh 0.0008s 1257.1").
    if mode == "dh":
        for b, rate in re.findall(r"(\d+) bits ffdh\s+[\d.]+s\s+([\d.]+)", text):
            for g, gb in bits.items():
                if gb == int(b):
                    cli[g] = 1e6 / float(rate)
    else:
        for alg, s, v in re.findall(r"^(rsa|dsa) +1024 bits +[\d.]+s +[\d.]+s +([\d.]+) +([\d.]+)", text, re.M):
            cli["sign " + alg] = 1e6 / float(s)
            cli["verify " + alg] = 1e6 / float(v)
    for b in json.load(open(f"{tmp}/bench{r}.json"))["benchmarks"]:
        if "error_occurred" in b:
            continue
        # CPU time, as `openssl speed` counts (its default is user time):
        # other processes on the core then do not enter either figure.
        t = b["cpu_time"] * unit[b["time_unit"]]
        if mode == "dh":
            m = re.match(r"BM_(DhAgreement|OpensslDhDerive)/group:(\d)", b["name"])
            if m:
                (ours if m.group(1) == "DhAgreement" else evp)[int(m.group(2))] = t
        else:
            m = re.match(r"BM_(Openssl)?(Sign|Verify)(RSA|DSA)1024", b["name"])
            if m:
                (evp if m.group(1) else ours)[m.group(2).lower() + " " + m.group(3).lower()] = t
    return ours, evp, cli

figs = [round_figures(r) for r in range(1, rounds + 1)]

def summary(key, which):
    ratios = [f[0][key] / f[which][key] for f in figs if key in f[which]]
    if not ratios:
        return f"{'-':>18}"
    return f"{statistics.median(ratios):6.2f} ({min(ratios):.2f}-{max(ratios):.2f})"

print(f"{rounds} rounds, pinned to one core; ratio = ours / anchor, median (range)")
print(f"{'':>14} {'ours us':>9} {'vs in-process':>18} {'vs openssl speed':>18}")
for key in figs[0][0]:
    t = statistics.median(f[0][key] for f in figs)
    name = f"group {key} ({bits[key]})" if mode == "dh" else key
    print(f"{name:>14} {t:9.1f} {summary(key, 1):>18} {summary(key, 2):>18}")
PY
