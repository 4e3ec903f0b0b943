# The netlist comparer: one AND gate drawn twice, in CDL and in SPICE, compared
# schematic against schematic with the documented control file lvs/sample.zov;
# then its layout compared with its schematic, and the layout post-processed.
cd lvs
rc=0
"$TAVO_DEMO_BIN/lvs" sample first.cdl second.sp > lvs.out 2>&1 || rc=$?
echo "  lvs sample first.cdl second.sp: exit code $rc"
grep "Pass #" lvs.out | tail -1 | sed "s/^/  /" || true
grep -E "ZOV IS NOT CLEAN|There are|Check <<" lvs.out | sed "s/^/  /" || true
if [ -f out/results.rep ]; then
  echo "  summary in lvs/out/results.rep:"
  grep -E "NUMBER OF (DEVICES|NETS) (MATCHED|NOT MATCHED)" out/results.rep | sed 's/^/    /'
fi

# Layout against schematic: the extractor's netlist of the same AND gate
# (lvs/and.ext, named with its model cards by lvs/and.lay) compared with
# first.cdl under the example control file for layout comparisons
# (lvs/layout.zov, which pairs the layout's labels with the schematic's
# nets); then the post-processor lpe writes the layout as a flat SPICE
# netlist, keeping the wiring capacitances above the control file's threshold.
rc=0
"$TAVO_DEMO_BIN/lvs" layout first.cdl and.lay > lvs-layout.out 2>&1 || rc=$?
echo "  lvs layout first.cdl and.lay: exit code $rc"
grep "Pass #" lvs-layout.out | tail -1 | sed "s/^/  /" || true
grep -E "ZOV IS NOT CLEAN|There are|Generated|Check <<" lvs-layout.out | sed "s/^/  /" || true
rc=0
"$TAVO_DEMO_BIN/lpe" layout and.lay > lpe.out 2>&1 || rc=$?
echo "  lpe layout and.lay: exit code $rc"
grep -E "Generated|Check <<" lpe.out | sed "s/^/  /" || true
if [ -f layout-out/spice.lpe ]; then
  echo "  devices of lvs/layout-out/spice.lpe:"
  grep -E "^[MRC][0-9]|^\*{9} +[MRC][0-9]" layout-out/spice.lpe | sed 's/^/    /'
fi
