#!/usr/bin/env bash
# Runs the end-to-end test programs (test_stream, test_cli) under valgrind's
# memcheck and fails on any memory error or leak. test_cli's runs of the
# zelkalac tool are followed into the child processes (not into the Python
# test servers). Valgrind writes one log per process, away from the
# programs' own output, which the command-line tests compare. Slow (a few
# minutes); run by hand. ZELK_MEMCHECK_BUILD overrides the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${ZELK_MEMCHECK_BUILD:-build/memcheck}")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_BUILD_JAVA=OFF \
  -DZELK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target test_stream test_cli zelkalac_cli
# The fixtures the tests read.
ctest --test-dir "$build" -R '^make_fixtures$' --output-on-failure >/dev/null

status=0
for program in test_stream test_cli; do
  # test_stream's downloads (UrlStreamTest, UrlFragmentsTest) wait on a
  # throttled server with stall time-outs that valgrind's pace would trip.
  filter=()
  [ "$program" = test_stream ] && filter=(--gtest_filter='-UrlStreamTest.*:UrlFragmentsTest.*')
  logs="$build/valgrind-logs/$program"
  rm -rf "$logs" && mkdir -p "$logs"
  echo "== $program under memcheck (logs in $logs)"
  if ! (cd "$build/tests" && valgrind --trace-children=yes --trace-children-skip='*python*' \
          --log-file="$logs/%p.log" --error-exitcode=99 --leak-check=full \
          --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
          "./$program" "${filter[@]}" >"$logs/output.txt" 2>&1); then
    echo "$program failed under memcheck:"
    grep -E '^\[  FAILED  \]' "$logs/output.txt" | head -20 || true
    status=1
  fi
  # Forks that went on to run a skipped program (the test servers) leave a
  # log without a summary; every process that ran to its end has one.
  processes=$(grep -l 'ERROR SUMMARY' "$logs"/*.log | wc -l)
  dirty=$(grep -l -E 'ERROR SUMMARY: [1-9]' "$logs"/*.log || true)
  echo "$processes processes checked to their end; $(grep -h '^\[  PASSED  \]' "$logs/output.txt")"
  if [ -n "$dirty" ]; then
    echo "memory errors in:"; echo "$dirty"
    status=1
  fi
done
exit $status
