#!/usr/bin/env python3
"""Writes a standard-cell placement for the design rule check benchmark: a
made-up library of 130 nm-like cells placed in abutted rows, every other row
mirrored, the shape of a real block.

  gen_stdcell.py hier SHAPES OUT.gds [LIBRARY]   the cells and a top cell placing them
  gen_stdcell.py flat SHAPES OUT.gds [LIBRARY]   the same placement flattened into TOP

SHAPES is about the number of flat shapes (1000000 for the benchmark); the
library is the same for every size, the rows are added until the placed
cells hold that many shapes.  Units: 1 nm database unit, 1 um user unit.
LIBRARY is lib130 (the default, described below), lib180 or bicmos:

  lib180  229 cells of a 180 nm-like process (rules stdcell180.rul): the
          transistor groups below without faults, drawn 7/5 the size (a
          5.8 um row, 0.644 um sites), in rows where neighbours share more
          than the rails: the rails run 100 nm into the next cell, substrate
          and well taps run along them from edge to edge with contacts on
          the site grid (the contacts of two rows on one rail lie on each
          other), and a poly line on each cell edge is half in the neighbour.
  bicmos  84 cells of a 130 nm-like BiCMOS process (rules stdcell.rul):
          wide cells of two to six groups, each a transistor group of up to
          16 gates or a bipolar transistor (emitter, base and collector
          rings with their contacts and metal1, the collector in a well, the
          emitter, the base and the collector up to metal2); 20 cells are
          two rows high,
          two halves on a shared power rail.

Both have no rule errors, inside a cell or against any neighbour, and write
only the cells they place.

The lib130 library: 400 logic cells and four fillers, one row height (4.14 um, nine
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


def fillers(prefix, edges):
    """The four fillers of 1, 2, 4 and 8 sites, named prefix and the sites,
    each only what edges(shapes, width) draws on a cell's edges."""
    cells = []
    for sites in (1, 2, 4, 8):
        s = []
        edges(s, sites * SITE)
        cells.append(("%s%d" % (prefix, sites), sites * SITE, s))
    return cells


def drain_bars(add, drains):
    """The metal1 bars on the two tracks that join a group's drains, and the
    vias and metal2 strip over the first drain: returns that drain's x."""
    a, b = drains[0] - 140, drains[-1] + 140
    add(MET1, a, TRACK_A[0], b, TRACK_A[1])
    add(MET1, a, TRACK_B[0], b, TRACK_B[1])
    v = drains[0]
    add(VIA, v - 95, 1445, v + 95, 1635)
    add(VIA, v - 95, 2365, v + 95, 2555)
    add(MET2, v - 140, TRACK_A[0], v + 140, TRACK_B[1])
    return v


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
            m2.append(drain_bars(add, drains))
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
    cells += fillers("FILL", rails_and_well)
    return cells


# The other libraries (LIBRARY argument lib180 or bicmos).  Their cells are
# drawn on a 5 nm grid in the units above, from the same bands, so that the
# 180 nm-like library can be the same drawing scaled by 7/5 exactly.

def mos_group(add, rng, left, fingers, two_cont=0.5):
    """One transistor group as in make_cell (no faults), its diffusions from
    left: returns (right end of the diffusions, x of its metal2 strip or
    None)."""
    gx0 = left + 375
    gates = [gx0 + i * SITE for i in range(fingers)]
    cols = [gx0 - 230 + j * SITE for j in range(fingers + 1)]
    d0, d1 = left, gates[-1] + 375
    add(DIFF, d0, NDIFF[0], d1, NDIFF[1])
    add(DIFF, d0, PDIFF[0], d1, PDIFF[1])
    for gx in gates:
        add(POLY, gx - 65, GATE[0], gx + 65, GATE[1])
        add(POLY, gx - 135, PAD_POLY[0], gx + 135, PAD_POLY[1])
        add(CONT, gx - 80, PAD_CONT[0], gx + 80, PAD_CONT[1])
        add(MET1, gx - 120, PAD_M1[0], gx + 120, PAD_M1[1])
    drains = []
    for j, c in enumerate(cols):
        source = j % 2 == 0
        for side, conts, strip in ((0, NCONT, NSTRIP), (1, PCONT, PSTRIP)):
            which = (0, 1) if rng.random() < two_cont else (rng.choice((0, 1)),)
            for w in which:
                add(CONT, c - 80, conts[w][0], c + 80, conts[w][1])
            y0, y1 = strip
            if source:
                if side == 0:
                    y0 = 0
                else:
                    y1 = H
            add(MET1, c - 120, y0, c + 120, y1)
        if not source:
            drains.append(c)
    for c in drains:
        add(MET1, c - 140, NSTRIP[1], c + 140, TRACK_A[0])
        add(MET1, c - 140, TRACK_B[1], c + 140, PSTRIP[0])
    if not drains:
        return d1, None
    return d1, drain_bars(add, drains)


def ring(add, layer, x0, y0, x1, y1, w):
    """A ring of four boxes, w wide, its outer sides on the box given."""
    add(layer, x0, y0, x1, y0 + w)
    add(layer, x0, y1 - w, x1, y1)
    add(layer, x0, y0 + w, x0 + w, y1 - w)
    add(layer, x1 - w, y0 + w, x1, y1 - w)


def cont_row(add, x0, x1, y):
    """Contacts centred on y at a 340 nm pitch, spread evenly over x0..x1
    (each 160 nm; the row is centred when it does not fill the span)."""
    n = max(1, (x1 - x0 - 160) // 340 + 1)
    start = x0 + ((x1 - x0) - (160 + (n - 1) * 340)) // 10 * 5
    for k in range(n):
        cx = start + k * 340
        add(CONT, cx, y - 80, cx + 160, y + 80)


def cont_col(add, x, y0, y1):
    n = max(1, (y1 - y0 - 160) // 340 + 1)
    start = y0 + ((y1 - y0) - (160 + (n - 1) * 340)) // 10 * 5
    for k in range(n):
        cy = start + k * 340
        add(CONT, x - 80, cy, x + 80, cy + 160)


def bipolar(add, rng, left):
    """A vertical bipolar transistor between the rails: an emitter, a base
    ring and a collector ring of diffusion, each with its contacts and its
    metal1, the collector in a well of its own, the emitter taken up to
    metal2.  Returns the right end of its outer ring."""
    ew = rng.randint(80, 400) * 5
    eh = rng.randint(60, 120) * 5
    rw, gap = 300, 250                  # ring width, space between rings
    out = 2 * (gap + rw)                # emitter edge to the outer ring's
    height = eh + 2 * out
    ylo = 480 + rng.randint(0, (3180 - height) // 5) * 5
    ex0, ey0 = left + out, ylo + out
    ex1, ey1 = ex0 + ew, ey0 + eh
    add(NWELL, left - 400, ylo - 400, ex1 + out + 400, H)
    add(DIFF, ex0, ey0, ex1, ey1)
    cy = (ey0 + ey1) // 10 * 5
    cont_row(add, ex0 + 100, ex1 - 100, cy)
    add(MET1, ex0 + 60, cy - 140, ex1 - 60, cy + 140)
    add(VIA, ex0 + 105, cy - 95, ex0 + 295, cy + 95)
    add(MET2, ex0 + 60, cy - 140, ex0 + 340, ylo + height)
    for k in (1, 2):
        o = k * gap + (k - 1) * rw       # emitter edge to this ring's inside
        x0, y0, x1, y1 = ex0 - o - rw, ey0 - o - rw, ex1 + o + rw, ey1 + o + rw
        ring(add, DIFF, x0, y0, x1, y1, rw)
        ring(add, MET1, x0 + 10, y0 + 10, x1 - 10, y1 - 10, 280)
        # Contacts 70 nm inside the diffusion's sides; those of the top and
        # the bottom side 180 nm clear of those of the left and right sides.
        mid = rw // 2
        cont_row(add, x0 + 410, x1 - 410, y0 + mid)
        cont_row(add, x0 + 410, x1 - 410, y1 - mid)
        cont_col(add, x0 + mid, y0 + 70, y1 - 70)
        cont_col(add, x1 - mid, y0 + 70, y1 - 70)
        if k == 1:
            # The base up to metal2 on its ring's bottom side, left of the
            # emitter's strip.
            add(VIA, x1 - 245, y0 + 55, x1 - 55, y0 + 245)
            add(MET2, x1 - 290, y0 + 10, x1 - 10, y0 + 290)
        else:
            add(VIA, x0 + 55, cy - 95, x0 + 245, cy + 95)
            add(MET2, x0 + 10, cy - 140, x0 + 290, cy + 140)
    return ex1 + out


def make_cell_v2(rng, groups, fingers, devices):
    """A logic cell of the other libraries, without faults: (width, shapes
    without the rails and the well).  groups and fingers are (low, high)
    ranges; devices is the chance that a group is a bipolar transistor."""
    s = []

    def add(layer, x0, y0, x1, y1):
        s.append((layer, x0, y0, x1, y1))

    left = MARGIN
    runs = [[]]     # metal2 strips of the MOS groups, in runs between devices
    for g in range(rng.randint(*groups)):
        if rng.random() < devices:
            # 400 nm each side for the device's well.
            right = bipolar(add, rng, left + 400) + 400
            runs.append([])
            left = right + rng.randint(0, 60) * 5
            continue
        right, v = mos_group(add, rng, left, rng.randint(*fingers))
        if v is not None:
            runs[-1].append(v)
        left = right + rng.randint(52, 140) * 5
    width = -(-(right + MARGIN) // SITE) * SITE
    for m2 in runs:
        if len(m2) > 1 and rng.random() < 0.7:
            add(MET2, m2[0] - 140, STRAP[0], m2[-1] + 140, STRAP[1])
    return width, s


def abutment(s, width):
    """What the 180 nm-like cells share with their neighbours: rails that
    run 100 nm into the next cell, substrate and well taps along the rails
    from edge to edge with contacts on the site grid, and a poly line on each
    cell edge, half of it in the neighbour."""
    s.append((MET1, -100, -RAIL, width + 100, RAIL))
    s.append((MET1, -100, H - RAIL, width + 100, H + RAIL))
    s.append((NWELL, 0, NWELL_Y[0], width, NWELL_Y[1]))
    s.append((DIFF, 0, -150, width, 150))
    s.append((DIFF, 0, H - 150, width, H + 150))
    for k in range(width // SITE):
        x = k * SITE + SITE // 2
        s.append((CONT, x - 80, -80, x + 80, 80))
        s.append((CONT, x - 80, H - 80, x + 80, H + 80))
    s.append((POLY, -65, GATE[0], 65, GATE[1]))
    s.append((POLY, width - 65, GATE[0], width + 65, GATE[1]))


def library_180():
    """229 cells: 225 logic cells and four fillers, to be scaled by 7/5
    (a 5.8 um row, 0.644 um sites, 0.182 um gates; see scaled); no rule
    errors, inside a cell or against a neighbour."""
    cells = []
    for i in range(225):
        rng = random.Random(18000 + i)
        width, s = make_cell_v2(rng, (1, 4), (1, 6), 0.0)
        abutment(s, width)
        cells.append(("C18_%03d" % i, width, s))
    cells += fillers("C18_FILL", abutment)
    return cells


def scaled(cells, places):
    """The library and the placement scaled by 7/5 (every coordinate is on
    the 5 nm grid, so exactly)."""
    def k(v):
        return v * 7 // 5
    cells = [(n, k(w), [(l, k(x0), k(y0), k(x1), k(y1)) for l, x0, y0, x1, y1 in s]) for n, w, s in cells]
    return cells, [(i, k(x), k(y), m) for i, x, y, m in places]


DOUBLE = 20     # the first DOUBLE cells of the BiCMOS library are two rows high


def library_bicmos():
    """84 cells of a 130 nm-like BiCMOS process (the rules of stdcell.rul):
    80 logic cells, many of them wide, with transistor groups of up to 16
    gates and bipolar transistors, the first DOUBLE of them two rows high
    (a lower half, and an upper half mirrored above it on the shared power
    rail), and four fillers.  No rule errors."""
    cells = []
    for i in range(80):
        rng = random.Random(8400 + i)
        width, s = make_cell_v2(rng, (2, 6), (2, 16), 0.3)
        if i < DOUBLE:
            w2, s2 = make_cell_v2(rng, (2, 6), (2, 16), 0.3)
            width = max(width, w2)
            rails_and_well(s2, width)
            s += [(l, x0, 2 * H - y1, x1, 2 * H - y0) for l, x0, y0, x1, y1 in s2]
        rails_and_well(s, width)
        cells.append(("BC%02d" % i, width, s))
    cells += fillers("BC_FILL", rails_and_well)
    return cells


def placement(cells, target, nlogic=CELLS, seed=32):
    """[(cell index, x, y, mirrored)]: rows of ROW_SITES sites, each filled by
    logic cells at random and closed with fillers, until the placed cells
    hold target shapes.  The first nlogic cells are the logic cells, the
    four after them the fillers of 1, 2, 4 and 8 sites."""
    rng = random.Random(seed)
    row_sites = 440
    logic = range(nlogic)
    fillers = [(nlogic + k, sites) for k, sites in enumerate((1, 2, 4, 8))]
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


def fill(out, cells, fillers, x, end, y, mirrored):
    """Fillers from x to end on one row; returns the shapes placed."""
    left = (end - x) // SITE
    total = 0
    for k, sites in reversed(fillers):
        while left >= sites:
            out.append((k, x, y, mirrored))
            total += len(cells[k][2])
            x += sites * SITE
            left -= sites
    return total


def placement_pairs(cells, target, nlogic, ndouble, seed):
    """The placement of a library whose first ndouble cells are two rows
    high: rows in pairs, the upper row of a pair mirrored onto the lower
    one's power rail as above.  A double cell takes both rows of its pair at
    once, after fillers close the row that lags; each single cell goes on the
    row that lags."""
    rng = random.Random(seed)
    row_sites = 440
    end = row_sites * SITE
    fillers = [(nlogic + k, sites) for k, sites in enumerate((1, 2, 4, 8))]
    out = []
    total = 0
    pair = 0
    while total < target:
        y0, y1 = 2 * pair * H, (2 * pair + 2) * H
        x = [0, 0]
        while True:
            i = rng.randrange(nlogic)
            w = cells[i][1]
            if i < ndouble:
                at = max(x)
                if at + w > end:
                    break
                lag = x.index(min(x))
                total += fill(out, cells, fillers, x[lag], at, (y0, y1)[lag], lag == 1)
                out.append((i, at, y0, False))
                x = [at + w, at + w]
            else:
                lag = x.index(min(x))
                if x[lag] + w > end:
                    break
                out.append((i, x[lag], (y0, y1)[lag], lag == 1))
                x[lag] += w
            total += len(cells[i][2])
        for r in (0, 1):
            total += fill(out, cells, fillers, x[r], end, (y0, y1)[r], r == 1)
        pair += 1
    return out


LIBRARIES = ("lib130", "lib180", "bicmos")


def write(path, hier, target, lib="lib130"):
    if lib == "lib180":
        cells = library_180()
        cells, places = scaled(cells, placement(cells, target, 225, 180))
    elif lib == "bicmos":
        cells = library_bicmos()
        places = placement_pairs(cells, target, 80, DOUBLE, 84)
    else:
        cells = library()
        places = placement(cells, target)
    with open(path, "wb") as f:
        header(f, "STDCELLS")
        if hier:
            # The other libraries write the placed cells alone, so that the
            # file has one top cell at any size.
            used = set(i for i, _, _, _ in places) if lib != "lib130" else range(len(cells))
            for cname, width, shapes in (c for k, c in enumerate(cells) if k in used):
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
    print("%s: %d cells, %d placed, %d placements, %d flat shapes"
          % (path, len(cells), len(set(i for i, _, _, _ in places)), len(places), flat))


def main(argv):
    if len(argv) in (4, 5) and argv[1] in ("hier", "flat") and (len(argv) == 4 or argv[4] in LIBRARIES):
        write(argv[3], argv[1] == "hier", int(argv[2]), argv[4] if len(argv) == 5 else "lib130")
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
