# The editor runs a command file headless and ends on its own: the journal
# of the session becomes DEMO.LOG.
echo "== tavo32: command file examples/editor/DEMO.CMD"
cd editor
rm -f DEMO.JOU DEMO.JO1 DEMO.LOG
"$TAVO_DEMO_BIN/tavo32" DEMO BATCH=ON EXIT=DEMO.CMD > tavo32.out
code=$?
grep '^\$ ' tavo32.out
echo "   exit code $code; DEMO.LOG has $(wc -l < DEMO.LOG) lines"
cd ..
