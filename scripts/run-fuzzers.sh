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
# Inputs that once found a fault are kept in tests/fuzz/seeds/<fuzzer>/ and run first.
# Every fuzzer runs; a crash leaves its input under $build/artifacts and fails the run.
ran=0
failed=()
mkdir -p "$build/artifacts"
for f in "$build"/fuzz/fuzz_*; do
  [[ -x $f ]] || continue
  name=$(basename "$f")
  echo "== $name for ${seconds}s"
  corpus="$build/corpus/$name"
  seeds="tests/fuzz/seeds/$name"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [[ -d $seeds ]] && dirs+=("$seeds")
  if ! "$f" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$build/artifacts/$name-" \
    "${dirs[@]}" >"$build/artifacts/$name.log" 2>&1; then
    failed+=("$name")
  fi
  tail -n 3 "$build/artifacts/$name.log"
  ran=$((ran + 1))
done
echo "fuzzers run: $ran"
if ((${#failed[@]})); then
  echo "fuzzers that found a fault: ${failed[*]}"
  exit 1
fi
