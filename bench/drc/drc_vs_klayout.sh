#!/bin/sh
# The design rule check benchmark: layouts like a real chip's, checked by
# geochk and, when it is installed, by KLayout's batch DRC with the same
# rules, single-threaded, in the same run.  Prints the times, the peak
# memories and the error counts side by side.
#
#   bench/drc/drc_vs_klayout.sh [bin_dir] [work_dir]
#
# Layouts: a flat layout of 1,000,000 rectangles on three layers, and one cell
# of 50 rectangles arrayed 100 x 100 and 300 x 300.  TAVO_DRC_FLAT=n sets the
# number of rectangles of the flat layout (default 1000000); TAVO_DRC_CASES
# picks the layouts to run (default "flat array100 array300").
# Rules: bench/drc/bench.rul, the same checks as the peer script
# ../shared/peers/klayout_drc.drc (width and spacing on three layers, one AND,
# one AND NOT).  The peer runs flat on the flat layout and deep
# (hierarchical) on the arrays.  TAVO_PEERS names the folder of the peer
# scripts when it is not ../shared/peers beside the source tree.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(cd "${1:-$root/build/bench/bin}" && pwd)
work=${2:-${TMPDIR:-/tmp}/tavo-drc-bench}
flat_n=${TAVO_DRC_FLAT:-1000000}
peers=${TAVO_PEERS:-$root/../shared/peers}
mkdir -p "$work"
work=$(cd "$work" && pwd)
. "$root/bench/lib.sh"

for p in gdsin tavo32 gcrules geochk; do
  if [ ! -x "$bin/$p" ]; then echo "drc bench: $bin/$p not built"; exit 1; fi
done
install_klayout drc
have_klayout=0
if command -v klayout > /dev/null 2>&1 && [ -f "$peers/klayout_drc.drc" ]; then have_klayout=1; fi

# One layout: gdsin, the packed design, the rules, geochk, then the peer.
run_case() {
  case_name=$1
  mode=$2
  shift 2
  d=$work/$case_name
  mkdir -p "$d"
  if [ ! -f "$d/layout.sf" ]; then
    python3 "$here/gen_layout.py" "$@" "$d/layout.sf"
  fi
  (
    cd "$d"
    pack_layout "$here/bench.rul" gcrules 'DRC RULES=bench'
    rm -f OUT.CMD
    timed geochk "$bin/geochk" bench TOP OUT
    if [ "$have_klayout" = 1 ]; then
      timed klayout klayout -b -r "$peers/klayout_drc.drc" -rd input=layout.sf -rd mode="$mode" -rd threads=1
    fi
  )
  g_time=$(cut -d' ' -f1 "$d/geochk.time" | head -1)
  g_mem=$(($(cut -d' ' -f2 "$d/geochk.time" | head -1) / 1024))
  g_exit=$(grep -c '^exit' "$d/geochk.time" || true)
  # Error figures per error layer of the result command file, halved: a
  # width or spacing error is drawn on both of its sides, where KLayout
  # counts one edge pair.
  g_counts=$(for l in 61 62 63 64 65 66; do
    n=$(grep -c "^ADD [A-Z]* LAYER=$l " "$d/OUT.CMD" 2>/dev/null || true)
    printf '%s ' "$(( ${n:-0} / 2 ))"
  done)
  printf '%-14s geochk   %8s s %7s MB  errors (w1 s1 w2 s2 w3 s3): %s%s\n' "$case_name" "$g_time" "$g_mem" "$g_counts" \
    "$([ "$g_exit" = 0 ] || echo " FAILED, see $d/geochk.log")"
  if [ "$have_klayout" = 1 ]; then
    k_time=$(cut -d' ' -f1 "$d/klayout.time" | head -1)
    k_mem=$(($(cut -d' ' -f2 "$d/klayout.time" | head -1) / 1024))
    k_counts=$(for c in l1.width l1.space l2.width l2.space l3.width l3.space; do
      printf '%s ' "$(awk -v c="$c" '$1 == "RESULT" && $2 == c { print $3 }' "$d/klayout.log")"
    done)
    printf '%-14s klayout  %8s s %7s MB  errors (w1 s1 w2 s2 w3 s3): %s(%s mode)\n' "$case_name" "$k_time" "$k_mem" "$k_counts" "$mode"
  fi
}

echo "drc bench: programs from $bin, layouts in $work"
[ "$have_klayout" = 1 ] || echo "drc bench: klayout not installed, geochk alone"
for c in ${TAVO_DRC_CASES:-flat array100 array300}; do
  case $c in
    flat) run_case flat "flat" flat "$flat_n" ;;
    array100) run_case array100 "deep" array 100 100 ;;
    array300) run_case array300 "deep" array 300 300 ;;
    *) echo "drc bench: no layout $c"; exit 1 ;;
  esac
done
echo "errors: geochk error figures / 2 (one on each side of an error), KLayout edge pairs."
