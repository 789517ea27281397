#!/usr/bin/env bash
# Builds the transport library in BUILD (default build-transport), compiles the
# native bench against it and runs it. Prints figures; checks nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-transport}
rounds=${2:-50}
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -DMORVEX_BUILD_HOST=OFF -DMORVEX_BUILD_SERVICE=OFF >/dev/null
cmake --build "$build" --target morvex_transport -j2 >/dev/null
out="$build/bench/transport"
mkdir -p "$out"
g++ -std=c++20 -O2 -Isrc/lib $(pkg-config --cflags cpp-httplib) bench/transport/native_bench.cpp \
  "$build/src/lib/transport/libmorvex_transport.a" \
  $(pkg-config --libs cpp-httplib libcurl libidn2 openssl) -pthread -o "$out/transport_native_bench"
"$out/transport_native_bench" "$rounds"
