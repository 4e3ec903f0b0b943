LOG LEVEL=BRIEF
GLOBAL #A="kept" ! this comment goes
! and this line too
@brief
LOG LEVEL NORMAL SCREEN NO
GLOBAL #B="b" ! comment kept
@quiet
@second
