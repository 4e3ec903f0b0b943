# The editor on a hierarchy of cell files: GDSIN turns the Stream file of
# convert/ into cell files, the editor loads the root cell and every cell it
# places, edits one of them with EDIT and writes the cells back at EXIT.
set -eu
bin=$TAVO_DEMO_BIN
for p in gdsin tavo32; do
  if [ ! -x "$bin/$p" ]; then echo "  $p not built: editor hierarchy step skipped"; exit 0; fi
done
mkdir -p editor/hier
cd editor/hier
cp ../../convert/nand2row.sf ../HIER.CMD .
"$bin/gdsin" nand2row.sf -D > gdsin1.log
"$bin/gdsin" nand2row.sf -D > gdsin2.log
echo "  cells from GDSIN: $(ls *.CEL | tr '\n' ' ')"
code=0
"$bin/tavo32" 'ROW#1' BATCH=ON EXIT=HIER.CMD > tavo32.out || code=$?
grep '^\$ ' tavo32.out | sed 's/^/  /'
echo "  exit code $code; written: $(ls *.CEL *.CL1 | tr '\n' ' ')"
echo "  the journal became ROW#1.LOG ($(wc -l < 'ROW#1.LOG') lines); DOS listed: $(tr '\n' ' ' < cells.txt)"
