# Layout against schematic from a GDSII file, as a designer runs it: GDSIN
# makes the cell files, the editor writes the packed design, RULESZARN
# compiles the extraction rules, ZARN extracts the transistors and nets
# (CELLS.EXT), OUTLGEN makes the outline file of the nets, and lvs compares
# the extracted netlist with the schematic; lpe writes it as SPICE.  Then the
# same rows with one METAL2 wire cut: lvs is NOT CLEAN and names the net.
# The layouts and the schematic in zarn/ come from tests/data/zarn/gen_cells.py
# (two rows of inverter, NAND2 and NOR2 cells).
set -eu
bin=$TAVO_DEMO_BIN
for p in gdsin tavo32 ruleszarn zarn outlgen lvs lpe; do
  if [ ! -x "$bin/$p" ]; then echo "  $p not built: extraction step skipped"; exit 0; fi
done
cd zarn
cp ../rules/cmos_ext.rul .

# extract DIR LAYOUT: the flow up to the extracted netlist, in DIR; 0 when
# the extractor wrote its netlist.
extract() {
  mkdir -p "$1"
  (
    cd "$1"
    cp "../$2" layout.sf
    cp ../cmos_ext.rul ../cells.sp ../cells.lay ../cells.zov .
    "$bin/gdsin" layout.sf -D > gdsin1.log 2>&1
    "$bin/gdsin" layout.sf -D > gdsin2.log 2>&1
    "$bin/ruleszarn" cmos_ext > ruleszarn.out 2>&1
    printf 'DRC\n' > pack.cmd
    "$bin/tavo32" TOP BATCH=ON EXIT=pack.cmd TMP=. > tavo32.out 2>&1
    code=0
    # zarn runs OUTLGEN itself; NODELP1K keeps the node information for
    # the run of OUTLGEN by hand below.
    "$bin/zarn" cmos_ext TOP CELLS NODELP1K > zarn.out 2>&1 < /dev/null || code=$?
    echo "  zarn cmos_ext TOP CELLS NODELP1K -> exit code $code"
    [ "$code" -eq 0 ] && [ -f CELLS.EXT ]
  )
}

# compare DIR: outline file, comparison and SPICE netlist of an extraction.
compare() {
  (
    cd "$1"
    # What the log says of the circuit and of the electrical checks.
    grep -A4 '^Circuit TOP contains:' CELLS.ZRL | grep -v '^$' | head -5 | sed 's/^/    /' || true
    grep -E '^ +[0-9]+ (Shorts|Open circuit fragments\.)' CELLS.ZRL | sed 's/^ */    /' || true
    grep -E 'unconnected nodes labeled' CELLS.ZRL | sed 's/^\**/    zarn: /' || true
    rc=0
    rm -f TOP.P9K
    "$bin/outlgen" TOP > outlgen.out 2>&1 < /dev/null || rc=$?
    echo "  outlgen TOP -> exit code $rc$( [ -f TOP.P9K ] && echo ', outline file TOP.P9K')"
    rc=0
    "$bin/lvs" cells cells.sp cells.lay > lvs.out 2>&1 < /dev/null || rc=$?
    echo "  lvs cells cells.sp cells.lay -> exit code $rc"
    grep -E "ZOV IS NOT CLEAN|There are" lvs.out | sed "s/^/    /" || true
    if [ -f lvs-out/results.rep ]; then
      grep -E "NUMBER OF (DEVICES|NETS) (MATCHED|NOT MATCHED)" lvs-out/results.rep | sed 's/^/    /'
    fi
    if [ -f lvs-out/unmatched.rep ] && grep -q "SCHEMATIC :" lvs-out/unmatched.rep; then
      echo "    unmatched (lvs-out/unmatched.rep):"
      grep -E "(SCHEMATIC|LAYOUT) :" lvs-out/unmatched.rep | head -6 | sed 's/^/      /'
    fi
  )
}

if ! extract clean cells.sf; then
  echo "  the extractor is not built yet: $(head -1 clean/zarn.out)"
  exit 0
fi
compare clean
rc=0
(cd clean && "$bin/lpe" cells cells.lay > lpe.out 2>&1 < /dev/null) || rc=$?
echo "  lpe cells cells.lay -> exit code $rc"
if [ -f clean/lvs-out/spice.lpe ]; then
  echo "    $(grep -cE '^M' clean/lvs-out/spice.lpe) transistors in zarn/clean/lvs-out/spice.lpe"
fi
echo "  the same rows with the METAL2 wire into the second cell of row 0 cut:"
if extract open cells_open.sf; then compare open; fi
