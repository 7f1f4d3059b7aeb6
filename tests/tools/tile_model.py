#!/usr/bin/env python3
"""A model of the guest surface layout, written from its description, checked against
`zyrn-tile layout`.

The model holds the guest GPU's tiling tables (tile modes, array modes, pipe configurations,
macro-tile modes) and derives each macro tile's extent from them by the tiling rule; it lays
out the levels of a texture descriptor as the image description does. For a sweep of tile
modes, formats, extents, levels, layers, slices, samples, block compression and power-of-two
padding it runs the tool and compares every level's size, pitch, height and offset and the
guest size, or that the tool refuses the descriptions the model refuses.

Run: tile_model.py --tool path/to/zyrn-tile [--seed 1] [--cases-per-format 2] [--jobs 4]
"""
import argparse
import concurrent.futures
import random
import subprocess
import sys

# Tile mode: (array mode, micro-tile mode, pipe config, alt pipe config, sample split,
# hardware tile split in bytes).
TILE_MODES = {
    0: (4, 2, 12, 16, 1, 64),
    1: (4, 2, 12, 16, 1, 128),
    2: (4, 2, 12, 16, 1, 256),
    3: (4, 2, 12, 16, 1, 512),
    4: (4, 2, 12, 16, 1, 1024),
    5: (2, 2, 12, 16, 1, 64),
    6: (6, 2, 12, 16, 1, 256),
    7: (6, 2, 12, 16, 1, 1024),
    8: (1, 0, 12, 16, 1, 64),
    9: (2, 0, 12, 16, 1, 64),
    10: (4, 0, 12, 16, 2, 64),
    11: (5, 0, 10, 16, 2, 64),
    12: (6, 0, 12, 16, 2, 64),
    13: (2, 1, 12, 16, 1, 64),
    14: (4, 1, 12, 16, 2, 64),
    15: (12, 1, 10, 16, 2, 64),
    16: (5, 1, 10, 16, 2, 64),
    17: (6, 1, 12, 16, 2, 64),
    18: (12, 1, 12, 16, 2, 64),
    19: (3, 4, 12, 16, 1, 64),
    20: (7, 4, 12, 16, 1, 64),
    21: (13, 4, 10, 16, 1, 64),
    22: (9, 4, 10, 16, 1, 64),
    23: (10, 4, 12, 16, 1, 64),
    24: (15, 4, 10, 16, 1, 64),
    25: (8, 4, 12, 16, 1, 64),
    26: (14, 4, 10, 16, 1, 64),
    31: (0, 0, 0, 0, 1, 64),
}
THIN3D_THIN_PRT = 18
DISPLAY_LINEAR_ALIGNED = 8
DISPLAY_LINEAR_GENERAL = 31
MICRO_DEPTH = 2

# Array mode: (macro tiled, partially resident, micro-tile thickness).
ARRAY_MODES = {
    0: (False, False, 1),
    1: (False, False, 1),
    2: (False, False, 1),
    3: (False, False, 4),
    4: (True, False, 1),
    5: (True, True, 1),
    6: (True, True, 1),
    7: (True, False, 4),
    8: (True, False, 8),
    9: (True, True, 4),
    10: (True, True, 4),
    11: (True, True, 1),
    12: (True, False, 1),
    13: (True, False, 4),
    14: (True, False, 8),
    15: (True, True, 4),
}
ARRAY_LINEAR_GENERAL = 0
ARRAY_LINEAR_ALIGNED = 1

PIPES = {0: 2, 10: 8, 12: 8, 16: 16}

# Macro-tile mode: (bank width, bank height, banks, aspect,
# alt bank height, alt banks, alt aspect).
MACRO_TILE_MODES = [
    (1, 4, 16, 4, 4, 8, 2),
    (1, 2, 16, 2, 4, 8, 2),
    (1, 1, 16, 2, 2, 8, 1),
    (1, 1, 16, 2, 2, 8, 1),
    (1, 1, 8, 1, 1, 8, 1),
    (1, 1, 4, 1, 1, 8, 1),
    (1, 1, 2, 1, 1, 4, 1),
    (1, 1, 2, 1, 1, 2, 1),
    (1, 8, 16, 4, 4, 16, 2),
    (1, 4, 16, 4, 4, 8, 2),
    (1, 2, 16, 2, 2, 8, 1),
    (1, 1, 16, 2, 1, 8, 1),
    (1, 1, 8, 1, 1, 4, 1),
    (1, 1, 4, 1, 1, 4, 1),
    (1, 1, 2, 1, 1, 2, 1),
    (1, 1, 2, 1, 1, 2, 1),
]

MAX_U32 = (1 << 32) - 1
# (bits per texel or block, block compressed): the formats the tool can describe.
FORMATS = {(8, False), (16, False), (32, False), (64, False), (96, False), (128, False),
           (64, True), (128, True)}


def next_pow2(value):
    return 1 if value <= 1 else 1 << (value - 1).bit_length()


def align_up(value, step):
    return (value + step - 1) // step * step


def tile_split(tile_mode, bpp):
    array_mode, micro_mode, _, _, sample_split, split_hw = TILE_MODES[tile_mode]
    if micro_mode == MICRO_DEPTH:
        split = split_hw
    else:
        thickness = ARRAY_MODES[array_mode][2]
        split = max(256, bpp * thickness * 64 // 8 * sample_split)
    return min(split, 1024)


def macro_tile_mode(tile_mode, bpp, samples):
    array_mode = TILE_MODES[tile_mode][0]
    _, prt, thickness = ARRAY_MODES[array_mode]
    tile_bytes = bpp * thickness * 64 // 8 * samples
    q = min(tile_bytes, tile_split(tile_mode, bpp)) // 64
    log2 = q.bit_length() - 1
    # Thin3DThinPrt has a plain 3D array mode but the partially resident macro tiles.
    if prt or tile_mode == THIN3D_THIN_PRT:
        log2 += 8
    return log2


def macro_tile_extent(tile_mode, bits, samples, alt=False):
    """Width and height in texels of one macro tile: 8 x bank width x pipes x aspect by
    8 x bank height x banks / aspect. 96-bit formats take the 64-bit tile."""
    bpp = 1 << (bits.bit_length() - 1)
    sample_count = 1 << (samples.bit_length() - 1)
    mode = macro_tile_mode(tile_mode, bpp, sample_count)
    bank_width, bank_height, banks, aspect, alt_height, alt_banks, alt_aspect = \
        MACRO_TILE_MODES[mode]
    pipe_config = TILE_MODES[tile_mode][3 if alt else 2]
    if alt:
        bank_height, banks, aspect = alt_height, alt_banks, alt_aspect
    return (8 * bank_width * PIPES[pipe_config] * aspect, 8 * bank_height * banks // aspect)


def size_linear_aligned(w, h, bits, samples):
    bpe = (bits + 7) // 8
    step = max(64 // bpe, 8)
    quantum = max(256 // bpe, 64)
    pitch = align_up(w, step)
    while (pitch * h * samples) % quantum != 0:
        pitch += step
    return pitch, h, (bits * pitch * h * samples + 7) // 8


def size_1d(w, h, bits, samples, thickness):
    pitch = align_up(w, 8)
    height = align_up(h, 8)
    slice_bytes = pitch * height * samples * bits // 8
    while (slice_bytes * thickness) % 256 != 0:
        pitch += 8
        slice_bytes = (pitch * height * samples * bits + 7) // 8
    return pitch, height, slice_bytes


class Refused(Exception):
    pass


def layout(d):
    """The levels (size, pitch, height, offset) and the guest size of description d, or
    Refused."""
    array_mode = TILE_MODES[d["tile_mode"]][0]
    macro, _, thickness = ARRAY_MODES[array_mode]
    bc = d["bc"]
    if macro and bc:
        raise Refused("block-compressed macro-tiled layout")
    if macro and d["samples"] > 8:
        raise Refused("macro-tiled layout of more than 8 samples")
    if macro:
        mw, mh = macro_tile_extent(d["tile_mode"], d["bits"], d["samples"])

    def extent(value):
        return next_pow2(value) if d["pow2"] else max(value, 1)

    levels = []
    total = 0
    for m in range(d["levels"]):
        w = d["pitch"] >> m
        h = d["height"] >> m
        if bc:
            w = (w + 3) // 4
            h = (h + 3) // 4
        w, h = extent(w), extent(h)
        depth = extent(d["depth"] >> m)
        if array_mode == ARRAY_LINEAR_GENERAL:
            pitch, height, slice_bytes = w, h, (d["bits"] * w * h * d["samples"] + 7) // 8
        elif array_mode == ARRAY_LINEAR_ALIGNED:
            pitch, height, slice_bytes = size_linear_aligned(w, h, d["bits"], d["samples"])
        else:
            depth = align_up(depth, thickness)
            if macro and (m == 0 or (w >= mw and h >= mh)):
                pitch, height = align_up(w, mw), align_up(h, mh)
                slice_bytes = (d["samples"] * d["bits"] * pitch * height + 7) // 8
            else:
                pitch, height, slice_bytes = size_1d(w, h, d["bits"], d["samples"], thickness)
        if bc:
            pitch, height = max(4 * pitch, 32), max(4 * height, 32)
        size = depth * slice_bytes * d["layers"]
        if size > MAX_U32 or total + size > MAX_U32:
            raise Refused("guest size over 32 bits")
        levels.append((size, pitch, height, total))
        total += size
    return levels, total


def describe(case):
    """The description the texture cache makes of the tool's texture descriptor."""
    volume = case["volume"]
    layers = case["layers"]
    samples = case["samples"]
    levels = 1 if samples > 1 else case["levels"]
    if case["pow2"]:
        layers = next_pow2(layers)
    # Levels beyond the 1 x 1 x 1 level of the extent are dropped.
    largest = max(case["width"], case["height"], case["depth"] if volume else 1)
    levels = min(levels, largest.bit_length())
    return {
        "tile_mode": case["tile_mode"], "bits": case["bits"], "bc": case["bc"],
        "pitch": case["pitch"], "height": case["height"],
        "depth": case["depth"] if volume else 1, "layers": 1 if volume else layers,
        "levels": levels, "samples": samples, "pow2": case["pow2"],
    }


def command(tool, case):
    args = [tool, "layout", "--tile-mode", str(case["tile_mode"]), "--bpp", str(case["bits"]),
            "--width", str(case["width"]), "--height", str(case["height"]),
            "--pitch", str(case["pitch"]), "--levels", str(case["levels"]),
            "--layers", str(case["layers"]), "--samples", str(case["samples"])]
    if case["volume"]:
        args += ["--volume", "--depth", str(case["depth"])]
    if case["bc"]:
        args.append("--bc")
    if case["pow2"]:
        args.append("--pow2-pad")
    return args


def run_tool(tool, case):
    """(levels, guest size) as the tool prints them, or None when it refuses."""
    result = subprocess.run(command(tool, case), capture_output=True, text=True)
    if result.returncode == 1:
        return None
    if result.returncode != 0:
        raise RuntimeError(f"zyrn-tile failed ({result.returncode}): {result.stderr}")
    levels = []
    guest_size = None
    for line in result.stdout.splitlines():
        words = line.split()
        if words[0] == "level":
            fields = dict(zip(words[2::2], map(int, words[3::2])))
            levels.append((fields["size"], fields["pitch"], fields["height"], fields["offset"]))
        elif words[0] == "guest_size":
            guest_size = int(words[1])
    return levels, guest_size


def random_case(rng, tile_mode, bits, bc):
    shape = rng.choice(["2d", "2d", "array", "volume", "msaa"])
    width = rng.choice([1, 3, 64, 100, 256, 640, 1000, 1920, 2048, 4096, rng.randint(1, 16384)])
    height = rng.choice([1, 7, 60, 128, 333, 720, 1080, 2048, rng.randint(1, 16384)])
    pitch = max(width, rng.choice([width, align_up(width, 64), width + rng.randint(0, 512)]))
    pitch = min(pitch, 16384)
    case = {"tile_mode": tile_mode, "bits": bits, "bc": bc, "width": width, "height": height,
            "pitch": pitch, "depth": 1, "layers": 1, "samples": 1,
            "levels": rng.randint(1, 16), "volume": False, "pow2": rng.random() < 0.3}
    if shape == "array":
        case["layers"] = rng.choice([2, 3, 6, 12, rng.randint(1, 64)])
    elif shape == "volume":
        case["volume"] = True
        case["depth"] = rng.choice([1, 2, 5, 8, 16, rng.randint(1, 256)])
        case["width"] = min(case["width"], 1024)
        case["height"] = min(case["height"], 1024)
        case["pitch"] = max(case["width"], min(case["pitch"], 1024))
    elif shape == "msaa":
        case["samples"] = rng.choice([2, 4, 8, 16])
        case["levels"] = 1
        case["layers"] = rng.choice([1, 1, 2, 4])
    return case


# The layouts the description gives as examples; each is also checked by the sweep's rule.
EXAMPLES = [
    ({"tile_mode": 13, "bits": 8, "bc": False, "width": 20, "height": 20, "pitch": 20,
      "depth": 1, "layers": 1, "samples": 1, "levels": 1, "volume": False, "pow2": False},
     [(768, 32, 24, 0)], 768),
    ({"tile_mode": 8, "bits": 8, "bc": False, "width": 100, "height": 3, "pitch": 100,
      "depth": 1, "layers": 1, "samples": 1, "levels": 1, "volume": False, "pow2": False},
     [(768, 256, 3, 0)], 768),
    ({"tile_mode": 14, "bits": 32, "bc": False, "width": 100, "height": 60, "pitch": 100,
      "depth": 1, "layers": 1, "samples": 1, "levels": 2, "volume": False, "pow2": True},
     [(32768, 128, 64, 0), (8192, 64, 32, 32768)], 40960),
    ({"tile_mode": 20, "bits": 32, "bc": False, "width": 64, "height": 64, "pitch": 64,
      "depth": 8, "layers": 1, "samples": 1, "levels": 1, "volume": True, "pow2": False},
     [(131072, 64, 64, 0)], 131072),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cases-per-format", type=int, default=2)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    # The macro-tile rows the description names, derived here from the tables.
    named_rows = {
        14: [(256, 128), (128, 128), (128, 64), (128, 64), (64, 64)],
        10: [(256, 128), (128, 128), (128, 64), (128, 64), (64, 64)],
        20: [(128, 64), (128, 64), (64, 64), (64, 64), (64, 64)],
        0: [(256, 128)] * 5,
    }
    for tile_mode, row in named_rows.items():
        derived = [macro_tile_extent(tile_mode, 8 << i, 1) for i in range(5)]
        if derived != row:
            print(f"model: tile mode {tile_mode} derives {derived}, expected {row}")
            return 1

    # Bad arguments end with status 2 before anything is described.
    for bad in (["layout", "--bpp", "32", "--width", "4", "--height", "4"],
                ["layout", "--tile-mode", "14", "--bpp", "24", "--width", "4", "--height", "4"],
                ["layout", "--tile-mode", "14", "--bpp", "32", "--width", "0", "--height", "4"],
                ["layout", "--tile-mode", "14", "--bpp", "32", "--width", "4", "--height", "4",
                 "--volume", "--layers", "2"],
                ["layout", "--tile-mode", "14", "--bpp", "32", "--width", "4", "--height", "4",
                 "--samples", "3"],
                ["tile"]):
        status = subprocess.run([args.tool] + bad, capture_output=True).returncode
        if status != 2:
            print(f"zyrn-tile {' '.join(bad)}: status {status}, expected 2")
            return 1

    failures = 0
    checked = 0
    for case, levels, guest_size in EXAMPLES:
        if layout(describe(case)) != (levels, guest_size):
            print(f"model: example {case} gives {layout(describe(case))}")
            return 1

    rng = random.Random(args.seed)
    cases = [case for case, _, _ in EXAMPLES]
    for tile_mode in sorted(TILE_MODES):
        for bits, bc in sorted(FORMATS):
            # Extents that no macro tile divides, as a plain texture and as a volume.
            base = {"tile_mode": tile_mode, "bits": bits, "bc": bc, "samples": 1,
                    "layers": 1, "pow2": False}
            cases.append({**base, "width": 300, "height": 200, "pitch": 300, "depth": 1,
                          "levels": 9, "volume": False})
            cases.append({**base, "width": 100, "height": 70, "pitch": 104, "depth": 5,
                          "levels": 4, "volume": True})
            for _ in range(args.cases_per_format):
                cases.append(random_case(rng, tile_mode, bits, bc))
    # Each description is one short process; most of its time is start-up, so a few run at once.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(lambda case: run_tool(args.tool, case), cases))
    for case, actual in zip(cases, results):
        try:
            expected = layout(describe(case))
        except Refused:
            expected = None
        checked += 1
        if actual != expected:
            failures += 1
            if failures <= 10:
                print("mismatch:", " ".join(command("zyrn-tile", case)))
                print("  model:", expected)
                print("  tool: ", actual)
    print(f"{checked} descriptions checked, {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
