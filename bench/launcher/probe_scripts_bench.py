#!/usr/bin/env python3
"""Times prepare.py, link_libc.py and link_modules.py on a large synthetic game image.

Prints each script's wall time beside the time of copying the same number of bytes
(the container read plus the probe files written), so the scripts' overhead over raw
I/O shows. Run: python3 bench/launcher/probe_scripts_bench.py [--mib 48] [--relocations 200000]
"""
import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "launcher" / "scripts"))

import probe_fixtures as fx  # noqa: E402


def large_eboot(mib, relocations):
    code = bytearray(mib * 1024 * 1024)
    for at in range(0, len(code) - 9, 4096):
        code[at:at + 9] = bytes.fromhex("64488b042500000000")
    data_bytes = relocations * 8
    spec = fx.small_eboot(bytes(code))
    spec.segments[0].memsz = len(code)
    data_at = len(code) + 0x10000
    spec.segments[1] = fx.Seg(fx.PT_LOAD, fx.PF_R | fx.PF_W, data_at, bytes(data_bytes), data_bytes)
    spec.segments[2] = fx.Seg(fx.PT_TLS, fx.PF_R, data_at, bytes(0x10), 0x20, container=False)
    spec.segments[3] = fx.Seg(fx.PT_PROC_PARAM, fx.PF_R, data_at, bytes(0x10), container=False)
    spec.jmprel = [(data_at + 8 * i, fx.R_JUMP_SLOT, 1, 0) for i in range(0, relocations, 4)]
    spec.rela = [(data_at + 8 * i, fx.R_RELATIVE, 0, i) for i in range(1, relocations) if i % 4]
    return spec


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=48)
    parser.add_argument("--relocations", type=int, default=200000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        libc = fx.small_libc(exports=[("memset", 0x20, fx.STT_FUNC)])
        fios = fx.small_libc(tls=False, libraries=[("libSceFios2", 1, 0)], modules=[("libSceFios2", 1, 0)])
        game = fx.make_game(folder / "game", fx.build_self(large_eboot(args.mib, args.relocations)),
                            fx.build_self(libc), {"libSceFios2.prx": fx.build_self(fios)})
        out = folder / "out"
        eboot_bytes = (game / "eboot.bin").stat().st_size
        print(f"eboot.bin: {eboot_bytes:,} bytes, {args.relocations:,} relocations")
        for script, outputs in (("prepare.py", ("boot.bin", "eboot.elf", "entry.bin")),
                                ("link_libc.py", ("boot-libc.bin",)),
                                ("link_modules.py", ("boot-linked.bin",))):
            seconds = timed(lambda: fx.run_script(script, game, "--out", out).check_returncode())
            written = sum((out / name).stat().st_size for name in outputs)
            source = game / "eboot.bin" if script == "prepare.py" else out / "boot.bin"
            copy_seconds = timed(lambda: [shutil.copyfile(source, folder / "copy-in"),
                                          (folder / "copy-out").write_bytes(bytes(written))])
            print(f"{script:16} {seconds * 1000:8.1f} ms   copy of the same bytes {copy_seconds * 1000:7.1f} ms"
                  f"   ({source.stat().st_size + written:,} bytes)")


if __name__ == "__main__":
    main()
