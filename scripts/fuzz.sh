#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs one of them.
#   scripts/fuzz.sh NAME [SECONDS]     e.g. scripts/fuzz.sh config_fuzz 600
# New inputs go to build-fuzz/corpus-NAME; the committed corpus in fuzz/corpus/NAME is read too.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/fuzz.sh NAME [SECONDS]}
secs=${2:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVESK_LIBFUZZER=ON -DVESK_BUILD_APP=OFF \
  -DVESK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "$name"
mkdir -p "build-fuzz/corpus-$name" "fuzz/corpus/$name"
exec "build-fuzz/fuzz/$name" -max_total_time="$secs" "build-fuzz/corpus-$name" "fuzz/corpus/$name"
