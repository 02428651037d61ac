#!/usr/bin/env bash
# Sets up the machine, builds, and runs a demonstration unit on the built-in
# device simulator: a few polling cycles, the live table, and an SQLite
# database left in ./qxsm-demo/ to look at.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
exec "./${BUILD_DIR:-build}/qxsm-host" demo "$@"
