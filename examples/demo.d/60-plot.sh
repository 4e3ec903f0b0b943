# The plot renderer and the plotter definition compiler on the files in
# plot/: DEVDEF answers its dialogue for a colour bitmap plotter, RASTOUT
# renders the demo chip into a colour bitmap and into a LaserJet stream.
set -eu
bin=$TAVO_DEMO_BIN
for p in devdef rastout; do
  if [ ! -x "$bin/$p" ]; then echo "  $p not built: plot step skipped"; exit 0; fi
done
cd plot
# Group 11, 200 dots per inch, one size A of 4 x 3 inches, not a strip.
printf '11\n200\n1\nA\nN\n4000\n3000\n0\n' | "$bin/devdef" demo > devdef.log
echo "  devdef demo -> DEMO.PDF ($(wc -c < DEMO.PDF) bytes): $(grep 'Size Prompt' devdef.log)"
"$bin/rastout" demo -m:16 < /dev/null > rastout1.log
w=$(od -An -tu4 -j18 -N4 DEMO.BMP | tr -d ' '); h=$(od -An -tu4 -j22 -N4 DEMO.BMP | tr -d ' ')
echo "  rastout demo -> DEMO.BMP, $w x $h pixels in 16 colours ($(wc -c < DEMO.BMP) bytes)"
"$bin/rastout" demolj < /dev/null > rastout2.log
echo "  rastout demolj -> DEMOLJ.DOT, a LaserJet stream of $(wc -c < DEMOLJ.DOT) bytes"
grep -q "COPY/B DEMOLJ.DOT LPT1" rastout2.log && echo "  (rastout says: COPY/B DEMOLJ.DOT LPT1 to print it)"
