#!/usr/bin/env python3
"""Compares geochk's width and spacing errors with Magic's by place.

  compare_magic.py OUT.CMD WHY.TXT [NX NY PITCH]

OUT.CMD is geochk's result command file (error layers 61-66 of bench.rul:
width and space of layers 1, 2 and 3); WHY.TXT the error boxes Magic's peer
script writes with PEERS_WHY set ("<cell>|<rule>|x0 y0 x1 y1" a line, in
nanometres for the benchmark's layouts).  For an array layout of
gen_layout.py (one cell placed NX x NY times at PITCH nm under TOP) the boxes
Magic lists in the arrayed cell are repeated at every placement; those it
lists in TOP are repeated too, as far as the array reaches: Magic checks the
placements of an array against each other once, for the first of them, and
marks the errors there only.

The two programs draw an error differently: geochk a line along each
flagged edge (its figures joined across panel seams as count_errors.py
does: one marker per connected run of flagged edge), Magic the area that
breaks the rule as error tiles (the gap of a spacing error, the missing
strip of a width error), cut into many boxes.  So the boxes of each rule are
merged into regions (boxes that touch or overlap), and an error of one
program is matched when it comes within the rule's distance of an error of
the other of the same rule (Magic marks a width error as the strip missing
beside one edge of a narrow shape, and only part of a spacing gap, so the
nearest Magic box of an error geochk flags can lie up to that far from it).
Prints one line per check:
  MAGIC <check> <geochk markers> <magic regions> <markers unmatched> <regions unmatched>
Both unmatched counts 0 means both programs found the same errors.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from count_errors import figures, join  # noqa: E402

CHECKS = ["l1.width", "l1.space", "l2.width", "l2.space", "l3.width", "l3.space"]
LAYERS = [61, 62, 63, 64, 65, 66]
DISTANCE = [100, 100, 120, 120, 150, 150]  # nm: the rule of each check
CELL = 2000  # nm: side of the grid cells that index the boxes


class Union:
    def __init__(self, n):
        self.parent = list(range(n))

    def find(self, i):
        while self.parent[i] != i:
            self.parent[i] = self.parent[self.parent[i]]
            i = self.parent[i]
        return i

    def join(self, a, b):
        self.parent[self.find(a)] = self.find(b)


def cells_of(x0, y0, x1, y1):
    for gx in range(x0 // CELL, x1 // CELL + 1):
        for gy in range(y0 // CELL, y1 // CELL + 1):
            yield gx, gy


def touches(a, b):
    return a[0] <= b[2] and b[0] <= a[2] and a[1] <= b[3] and b[1] <= a[3]


def segment_touches_box(p, q, b, slack):
    """Whether the segment p-q meets box b grown by slack on every side."""
    x0, y0, x1, y1 = b[0] - slack, b[1] - slack, b[2] + slack, b[3] + slack
    # Clip the segment to the box (Liang-Barsky).
    t0, t1 = 0.0, 1.0
    dx, dy = q[0] - p[0], q[1] - p[1]
    for d, lo, hi, v in ((dx, x0, x1, p[0]), (dy, y0, y1, p[1])):
        if d == 0:
            if v < lo or v > hi:
                return False
            continue
        ta, tb = (lo - v) / d, (hi - v) / d
        if ta > tb:
            ta, tb = tb, ta
        t0, t1 = max(t0, ta), min(t1, tb)
        if t0 > t1:
            return False
    return True


def markers(path):
    """geochk's markers per error layer: lists of polylines (nm)."""
    figs = {layer: [] for layer in LAYERS}
    for layer, pts in figures(path, set(LAYERS)):
        figs[layer].append([(round(float(x) * 1000), round(float(y) * 1000)) for x, y in pts])
    return {layer: join(figs[layer]) for layer in LAYERS}


def regions(path, array):
    """Magic's error boxes per check, merged into regions: (boxes, region of each box)."""
    boxes = {c: [] for c in CHECKS}
    nx, ny, pitch = array or (1, 1, 0)
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("|")
            if len(parts) != 3:
                continue
            m = re.match(r"layer (\d) (width|space)", parts[1])
            if not m:
                continue
            check = "l%s.%s" % (m.group(1), m.group(2))
            x0, y0, x1, y1 = (int(v) for v in parts[2].split())
            for i in range(nx):
                for j in range(ny):
                    dx, dy = i * pitch, j * pitch
                    if parts[0] == "TOP" and array and (x1 + dx > nx * pitch or y1 + dy > ny * pitch):
                        continue
                    boxes[check].append((x0 + dx, y0 + dy, x1 + dx, y1 + dy))
    out = {}
    for check, bl in boxes.items():
        u = Union(len(bl))
        grid = {}
        for i, b in enumerate(bl):
            for g in cells_of(*b):
                for j in grid.get(g, ()):
                    if touches(b, bl[j]):
                        u.join(i, j)
                grid.setdefault(g, []).append(i)
        out[check] = (bl, [u.find(i) for i in range(len(bl))], grid)
    return out


def main(argv):
    if len(argv) not in (3, 6):
        sys.stderr.write(__doc__)
        return 2
    mk = markers(argv[1])
    rg = regions(argv[2], tuple(int(a) for a in argv[3:6]) if len(argv) == 6 else None)
    for check, layer, slack in zip(CHECKS, LAYERS, DISTANCE):
        bl, region, grid = rg[check]
        hit_regions = set()
        unmatched = 0
        for marker in mk[layer]:
            found = False
            for pts in marker:
                segs = list(zip(pts, pts[1:])) or [(pts[0], pts[0])]
                for p, q in segs:
                    x0, x1 = sorted((p[0], q[0]))
                    y0, y1 = sorted((p[1], q[1]))
                    for g in cells_of(x0 - slack, y0 - slack, x1 + slack, y1 + slack):
                        for j in grid.get(g, ()):
                            if segment_touches_box(p, q, bl[j], slack):
                                hit_regions.add(region[j])
                                found = True
            if not found:
                unmatched += 1
        all_regions = set(region)
        print("MAGIC %s %d %d %d %d" % (check, len(mk[layer]), len(all_regions), unmatched,
                                        len(all_regions - hit_regions)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
