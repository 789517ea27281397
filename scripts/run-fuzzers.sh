#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${MORVEX_FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVEX_BUILD_FUZZERS=ON -DMORVEX_BUILD_HOST=OFF -DMORVEX_BUILD_SERVICE=OFF -DMORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
shopt -s nullglob
ran=0
for f in "$build"/fuzz/fuzz_*; do
  [[ -x $f ]] || continue
  echo "== $(basename "$f") for ${seconds}s"
  corpus="$build/corpus/$(basename "$f")"
  mkdir -p "$corpus"
  "$f" -max_total_time="$seconds" -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
  ran=$((ran + 1))
done
echo "fuzzers run: $ran"
