GLOBAL #A="kept &&"
$ A=%A
GLOBAL #B= &
   "joined" &

$ B=%B
