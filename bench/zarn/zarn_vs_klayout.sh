#!/bin/sh
# The extraction benchmark: rows of inverter, NAND2 and NOR2 cells with their
# metal routing, about 100,000 transistors, as a hierarchy (cells in rows in
# the top cell) and flattened, and the same for rows of one identical cell
# (200 rows of 250 inverters, 100,000 transistors), extracted by zarn with
# examples/rules/cmos_ext.rul and, when it is installed, by KLayout's netlist
# extraction with the same devices and connections (klayout_extract.lvs),
# single-threaded, in the same run.  Prints the processor times (user and
# system), the peak memories and the device and net counts side by side, and
# the ratios, and the time of the comparison by lvs.
#
# Two further cases extract the same hierarchical layouts per cell: invs the
# inverter rows with INV declared a subcircuit, hiers the mixed rows with
# INV, NAND2 and NOR2 declared.  zarn then writes each declared cell once as
# a circuit of its own and the top circuit places it, as KLayout's deep mode
# gives a hierarchical netlist; their counts are those of the netlist with
# every placement replaced by its circuit (ext_counts.py), since lpe and lvs
# read the top circuit alone and see no transistor of a placed circuit.
#
#   bench/zarn/zarn_vs_klayout.sh [bin_dir] [work_dir]
#
# TAVO_ZARN_ROWS and TAVO_ZARN_COLS set the size of the mixed rows (default
# 100 rows of 300 cells: 100,000 transistors), TAVO_ZARN_INV_ROWS and
# TAVO_ZARN_INV_COLS that of the inverter rows (default 200 rows of 250);
# TAVO_ZARN_CASES picks the cases (default "hier flat invh invf invs hiers").  The layout and its schematic come from
# tests/data/zarn/gen_cells.py.  zarn's counts are read from lpe's SPICE
# netlist of the extracted netlist (transistors, and the distinct nets on
# their pins); KLayout's from its flattened netlist.  The schematic
# comparison runs after the timed runs: lvs for zarn always, KLayout's
# compare with TAVO_ZARN_COMPARE=1 (it takes many minutes at this size).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(cd "${1:-$root/build/bench/bin}" && pwd)
work=${2:-${TMPDIR:-/tmp}/tavo-zarn-bench}
rows=${TAVO_ZARN_ROWS:-100}
cols=${TAVO_ZARN_COLS:-300}
inv_rows=${TAVO_ZARN_INV_ROWS:-200}
inv_cols=${TAVO_ZARN_INV_COLS:-250}
cases=${TAVO_ZARN_CASES:-hier flat invh invf invs hiers}
compare=${TAVO_ZARN_COMPARE:-0}
gen=$root/tests/data/zarn/gen_cells.py
mkdir -p "$work"
work=$(cd "$work" && pwd)
. "$root/bench/lib.sh"

for p in gdsin tavo32 ruleszarn zarn lvs lpe; do
  if [ ! -x "$bin/$p" ]; then echo "zarn bench: $bin/$p not built"; exit 1; fi
done
install_klayout zarn
have_klayout=0
if command -v klayout > /dev/null 2>&1; then have_klayout=1; fi

# One layout: the generator, gdsin, the packed design, the rules, zarn, then
# the peer.
run_case() {
  case_name=$1
  mode=$2
  r=$3
  c=$4
  shift 4
  d=$work/$case_name-${r}x$c
  mkdir -p "$d"
  if [ ! -f "$d/layout.sf" ]; then
    python3 "$gen" "$r" "$c" "$d/layout.sf" "$d/schematic.sp" "$@" > "$d/gen.log"
  fi
  (
    cd "$d"
    pack_layout "$root/examples/rules/cmos_ext.rul" ruleszarn DRC
    if [ -n "$declared" ]; then
      { cat "$root/examples/rules/cmos_ext.rul"; printf '%s\n' $declared | tr '@' ' '; } > cmos_ext.rul
      "$bin/ruleszarn" cmos_ext > ruleszarn.log 2>&1 < /dev/null
    fi
    rm -f OUT.EXT OUT.CMD
    timed_cpu zarn "$bin/zarn" cmos_ext TOP OUT NOSCREEN
    cat > bench.lay <<'LAY'
*.LAYMODEL PMOS PMOS
*.LAYMODEL NMOS NMOS
*.LAYMODEL POLYRES RES OHMS_PER_SQUARE 100 R_CONTACT 0
*.LAYMODEL PAD PAD TYPE S
.EXT OUT
LAY
    sed -e 's/^OUTPUT_DIRECTORY_PATH .*/OUTPUT_DIRECTORY_PATH lvs-out/' \
        -e 's/^SCHEMATIC_FILE_FORMAT .*/SCHEMATIC_FILE_FORMAT SPICE/' \
        -e 's/^PRINT_MATCHED_DEVICES_AND_NETS .*/PRINT_MATCHED_DEVICES_AND_NETS NO/' \
        "$root/examples/lvs/layout.zov" > bench.zov
    rm -rf lvs-out
    if [ -f OUT.EXT ]; then
      "$bin/lpe" bench bench.lay > lpe.log 2>&1 < /dev/null || true
      /usr/bin/time -f "%e %M %U %S" -o lvs.time "$bin/lvs" bench schematic.sp bench.lay > lvs.log 2>&1 < /dev/null || true
    fi
    if [ "$have_klayout" = 1 ]; then
      timed_cpu klayout klayout -b -r "$here/klayout_extract.lvs" -rd input=layout.sf -rd mode="$mode"
      if [ "$compare" = 1 ]; then
        klayout -b -r "$here/klayout_extract.lvs" -rd input=layout.sf -rd mode="$mode" \
          -rd schematic=schematic.sp > klayout-compare.log 2>&1 < /dev/null || true
      fi
    fi
  )
  # time writes "Command exited with non-zero status N" first when it failed.
  z_time=$(cpu_of "$d/zarn")
  z_mem=$(mem_of "$d/zarn")
  l_time=$(cpu_of "$d/lvs" 2>/dev/null || true)
  z_fail=$(grep -c '^exit' "$d/zarn.time" || true)
  z_dev=-
  z_net=-
  spice=$d/lvs-out/spice.lpe
  if [ -n "$declared" ] && [ -f "$d/OUT.EXT" ]; then
    set -- $(python3 "$here/ext_counts.py" "$d/OUT.EXT")
    z_dev=$1
    z_net=$2
  elif [ -f "$spice" ]; then
    z_dev=$(grep -c '^M' "$spice" || true)
    z_net=$(awk '/^M/ { for (k = 2; k <= 5; ++k) n[$k] = 1 } END { c = 0; for (x in n) ++c; print c }' "$spice")
  fi
  z_match=$(if [ -n "$declared" ]; then echo "- (lvs reads the top circuit alone)";
            elif grep -q "ZOV IS NOT CLEAN" "$d/lvs.log" 2>/dev/null; then echo no;
            elif [ -f "$d/lvs-out/results.rep" ]; then echo yes; else echo -; fi)
  printf '%-6s zarn     %8s s %7s MB  devices %7s  nets %7s  matches schematic: %s%s\n' "$case_name" "$z_time" \
    "$z_mem" "$z_dev" "$z_net" "$z_match" "$([ "$z_fail" = 0 ] || echo "  FAILED, see $d/zarn.log")"
  printf '%-6s lvs      %8s s %7s MB\n' "$case_name" "$l_time" "$(mem_of "$d/lvs" 2>/dev/null || echo 0)"
  if [ "$have_klayout" = 1 ]; then
    k_time=$(cpu_of "$d/klayout")
    k_mem=$(mem_of "$d/klayout")
    k_dev=$(awk '$1 == "RESULT" { print $3 }' "$d/klayout.log")
    k_net=$(awk '$1 == "RESULT" { print $5 }' "$d/klayout.log")
    k_match=$(awk '$1 == "RESULT" { print $7 }' "$d/klayout-compare.log" 2>/dev/null || true)
    printf '%-6s klayout  %8s s %7s MB  devices %7s  nets %7s  matches schematic: %s (%s mode)\n' "$case_name" \
      "$k_time" "$k_mem" "$k_dev" "$k_net" "$k_match" "$mode"
    zl_time=$(awk -v a="$z_time" -v b="$l_time" 'BEGIN { printf "%.2f", a + b }')
    printf '%-6s zarn/klayout: time %s, memory %s; zarn and lvs/klayout: time %s\n' "$case_name" \
      "$(ratio "$z_time" "$k_time")" "$(ratio "$z_mem" "$k_mem")" "$(ratio "$zl_time" "$k_time")"
  fi
}

echo "zarn bench: programs from $bin, layouts in $work, $rows rows of $cols mixed cells," \
  "$inv_rows rows of $inv_cols inverters; processor times (user and system)"
[ "$have_klayout" = 1 ] || echo "zarn bench: klayout not installed, zarn alone"
# SUBCIRCUIT statements for the per-cell cases, one a word ('@' for a blank).
inv_decl="SUBCIRCUIT@INV,@CELLS@=@INV@/VALUE_LAYER@=@0"
for k in $cases; do
  declared=
  case $k in
    hier) run_case hier deep "$rows" "$cols" ;;
    flat) run_case flat flat "$rows" "$cols" --flat ;;
    invh) run_case invh deep "$inv_rows" "$inv_cols" --inv ;;
    invf) run_case invf flat "$inv_rows" "$inv_cols" --inv --flat ;;
    invs) declared=$inv_decl; run_case invs deep "$inv_rows" "$inv_cols" --inv ;;
    hiers)
      declared="$inv_decl SUBCIRCUIT@NAND2,@CELLS@=@NAND2@/VALUE_LAYER@=@0 SUBCIRCUIT@NOR2,@CELLS@=@NOR2@/VALUE_LAYER@=@0"
      run_case hiers deep "$rows" "$cols" ;;
    *) echo "zarn bench: unknown case $k"; exit 2 ;;
  esac
done
echo "nets: zarn the distinct nets on transistor pins (lpe's SPICE; invs and hiers: ext_counts.py), KLayout the nets of its flattened netlist."
