#!/usr/bin/env bash
# Builds the project twice, plain and with AddressSanitizer + UndefinedBehavior-
# Sanitizer, and runs every test in both builds; installs a Release build and
# uses it from outside the tree; then runs each fuzzer briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
passed=0
failed=0

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  local log
  log=$(mktemp)
  local status=0
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 | tee "$log" || status=$?
  # "100% tests passed, 0 tests failed out of 315"
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  rm -f "$log"
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  passed=$((passed + ${total:-0} - ${bad:-0}))
  failed=$((failed + ${bad:-0}))
  return "$status"
}

echo "== plain build"
build_and_test build/ci-plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
scripts/check_exports.sh build/ci-plain/libzelkalac.so
scripts/check_layers.sh

echo "== Release build, installed and used from outside the tree"
scripts/check_install.sh build/ci-release "$jobs"

echo "== sanitized build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test build/ci-asan -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON -DZELK_BUILD_BENCH=OFF

echo "== thread sanitizer: streams and zelkalac decode on many threads"
# Only what runs threads: the host with the plug-in, the stream test that reads
# many streams at once, and zelkalac's parallel decodes (run by test_cli).
tsan=build/ci-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZE_THREAD=ON \
  -DZELK_BUILD_BENCH=OFF -DZELK_BUILD_JAVA=OFF >/dev/null
cmake --build "$tsan" -j "$jobs" --target test_stream test_cli
python3 tests/fixtures/make_fixtures.py --out "$tsan/fixtures" >/dev/null
# The split of one long input at many thread counts is covered by the
# dropped-packet cases here; the two full tables run in the two builds above.
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/test_stream" --gtest_filter='StreamThreads.*'
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/test_cli" \
  --gtest_filter='CliParallel.*:-CliParallel.LongInputGivesTheSameBytesOnAnyNumberOfThreads:CliParallel.PacketDroppedInPeriodicAudioGivesTheOneThreadOutcome'

echo "== fuzzing: each harness for a minute from its seed corpus"
fuzz/run.sh 60

echo "all builds: $passed passed, $failed failed"
