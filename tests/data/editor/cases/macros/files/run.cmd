GLOBAL #X="global x"
GLOBAL #LIST="the macro named LIST"
GLOBAL #A1="1" ; GLOBAL #A2="2" ; GLOBAL #B1="3"
@inner ; #ARG="passed"
$ back: X=%X, ARG is gone: {MACRO_EXISTS(ARG)}
DEFAULTS GLOBAL #X="not used"
DEFAULTS GLOBAL #NEWONE="defaulted"
$ NEWONE=%NEWONE
#X="reassigned"
$ X=%X
REMOVE #A*
$ A1 exists: {MACRO_EXISTS(A1)}, B1 exists: {MACRO_EXISTS(B1)}
REMOVE LIST
$ LIST exists: {MACRO_EXISTS(LIST)}
GLOBAL #V=$VALUE = rest of the line
$ V=%V
GLOBAL #Q='single "double" quoted'
GLOBAL #SIX={2*3}
GLOBAL #BUILT%SIX="name built from a macro"
$ BUILT6=%BUILT6 N.HOME=%N.HOME CMD.DIR=%CMD.DIR TMP exists: {MACRO_EXISTS(TMP)}
$ EXEC.FILE=%EXEC.FILE CELL.ROOT=%CELL.ROOT NEW.CELL=%NEW.CELL
