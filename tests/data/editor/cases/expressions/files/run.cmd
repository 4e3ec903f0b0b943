$- {2*(3+4)}
$ {1/3} {(1,2)*2} {1<2 && 3>2} {SIN{90}} {CMP('abc', 'ABC')} {XCMP('abc', 'ABC')} {XCMP(abc, ABC)}
$ {LEN()} {LEN(hello world)} {CHAR(2, abc)} {N_TO_CHAR(65)} {STD_COORD([1.5 = -2])} {STD_COORD(1 2 3)}
$ {X0((1,2) (3,4))} {POS2((1,2),(3,4))} {POSN(2, (0,0) (1,1) (2,2))} {ABS(3,4)} {ATAN(1,1)}
! rounding to a resolution of one database unit
RESOLUTION 0.001
$ {ROUND(0.0004)} {ROUND2(-0.0005)} {ROUND1(-0.0005)} {ROUND((-0.0005,0.0005))} {INT(-2.7)}
GLOBAL #P="(1,2)"
$ {X(%P)} {Y(%P) * 10} MAX({MAX(1,2)}) {MIN(1,2)}
$ {1<2<3}
