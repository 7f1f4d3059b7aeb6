#!/usr/bin/env python3
"""Independent model of the image-descriptor hash.

Reads lines of "q0 q1 q2 q3 array depth storage" (hex words, 0/1 flags) and
prints one hash per line in hex.
"""
import sys

MASK = (1 << 64) - 1
K1 = 0x9E3779B97F4A7C15
K2 = 0xFF51AFD7ED558CCD


def image_hash(q, array, depth, storage):
    seed = ((array << 2 | depth << 1 | storage) * K1) & MASK
    h = ((q[0] ^ seed) * K2) & MASK
    for word in q[1:]:
        h = ((word ^ h ^ (h >> 32)) * K2) & MASK
    return h ^ (h >> 32)


for line in sys.stdin:
    fields = line.split()
    if not fields:
        continue
    q = [int(f, 16) for f in fields[:4]]
    flags = [int(f) for f in fields[4:7]]
    print(f"{image_hash(q, *flags):x}")
