# The small tools on the files in tools/: TRAYGEN compiles the demo menu,
# PATCOMP the fill patterns and PATDUMP turns them back into a source; the
# cell-listing tools look at the hierarchy that GDSIN makes of the demo's
# Stream file; layerops writes a one-operation rule file that GCRULES takes.
set -eu
bin=$TAVO_DEMO_BIN
for p in traygen patcomp patdump rootls subls nestls layerops; do
  if [ ! -x "$bin/$p" ]; then echo "  $p not built: tools step skipped"; exit 0; fi
done
cd tools
"$bin/traygen" DEMO > traygen.log
echo "  traygen DEMO -> DEMO.MEN ($(wc -c < DEMO.MEN) bytes): $(grep 'menus processed' traygen.log | sed 's/^ *//')"
"$bin/patcomp" FILLS > patcomp.log
mkdir -p back
(cd back && "$bin/patdump" ../FILLS.STI > ../patdump.log 2>&1)
echo "  patcomp FILLS -> FILLS.STI ($(wc -c < FILLS.STI) bytes); patdump gives back $(grep -c '^#' back/FILLS.DAT) patterns:"
sed -n '1,5p' back/FILLS.DAT | sed 's/^/    /'
if [ -x "$bin/gdsin" ]; then
  mkdir -p cells
  cd cells
  cp ../../convert/nand2row.sf .
  "$bin/gdsin" nand2row.sf -D > gdsin1.log
  "$bin/gdsin" nand2row.sf -D > gdsin2.log
  echo "  rootls on the cells that gdsin made:"
  "$bin/rootls" 2>/dev/null | sed 's/^/    /'
  top=$("$bin/rootls" 2>/dev/null | sed -n '2s/^ *//p')
  echo "  nestls $top:"
  "$bin/nestls" "$top" 2>/dev/null | sed -n '/^$/,/^$/p' | sed '/^$/d; s/^/    /'
  echo "  subls -b $top: $("$bin/subls" -b "$top" 2>/dev/null | tr '\n' ' ')"
  cd ..
fi
"$bin/layerops" BOOL and.rul 0.5 a_and_not_b > /dev/null
echo "  layerops BOOL and.rul 0.5 a_and_not_b -> and.rul ($(wc -l < and.rul) lines)"
if [ -x "$bin/gcrules" ]; then
  "$bin/gcrules" and.rul > gcrules.log 2>&1 && echo "  gcrules and.rul -> $(ls and.BB)"
fi
