#!/usr/bin/env bash
# Removes what scripts/install.sh installed under a prefix (default
# /usr/local), from the list it left in PREFIX/share/qubrix:
#   bash scripts/uninstall.sh [--prefix DIR] [--stop]
# The operator nodes that systemd runs from this installation are stopped.
# Any other program of the installation that still runs (a user's daemon,
# a front end, a node started by hand) makes it refuse: it names each with
# its pid, removes nothing and exits 1. With --stop it ends them first
# (SIGTERM) and goes on once they have ended; one that is still there after
# 30 s makes it refuse all the same.
# Data stays: the networks in PREFIX/etc/qubrix/networks and the VIP ranges
# PREFIX/etc/qubrix/vip-ranges (/etc/qubrix for /usr), the operator nodes'
# /var/lib/qubrix-operator, the qubrix user, and
# each user's ~/.qubrix. The boot-time log-in of qubrix-service-config goes
# with the programs: its unit, when it runs this installation's qubrix-cli,
# and the default user's record beside the programs, which holds a password.
set -euo pipefail
prefix=/usr/local
stop=0
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=${2:?--prefix needs a directory}; shift 2 ;;
    --stop) stop=1; shift ;;
    *) echo "usage: bash scripts/uninstall.sh [--prefix DIR] [--stop]" >&2; exit 2 ;;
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

# The operator nodes of this installation that systemd runs: stopped below.
units=()
if [ -d /run/systemd/system ] && [ -f "$prefix/lib/systemd/system/qubrix-operator@.service" ]; then
  while read -r unit _; do
    fragment=$(systemctl show -p FragmentPath --value "$unit" 2>/dev/null || true)
    if [ -n "$fragment" ] && [ "$(readlink -f "$fragment")" = "$prefix/lib/systemd/system/qubrix-operator@.service" ]; then
      units+=("$unit")
    fi
  done < <(systemctl list-units --plain --no-legend 'qubrix-operator@*')
fi

# Every running process whose program is a file of the list, as "PID PATH"
# lines; a process of one of those units is left to systemd. The kernel
# names the program by its real path (with " (deleted)" once replaced).
declare -A listed=()
real_prefix=$(readlink -f "$prefix")
while IFS= read -r f; do
  case $f in "$prefix"/*) ;; *) continue ;; esac
  listed[$f]=1
  listed[$real_prefix${f#"$prefix"}]=1
done < "$list"
declare -A in_units=()
for unit in "${units[@]}"; do
  cg=$(systemctl show -p ControlGroup --value "$unit" 2>/dev/null || true)
  if [ -n "$cg" ] && [ -r "/sys/fs/cgroup$cg/cgroup.procs" ]; then
    while read -r pid; do in_units[$pid]=1; done < "/sys/fs/cgroup$cg/cgroup.procs"
  fi
done
running_programs() {
  local dir exe pid
  # One find for all: a process that ended meanwhile (or a zombie) has no program.
  while read -r dir exe; do
    pid=${dir#/proc/}
    exe=${exe% (deleted)}
    if [ -n "${listed[$exe]:-}" ] && [ -z "${in_units[$pid]:-}" ]; then
      echo "$pid $exe"
    fi
  done < <(find /proc/[0-9]*/exe -maxdepth 0 -printf '%h %l\n' 2>/dev/null || true)
}
named() {
  local pid exe out=""
  while read -r pid exe; do out+="${out:+, }${exe##*/} (pid $pid)"; done <<< "$1"
  echo "$out"
}
running=$(running_programs)
if [ -n "$running" ] && [ $stop -eq 1 ]; then
  echo "uninstall: stopping $(named "$running")"
  while read -r pid _; do kill -TERM "$pid" 2>/dev/null || true; done <<< "$running"
  deadline=$((SECONDS + 30))
  while running=$(running_programs) && [ -n "$running" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.1
  done
  if [ -n "$running" ]; then
    echo "uninstall: still running after 30 s: $(named "$running"); nothing was removed" >&2
    exit 1
  fi
fi
if [ -n "$running" ]; then
  echo "uninstall: programs of $prefix are running: $(named "$running")" >&2
  echo "uninstall: end them (qubrix-cli stop for a daemon) or run again with --stop; nothing was removed" >&2
  exit 1
fi
# Running nodes of this installation end before their program goes.
for unit in "${units[@]}"; do
  systemctl stop "$unit" || true
done
boot_unit=/etc/systemd/system/qubrix.service
if [ -f "$boot_unit" ] && grep -qF "ExecStart=$prefix/lib/qubrix/qubrix-cli start" "$boot_unit" &&
   [ -x "$prefix/lib/qubrix/qubrix-service-config" ]; then
  "$prefix/lib/qubrix/qubrix-service-config" uninstall || true
fi
rm -f -- "$prefix/lib/qubrix/.qubrix-autouser"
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
