#!/bin/sh
# The design rule check benchmark: layouts like a real chip's, checked by
# geochk and, when they are installed, by KLayout's batch DRC and Magic's DRC
# with the same rules, single-threaded, in the same run.  Prints the times
# (wall and processor), the peak memories and the error counts side by side.
#
#   bench/drc/drc_vs_klayout.sh [bin_dir] [work_dir]
#
# Layouts: a flat layout of 1,000,000 rectangles on three layers, one cell
# of 50 rectangles arrayed 100 x 100 and 300 x 300 (and 1000 x 1000, run only
# when named: how the time grows with the placements), and a standard-cell
# placement of about a million shapes, hierarchical (stdcell) and flattened
# (stdcell-flat), with rules of its own (see run_stdcell below).  Two more
# placements of other libraries, run only when named (each pair takes a few
# minutes): stdcell180 and stdcell180-flat, 229 cells of a 180 nm-like
# process in fully abutted rows (rails, taps and edge poly shared with the
# neighbours), no rule errors, rules stdcell180.rul and
# klayout_stdcell180.drc; bicmos and bicmos-flat, 84 large cells of a 130
# nm-like BiCMOS process (wide cells with long transistor groups and bipolar
# transistors, a quarter of them two rows high), no rule errors, rules
# stdcell.rul and klayout_stdcell.drc.
# TAVO_DRC_FLAT=n sets the number of rectangles of the flat layout (default
# 1000000), TAVO_DRC_STDCELL=n the flat shapes of the placement (1000000);
# TAVO_DRC_CASES picks the layouts to run (default "flat array100 array300
# stdcell stdcell-flat"; array1000, stdcell180, stdcell180-flat, bicmos and
# bicmos-flat are more); the case flat-bounded checks the flat layout
# again under a memory bound (USE=65536 MAINHOG=32: 64 MB in all, 32 MB of it
# main memory), geochk alone, to be set beside the flat case's peak memory
# and errors.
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
# Magic: geochk checks each layout a second time with the width and spacing
# rules alone (bench/drc/bench_ws.rul), and Magic runs the peer script
# magic_drc.tcl with the same rules (peers.tech); its timed run prints the
# seconds of reading and of checking.  A second, untimed Magic run lists its
# error boxes, and compare_magic.py matches them with geochk's figures by
# place.  TAVO_DRC_MAGIC=0 leaves Magic out.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(cd "${1:-$root/build/bench/bin}" && pwd)
work=${2:-${TMPDIR:-/tmp}/tavo-drc-bench}
flat_n=${TAVO_DRC_FLAT:-1000000}
stdcell_n=${TAVO_DRC_STDCELL:-1000000}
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
# The standard-cell cases run KLayout with their own script.
have_klayout_sc=0
if command -v klayout > /dev/null 2>&1; then have_klayout_sc=1; fi
have_magic=0
if [ "${TAVO_DRC_MAGIC:-1}" != 0 ] && command -v magic > /dev/null 2>&1 && [ -f "$peers/magic_drc.tcl" ] &&
  [ -f "$peers/peers.tech" ]; then have_magic=1; fi

# One layout: gdsin, the packed design, the rules, geochk, then the peer.
run_case() {
  case_name=$1
  mode=$2
  shift 2
  # An array's placements, for repeating the errors Magic lists in its cell.
  placements=
  if [ "$1" = array ]; then placements="$2 $3 6000"; fi
  d=$work/$case_name
  mkdir -p "$d"
  if [ ! -f "$d/layout.sf" ]; then
    python3 "$here/gen_layout.py" "$@" "$d/layout.sf"
  fi
  (
    cd "$d"
    pack_layout "$here/bench.rul" gcrules 'DRC RULES=bench'
    rm -f OUT.CMD WS.CMD
    # shellcheck disable=SC2086 # the bound's words are separate arguments
    timed_cpu geochk "$bin/geochk" bench TOP OUT $geochk_args
    if [ "$have_klayout" = 1 ] && [ "$peer" = 1 ]; then
      timed_cpu klayout klayout -b -r "$peers/klayout_drc.drc" -rd input=layout.sf -rd mode="$mode" -rd threads=1
    fi
    if [ "$have_magic" = 1 ] && [ "$peer" = 1 ]; then
      cp "$here/bench_ws.rul" .
      "$bin/gcrules" bench_ws > gcrules_ws.log 2>&1 < /dev/null
      timed_cpu geochk_ws "$bin/geochk" bench_ws TOP WS
      timed_cpu magic env PEERS_GDS=layout.sf magic -dnull -noconsole -T "$peers/peers.tech" "$peers/magic_drc.tcl"
    fi
  )
  g_time=$(cut -d' ' -f1 "$d/geochk.time" | head -1)
  g_cpu=$(cpu_of "$d/geochk")
  g_mem=$(mem_of "$d/geochk")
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
  printf '%-14s geochk   %8s s %8s s cpu %7s MB  errors (w1 s1 w2 s2 w3 s3): %s (figures: %s)%s\n' "$case_name" "$g_time" "$g_cpu" "$g_mem" "$(echo $g_counts)" "$(echo $g_figs)" \
    "$([ "$g_exit" = 0 ] || echo " FAILED, see $d/geochk.log")"
  if [ "$have_klayout" = 1 ] && [ "$peer" = 1 ]; then
    k_time=$(cut -d' ' -f1 "$d/klayout.time" | head -1)
    k_cpu=$(cpu_of "$d/klayout")
    k_mem=$(mem_of "$d/klayout")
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
    printf '%-14s klayout  %8s s %8s s cpu %7s MB  errors (w1 s1 w2 s2 w3 s3): %s (edge pairs: %s) (%s mode)\n' "$case_name" "$k_time" "$k_cpu" "$k_mem" "$(echo $k_counts)" "$(echo $k_pairs)" "$mode"
    printf '%-14s geochk / klayout: %s of its processor time, %s of its memory\n' "$case_name" \
      "$(ratio "$g_cpu" "$k_cpu")" "$(ratio "$g_mem" "$k_mem")"
  fi
  if [ "$have_magic" = 1 ] && [ "$peer" = 1 ]; then
    w_time=$(cut -d' ' -f1 "$d/geochk_ws.time" | head -1)
    w_cpu=$(cpu_of "$d/geochk_ws")
    w_exit=$(grep -c '^exit' "$d/geochk_ws.time" || true)
    w_counts=$(python3 "$here/count_errors.py" "$d/WS.CMD" 61 62 63 64 65 66 2>/dev/null || echo "- - - - - -")
    printf '%-14s geochk   %8s s %8s s cpu %7s MB  width and spacing alone, errors: %s%s\n' "$case_name" "$w_time" "$w_cpu" \
      "$(mem_of "$d/geochk_ws")" "$(echo $w_counts)" "$([ "$w_exit" = 0 ] || echo " FAILED, see $d/geochk_ws.log")"
    m_time=$(cut -d' ' -f1 "$d/magic.time" | head -1)
    m_cpu=$(cpu_of "$d/magic")
    m_parts=$(awk '$1 == "RESULT" { printf "read %s s, check %s s, %s error tiles", $3, $5, $7 }' "$d/magic.log")
    printf '%-14s magic    %8s s %8s s cpu %7s MB  %s\n' "$case_name" "$m_time" "$m_cpu" "$(mem_of "$d/magic")" "${m_parts:-no RESULT, see $d/magic.log}"
    # The error boxes, from a second run that is not timed.
    (cd "$d" && PEERS_GDS=layout.sf PEERS_WHY=magic_why.txt magic -dnull -noconsole -T "$peers/peers.tech" \
      "$peers/magic_drc.tcl" > magic_why.log 2>&1 < /dev/null) || true
    python3 "$here/compare_magic.py" "$d/WS.CMD" "$d/magic_why.txt" $placements > "$d/magic_compare.log" 2>&1 || true
    m_cmp=$(awk '$1 == "MAGIC" { printf "%s %s/%s ", $2, $5, $6 }' "$d/magic_compare.log")
    printf '%-14s geochk / magic: %s of its processor time; errors geochk has and magic not / magic has and geochk not: %s\n' \
      "$case_name" "$(ratio "$w_cpu" "$m_cpu")" "${m_cmp:-not compared, see $d/magic_compare.log}"
  fi
}

# The standard-cell placement (gen_stdcell.py): a library of 404 made-up
# cells placed in abutted rows, every other row mirrored, as a hierarchy
# (KLayout deep) or flattened (KLayout flat), checked with stdcell.rul and
# klayout_stdcell.drc.  Edge errors are compared as markers, as above; an
# enclosure error is a polygon (geochk's pieces cut by panel seams joined).
stdcell_checks="nw.width:61 diff.width:62 diff.space:63 poly.width:64 poly.space:65 cont.width:66 cont.space:67
  m1.width:68 m1.space:69 m1.notch:70 via.width:71 via.space:72 m2.width:73 m2.space:74 m2.notch:75
  diff.enc:80 poly.enc:81 m1.enc.cont:82 m1.enc.via:83 m2.enc.via:84"
# The hierarchy's and the flattened copy's processor times, by library.
sc_hier_cpu=
sc_flat_cpu=
# run_stdcell CASE KLAYOUT_MODE hier|flat [LIBRARY RULES KLAYOUT_SCRIPT]
run_stdcell() {
  case_name=$1
  mode=$2
  kind=$3
  lib=${4:-lib130}
  rules=${5:-stdcell}
  kscript=${6:-klayout_stdcell.drc}
  d=$work/$case_name
  mkdir -p "$d"
  if [ ! -f "$d/layout.sf" ]; then
    python3 "$here/gen_stdcell.py" "$kind" "$stdcell_n" "$d/layout.sf" "$lib" > "$d/gen.log"
  fi
  (
    cd "$d"
    pack_layout "$here/$rules.rul" gcrules "DRC RULES=$rules"
    rm -f OUT.CMD
    timed_cpu geochk "$bin/geochk" "$rules" TOP OUT
    if [ "$have_klayout_sc" = 1 ]; then
      timed_cpu klayout klayout -b -r "$here/$kscript" -rd input=layout.sf -rd mode="$mode" -rd threads=1
      klayout -b -r "$here/$kscript" -rd input=layout.sf -rd mode="$mode" -rd markers=1 \
        > klayout_markers.log 2>&1 < /dev/null || true
    fi
  )
  g_cpu=$(cpu_of "$d/geochk")
  g_mem=$(mem_of "$d/geochk")
  g_exit=$(grep -c '^exit' "$d/geochk.time" || true)
  layers=$(for c in $stdcell_checks; do printf '%s ' "${c#*:}"; done)
  # shellcheck disable=SC2086 # one argument per layer
  g_counts=$(python3 "$here/count_errors.py" "$d/OUT.CMD" $layers 2>/dev/null || true)
  printf '%-14s geochk   %8s s %8s s cpu %7s MB  %s\n' "$case_name" "$(cut -d' ' -f1 "$d/geochk.time" | head -1)" "$g_cpu" "$g_mem" \
    "$([ "$g_exit" = 0 ] || echo " FAILED, see $d/geochk.log")"
  if [ "$kind" = hier ]; then sc_hier_cpu="$sc_hier_cpu $lib:$g_cpu"; else sc_flat_cpu="$sc_flat_cpu $lib:$g_cpu"; fi
  if [ "$have_klayout_sc" = 1 ]; then
    k_cpu=$(cpu_of "$d/klayout")
    k_mem=$(mem_of "$d/klayout")
    printf '%-14s klayout  %8s s %8s s cpu %7s MB  (%s mode)\n' "$case_name" "$(cut -d' ' -f1 "$d/klayout.time" | head -1)" "$k_cpu" "$k_mem" "$mode"
    printf '%-14s geochk / klayout: %s of its processor time, %s of its memory\n' "$case_name" \
      "$(ratio "$g_cpu" "$k_cpu")" "$(ratio "$g_mem" "$k_mem")"
  fi
  # One line per check: geochk's markers (or polygons), KLayout's.
  i=0
  same=0
  differ=
  g_total=0
  k_total=0
  for c in $stdcell_checks; do
    i=$((i + 1))
    name=${c%:*}
    g=$(echo "$g_counts" | awk -v i="$i" '{ print $i }')
    k=-
    if [ "$have_klayout_sc" = 1 ]; then
      k=$(awk -v c="$name" '($1 == "MARKERS" || $1 == "POLYGONS") && $2 == c { print ($1 == "MARKERS" ? $4 : $3) }' \
        "$d/klayout_markers.log")
    fi
    g_total=$((g_total + ${g:-0}))
    if [ -n "$k" ] && [ "$k" != - ]; then k_total=$((k_total + k)); fi
    if [ "${g:-x}" = "${k:-y}" ]; then same=$((same + 1)); else differ="$differ $name ${g:--}/${k:--}"; fi
  done
  printf '%-14s errors: geochk %s, klayout %s; %s of %s checks the same%s\n' "$case_name" "$g_total" "$k_total" "$same" "$i" \
    "${differ:+; differ (geochk/klayout):$differ}"
}

echo "drc bench: programs from $bin, layouts in $work"
if [ "$have_klayout_sc" = 0 ]; then
  echo "drc bench: klayout not installed, geochk alone"
elif [ "$have_klayout" = 0 ]; then
  echo "drc bench: no peer scripts in $peers, KLayout on the standard-cell cases alone"
fi
geochk_args=
peer=1
for c in ${TAVO_DRC_CASES:-flat array100 array300 stdcell stdcell-flat}; do
  case $c in
    flat) run_case flat "flat" flat "$flat_n" ;;
    flat-bounded)
      geochk_args="USE=65536 MAINHOG=32" peer=0
      run_case flat-bounded "flat" flat "$flat_n"
      geochk_args= peer=1 ;;
    array100) run_case array100 "deep" array 100 100 ;;
    array300) run_case array300 "deep" array 300 300 ;;
    array1000) run_case array1000 "deep" array 1000 1000 ;;
    stdcell) run_stdcell stdcell deep hier ;;
    stdcell-flat) run_stdcell stdcell-flat flat flat ;;
    stdcell180) run_stdcell stdcell180 deep hier lib180 stdcell180 klayout_stdcell180.drc ;;
    stdcell180-flat) run_stdcell stdcell180-flat flat flat lib180 stdcell180 klayout_stdcell180.drc ;;
    bicmos) run_stdcell bicmos deep hier bicmos ;;
    bicmos-flat) run_stdcell bicmos-flat flat flat bicmos ;;
    *) echo "drc bench: no layout $c"; exit 1 ;;
  esac
done
for h in $sc_hier_cpu; do
  for f in $sc_flat_cpu; do
    if [ "${h%%:*}" = "${f%%:*}" ]; then
      case ${h%%:*} in lib130) n=stdcell ;; lib180) n=stdcell180 ;; *) n=${h%%:*} ;; esac
      printf '%-14s geochk hierarchy / flattened copy: %s of its processor time\n' "$n" "$(ratio "${h#*:}" "${f#*:}")"
    fi
  done
done
echo "errors: markers, one per connected run of flagged edge on each side of an error: geochk's error"
echo "figures joined across panel seams, KLayout's error edges merged (bench/drc/klayout_markers.drc);"
echo "in brackets geochk's figures as written and KLayout's edge pairs."
if [ "$have_magic" = 1 ]; then
  echo "magic: geochk with the width and spacing rules alone against Magic's DRC with the same rules; errors"
  echo "matched by place within the rule's distance (bench/drc/compare_magic.py), 0/0 when both find the same."
fi
