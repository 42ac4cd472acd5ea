#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job: a qubrix
# network on this machine in network namespaces (an operator node and two
# machines where alice and bob log in with qubrix-cli), printing each step.
# Needs root. Arguments go to qubrix-testnet: --once ends after the log-ins
# (else Ctrl-C does), --keep keeps the logs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
exec "$BUILD_DIR/tools/testnet/qubrix-testnet" "$@"
