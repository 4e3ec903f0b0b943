#!/usr/bin/env python3
"""Counts geochk's error figures per error layer of a result command file,
joining the figures that continue each other across panel seams.

  count_errors.py OUT.CMD LAYER...

geochk traces the error lines of each panel into figures and writes them
panel by panel, so an error whose lines run over a seam leaves one figure on
each side of it, ending at the same point on the seam.  A one-panel run
would have drawn one figure there; two open figures that share an end point
are counted once here, as the tracer joins two lines that meet end to end,
and so are two polygons (the pieces of a boolean error layer) that a seam
cut, which share a stretch of edge.
Prints one count per layer, in the order given.
"""
import re
import sys


def figures(path, layers):
    """Yields (layer, points) for every ADD item on one of the layers."""
    item = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if item is not None:
                item += " " + line.rstrip("&")
            elif line.startswith("ADD "):
                m = re.match(r"ADD [A-Z]+ LAYER=(\d+) ", line)
                if m and int(m.group(1)) in layers:
                    item = line.rstrip("&")
            if item is not None and not line.endswith("&"):
                layer = int(re.match(r"ADD [A-Z]+ LAYER=(\d+) ", item).group(1))
                pts = re.findall(r"\(([^()]*)\)", item.split(" AT ", 1)[1])
                yield layer, [tuple(p.split(",")) for p in pts]
                item = None


def join(figs):
    """Groups the figures of one layer that continue each other: a list of
    lists of figures, one per marker."""
    parent = list(range(len(figs)))

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    # Rings (the pieces of a layer written as polygons) that a seam cut:
    # two rings with a stretch of an axis-parallel edge in common.
    edges = {}
    for i, pts in enumerate(figs):
        if not (len(pts) > 2 and pts[0] == pts[-1]):
            continue
        q = [(round(float(x) * 1000), round(float(y) * 1000)) for x, y in pts]
        for (x0, y0), (x1, y1) in zip(q, q[1:]):
            if x0 == x1 and y0 != y1:
                edges.setdefault(("x", x0), []).append((min(y0, y1), max(y0, y1), i))
            elif y0 == y1 and x0 != x1:
                edges.setdefault(("y", y0), []).append((min(x0, x1), max(x0, x1), i))
    for spans in edges.values():
        spans.sort()
        reach, owner = None, None
        for a, b, i in spans:
            if reach is not None and a < reach and owner != i:
                parent[find(i)] = find(owner)
            if reach is None or b > reach:
                reach, owner = b, i
    # Ends of open figures, by point; a ring has no free end to join.
    ends = {}
    for i, pts in enumerate(figs):
        if len(pts) > 2 and pts[0] == pts[-1]:
            continue
        for p in (pts[0], pts[-1]):
            ends.setdefault(p, []).append(i)
    for owners in ends.values():
        # The tracer pairs the lines at a point two by two; so does this.
        for a, b in zip(owners[0::2], owners[1::2]):
            parent[find(a)] = find(b)
    groups = {}
    for i, pts in enumerate(figs):
        groups.setdefault(find(i), []).append(pts)
    return list(groups.values())


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    layers = [int(a) for a in argv[2:]]
    figs = {layer: [] for layer in layers}
    for layer, pts in figures(argv[1], set(layers)):
        figs[layer].append(pts)
    print(" ".join(str(len(join(figs[layer]))) for layer in layers))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
