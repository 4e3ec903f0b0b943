# The plot renderer and the plotter definition compiler on the files in
# plot/: DEVDEF answers its dialogue for a colour bitmap plotter, RASTOUT
# renders the demo chip into a colour bitmap and into a LaserJet stream; then
# the editor draws the demo design (the cells GDSIN makes of the demo Stream
# file) with PLOT on that plotter, and RASTOUT renders it as a colour bitmap.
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
grep -q "cat DEMOLJ.DOT > /dev/usb/lp0" rastout2.log && echo "  (rastout says: cat DEMOLJ.DOT > /dev/usb/lp0 to print it)"

# The editor's PLOT of the demo design, each layer in a colour of its own,
# rendered by RASTOUT; the picture is kept beside the programs.
for p in tavo32 gdsin patcomp; do
  if [ ! -x "$bin/$p" ]; then echo "  $p not built: editor plot skipped"; exit 0; fi
done
mkdir -p editor/home/AUXIL
cp DEMO.PDF editor/home/AUXIL/
cd editor
cp ../../convert/nand2row.sf ../../tools/FILLS.DAT .
"$bin/patcomp" FILLS > patcomp.log && cp FILLS.STI home/AUXIL/
"$bin/gdsin" nand2row.sf -D > gdsin1.log
"$bin/gdsin" nand2row.sf -D > gdsin2.log
cat > PLOT.CMD <<'EOF'
! The demo design on the colour bitmap plotter DEMO: each layer in a colour
! of its own, filled solid, the whole cell on the page.
LAYERS 1 NAME=DIFF COLOR=GREEN PEN 1
LAYERS 2 NAME=POLY COLOR=RED PEN 1
LAYERS 3 NAME=METAL1 COLOR=BLUE PEN 1
LAYERS 4 NAME=CUT COLOR=MAGENTA PEN 1
LAYERS 5 NAME=METAL2 COLOR=CYAN PEN 1
COLOR RED LEVEL 9
COLOR BLUE LEVEL 10
COLOR CYAN LEVEL 11
COLOR MAGENTA LEVEL 12
PLOT PLOTTER=DEMO PATTERN=FILLS FILE=ROWPLOT ALL=130
$ plotted %CELL into ROWPLOT.VEC
EOF
code=0
TAVO_HOME="$PWD/home" "$bin/tavo32" 'ROW#1' BATCH=ON EXIT=PLOT.CMD > tavo32.out || code=$?
grep '^\$ ' tavo32.out | sed 's/^/  /'
if [ "$code" != 0 ] || [ ! -f ROWPLOT.VEC ]; then echo "  tavo32 PLOT failed (exit code $code)"; exit 1; fi
"$bin/rastout" ROWPLOT -m:16 < /dev/null > rastout3.log
out="${TAVO_DEMO_OUT:-$bin/../demo}"
mkdir -p "$out"
out=$(cd "$out" && pwd)
cp ROWPLOT.BMP "$out/DEMO-PLOT.BMP"
w=$(od -An -tu4 -j18 -N4 ROWPLOT.BMP | tr -d ' '); h=$(od -An -tu4 -j22 -N4 ROWPLOT.BMP | tr -d ' ')
echo "  tavo32 PLOT + rastout -> a colour bitmap of the demo design, $w x $h pixels:"
echo "    $out/DEMO-PLOT.BMP"
