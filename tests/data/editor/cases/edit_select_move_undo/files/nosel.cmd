DELETE
MOVE BY 1 1
$ quietly abandoned in a command file: sel=%N.SELECT
