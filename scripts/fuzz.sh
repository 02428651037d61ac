#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/: clang's libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer) in build-fuzz/ and runs every target from
# its seed corpus (tests/fuzz/corpus/TARGET/), several at a time.  A target
# that fails leaves its input in build-fuzz/crashes/ and the script exits 1.
#
#   scripts/fuzz.sh                          every target for 15 s (what CI runs)
#   scripts/fuzz.sh --seconds 3600 --runs 10000000 --jobs 6     the long run
#   scripts/fuzz.sh --seconds 60 envir ups   some targets
#   scripts/fuzz.sh elec:600 simimage:60     a target's own time limit
#   QXSM_FUZZ_ASAN=OFF FUZZ_BUILD_DIR=build-fuzz-ub scripts/fuzz.sh ...
#                                            without AddressSanitizer (UBSan
#                                            stays): about twice the executions
#
# Replaying an input: QXSM_FUZZ_TARGET=envir build-fuzz/qxsm_fuzz FILE (QXSM_FUZZ_TRACE=1:
# every call of a module target, what it gave and its exchanges)
# A crash once fixed goes into tests/fuzz/corpus/TARGET/, where the test
# suite replays it in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=15
RUNS=-1
JOBS=$(nproc)
[ "$JOBS" -gt 6 ] && JOBS=6
TARGETS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) SECONDS_EACH=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) TARGETS+=("$1"); shift ;;
  esac
done

./scripts/setup-fuzz.sh
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
echo "=== fuzz: building the targets in $BUILD (clang, libFuzzer)"
cmake -S tests/fuzz -B "$BUILD" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQXSM_FUZZ_ASAN="${QXSM_FUZZ_ASAN:-ON}" >/dev/null
cmake --build "$BUILD" -j"$JOBS" >/dev/null
FUZZ="$PWD/$BUILD/qxsm_fuzz"
[ ${#TARGETS[@]} -eq 0 ] && mapfile -t TARGETS < <(QXSM_FUZZ_LIST=1 "$FUZZ")
rm -rf "$BUILD/crashes"
mkdir -p "$BUILD/crashes" "$BUILD/logs"

run_one() {
  local t=${1%%:*} secs=$SECONDS_EACH
  [ "$t" != "$1" ] && secs=${1#*:}
  local work="$BUILD/corpus/$t"
  mkdir -p "$work"
  local rc=0
  ASAN_OPTIONS=detect_leaks=1:malloc_context_size=4:quarantine_size_mb=64 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 QXSM_FUZZ_TARGET="$t" \
    "$FUZZ" "$work" "tests/fuzz/corpus/$t" -max_total_time="$secs" -runs="$RUNS" \
      -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$BUILD/crashes/$t-" >"$BUILD/logs/$t.log" 2>&1 || rc=$?
  local execs rate
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD/logs/$t.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$BUILD/logs/$t.log")
  printf '%-16s %12s %10s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$(ls "$work" | wc -l)" \
    "$([ $rc -eq 0 ] && echo ok || echo "FAILED (rc $rc, $BUILD/logs/$t.log)")"
  return $rc
}
export -f run_one
export BUILD FUZZ SECONDS_EACH RUNS

echo "=== fuzz: ${#TARGETS[@]} targets, ${SECONDS_EACH} s each (runs ${RUNS}), $JOBS at a time"
printf '%-16s %12s %10s %8s  %s\n' target executions exec/s corpus result
status=0
printf '%s\n' "${TARGETS[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one {}' || status=1
if [ $status -ne 0 ] || ls "$BUILD"/crashes/* >/dev/null 2>&1; then
  echo "fuzz: failures; inputs in $BUILD/crashes/:" >&2
  ls "$BUILD"/crashes >&2 || true
  exit 1
fi
echo "fuzz: every target passed"
