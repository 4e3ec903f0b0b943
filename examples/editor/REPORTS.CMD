! Reports of a hierarchy read from cell files: SHOW writes the root cell and
! the cells it places as editor commands, SHOW BINARY the same as a binary
! report, TEMPLATE the settings.
SHOW ALL FILE="ROW.SHO"
SHOW BINARY ALL FILE="ROW.SHB"
SHOW #CELL* FILE="MACROS.SHO"
TEMPLATE "SETTINGS"
$ reports of %CELL.ROOT written: %MAX.CELL cells
