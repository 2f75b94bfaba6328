#!/usr/bin/env bash
# Differential run against ffmpeg's ALAC encoder: seeded random signals that
# stress the entropy coder and the predictor, encoded by ffmpeg, decoded by
# zelkalac and by the plug-in's C interface, compared with the source sample
# for sample (scripts/conformance.py says what the cases hold).
#
#   scripts/conformance.sh [--build DIR] [--count N] [--seed S] [-j N] [--out DIR]
#   scripts/conformance.sh [--build DIR] --seed S --case I     one case again
#
# Builds zelkalac and tests/stream_pcm in DIR (default build/conformance)
# first. Prints the counts (run, passed, skipped, failed) and exits 1 if any
# case failed; failing cases are kept under --out (default
# build/conformance-failures) as a shortened source WAV, the encoder command
# and what each decoder gave.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/conformance
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=${2:?--build needs a directory}; shift 2 ;;
    --build=*) build=${1#--build=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_BUILD_JAVA=OFF \
    -DZELK_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target zelkalac_cli stream_pcm >/dev/null
exec python3 scripts/conformance.py --build "$build" "${args[@]}"
