#NOPE="1"
