# The graphics window's input settings on the hierarchy of the step before:
# INPUT.CMD sets the cursor, the arrow-key mode and autopan (one of them
# undone) and pauses; the journal records each setting.
set -eu
bin=$TAVO_DEMO_BIN
if [ ! -x "$bin/tavo32" ] || [ ! -f 'editor/hier/ROW#1.CEL' ]; then
  echo "  tavo32 or the hierarchy missing: input step skipped"; exit 0
fi
cd editor/hier
cp ../INPUT.CMD .
code=0
"$bin/tavo32" 'ROW#1' BATCH=ON EXIT=INPUT.CMD > input.out || code=$?
echo "  exit code $code; the journal's input lines:"
grep -E '^(CURSOR|ARROW|AUTOPAN|UNDO|! PAUSE)' 'ROW#1.LOG' | sed 's/^/    /'
