#!/bin/sh
# geochk and KLayout side by side: sh compare.sh BIN_DIR GENERATOR [designs]
# designs: "flat:N" or "array:N" items (default flat:1000000 array:100 array:300).
# Prints per design and program the wall time, the peak memory (kB) and the
# error counts.
set -eu
bin=$1
gen=$2
shift 2
designs=${*:-"flat:1000000 array:100 array:300"}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/geochk-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TAVO_HOME="$bin"
cp "$here/chip.rul" "$work/CHIP.rul"
cd "$work"
"$bin/gcrules" CHIP >/dev/null

measure() {  # label, command...: wall seconds and peak kB of the command
  label=$1
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" >run.out 2>&1 || { echo "$label failed:"; tail -20 run.out; return 1; }
  read -r secs kb <time.txt
}

printf '%-16s %-16s %10s %12s  %s\n' design program "wall s" "peak kB" errors
for d in $designs; do
  kind=${d%%:*}
  n=${d#*:}
  rm -rf cells && mkdir cells
  "$gen" "$kind" "$n" cells/chip.sf
  (cd cells && "$bin/gdsin" chip.sf -D >/dev/null 2>&1 && "$bin/gdsin" chip.sf -D >/dev/null 2>&1)
  printf 'DRC\n' >cells/pack.cmd
  (cd cells && "$bin/tavo32" TOP BATCH=ON EXIT=pack.cmd TMP=. >/dev/null 2>&1)
  cp "$work/CHIP.BB" cells/
  cd cells
  if measure geochk "$bin/geochk" CHIP TOP OUT NOSCREEN; then
    w=$(grep -c "LAYER=61" OUT.CMD || true)
    s=$(grep -c "LAYER=62" OUT.CMD || true)
    printf '%-16s %-16s %10s %12s  width=%s space=%s\n' "$d" geochk "$secs" "$kb" "$w" "$s"
  fi
  if command -v klayout >/dev/null 2>&1; then
    for mode in flat deep; do
      if measure klayout klayout -b -r "$here/chip.drc" -rd input=chip.sf -rd mode=$mode; then
        printf '%-16s %-16s %10s %12s  %s\n' "$d" "klayout $mode" "$secs" "$kb" "$(grep errors run.out | sed 's/errors //')"
      fi
    done
  fi
  cd "$work"
done
