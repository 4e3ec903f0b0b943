IF (1) {
  $ inside
