#!/usr/bin/env python3
"""Compiler output through the shader road: every compiled/*.ll is compiled by
llc-14 (bonaire) at -O2 and with -global-isel, its code run by gcn-exec on the
Vulkan device with the validation layer on (one work group of 64 lanes), and
its output compared with a Python model of the IR. spirv-val (vulkan1.3)
checks every module. An outcome is either the model's results or a refusal
whose message names the shape, as the table below expects for each program
and mode; anything else fails the run.

Each lane t reads dword t of a 512-dword buffer and writes its result to
dword 256 + t; the buffer's V# is in s[0:3].

Run: compiled_programs.py --tool path/to/gcn-exec [PROGRAM...]
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
MASK32 = 0xFFFFFFFF
LANES = 64
BUFFER_DWORDS = 512
RESULTS = 256
# COMPUTE_PGM_RSRC1 in the object's .AMDGPU.config: VGPRS in bits 0-5, in
# blocks of four.
PGM_RSRC1 = 0xB848


def loop(i, t):
    acc = i[t]
    for k in range(i[t] & 15):
        acc = (acc * 3 + k) & MASK32
    return acc


def lds_reduce(i, t):
    return (sum(i[:LANES]) + t) & MASK32


def ballot(i, t):
    return (sum(1 for u in range(LANES) if i[u] & 1) + i[0]) & MASK32


def nested_if_else(i, t):
    v = i[t]
    if v & 1:
        return ((v * 5 if v & 2 else v ^ 255) + t) & MASK32
    return (v << 3) & MASK32 if t < 20 else v


def break_loop(i, t):
    acc = i[t]
    for k in range(12):
        found = ((acc * 7) & MASK32) ^ k
        if found & 7 == 0:
            return found
        acc = (found + 1) & MASK32
    return acc


def wave_popcount(i, t):
    odd = [u for u in range(LANES) if i[u] & 1]
    return sum(1 for u in odd if u < t) if i[t] & 1 else len(odd) + 1000


def read_first_lane(i, t):
    return (i[0] * 3 + t) & MASK32


# program: (model, {mode: None for the model's results, or a refusal's text})
MODES = ("-O2", "-global-isel")
PROGRAMS = {
    "cs_loop": (loop, {}),
    "cs_lds_reduce": (lds_reduce, {}),
    "cs_ballot": (ballot, {}),
    # llc's else starts with S_OR_SAVEEXEC_B64, which has no translation.
    "cs_nested_if_else": (nested_if_else, {"-O2": "Unknown opcode S_OR_SAVEEXEC_B64",
                                           "-global-isel": "Unknown opcode S_OR_SAVEEXEC_B64"}),
    # GlobalISel of llc-14 cannot select the break's i1 phi.
    "cs_break": (break_loop, {"-global-isel": "skip"}),
    "cs_wave_popcount": (wave_popcount, {}),
    "cs_read_first_lane": (read_first_lane, {}),
}


def inputs(name):
    """Lanes with every trip count and bit pattern the models branch on, then
    random words."""
    rng = random.Random(name)
    words = [t * 17 + 1 for t in range(16)] + [0, 1, 2, 3, 7, 8, 0xFFFFFFFF, 0x80000000]
    words += [rng.getrandbits(32) for _ in range(LANES - len(words))]
    return words + [0] * (BUFFER_DWORDS - LANES)


def compile_program(source, mode, folder):
    """The code words and VGPR count of `source` compiled in `mode`."""
    obj = Path(folder) / f"{source.stem}{mode}.o"
    subprocess.run(["llc-14", "-march=amdgcn", "-mcpu=bonaire", "-O2", *([mode] if mode != "-O2"
                    else []), "-filetype=obj", str(source), "-o", str(obj)], check=True)
    code, config = obj.with_suffix(".text"), obj.with_suffix(".config")
    subprocess.run(["llvm-objcopy-14", f"--dump-section=.text={code}",
                    f"--dump-section=.AMDGPU.config={config}", str(obj)], check=True)
    raw = config.read_bytes()
    pairs = dict(struct.iter_unpack("<II", raw))
    vgprs = ((pairs[PGM_RSRC1] & 0x3F) + 1) * 4
    return code.read_bytes(), vgprs


def run(tool, name, mode, folder):
    """Problems of one program in one mode; empty when it gives the table's
    outcome."""
    model, expected = PROGRAMS[name]
    want = expected.get(mode)
    if want == "skip":
        return []
    code, vgprs = compile_program(HERE / "compiled" / f"{name}.ll", mode, folder)
    base = Path(folder) / f"{name}{mode}"
    paths = {s: base.with_suffix(s) for s in (".bin", ".in", ".out", ".spv")}
    paths[".bin"].write_bytes(code)
    words = inputs(name)
    paths[".in"].write_bytes(struct.pack(f"<{len(words)}I", *words))
    command = [tool, "--code", str(paths[".bin"]), "--user-sgprs",
               f"0,0,{4 * BUFFER_DWORDS},0x24fac", "--float-mode", "0xf0", "--dx10-clamp", "1",
               "--ieee-mode", "0", "--tgid-enable", "0,0,0", "--vgprs", str(vgprs), "--lds",
               "1024", "--buffer-in", str(paths[".in"]), "--buffer-out", str(paths[".out"]),
               "--spirv-out", str(paths[".spv"]), "--validation"]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    problems = []
    if paths[".spv"].exists():
        check = subprocess.run(["spirv-val", "--target-env", "vulkan1.3", str(paths[".spv"])],
                               capture_output=True, text=True, check=False)
        if check.returncode != 0:
            problems.append(f"spirv-val refuses the module: {check.stdout}{check.stderr}")
    if want is not None:
        if result.returncode != 1 or want not in result.stderr:
            problems.append(f"expected a refusal naming '{want}', got status {result.returncode}")
        if paths[".spv"].exists():
            problems.append("a refused program wrote SPIR-V")
        return problems
    if result.returncode != 0:
        last = (result.stderr.strip().splitlines() or [""])[-1]
        return problems + [f"gcn-exec exited with {result.returncode}: {last}"]
    raw = paths[".out"].read_bytes()
    out = struct.unpack(f"<{len(raw) // 4}I", raw)
    wrong = [f"lane {t}: model {model(words, t):#x}, device {out[RESULTS + t]:#x}"
             for t in range(LANES) if out[RESULTS + t] != model(words, t)]
    if wrong:
        problems.append(f"{len(wrong)} lanes wrong: " + "; ".join(wrong[:4]))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("programs", nargs="*")
    args = parser.parse_args()
    os.environ.setdefault("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")
    names = args.programs or sorted(PROGRAMS)
    sources = {path.stem for path in (HERE / "compiled").glob("*.ll")}
    if sources != set(PROGRAMS):
        sys.exit(f"programs without a model or models without a program: "
                 f"{sorted(sources ^ set(PROGRAMS))}")
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        for name in names:
            for mode in MODES:
                problems = run(args.tool, name, mode, folder)
                if PROGRAMS[name][1].get(mode) == "skip":
                    print(f"skip {name} {mode}")
                elif problems:
                    failed += 1
                    print(f"FAIL {name} {mode}:\n  " + "\n  ".join(problems))
                else:
                    print(f"pass {name} {mode}")
    print(f"{len(names) * len(MODES)} runs, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
