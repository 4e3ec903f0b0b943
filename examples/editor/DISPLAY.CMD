! The display's settings on the demo hierarchy: the view, colours, fills,
! grids and arrays, the drawing depth, and a diagnostic into the debug log.
$ display settings for %CELL
VIEW ALL
VIEW IN 2
VIEW SAVE 1
VIEW HOME
COLOR 9 NAME=RUST PALETTE=40,20,10 LEVEL=9
FILL ALL ON
GRID 1 STEP=1 COLOR=GRAY
GRID 2 CROSSES
ARRAY DRAW_MODE=FULL CELL_LIMIT=200
DISPLAY CELL_DEPTH=2 LABELS=ON
TEXT ORIENTATIONS=4
SNAP STEP=0.5 ANGLE=90
TEST SIZE
VIEW WINDOW 1
$ view window 1 restored
