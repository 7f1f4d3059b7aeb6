#!/usr/bin/env python3
"""The textures scenario's texture and the texels it must give back, from the
guest tiling rules of the tiling models in tests/tools.

The texture is 256 x 256 texels of 8_8_8_8 in the tile mode given. Without a
texture file the model makes one: texel (x, y) holds the bytes R = x,
G = y, B = (7x + 13y) mod 256, A = 255 - ((x xor y) mod 256), each written at
the guest address the tiling rules give for (x, y). With a file, its bytes are
the texture's guest layout as they are.

Writes, into OUTDIR:
  layout    "pitch P size S": the layout's pitch in texels and guest size in bytes
  texture   the guest-layout bytes (only when no file was given)
  expected  the texels in linear order, row by row, R G B A bytes each

usage: textures_model.py TILE_MODE OUTDIR [TEXTURE_FILE]
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "tools"))

from tile_address_model import Surface  # noqa: E402
from tile_model import TILE_MODES, Refused, layout  # noqa: E402

SIZE = 256
BITS = 32
BYTES = BITS // 8


def texel(x, y):
    return bytes((x, y, (7 * x + 13 * y) % 256, 255 - ((x ^ y) % 256)))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    tile_mode = int(sys.argv[1])
    out = pathlib.Path(sys.argv[2])
    if tile_mode not in TILE_MODES:
        sys.exit(f"tile mode {tile_mode} is not one of the guest's")
    description = {"tile_mode": tile_mode, "bits": BITS, "bc": False, "pitch": SIZE,
                   "height": SIZE, "depth": 1, "layers": 1, "levels": 1, "samples": 1,
                   "pow2": False}
    try:
        levels, guest_size = layout(description)
    except Refused as refused:
        sys.exit(f"tile mode {tile_mode}: {refused}")
    _, pitch, height, _ = levels[0]
    surface = Surface(tile_mode, BITS, 1, pitch, height, 0)
    addresses = [[surface.address(x, y, 0) for x in range(SIZE)] for y in range(SIZE)]

    if len(sys.argv) == 4:
        guest = pathlib.Path(sys.argv[3]).read_bytes()
        if len(guest) < guest_size:
            sys.exit(f"{sys.argv[3]} holds {len(guest)} bytes; the layout needs {guest_size}")
        guest = guest[:guest_size]
    else:
        made = bytearray(guest_size)
        for y in range(SIZE):
            for x in range(SIZE):
                at = addresses[y][x]
                made[at:at + BYTES] = texel(x, y)
        guest = bytes(made)
        (out / "texture").write_bytes(guest)

    expected = bytearray()
    for y in range(SIZE):
        for x in range(SIZE):
            at = addresses[y][x]
            expected += guest[at:at + BYTES]
    (out / "expected").write_bytes(expected)
    (out / "layout").write_text(f"pitch {pitch} size {guest_size}\n")


if __name__ == "__main__":
    main()
