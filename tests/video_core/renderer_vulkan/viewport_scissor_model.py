"""The viewports and scissors of a draw from its registers, in float32.

Input, one case per line, all numbers decimal, floats as their 32-bit
patterns in hex: sx sy ox oy max_width max_height depth_unrestricted, then
PA_SC_SCREEN_SCISSOR_TL/BR, PA_SC_WINDOW_OFFSET, PA_SC_WINDOW_SCISSOR_TL/BR,
PA_SC_GENERIC_SCISSOR_TL/BR, PA_CL_VTE_CNTL, PA_CL_CLIP_CNTL,
PA_SC_MODE_CNTL_0, VGT_PRIMITIVE_TYPE, the 32 viewport-scissor words and
the 96 viewport words (hex).

Output per case: "V" and six float patterns per viewport, then "S" and
x y width height per scissor."""
import math
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return "%08x" % struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits(word):
    return struct.unpack("<f", struct.pack("<I", word))[0]


def s16(x):
    x &= 0xFFFF
    return x - 0x10000 if x & 0x8000 else x


def round_away(x):
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


def case(line):
    f = line.split()
    sx, sy, ox, oy = (from_bits(int(v, 16)) for v in f[0:4])
    max_w, max_h, unrestricted = int(f[4]), int(f[5]), int(f[6])
    (screen_tl, screen_br, window_offset, window_tl, window_br, generic_tl, generic_br,
     vte, clip, mode0, prim) = (int(v) for v in f[7:18])
    vport_scissors = [int(v) for v in f[18:50]]
    vport = [int(v, 16) for v in f[50:146]]

    wo = 0 if window_tl >> 31 else window_offset
    wx, wy = s16(wo), s16(wo >> 16)
    x15 = lambda v: v & 0x7FFF
    y15 = lambda v: (v >> 16) & 0x7FFF
    left = max(s16(screen_tl), s16(wx + x15(window_tl)), s16(wx + x15(generic_tl)))
    top = max(s16(screen_tl >> 16), s16(wy + y15(window_tl)), s16(wy + y15(generic_tl)))
    right = min(s16(screen_br), s16(wx + x15(window_br)), s16(wx + x15(generic_br)))
    bottom = min(s16(screen_br >> 16), s16(wy + y15(window_br)), s16(wy + y15(generic_br)))

    viewports, scissors = [], []
    for n in range(16):
        words = vport[6 * n:6 * n + 6]
        if from_bits(words[0]) == 0.0:
            continue
        xs, xo, ys, yo, zs, zo = (
            from_bits(words[i]) if (vte >> i) & 1 else (1.0 if i % 2 == 0 else 0.0)
            for i in range(6))
        min_depth = zo if (clip >> 19) & 1 else f32(zo - zs)
        max_depth = f32(zo + zs)
        if not unrestricted:
            min_depth = max(min_depth, 0.0)
            max_depth = min(max_depth, 1.0)
        if (clip >> 16) & 1 or prim == 17:
            x, y = 0.0, 0.0
            w, h = float(min(max_w, 16384)), float(min(max_h, 16384))
        else:
            x = f32(f32(f32(xo - xs) * sx) + ox)
            y = f32(f32(f32(yo - ys) * sy) + oy)
            w = f32(sx * f32(2.0 * xs))
            h = f32(sy * f32(2.0 * ys))
            if w < 0.0:
                # Same span, started from the other edge: widths are positive.
                x, w = f32(x + w), -w
        viewports.append((x, y, w, h, min_depth, max_depth))

        L, T, R, B = left, top, right, bottom
        if (mode0 >> 1) & 1:
            tl, br = vport_scissors[2 * n], vport_scissors[2 * n + 1]
            L = max(x15(tl), left)
            T = max(y15(tl), top)
            R = min(x15(br), max(right, 0))
            B = min(y15(br), max(bottom, 0))
        # Offsets below zero become zero; the extent counts from there.
        L, T = max(L, 0), max(T, 0)
        W = max(R, 0) - L
        H = max(B, 0) - T
        if sx == 1.0 and sy == 1.0:
            rect = (L, T, W, H)
        else:
            x0 = round_away(f32(L * sx))
            y0 = round_away(f32(T * sy))
            x1 = round_away(f32((W + L) * sx))
            y1 = round_away(f32((H + T) * sy))
            rect = (x0, y0, x1 - x0, y1 - y0)
        scissors.append((rect[0], rect[1], max(rect[2], 0), max(rect[3], 0)))
    if not viewports:
        viewports = [(-1.0, -1.0, 1.0, 1.0, 0.0, 1.0)]
        scissors = [(0, 0, 1, 1)]
    out = ["V"] + [bits(v) for viewport in viewports for v in viewport]
    out += ["S"] + [str(v) for scissor in scissors for v in scissor]
    return " ".join(out)


for line in sys.stdin:
    if line.strip():
        print(case(line))
