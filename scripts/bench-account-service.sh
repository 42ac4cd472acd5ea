#!/usr/bin/env bash
# Account web requests per second and p50/p99 latency, TLS handshake
# included (one connection per request, as the client makes them), from 1
# and 20 concurrent clients. The anchor is `openssl s_server -www` on this
# machine with a certificate of a throw-away authority; with a service URL
# and its CA file, the account service is measured the same way.
# Usage: scripts/bench-account-service.sh [BUILD_DIR] [SECONDS] [SERVICE_URL CA_FILE [BODY]]
#   SERVICE_URL e.g. https://127.0.0.1:8443/users/passreset; BODY the form
#   sent (default domain=d&user=u, which the service answers as malformed)
# Or: scripts/bench-account-service.sh slow-clients [BUILD_DIR] [QUBRIX_OPERATOR]
#   the build's qubrix-operator (or the one given, of another build) serving
#   20 requests from each of two addresses while 16 addresses hold 8 idle
#   connections each, beside the same requests without them
#   (qbxoperator/account/bench/account_bench --slow-clients).
set -euo pipefail
bench_usage="[BUILD_DIR] [SECONDS] [SERVICE_URL CA_FILE [BODY]]   (defaults: build, 5 s)
       ${0##*/} slow-clients [BUILD_DIR] [QUBRIX_OPERATOR]"
here=${BASH_SOURCE%/*}; [ "$here" != "$BASH_SOURCE" ] || here=.
source "$here/bench-args.sh"
bench_args_start 5 "$@"
if [ "${1:-}" = slow-clients ]; then
  (( $# <= 3 )) || bench_args_fail "unexpected argument '$4'"
  build=${2:-build}
  bench="$build/qbxoperator/account/account_bench"
  [ -x "$bench" ] || bench_args_fail "no $bench (BUILD_DIR must hold a build with its tests)"
  [ -z "${3:-}" ] || [ -x "$3" ] || bench_args_fail "no program $3"
  exec "$bench" --slow-clients ${3:+--program "$3"}
fi
build=${1:-build}
seconds=${2:-5}
service=${3:-}
ca=${4:-}
body=${5:-}
bench="$build/qbxhead/web/qbxweb_bench"
bench_args_number SECONDS "$seconds" 1 86400
[ -z "$service" ] || [ -n "$ca" ] || bench_args_fail "SERVICE_URL needs its CA_FILE"
[ -x "$bench" ] || bench_args_fail "no $bench (BUILD_DIR must hold a build)"
tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
cd "$tmp"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 1 \
  -subj /CN=bench-ca -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr \
  -subj /CN=bench 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > srv.ext
openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 -extfile srv.ext 2>/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
openssl s_server -quiet -www -accept "127.0.0.1:$port" -cert srv.pem -key srv.key </dev/null >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
cd - >/dev/null
for n in 1 20; do
  echo "anchor  openssl s_server -www: $("$bench" "https://127.0.0.1:$port/" --ca "$tmp/ca.pem" --method GET --clients "$n" --seconds "$seconds")"
  if [ -n "$service" ]; then
    echo "account service:               $("$bench" "$service" --ca "$ca" --clients "$n" --seconds "$seconds" \
      ${body:+--body "$body"})"
  fi
done
