! The line of the label SKIP_TO finds runs as a line of its own: a block
! may open there.
SKIP_TO L
$- skipped
L: IF (1) {
$- in the block
}
ELSE {
$- not here
}
$- after the blocks
