$ inner sees ARG=%ARG and X=%X
LOCAL #X="local x"
$ local hides global: %X
$ system macros in between: %JOU %N.CMD.DIRS %CELL.ROOT
$ still local: %X, exists as {MACRO_EXISTS(X)}
