#!/usr/bin/env bash
# Builds the UI and regenerates the embedded document table from it.
#   build-ui.sh <source dir> <ui dist dir> <embed tool> <out .cpp> <out .bin> <stamp>
# Builds from several build folders share one UI output, so they take turns.
set -euo pipefail
src=$1 dist=$2 tool=$3 out_cpp=$4 out_bin=$5 stamp=$6
lock="${TMPDIR:-/tmp}/morvex-ui-build-$(printf %s "$src" | md5sum | cut -c1-12).lock"
exec 9>"$lock"
flock 9
cd "$src"
if [[ ! -d node_modules ]]; then
  echo "build-ui.sh: node_modules is missing; run 'npm ci' (make deps) first" >&2
  exit 1
fi
npm run --silent build -- --outDir "$dist" --emptyOutDir --logLevel warn
"$tool" "$dist" "$out_cpp" "$out_bin"
touch "$stamp"
