GLOBAL #A="1"
@level1
$ not reached either
