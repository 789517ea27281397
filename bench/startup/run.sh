#!/usr/bin/env bash
# Start-up benchmark of the desktop program against a bare GTK 3 + WebKitGTK 4.1
# window. Prints median time to the page's first script and peak memory.
#   bench/startup/run.sh [build folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-9}
program="$build/morvex-bot"
[[ -x $program ]] || { echo "missing $program; build first" >&2; exit 1; }
bare="$build/bench/startup-bare-window"
mkdir -p "$build/bench"
if [[ ! -x $bare || bench/startup/bare_window.c -nt $bare ]]; then
  cc -O2 -o "$bare" bench/startup/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
fi
export MORVEX_FORCE_XVFB=${MORVEX_FORCE_XVFB:-1}
exec scripts/with-display.sh node bench/startup/startup.mjs "$(realpath "$program")" "$(realpath "$bare")" "$runs" 2>/dev/null
