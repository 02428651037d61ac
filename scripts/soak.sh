#!/usr/bin/env bash
# The soak: the library's every module over the scripted channel for many
# poll cycles with in-memory databases (tests/soak/, qxsm_soak), its memory
# sampled as it runs and checked for leaks under valgrind, and the reference
# host polling the demo unit's field bus for 10,000 cycles with its private
# memory sampled from /proc.  A shorter form of the first runs in the test
# suite (Soak.EveryModuleForAFewThousandCycles).
#
#   scripts/soak.sh [CYCLES] [HOST_CYCLES]      (default 100000 and 10000)
set -euo pipefail
cd "$(dirname "$0")/.."
CYCLES=${1:-100000}
HOST_CYCLES=${2:-10000}
BUILD_DIR=${BUILD_DIR:-build}
./scripts/setup.sh
./scripts/setup.sh valgrind
BUILD_DIR=$BUILD_DIR ./scripts/build.sh >/dev/null
SOAK=$BUILD_DIR/tests/qxsm_soak
HOST=$PWD/$BUILD_DIR/qxsm-host

echo "=== library: $CYCLES cycles of every module, history rows in an in-memory database"
"$SOAK" "$CYCLES" 20
echo "=== library: $CYCLES cycles without history rows (the heap stays where it is)"
"$SOAK" "$CYCLES" 5 nohistory | tail -4
echo "=== library: leaks, 2000 cycles under valgrind"
valgrind -q --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=3 "$SOAK" 2000 2 | tail -1
echo "valgrind: no leak, no memory error"

echo "=== host: the demo unit's field bus, $HOST_CYCLES cycles"
dir=$(mktemp -d)
trap 'kill "${hostpid:-0}" 2>/dev/null || true; rm -rf "$dir"' EXIT
"$HOST" --quiet demo "$dir/demo" >/dev/null
# No line pacing, no reply sleeps (the channel's reads end as the answers
# do): the cycles come as fast as the pseudo-terminals carry them.  The
# field bus only: the text-protocol UPS lines end each answer at their
# read's time limit, and the unit's absent device waits it out each cycle.
sed -i 's/^\(\[bus:[^]]*\]\)$/\1\npace = off/' "$dir/demo/demo-sim.ini"
awk 'function flush() { if (body != "" && (sec !~ /^\[(channel|device):/ || keep)) printf "%s", body; body = "" }
     /^\[/ { flush(); sec = $0; keep = (sec == "[channel:field]") }
     /^channel *= *field/ { keep = 1 }
     { body = body $0 "\n" }
     END { flush() }' "$dir/demo/demo.ini" >"$dir/demo/field.ini"
QXSM_SKIP_WAITS=1 "$HOST" --once --json poll "$dir/demo/field.ini" >"$dir/first.json"
for name in $(grep -oP '"name":"\K[^"]+(?=","sid":[0-9]+,"type":"[^"]+","answered":false)' "$dir/first.json"); do
  awk -v drop="[device:$name]" '/^\[/ { skip = ($0 == drop) } !skip' "$dir/demo/field.ini" >"$dir/f" &&
    mv "$dir/f" "$dir/demo/field.ini"
  echo "(device $name does not answer in the demo: left out)"
done
private_kib() {
  awk '/^Private_(Clean|Dirty):/ { kb += $2 } END { print kb }' "/proc/$1/smaps_rollup"
}
QXSM_SKIP_WAITS=1 "$HOST" --cycles $((HOST_CYCLES + 200)) --interval 0 --json poll "$dir/demo/field.ini" \
  >"$dir/cycles.json" &
hostpid=$!
printf '%10s %14s\n' cycle "private KiB"
first="" last="" most=""
for at in 100 1000 $((HOST_CYCLES / 4)) $((HOST_CYCLES / 2)) $((HOST_CYCLES * 3 / 4)) "$HOST_CYCLES"; do
  while [ "$(wc -l <"$dir/cycles.json")" -lt "$at" ]; do
    kill -0 "$hostpid" 2>/dev/null || { echo "soak: the host stopped early" >&2; exit 1; }
    sleep 0.2
  done
  kib=$(private_kib "$hostpid")
  printf '%10s %14s\n' "$at" "$kib"
  # SQLite's page caches (2 MB a database by default) fill in the first
  # thousands of cycles: memory counts as flat from a quarter of the run on.
  [ "$at" = $((HOST_CYCLES / 4)) ] && first=$kib
  [ -n "$first" ] && [ "$kib" -gt "${most:-0}" ] && most=$kib
  last=$kib
done
wait "$hostpid"
hostpid=
stored=$(grep -c '"stored":false' "$dir/cycles.json" || true)
echo "host: private memory $first KiB at cycle $((HOST_CYCLES / 4)), at most $most KiB after it," \
     "$last KiB at cycle $HOST_CYCLES; stores that failed: $stored"
if [ "$stored" != 0 ] || [ "$most" -gt $((first + 512)) ]; then
  echo "soak: the host's memory grew or a store failed" >&2
  exit 1
fi
echo "soak: passed"
