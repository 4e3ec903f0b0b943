LOCAL #ERROR.CMD="SKIP_TO AFTER"
@inner
$ not reached
AFTER: $ the handler skipped here
ERROR
$ soft marks stay
ERROR "a literal %-d %-s %-n text"
$ not reached
