#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (AddressSanitizer and Undefined-
# BehaviorSanitizer) and runs each for DURATION seconds from its seed corpus.
# Fails on any finding (crash, leak, undefined behaviour, timeout, out of memory).
#
#   fuzz/run.sh DURATION [WORKERS]
#
# WORKERS (default 1) runs that many fuzzing processes per harness in parallel.
# New inputs go to a scratch corpus under the build directory, never into the
# seed corpus of the repository; findings are written there as crash-*, leak-*,
# timeout-* or oom-* files. ZELK_FUZZ_BUILD overrides the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:?usage: fuzz/run.sh DURATION [WORKERS]}
workers=${2:-1}
build=${ZELK_FUZZ_BUILD:-build/fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELK_BUILD_FUZZ=ON -DZELK_SANITIZE=ON -DZELK_BUILD_TESTS=OFF -DZELK_BUILD_JAVA=OFF \
  -DZELK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_stream fuzz_packet

# Fixed here rather than inherited: every leak and every undefined behaviour
# is a finding; a failed allocation must be handled by the code under test.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for harness in stream packet; do
  work="$build/work-$harness"
  mkdir -p "$work/corpus" "$work/findings"
  echo "== fuzz_$harness for ${duration}s with $workers worker(s)"
  # Whole files for the stream harness; packets (decoded a second time by
  # the bit-by-bit reference decoder) up to 64 KiB.
  maxlen=262144
  [ "$harness" = packet ] && maxlen=65536
  args=(-max_total_time="$duration" -timeout=10 -rss_limit_mb=3072 -max_len=$maxlen
        -artifact_prefix="$work/findings/" -print_final_stats=1)
  if [ "$workers" -gt 1 ]; then
    args+=(-fork="$workers" -ignore_crashes=0)
  fi
  if "$build/fuzz/fuzz_$harness" "${args[@]}" "$work/corpus" "fuzz/corpus/$harness" \
      >"$work/log.txt" 2>&1; then
    grep -E '^(Done [0-9]+ runs|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb))' \
      "$work/log.txt" || true
  else
    status=1
    grep -v -E '^(#[0-9]+|")' "$work/log.txt" | tail -n 60
  fi
  if compgen -G "$work/findings/*" >/dev/null; then
    echo "fuzz_$harness: findings in $work/findings:"; ls "$work/findings"
    status=1
  fi
done
exit $status
