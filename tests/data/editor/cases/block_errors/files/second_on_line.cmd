GLOBAL #A="1" ; IF (1) {
}
