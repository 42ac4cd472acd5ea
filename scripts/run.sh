#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job: the
# back-end daemon qubrix in the foreground, on management port 7777 (or the
# port given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
PORT=${1:-7777}
echo "qubrix: starting the back end on 127.0.0.1:${PORT}; its log is ${HOME:-}/.qubrix/qubrix.log (Ctrl-C stops it)"
exec "$BUILD_DIR/qubrix/daemon/qubrix" -f -p "$PORT"
