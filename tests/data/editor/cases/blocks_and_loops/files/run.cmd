LOG LEVEL DEBUG
GLOBAL #N="0"
! IF, ELSEIF and ELSE blocks: exactly one branch runs
IF ({%N > 0}) {
  $ wrong: if
}
ELSEIF (%N == 0) {
  $ right: elseif
}
ELSE {
  $ wrong: else
}
! ELSE followed by "if" in lower case is an ELSEIF
IF (0) {
  $ wrong
}
else iF (1) {
  $ right: else if
}
! the single-command form, with ELSE on the same line
GLOBAL #R="none"
IF (0) #R="wrong" ; ELSE #R="right: single else"
$ %R
IF (1) #R="right: single if" ; ELSE #R="wrong"
$ %R
! WHILE repeats its block
WHILE (%N < 3) {
  #N={%N+1}
  IF (%N == 2) {
    $ pass %N (nested block)
  }
}
! SKIP_TO passes over blocks, and labels inside them are not targets
SKIP_TO TARGET
IF (1) {
TARGET: $ wrong: label inside a block
}
$ wrong: skipped
TARGET: $ right: at the label
! BACK_TO loops; the label is recorded again each pass
GLOBAL #K="0"
AGAIN: #K={%K+1}
IF (%K < 3) BACK_TO AGAIN
$ looped %K times
! "*:" stops any SKIP_TO
SKIP_TO NOWHERE
$ wrong
*: $ right: star label
