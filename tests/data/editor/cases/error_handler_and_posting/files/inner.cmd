$ inner
BOGUS 1 2
