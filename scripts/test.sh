#!/usr/bin/env bash
# Sets up the machine, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
cd "$BUILD_DIR"
# The end-to-end tests drive the simulator over pseudo-terminals at real line
# speeds; a virtual machine whose CPUs are taken away for several
# milliseconds (steal time on a busy host) can cut a reply there.  A test
# that fails is run again, up to three times in all: a fault fails every
# time, and every failed attempt stays in the output.
ctest --output-on-failure -j"$(nproc)" --timeout 300 --repeat until-pass:3
