#!/usr/bin/env python3
"""Model of the camera-motion pass and its debug overlay, in doubles.

A scene of known geometry (a wall, a tilted plane and sky) is seen by two
cameras. For each pixel the model follows the ray through the jittered pixel
centre to the surface it meets, gives the depth the scene stores there and
the motion to where that world point (or, for sky, that direction) lay in
the previous camera. The overlay's pictures follow from the same motion.

  reprojection translate|turn   the scene, its depth and the expected motion
  overlay                       the scene, three colour patterns and the
                                expected frame of each of six overlay runs
  log                           two cameras of exact values, then "text" and
                                the camera printout of the 200th overlay run

Values are printed as "<key> <values...>" lines; float32 values as 8-digit
hex of their bits, expected words as hex or "-" where a value lies too close
to a rounding edge to be compared.
"""
import math
import struct
import sys

NEAR = 0.1
FAR = 3000.0
WIDTH = 64
HEIGHT = 36


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def f32_hex(value):
    return "%08x" % struct.unpack("<I", struct.pack("<f", value))[0]


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def apply(m, v):
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]


def rotation(yaw, pitch, roll):
    """World-to-view rotation (rows are the camera's axes), angles in degrees."""
    y, p, r = (math.radians(a) for a in (yaw, pitch, roll))
    yaw_m = [[math.cos(y), 0, -math.sin(y)], [0, 1, 0], [math.sin(y), 0, math.cos(y)]]
    pitch_m = [[1, 0, 0], [0, math.cos(p), -math.sin(p)], [0, math.sin(p), math.cos(p)]]
    roll_m = [[math.cos(r), -math.sin(r), 0], [math.sin(r), math.cos(r), 0], [0, 0, 1]]
    return matmul(roll_m, matmul(pitch_m, yaw_m))


class Camera:
    def __init__(self, rot, position, p00, p11):
        self.rot = rot
        self.position = position
        p22 = FAR / (FAR - NEAR)
        self.proj = [p00, p11, p22, -p22 * NEAR]

    def to_view(self, world):
        return apply(self.rot, [w - c for w, c in zip(world, self.position)])

    def view_rows(self):
        t = apply(self.rot, self.position)
        return [self.rot[i] + [-t[i]] for i in range(3)]

    def inverse_rows(self):
        inv = [[self.rot[j][i] for j in range(3)] for i in range(3)]
        return [inv[i] + [self.position[i]] for i in range(3)]

    def line(self, name):
        values = sum(self.view_rows(), []) + sum(self.inverse_rows(), []) + self.proj
        return "camera %s %s" % (name, " ".join(f32_hex(v) for v in values))


# Planes as (point, normal, region test on the world point).
SURFACES = [
    ((0.0, 0.0, 5.0), (0.0, 0.0, 1.0), lambda w: w[0] < -0.4),
    ((0.0, 0.0, 8.0), (0.3, 0.1, -1.0), lambda w: -0.4 <= w[0] < 25.0 and w[1] < 0.3),
]


def hit(origin, direction):
    """Distance along `direction` to the nearest surface, or None for sky."""
    best = None
    for point, normal, inside in SURFACES:
        denom = sum(n * d for n, d in zip(normal, direction))
        if abs(denom) < 1e-9:
            continue
        t = sum(n * (p - o) for n, p, o in zip(normal, point, origin)) / denom
        world = [o + t * d for o, d in zip(origin, direction)]
        if t > 0 and inside(world) and (best is None or t < best):
            best = t
    return best


def project(camera, view, size):
    z = max(view[2], 1e-4)
    ndc = (view[0] * camera.proj[0] / z, view[1] * camera.proj[1] / z)
    return ((0.5 * ndc[0] + 0.5) * size[0], (0.5 - 0.5 * ndc[1]) * size[1])


class Pixel:
    pass


def trace(current, previous, jitter, size):
    """Per pixel, row-major: the stored depth (float32), the model's view
    depth and the motion in pixels."""
    inverse_rot = [[current.rot[j][i] for j in range(3)] for i in range(3)]
    pixels = []
    for y in range(size[1]):
        for x in range(size[0]):
            px = Pixel()
            px.uv = ((x + 0.5) / size[0], (y + 0.5) / size[1])
            scene = ((x + 0.5 - jitter[0]) / size[0], (y + 0.5 - jitter[1]) / size[1])
            ndc = (2 * scene[0] - 1, 1 - 2 * scene[1])
            view_dir = [ndc[0] / current.proj[0], ndc[1] / current.proj[1], 1.0]
            world_dir = apply(inverse_rot, view_dir)
            t = hit(current.position, world_dir)
            if t is None:
                px.sky = True
                px.depth = 1.0
                before = apply(previous.rot, world_dir)
            else:
                px.sky = False
                px.depth = f32(current.proj[2] + current.proj[3] / t)
                world = [c + t * d for c, d in zip(current.position, world_dir)]
                before = previous.to_view(world)
            # The view depth the pass rebuilds from the stored depth.
            px.z = 1.0 if px.sky else current.proj[3] / min(px.depth - current.proj[2], -1e-8)
            was = project(previous, before, size)
            px.motion = (was[0] - scene[0] * size[0], was[1] - scene[1] * size[1])
            pixels.append(px)
    return pixels


def scene_lines(current, previous, jitter, previous_jitter, pixels):
    return [
        "size %d %d" % (WIDTH, HEIGHT),
        previous.line("previous"),
        current.line("current"),
        "jitter %s %s" % (f32_hex(jitter[0]), f32_hex(jitter[1])),
        "previous_jitter %s %s" % (f32_hex(previous_jitter[0]), f32_hex(previous_jitter[1])),
        "depth " + " ".join(f32_hex(p.depth) for p in pixels),
    ]


def base_rotation():
    return rotation(20.0, -5.0, 0.0)


def reprojection(case):
    size = (WIDTH, HEIGHT)
    p11 = 1.2
    p00 = p11 * HEIGHT / WIDTH
    if case == "translate":
        previous = Camera(base_rotation(), [0.0, 0.0, 0.0], p00, p11)
        current = Camera(base_rotation(), [0.08, -0.04, 0.1], p00, p11)
    elif case == "turn":
        previous = Camera(base_rotation(), [0.0, 0.0, 0.0], p00 * 1.01, p11 * 1.01)
        current = Camera(rotation(21.0, -4.5, 0.5), [0.05, 0.03, 0.03], p00, p11)
    else:
        raise SystemExit("unknown case " + case)
    jitter = (f32(0.3), f32(-0.2))
    previous_jitter = (f32(-0.1), f32(0.4))
    pixels = trace(current, previous, jitter, size)
    for p in pixels:
        if max(abs(p.motion[0]), abs(p.motion[1])) >= 2.0:
            raise SystemExit("motion too large for half floats: %r" % (p.motion,))
    lines = scene_lines(current, previous, jitter, previous_jitter, pixels)
    lines.append("sky " + " ".join("1" if p.sky else "0" for p in pixels))
    lines.append("motion " + " ".join("%.9g %.9g" % p.motion for p in pixels))
    print("\n".join(lines))


def unorm(value):
    return int(math.floor(min(max(value, 0.0), 1.0) * 255.0 + 0.5))


def unpack(word):
    return [(word >> (8 * i)) & 0xFF for i in range(4)]


def pack(channels):
    return sum(c << (8 * i) for i, c in enumerate(channels))


def pattern(seed):
    return [pack([(x * 4 + seed * 40) & 255, (y * 7 + seed * 90) & 255,
                  (x * 3 + y * 5 + seed * 17) & 255, (x * y + 1 + seed * 60) & 255])
            for y in range(HEIGHT) for x in range(WIDTH)]


def near_edge(value, margin):
    return abs(value - round(value)) < margin


def overlay_run(mode, pixels, current, previous_words, jitter, previous_jitter):
    """The frame after one run, "-" where the model cannot tell a rounding."""
    out = []
    for i, p in enumerate(pixels):
        cur = unpack(current[i])
        if mode in (3, 4):
            fx = p.uv[0] * WIDTH + p.motion[0] + previous_jitter[0] - jitter[0]
            fy = p.uv[1] * HEIGHT + p.motion[1] + previous_jitter[1] - jitter[1]
            if near_edge(fx, 0.02) or near_edge(fy, 0.02):
                out.append("-")
                continue
            ix, iy = math.floor(fx), math.floor(fy)
            prev = [0, 0, 0, 255]
            if 0 <= ix < WIDTH and 0 <= iy < HEIGHT:
                prev = unpack(previous_words[iy * WIDTH + ix])
            if mode == 3:
                rgb = prev[:3]
            else:
                rgb = [unorm(abs(prev[c] - cur[c]) / 255.0 * 4.0) for c in range(3)]
            out.append("%08x" % pack(rgb + [cur[3]]))
        elif mode in (1, 2):
            v = p.depth if mode == 1 else p.z / 50.0
            if near_edge(4 * v, 1e-3) and 4 * v != round(4 * v):
                out.append("-")
                continue
            color = [4 * v - math.floor(4 * v), v, 1.0 if v < 0 else 0.0, 1.0]
            out.append("%08x" % pack([unorm(c) for c in color]))
        else:
            tint = ([0.0, 0.0, 0.3] if p.sky else
                    [0.5 + p.motion[0] / 128.0, 0.5 + p.motion[1] / 128.0, 0.5])
            rgb = [unorm(cur[c] / 255.0 * 0.25 + tint[c] * 0.75) for c in range(3)]
            out.append("%08x" % pack(rgb + [cur[3]]))
    return out


# (mode, pattern) of each run, in order; the first reads the zero-filled buffer.
OVERLAY_RUNS = [(3, "A"), (3, "B"), (4, "C"), (0, "A"), (1, "B"), (2, "C")]


def overlay():
    size = (WIDTH, HEIGHT)
    p11 = 1.2
    p00 = p11 * HEIGHT / WIDTH
    previous = Camera(base_rotation(), [0.0, 0.0, 0.0], p00, p11)
    current = Camera(rotation(23.0, -5.0, 0.0), [0.8, 0.2, 0.0], p00, p11)
    jitter = (f32(0.25), f32(-0.125))
    previous_jitter = (f32(-0.375), f32(0.25))
    pixels = trace(current, previous, jitter, size)
    patterns = {"A": pattern(0), "B": pattern(1), "C": pattern(2)}
    lines = scene_lines(current, previous, jitter, previous_jitter, pixels)
    for name, words in patterns.items():
        lines.append("pattern %s %s" % (name, " ".join("%08x" % w for w in words)))
    previous_words = [0] * (WIDTH * HEIGHT)
    for mode, name in OVERLAY_RUNS:
        words = patterns[name]
        result = overlay_run(mode, pixels, words, previous_words, jitter, previous_jitter)
        lines.append("run %d %s %s" % (mode, name, " ".join(result)))
        previous_words = words
    print("\n".join(lines))


def inverse_rows(rows):
    """The inverse of a rigid 3x4 transform."""
    rot = [[rows[j][i] for j in range(3)] for i in range(3)]
    t = apply(rot, [rows[i][3] for i in range(3)])
    return [rot[i] + [-t[i]] for i in range(3)]


def log():
    """Cameras whose products are exact in single precision."""
    previous = [[0.0, 0.0, 1.0, 1.5], [0.0, 1.0, 0.0, -2.25], [-1.0, 0.0, 0.0, 0.75]]
    current_view = [[1.0, 0.0, 0.0, -0.25], [0.0, 0.0, 1.0, 1.0], [0.0, -1.0, 0.0, 0.5]]
    current_inverse = inverse_rows(current_view)
    proj = [f32(1.5), f32(0.84375), f32(1.0001), f32(-0.10001)]
    prev_proj = [f32(1.25), f32(0.703125), f32(1.0001), f32(-0.10001)]
    flat = lambda rows: [v for row in rows for v in row]
    for name, view, inverse, projection in (
            ("previous", previous, inverse_rows(previous), prev_proj),
            ("current", current_view, current_inverse, proj)):
        print("camera %s %s" % (name, " ".join(f32_hex(v) for v in
                                              flat(view) + flat(inverse) + projection)))
    reproj = []
    for i in range(3):
        row = [sum(previous[i][k] * current_inverse[k][j] for k in range(3)) for j in range(3)]
        row.append(previous[i][3] + sum(previous[i][k] * current_inverse[k][3] for k in range(3)))
        reproj.append(row)
    text = ("Camera motion: proj %g %g %g %g prev %g %g %g %g\n"
            "  view  %8.4f %8.4f %8.4f %9.3f | %8.4f %8.4f %8.4f %9.3f | %8.4f %8.4f %8.4f %9.3f\n"
            "  reproj %8.4f %8.4f %8.4f %9.4f | %8.4f %8.4f %8.4f %9.4f | %8.4f %8.4f %8.4f %9.4f\n"
            "  depth %s %ux%u, frame %ux%u\n") % tuple(
                proj + prev_proj + flat(current_view) + flat(reproj) +
                ["D32Sfloat", 8, 8, 8, 8])
    print("text")
    sys.stdout.write(text)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "reprojection":
        reprojection(sys.argv[2])
    elif sys.argv[1:] == ["overlay"]:
        overlay()
    elif sys.argv[1:] == ["log"]:
        log()
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
