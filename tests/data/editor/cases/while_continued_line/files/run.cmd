! A WHILE line continued onto the next one is read again from its first
! line each turn: the error below is reported at line 9 however often the
! loop ran.
GLOBAL #N="0"
WHILE (%N < 3) &
  {
 #N={%N+1}
}
ERROR "line 9"
