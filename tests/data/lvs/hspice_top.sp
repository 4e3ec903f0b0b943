* HSPICE netlist: quoted expressions, bare MOS values (length, then width),
* !GND, an instance M and element-letter value fields.
*.SCHMODEL NCH NMOS
*.SCHMODEL PCH PMOS
.PARAM LMIN=0.18U
.GLOBAL VDD
.SUBCKT INV A Y WP=2U
MP Y A VDD VDD PCH 'LMIN' 'WP*2'
MN Y A !GND !GND NCH L=LMIN W='WP' M=3
.ENDS
.SUBCKT TOP A Y
X1 A M INV WP=1U M=2
X2 M Y INV
C1 Y 0 C=1P
.ENDS
.END
