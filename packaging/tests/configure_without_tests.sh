#!/usr/bin/env bash
# What is installed and packaged builds without the tests (README,
# "Installing": scripts/build.sh -DQBX_BUILD_TESTS=OFF): the tree configures
# and generates in a scratch build directory with the option off, its build
# holds the installed programs and no test program. Nothing is compiled.
#   configure_without_tests.sh SOURCE_DIR CMAKE
set -uo pipefail
src=$1 cmake=$2
work=$(mktemp -d /tmp/qbx-notests-XXXXXX)
trap 'rm -rf "$work"' EXIT
if ! "$cmake" -S "$src" -B "$work/build" -G Ninja -DQBX_BUILD_TESTS=OFF > "$work/configure.log" 2>&1; then
  echo "FAIL: the tree does not configure with -DQBX_BUILD_TESTS=OFF:"
  grep -A8 "CMake Error" "$work/configure.log" | head -60
  exit 1
fi
targets=$(ninja -C "$work/build" -t targets all 2>/dev/null | sed 's/:.*//' | sort -u)
failures=0
for program in qubrix qubrix-cli qubrix-operator qubrix-tap-config qubrix-dhcpc qubrix-service-config \
               qbxweb-client qbxapp-proxy-browser qbxapp-proxy-socks vncserver vncviewer; do
  grep -qxF "$program" <<< "$targets" || { echo "FAIL: no target $program"; failures=$((failures + 1)); }
done
for test in pif_tests qopstore_tests packaging_tests qtn_frontend; do
  grep -qxF "$test" <<< "$targets" && { echo "FAIL: the test program $test is built"; failures=$((failures + 1)); }
done
[ $failures -eq 0 ] || exit 1
echo "configured without the tests: every installed program, no test program"
