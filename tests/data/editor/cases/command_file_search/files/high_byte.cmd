$ ok È in a text line
GLOBAL #A="x" È
