#!/usr/bin/env bash
# Installs what the fuzz targets need beyond the build: Debian's clang and
# its runtime libraries (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
exec ./scripts/setup.sh clang libclang-rt-dev
