#!/bin/sh
# Makes the seed inputs of the fuzz targets (tests/data/fuzz/<target>) from
# the examples and the test fixtures, with the programs and test tools of a
# test build:  fuzz/make_seeds.sh build/asan
# The seeds are kept in the tree; run it again when a format changes.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/asan}" && pwd)
bin=$build/bin
tools=$build/tests
out=$src/tests/data/fuzz
work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT
seed() {  # seed TARGET FILE [NAME]
  mkdir -p "$out/$1"
  cp "$2" "$out/$1/${3:-$(basename "$2")}"
}
cd "$work"
cp "$src"/examples/convert/* "$src"/examples/rules/* "$src"/examples/tools/* "$src"/examples/plot/*.VEC .
cp "$src/bench/drc/bench.rul" .

# Stream: the example and a small arrayed layout.
python3 "$src/bench/drc/gen_layout.py" array 3 2 array.sf
for f in nand2row.sf array.sf; do seed gdsdump $f; seed gdsin $f; done
"$bin/gdsin" nand2row.sf -D > /dev/null 2>&1 < /dev/null
"$bin/gdsin" nand2row.sf -D > /dev/null 2>&1 < /dev/null
for f in *.CEL; do seed cellfile "$f"; done

# The packed design of the example's top cell.
printf 'DRC BORDER 1\n' > PACK.CMD
"$bin/tavo32" 'ROW#1' BATCH=ON EXIT=PACK.CMD > /dev/null 2>&1 < /dev/null || true
for f in *.POK; do seed packfile "$f"; done

seed cifload chip.cif
for f in DEMO.VEC DEMOLJ.VEC; do seed plotfile $f; seed rastout $f; done

for r in cmos_drc bench; do "$bin/gcrules" $r > /dev/null 2>&1 < /dev/null; seed rulefile $r.BB; done
"$bin/ruleszarn" cmos_ext > /dev/null 2>&1 < /dev/null; seed rulefile cmos_ext.LL
for f in *.rul; do seed rulesource "$f" "$(basename "$f" .rul).RUL"; done
for f in "$src"/tests/data/rulecomp/*.rul; do [ -f "$f" ] && seed rulesource "$f"; done

seed extfile "$src/examples/lvs/and.ext"
"$tools/p1kmake" "$src/tests/data/tools/outline/chip.txt" CHIP.P1K > /dev/null
seed nodeinfo CHIP.P1K; seed outlgen CHIP.P1K
"$bin/outlgen" CHIP > /dev/null 2>&1 < /dev/null; seed outline CHIP.P9K

seed traygen DEMO.DAT
"$bin/traygen" DEMO > /dev/null 2>&1 < /dev/null || true
for f in DEMO.MEN DEMO.MNU; do [ -f $f ] && seed menufile $f; done
"$bin/patcomp" FILLS.DAT > /dev/null 2>&1 < /dev/null || true
# The compiled patterns as a file of six entries, the first patterns and the
# built-in ones: a fifteenth of the full file's bytes, which the fuzzer's
# input length follows.
python3 - FILLS.STI FILLS6.STI <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
presence, patterns, swatches = struct.unpack('<iii', b[22:34])
n = 6
head = bytearray(b[:34])
head[12:14] = struct.pack('<H', n)
head[22:34] = struct.pack('<iii', 34, 34 + n, 34 + n + 768 * n)
out = head + b[presence:presence + n] + b[patterns:patterns + 768 * n] + b[swatches:swatches + 32 * n]
open(sys.argv[2], 'wb').write(out)
PY
seed stipfile FILLS6.STI; seed patdump FILLS6.STI

for f in $(find "$src/tests/data" -name '*.PDF' | sort | head -5); do seed plotdef "$f"; done
for f in $(find "$src/tests/data" -name '*.SHB' | sort | head -3); do seed showbin "$f"; done

seed lvscontrol "$src/examples/lvs/sample.zov"
{ printf '\000'; cat "$src/examples/lvs/first.cdl"; } > cdl.net; seed lvsnetlist cdl.net
{ printf '\001'; cat "$src/examples/lvs/second.sp"; } > spice.net; seed lvsnetlist spice.net

for f in "$src"/examples/editor/*.CMD; do
  # The editor target leaves out inputs with path characters.
  if ! grep -q '[/\\$~]' "$f"; then seed editorcmd "$f"; fi
done
ls "$out" | while read -r t; do printf '%-12s %s\n' "$t" "$(ls "$out/$t" | wc -l)"; done
