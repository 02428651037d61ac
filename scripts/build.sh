#!/usr/bin/env bash
# Configures and builds into $BUILD_DIR (default: build).  QXSM_SANITIZE=1
# builds with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SAN=OFF
[ "${QXSM_SANITIZE:-0}" = "1" ] && SAN=ON
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXSM_SANITIZE=$SAN \
      -DQXSM_WERROR=ON ${QXSM_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
