#!/usr/bin/env bash
# Removes what scripts/install.sh installed under a prefix (default
# /usr/local), from the list it left in PREFIX/share/qubrix:
#   bash scripts/uninstall.sh [--prefix DIR]
# Data stays: the networks in PREFIX/etc/qubrix/networks (/etc/qubrix for
# /usr), the operator nodes' /var/lib/qubrix-operator, the qubrix user, and
# each user's ~/.qubrix.
set -euo pipefail
prefix=/usr/local
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=${2:?--prefix needs a directory}; shift 2 ;;
    *) echo "usage: bash scripts/uninstall.sh [--prefix DIR]" >&2; exit 2 ;;
  esac
done
list=$prefix/share/qubrix/installed-files
if [ ! -f "$list" ]; then
  echo "uninstall: no qubrix installation under $prefix ($list is missing)" >&2
  exit 1
fi
dirs=$prefix/share/qubrix/installed-dirs
made=()
[ -f "$dirs" ] && mapfile -t made < "$dirs"

if [ -d /run/systemd/system ] && [ -f "$prefix/lib/systemd/system/qubrix-operator@.service" ]; then
  # Running nodes of this installation end before their program goes.
  while read -r unit _; do
    fragment=$(systemctl show -p FragmentPath --value "$unit" 2>/dev/null || true)
    if [ -n "$fragment" ] && [ "$(readlink -f "$fragment")" = "$prefix/lib/systemd/system/qubrix-operator@.service" ]; then
      systemctl stop "$unit" || true
    fi
  done < <(systemctl list-units --plain --no-legend 'qubrix-operator@*')
fi
while IFS= read -r f; do
  # Only what lies under the prefix: the list is a file anyone with root
  # could have edited, and a line must not reach outside.
  case $f in
    "$prefix"/*) ;;
    *) echo "uninstall: skipping $f (outside $prefix)" >&2; continue ;;
  esac
  case $f in
    */../*|*/..) echo "uninstall: skipping $f" >&2; continue ;;
  esac
  if [ -L "$f" ] || [ -f "$f" ]; then
    rm -f -- "$f"
  fi
done < "$list"
rm -f -- "$list" "$dirs"
# The directories the installation made, deepest first, when nothing is left in them.
for ((i = ${#made[@]} - 1; i >= 0; i--)); do
  d=${made[$i]}
  case $d in "$prefix"|"$prefix"/*) ;; *) continue ;; esac
  if [ -d "$d" ]; then rmdir --ignore-fail-on-non-empty -- "$d"; fi
done
for d in "$prefix/share/qubrix" "$prefix/lib/qubrix"; do
  if [ -d "$d" ]; then rmdir --ignore-fail-on-non-empty -- "$d"; fi
done
if [ -d /run/systemd/system ]; then
  systemctl daemon-reload || true
fi
echo "removed qubrix from $prefix; data kept"
