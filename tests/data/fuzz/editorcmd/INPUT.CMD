! Settings of the graphics window's input: the cursor, the cursor keys in
! the command line, autopan, and a pause that nobody has to answer.
CURSOR 3 SNAP ON
ARROW MODE PAN
AUTOPAN PIXELS 30 SECONDS 0.5
AUTOPAN
UNDO
PAUSE 1 "+Input settings made"
