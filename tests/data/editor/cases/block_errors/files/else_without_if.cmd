GLOBAL #A="1"
ELSE $ nothing
