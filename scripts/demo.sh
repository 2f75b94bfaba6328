#!/usr/bin/env bash
# The first command on a fresh machine: installs what the build needs, builds
# the plug-in, the stand-in host and the zelkalac tool (Release), then describes
# the shipped sample and decodes it to out/sample.wav.
#   ZELK_DEMO_BUILD_DIR  build directory (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZELK_DEMO_BUILD_DIR:-build/release}

bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZELK_BUILD_TESTS=OFF -DZELK_BUILD_BENCH=OFF -DZELK_BUILD_JAVA=OFF >/dev/null
cmake --build "$build" --target zelkalac_cli -j "$(nproc)"

mkdir -p out
echo "== $build/zelkalac info samples/sample.m4a"
"$build/zelkalac" info samples/sample.m4a
echo "== $build/zelkalac decode samples/sample.m4a -f -o out/sample.wav"
# -f: a second run replaces the WAV of the first.
"$build/zelkalac" decode samples/sample.m4a -f -o out/sample.wav
echo "wrote out/sample.wav ($(stat -c %s out/sample.wav) bytes)"
