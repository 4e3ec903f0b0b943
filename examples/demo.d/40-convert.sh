# The Stream and CIF converters on the files in convert/: a Stream dump, both
# GDSIN passes, the renaming of structures back to their Stream names with
# GDSIN's map file, and both CIFLOAD passes with a layer file.
set -eu
bin=$TAVO_DEMO_BIN
for p in gdsdump gdsin gdsren cifload; do
  if [ ! -x "$bin/$p" ]; then echo "  $p not built: convert step skipped"; exit 0; fi
done
cd convert
"$bin/gdsdump" -s nand2row.sf > /dev/null
echo "  gdsdump -s nand2row.sf -> NAND2ROW.DMP:"
sed "s/^/    /" NAND2ROW.DMP; echo
"$bin/gdsin" nand2row.sf -D > gdsin1.log
echo "  gdsin pass 1 -> NAND2ROW.ALI: $(grep -c '^S:' NAND2ROW.ALI) structures, $(grep -c '^[DT]:' NAND2ROW.ALI) layer lines"
"$bin/gdsin" nand2row.sf -D > gdsin2.log
echo "  gdsin pass 2 -> cell files: $(ls *.CEL | tr '\n' ' ')"
[ -f NAND2ROW.MAP ] && echo "  gdsin wrote the map file NAND2ROW.MAP for GDSREN"
"$bin/gdsren" nand2row.sf renamed.sf -U > /dev/null
echo "  gdsren nand2row.sf renamed.sf -U -> renamed.sf ($(wc -c < renamed.sf) bytes, names in upper case)"
printf 'DEMO\nchip.lay\n' | "$bin/cifload" chip.cif > cif1.log
echo "  cifload pass 1 -> CHIP.ALI:"
grep -v '^!' CHIP.ALI | sed 's/^/    /'
printf '100\n1000\n2\n' | "$bin/cifload" chip.cif > cif2.log
grep -q "Conversion complete" cif2.log && echo "  cifload pass 2 -> $(ls INV.CEL PAIR.CEL DEMO.CEL | tr '\n' ' ')"
