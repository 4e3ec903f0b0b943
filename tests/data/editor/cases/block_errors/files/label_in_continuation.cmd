GLOBAL #A="a" ; &
  HERE: $ b
