#!/usr/bin/env bash
# Installs the built programs (scripts/build.sh first) under a prefix:
#   bash scripts/install.sh [--prefix DIR] [--build-dir DIR] [--files-only]
# DIR defaults to /usr/local. As root only: the TAP helpers must be root's
# with their set-uid bit. Then adds the qubrix system user and
# /var/lib/qubrix-operator for the operator node's unit (not with
# --files-only). scripts/uninstall.sh --prefix DIR removes what it installed.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=/usr/local
build=${BUILD_DIR:-build}
system=1
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=${2:?--prefix needs a directory}; shift 2 ;;
    --build-dir) build=${2:?--build-dir needs a directory}; shift 2 ;;
    --files-only) system=0; shift ;;
    *) echo "usage: bash scripts/install.sh [--prefix DIR] [--build-dir DIR] [--files-only]" >&2; exit 2 ;;
  esac
done
case $prefix in
  /*) ;;
  *) echo "install: the prefix must be an absolute path: $prefix" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "install: run as root (the TAP helpers are installed root's with the set-uid bit)" >&2
  exit 1
fi
if [ ! -f "$build/cmake_install.cmake" ]; then
  echo "install: no build in $build (run: bash scripts/build.sh)" >&2
  exit 1
fi

# The directories the installation makes, so that uninstall.sh removes
# them again when they are empty (never one that was there before).
dirs=(bin lib lib/qubrix lib/systemd lib/systemd/system share share/qubrix etc etc/qubrix etc/qubrix/networks
      share/man share/man/man1 share/man/man8 share/bash-completion share/bash-completion/completions)
made=()
[ -d "$prefix" ] || made+=("$prefix")
for d in "${dirs[@]}"; do
  [ -d "$prefix/$d" ] || made+=("$prefix/$d")
done
old_made=()
if [ -f "$prefix/share/qubrix/installed-dirs" ]; then
  mapfile -t old_made < "$prefix/share/qubrix/installed-dirs"
fi

umask 022
cmake --install "$build" --prefix "$prefix"
printf '%s\n' "${old_made[@]}" "${made[@]}" | grep -v '^$' | sort -u > "$prefix/share/qubrix/installed-dirs"
# Root's, whatever the build directory's owner: cmake keeps the modes.
chown root:root "$prefix/lib/qubrix/qubrix-tap-config" "$prefix/lib/qubrix/qubrix-dhcpc" \
  "$prefix/lib/qubrix/qubrix-dhcpc-script"
chmod 4755 "$prefix/lib/qubrix/qubrix-tap-config" "$prefix/lib/qubrix/qubrix-dhcpc"

if [ $system -eq 1 ]; then
  "$prefix/lib/qubrix/qubrix-system-setup"
  if [ -d /run/systemd/system ]; then
    systemctl daemon-reload || true
  fi
fi
# The programs on PATH are the links into the program directory (qubrix-gui
# only when the build had wxWidgets).
on_path=()
for link in "$prefix"/bin/*; do
  case $(readlink "$link" || true) in
    ../lib/qubrix/*) on_path+=("${link##*/}") ;;
  esac
done
echo "installed under $prefix: ${on_path[*]} in $prefix/bin;" \
     "networks go into $( [ "$prefix" = /usr ] && echo /etc || echo "$prefix/etc" )/qubrix/networks"
