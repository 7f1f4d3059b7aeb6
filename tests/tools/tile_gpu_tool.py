#!/usr/bin/env python3
"""zyrn-tile detile and tile with --gpu (the tile manager on the Vulkan device)
write the same bytes as without it (the CPU tiler), for the fixed level-0 form,
several levels, one level given as the tile manager receives it, samples and a
bank swizzle; --gpu refuses to tile several levels.

Run: tile_gpu_tool.py --tool path/to/zyrn-tile
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

# (surface arguments, guest size for --level-* cases or None to ask `layout`,
# whether `tile` is compared too)
CASES = [
    (["--tile-mode", "14", "--bpp", "32", "--width", "72", "--height", "40", "--slices", "3"],
     None, True),
    (["--tile-mode", "13", "--bpp", "8", "--width", "100", "--height", "60"], None, True),
    (["--tile-mode", "20", "--bpp", "128", "--width", "40", "--height", "40", "--slices", "9",
      "--volume"], None, True),
    (["--tile-mode", "10", "--bpp", "64", "--width", "130", "--height", "70",
      "--bank-swizzle", "3"], None, True),
    (["--tile-mode", "13", "--bpp", "64", "--width", "64", "--height", "64", "--bc"],
     None, True),
    (["--tile-mode", "0", "--bpp", "32", "--width", "64", "--height", "48", "--samples", "4"],
     None, False),
    (["--tile-mode", "14", "--bpp", "32", "--width", "300", "--height", "200", "--levels", "7"],
     None, False),
    (["--tile-mode", "13", "--bpp", "16", "--width", "8", "--height", "8",
      "--level-pitch", "24", "--level-height", "16", "--level-slices", "3"], 24 * 16 * 3 * 2,
     True),
]


def layout_size(tool, args):
    """The guest size `layout` prints for the surface of the conversion arguments."""
    converted = []
    i = 0
    while i < len(args):
        name = args[i]
        if name in ("--volume", "--bc"):
            converted.append(name)
            i += 1
            continue
        value = args[i + 1]
        if name == "--slices":
            name = "--depth" if "--volume" in args else "--layers"
        if name != "--bank-swizzle":
            converted += [name, value]
        i += 2
    result = subprocess.run([tool, "layout"] + converted, capture_output=True, text=True,
                            check=True)
    return int(result.stdout.split()[-1])


def convert(tool, command, args, source, target, gpu):
    """The header the command prints. With `gpu`, the tile manager must have
    built its pipeline (its info-level log line)."""
    environment = dict(os.environ, ZYRN_GPU_LOG="info")
    result = subprocess.run([tool, command] + args + (["--gpu"] if gpu else []) +
                            ["--in", source, "--out", target], capture_output=True, text=True,
                            env=environment)
    if result.returncode != 0:
        raise RuntimeError(f"{command} {' '.join(args)}{' --gpu' if gpu else ''}: "
                           f"status {result.returncode}: {result.stderr.strip()}")
    if gpu and "Creating tiling pipeline" not in result.stderr:
        raise RuntimeError(f"{command} {' '.join(args)} --gpu: no tiling pipeline was made")
    return result.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    tool = parser.parse_args().tool
    rng = random.Random(7)
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        path = lambda name: os.path.join(folder, name)
        for args, size, compare_tile in CASES:
            size = size if size is not None else layout_size(tool, args)
            with open(path("input"), "wb") as file:
                file.write(rng.randbytes(size))
            commands = ["detile", "tile"] if compare_tile else ["detile"]
            for command in commands:
                cpu_header = convert(tool, command, args, path("input"), path("cpu"), False)
                gpu_header = convert(tool, command, args, path("input"), path("gpu"), True)
                with open(path("cpu"), "rb") as file:
                    cpu = file.read()
                with open(path("gpu"), "rb") as file:
                    gpu = file.read()
                if cpu_header != gpu_header or cpu != gpu:
                    first = next((i for i in range(min(len(cpu), len(gpu)))
                                  if cpu[i] != gpu[i]), None)
                    failures.append(f"{command} {' '.join(args)}: headers "
                                    f"{cpu_header!r} / {gpu_header!r}, first byte differing "
                                    f"{first}, sizes {len(cpu)} / {len(gpu)}")
        two_levels = ["--tile-mode", "14", "--bpp", "32", "--width", "64", "--height", "64",
                      "--levels", "2"]
        with open(path("input"), "wb") as file:
            file.write(bytes(layout_size(tool, two_levels)))
        refused = subprocess.run([tool, "tile"] + two_levels +
                                 ["--gpu", "--in", path("input"), "--out", path("gpu")],
                                 capture_output=True, text=True)
        if refused.returncode != 1 or "--gpu tiles one level" not in refused.stderr:
            failures.append(f"tile --gpu of two levels: status {refused.returncode}, "
                            f"{refused.stderr.strip()!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
