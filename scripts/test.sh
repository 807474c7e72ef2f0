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

# As root: root's home is listed right before and after the root suites (the
# installation and the builds above may write it, the suites must not; the
# test bed keeps GTK's and dconf's files in its own run directory). Nothing
# tells the suites' writes from those of other processes of the machine (a
# shell's history, another run's tests), so a change is shown, not failed on.
root_home=""
if [ "$(id -u)" -eq 0 ]; then
  source scripts/listing.sh
  root_home=$(getent passwd root | cut -d: -f6)
  listings=$(mktemp -d)
  trap 'rm -rf "$listings"' EXIT
  root_home_listing() { list_entries "$root_home" -path "$top" -prune -o | sort; }
  root_home_listing >"$listings/before"
fi
suite_status=0
scripts/testbed.sh bash -c "$(declare -f suite); jobs=$jobs; suite" || suite_status=1
if [ -n "$root_home" ]; then
  root_home_listing >"$listings/after"
  if diff "$listings/before" "$listings/after"; then
    echo "root's home: as it was before the root suites"
  else
    echo "root's home: changed while the root suites ran (above); by them, or by another process"
  fi
fi
[ "$suite_status" -eq 0 ] || exit 1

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
