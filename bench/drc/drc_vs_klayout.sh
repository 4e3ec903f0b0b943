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
# picks the layouts to run (default "flat array100 array300"); the case
# flat-bounded checks the flat layout again under a memory bound (USE=65536
# MAINHOG=32: 64 MB in all, 32 MB of it main memory), geochk alone, to be
# set beside the flat case's peak memory and errors.
# Rules: bench/drc/bench.rul, the same checks as the peer script
# ../shared/peers/klayout_drc.drc (width and spacing on three layers, one AND,
# one AND NOT).  The peer runs flat on the flat layout and deep
# (hierarchical) on the arrays.  TAVO_PEERS names the folder of the peer
# scripts when it is not ../shared/peers beside the source tree.
# Width and spacing errors are compared as markers, one per connected run of
# flagged edge on each side of an error: geochk's error figures joined across
# panel seams (count_errors.py) and KLayout's error edges merged by
# klayout_markers.drc in a second, untimed run.  The raw figures and edge
# pairs are printed beside them.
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
    # shellcheck disable=SC2086 # the bound's words are separate arguments
    timed geochk "$bin/geochk" bench TOP OUT $geochk_args
    if [ "$have_klayout" = 1 ] && [ "$peer" = 1 ]; then
      timed klayout klayout -b -r "$peers/klayout_drc.drc" -rd input=layout.sf -rd mode="$mode" -rd threads=1
    fi
  )
  g_time=$(cut -d' ' -f1 "$d/geochk.time" | head -1)
  g_mem=$(($(cut -d' ' -f2 "$d/geochk.time" | head -1) / 1024))
  g_exit=$(grep -c '^exit' "$d/geochk.time" || true)
  # Errors are counted the same way for both programs: one per connected
  # run of flagged edge (a marker), on each side of an error.  geochk writes
  # one error figure per such run and panel; count_errors.py joins the
  # figures that an error running over a panel seam leaves on both sides of
  # it.  (Halving geochk's figures to compare them with KLayout's edge pairs
  # is not fair: a corner-to-corner space is one L-shaped figure per side in
  # geochk and two edge pairs in KLayout, a narrow shape between two close
  # neighbours one U-shaped figure and two edge pairs, and a seam splits a
  # figure in two.)
  g_counts=$(python3 "$here/count_errors.py" "$d/OUT.CMD" 61 62 63 64 65 66 2>/dev/null || echo "- - - - - -")
  g_figs=$(for l in 61 62 63 64 65 66; do
    n=$(grep -c "^ADD [A-Z]* LAYER=$l " "$d/OUT.CMD" 2>/dev/null || true)
    printf '%s ' "${n:-0}"
  done)
  printf '%-14s geochk   %8s s %7s MB  errors (w1 s1 w2 s2 w3 s3): %s (figures: %s)%s\n' "$case_name" "$g_time" "$g_mem" "$(echo $g_counts)" "$(echo $g_figs)" \
    "$([ "$g_exit" = 0 ] || echo " FAILED, see $d/geochk.log")"
  if [ "$have_klayout" = 1 ] && [ "$peer" = 1 ]; then
    k_time=$(cut -d' ' -f1 "$d/klayout.time" | head -1)
    k_mem=$(($(cut -d' ' -f2 "$d/klayout.time" | head -1) / 1024))
    # The markers come from a second, untimed run (klayout_markers.drc): the
    # timed run is the peer's own script, unchanged.
    (cd "$d" && klayout -b -r "$here/klayout_markers.drc" -rd input=layout.sf -rd mode="$mode" \
      > klayout_markers.log 2>&1 < /dev/null) || true
    k_counts=$(for c in l1.width l1.space l2.width l2.space l3.width l3.space; do
      n=$(awk -v c="$c" '$1 == "MARKERS" && $2 == c { print $4 }' "$d/klayout_markers.log")
      printf '%s ' "${n:--}"
    done)
    k_pairs=$(for c in l1.width l1.space l2.width l2.space l3.width l3.space; do
      printf '%s ' "$(awk -v c="$c" '$1 == "RESULT" && $2 == c { print $3 }' "$d/klayout.log")"
    done)
    printf '%-14s klayout  %8s s %7s MB  errors (w1 s1 w2 s2 w3 s3): %s (edge pairs: %s) (%s mode)\n' "$case_name" "$k_time" "$k_mem" "$(echo $k_counts)" "$(echo $k_pairs)" "$mode"
  fi
}

echo "drc bench: programs from $bin, layouts in $work"
[ "$have_klayout" = 1 ] || echo "drc bench: klayout not installed, geochk alone"
geochk_args=
peer=1
for c in ${TAVO_DRC_CASES:-flat array100 array300}; do
  case $c in
    flat) run_case flat "flat" flat "$flat_n" ;;
    flat-bounded)
      geochk_args="USE=65536 MAINHOG=32" peer=0
      run_case flat-bounded "flat" flat "$flat_n"
      geochk_args= peer=1 ;;
    array100) run_case array100 "deep" array 100 100 ;;
    array300) run_case array300 "deep" array 300 300 ;;
    *) echo "drc bench: no layout $c"; exit 1 ;;
  esac
done
echo "errors: markers, one per connected run of flagged edge on each side of an error: geochk's error"
echo "figures joined across panel seams, KLayout's error edges merged (bench/drc/klayout_markers.drc);"
echo "in brackets geochk's figures as written and KLayout's edge pairs."
