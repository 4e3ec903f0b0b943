#!/bin/sh
# Makes docs/x-display.png, the README's picture of the editor on an X
# display: the demo design (the two rows of NAND2 cells that GDSIN makes of
# examples/convert/nand2row.sf) in tavo32's window with a small menu beside
# it, on a virtual X server of its own.
#
#   docs/make-screenshot.sh [bin-dir]     (default: build/release/bin)
#
# Needs Xvfb, xdotool and ImageMagick's import.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/release/bin}
bin=$(cd "$bin" && pwd)
for p in tavo32 gdsin traygen; do
  [ -x "$bin/$p" ] || { echo "$bin/$p is not built" >&2; exit 1; }
done
for p in Xvfb xdotool import; do
  command -v $p > /dev/null || { echo "$p is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p home/AUXIL
cp "$top/examples/convert/nand2row.sf" .
"$bin/gdsin" nand2row.sf -D > /dev/null
"$bin/gdsin" nand2row.sf -D > /dev/null
cat > M1.DAT <<'EOF'
#BEGIN top 1
* 1 1 "BOX" "add box " RET
* 2 1 "WIRE" "add wire " RET
* 3 1 "VIEW" "view all" RET
* 4 1 "REDRAW" "redraw" RET
* 5 1 "EXIT" "exit" RET
#END
EOF
"$bin/traygen" M1.DAT > /dev/null
mv M1.MEN home/AUXIL/
cat > COLOURS.CMD <<'EOF'
LAYERS 1 NAME=DIFF COLOR=GREEN
LAYERS 2 NAME=POLY COLOR=RED
LAYERS 3 NAME=METAL1 COLOR=BLUE
LAYERS 4 NAME=CUT COLOR=MAGENTA
LAYERS 5 NAME=METAL2 COLOR=CYAN
VIEW ALL
EOF

# Xvfb picks a free display and writes its number to the pipe.
mkfifo display.fifo
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3> display.fifo > /dev/null 2>&1 &
xvfb=$!
read -r number < display.fifo
export DISPLAY=":$number"
TAVO_HOME="$work/home" "$bin/tavo32" 'ROW#1' > tavo32.out 2>&1 &
editor=$!
window=$(xdotool search --sync --onlyvisible --name '^TAVO - ' | head -n 1)
sleep 2
xdotool mousemove --window "$window" 200 200
xdotool type --delay 20 '@colours'
xdotool key Return
sleep 3
import -window "$window" "$top/docs/x-display.png"
xdotool type --delay 20 'quit yes'
xdotool key Return
wait "$editor" || true
echo "docs/x-display.png: $(identify -format '%wx%h' "$top/docs/x-display.png") dots"
