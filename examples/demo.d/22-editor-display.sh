# The editor's display on the hierarchy of the step before: DISPLAY.CMD sets
# the view, colours, fills, grids and drawing depth (each redraws the picture
# kept in memory) and TEST writes the record sizes into the debug log
# tavo.dbg, which TAVO$DEBUG switches on.
set -eu
bin=$TAVO_DEMO_BIN
if [ ! -x "$bin/tavo32" ] || [ ! -f 'editor/hier/ROW#1.CEL' ]; then
  echo "  tavo32 or the hierarchy missing: display step skipped"; exit 0
fi
cd editor/hier
cp ../DISPLAY.CMD .
rm -f tavo.dbg
code=0
env 'TAVO$DEBUG=1' "$bin/tavo32" 'ROW#1' BATCH=ON EXIT=DISPLAY.CMD > display.out || code=$?
grep '^\$ ' display.out | sed 's/^/  /'
echo "  exit code $code; the journal's display lines:"
grep -E '^(VIEW|COLOR|FILL|GRID|ARRAY|DISPLAY|TEXT|SNAP|!  RESOLUTION)' 'ROW#1.LOG' | sed 's/^/    /'
echo "  tavo.dbg: $(grep -c '^!' tavo.dbg) record sizes, e.g. $(grep 'GLOBAL DATA' tavo.dbg | tr -s ' ')"
