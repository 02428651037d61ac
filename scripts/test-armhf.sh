#!/usr/bin/env bash
# Cross-builds the library, the tools and the tests for the unit's platform
# (32-bit ARM Linux, armhf) into $BUILD_DIR (default: build-armhf) and runs
# the whole test suite under qemu-arm user emulation.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-armhf.sh
BUILD_DIR=${BUILD_DIR:-build-armhf}
# QXSM_CMAKE_ARGS: more options, split into words.
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXSM_WERROR=ON -DQXSM_BENCH=OFF \
      ${QXSM_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
# What was built must be the unit's: 32-bit ARM code.
lib="$BUILD_DIR/libqxsm.so"
header=$(readelf -h "$lib") || { echo "test-armhf: cannot read $lib" >&2; exit 1; }
if ! grep -q 'Class:[[:space:]]*ELF32' <<<"$header" || ! grep -q 'Machine:[[:space:]]*ARM' <<<"$header"; then
  echo "test-armhf: $lib is not 32-bit ARM code:" >&2
  grep -E 'Class|Machine' <<<"$header" >&2
  exit 1
fi
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 300 --repeat until-pass:3  # as scripts/test.sh
