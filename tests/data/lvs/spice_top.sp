* SPICE netlist: subckt pins for the supplies, a diode, a Z-line JFET, an
* inductor, an ignored source, and statements applied after flattening.
*.SCHMODEL NCH NMOS
*.SCHMODEL PCH PMOS
*.SCHMODEL DM D
*.SCHMODEL JM NJF
*.PINS M:O
*.POWER_NET VDD
*.NO_COLLAPSE M
.SUBCKT INV A Y VDD VSS
MP Y A VDD VDD PCH 0.18U 2U
MN Y A VSS VSS NCH L=0.18U W=1U
.ENDS
.SUBCKT TOP A Y VDD VSS
X1 A M VDD VSS INV
X2 M Y VDD VSS INV
D1 Y VSS DM 2
ZJ1 Y A VSS JM
L1 Y A 1U
V1 VDD VSS 1.8
+ AC 1
.ENDS
.END
