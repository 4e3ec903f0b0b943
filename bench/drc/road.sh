#!/bin/sh
# The user's whole road on the flat benchmark layout, from the Stream file to
# the error figures: gdsin's two runs, the editor packing the design for the
# checker, and geochk, each step timed, beside KLayout's flat DRC with the
# same rules timed from its own reading of the same file.  Single-threaded,
# in one run.
#
#   bench/drc/road.sh [bin_dir] [work_dir]
#
# TAVO_DRC_FLAT sets the number of rectangles (default 1,000,000).  The
# layout is made once per work directory; every step runs afresh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(cd "${1:-$root/build/bench/bin}" && pwd)
work=${2:-${TMPDIR:-/tmp}/tavo-drc-road}
flat_n=${TAVO_DRC_FLAT:-1000000}
peers=${TAVO_PEERS:-$root/../shared/peers}
mkdir -p "$work"
work=$(cd "$work" && pwd)
. "$root/bench/lib.sh"

for p in gdsin tavo32 gcrules geochk; do
  if [ ! -x "$bin/$p" ]; then echo "road bench: $bin/$p not built"; exit 1; fi
done
install_klayout road

cd "$work"
[ -f layout.sf ] || python3 "$here/gen_layout.py" flat "$flat_n" layout.sf
rm -f ./*.CEL ./*.CL1 TOP.POK OUT.CMD
cp "$here/bench.rul" .
"$bin/gcrules" bench > gcrules.log 2>&1 < /dev/null
printf '%s\n' 'DRC RULES=bench' > PACK.CMD
timed_cpu gdsin1 "$bin/gdsin" layout.sf -D
timed_cpu gdsin2 "$bin/gdsin" layout.sf -D
timed_cpu pack "$bin/tavo32" TOP BATCH=ON EXIT=PACK.CMD
timed_cpu geochk "$bin/geochk" bench TOP OUT
total=0
for s in gdsin1 gdsin2 pack geochk; do
  if grep -q '^exit' "$s.time"; then echo "road bench: $s failed, see $work/$s.log"; exit 1; fi
  c=$(cpu_of "$s")
  total=$(awk -v a="$total" -v b="$c" 'BEGIN { printf "%.2f", a + b }')
  printf '%-8s %8s s wall %8s s cpu %7s MB\n' "$s" "$(cut -d' ' -f1 "$s.time")" "$c" "$(mem_of "$s")"
done
printf '%-8s %26s s cpu\n' "road" "$total"
if command -v klayout > /dev/null 2>&1 && [ -f "$peers/klayout_drc.drc" ]; then
  timed_cpu klayout klayout -b -r "$peers/klayout_drc.drc" -rd input=layout.sf -rd mode=flat -rd threads=1
  k=$(cpu_of klayout)
  printf '%-8s %8s s wall %8s s cpu %7s MB  (flat, its own reading included)\n' klayout \
    "$(cut -d' ' -f1 klayout.time)" "$k" "$(mem_of klayout)"
  printf 'road / klayout: %s of its processor time\n' "$(awk -v a="$total" -v b="$k" 'BEGIN { printf "%.2f", a / b }')"
else
  echo "road bench: klayout not installed, the road alone"
fi
