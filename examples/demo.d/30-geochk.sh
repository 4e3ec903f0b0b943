# The design rule checker on a design from a GDSII file, as a user runs it:
# GDSIN makes the cell files, the editor's DRC command writes the packed
# design, and GEOCHK checks it with the CMOS rules compiled by GCRULES; the
# result command file carries the error figures and the result variables
# that the editor reads back (DRC ... NOW does all of it from the editor).
set -eu
bin=$TAVO_DEMO_BIN
for p in gdsin tavo32 gcrules geochk; do
  if [ ! -x "$bin/$p" ]; then echo "  $p not built: checker step skipped"; exit 0; fi
done
mkdir -p drc
cd drc
cp ../convert/nand2row.sf ../rules/cmos_drc.rul .
"$bin/gdsin" nand2row.sf -D > gdsin1.log
"$bin/gdsin" nand2row.sf -D > gdsin2.log
"$bin/gcrules" cmos_drc > gcrules.out
# The chip cell places the row read from the Stream file.
printf 'ADD CELL "ROW#1" AT 0 0\nDRC\n' > pack.cmd
"$bin/tavo32" CHIP BATCH=ON EXIT=pack.cmd TMP=. > tavo32.out
echo "  editor DRC -> $(ls *.POK | tr '\n' ' ')"
code=0
"$bin/geochk" cmos_drc CHIP CHIPDRC > geochk.out || code=$?
echo "  geochk cmos_drc CHIP CHIPDRC -> exit code $code, log CHIPDRC.DLO, results CHIPDRC.CMD"
grep -E '^\*\*\*|^Rule [0-9]+ error count|Chip corner|panels in cell' CHIPDRC.DLO | sed "s/^/    /" || true
grep -E '^GLOBAL #DRC\.(LOG\.ERROR\.COUNT|LOG\.OUTPUT\.FIGURES|FAILED)=' CHIPDRC.CMD | sed "s/^/    /" || true
if [ "$code" -ne 0 ] && [ -f DRCCRASH.LOG ]; then
  echo "  the run did not finish; DRCCRASH.LOG for the editor:"
  grep '^GLOBAL' DRCCRASH.LOG | sed 's/^/    /'
fi
