! The editor's command language, run headless: macros, expressions, blocks
! and a nested command file with an argument.
GLOBAL #UNIT="um"
GLOBAL #N="0"
$ started %CELL.ROOT, journal %JOU
WHILE (%N < 3) {
  #N={%N+1}
  IF ({%N == 2}) {
    $ %N: the middle pass
  }
  ELSE {
    $ %N: pass at {%N*2.5} %UNIT
  }
}
@STEP ; #WHAT="a nested file"
$ sin(30) = {SIN(30)}, point sum = {(1,2)+(3,4)}
