! A hierarchy read from cell files: the root places NAND2 directly and as
! an array.  The cells are edited with EDIT, written back at EXIT (the old
! versions kept as .CL1), and the design's layers listed.
$ root %CELL.ROOT with %MAX.CELL cells; NAND2 is {CELL("NAND2")}, depth of the root %CELL.DEPTH.1
LAYERS 1 NAME=DIFF COLOR=GREEN
LAYERS 3 NAME=METAL1 COLOR=BLUE WIDTH=0.4
EDIT CELL NAND2
$ editing %CELL: box %CELL.BOX
EXIT
MARK_SUBCELLS LAYERS METAL1
$ NAND2 holds METAL1: edit code %SUBCELL.EDIT.2
DOS "ls *.CEL > cells.txt"
PACK
