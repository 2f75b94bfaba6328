#!/usr/bin/env bash
# Installs everything the build, the tests, the benchmarks and the fuzzers need
# (Debian packages only). Safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config python3 \
  libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev llvm \
  ffmpeg atomicparsley flac valgrind time \
  libcurl4-openssl-dev \
  openjdk-17-jdk-headless junit5 >/dev/null
