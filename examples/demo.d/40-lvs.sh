# The netlist comparer: one AND gate drawn twice, in CDL and in SPICE, compared
# schematic against schematic with the documented control file lvs/sample.zov.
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
