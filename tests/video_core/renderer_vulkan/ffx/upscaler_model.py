"""The upscaler's formulas, pixel by pixel, against the GPU's results.

Reads the frames a test wrote (inputs and the GPU's passes' outputs), and
for each frame recomputes
  - the dilated depth and motion and the reconstructed previous depth from
    the inputs;
  - the accumulated history and the output from the inputs, the GPU's
    first-pass images and the GPU's history of the frame before;
  - with sharpening on, the output from the GPU's accumulated history.
Pixels whose result depends on which side of a floor or comparison a
value within rounding of it falls are skipped and counted. Exits 1 on a
difference above 2e-3 (relative above 1), or when more than 2% are skipped.
"""
import math
import struct
import sys

TOLERANCE = 2e-3
DISOCCLUSION_DEPTH = 0.01
MAX_WEIGHT = 16.0
NO_DEPTH = 0xFFFFFFFF
MARGIN = 1e-4


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def near_integer(x):
    return abs(x - round(x)) < MARGIN


def luma(v):
    return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]


def to_working(v, pre, hdr):
    v = [c / pre for c in v]
    if hdr:
        v = [max(c, 0.0) for c in v]
        l = luma(v)
        v = [c / (1.0 + l) for c in v]
    return v


def from_working(v, pre, hdr):
    if hdr:
        d = max(1.0 - luma(v), 1.0 / 4096.0)
        v = [c / d for c in v]
    return [c * pre for c in v]


def clampi(x, lo, hi):
    return max(lo, min(hi, x))


def mix(a, b, t):
    return [x + (y - x) * t for x, y in zip(a, b)]


def bilinear(load, tx, ty):
    tx -= 0.5
    ty -= 0.5
    kx = math.floor(tx)
    ky = math.floor(ty)
    fx = tx - kx
    fy = ty - ky
    top = mix(load(kx, ky), load(kx + 1, ky), fx)
    bottom = mix(load(kx, ky + 1), load(kx + 1, ky + 1), fx)
    return mix(top, bottom, fy)


def rcas(load, x, y, sharpness):
    b = load(x, y - 1)
    d = load(x - 1, y)
    e = load(x, y)
    f = load(x + 1, y)
    h = load(x, y + 1)

    def rcp(v):
        return 1.0 / (v if v != 0.0 else 1.17549435e-38)

    lobe3 = []
    for c in range(3):
        mn4 = min(b[c], d[c], f[c], h[c])
        mx4 = max(b[c], d[c], f[c], h[c])
        hit_min = min(mn4, e[c]) * rcp(4.0 * mx4)
        hit_max = (1.0 - max(mx4, e[c])) * rcp(4.0 * mn4 - 4.0)
        lobe3.append(max(-hit_min, hit_max))
    lobe = max(-(0.25 - 1.0 / 16.0), min(max(lobe3), 0.0)) * sharpness

    def luma2(c):
        return c[2] * 0.5 + (c[0] * 0.5 + c[1])

    ls = [luma2(v) for v in (b, d, e, f, h)]
    bl, dl, el, fl, hl = ls
    noise = 0.25 * bl + 0.25 * dl + 0.25 * fl + 0.25 * hl - el
    noise = min(max(abs(noise) * rcp(max(ls) - min(ls)), 0.0), 1.0)
    lobe *= -0.5 * noise + 1.0
    rcp_l = 1.0 / (4.0 * lobe + 1.0)
    return [(lobe * b[c] + lobe * d[c] + lobe * h[c] + lobe * f[c] + e[c]) * rcp_l
            for c in range(3)]


class Reader:
    def __init__(self, path):
        with open(path) as f:
            self.words = f.read().split()
        self.at = 0

    def done(self):
        return self.at >= len(self.words)

    def word(self):
        self.at += 1
        return self.words[self.at - 1]

    def floats(self, n):
        self.at += n
        return [float(w) for w in self.words[self.at - n:self.at]]

    def ints(self, n):
        self.at += n
        return [int(w) for w in self.words[self.at - n:self.at]]


class Check:
    def __init__(self):
        self.worst = 0.0
        self.failures = []
        self.compared = 0
        self.skipped = 0

    def close(self, what, got, want):
        self.compared += 1
        error = abs(got - want) / max(1.0, abs(want))
        if not error <= TOLERANCE:
            if len(self.failures) < 20:
                self.failures.append(f"{what}: GPU {got}, model {want}")
        elif error > self.worst:
            self.worst = error


def check_frame(r, check, previous_history):
    rw, rh, uw, uh, hdr, valid, has_reactive, sharpen = r.ints(8)
    sharpness, pre, jx, jy, sx, sy = r.floats(6)
    frame = r.word()
    n = rw * rh
    m = uw * uh
    color = r.floats(4 * n)
    depth = r.floats(n)
    motion = r.floats(2 * n)
    reactive = r.floats(n) if has_reactive else None
    gpu_dd = r.floats(n)
    gpu_dm = r.floats(2 * n)
    gpu_rpd = r.ints(n)
    gpu_history = r.floats(4 * m)
    gpu_output = r.floats(4 * m)

    # First pass.
    rpd = [NO_DEPTH] * n
    ambiguous = set()
    for y in range(rh):
        for x in range(rw):
            at = (clampi(x - 1, 0, rw - 1), clampi(y - 1, 0, rh - 1))
            nearest = depth[at[1] * rw + at[0]]
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    q = (clampi(x + dx, 0, rw - 1), clampi(y + dy, 0, rh - 1))
                    value = depth[q[1] * rw + q[0]]
                    if value < nearest:
                        nearest = value
                        at = q
            p = y * rw + x
            check.close(f"{frame} dilated depth ({x},{y})", gpu_dd[p], nearest)
            a = at[1] * rw + at[0]
            check.close(f"{frame} dilated motion x ({x},{y})", gpu_dm[2 * p], f32(motion[2 * a] * sx))
            check.close(f"{frame} dilated motion y ({x},{y})", gpu_dm[2 * p + 1],
                        f32(motion[2 * a + 1] * sy))
            px = x + 0.5 + motion[2 * p] * sx
            py = y + 0.5 + motion[2 * p + 1] * sy
            if near_integer(px) or near_integer(py):
                for cx in (math.floor(px - MARGIN), math.floor(px + MARGIN)):
                    for cy in (math.floor(py - MARGIN), math.floor(py + MARGIN)):
                        ambiguous.add((cx, cy))
                continue
            qx = math.floor(px)
            qy = math.floor(py)
            if 0 <= qx < rw and 0 <= qy < rh:
                q = qy * rw + qx
                rpd[q] = min(rpd[q], bits(max(depth[p], 0.0)))
    for y in range(rh):
        for x in range(rw):
            if (x, y) in ambiguous:
                check.skipped += 1
                continue
            check.compared += 1
            if gpu_rpd[y * rw + x] != rpd[y * rw + x] and len(check.failures) < 20:
                check.failures.append(
                    f"{frame} previous depth ({x},{y}): GPU {gpu_rpd[y * rw + x]:#x}, "
                    f"model {rpd[y * rw + x]:#x}")

    # Second pass, over the GPU's first-pass images and history.
    def load_color(qx, qy):
        q = clampi(qy, 0, rh - 1) * rw + clampi(qx, 0, rw - 1)
        return to_working(color[4 * q:4 * q + 3], pre, hdr)

    def load_history(qx, qy):
        q = clampi(qy, 0, uh - 1) * uw + clampi(qx, 0, uw - 1)
        return previous_history[4 * q:4 * q + 3]

    to_render = (rw / uw, rh / uh)
    to_output = (uw / rw, uh / rh)
    results = [None] * m
    for oy in range(uh):
        for ox in range(uw):
            cx = (ox + 0.5) * to_render[0]
            cy = (oy + 0.5) * to_render[1]
            tx = cx + jx
            ty = cy + jy
            if near_integer(tx) or near_integer(ty):
                check.skipped += 1
                continue
            i = (clampi(math.floor(tx), 0, rw - 1), clampi(math.floor(ty), 0, rh - 1))
            ip = i[1] * rw + i[0]
            delta = (((i[0] + 0.5 - jx) - cx) * to_output[0], ((i[1] + 0.5 - jy) - cy) * to_output[1])
            w = math.exp(-8.0 * (delta[0] ** 2 + delta[1] ** 2))
            s = load_color(*i)
            lo = list(s)
            hi = list(s)
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    v = load_color(i[0] + dx, i[1] + dy)
                    lo = [min(a, b) for a, b in zip(lo, v)]
                    hi = [max(a, b) for a, b in zip(hi, v)]
            a = 0.0
            h = [0.0, 0.0, 0.0]
            skip = False
            if valid:
                px = ox + 0.5 + gpu_dm[2 * ip] * to_output[0]
                py = oy + 0.5 + gpu_dm[2 * ip + 1] * to_output[1]
                edges = (px, py, px * to_render[0], py * to_render[1])
                if any(near_integer(e) for e in edges):
                    skip = True
                elif 0.0 <= px < uw and 0.0 <= py < uh:
                    r_at = (clampi(math.floor(px * to_render[0]), 0, rw - 1),
                            clampi(math.floor(py * to_render[1]), 0, rh - 1))
                    b = gpu_rpd[r_at[1] * rw + r_at[0]]
                    limit = gpu_dd[ip] - DISOCCLUSION_DEPTH
                    hidden = False
                    if b != NO_DEPTH:
                        if abs(from_bits(b) - limit) < 1e-5:
                            skip = True
                        hidden = from_bits(b) < limit
                    if not hidden:
                        n_at = math.floor(py) * uw + math.floor(px)
                        a = previous_history[4 * n_at + 3]
                        h = bilinear(load_history, px, py)
                        h = [min(max(c, l), u) for c, l, u in zip(h, lo, hi)]
                        if has_reactive:
                            a *= 1.0 - reactive[ip]
            if skip:
                check.skipped += 1
                continue
            if a == 0.0:
                result = bilinear(load_color, tx, ty)
                weight = w
            else:
                result = [(hc * a + sc * w) / (a + w) for hc, sc in zip(h, s)]
                weight = min(a + w, MAX_WEIGHT)
            o = oy * uw + ox
            for c in range(3):
                check.close(f"{frame} history {'rgb'[c]} ({ox},{oy})", gpu_history[4 * o + c], result[c])
            check.close(f"{frame} history weight ({ox},{oy})", gpu_history[4 * o + 3], weight)
            results[o] = result
            if not sharpen:
                out = from_working(result, pre, hdr)
                for c in range(3):
                    check.close(f"{frame} output {'rgb'[c]} ({ox},{oy})", gpu_output[4 * o + c], out[c])

    # Sharpening, over the GPU's history.
    if sharpen:
        lobe_scale = 2.0 ** (-2.0 * (1.0 - sharpness))

        def load_accumulated(qx, qy):
            q = clampi(qy, 0, uh - 1) * uw + clampi(qx, 0, uw - 1)
            return gpu_history[4 * q:4 * q + 3]

        for oy in range(uh):
            for ox in range(uw):
                out = from_working(rcas(load_accumulated, ox, oy, lobe_scale), pre, hdr)
                o = oy * uw + ox
                for c in range(3):
                    check.close(f"{frame} sharpened {'rgb'[c]} ({ox},{oy})", gpu_output[4 * o + c], out[c])
    return gpu_history


def main():
    r = Reader(sys.argv[1])
    check = Check()
    history = None
    frames = 0
    while not r.done():
        if r.word() == "context":
            history = None
            continue
        history = check_frame(r, check, history)
        frames += 1
    print(f"{frames} frames, {check.compared} values compared, {check.skipped} skipped, "
          f"worst {check.worst:.2e}")
    for line in check.failures:
        print(line)
    if check.failures or check.skipped > 0.02 * check.compared or frames == 0:
        sys.exit(1)


main()
