#!/usr/bin/env bash
# Runs the browser and desktop suites one after the other while the fuzzers run beside
# them at the lowest CPU priority: a fuzzer runs for a fixed time, so it only gets fewer
# iterations when the suites need the processor. Every part runs to its end; the exit
# status is non-zero when any of them failed, and each part's outcome is printed last.
set -uo pipefail
cd "$(dirname "$0")/.."
make=${MAKE:-make}
log=$(mktemp -t morvex-fuzz.XXXXXX.log)

nice -n 19 "$make" --no-print-directory fuzz >"$log" 2>&1 &
fuzz_pid=$!

"$make" --no-print-directory test-browser
browser=$?
"$make" --no-print-directory test-desktop
desktop=$?

wait "$fuzz_pid"
fuzz=$?
echo "== fuzzers"
cat "$log"
rm -f "$log"

status() { [[ $1 -eq 0 ]] && echo passed || echo "FAILED ($1)"; }
echo "== browser suites: $(status $browser)"
echo "== desktop suites: $(status $desktop)"
echo "== fuzzers: $(status $fuzz)"
[[ $browser -eq 0 && $desktop -eq 0 && $fuzz -eq 0 ]]
