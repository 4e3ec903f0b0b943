! The output files of a design: the layers get CIF names, then the root and
! every cell it places go out as GDSII Stream and as CIF, and the packed
! design file for the checker is written.
LAYERS 1 CIF=CDIF
LAYERS 2 CIF=CPOL
LAYERS 3 CIF=CMET
LAYERS 4 CIF=CCUT
LAYERS 5 CIF=CM2
STREAM ARCHIVE
CIF SCALE=100 TEXT=94
DRC BORDER 1
$ wrote the Stream, CIF and packed design files of %CELL (%MAX.CELL cells)
