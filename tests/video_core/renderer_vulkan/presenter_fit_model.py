#!/usr/bin/env python3
"""Independent binary32 model of the presenter's two fits.

Reads lines written by the fit test:
  blit src_w src_h dst_w dst_h x y w h
  size width height ratio(hex float) expected_width expected_height
recomputes each result with every ratio and product rounded to binary32,
as the presenter computes them, and exits 1 on the first mismatch.
"""
import struct
import sys


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def trunc(value):
    return int(value)


def blit_fit(src_w, src_h, dst_w, dst_h):
    src_ratio = f32(f32(src_w) / f32(src_h))
    dst_ratio = f32(f32(dst_w) / f32(dst_h))
    if src_ratio > dst_ratio:
        height = trunc(f32(f32(dst_w) / src_ratio))
        return 0, ((dst_h - height) & 0xFFFFFFFF) >> 1, dst_w, height
    width = trunc(f32(src_ratio * f32(dst_h)))
    return ((dst_w - width) & 0xFFFFFFFF) >> 1, 0, width, dst_h


def game_size(width, height, ratio):
    if f32(f32(width) / f32(height)) > ratio:
        return max(trunc(f32(f32(height) * ratio)), 1), height
    return width, max(trunc(f32(f32(width) / ratio)), 1)


def main(path):
    checked = 0
    with open(path) as cases:
        for line in cases:
            fields = line.split()
            if fields[0] == "blit":
                args = [int(v) for v in fields[1:5]]
                got = tuple(int(v) for v in fields[5:9])
                want = blit_fit(*args)
            else:
                args = (int(fields[1]), int(fields[2]), f32(float.fromhex(fields[3])))
                got = (int(fields[4]), int(fields[5]))
                want = game_size(*args)
            if got != want:
                print(f"{line.strip()}: model gives {want}")
                return 1
            checked += 1
    if checked == 0:
        print("no cases")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
