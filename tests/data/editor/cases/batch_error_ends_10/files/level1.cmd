@level2
$ not reached
