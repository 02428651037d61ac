#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a host against it with
# pkg-config only: the installed headers, library and qxsm.pc must suffice.
#   check.sh BUILD_DIR SOURCE_DIR [CXX [EMULATOR]]
# EMULATOR (words separated by spaces) runs the host on a cross build.
set -euo pipefail
build=$1
src=$2
cxx=${3:-c++}
read -r -a emulator <<<"${4:-}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake --install "$build" --prefix "$dir/prefix" >/dev/null
pc=$(find "$dir/prefix" -name qxsm.pc -print -quit)
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir qxsm)
# shellcheck disable=SC2046
"$cxx" -std=c++17 "$src/host_sample.cpp" $(pkg-config --cflags --libs qxsm) \
  -Wl,-rpath,"$libdir" -o "$dir/host"
mkdir -p "$dir/flash/tmp"
out=$(QXSM_FLASH_ROOT="$dir/flash" ${emulator[@]+"${emulator[@]}"} "$dir/host")
[ "$out" = "QX-TH485" ] || { echo "unexpected output: $out" >&2; exit 1; }
if grep -q "qxSM compile time" "$dir/flash/tmp/qxsm.log.ini"; then
  echo "the runtime log was not emptied when the host stopped" >&2
  exit 1
fi
echo "installed library, headers and qxsm.pc work"
