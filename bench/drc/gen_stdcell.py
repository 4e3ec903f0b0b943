#!/usr/bin/env python3
"""Writes a standard-cell placement for the design rule check benchmark: a
made-up library of 130 nm-like cells placed in abutted rows, every other row
mirrored, the shape of a real block.

  gen_stdcell.py hier SHAPES OUT.gds   the cells and a top cell placing them
  gen_stdcell.py flat SHAPES OUT.gds   the same placement flattened into TOP

SHAPES is about the number of flat shapes (1000000 for the benchmark); the
library is the same for every size, the rows are added until the placed
cells hold that many shapes.  Units: 1 nm database unit, 1 um user unit.

The library: 400 logic cells and four fillers, one row height (4.14 um, nine
tracks of 0.46 um), widths a whole number of 0.46 um sites.  A logic cell
holds one to four groups of transistors: N and P diffusion crossed by poly
gates on a 0.46 um pitch, each gate with a poly pad and its contact and
metal1 pad between the diffusions, contacts between the gates (one or two
per column), metal1 strips over the contact columns, the sources tied to the
power rails, the drains joined by metal1 bars on two horizontal tracks and
through vias by a metal2 strip, and metal2 straps across the groups.  The
shapes keep the rules of stdcell.rul (and of klayout_stdcell.drc) by
construction, inside a cell and against any neighbour, except for the faults
put into one cell in four: a poly stub too close to the next gate, a metal1
notch, a metal1 neck too narrow, a metal1 strip shifted off its contacts, a
diffusion cut short of its contacts, two contacts too close, and metal1 pins
that reach out of the cell, which break the spacing against the neighbour
when it has a metal1 bar at its edge.  The same arguments give the same file.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_layout import begin_struct, box, end_struct, header, trailer  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data"))
from gdsrec import i4, name, rec  # noqa: E402

NWELL, DIFF, POLY, CONT, MET1, VIA, MET2 = 1, 2, 5, 6, 8, 9, 10

H = 4140      # row height
SITE = 460    # placement site and gate pitch
MARGIN = 200  # cell edge to the first and last diffusion
CELLS = 400
FAULTY = 0.25

# Heights (y ranges) of the cell's bands.
RAIL = 240                     # half width of the power rails on the cell edges
NDIFF = (480, 1280)
PDIFF = (2820, 3620)
NCONT = ((600, 760), (1000, 1160))
PCONT = ((2940, 3100), (3340, 3500))
NSTRIP = (560, 1200)
PSTRIP = (2900, 3540)
TRACK_A = (1400, 1680)
TRACK_B = (2320, 2600)
GATE = (330, 3810)
PAD_POLY = (1865, 2135)
PAD_CONT = (1920, 2080)
PAD_M1 = (1880, 2120)
NWELL_Y = (2400, H)
STRAP = (1870, 2130)


def make_cell(rng, faulty):
    """The shapes of one logic cell: (width, [(layer, x0, y0, x1, y1)])."""
    s = []

    def add(layer, x0, y0, x1, y1):
        s.append((layer, x0, y0, x1, y1))

    faults = []
    if faulty:
        kinds = ["poly", "notch", "neck", "shift", "diff", "cont", "pin"]
        faults = rng.sample(kinds, rng.choice((1, 1, 2)))
    groups = rng.choice((1, 2, 2, 3, 3, 4))
    left = MARGIN
    m2 = []          # x of the metal2 strips
    group_list = []
    for g in range(groups):
        n = rng.randint(1, 6)
        gx0 = left + 375
        gates = [gx0 + i * SITE for i in range(n)]
        cols = [gx0 - 230 + j * SITE for j in range(n + 1)]
        d0, d1 = gx0 - 375, gates[-1] + 375
        group_list.append((gates, cols, d0, d1))
        left = d1 + rng.randint(260, 700)
    width = -(-(group_list[-1][3] + MARGIN) // SITE) * SITE

    for gi, (gates, cols, d0, d1) in enumerate(group_list):
        first = gi == 0
        nd0 = d0 + 30 if ("diff" in faults and first) else d0
        add(DIFF, nd0, NDIFF[0], d1, NDIFF[1])
        add(DIFF, d0, PDIFF[0], d1, PDIFF[1])
        for k, gx in enumerate(gates):
            add(POLY, gx - 65, GATE[0], gx + 65, GATE[1])
            add(POLY, gx - 135, PAD_POLY[0], gx + 135, PAD_POLY[1])
            if "poly" in faults and first and k == 0 and len(gates) > 1:
                # A stub 95 nm from the next gate.
                add(POLY, gx + 65, 2350, gx + 300, 2550)
            add(CONT, gx - 80, PAD_CONT[0], gx + 80, PAD_CONT[1])
            add(MET1, gx - 120, PAD_M1[0], gx + 120, PAD_M1[1])
        drains = []
        for j, c in enumerate(cols):
            source = j % 2 == 0
            for side, conts, strip in ((0, NCONT, NSTRIP), (1, PCONT, PSTRIP)):
                which = rng.choice(((0,), (1,), (0, 1), (0, 1)))
                for w in which:
                    y0, y1 = conts[w]
                    if "cont" in faults and first and j == 0 and side == 0 and w == 1 and len(which) == 2:
                        y0, y1 = y0 - 90, y1 - 90  # 150 nm from the other contact
                    add(CONT, c - 80, y0, c + 80, y1)
                x0, x1 = c - 120, c + 120
                if "shift" in faults and first and j == len(cols) - 1 and side == 1:
                    x0, x1 = x0 + 30, x1 + 30  # 10 nm over the contacts' left sides
                y0, y1 = strip
                if source:
                    if side == 0:
                        y0 = 0
                    else:
                        y1 = H
                add(MET1, x0, y0, x1, y1)
                if "notch" in faults and first and j == 0 and side == 0:
                    # Two ears on the strip's left side, 140 nm apart.
                    add(MET1, x0 - 80, 560, x0, 720)
                    add(MET1, x0 - 80, 860, x0, 1020)
            if not source:
                drains.append(c)
        for k, c in enumerate(drains):
            # The drain strips reach their tracks; the first one through a
            # neck 120 nm wide when the cell is given that fault.
            if "neck" in faults and first and k == 0:
                add(MET1, c - 60, NSTRIP[1], c + 60, TRACK_A[0])
            else:
                add(MET1, c - 140, NSTRIP[1], c + 140, TRACK_A[0])
            add(MET1, c - 140, TRACK_B[1], c + 140, PSTRIP[0])
        if drains:
            a, b = drains[0] - 140, drains[-1] + 140
            add(MET1, a, TRACK_A[0], b, TRACK_A[1])
            add(MET1, a, TRACK_B[0], b, TRACK_B[1])
            v = drains[0]
            add(VIA, v - 95, 1445, v + 95, 1635)
            add(VIA, v - 95, 2365, v + 95, 2555)
            add(MET2, v - 140, TRACK_A[0], v + 140, TRACK_B[1])
            m2.append(v)
    if len(m2) > 1 and rng.random() < 0.7:
        add(MET2, m2[0] - 140, STRAP[0], m2[-1] + 140, STRAP[1])
    if "pin" in faults:
        # Metal1 pins 150 nm over the left and the right cell edges, on the
        # tracks of the first and the last group.
        gates, cols, d0, d1 = group_list[0]
        add(MET1, -150, TRACK_A[0], cols[0] + 120, TRACK_A[1])
        gates, cols, d0, d1 = group_list[-1]
        add(MET1, cols[-1] - 120, TRACK_B[0], width + 150, TRACK_B[1])
    rails_and_well(s, width)
    return width, s


def rails_and_well(s, width):
    s.append((MET1, 0, -RAIL, width, RAIL))
    s.append((MET1, 0, H - RAIL, width, H + RAIL))
    s.append((NWELL, 0, NWELL_Y[0], width, NWELL_Y[1]))


def library():
    """[(name, width, shapes)]: the logic cells, then the fillers."""
    cells = []
    for i in range(CELLS):
        rng = random.Random(3200 + i)
        width, shapes = make_cell(rng, rng.random() < FAULTY)
        cells.append(("SC%03d" % i, width, shapes))
    for sites in (1, 2, 4, 8):
        s = []
        rails_and_well(s, sites * SITE)
        cells.append(("FILL%d" % sites, sites * SITE, s))
    return cells


def placement(cells, target):
    """[(cell index, x, y, mirrored)]: rows of ROW_SITES sites, each filled by
    logic cells at random and closed with fillers, until the placed cells
    hold target shapes."""
    rng = random.Random(32)
    row_sites = 440
    logic = range(CELLS)
    fillers = [(CELLS + k, sites) for k, sites in enumerate((1, 2, 4, 8))]
    out = []
    total = 0
    row = 0
    while total < target:
        mirrored = row % 2 == 1
        y = (row + 1) * H if mirrored else row * H
        x = 0
        while True:
            i = rng.choice(logic)
            w = cells[i][1]
            if x + w > row_sites * SITE:
                break
            out.append((i, x, y, mirrored))
            total += len(cells[i][2])
            x += w
        left = row_sites - x // SITE
        for k, sites in reversed(fillers):
            while left >= sites:
                out.append((k, x, y, mirrored))
                total += len(cells[k][2])
                x += sites * SITE
                left -= sites
        row += 1
    return out


def write(path, hier, target):
    cells = library()
    places = placement(cells, target)
    with open(path, "wb") as f:
        header(f, "STDCELLS")
        if hier:
            for cname, width, shapes in cells:
                begin_struct(f, cname)
                for sh in shapes:
                    box(f, *sh)
                end_struct(f)
        begin_struct(f, "TOP")
        for i, x, y, mirrored in places:
            cname, width, shapes = cells[i]
            if hier:
                f.write(rec(0x0A, 0x00) + rec(0x12, 0x06, name(cname)))
                if mirrored:
                    f.write(rec(0x1A, 0x01, b"\x80\x00"))
                f.write(rec(0x10, 0x03, i4(x, y)) + rec(0x11, 0x00))
            elif mirrored:
                for layer, x0, y0, x1, y1 in shapes:
                    box(f, layer, x + x0, y - y1, x + x1, y - y0)
            else:
                for layer, x0, y0, x1, y1 in shapes:
                    box(f, layer, x + x0, y + y0, x + x1, y + y1)
        end_struct(f)
        trailer(f)
    flat = sum(len(cells[i][2]) for i, _, _, _ in places)
    print("%s: %d cells, %d placements, %d flat shapes" % (path, len(cells), len(places), flat))


def main(argv):
    if len(argv) == 4 and argv[1] in ("hier", "flat"):
        write(argv[3], argv[1] == "hier", int(argv[2]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
