#!/usr/bin/env python3
"""Writes the launcher's carried pictures (background, title logo, the two
platform badges and the two images of the shader meter) as PNG files into a
folder. Standard library only, and the same bytes on every run.

Usage: generate_artwork.py OUTPUT_FOLDER
"""
import os
import struct
import sys
import zlib


def png(width, height, rows, alpha):
    """A PNG of 8-bit RGB or RGBA rows (each a bytes object without filter byte)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    colour_type = 6 if alpha else 2
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def background():
    """Night sky: dark blue at the top to a warm horizon, one colour per row."""
    width, height = 1920, 1080
    rows = [bytes(mix((8, 12, 32), (92, 48, 40), y / (height - 1))) * width for y in range(height)]
    return png(width, height, rows, alpha=False)


def logo():
    """A gold bar with a darker frame on a transparent field."""
    width, height = 1022, 366
    rows = []
    for y in range(height):
        if 60 <= y < 306:
            edge = y < 76 or y >= 290
            inner = bytes((120, 80, 20, 255)) if edge else bytes(mix((250, 210, 90), (190, 130, 30), (y - 60) / 245)) + b"\xff"
            row = b"\x00\x00\x00\x00" * 40 + inner * (width - 80) + b"\x00\x00\x00\x00" * 40
        else:
            row = b"\x00\x00\x00\x00" * width
        rows.append(row)
    return png(width, height, rows, alpha=True)


def window_badge():
    """Four blue panes with a transparent cross between them."""
    rows = []
    for y in range(48):
        row = bytearray()
        for x in range(48):
            gap = 22 <= x < 26 or 22 <= y < 26 or x < 4 or x >= 44 or y < 4 or y >= 44
            row += b"\x00\x00\x00\x00" if gap else bytes((0, 120, 215, 255))
        rows.append(bytes(row))
    return png(48, 48, rows, alpha=True)


def penguin_badge():
    """A black oval body with a white belly and a yellow beak."""
    rows = []
    for y in range(48):
        row = bytearray()
        for x in range(48):
            body = ((x - 24) / 16) ** 2 + ((y - 26) / 20) ** 2 <= 1
            belly = ((x - 24) / 9) ** 2 + ((y - 30) / 13) ** 2 <= 1
            beak = abs(x - 24) <= 3 and 14 <= y <= 17
            if beak:
                row += bytes((250, 190, 20, 255))
            elif belly:
                row += bytes((245, 245, 245, 255))
            elif body:
                row += bytes((20, 20, 24, 255))
            else:
                row += b"\x00\x00\x00\x00"
        rows.append(bytes(row))
    return png(48, 48, rows, alpha=True)


def meter(lit):
    """A shield-shaped emblem, glowing red when lit and grey when not."""
    width, height = 156, 220
    top, bottom = ((255, 90, 40), (140, 10, 10)) if lit else ((90, 90, 96), (40, 40, 44))
    rows = []
    for y in range(height):
        half = 70 if y < 130 else max(0, 70 - (y - 130) * 70 // 80)
        colour = bytes(mix(top, bottom, y / (height - 1))) + b"\xff"
        row = bytearray()
        for x in range(width):
            row += colour if abs(x - 78) < half and 8 <= y < 212 else b"\x00\x00\x00\x00"
        rows.append(bytes(row))
    return png(width, height, rows, alpha=True)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    pictures = {
        "background.png": background(),
        "title_logo.png": logo(),
        "win.png": window_badge(),
        "tux.png": penguin_badge(),
        "meter_full.png": meter(True),
        "meter_empty.png": meter(False),
    }
    for name, data in pictures.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
