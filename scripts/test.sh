#!/bin/bash
# Builds quorvin and runs the whole test suite twice inside the test bed:
# once in a normal build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Compiler warnings are errors.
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
