#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job: the
# command-line front end logs a user in (the first argument, else the login
# name). It asks for the password on the terminal, launches the back-end
# daemon qubrix (placed beside qubrix-cli by the build) on a free local port
# and reports the log-in; `qubrix-cli status` and `qubrix-cli stop` follow it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
exec "$BUILD_DIR/qbxcli/qubrix-cli" start "${1:-${USER:-$(id -un)}}"
