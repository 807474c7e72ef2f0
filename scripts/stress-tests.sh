#!/bin/bash
# Runs a build's test suite again and again inside the test bed, in random
# order, and prints how often each test failed: for maintainers hunting tests
# that depend on timing, load or each other.
#
#   scripts/stress-tests.sh [--build DIR] [--runs N] [-j J] [--busy M]
#                           [--regex REGEX] [--timeout SECONDS]
#
#   --build DIR      the build to test (default build/test)
#   --runs N         how many times to run the suite (default 3)
#   -j J             ctest's parallelism (default: the number of CPUs)
#   --busy M         busy loops that load the CPUs while the runs last (default 0)
#   --regex REGEX    only the tests whose names match (ctest -R)
#   --timeout S      ctest's limit for one test (default 300)
#
# The output of every failed run stays in DIR/stress/run-K.log. The script
# fails when any run failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

build=build/test runs=3 jobs=$(nproc) busy=0 regex="" timeout=300
usage() { sed -n '6,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --busy) busy=$2; shift 2 ;;
    --regex) regex=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ -f "$build/CTestTestfile.cmake" ] || { echo "no test build in $build (build it first)" >&2; exit 2; }
build=$(cd "$build" && pwd)

if [[ "$build" == *sanitize* ]]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi

# One run after the other; each leaves its JUnit report, from which the
# failures of each test are counted.
stress_runs() {
  local out=$build/stress status=0 k
  rm -rf "$out" && mkdir -p "$out"
  local filter=()
  [ -n "$regex" ] && filter=(-R "$regex")
  for ((k = 1; k <= runs; k++)); do
    if ctest --test-dir "$build" -j "$jobs" --schedule-random --timeout "$timeout" "${filter[@]}" \
      --output-on-failure --output-junit "$out/run-$k.xml" >"$out/run-$k.log" 2>&1; then
      echo "run $k of $runs: passed"
      rm -f "$out/run-$k.log"
    else
      echo "run $k of $runs: FAILED (see $out/run-$k.log)"
      status=1
    fi
  done
  echo "== failures per test in $runs runs (-j $jobs, $busy busy loops)"
  cat "$out"/run-*.xml 2>/dev/null | grep -o '<testcase name="[^"]*"[^>]*status="fail"' |
    sed 's/<testcase name="\([^"]*\)".*/\1/' | sort | uniq -c | sort -rn | sed 's/^/  /'
  [ $status -eq 0 ] && echo "  none"
  return $status
}

busy_pids=()
stop_busy() { [ ${#busy_pids[@]} -eq 0 ] || { kill "${busy_pids[@]}" 2>/dev/null; wait "${busy_pids[@]}" 2>/dev/null || true; }; }
trap stop_busy EXIT
for ((i = 0; i < busy; i++)); do
  sh -c 'while :; do :; done' &
  busy_pids+=("$!")
done

export build runs jobs busy regex timeout
scripts/testbed.sh bash -c "$(declare -f stress_runs); stress_runs"
