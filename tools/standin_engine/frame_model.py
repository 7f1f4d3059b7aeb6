#!/usr/bin/env python3
"""The frame scenario's expected pictures, from the same scene description the
stand-in engine draws.

Rasterises each frame with pixel-centre sampling: a pixel is covered when its
centre lies inside a triangle; parameters are interpolated linearly (every w is
1); texture quads sample the 8 x 8 texture with point filtering; an exported
colour c becomes the byte round(c * 255), which the presentation gives back
unchanged (its sRGB decode and encode cancel).

Writes OUTDIR/frame-N.bin for frame N (from 1): per pixel, row by row, the
bytes R, G, B and a flags byte saying which comparison rules excuse it:
  bit 0  within one pixel of a primitive edge
  bit 1  within two pixels of a colour edge (a step of more than 3 levels)
  bit 2  outside the flat interiors: within three pixels of either edge

usage: frame_model.py SCENE.json WIDTH HEIGHT OUTDIR
"""
import json
import math
import pathlib
import sys

TOLERANCE = 3
PRIMITIVE_EDGE = 1
COLOUR_EDGE = 2
INTERIOR_MARGIN = 3


def triangles_of(draw, positions):
    """Vertex triples in drawing order for one instance."""
    order = draw.get("indices", list(range(len(positions))))
    if draw["primitive"] == "triangle_list":
        return [order[i:i + 3] for i in range(0, len(order) - 2, 3)]
    if draw["primitive"] == "triangle_strip":
        # Odd triangles swap two vertices to keep the winding; coverage and
        # interpolation do not depend on it.
        return [order[i:i + 3] for i in range(len(order) - 2)]
    raise ValueError(f"unknown primitive {draw['primitive']}")


class Frame:
    def __init__(self, width, height, scene):
        self.width = width
        self.height = height
        self.sx = width / scene["width"]
        self.sy = height / scene["height"]
        texture = scene["texture"]
        self.texels = [[texture["palette"][c] for c in row] for row in texture["rows"]]
        self.rows = [bytearray(width * 3) for _ in range(height)]
        self.edges = [0] * height  # bit masks of pixels near a primitive edge

    def fill(self, rgba):
        row = bytes(rgba[:3]) * self.width
        for y in range(self.height):
            self.rows[y][:] = row
        self.mark_edge((0, 0), (self.width, 0))
        self.mark_edge((self.width, 0), (self.width, self.height))
        self.mark_edge((self.width, self.height), (0, self.height))
        self.mark_edge((0, self.height), (0, 0))

    def mark_edge(self, a, b):
        """Marks the pixels whose centre is within PRIMITIVE_EDGE of segment ab."""
        r = PRIMITIVE_EDGE
        (ax, ay), (bx, by) = a, b
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy
        y0 = max(0, math.floor(min(ay, by) - r))
        y1 = min(self.height - 1, math.ceil(max(ay, by) + r))
        for y in range(y0, y1 + 1):
            cy = y + 0.5
            # The x range of the segment's band on this row, widened by r.
            if dy == 0:
                xs = (min(ax, bx), max(ax, bx))
            else:
                t0 = max(0.0, min(1.0, (cy - r - ay) / dy))
                t1 = max(0.0, min(1.0, (cy + r - ay) / dy))
                xs = sorted((ax + t0 * dx, ax + t1 * dx))
            x0 = max(0, math.floor(xs[0] - r - 1))
            x1 = min(self.width - 1, math.ceil(xs[1] + r))
            mask = 0
            for x in range(x0, x1 + 1):
                cx = x + 0.5
                t = 0.0 if length2 == 0 else ((cx - ax) * dx + (cy - ay) * dy) / length2
                t = max(0.0, min(1.0, t))
                ex, ey = ax + t * dx - cx, ay + t * dy - cy
                if ex * ex + ey * ey <= r * r:
                    mask |= 1 << x
            self.edges[y] |= mask

    def triangle(self, p, attributes, shade):
        (x0, y0), (x1, y1), (x2, y2) = p
        area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
        for i in range(3):
            self.mark_edge(p[i], p[(i + 1) % 3])
        if area == 0:
            return
        top = max(0, math.floor(min(y0, y1, y2)))
        bottom = min(self.height - 1, math.ceil(max(y0, y1, y2)))
        left = max(0, math.floor(min(x0, x1, x2)))
        right = min(self.width - 1, math.ceil(max(x0, x1, x2)))
        for y in range(top, bottom + 1):
            cy = y + 0.5
            row = self.rows[y]
            for x in range(left, right + 1):
                cx = x + 0.5
                # Barycentric weights of vertices 1 and 2.
                i = ((cx - x0) * (y2 - y0) - (x2 - x0) * (cy - y0)) / area
                j = ((x1 - x0) * (cy - y0) - (cx - x0) * (y1 - y0)) / area
                if i < 0 or j < 0 or i + j > 1:
                    continue
                value = [a0 + i * (a1 - a0) + j * (a2 - a0)
                         for a0, a1, a2 in zip(*attributes)]
                row[3 * x:3 * x + 3] = shade(value)

    def draw(self, draw):
        texture = draw["kind"] == "texture"
        for instance in range(draw.get("instances", 1)):
            step = instance * draw.get("instance_step", 0)
            positions = [((v[0] + step) * self.sx, v[1] * self.sy) for v in draw["vertices"]]
            for tri in triangles_of(draw, positions):
                points = [positions[k] for k in tri]
                if texture:
                    attributes = [draw["vertices"][k][2:4] for k in tri]
                    self.triangle(points, attributes, self.sample)
                else:
                    attributes = [[c / 255 for c in draw["vertices"][k][2:5]] for k in tri]
                    self.triangle(points, attributes, to_bytes)

    def sample(self, uv):
        size = len(self.texels)
        tx = min(size - 1, max(0, math.floor(uv[0] * size)))
        ty = min(size - 1, max(0, math.floor(uv[1] * size)))
        return bytes(self.texels[ty][tx][:3])

    def colour_edges(self):
        """Bit masks of the pixels beside a step of more than TOLERANCE levels."""
        masks = [0] * self.height
        w = self.width
        for y in range(self.height):
            row = self.rows[y]
            below = self.rows[y + 1] if y + 1 < self.height else None
            for x in range(w):
                p = row[3 * x:3 * x + 3]
                if x + 1 < w and row[3 * x + 3:3 * x + 6] != p and differs(p, row[3 * x + 3:3 * x + 6]):
                    masks[y] |= 3 << x
                if below is not None and below[3 * x:3 * x + 3] != p and differs(p, below[3 * x:3 * x + 3]):
                    masks[y] |= 1 << x
                    masks[y + 1] |= 1 << x
        return masks

    def flags(self):
        colour = dilate(self.colour_edges(), COLOUR_EDGE, self.width)
        either = [a | b for a, b in zip(self.edges, self.colour_edges())]
        outside = dilate(either, INTERIOR_MARGIN, self.width)
        out = bytearray(self.width * self.height * 4)
        for y in range(self.height):
            row = self.rows[y]
            for x in range(self.width):
                f = ((self.edges[y] >> x) & 1) | ((colour[y] >> x) & 1) << 1 | \
                    ((outside[y] >> x) & 1) << 2
                at = 4 * (y * self.width + x)
                out[at:at + 3] = row[3 * x:3 * x + 3]
                out[at + 3] = f
        return out


def differs(a, b):
    return any(abs(p - q) > TOLERANCE for p, q in zip(a, b))


def to_bytes(value):
    return bytes(min(255, max(0, math.floor(c * 255 + 0.5))) for c in value[:3])


def dilate(masks, r, width):
    full = (1 << width) - 1
    wide = []
    for m in masks:
        d = m
        for k in range(1, r + 1):
            d |= (m << k) | (m >> k)
        wide.append(d & full)
    out = []
    for y in range(len(wide)):
        d = 0
        for k in range(max(0, y - r), min(len(wide), y + r + 1)):
            d |= wide[k]
        out.append(d)
    return out


def render(scene, width, height, index):
    frame = Frame(width, height, scene)
    description = scene["frames"][index]
    frame.fill(description["clear"])
    for draw in description["draws"]:
        frame.draw(draw)
    return frame


def main():
    scene_path, width, height, out_dir = sys.argv[1:]
    scene = json.loads(pathlib.Path(scene_path).read_text())
    out = pathlib.Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    for index in range(len(scene["frames"])):
        frame = render(scene, int(width), int(height), index)
        (out / f"frame-{index + 1}.bin").write_bytes(frame.flags())


if __name__ == "__main__":
    main()
