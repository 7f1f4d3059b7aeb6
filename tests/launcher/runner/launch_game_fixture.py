"""Writes a synthetic game folder that the carried probe scripts and the patch compiler accept.

Usage: launch_game_fixture.py GAME_FOLDER

The eboot is the probe tests' small one with one more loadable segment that covers every
address the carried patch file writes, so a compile of the default patch selection succeeds.
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "scripts"))
import probe_fixtures as fx  # noqa: E402

# Beyond the highest address the carried patch file writes (relative to the image base).
PATCHED_SPAN = 0x1000000
SPAN_START = 0x10000


def main():
    eboot = fx.small_eboot()
    eboot.segments.insert(2, fx.Seg(fx.PT_LOAD, fx.PF_R | fx.PF_W, SPAN_START, b"", PATCHED_SPAN))
    fios = fx.small_libc(exports=[("fios_open", 0x20, fx.STT_FUNC)], tls=False)
    fios.libraries = [("libSceFios2", 1, 0)]
    fios.modules = [("libSceFios2", 1, 0)]
    modules = {"libSceFios2.prx": fx.build_self(fios)}
    fx.make_game(sys.argv[1], fx.build_self(eboot), fx.build_self(fx.small_libc()), modules)


if __name__ == "__main__":
    main()
