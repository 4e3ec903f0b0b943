! Z lies in a block that is closed before the loop: BACK_TO Z must not find
! it, however often the loop re-reads its label A.
GLOBAL #N="0"
GLOBAL #K="0"
IF (1) {
 Y: $- at y
 Z: $- at z
}
#K={%K+1}
IF (%K > 3) RETURN "looped"
IF (1) {
 WHILE (%N < 2) {
  A: #N={%N+1}
 }
 BACK_TO Z
}
