#!/usr/bin/env python3
"""The shader road against the ISA model: every program of programs/*.s is
assembled with llvm-mc-14 (bonaire), run by gcn-exec on the Vulkan device with
the validation layer on, and run on the model's HardwareWave
(tests/shader_recompiler/isa/gcn_isa.py); the data buffers they end with are
compared dword by dword. spirv-val (vulkan1.3) checks every module. A case
passes, or fails as expected_failures.txt says and why; a listed case that
passes fails the run, so the list stays true.

A program file holds cases that start with a line '## name', then input lines
and the assembly (labels 'name:' on their own line; a branch may name one):
  #> input KIND COUNT       COUNT dwords of KIND's edge values, then seeded
                            random ones (kinds: u32, f32, f32num without
                            NaNs, f32nz normal and nonzero, f32pos, turns
                            in [-0.5, 0.5], exponent in [-125, 128], f64,
                            small; words W... for the words as given)
  #> output COUNT           COUNT dwords of 0x5a5a5a5a the program may write
  #> sharp STRIDE RECORDS WORD3
                            the data buffer's V# in s[0:3] (default: stride 0,
                            the buffer's bytes, 0x27fac)
  #> sgprs W...             user SGPRs after s[0:3]
  #> float_mode N           the FLOAT_MODE byte (default 0xf0)
  #> tgid X Y Z             work group id SGPRs (default 0 0 0)
  #> vgprs N | lds N | without CAP
                            passed to gcn-exec as they are
  #> compare MODE           exact (default); float: exact, but a NaN matches
                            any NaN (neither side fixes NaN bits); ulp OP:
                            as float, within Vulkan's precision for OP (rcp,
                            rsq, sqrt, exp, log, sin, cos; rcp64 for double
                            pairs) where it promises one, infinities exact;
                            the operand of dword (pair) i is input dword
                            (pair) i % N, N the first input's length
  #> status N MESSAGE       gcn-exec must exit with N and say MESSAGE
  #= DWORD VALUE            a value worked out by hand that the model must
                            end with at that dword index
Other lines starting with '#' are comments.

Run: conformance.py --tool path/to/gcn-exec [--jobs N] [CASE...]
"""
import argparse
import concurrent.futures
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SHADER_TESTS = HERE.parents[1] / "shader_recompiler"
sys.path.insert(0, str(SHADER_TESTS / "isa"))
sys.path.insert(0, str(SHADER_TESTS / "frontend"))

import gcn_isa  # noqa: E402
from make_gcn_fixtures import assemble_programs  # noqa: E402

SENTINEL = 0x5A5A5A5A
DEFAULT_WORD3 = 0x27FAC  # dst_sel xyzw, 32-bit float format
MASK32 = 0xFFFFFFFF

U32_EDGES = [0, 1, 2, 3, 31, 32, 33, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0xFFFFFF,
             0x1000000, 0x55555555, 0xAAAAAAAA, 0x7FFFFFFF, 0x80000000, 0x80000001,
             0xFF800000, 0xFFFFFFFE, 0xFFFFFFFF]
F32_EDGES = [0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3F000000, 0x40000000,
             0x3FC00000, 0xC0200000, 0x3EFFFFFF, 0x3F7FFFFF, 0x40490FDB, 0x4B000000,
             0x4B000001, 0x4B800000, 0x4F000000, 0xCF000000, 0x4F800000, 0x7F7FFFFF,
             0xFF7FFFFF, 0x00800000, 0x80800000, 0x00000001, 0x007FFFFF, 0x7F800000,
             0xFF800000, 0x7FC00000, 0x7FA00000]
F32POS_EDGES = [0x00000000, 0x3F800000, 0x40000000, 0x40800000, 0x3E800000, 0x3F000000,
                0x3FC00000, 0x41100000, 0x00800000, 0x7F7FFFFF, 0x7F800000, 0x80000000]
EXPONENT_EDGES = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 10.25, -10.75, 126.0, -125.5, 127.5, 128.0,
                  200.0, -200.0, math.inf, -math.inf]
TURN_EDGES = [0.0, -0.0, 0.25, -0.25, 0.5, -0.5, 0.125, 1 / 12, 0.375, -0.375]
F64_EDGES = [0.0, -0.0, 1.0, -1.0, 0.5, 1.5, -2.5, 3.0, 1e300, -1e300, 2.0 ** -1022,
             5e-324, math.inf, -math.inf, math.nan, 2.0 ** 53, 2.0 ** 53 + 2, 0.1,
             1.0 / 3, 4294967296.5, -2147483648.75]
SMALL_EDGES = [0, 1, 2, 3, -1, -2, -3, 7, -8, 100, -100, 255, -256]

# Vulkan's precision of the built-ins the translator's results come from:
# (ULP bound or a function of the operand, absolute bound where the ULP bound
# does not hold, the operand range outside which nothing is promised).
PRECISION = {
    "rcp": (lambda x: 2.5, None, None),
    "rcp64": (lambda x: 2.5, None, None),
    "rsq": (lambda x: 2.0, None, None),
    # Inherited from 1.0 / inversesqrt().
    "sqrt": (lambda x: 4.5, None, None),
    "exp": (lambda x: 3 + 2 * abs(x), None, None),
    "log": (lambda x: 3.0, (0.5, 2.0, 2.0 ** -21), None),
    "sin": (None, (-math.pi, math.pi, 2.0 ** -11), (-0.5, 0.5)),
    "cos": (None, (-math.pi, math.pi, 2.0 ** -11), (-0.5, 0.5)),
}


class Case:
    def __init__(self, name, source):
        self.name, self.source = name, source
        self.segments = []  # (kind, count, words or None)
        self.sharp = None
        self.sgprs = []
        self.float_mode = 0xF0
        self.tgid = [0, 0, 0]
        self.passed_options = []
        self.compare = ["exact"]
        self.status = (0, "")
        self.known = []
        self.asm = []

    def buffer(self):
        """The data buffer's initial dwords."""
        rng = random.Random(self.name)
        words = []
        for kind, count, given in self.segments:
            words += given if given is not None else input_words(kind, count, rng)
        return words

    def user_sgprs(self, buffer_bytes):
        stride, records, word3 = self.sharp or (0, buffer_bytes, DEFAULT_WORD3)
        return [0, stride << 16, records, word3] + self.sgprs

    def tool_arguments(self, buffer_bytes):
        sgprs = ",".join(f"{w:#x}" for w in self.user_sgprs(buffer_bytes))
        return (["--user-sgprs", sgprs, "--float-mode", f"{self.float_mode:#x}",
                 "--dx10-clamp", "1", "--ieee-mode", "0",
                 "--tgid-enable", ",".join(str(v) for v in self.tgid)]
                + self.passed_options + ["--validation"])


def f32_word(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def f64_words(value):
    word = struct.unpack("<Q", struct.pack("<d", value))[0]
    return [word & MASK32, word >> 32]


def input_words(kind, count, rng):
    """`count` dwords: the kind's edge values, then seeded random ones."""
    if kind == "f64":
        values = [*F64_EDGES]
        while len(values) * 2 < count:
            values.append(rng.choice((-1, 1)) * rng.uniform(1, 2) * 2.0 ** rng.randint(-60, 60))
        return [w for v in values for w in f64_words(v)][:count]
    edges, draw = {
        "u32": (U32_EDGES, lambda: rng.getrandbits(32)),
        "f32": (F32_EDGES, lambda: f32_word(
            rng.choice((-1, 1)) * rng.uniform(1, 2) * 2.0 ** rng.randint(-30, 30))),
        "f32num": ([w for w in F32_EDGES if not math.isnan(f32_of(w))], lambda: f32_word(
            rng.choice((-1, 1)) * rng.uniform(1, 2) * 2.0 ** rng.randint(-30, 30))),
        "f32nz": ([w for w in F32_EDGES if 0x00800000 < w & 0x7FFFFFFF < 0x7F800000],
                  lambda: f32_word(rng.choice((-1, 1)) * rng.uniform(1, 2)
                                   * 2.0 ** rng.randint(-30, 30))),
        "f32pos": (F32POS_EDGES, lambda: f32_word(rng.uniform(1, 2) * 2.0 ** rng.randint(-20, 20))),
        "turns": ([f32_word(v) for v in TURN_EDGES], lambda: f32_word(rng.uniform(-0.5, 0.5))),
        "exponent": ([f32_word(v) for v in EXPONENT_EDGES],
                     lambda: f32_word(rng.uniform(-125.0, 128.0))),
        "small": ([v & MASK32 for v in SMALL_EDGES], lambda: rng.randint(-1000, 1000) & MASK32),
    }[kind]
    words = edges[:count]
    while len(words) < count:
        words.append(draw() & MASK32)
    return words


def read_cases(paths):
    cases = []
    for path in paths:
        case = None
        for number, line in enumerate(path.read_text().splitlines(), 1):
            line = line.strip()
            where = f"{path.name}:{number}"
            if line.startswith("## "):
                case = Case(line[3:].strip(), where)
                cases.append(case)
            elif not line or (line.startswith("#") and not line.startswith(("#>", "#="))):
                continue
            elif case is None:
                sys.exit(f"{where}: a line before the first case")
            elif line.startswith("#> "):
                read_input(case, line[3:].split(), where)
            elif line.startswith("#= "):
                index, value = line[3:].split()
                case.known.append((int(index, 0), int(value, 0)))
            else:
                case.asm.append(line)
    names = [case.name for case in cases]
    duplicates = {name for name in names if names.count(name) > 1}
    if duplicates:
        sys.exit(f"cases named twice: {sorted(duplicates)}")
    return cases


def read_input(case, words, where):
    kind, values = words[0], words[1:]
    if kind == "input" and values[0] == "words":
        given = [int(v, 0) & MASK32 for v in values[1:]]
        case.segments.append(("words", len(given), given))
    elif kind == "input":
        case.segments.append((values[0], int(values[1], 0), None))
    elif kind == "output":
        count = int(values[0], 0)
        case.segments.append(("output", count, [SENTINEL] * count))
    elif kind == "sharp":
        case.sharp = tuple(int(v, 0) for v in values)
    elif kind == "sgprs":
        case.sgprs = [int(v, 0) & MASK32 for v in values]
    elif kind == "float_mode":
        case.float_mode = int(values[0], 0)
    elif kind == "tgid":
        case.tgid = [int(v) for v in values]
    elif kind in ("vgprs", "lds", "without"):
        case.passed_options += [f"--{kind}", values[0]]
    elif kind == "compare":
        case.compare = values
    elif kind == "status":
        case.status = (int(values[0]), " ".join(values[1:]))
    else:
        sys.exit(f"{where}: unknown input '{kind}'")


def run_model(case, words, buffer):
    memory = {4 * i: word for i, word in enumerate(buffer)}
    sgprs = case.user_sgprs(4 * len(buffer)) + [0] * sum(case.tgid)
    wave = gcn_isa.HardwareWave(sgprs, memory, float_mode=case.float_mode)
    gcn_isa.run_program(words, wave)
    result = [wave.memory[4 * i] for i in range(len(buffer))]
    for index, value in case.known:
        if result[index] != value:
            raise gcn_isa.ModelError(f"dword {index} ends as {result[index]:#x}, worked out by "
                                     f"hand: {value:#x}")
    return result


def run_tool(tool, case, words, buffer, folder):
    base = Path(folder) / case.name
    code, data_in, data_out, spirv = (base.with_suffix(s) for s in (".bin", ".in", ".out", ".spv"))
    code.write_bytes(struct.pack(f"<{len(words)}I", *words))
    data_in.write_bytes(struct.pack(f"<{len(buffer)}I", *buffer))
    command = [tool, "--code", str(code), "--buffer-in", str(data_in), "--buffer-out",
               str(data_out), "--spirv-out", str(spirv)] + case.tool_arguments(4 * len(buffer))
    run = subprocess.run(command, capture_output=True, text=True, check=False)
    result = {"status": run.returncode, "stderr": run.stderr}
    if spirv.exists():
        check = subprocess.run(["spirv-val", "--target-env", "vulkan1.3", str(spirv)],
                               capture_output=True, text=True, check=False)
        result["spirv"] = check.returncode == 0 or check.stdout + check.stderr
    if run.returncode == 0:
        raw = data_out.read_bytes()
        result["buffer"] = list(struct.unpack(f"<{len(raw) // 4}I", raw))
    return result


def f32_of(word):
    return struct.unpack("<f", struct.pack("<I", word))[0]


def f64_of(low, high):
    return struct.unpack("<d", struct.pack("<Q", low | high << 32))[0]


def ulp(value, mantissa_bits, min_exponent):
    exponent = max(math.frexp(value)[1] - 1, min_exponent) if value else min_exponent
    return 2.0 ** (exponent - mantissa_bits)


def within_precision(op, operand, want, got):
    """Whether `got` is within Vulkan's precision of `want` for OP at
    `operand` (None when the operand is not promised anything)."""
    ulps, absolute, promised = PRECISION[op]
    if promised and not promised[0] <= operand <= promised[1]:
        return None
    if math.isnan(want) or math.isinf(want):
        return math.isnan(got) if math.isnan(want) else got == want
    bits, min_exponent = (52, -1022) if op.endswith("64") else (23, -126)
    if absolute:
        low, high, bound = absolute
        argument = 2 * math.pi * operand if op in ("sin", "cos") else operand
        if low <= argument <= high:
            return abs(got - want) <= bound
    return abs(got - want) <= ulps(operand) * ulp(want, bits, min_exponent)


def differences(case, buffer, model, device):
    """The dwords that differ beyond the case's rule, as text."""
    mode, op = case.compare[0], case.compare[-1]
    period = case.segments[0][1]
    if mode == "ulp" and op.endswith("64"):
        return double_differences(op, period, buffer, model, device)
    found = []
    for index, (want, got) in enumerate(zip(model, device)):
        if want == got:
            continue
        if mode != "exact":
            want_value, got_value = f32_of(want), f32_of(got)
            if math.isnan(want_value) and math.isnan(got_value):
                continue
            if mode == "ulp" and within_precision(op, f32_of(buffer[index % period]), want_value,
                                                  got_value) is not False:
                continue
        found.append(f"dword {index}: model {want:#010x}, device {got:#010x}")
    return found


def double_differences(op, period, buffer, model, device):
    found = []
    for index in range(0, len(model) - 1, 2):
        if model[index:index + 2] == device[index:index + 2]:
            continue
        want, got = f64_of(*model[index:index + 2]), f64_of(*device[index:index + 2])
        operand = f64_of(*buffer[index % period:index % period + 2])
        if math.isnan(want) and math.isnan(got):
            continue
        if within_precision(op, operand, want, got) is False:
            found.append(f"dwords {index}-{index + 1}: model {want!r}, device {got!r}")
    return found


def outcome(case, buffer, model, device):
    """Why the run failed (status, message, module), and the dwords it got
    wrong; both empty when it passes."""
    problems = []
    want_status, want_message = case.status
    if device["status"] != want_status:
        last = (device["stderr"].strip().splitlines() or [""])[-1]
        problems.append(f"gcn-exec exited with {device['status']}, not {want_status}: {last}")
    elif want_message and want_message not in device["stderr"]:
        problems.append(f"gcn-exec did not say '{want_message}'")
    if device.get("spirv", True) is not True:
        problems.append(f"spirv-val refuses the module: {device['spirv']}")
    wrong = []
    if "buffer" in device and model is not None:
        wrong = differences(case, buffer, model, device["buffer"])
    return problems, wrong


def read_expected_failures(path, names):
    listed = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        name, reason = (part.strip() for part in line.split("|", 1))
        if name not in names:
            sys.exit(f"{path.name}:{number}: no case is named {name}")
        listed[name] = reason
    return listed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    os.environ.setdefault("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")

    cases = read_cases(sorted((HERE / "programs").glob("*.s")))
    expected = read_expected_failures(HERE / "expected_failures.txt",
                                      {case.name for case in cases})
    if args.cases:
        cases = [case for case in cases if case.name in args.cases]
    programs = assemble_programs([case.asm for case in cases])
    buffers = [case.buffer() for case in cases]

    failures = []
    with tempfile.TemporaryDirectory() as folder, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        runs = [pool.submit(run_tool, args.tool, case, words, buffer, folder)
                for case, words, buffer in zip(cases, programs, buffers)]
        for case, words, buffer, run in zip(cases, programs, buffers, runs):
            model = None
            try:
                if case.status[0] == 0:
                    model = run_model(case, words, buffer)
            except gcn_isa.ModelError as error:
                failures.append(f"{case.name} ({case.source}): the model cannot run it: {error}")
                continue
            problems, wrong = outcome(case, buffer, model, run.result())
            # A listed case fails by its results only: the run itself must work.
            if case.name in expected and not problems:
                if wrong:
                    print(f"expected failure {case.name} ({len(wrong)} dwords): "
                          f"{expected[case.name]}")
                else:
                    failures.append(f"{case.name} passes: take it off the expected failures")
                continue
            if problems or wrong:
                failures.append(f"{case.name} ({case.source}):\n  "
                                + "\n  ".join(problems + wrong[:8]))
            else:
                print(f"pass {case.name}")
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{len(cases)} cases, {len(expected) if not args.cases else '-'} listed as expected "
          f"failures, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
