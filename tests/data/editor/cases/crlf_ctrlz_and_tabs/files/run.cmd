GLOBAL	#A="tab"
$ crlf line %A
GLOBAL #B= &
     "joined"
$ b=%B
$ after ctrl-z is not read
