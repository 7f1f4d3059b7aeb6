#!/usr/bin/env python3
"""gcn-exec's command line: --help, and the statuses of bad arguments, bad
files, refused settings, resources it cannot bind, a refused translation and
a missing Vulkan device or validation layer. Bad input is found before any
Vulkan work, so it gives status 2 even without a device.

Run: arguments_test.py --tool path/to/gcn-exec
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "shader_recompiler" / "frontend"))
from make_gcn_fixtures import assemble  # noqa: E402

LAVAPIPE = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
NO_DEVICE = {"VK_ICD_FILENAMES": "/nonexistent.json"}
SHARP = "0,0,64,0x27fac"
PROGRAMS = {
    # Lane n stores n at dword n.
    "store_lane": ["v_lshlrev_b32 v1, 2, v0", "buffer_store_dword v0, v1, s[0:3], 0 offen"],
    "store_through_s4": ["v_lshlrev_b32 v1, 2, v0",
                         "buffer_store_dword v0, v1, s[4:7], 0 offen"],
    "image_load": ["image_load v[0:3], v0, s[4:11] dmask:0xf"],
    # No translation.
    "untranslated": ["s_lshr_b64 s[4:5], s[0:1], 3"],
    "no_end": ["v_mov_b32 v1, 0"],
}


def replaced(args, option, value):
    """`args` with `option`'s value replaced."""
    index = args.index(option)
    return args[:index + 1] + [value] + args[index + 2:]


def words(*values):
    return struct.pack(f"<{len(values)}I", *values)


def program_words():
    """Each program's words, ending in s_endpgm but for no_end."""
    names = list(PROGRAMS)
    lines = [line for name in names for line in PROGRAMS[name]
             + ([] if name == "no_end" else ["s_endpgm"])]
    encodings = iter(assemble("bonaire", lines))
    programs = {}
    for name in names:
        count = len(PROGRAMS[name]) + (0 if name == "no_end" else 1)
        raw = bytes(int(b, 16) for _ in range(count) for b in next(encodings).split())
        programs[name] = struct.unpack(f"<{len(raw) // 4}I", raw)
    return programs


class Runner:
    def __init__(self, tool, folder):
        self.tool, self.folder = tool, Path(folder)
        self.files = 0
        self.programs = program_words()

    def file(self, data):
        self.files += 1
        path = self.folder / f"file{self.files}"
        path.write_bytes(data)
        return str(path)

    def base(self, code="store_lane", sgprs=SHARP):
        return ["--code", self.file(words(*self.programs[code])), "--user-sgprs", sgprs,
                "--float-mode", "0xc0",
                "--dx10-clamp", "1", "--ieee-mode", "0", "--tgid-enable", "0,0,0"]

    def run(self, args, env=None):
        environment = {**os.environ, "VK_ICD_FILENAMES": LAVAPIPE, **(env or {})}
        return subprocess.run([self.tool] + args, capture_output=True, text=True, env=environment,
                              check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    tool = parser.parse_args().tool
    failures = []

    def expect(what, run, status, text=""):
        output = run.stdout + run.stderr
        if run.returncode != status or text not in output:
            failures.append(f"{what}: status {run.returncode} (want {status}), output: "
                            f"{output.strip()[-300:]!r} (want {text!r})")

    with tempfile.TemporaryDirectory() as folder:
        r = Runner(tool, folder)
        out = str(Path(folder) / "out.bin")
        help_run = r.run(["--help"], NO_DEVICE)
        expect("--help", help_run, 0, "--buffer-out FILE")
        for option in ("--code", "--user-sgprs", "--float-mode", "--dx10-clamp", "--ieee-mode",
                       "--tgid-enable", "--vgprs", "--sgprs", "--lds", "--buffer-in",
                       "--spirv-out", "--validation", "--without"):
            if option not in help_run.stdout:
                failures.append(f"--help does not document {option}")

        # Arguments, checked before anything is read.
        base = r.base()
        for args, text in [
            ([], "--code is required"),
            (base[2:], "--code is required"),
            (base + ["--float-mode", "0"], "--float-mode is given twice"),
            (base + ["--frobnicate", "1"], "unknown option '--frobnicate'"),
            (base + ["stray"], "unexpected argument 'stray'"),
            (base + ["--vgprs"], "--vgprs needs a value"),
            (r.base(sgprs="0,0,64"), "--user-sgprs takes 4 to 16 numbers"),
            (r.base(sgprs=",".join(["0"] * 17)), "--user-sgprs takes 4 to 16 numbers"),
            (r.base(sgprs="0,0,0x1g,0"), "--user-sgprs takes 4 to 16 numbers"),
            (r.base(sgprs="0,0,4294967296,0"), "--user-sgprs takes 4 to 16 numbers"),
            (replaced(base, "--float-mode", "0x100"), "bad value '0x100' for --float-mode"),
            (replaced(base, "--tgid-enable", "1,0"), "bad value '1,0' for --tgid-enable"),
            (replaced(base, "--tgid-enable", "1,2,0"), "bad value '1,2,0' for --tgid-enable"),
            (base + ["--vgprs", "6"], "bad value '6' for --vgprs"),
            (base + ["--vgprs", "256"], "bad value '256' for --vgprs"),
            (base + ["--sgprs", "105"], "bad value '105' for --sgprs"),
            (replaced(base, "--tgid-enable", "1,1,1") + ["--sgprs", "6"],
             "--sgprs 6 is fewer than the 7"),
            (base + ["--lds", "32769"], "bad value '32769' for --lds"),
            (base + ["--without", "float32"], "bad value 'float32' for --without"),
            (replaced(base, "--dx10-clamp", "0"), "--dx10-clamp 0 is not modelled"),
            (replaced(base, "--ieee-mode", "1"), "--ieee-mode 1 is not modelled"),
        ]:
            expect(f"arguments {args}", r.run(args, NO_DEVICE), 2, text)

        # Files, checked before any Vulkan work.
        def with_code(data):
            return ["--code", r.file(data)] + base[2:]
        big = Path(folder) / "big.bin"
        with open(big, "wb") as handle:
            handle.truncate((64 << 20) + 1)
        for args, text in [
            (with_code(b""), "0 bytes are not whole instruction words"),
            (with_code(words(*r.programs["store_lane"])[:-1]),
             "bytes are not whole instruction words"),
            (with_code(words(*r.programs["no_end"])), "does not end in s_endpgm"),
            (["--code", str(Path(folder) / "missing.bin")] + base[2:], "cannot read"),
            (base + ["--buffer-in", str(big)], "more than the 67108864 allowed"),
            (r.base(sgprs="0,0,0x4000001,0x27fac"), "the V# spans 67108865 bytes"),
            (r.base(sgprs="0,0,64,0x80027fac"), "s[0:3] hold no buffer V#: its type field is 2"),
        ]:
            expect(f"files {args[:2]}", r.run(args, NO_DEVICE), 2, text)

        # Runs on the device.
        data = r.file(words(*range(64)))
        expect("a run", r.run(base + ["--buffer-in", data, "--buffer-out", out, "--validation"]),
               0)
        if Path(out).read_bytes() != words(*range(64)):
            failures.append("the lane store did not write lane n to dword n")
        expect("no Vulkan device", r.run(base, NO_DEVICE), 3, "no Vulkan 1.3")
        expect("no validation layer", r.run(base + ["--validation"],
                                            {"VK_LAYER_PATH": "/nonexistent"}),
               3, "the validation layer is not installed")
        expect("a refused translation", r.run(r.base(code="untranslated")), 1,
               "Shader translation has failed")
        expect("a V# elsewhere", r.run(r.base(code="store_through_s4",
                                              sgprs=SHARP + ",0x1000,0,64,0x27fac")),
               2, "buffer 0 has the V# base 0x1000, not the data buffer's")
        expect("an image", r.run(r.base(code="image_load", sgprs=SHARP + ",0,0,0,0,0,0,0,0")), 2,
               "images")
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
