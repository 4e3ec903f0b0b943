#!/bin/sh
# Whether two builds of lvs (or lpe) give the same outputs on the same
# inputs: each runs in its own copy of the input directory, and its standard
# output, its exit code and every file it leaves there are compared, the
# report headers' date and elapsed time aside.  For a change meant to leave
# the comparison's results alone, such as a speed-up.
#
#   bench/zarn/lvs_same.sh OLD_PROGRAM NEW_PROGRAM DIR [arguments...]
#
# The arguments default to those of the zarn bench's comparison
# (bench schematic.sp bench.lay, in a case directory of bench/zarn after a
# run).  Prints "same DIR" or "DIFF DIR" with the differences, and exits 1
# on a difference.
set -eu
old=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
new=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
dir=$(cd "$3" && pwd)
shift 3
[ $# -gt 0 ] || set -- bench schematic.sp bench.lay
work=$(mktemp -d "${TMPDIR:-/tmp}/lvs_same.XXXXXX")
trap 'rm -rf "$work"' EXIT
for side in old new; do
  mkdir "$work/$side"
  cp -R "$dir/." "$work/$side/"
  prog=$old
  [ "$side" = new ] && prog=$new
  rc=0
  (cd "$work/$side" && "$prog" "$@" > "$work/$side.out" 2>&1 < /dev/null) || rc=$?
  echo "exit $rc" >> "$work/$side.out"
done
# The run's date and its elapsed time are the only parts that may differ.
find "$work" -type f | while read -r f; do
  if grep -q -e 'DATE & TIME' -e 'ELAPSED TIME' "$f"; then
    sed -e '/DATE & TIME/d' -e '/ELAPSED TIME/d' "$f" > "$f.masked" && mv "$f.masked" "$f"
  fi
done
if diff "$work/old.out" "$work/new.out" > "$work/diff.txt" && diff -r "$work/old" "$work/new" >> "$work/diff.txt"; then
  echo "same $dir"
else
  echo "DIFF $dir"
  head -40 "$work/diff.txt"
  exit 1
fi
