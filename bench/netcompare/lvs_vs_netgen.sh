#!/bin/sh
# lvs beside netgen-lvs on the same pairs of flat netlists.
#
#   bench/netcompare/lvs_vs_netgen.sh [case ...]
#
# A case is KIND:DEVICES, KIND random (random logic with a memory array),
# chains (identical inverter chains), memory (a memory array alone, every
# cell symmetric with every other), rchain (resistors in series between two
# pins), fingers (identical transistors in parallel) or caps (identical
# capacitors in parallel); the default set is
#   random:10000 random:100000 random:1000000 chains:10000 chains:100000
#   memory:99072 (256 rows of 64 cells) rchain:1000000 fingers:1000000
#   caps:1000000
# Each netlist is compared with a shuffled, renamed copy of itself (the
# verdict must be a match) and with such a copy that has one wire moved (the
# verdict must be a difference).  lvs runs every pair; netgen-lvs, when it is
# installed (as root the script installs the Debian package when it is
# missing), runs the same pairs in the same run, single-threaded.  Printed per
# pair: wall and processor seconds, peak memory and verdict of each, and
# netgen's processor time over lvs's (the wall times follow the machine's
# load; the processor times much less).
#
# A run of a second or less varies by half from one run to the next, so each
# pair is run REPEAT times (default 5), lvs and netgen in turn, and the
# medians are printed, with the smallest and largest of the runs' own ratios;
# once either tool takes 10 s of processor time on a pair, one run is enough.
#
# lvs tells its verdict by its exit code (0 match, 1 differ, 10 failed).
#
# Environment: BUILD (default build/bench; lvs and the generator are brought
# up to date there first), PEERS (the peers' netgen scripts, default
# /work/shared/peers; a copy of the same commands is used when they are
# absent), NETGEN_TIMEOUT (seconds per netgen run, default 1800; 300 for the
# rchain, fingers and caps cases), REPEAT, KEEP=1 keeps the work directory.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build/bench}
peers=${PEERS:-/work/shared/peers}
cases=${*:-"random:10000 random:100000 random:1000000 chains:10000 chains:100000 memory:99072 rchain:1000000 fingers:1000000 caps:1000000"}

repeat=${REPEAT:-5}
# The binaries measured are those of the sources as they stand.
[ -f "$build/CMakeCache.txt" ] || make -C "$root" build/bench/CMakeCache.txt >/dev/null
cmake --build "$build" --target lvs lvs_pairs -j "${JOBS:-4}" >/dev/null
lvs=$build/bin/lvs
pairs=$build/bench-tools/lvs_pairs

if ! command -v netgen-lvs >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing netgen-lvs ..."
  apt-get install -y netgen-lvs >/dev/null 2>&1 || echo "(netgen-lvs could not be installed)"
fi
netgen=$(command -v netgen-lvs 2>/dev/null || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/lvs-vs-netgen-XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then echo "work directory: $work"; else trap 'rm -rf "$work"' EXIT; fi

# The control file: the sample settings, both netlists in CDL; the copies
# are renamed, so names are not read (SKIP).
sed -e 's/^SECOND_SCHEMATIC_FILE_FORMAT .*/SECOND_SCHEMATIC_FILE_FORMAT CDL/' \
  -e 's/^LAYOUT_TEXT_MODE .*/LAYOUT_TEXT_MODE SKIP/' \
  "$root/examples/lvs/sample.zov" > "$work/bench.zov"

# netgen's commands: the peers' scripts, or the same commands written here.
if [ -f "$peers/netgen_lvs.tcl" ] && [ -f "$peers/netgen_setup.tcl" ]; then
  ng_script=$peers/netgen_lvs.tcl
  ng_setup=$peers/netgen_setup.tcl
else
  ng_script=$work/netgen_lvs.tcl
  ng_setup=$work/netgen_setup.tcl
  printf 'permute default\nproperty default\n' > "$ng_setup"
  cat > "$ng_script" <<'EOF'
set t_a [time {set fa [readnet spice $::env(NG_A)]}]
set t_b [time {set fb [readnet spice $::env(NG_B)]}]
set t_c [time {lvs "$fa top" "$fb top" $::env(NG_SETUP) $::env(NG_LOG)}]
puts [format "RESULT read_a %.3f read_b %.3f compare %.3f" \
    [expr {[lindex $t_a 0] / 1e6}] [expr {[lindex $t_b 0] / 1e6}] \
    [expr {[lindex $t_c 0] / 1e6}]]
EOF
fi

mb() { awk -v kb="$1" 'BEGIN { printf "%.0f", kb / 1024 }'; }
# The median of column $1 of file $2, and the largest value of that column.
median() { awk -v c="$1" '{ print $c }' "$2" | sort -n | awk '{ v[NR] = $1 } END {
  if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
largest() { awk -v c="$1" '$c > m { m = $c } END { print m + 0 }' "$2"; }

printf '%-16s %-8s | %8s %8s %7s %-7s | %8s %8s %9s %-7s | %7s %s\n' \
  case copy "lvs s" "cpu s" "MB" verdict "netgen s" "cpu s" "MB" verdict "ratio" "runs (ratios)"
failures=0
for c in $cases; do
  kind=${c%%:*}
  size=${c#*:}
  case $kind in
    rchain|fingers|caps) limit=${NETGEN_TIMEOUT:-300} ;;
    *) limit=${NETGEN_TIMEOUT:-1800} ;;
  esac
  (cd "$work" && "$pairs" gen "$kind" "$size" .) > "$work/size.txt"
  for copy in b c; do
    [ "$copy" = b ] && what=shuffled || what=moved
    want=match
    [ "$copy" = c ] && want=differ
    : > "$work/lvs.runs"
    : > "$work/netgen.runs"
    run=0
    while :; do
      run=$((run + 1))
      rm -rf "$work/out"
      (cd "$work" && "$pairs" time lvs.time "$lvs" bench a.cdl "$copy.cdl" > lvs.out 2>&1) || true
      cat "$work/lvs.time" >> "$work/lvs.runs"
      read -r ls lk lc lu < "$work/lvs.time"
      if [ -n "$netgen" ]; then
        (cd "$work" && NG_A=a.cdl NG_B="$copy.cdl" NG_SETUP="$ng_setup" NG_LOG=netgen.log \
          "$pairs" time netgen.time timeout "$limit" "$netgen" -batch source "$ng_script" \
          > netgen.out 2>&1) || true
        cat "$work/netgen.time" >> "$work/netgen.runs"
        read -r ns nk nc nu < "$work/netgen.time"
        [ "$nc" = 124 ] && break
        long=$(awk -v a="$lu" -v b="$nu" 'BEGIN { print (a >= 10 || b >= 10) }')
      else
        long=$(awk -v a="$lu" 'BEGIN { print (a >= 10) }')
      fi
      [ "$lc" = 0 ] || [ "$lc" = 1 ] || break
      [ "$run" -lt "$repeat" ] && [ "$long" = 0 ] || break
    done
    ls=$(median 1 "$work/lvs.runs"); lu=$(median 4 "$work/lvs.runs"); lk=$(largest 2 "$work/lvs.runs")
    if [ "$lc" = 0 ] && ! grep -q "ZOV IS NOT CLEAN" "$work/lvs.out"; then lv=match
    elif [ "$lc" = 1 ] && grep -q "ZOV IS NOT CLEAN" "$work/lvs.out"; then lv=differ
    else lv=error; fi
    [ "$lv" = "$want" ] || failures=$((failures + 1))
    ns=-; nu=-; nm=-; nv=-; ratio=-; spread=
    if [ -n "$netgen" ]; then
      ns=$(median 1 "$work/netgen.runs"); nu=$(median 4 "$work/netgen.runs")
      nm=$(mb "$(largest 2 "$work/netgen.runs")")
      if [ "$nc" = 124 ]; then nv=timeout
      elif grep -q "Circuits match uniquely\|Netlists match uniquely" "$work/netgen.out"; then nv=match
      elif grep -q "Netlists do not match\|Circuits do not match\|Result: .*not" "$work/netgen.out"; then nv=differ
      else nv=error; fi
      ratio=$(awk -v a="$nu" -v b="$lu" 'BEGIN { printf "%.1fx", (b > 0 ? a / b : 0) }')
      spread=$(paste "$work/lvs.runs" "$work/netgen.runs" | awk -v n="$run" '
        { r = ($4 > 0 ? $8 / $4 : 0); if (NR == 1 || r < lo) lo = r; if (r > hi) hi = r }
        END { if (n > 1) printf "%d (%.1f-%.1f)", n, lo, hi; else print n }')
    fi
    printf '%-16s %-8s | %8s %8s %7s %-7s | %8s %8s %9s %-7s | %7s %s\n' \
      "$c" "$what" "$ls" "$lu" "$(mb "$lk")" "$lv" "$ns" "$nu" "$nm" "$nv" "$ratio" "$spread"
  done
done
[ -n "$netgen" ] || echo "(netgen-lvs is not installed: lvs alone)"
[ "$failures" = 0 ] || { echo "$failures lvs verdict(s) not as expected"; exit 1; }
