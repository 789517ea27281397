#!/usr/bin/env bash
# Runs the page-side transport benchmark in the real window under Xvfb.
# Needs the desktop program built in BUILD (default "build"): cmake --build BUILD.
set -euo pipefail
cd "$(dirname "$0")/../.."
export MORVEX_BUILD=${1:-${MORVEX_BUILD:-build}}
MORVEX_FORCE_XVFB=1 scripts/with-display.sh npx vitest run --config bench/transport/vitest.config.ts --reporter=verbose
