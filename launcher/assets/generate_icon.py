#!/usr/bin/env python3
"""Writes the launcher icon: a 512x512 RGBA PNG of a white "Z" on a round,
dark-blue to teal badge, transparent around it. Standard library only, and
the same bytes on every run.

Usage: generate_icon.py OUTPUT.png
"""
import math
import struct
import sys
import zlib

SIZE = 512
CENTRE = SIZE / 2
RADIUS = 240.0
TOP = (18, 32, 74)       # badge colour at the top
BOTTOM = (0, 150, 160)   # and at the bottom
STROKE = 44.0            # thickness of the Z's strokes
Z_LEFT, Z_RIGHT = 150.0, 362.0
Z_TOP, Z_BOTTOM = 146.0, 366.0


def coverage(distance):
    """Anti-aliased coverage of a pixel whose centre lies `distance` outside a shape."""
    return min(1.0, max(0.0, 0.5 - distance))


def box_distance(x, y, left, top, right, bottom):
    dx = max(left - x, 0.0, x - right)
    dy = max(top - y, 0.0, y - bottom)
    inside = min(x - left, right - x, y - top, bottom - y)
    return math.hypot(dx, dy) if inside < 0 else -inside


def segment_distance(x, y, ax, ay, bx, by, half_width):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(x - (ax + t * vx), y - (ay + t * vy)) - half_width


def z_distance(x, y):
    top_bar = box_distance(x, y, Z_LEFT, Z_TOP, Z_RIGHT, Z_TOP + STROKE)
    bottom_bar = box_distance(x, y, Z_LEFT, Z_BOTTOM - STROKE, Z_RIGHT, Z_BOTTOM)
    diagonal = segment_distance(x, y, Z_RIGHT - STROKE / 2, Z_TOP + STROKE,
                                Z_LEFT + STROKE / 2, Z_BOTTOM - STROKE, STROKE / 2)
    return min(top_bar, bottom_bar, diagonal)


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    badge = coverage(math.hypot(px - CENTRE, py - CENTRE) - RADIUS)
    if badge == 0.0:
        return (0, 0, 0, 0)
    t = py / SIZE
    colour = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
    mark = coverage(z_distance(px, py))
    colour = [c + (255 - c) * mark for c in colour]
    return tuple(int(round(c)) for c in colour) + (int(round(255 * badge)),)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)  # filter type 0 per row
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            row.extend(pixel(x, y))
        rows.append(row)
    with open(sys.argv[1], "wb") as out:
        out.write(png(rows))


if __name__ == "__main__":
    main()
