#!/bin/sh
# CTest's set-up of the Debian packages' tests (packaging/CMakeLists.txt):
# packs this build once into DIR for every test program of the run, after
# the packages of an earlier run are gone (apt installs qubrix_*.deb).
# Without the packing tools it packs nothing and says so; the tests then
# skip, naming what is missing.
# Usage: pack_debs.sh BUILD_DIR DIR
set -eu
build=$1
dir=$2
for p in cpack dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$p" >/dev/null; then
    echo "$p is not installed: nothing packed"
    exit 0
  fi
done
rm -rf "$dir"
# One install from the build tree at a time (tests/pkg_test_shell.h).
exec flock "$build/.qbx-install.lock" cpack -G DEB --config "$build/CPackConfig.cmake" -B "$dir"
