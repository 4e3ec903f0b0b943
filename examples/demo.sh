#!/bin/sh
# The demo flow: runs each step of examples/demo.d in order against the
# programs in the given bin directory, in a scratch copy of examples/, and
# says what it did.
set -eu
mkdir -p "${1:-build/release/bin}"
bin=$(cd "${1:-build/release/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -R "$here"/. "$work"/
export TAVO_DEMO_BIN="$bin" TAVO_DEMO_WORK="$work"
echo "demo: programs from $bin, working in $work"
for step in "$here"/demo.d/*.sh; do
  [ -f "$step" ] || continue
  echo "== $(basename "$step" .sh)"
  (cd "$work" && sh "$step")
done
echo "demo: done"
