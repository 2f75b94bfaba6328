#!/usr/bin/env bash
# Builds the project twice, plain and with AddressSanitizer + UndefinedBehavior-
# Sanitizer, and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

echo "== plain build"
build_and_test build/ci-plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
scripts/check_exports.sh build/ci-plain/libzelkalac.so

echo "== sanitized build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test build/ci-asan -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON -DZELK_BUILD_BENCH=OFF

echo "== fuzzing: each harness for a minute from its seed corpus"
fuzz/run.sh 60
