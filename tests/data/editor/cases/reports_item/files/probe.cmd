! Reads the selected component of the cell being edited into item I.
ITEM GLOBAL #I
$ %CELL: %I.TYPE id=%I.ID tag=%I.TAG layer=%I.LAYER n=%I.N.POINTS at=%I.POS.1 bb=%I.BB.X0 %I.BB.Y0 %I.BB.X1 %I.BB.Y1 p=%I.PERIM a=%I.AREA
$ add: %ADD.I
