#!/usr/bin/env python3
"""Counts of an extracted netlist (.EXT) with every subcircuit placement
replaced by its circuit's devices, for the extraction benchmark:

    ext_counts.py OUT.EXT

prints "<transistors> <nets> <placements> <circuits>": the transistors (PMOS
and NMOS), the distinct nets on their pins, the subcircuit placements and the
circuits of the file.  A subcircuit node that no connection of its placement
names is a net of that placement alone."""
import struct
import sys


def main(path):
    d = open(path, "rb").read()
    top, ctp, nck, dtp, ndev = struct.unpack_from("<iiiii", d, 100)
    names = [d[dtp + 44 * k:dtp + 44 * k + 36].split(b"\0")[0].decode() for k in range(ndev)]
    circuits = {}
    for t in range(nck):
        no, start, nrec = struct.unpack_from("<iii", d, ctp + 68 * t + 36)
        if nrec == 0:
            continue
        devs, insts, p = [], [], start
        for _ in range(nrec):
            kind, length = d[p], struct.unpack_from("<i", d, p + 4)[0]
            if kind == 2:
                pins, ty = struct.unpack_from("<Hh", d, p + 8)
                devs.append((names[ty], struct.unpack_from("<%di" % pins, d, p + 52)))
            elif kind == 7:
                ct, num, _, nl, nc = struct.unpack_from("<iiiii", d, p + 8)
                q = p + 33 + nl
                insts.append((ct, num, [struct.unpack_from("<ii", d, q + 8 * i) for i in range(nc)]))
            p += length
        circuits[t] = (devs, insts)
    nets, counts = set(), [0, 0]
    # Iterative walk: (circuit, prefix, node map of the placement).
    stack = [(top, "", None)]
    while stack:
        t, prefix, joined = stack.pop()
        name = (lambda n: str(n)) if joined is None else \
            (lambda n, j=joined, pre=prefix: j.get(n, pre + ":%d" % n))
        devs, insts = circuits[t]
        for dev, pins in devs:
            if dev in ("PMOS", "NMOS"):
                counts[0] += 1
                nets.update(name(n) for n in pins)
        for ct, num, conns in insts:
            counts[1] += 1
            stack.append((ct, prefix + "/%d" % num, {sub: name(par) for par, sub in conns}))
    print(counts[0], len(nets), counts[1], len(circuits))


if __name__ == "__main__":
    main(sys.argv[1])
