#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job: a qubrix
# network on this machine in network namespaces (an operator node and two
# machines where alice and bob log in with qubrix-cli, get their VIPs from the
# operator node's DHCP over the overlay and, as each other's buddies, ping
# each other's VIP over the overlay), printing each step, the VIPs and the
# ping times. Needs root. Arguments go to qubrix-testnet: --once ends after
# the pings (else Ctrl-C does), --keep keeps the logs. The installation and
# the build report on stderr: stdout is the job's own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
bash scripts/build.sh >&2
BUILD_DIR=${BUILD_DIR:-build}
exec "$BUILD_DIR/tools/testnet/qubrix-testnet" "$@"
