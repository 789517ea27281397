#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Nothing here passes or fails on
# a figure; a benchmark that cannot run is reported and the rest go on.
#   scripts/run-benches.sh [build folder]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
run() {
  echo
  echo "=== $1"
  shift
  "$@" || echo "(benchmark exited with status $?)"
}
run "start-up: desktop program against a bare window" bench/startup/run.sh "$build"
run "direct transport: native" bench/transport/run-native.sh "$build"
run "direct transport: from the page in the real window" bench/transport/run-desktop.sh "$build"
run "local service" bench/service/run.sh "$build"
run "mail intake and mailbox paging" bench/mail/run.sh "$build"
run "routine scheduler: next due lookup and firing delay" bench/scheduler/run.sh "$build"
run "staff bots on a scripted model" bench/agent/run.sh "$build"
run "timeline" node bench/timeline/run.mjs
run "event-stream reader" node bench/sse/run.mjs
run "scenario search per keystroke" node bench/playbooks/run.mjs
run "bot terminal: keystroke echo through the service" node bench/computer/terminal_echo.mjs "$build"
run "MCP tools/list: through the service against the fixture directly" node bench/mcp/run.mjs "$build"
