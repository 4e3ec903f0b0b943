! Z lies 256 blocks deep inside a block that is skipped: BACK_TO Z from
! outside may not find it, however deep it was recorded.
IF (0) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
IF (1) {
Z: $- wrong: inside the skipped block
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
$- after the skipped block
BACK_TO Z
$- not reached
