! Drawing and editing a small cell from the command line
USE LAYER 3 WIRE_TYPE 2 N_SIDES 24
ADD BOX AT 0 0 20 10
ADD BOX AT 20 0 40 10
ADD WIRE WIDTH 2 AT 0 20 30 20 30 40
ADD CIRCLE LAYER 4 RADIUS 5 AT 60 10
ADD TEXT "Drawn by DRAW.CMD" LAYER 5 SIZE 2 AT 0 -10
$ added: %ID.MAX components
! The two boxes join into one rectangle along their common side
SELECT SIDE IN 19 2 21 8
MERGE POLYGONS
UNSELECT ALL
! The wire moves, the move is undone and done again
SELECT WIRES ALL
MOVE BY 5 5
UNDO
UNDO
UNSELECT ALL
! The circle goes into a cell of its own, placed where it was
SELECT LAYERS 4 COMPONENTS ALL
GROUP RING4 YES *
$ grouped: %MAX.CELL cells, selected %N.SELECT
SELECT CELLS RING4 ALL
COPY MOVE BY 30 0
LIST GLOBAL #COPIES
$ list COPIES holds %LIST.LEN.COPIES placement(s)
EXIT
