#!/usr/bin/env bash
# Builds and runs the agent loop benchmark against the built service binary.
#   bench/agent/run.sh [BUILD_DIR] [TURNS] [TOOL_ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
service="$build/morvex-bot-service"
[[ -x "$service" ]] || { echo "missing $service" >&2; exit 1; }
bin="$build/bench-agent"
if [[ ! -x "$bin" || bench/agent/agent_bench.cpp -nt "$bin" || tests/fixtures/openai_fixture.h -nt "$bin" ]]; then
  g++ -std=c++20 -O2 -o "$bin" bench/agent/agent_bench.cpp \
    -DMORVEX_SERVICE_BIN="\"$service\"" $(pkg-config --cflags --libs cpp-httplib) -pthread
fi
"$bin" "${2:-40}" "${3:-5}"
