# The editing commands: ADD, SELECT, MERGE, MOVE and UNDO, GROUP into a new
# cell, COPY and a named list, then EXIT writes DRAW.CEL and RING4.CEL.
set -eu
bin=$TAVO_DEMO_BIN
if [ ! -x "$bin/tavo32" ]; then echo "  tavo32 not built: editing step skipped"; exit 0; fi
echo "== tavo32: editing commands from examples/editor/DRAW.CMD"
mkdir -p editor/draw
cd editor/draw
rm -f DRAW.* RING4.*
cp ../DRAW.CMD .
code=0
"$bin/tavo32" DRAW BATCH=ON EXIT=DRAW.CMD > tavo32.out || code=$?
grep '^\$ ' tavo32.out | sed 's/^/  /'
echo "  exit code $code; written: $(ls *.CEL | tr '\n' ' ')"
echo "  journal lines of the edits:"
grep -E '^(ADD|MERGE|MOVE|GROUP|COPY|UNDO|LIST)' DRAW.LOG | sed 's/^/    /'
