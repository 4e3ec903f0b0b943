#!/usr/bin/env python3
"""Writes a standard-cell layout and its schematic for extraction tests.

  gen_cells.py ROWS COLS LAYOUT.sf SCHEMATIC.sp [--flat] [--inv] [--fault KIND]

Rows of inverter, NAND2 and NOR2 cells (in turn; with --inv inverters
only) on the layers of
examples/rules/cmos_ext.rul (1 NWELL, 2 ACTIVE, 3 PPLUS, 5 POLY, 6 CONTACT,
8 METAL1 with labels on 108, 9 VIA, 10 METAL2 with labels on 110, 11 PSUB,
12 NTAP and 13 PTAP, the well and substrate taps; 1 nm database unit, 1 um
user unit).  In each row the output of a cell drives input A of the next
over METAL2; every B input carries a label of its own (B<row>_<col>), the
first input IN<row> and the last output OUT<row>; the first wire of each row
is labelled N<row>_0 at both ends.  The rails of all rows meet
on two METAL2 straps on the left, labelled VDD and VSS.

The layout is hierarchical (cells INV, NAND2, NOR2 placed in structures
ROW<r>, placed in TOP; with --inv and no fault one structure ROW placed in
every row, the labels in TOP) or, with --flat, one structure TOP.  The schematic is
a SPICE netlist of subckt TOP with the same transistors (PMOS and NMOS,
W=2U L=0.35U, with the *.SCHMODEL cards the comparer lvs reads) and the same
net names.

--fault changes the layout only, so that the comparison must fail:
  open      the METAL2 wire into the second cell of row 0 is cut
  short     the input IN0 of row 0 touches the VSS rail (two labelled nets)
  missing   the NMOS of the first inverter of row 0 loses its active area
  width     the PMOS of the first inverter of row 0 is 1 um wide instead of 2
  swap      the inputs A and B of the first NAND2 of row 0 are exchanged in the wiring
  label     a label STRAY on METAL1 where there is no METAL1 (the layout
            still matches its schematic)
  bowtie    a METAL1 polygon in TOP whose outline crosses itself, away from
            everything else (a bad input figure; the layout still matches)
"""
import os
import sys

# ---- GDSII ------------------------------------------------------------------


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from gdsrec import DATE, i2, i4, real8, rec  # noqa: E402
from gdsrec import name as gname  # noqa: E402



class Gds:
    def __init__(self, path):
        self.f = open(path, "wb")
        w = self.f.write
        w(rec(0x00, 0x02, i2(600)))
        w(rec(0x01, 0x02, DATE))
        w(rec(0x02, 0x06, gname("CELLS")))
        w(rec(0x03, 0x05, real8(0.001) + real8(1e-9)))

    def begin(self, name):
        self.f.write(rec(0x05, 0x02, DATE) + rec(0x06, 0x06, gname(name)))

    def end(self):
        self.f.write(rec(0x07, 0x00))

    def box(self, layer, x0, y0, x1, y1, dx=0, dy=0):
        x0, x1 = sorted((x0 + dx, x1 + dx))
        y0, y1 = sorted((y0 + dy, y1 + dy))
        self.f.write(rec(0x08, 0x00) + rec(0x0D, 0x02, i2(layer)) + rec(0x0E, 0x02, i2(0))
                     + rec(0x10, 0x03, i4(x0, y0, x1, y0, x1, y1, x0, y1, x0, y0)) + rec(0x11, 0x00))

    def boundary(self, layer, points):
        xy = [c for p in points + points[:1] for c in p]
        self.f.write(rec(0x08, 0x00) + rec(0x0D, 0x02, i2(layer)) + rec(0x0E, 0x02, i2(0))
                     + rec(0x10, 0x03, i4(*xy)) + rec(0x11, 0x00))

    def text(self, layer, x, y, s):
        self.f.write(rec(0x0C, 0x00) + rec(0x0D, 0x02, i2(layer)) + rec(0x16, 0x02, i2(0))
                     + rec(0x10, 0x03, i4(x, y)) + rec(0x19, 0x06, gname(s)) + rec(0x11, 0x00))

    def sref(self, name, x, y):
        self.f.write(rec(0x0A, 0x00) + rec(0x12, 0x06, gname(name)) + rec(0x10, 0x03, i4(x, y))
                     + rec(0x11, 0x00))

    def close(self):
        self.f.write(rec(0x04, 0x00))
        self.f.close()


NWELL, ACTIVE, PPLUS, POLY, CONTACT, METAL1, VIA, METAL2, PSUB, NTAP, PTAP = 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 13
M1TEXT = 108
M2TEXT = 110
H = 10000  # cell height
ROW_PITCH = 12000

# ---- cells (nm) -------------------------------------------------------------
# Every cell: NWELL on the upper half, PSUB on the lower, VDD rail on top and
# VSS rail at the bottom over the full width, PMOS active at y 6.5..8.5 and
# NMOS active at y 1.5..3.5, vertical poly gates 0.35 wide, input A on a poly
# pad at the left edge (METAL1 pad x 0..0.6, y 4.7..5.3), the output on a
# METAL1 strip that covers y = 5.0 at x = out_x.


def contact(shapes, x, y):
    """A 0.4 um contact centred at x, y with METAL1 over it."""
    shapes.append((CONTACT, x - 200, y - 200, x + 200, y + 200))


def frame(shapes, w):
    shapes += [(NWELL, 0, 5000, w, H), (PSUB, 0, 0, w, 5000),
               (METAL1, 0, 9200, w, H), (METAL1, 0, 0, w, 800)]
    # Well and substrate ties under the rails: a contact connects the well
    # only where a tap marks it.
    contact(shapes, w - 500, 9600)
    contact(shapes, w - 500, 400)
    shapes += [(NTAP, w - 800, 9300, w - 200, 9900), (PTAP, w - 800, 100, w - 200, 700)]
    # Input A: poly pad and its contact.
    shapes += [(POLY, 0, 4600, 700, 5400), (METAL1, 0, 4700, 600, 5300)]
    contact(shapes, 300, 5000)


def inv(fault=None):
    s = []
    w = 4000
    frame(s, w)
    s += [(ACTIVE, 1000, 6500, 3000, 8500 if fault != "width" else 7500), (PPLUS, 500, 6000, 3500, 9000)]
    if fault != "missing":
        s += [(ACTIVE, 1000, 1500, 3000, 3500)]
    s.append((POLY, 1800, 1000, 2150, 9000))
    s.append((POLY, 0, 4800, 2150, 5200))
    # Sources to the rails, drains to the output.
    contact(s, 1400, 7500 if fault != "width" else 7000)
    contact(s, 1400, 2500)
    s += [(METAL1, 1100, 6900, 1700, H), (METAL1, 1100, 0, 1700, 3000)]
    contact(s, 2600, 7500 if fault != "width" else 7000)
    contact(s, 2600, 2500)
    s.append((METAL1, 2300, 2000, 2900, 8000))
    return s, w, 2600


def nand2():
    s = []
    w = 6500
    frame(s, w)
    s += [(ACTIVE, 1000, 6500, 5000, 8500), (PPLUS, 500, 6000, 5500, 9000), (ACTIVE, 1000, 1500, 5000, 3500)]
    s += [(POLY, 1800, 1000, 2150, 9000), (POLY, 0, 4800, 2150, 5200)]
    s += [(POLY, 3800, 1000, 4150, 9000), (POLY, 3800, 5400, 6000, 5800)]
    # Input B pad on the right.
    s += [(POLY, 5300, 5200, 6000, 6000), (METAL1, 5400, 5300, 6000, 5900)]
    contact(s, 5700, 5600)
    # PMOS in parallel: outer diffusions to VDD, the middle one is the output.
    contact(s, 1400, 7500)
    contact(s, 4600, 7500)
    s += [(METAL1, 1100, 6900, 1700, H), (METAL1, 4300, 6900, 4900, H)]
    contact(s, 3000, 7500)
    # NMOS in series: left to VSS, right is the output, the middle floats.
    contact(s, 1400, 2500)
    s.append((METAL1, 1100, 0, 1700, 3000))
    contact(s, 4600, 2500)
    s += [(METAL1, 2700, 3800, 3300, 7800), (METAL1, 2700, 3800, 4900, 4400), (METAL1, 4300, 2200, 4900, 4400)]
    return s, w, 3000


def nor2():
    s = []
    w = 6500
    frame(s, w)
    s += [(ACTIVE, 1000, 6500, 5000, 8500), (PPLUS, 500, 6000, 5500, 9000), (ACTIVE, 1000, 1500, 5000, 3500)]
    s += [(POLY, 1800, 1000, 2150, 9000), (POLY, 0, 4800, 2150, 5200)]
    s += [(POLY, 3800, 1000, 4150, 9000), (POLY, 3800, 5400, 6000, 5800)]
    s += [(POLY, 5300, 5200, 6000, 6000), (METAL1, 5400, 5300, 6000, 5900)]
    contact(s, 5700, 5600)
    # PMOS in series: left to VDD, right is the output.
    contact(s, 1400, 7500)
    s.append((METAL1, 1100, 6900, 1700, H))
    contact(s, 4600, 7500)
    # NMOS in parallel: outer diffusions to VSS, the middle one is the output.
    contact(s, 1400, 2500)
    contact(s, 4600, 2500)
    s += [(METAL1, 1100, 0, 1700, 3000), (METAL1, 4300, 0, 4900, 3000)]
    contact(s, 3000, 2500)
    s += [(METAL1, 2700, 2000, 3300, 6400), (METAL1, 2700, 6400, 4900, 7000), (METAL1, 4300, 6400, 4900, 7900)]
    return s, w, 3000


KINDS = ["INV", "NAND2", "NOR2"]


def cell_shapes(kind, fault=None):
    if kind == "INV":
        return inv(fault)
    return nand2() if kind == "NAND2" else nor2()


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    flat = "--flat" in argv
    fault = None
    if "--fault" in argv:
        fault = argv[argv.index("--fault") + 1]
        args.remove(fault)
    if len(args) != 4:
        sys.stderr.write(__doc__)
        return 2
    rows, cols = int(args[0]), int(args[1])
    kinds = ["INV"] if "--inv" in argv else KINDS
    gds = Gds(args[2])
    sp = open(args[3], "w")

    cells = {k: cell_shapes(k) for k in kinds}
    faulty = cell_shapes("INV", fault) if fault in ("missing", "width") else None
    if not flat:
        for k in kinds:
            gds.begin(k)
            for layer, *b in cells[k][0]:
                gds.box(layer, *b)
            gds.end()
        if faulty:
            gds.begin("INVX")
            for layer, *b in faulty[0]:
                gds.box(layer, *b)
            gds.end()

    ports = []
    devices = []
    left = -2400
    row_shapes = []  # per row: (placements, wires, texts)
    swapped = False
    for r in range(rows):
        x = 0
        placements = []
        wires = []
        texts = []
        prev_out = None
        for c in range(cols):
            kind = kinds[(r + c) % len(kinds)]
            shapes, w, out_x = cells[kind]
            name = kind
            if faulty and r == 0 and c == 0:
                name, shapes = "INVX", faulty[0]
            placements.append((name, shapes, x))
            a_net = "IN%d" % r if c == 0 else "N%d_%d" % (r, c - 1)
            out_net = "OUT%d" % r if c == cols - 1 else "N%d_%d" % (r, c)
            b_net = "B%d_%d" % (r, c)
            if c == 0:
                texts.append((M1TEXT, x + 300, 5000, a_net))
            if c == cols - 1:
                texts.append((M1TEXT, x + out_x, 5000, out_net))
            pa, pb = a_net, b_net
            swap = fault == "swap" and r == 0 and kind == "NAND2" and c > 0 and not swapped
            if swap:
                swapped = True
            if kind != "INV":
                # The B label; with the swap it sits on the A pad instead.
                texts.append((M1TEXT, x + 300, 5000, b_net) if swap else (M1TEXT, x + 5700, 5600, b_net))
            # The wire from the previous output to this input A, on METAL2
            # (to the B pad with the swap).
            if prev_out is not None:
                x0 = prev_out
                x1 = x + 300 if not swap else x + 5700
                if swap:
                    # Above the row's wire, so that it crosses the outgoing one.
                    wires += [(METAL2, x0 - 300, 4700, x0 + 300, 6500), (METAL2, x0 - 300, 5900, x1 + 300, 6500),
                              (METAL2, x1 - 300, 5400, x1 + 300, 6500)]
                elif not (fault == "open" and r == 0 and c == 1):
                    wires.append((METAL2, x0 - 300, 4700, x1 + 300, 5300))
                else:
                    wires.append((METAL2, x0 - 300, 4700, x0 + 1000, 5300))
                    wires.append((METAL2, x0 + 1600, 4700, x1 + 300, 5300))
                wires.append((VIA, x0 - 200, 4800, x0 + 200, 5200))
                vy = 5600 if swap else 5000
                wires.append((VIA, x1 - 200, vy - 200, x1 + 200, vy + 200))
                if c == 1:
                    texts += [(M2TEXT, x0, 5000, prev_net), (M2TEXT, x1, vy, prev_net)]
            if fault == "short" and r == 0 and c == 0:
                # A strip from the input pad down into the VSS rail.
                wires.append((METAL1, x, 700, x + 600, 4800))
            prev_out = x + out_x
            prev_net = out_net
            # Schematic.
            p = "X%d_%d" % (r, c)
            wp, wn = "2U", "2U"
            if kind == "INV":
                devices.append("M%sP %s %s VDD VDD PMOS W=%s L=0.35U" % (p, out_net, pa, wp))
                devices.append("M%sN %s %s VSS VSS NMOS W=%s L=0.35U" % (p, out_net, pa, wn))
            elif kind == "NAND2":
                mid = "%s_M" % p
                devices.append("M%sPA %s %s VDD VDD PMOS W=2U L=0.35U" % (p, out_net, pa))
                devices.append("M%sPB %s %s VDD VDD PMOS W=2U L=0.35U" % (p, out_net, pb))
                devices.append("M%sNA %s %s VSS VSS NMOS W=2U L=0.35U" % (p, mid, pa))
                devices.append("M%sNB %s %s %s VSS NMOS W=2U L=0.35U" % (p, out_net, pb, mid))
            else:
                mid = "%s_M" % p
                devices.append("M%sPA %s %s VDD VDD PMOS W=2U L=0.35U" % (p, mid, pa))
                devices.append("M%sPB %s %s %s VDD PMOS W=2U L=0.35U" % (p, out_net, pb, mid))
                devices.append("M%sNA %s %s VSS VSS NMOS W=2U L=0.35U" % (p, out_net, pa))
                devices.append("M%sNB %s %s VSS VSS NMOS W=2U L=0.35U" % (p, out_net, pb))
            x += w
        # The rails reach left to the straps.
        wires += [(METAL1, left, 9200, 0, H), (METAL1, left, 0, 0, 800)]
        wires += [(VIA, left + 100, 9400, left + 500, 9800), (VIA, left + 1300, 200, left + 1700, 600)]
        ports += ["IN%d" % r, "OUT%d" % r] + ["B%d_%d" % (r, c) for c in range(cols) if kinds[(r + c) % len(kinds)] != "INV"]
        row_shapes.append((placements, wires, texts))

    top_h = (rows - 1) * ROW_PITCH + H
    straps = [(METAL2, left, 0, left + 600, top_h), (METAL2, left + 1200, 0, left + 1800, top_h)]
    if flat:
        gds.begin("TOP")
        for r, (placements, wires, texts) in enumerate(row_shapes):
            dy = r * ROW_PITCH
            for name, shapes, x in placements:
                for layer, *b in shapes:
                    gds.box(layer, *b, dx=x, dy=dy)
            for layer, *b in wires:
                gds.box(layer, *b, dy=dy)
            for layer, tx, ty, s in texts:
                gds.text(layer, tx, ty + dy, s)
    elif len(kinds) == 1 and not fault:
        # Rows of one cell are one structure ROW placed in every row; the
        # labels, which differ from row to row, are in TOP.
        placements, wires, _ = row_shapes[0]
        gds.begin("ROW")
        for name, shapes, x in placements:
            gds.sref(name, x, 0)
        for layer, *b in wires:
            gds.box(layer, *b)
        gds.end()
        gds.begin("TOP")
        for r, (_, _, texts) in enumerate(row_shapes):
            gds.sref("ROW", 0, r * ROW_PITCH)
            for layer, tx, ty, s in texts:
                gds.text(layer, tx, ty + r * ROW_PITCH, s)
    else:
        for r, (placements, wires, texts) in enumerate(row_shapes):
            gds.begin("ROW%d" % r)
            for name, shapes, x in placements:
                gds.sref(name, x, 0)
            for layer, *b in wires:
                gds.box(layer, *b)
            for layer, tx, ty, s in texts:
                gds.text(layer, tx, ty, s)
            gds.end()
        gds.begin("TOP")
        for r in range(rows):
            gds.sref("ROW%d" % r, 0, r * ROW_PITCH)
    for layer, *b in straps:
        gds.box(layer, *b)
    gds.text(M2TEXT, left + 300, top_h - 300, "VDD")
    gds.text(M2TEXT, left + 1500, 300, "VSS")
    if fault == "label":
        gds.text(M1TEXT, left - 2000, 5000, "STRAY")
    if fault == "bowtie":
        gds.boundary(METAL1, [(left - 3000, 0), (left - 2000, 1000), (left - 2000, 0), (left - 3000, 1000)])
    gds.end()
    gds.close()

    sp.write("* %d rows of %d cells: %s\n" % (rows, cols, "inverters" if len(kinds) == 1 else "inverters, NAND2 and NOR2"))
    # The comparer learns its device models from these cards; to other
    # readers they are comments.
    sp.write("*.SCHMODEL PMOS PMOS\n*.SCHMODEL NMOS NMOS\n")
    # The port list in lines of at most ten ports: SPICE readers limit the
    # length of a line, and "+" continues it.
    sp.write(".SUBCKT TOP VDD VSS\n")
    for k in range(0, len(ports), 10):
        sp.write("+ %s\n" % " ".join(ports[k:k + 10]))
    for d in devices:
        sp.write(d + "\n")
    sp.write(".ENDS\n")
    sp.close()
    print("%d transistors" % len(devices))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
