$ in sub: %WHO from %EXEC.FILE
LOCAL #INNER="x"
RETURN
$ not reached
