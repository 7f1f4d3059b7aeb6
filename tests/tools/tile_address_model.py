#!/usr/bin/env python3
"""A model of the guest GPU's texel addresses in micro- and macro-tiled surfaces, written
from the addressing rules and the tiling tables of tile_model.py, checked against
`zyrn-tile addr`; then `zyrn-tile tile` and `detile` are checked to undo each other and to
put every texel where the model says.

For every tile mode and texel width it describes surfaces whose pitch holds one, two or
several macro tiles, slice counts that reach the 3D pipe and bank rotations, 1 to 8 samples
and non-zero bank swizzles, and compares the address of many texels.

Run: tile_address_model.py --tool path/to/zyrn-tile [--seed 1] [--jobs 4]
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

from tile_model import (ARRAY_MODES, MACRO_TILE_MODES, MAX_U32, THIN3D_THIN_PRT, TILE_MODES,
                        Refused, layout, macro_tile_mode, tile_split)

WIDTHS = [8, 16, 32, 64, 96, 128]
PRT_ARRAY_MODES = {5, 6, 9, 10, 11, 15}
TILED_3D = {12, 13, 14}


def u32(value):
    return value & MAX_U32


def bit(value, index):
    return (value >> index) & 1


def pixel_index(micro_mode, bits, thickness, x, y, z):
    x0, x1, x2 = bit(x, 0), bit(x, 1), bit(x, 2)
    y0, y1, y2 = bit(y, 0), bit(y, 1), bit(y, 2)
    z0, z1, z2 = bit(z, 0), bit(z, 1), bit(z, 2)
    p = [0] * 9
    if micro_mode == 0:
        table = {8: [x0, x1, x2, y1, y0, y2], 16: [x0, x1, x2, y0, y1, y2],
                 32: [x0, x1, y0, x2, y1, y2], 64: [x0, y0, x1, x2, y1, y2],
                 128: [y0, x0, x1, x2, y1, y2]}
        p[:6] = table.get(bits, [0] * 6)
    elif micro_mode in (1, 2):
        p[:6] = [x0, y0, x1, y1, x2, y2]
    else:
        table = {8: [x0, y0, x1, y1, z0, z1], 16: [x0, y0, x1, y1, z0, z1],
                 32: [x0, y0, x1, z0, y1, z1], 64: [x0, y0, z0, x1, y1, z1],
                 128: [x0, y0, z0, x1, y1, z1]}
        p[:6] = table.get(bits, [0] * 6)
        p[6], p[7] = x2, y2
        p[8] = z2 if thickness == 8 else 0
    return sum(value << i for i, value in enumerate(p))


class Surface:
    """Level 0 of a surface: its tiling parameters as the tile manager derives them."""

    def __init__(self, tile_mode, bits, samples, pitch, height, bank_swizzle):
        self.array_mode, self.micro_mode, self.pipe_config = TILE_MODES[tile_mode][:3]
        self.macro, _, self.thickness = ARRAY_MODES[self.array_mode]
        self.bits, self.samples = bits, samples
        self.pitch, self.height = pitch, height
        self.swizzle = bank_swizzle
        if not self.macro:
            return
        self.split = tile_split(tile_mode, bits)
        # Addresses take the macro-tile mode by the plain rule, which counts only partially
        # resident array modes as such; the layout's own rule also counts Thin3DThinPrt.
        mode = macro_tile_mode(tile_mode, bits, samples)
        if tile_mode == THIN3D_THIN_PRT:
            mode -= 8
        self.bank_width, self.bank_height, self.banks, self.aspect = MACRO_TILE_MODES[mode][:4]
        self.pipes = 2 if self.pipe_config == 0 else 8
        self.pipe_bits = 1 if self.pipe_config == 0 else 3
        self.bank_bits = self.banks.bit_length() - 1

    def element(self, x, y, slice_):
        index = pixel_index(self.micro_mode, self.bits, self.thickness, x, y, slice_)
        if self.micro_mode == 2:
            return u32(index * self.bits * self.samples) // 8
        return u32(index * self.bits) // 8

    def micro_tile_bytes(self):
        return u32(64 * self.thickness * self.bits * self.samples) // 8

    def micro_address(self, x, y, slice_):
        slice_bytes = u32(self.pitch * self.height * self.thickness * self.bits * self.samples
                          + 7) // 8
        tile = (y // 8) * (self.pitch // 8) + x // 8
        return u32((slice_ // self.thickness) * slice_bytes + tile * self.micro_tile_bytes()
                   + self.element(x, y, slice_))

    def pipe(self, x, y, slice_):
        x3, x4, x5 = (bit(x // 8, i) for i in range(3))
        y3, y4, y5 = (bit(y // 8, i) for i in range(3))
        p = (0, 0, 0)
        if self.pipe_config == 0:
            p = (x3 ^ y3, 0, 0)
        elif self.pipe_config == 10:
            p = (x4 ^ y3 ^ x5, x3 ^ y4, x5 ^ y5)
        elif self.pipe_config == 12:
            p = (x3 ^ y3 ^ x4, x4 ^ y4, x5 ^ y5)
        pipe = p[0] | p[1] << 1 | p[2] << 2
        swizzle = 0
        if self.array_mode in TILED_3D:
            swizzle = max(1, self.pipes // 2 - 1) * (slice_ // self.thickness)
        return pipe ^ (swizzle & (self.pipes - 1))

    def bank(self, x, y, slice_, split_slice):
        tx = (x // 8) // (self.bank_width * self.pipes)
        ty = (y // 8) // self.bank_height
        x3, x4, x5, x6 = (bit(tx, i) for i in range(4))
        y3, y4, y5, y6 = (bit(ty, i) for i in range(4))
        b = {16: (x3 ^ y6, x4 ^ y5 ^ y6, x5 ^ y4, x6 ^ y3),
             8: (x3 ^ y5, x4 ^ y4 ^ y5, x5 ^ y3, 0),
             4: (x3 ^ y4, x4 ^ y3, 0, 0),
             2: (x3 ^ y3, 0, 0, 0)}.get(self.banks, (0, 0, 0, 0))
        bank = b[0] | b[1] << 1 | b[2] << 2 | b[3] << 3
        group = slice_ // self.thickness
        rotation = 0
        if self.array_mode in (4, 7, 8):
            rotation = (self.banks // 2 - 1) * group
        elif self.array_mode in TILED_3D:
            rotation = max(1, self.pipes // 2 - 1) * group // self.pipes
        split_rotation = 0
        if self.array_mode in (4, 6, 11, 12):
            split_rotation = (self.banks // 2 + 1) * split_slice
        return ((bank ^ u32(self.swizzle + rotation)) ^ split_rotation) & (self.banks - 1)

    def macro_address(self, x, y, slice_):
        element = self.element(x, y, slice_)
        micro_bytes = self.micro_tile_bytes()
        slices_per_tile, split_slice = 1, 0
        if micro_bytes > self.split and self.thickness == 1:
            slices_per_tile = micro_bytes // self.split
            split_slice = element // self.split
            element %= self.split
            micro_bytes = self.split
        macro_pitch = 8 * self.bank_width * self.pipes * self.aspect
        macro_height = 8 * self.bank_height * self.banks // self.aspect
        macro_bytes = u32(micro_bytes * (macro_pitch // 8) * (macro_height // 8)) // \
            (self.pipes * self.banks)
        per_row = self.pitch // macro_pitch
        macro_offset = u32(((y // macro_height) * per_row + x // macro_pitch) * macro_bytes)
        slice_bytes = u32(per_row * (self.height // macro_height) * macro_bytes)
        slice_offset = u32(slice_bytes * (split_slice + slices_per_tile *
                                          (slice_ // self.thickness)))
        tile_offset = u32((((y // 8) % self.bank_height) * self.bank_width +
                           ((x // 8) // self.pipes) % self.bank_width) * micro_bytes)
        total = u32(slice_offset + macro_offset + element + tile_offset)
        if self.array_mode in PRT_ARRAY_MODES:
            x, y = x % macro_pitch, y % macro_height
        pipe = self.pipe(x, y, slice_)
        bank = self.bank(x, y, slice_, split_slice)
        return u32((total & 255) | pipe << 8 | bank << (8 + self.pipe_bits) |
                   (total >> 8) << (8 + self.pipe_bits + self.bank_bits))

    def address(self, x, y, slice_):
        if self.array_mode in (0, 1):
            return u32(((slice_ * self.height + y) * self.pitch + x) * self.bits // 8)
        if self.macro:
            return self.macro_address(x, y, slice_)
        return self.micro_address(x, y, slice_)


def description(case):
    return {"tile_mode": case["tile_mode"], "bits": case["bits"], "bc": False,
            "pitch": case["width"], "height": case["height"],
            "depth": case["slices"] if case["volume"] else 1,
            "layers": 1 if case["volume"] else case["slices"], "levels": 1,
            "samples": case["samples"], "pow2": False}


def surface_args(case):
    args = ["--tile-mode", str(case["tile_mode"]), "--bpp", str(case["bits"]),
            "--width", str(case["width"]), "--height", str(case["height"]),
            "--slices", str(case["slices"]), "--samples", str(case["samples"]),
            "--bank-swizzle", str(case["swizzle"])]
    return args + (["--volume"] if case["volume"] else [])


def check_addresses(tool, case, rng):
    """None when the tool agrees with the model, else a message."""
    try:
        levels, _ = layout(description(case))
    except Refused:
        return None
    _, pitch, height, _ = levels[0]
    slices = case["slices"]
    if case["volume"]:
        thickness = ARRAY_MODES[TILE_MODES[case["tile_mode"]][0]][2]
        slices = (slices + thickness - 1) // thickness * thickness
    surface = Surface(case["tile_mode"], case["bits"], case["samples"], pitch, height,
                      case["swizzle"])
    points = {(0, 0, 0), (pitch - 1, height - 1, slices - 1)}
    for _ in range(200):
        points.add((rng.randrange(pitch), rng.randrange(height), rng.randrange(slices)))
    points = sorted(points)
    text = "".join(f"{x} {y} {s}\n" for x, y, s in points)
    result = subprocess.run([tool, "addr"] + surface_args(case), input=text,
                            capture_output=True, text=True)
    if result.returncode != 0:
        return f"status {result.returncode}: {result.stderr.strip()}"
    actual = [int(word) for word in result.stdout.split()]
    for point, got in zip(points, actual):
        expected = surface.address(*point)
        if got != expected:
            return f"texel {point}: tool {got}, model {expected}"
    if len(actual) != len(points):
        return f"{len(actual)} addresses for {len(points)} texels"
    return None


def check_round_trip(tool, case, rng):
    """Detiling a random guest surface and tiling it back restores the bytes of its
    texels occupy; detiling takes texel (x, y, slice) from where the model's address says."""
    try:
        levels, guest_size = layout(description(case))
    except Refused:
        return None
    _, pitch, height, _ = levels[0]
    bytes_per_texel = case["bits"] // 8
    guest = rng.randbytes(guest_size)
    surface = Surface(case["tile_mode"], case["bits"], case["samples"], pitch, height,
                      case["swizzle"])
    with tempfile.TemporaryDirectory() as folder:
        paths = {name: os.path.join(folder, name) for name in ("guest", "linear", "back")}
        with open(paths["guest"], "wb") as file:
            file.write(guest)
        for command, source, target in (("detile", "guest", "linear"),
                                        ("tile", "linear", "back")):
            result = subprocess.run([tool, command] + surface_args(case) +
                                    ["--in", paths[source], "--out", paths[target]],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                return f"{command}: status {result.returncode}: {result.stderr.strip()}"
            header = result.stdout.split()
            if header[:2] != ["pitch", str(pitch)] or header[-1] != str(guest_size):
                return f"{command} printed {result.stdout.strip()!r}"
        with open(paths["linear"], "rb") as file:
            linear = file.read()
        with open(paths["back"], "rb") as file:
            back = file.read()
    slices = guest_size // (pitch * height * bytes_per_texel)
    for _ in range(200):
        x, y, s = rng.randrange(pitch), rng.randrange(height), rng.randrange(slices)
        at = ((s * height + y) * pitch + x) * bytes_per_texel
        source = surface.address(x, y, s) // bytes_per_texel * bytes_per_texel
        expected = guest[source:source + bytes_per_texel] \
            if source + bytes_per_texel <= guest_size else bytes(bytes_per_texel)
        if linear[at:at + bytes_per_texel] != expected:
            return f"linear texel {(x, y, s)} is not guest bytes at {source}"
        if source + bytes_per_texel <= guest_size and \
                back[source:source + bytes_per_texel] != expected:
            return f"texel {(x, y, s)} is not back at {source} after the round trip"
    # Tiling writes texels only: a byte no texel lands on stays zero.
    stray = next((i for i in range(guest_size) if back[i] not in (0, guest[i])), None)
    if stray is not None:
        return f"byte {stray} after the round trip: {back[stray]}, guest {guest[stray]}"
    return None


def cases(rng):
    """(address cases, round-trip cases): for every tile mode and width, a plain surface
    whose pitch holds one, two or several macro tiles (in turn), one of many slices, one of
    2 to 8 samples, and a small one for the round trip."""
    addresses, trips = [], []
    extents = ((8, 8), (128, 64), (256, 128), (640, 200))
    for tile_mode in sorted(TILE_MODES):
        array_mode = TILE_MODES[tile_mode][0]
        macro, _, thickness = ARRAY_MODES[array_mode]
        for i, bits in enumerate(WIDTHS):
            base = {"tile_mode": tile_mode, "bits": bits, "samples": 1, "swizzle": 0,
                    "volume": False, "slices": 1}
            width, height = extents[(tile_mode + i) % len(extents)]
            swizzle = rng.randrange(1, 16) if macro and i % 2 else 0
            addresses.append({**base, "width": width, "height": height, "swizzle": swizzle})
            # Slices reaching the pipe and bank rotations of 3D and thick modes.
            if i % 2:
                addresses.append({**base, "width": 64, "height": 64, "volume": True,
                                  "slices": 32 if thickness > 1 else 17})
            else:
                addresses.append({**base, "width": 96, "height": 40, "slices": 9})
            addresses.append({**base, "width": 64, "height": 32,
                              "samples": (2, 4, 8)[(tile_mode + i) % 3]})
            trips.append({**base, "width": 64, "height": 32, "slices": 2, "swizzle": swizzle})
    return addresses, trips


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    args = parser.parse_args()

    all_cases, trips = cases(random.Random(args.seed))

    def run(job):
        check, index, case = job
        return check(args.tool, case, random.Random(args.seed * 1000003 + index))

    jobs = [(check_addresses, i, case) for i, case in enumerate(all_cases)]
    jobs += [(check_round_trip, i, case) for i, case in enumerate(trips)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(run, jobs))
    failures = [(job, message) for job, message in zip(jobs, results) if message]
    for (check, _, case), message in failures[:10]:
        print(f"{check.__name__}: zyrn-tile {' '.join(surface_args(case))}: {message}")
    print(f"{len(all_cases)} surfaces' addresses and {len(trips)} round trips checked, "
          f"{len(failures)} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
