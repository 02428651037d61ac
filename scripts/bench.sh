#!/usr/bin/env bash
# Measures what the library and the reference host add to a unit's polling
# (see the README's "Benchmarks"): builds in $BUILD_DIR (default build-bench)
# with the benchmarks on, runs bench/qxsm_perf (every figure the median of
# repeated runs, every comparison measured side by side in the same run),
# prints the tables with the machine they ran on and writes them to
# docs/benchmarks.md.  Not part of CI; about a quarter of an hour.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
./scripts/setup.sh bench
BUILD_DIR=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXSM_BENCH=ON -DQXSM_TESTS=OFF \
      -DQXSM_WERROR=ON >/dev/null
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
cmake --build "$BUILD_DIR" -j"$jobs" --target qxsm qxsm-host qxsm-sim qxsm_perf qxsm_perf_floor \
      >/dev/null

first() { "$@" 2>/dev/null | head -n 1 || true; }
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
[ -n "$cpu" ] || cpu=$(sed -n 's/^Hardware[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
[ -n "$cpu" ] || cpu=$(uname -m)
os=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
memory=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
arch=$(dpkg --print-architecture 2>/dev/null || true)
sqlite=$(dpkg-query -W -f='${Version}' "libsqlite3-0:$arch" 2>/dev/null || echo "not known")
mbpoll=$(dpkg-query -W -f='${Version}' mbpoll 2>/dev/null || echo "not installed")
valgrind=$(dpkg-query -W -f='${Version}' valgrind 2>/dev/null || echo "not installed")
libmodbus=$(dpkg-query -W -f='${Version}' "libmodbus5:$arch" 2>/dev/null || echo "not installed")
compiler=$(first "${CXX:-c++}" --version)

tables=$(mktemp)
trap 'rm -f "$tables"' EXIT
"$BUILD_DIR/bench/qxsm_perf" --source "$PWD" --lib "$BUILD_DIR/libqxsm.so.1" \
    --host "$BUILD_DIR/qxsm-host" --sim "$BUILD_DIR/qxsm-sim" \
    --floor "$BUILD_DIR/bench/qxsm_perf_floor" >"$tables"
took=$(($(date +%s) - started))

mkdir -p docs
{
  echo "# Benchmarks"
  echo
  echo "Written by \`scripts/bench.sh\` (do not edit by hand): what the library and the"
  echo "reference host add to a unit's polling, measured on the machine below.  Every"
  echo "figure is the median of repeated runs; every comparison is a ratio measured side"
  echo "by side in the same run.  The targets are in the README (\"Benchmarks\")."
  echo
  echo "| machine | |"
  echo "|---|---|"
  echo "| CPU | $cpu |"
  echo "| cores | $(nproc) |"
  echo "| memory | $memory |"
  echo "| kernel | $(uname -sr) ($(uname -m)) |"
  echo "| system | ${os:-not known} |"
  echo "| compiler | ${compiler:-not known} |"
  echo "| SQLite | $sqlite |"
  echo "| mbpoll | $mbpoll |"
  echo "| valgrind | $valgrind |"
  echo "| libmodbus | $libmodbus |"
  echo "| build | $BUILD_DIR, RelWithDebInfo |"
  echo "| run | $(date -u '+%Y-%m-%d %H:%M UTC'), $((took / 60)) min $((took % 60)) s |"
  echo
  cat "$tables"
} >docs/benchmarks.md
cat docs/benchmarks.md
echo "bench: docs/benchmarks.md written in $((took / 60)) min $((took % 60)) s" >&2
