"""GDSII Stream records for the layout generators of the tests and the
benchmarks: record framing, integers, the excess-64 real and names."""
import struct


def rec(rtype, dtype, payload=b""):
    return struct.pack(">HBB", 4 + len(payload), rtype, dtype) + payload


def i2(*v):
    return struct.pack(">%dh" % len(v), *v)


def i4(*v):
    return struct.pack(">%di" % len(v), *v)


def real8(x):
    # GDSII excess-64 base-16 real.
    if x == 0:
        return b"\0" * 8
    sign = 0
    if x < 0:
        sign, x = 0x80, -x
    exp = 64
    while x >= 1:
        x /= 16.0
        exp += 1
    while x < 1.0 / 16:
        x *= 16.0
        exp -= 1
    mant = int(x * (1 << 56) + 0.5)
    if mant >= 1 << 56:
        mant >>= 4
        exp += 1
    return bytes([sign | exp]) + mant.to_bytes(7, "big")


def name(s):
    b = s.encode()
    if len(b) % 2:
        b += b"\0"
    return b


DATE = i2(2026, 12, 17, 0, 0, 0) * 2
