# The editor's output files: GDSIN turns the Stream file of convert/ into
# cell files, the editor writes the design back out as GDSII Stream and CIF
# (and the packed design for the checker), and the converters read both
# files back: GDSIN and CIFLOAD make the same cells again.
set -eu
bin=$TAVO_DEMO_BIN
for p in gdsin cifload gdsdump tavo32; do
  if [ ! -x "$bin/$p" ]; then echo "  $p not built: editor output step skipped"; exit 0; fi
done
mkdir -p editor/out
cd editor/out
cp ../../convert/nand2row.sf ../OUTPUT.CMD .
"$bin/gdsin" nand2row.sf -D > gdsin1.log
"$bin/gdsin" nand2row.sf -D > gdsin2.log
code=0
"$bin/tavo32" 'ROW#1' BATCH=ON EXIT=OUTPUT.CMD > tavo32.out || code=$?
grep '^\$ ' tavo32.out | sed 's/^/  /'
echo "  exit code $code; Stream file $(wc -c < 'ROW#1.SF') bytes, CIF file $(wc -l < 'ROW#1.CIF') lines"
mkdir -p back-sf back-cif
cp 'ROW#1.SF' back-sf/row.sf
cp 'ROW#1.CIF' back-cif/row.cif
(cd back-sf && "$bin/gdsdump" row.sf > /dev/null && "$bin/gdsin" row.sf -D > /dev/null && "$bin/gdsin" row.sf -D > /dev/null)
echo "  GDSDUMP listed $(grep -c 'BGNSTR' back-sf/ROW.DMP) structures; GDSIN made: $(cd back-sf && ls *.CEL | tr '\n' ' ')"
printf 'L: CDIF 1\nL: CPOL 2\nL: CMET 3\nL: CCUT 4\nL: CM2 5\n' > back-cif/row.lay
(cd back-cif && printf '\nrow\n' | "$bin/cifload" row.cif > /dev/null && printf '\n\n\n' | "$bin/cifload" row.cif > /dev/null) || true
echo "  CIFLOAD made: $(cd back-cif && ls *.CEL 2>/dev/null | tr '\n' ' ')"
