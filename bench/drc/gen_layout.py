#!/usr/bin/env python3
"""Writes GDSII test layouts for the design rule check benchmark.

  gen_layout.py flat N OUT.gds      N rectangles on layers 1, 2 and 3, flat
  gen_layout.py array NX NY OUT.gds one cell of 50 rectangles arrayed NX x NY

Units: 1 nm database unit, 1 um user unit.  The rectangles are sized and
spaced around the benchmark's rules (layer 1 width/space 0.10/0.10 um,
layer 2 0.12/0.12, layer 3 0.15/0.15) so that a few percent of them break a
width or a spacing rule, as a real layout under repair does, and layers 1
and 2 overlap often enough for AND and NOT to have real work.  The same
seed gives the same layout.
"""
import random
import os
import sys

RULES = {1: (100, 100), 2: (120, 120), 3: (150, 150)}  # nm: width, space


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data"))
from gdsrec import DATE, i2, i4, name, real8, rec  # noqa: E402



def header(out, lib):
    out.write(rec(0x00, 0x02, i2(600)))
    out.write(rec(0x01, 0x02, DATE))
    out.write(rec(0x02, 0x06, name(lib)))
    out.write(rec(0x03, 0x05, real8(0.001) + real8(1e-9)))


def begin_struct(out, s):
    out.write(rec(0x05, 0x02, DATE))
    out.write(rec(0x06, 0x06, name(s)))


def box(out, layer, x0, y0, x1, y1):
    out.write(rec(0x08, 0x00))
    out.write(rec(0x0D, 0x02, i2(layer)))
    out.write(rec(0x0E, 0x02, i2(0)))
    out.write(rec(0x10, 0x03, i4(x0, y0, x1, y0, x1, y1, x0, y1, x0, y0)))
    out.write(rec(0x11, 0x00))


def end_struct(out):
    out.write(rec(0x07, 0x00))


def trailer(out):
    out.write(rec(0x04, 0x00))


def rect_size(rng, layer):
    w, s = RULES[layer]
    # 3 % of the rectangles are too narrow.
    if rng.random() < 0.03:
        width = rng.randint(w // 2, w - 10)
    else:
        width = rng.randint(w, 3 * w)
    length = rng.randint(2 * w, 8 * w)
    return (width, length) if rng.random() < 0.5 else (length, width)


def gap(rng, layer):
    w, s = RULES[layer]
    # 3 % of the gaps are too small.
    if rng.random() < 0.03:
        return rng.randint(s // 2, s - 10)
    return rng.randint(s, 3 * s)


def row_layout(rng, layer, count, x0, y0, width):
    """count rectangles in rows from (x0, y0) within the given width."""
    out = []
    x, y, row_h = x0, y0, 0
    for _ in range(count):
        w, h = rect_size(rng, layer)
        if x + w > x0 + width:
            x = x0
            y += row_h + gap(rng, layer)
            row_h = 0
        out.append((x, y, x + w, y + h))
        x += w + gap(rng, layer)
        row_h = max(row_h, h)
    return out


def flat(n, path):
    rng = random.Random(1)
    per = n // 3
    side = int((per ** 0.5) * 900)  # nm, so that the layers cover about the same area
    with open(path, "wb") as f:
        header(f, "FLATLIB")
        begin_struct(f, "TOP")
        for layer in (1, 2, 3):
            k = per if layer < 3 else n - 2 * per
            for r in row_layout(rng, layer, k, 0, 0, side):
                box(f, layer, *r)
        end_struct(f)
        trailer(f)


def array(nx, ny, path):
    rng = random.Random(2)
    pitch = 6000
    with open(path, "wb") as f:
        header(f, "ARRAYLIB")
        begin_struct(f, "CELL")
        rects = []
        for layer, k in ((1, 20), (2, 18), (3, 12)):
            rects += [(layer, r) for r in row_layout(rng, layer, k, 200, 200, 5400)]
        # The first rectangle of layer 1 reaches across the cell edge to 50 nm
        # short of its neighbour's copy: a spacing error between placements.
        layer, (x0, y0, x1, y1) = rects[0]
        rects[0] = (layer, (x0, y0, pitch + x0 - 50, y1))
        for layer, r in rects:
            box(f, layer, *r)
        end_struct(f)
        begin_struct(f, "TOP")
        f.write(rec(0x0B, 0x00))
        f.write(rec(0x12, 0x06, name("CELL")))
        f.write(rec(0x13, 0x02, i2(nx, ny)))
        f.write(rec(0x10, 0x03, i4(0, 0, nx * pitch, 0, 0, ny * pitch)))
        f.write(rec(0x11, 0x00))
        end_struct(f)
        trailer(f)


def main(argv):
    if len(argv) == 4 and argv[1] == "flat":
        flat(int(argv[2]), argv[3])
    elif len(argv) == 5 and argv[1] == "array":
        array(int(argv[2]), int(argv[3]), argv[4])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
