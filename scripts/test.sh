#!/usr/bin/env bash
# Every check of the project, in five builds: the static checks (layers) first,
# then a plain build with its tests, the export list and the reference; a
# Release build installed and used from outside the tree; a build with
# AddressSanitizer + UndefinedBehaviorSanitizer and its tests; a ThreadSanitizer
# build of the threaded tests; and the fuzzers (a clang build) for a minute
# each. Stops at the first stage that fails; the last lines list every stage
# with its count of tests, read from the test programs' XML reports.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
reports=$(mktemp -d)
stages=()
current=""

# Prints "TOTAL FAILED" for the JUnit or GoogleTest XML reports given.
count_xml() {
  python3 - "$@" <<'PY'
import sys
import xml.etree.ElementTree as ET
total = failed = 0
for path in sys.argv[1:]:
    for case in ET.parse(path).iter("testcase"):
        if case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
            continue
        total += 1
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
print(total, failed)
PY
}

stage() {
  current=$1
  echo "== $current"
}

done_stage() {
  stages+=("$current: $1")
}

report_failure() {
  local status=$?
  if [ "$status" != 0 ] && [ -n "$current" ]; then
    printf '%s\n' "${stages[@]}" "$current: FAILED" >&2
  fi
}
trap 'report_failure; rm -rf "$reports"' EXIT

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  local xml="$reports/$(basename "$dir").xml"
  local status=0
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 --output-junit "$xml" ||
    status=$?
  local counts
  counts=$(count_xml "$xml")
  done_stage "${counts% *} tests, ${counts#* } failed"
  return "$status"
}

stage "layers: includes follow the folders' floors"
scripts/check_layers.sh
done_stage "passed"

stage "plain build"
build_and_test build/ci-plain -DCMAKE_BUILD_TYPE=RelWithDebInfo

stage "exports of the plug-in"
scripts/check_exports.sh build/ci-plain/libzelkalac.so
done_stage "passed"

# The reference of the public interface: any undocumented function, parameter
# or result, or any other Doxygen warning, fails it.
stage "reference (Doxygen, warnings as errors)"
cmake --build build/ci-plain --target docs
done_stage "passed"

stage "Release build, installed and used from outside the tree"
scripts/check_install.sh build/ci-release "$jobs"
done_stage "passed"

stage "sanitized build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test build/ci-asan -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON -DZELK_BUILD_BENCH=OFF

stage "thread sanitizer: streams and zelkalac decode on many threads"
# Only what runs threads: the host with the plug-in, the stream test that reads
# many streams at once, and zelkalac's parallel decodes and tests (run by test_cli).
tsan=build/ci-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZE_THREAD=ON \
  -DZELK_BUILD_BENCH=OFF -DZELK_BUILD_JAVA=OFF >/dev/null
cmake --build "$tsan" -j "$jobs" --target test_stream test_cli
python3 tests/fixtures/make_fixtures.py --out "$tsan/fixtures" >/dev/null
# The split of one long input at many thread counts is covered by the
# dropped-packet cases here; the two full tables run in the two builds above.
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/test_stream" --gtest_filter='StreamThreads.*' \
  --gtest_output="xml:$reports/tsan-stream.xml"
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/test_cli" \
  --gtest_filter='CliParallel.*:CliTest.OneLinePerInputInOrderAndASummary:CliTest.SixteenInputsOnEightThreads:-CliParallel.LongInputGivesTheSameBytesOnAnyNumberOfThreads:CliParallel.PacketDroppedInPeriodicAudioGivesTheOneThreadOutcome' \
  --gtest_output="xml:$reports/tsan-cli.xml"
counts=$(count_xml "$reports/tsan-stream.xml" "$reports/tsan-cli.xml")
done_stage "${counts% *} tests, ${counts#* } failed"

stage "conformance: seeded signals encoded by ffmpeg, decoded by the tool and the C interface"
# A fixed slice (seed 1; about 90 s on two processors); long runs take other
# seeds and counts (scripts/conformance.sh --count 20000).
scripts/conformance.sh --build build/ci-plain --count 700 --seed 1 -j "$jobs" \
  --out build/ci-plain/conformance-failures | tee "$reports/conformance.txt"
done_stage "$(grep -oE 'run [0-9]+, passed [0-9]+, skipped [0-9]+, failed [0-9]+' \
  "$reports/conformance.txt" | tail -n 1) cases"

stage "fuzzing: each harness for a minute from its seed corpus"
fuzz/run.sh 60
done_stage "passed"

current=""
echo
echo "every stage passed:"
printf '  %s\n' "${stages[@]}"
