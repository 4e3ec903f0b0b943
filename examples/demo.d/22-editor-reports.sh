# The editor's reports on the hierarchy GDSIN makes from convert/: SHOW as
# editor commands and as the binary report, and TEMPLATE.
set -eu
bin=$TAVO_DEMO_BIN
for p in gdsin tavo32; do
  if [ ! -x "$bin/$p" ]; then echo "  $p not built: editor reports step skipped"; exit 0; fi
done
mkdir -p editor/reports
cd editor/reports
cp ../../convert/nand2row.sf ../REPORTS.CMD .
# The first run writes the alias file, the second the cells.
"$bin/gdsin" nand2row.sf -D > gdsin1.log
"$bin/gdsin" nand2row.sf -D > gdsin2.log
code=0
"$bin/tavo32" 'ROW#1' BATCH=ON EXIT=REPORTS.CMD > tavo32.out || code=$?
grep '^\$ ' tavo32.out | sed 's/^/  /'
echo "  exit code $code; reports: $(ls *.SHO *.SHB *.CMD | tr '\n' ' ')"
echo "  ROW.SHO holds $(grep -c '^ADD ' ROW.SHO) ADD commands in $(grep -c '^EDIT CELL' ROW.SHO) subcells and the root; first lines:"
head -n 8 ROW.SHO | sed 's/^/    /'
echo "  ROW.SHB: $(wc -c < ROW.SHB) bytes, title '$(head -c 15 ROW.SHB)'"
