#!/usr/bin/env python3
"""Upsampling constants and group counts, computed independently of the pass.

Arguments: groups of four sizes (input width, input height, output width,
output height). Prints one line per group: the 16 constant words in hex
(Const0 to Const3), then the group counts x and y. Every operation is
rounded to binary32, as the pass does it, in the order the formulas give.
"""
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return "%08x" % struct.unpack("<I", struct.pack("<f", x))[0]


def case(iw, ih, ow, oh):
    iw, ih, ow, oh = float(iw), float(ih), float(ow), float(oh)
    r_ow, r_oh = f32(1.0 / ow), f32(1.0 / oh)
    r_iw, r_ih = f32(1.0 / iw), f32(1.0 / ih)
    const0 = [f32(iw * r_ow), f32(ih * r_oh),
              f32(f32(f32(0.5 * iw) * r_ow) - 0.5), f32(f32(f32(0.5 * ih) * r_oh) - 0.5)]
    const1 = [r_iw, r_ih, r_iw, f32(-1.0 * r_ih)]
    const2 = [f32(-1.0 * r_iw), f32(2.0 * r_ih), r_iw, f32(2.0 * r_ih)]
    const3 = [f32(0.0 * r_iw), f32(4.0 * r_ih), 0.0, 0.0]
    words = [bits(v) for v in const0 + const1 + const2 + const3]
    groups = [(int(ow) + 15) // 16, (int(oh) + 15) // 16]
    return " ".join(words + [str(g) for g in groups])


def main():
    sizes = [int(a) for a in sys.argv[1:]]
    for i in range(0, len(sizes), 4):
        print(case(*sizes[i:i + 4]))


if __name__ == "__main__":
    main()
