#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a host against it with
# pkg-config only: the installed headers, library and qxsm.pc must suffice,
# and so must the host kit's with qxsm-hostkit.pc.
#   check.sh BUILD_DIR SOURCE_DIR [CXX [EMULATOR]]
#   check.sh --prefix PREFIX SOURCE_DIR [CXX [EMULATOR]]
# The second form takes what is installed in PREFIX (the Debian packages in a
# scratch root: tests/package/check.sh).  EMULATOR (words separated by
# spaces) runs the host on a cross build.
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if [ "$1" = --prefix ]; then
  prefix=$2
  shift 2
else
  prefix=$dir/prefix
  cmake --install "$1" --prefix "$prefix" >/dev/null
  shift
fi
src=$1
cxx=${2:-c++}
read -r -a emulator <<<"${3:-}"
pc=$(find "$prefix" -name qxsm.pc -print -quit)
[ -n "$pc" ] || { echo "no qxsm.pc in $prefix" >&2; exit 1; }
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
# The host kit: its headers, static library and qxsm-hostkit.pc.
# shellcheck disable=SC2046
"$cxx" -std=c++17 "$src/hostkit_sample.cpp" $(pkg-config --cflags --libs qxsm-hostkit qxsm) \
  -Wl,-rpath,"$libdir" -o "$dir/kit"
out=$(QXSM_FLASH_ROOT="$dir/flash" ${emulator[@]+"${emulator[@]}"} "$dir/kit")
[ "$out" = "QX-TH485 2" ] || { echo "unexpected output of the host kit's sample: $out" >&2; exit 1; }
echo "installed library, headers, host kit and their pkg-config files work"
