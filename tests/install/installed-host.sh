#!/usr/bin/env bash
# An installed qxsm-host runs on the installed library, never on the
# build's: installs into a scratch prefix, polls a simulated sensor with the
# installed host and checks the library it loaded; with the prefix's library
# moved away it finds it by its soname on LD_LIBRARY_PATH, and without it
# says where it looked (never in the build).
#   installed-host.sh BUILD_DIR [EMULATOR]
# EMULATOR (words separated by spaces) runs the host on a cross build.
set -euo pipefail
build=$(cd "$1" && pwd -P)
read -r -a emulator <<<"${2:-}"
# shellcheck source=tests/install/scratch.sh
. "$(dirname "$0")/scratch.sh"
cmake --install "$build" --prefix "$dir/prefix" >/dev/null
host=$dir/prefix/bin/qxsm-host
run() { ${emulator[@]+"${emulator[@]}"} "$host" "$@"; }
lib=$(find "$dir/prefix" -name 'libqxsm.so.1.*' -print -quit)
[ -n "$lib" ] || fail "no libqxsm.so.1.* installed"

out=$(run types --json)
case "$out" in *"\"library\":\"$lib\""*) ;; *) fail "types names another library: $out" ;; esac

# A unit of one simulated sensor, polled once by the installed host.
mkdir "$dir/unit"
cat >"$dir/unit/sim.ini" <<'INI'
[bus:rs485]
[dev:th]
bus = rs485
kind = modbus
unit = 1
hr:0 = 540
hr:1 = 253
INI
cat >"$dir/unit/unit.ini" <<'INI'
[unit]
live = live.db
cycles = 1
interval = 0
[channel:bus]
type = sim
config = sim.ini
bus = rs485
timeout = 500
[device:th]
sid = 1
type = 0x0500
addr = 1
channel = bus
INI
out=$(run --json poll "$dir/unit/unit.ini")
case "$out" in
  *'"answered":true'*'"Tem":{"value":25.3,'*) ;;
  *) fail "the installed host's poll: $out" ;;
esac

# The library moved out of the prefix: the loader's path finds it by its
# soname ...
mkdir "$dir/elsewhere"
mv "$(dirname "$lib")"/libqxsm.so* "$dir/elsewhere/"
out=$(LD_LIBRARY_PATH=$dir/elsewhere run types --json)
case "$out" in
  *"\"library\":\"$dir/elsewhere/$(basename "$lib")\""*) ;;
  *) fail "with LD_LIBRARY_PATH: $out" ;;
esac
# ... and without it the host says where it looked, which is never the build.
if ! { command -v ldconfig >/dev/null && ldconfig -p 2>/dev/null | grep -q 'libqxsm\.so\.1 '; }; then
  if out=$(run types 2>&1); then fail "a library was found: $out"; fi
  case "$out" in *"libqxsm.so not found (tried: "*) ;; *) fail "no library: $out" ;; esac
  case "$out" in *"$build"*) fail "the installed host looked into the build: $out" ;; esac
fi
echo "the installed host runs on the installed library"
