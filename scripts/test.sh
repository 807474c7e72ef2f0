#!/bin/bash
# Builds quorvin and runs the whole test suite twice inside the test bed:
# once in a normal build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer; run as root, then the normal build's suite once
# more as an ordinary account (scripts/test-as-user.sh). Compiler warnings
# are errors.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh --test

jobs=$(nproc)
build() {  # build DIR CMAKE-ARGS...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build/test
build build/test-sanitize -DQUORVIN_SANITIZE=ON -DQUORVIN_BENCH=OFF

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
suite() {
  local status=0
  for dir in build/test build/test-sanitize; do
    echo "== ctest in $dir"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 || status=1
  done
  return $status
}
scripts/testbed.sh bash -c "$(declare -f suite); jobs=$jobs; suite"

# As root, the normal build's suite once more as an ordinary account: it must
# pass (or skip with reasons) and leave that account's home and / unchanged.
if [ "$(id -u)" -eq 0 ]; then
  echo "== ctest in build/test as an ordinary account"
  scripts/testbed.sh scripts/test-as-user.sh build/test "$jobs"
fi

# The daemon's command loop under libFuzzer (clang, ASan, UBSan) for a
# bounded time; a crash or a sanitizer report fails the run.
fuzz_dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIN_FUZZ=ON \
  -DQUORVIN_TESTS=OFF -DQUORVIN_BENCH=OFF >/dev/null
cmake --build "$fuzz_dir" -j "$jobs" --target daemon_command_loop_fuzzer
mkdir -p "$fuzz_dir/corpus" "$fuzz_dir/artifacts"
echo "== fuzzing the daemon's command loop for 60 s"
"$fuzz_dir/fuzz/daemon_command_loop_fuzzer" -max_total_time=60 -print_final_stats=1 -dict=fuzz/daemon.dict \
  -artifact_prefix="$fuzz_dir/artifacts/" "$fuzz_dir/corpus" fuzz/corpus >"$fuzz_dir/fuzz.log" 2>&1 ||
  { tail -n 60 "$fuzz_dir/fuzz.log"; echo "fuzzing found a crash (see $fuzz_dir/artifacts)"; exit 1; }
grep -E "^stat::number_of_executed_units|^Done " "$fuzz_dir/fuzz.log"
echo "fuzzing: no crash, no sanitizer report"
