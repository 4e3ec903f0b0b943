#!/bin/sh
# Runs every benchmark program of a bench build: bench/run.sh build/bench
set -eu
dir=${1:-build/bench}
found=0
for b in "$dir"/bench/*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built yet"
# The checker against KLayout on generated layouts (several minutes).
if [ -x "$dir/bin/geochk" ]; then
  echo "== drc_vs_klayout"
  sh "$(dirname "$0")/drc/drc_vs_klayout.sh" "$dir/bin"
fi
