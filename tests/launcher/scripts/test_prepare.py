"""prepare.py: the base probe files, their bytes as an independent reader sees them, and refusals."""
import hashlib
import json
import os
import struct
import subprocess

import pytest

import probe_fixtures as fx

REPORT_KEYS = ["source_sha256", "source_bytes", "sfo", "entry", "image_bytes", "program_headers",
               "self_segments", "unavailable_metadata_headers", "needed", "relocation_counts",
               "import_count", "imports", "import_name_hints", "libc_evidence", "bundled_modules",
               "resources", "resource_bytes", "status"]
OUTPUTS = ("boot.bin", "eboot.elf", "entry.bin", "analysis.json")


def prepare(tmp_path, eboot_spec, libc_spec=None, **game):
    eboot = fx.build_self(eboot_spec) if isinstance(eboot_spec, fx.ModuleSpec) else eboot_spec
    libc = fx.build_self(libc_spec or fx.small_libc())
    folder = fx.make_game(tmp_path / "game", eboot, libc, **game)
    out = tmp_path / "out"
    return fx.run_script("prepare.py", folder, "--out", out, cwd=tmp_path), out


def test_small_eboot_probe_bytes_and_summary(tmp_path):
    spec = fx.small_eboot()
    result, out = prepare(tmp_path, spec)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "Skarvald III Remastered | entry=0x10 | image=16,512 bytes",
        "2 imported symbols; 6 relocations; 2 required modules",
        "Unavailable non-loadable metadata headers: [2, 3]; not a byte-exact ELF reconstruction",
        f"Output: {out}",
        "libc _init_env verified RET: True",
    ]
    probe = fx.read_probe((out / "boot.bin").read_bytes(), b"ZYPROBE2")
    assert (probe["image_size"], probe["entry"], probe["flags"]) == (0x4080, 0x10, 1)
    assert probe["segments"] == [(0, 0x100, 5), (0x4000, 0x80, 6)]
    assert probe["import_names"] == [fx.console_name("memset", "B"), fx.console_name("shared_counter", "B")]
    # Jump slots first; the symbol used by both tables keeps import 0; the absolute one adds no record.
    assert probe["relocations"] == [(0x4000, 1, 0, 0), (0x4008, 0, 0x20, 0), (0x4010, 2, 1, 0),
                                    (0x4018, 2, 1, 16), (0x4028, 0, 0x18, 0), (0x4030, 1, 0, 0)]
    expected = bytearray(0x4080)
    expected[0:0x100] = fx.CODE_BYTES
    expected[0x4000:0x4040] = bytes(range(0x40, 0x80))
    struct.pack_into("<Q", expected, 0x4020, 0x1235)
    assert probe["image"] == bytes(expected)
    assert (out / "entry.bin").read_bytes() == bytes(expected[:1024])

    report_text = (out / "analysis.json").read_text(encoding="utf-8")
    assert report_text.endswith("}\n") and report_text.startswith('{\n  "source_sha256"')
    report = json.loads(report_text)
    assert list(report) == REPORT_KEYS
    assert report["relocation_counts"] == {"7": 2, "8": 1, "6": 1, "1": 3}
    assert list(report["relocation_counts"]) == ["7", "8", "6", "1"]
    assert report["needed"] == ["libc.prx", "libSceFios2.prx"]
    assert report["resources"] == {} and report["resource_bytes"] == 0
    assert report["unavailable_metadata_headers"] == [2, 3]
    assert report["status"] == "Prepared only; execution and Vulkan are tested separately."


def test_import_hints_name_only_known_functions(tmp_path):
    result, out = prepare(tmp_path, fx.small_eboot())
    assert result.returncode == 0, result.stderr
    report = json.loads((out / "analysis.json").read_text())
    # memset is one of the known names; shared_counter is not.
    assert report["import_name_hints"] == {fx.console_name("memset", "B"): "memset"}


def test_gcc_game(tmp_path, gcc_specs):
    eboot_spec, libc_spec = gcc_specs
    resources = {"EXEC/a.bin": b"12345", "EXEC/sub/b.bin": b"12", "english/c.txt": b"1", "top.dat": b"xyz"}
    sfo = {"TITLE": "Skarvald® III", "TITLE_ID": "CUSA20000", "APP_VER": "01.02", "PARENTAL_LEVEL": 5}
    result, out = prepare(tmp_path, eboot_spec, libc_spec, sfo=sfo, resources=resources,
                          extra_modules={"libSceFios2.prx": b"x"})
    assert result.returncode == 0, result.stderr
    loads = [s for s in eboot_spec.segments if s.type == fx.PT_LOAD]
    image_size = max(s.vaddr + s.memsz for s in loads)
    lines = result.stdout.splitlines()
    assert lines[0] == f"Skarvald® III | entry={eboot_spec.entry:#x} | image={image_size:,} bytes"
    assert lines[4] == "libc _init_env verified RET: True"

    probe = fx.read_probe((out / "boot.bin").read_bytes(), b"ZYPROBE2")
    assert probe["segments"] == [(s.vaddr, s.memsz, s.flags) for s in loads]
    for seg in loads:
        assert probe["image"][seg.vaddr:seg.vaddr + len(seg.data)] == seg.data
    symbols = [None] + eboot_spec.symbols
    expected_names = []
    for target, kind, sym, addend in eboot_spec.jmprel + eboot_spec.rela:
        if kind in (fx.R_64, fx.R_GLOB_DAT, fx.R_JUMP_SLOT) and symbols[sym].section == 0 and \
                symbols[sym].name not in expected_names:
            expected_names.append(symbols[sym].name)
    assert probe["import_names"] == expected_names
    kinds = {(target, kind) for target, kind, _, _ in probe["relocations"]}
    counter = expected_names.index(fx.console_name("shared_counter", "B"))
    # &shared_counter + 1 is a data import with addend 4; the local pointer a rebase record.
    assert any(r[1:] == (2, counter, 4) for r in probe["relocations"])
    assert any(kind == 0 for _, kind in kinds)

    readelf = subprocess.run(["readelf", "-lW", out / "eboot.elf"], capture_output=True, text=True)
    assert readelf.returncode == 0 and "Error" not in readelf.stderr
    assert "DYNAMIC" in readelf.stdout and "LOOS+0x1000000" in readelf.stdout

    report = json.loads((out / "analysis.json").read_text(encoding="utf-8"))
    assert report["sfo"] == sfo
    assert report["source_sha256"] == hashlib.sha256((tmp_path / "game/eboot.bin").read_bytes()).hexdigest()
    assert report["resources"] == {"EXEC": 2, "english": 1, "top.dat": 1}
    assert report["resource_bytes"] == 11
    assert report["bundled_modules"] == ["libSceFios2.prx", "libc.prx"]
    evidence = report["libc_evidence"]
    assert evidence["init_env_is_ret"] is True and evidence["bytes"] == "c3" and evidence["size"] == 1
    assert evidence["symbol"] == fx.console_name("_init_env", "A")
    assert "Skarvald®" in (out / "analysis.json").read_text(encoding="utf-8")


def test_init_env_of_two_bytes_is_not_a_ret(tmp_path):
    result, out = prepare(tmp_path, fx.small_eboot(), fx.small_libc(init_code=b"\xc3\x90"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[4] == "libc _init_env verified RET: False"
    assert fx.read_probe((out / "boot.bin").read_bytes(), b"ZYPROBE2")["flags"] == 0


def test_missing_title_prints_none(tmp_path):
    result, _ = prepare(tmp_path, fx.small_eboot(), sfo={"TITLE_ID": "CUSA20000"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0].startswith("None | entry=0x10")


def _patch_phdr(index, field_offset, fmt, value):
    def mutate(data):
        data = bytearray(data)
        struct.pack_into(fmt, data, fx.phdr_offset(data, index) + field_offset, value)
        return bytes(data)
    return mutate


def _spec(**changes):
    spec = fx.small_eboot()
    for key, value in changes.items():
        setattr(spec, key, value)
    return spec


def _with_segment(index, **changes):
    spec = fx.small_eboot()
    for key, value in changes.items():
        setattr(spec.segments[index], key, value)
    return spec


LONG_NAME = "x" * 128
REFUSALS = [
    ("magic", lambda d: b"\0" + d[1:], "expected console SELF"),
    ("machine", _spec(machine=3), "expected little-endian x86-64 ELF"),
    ("phentsize", _spec(phentsize=64), "unsupported program headers"),
    ("encrypted optional segment", _with_segment(2, container=True, entry_flags=0x2),
     "encrypted/compressed SELF segment is unsupported"),
    ("compressed", _with_segment(0, entry_flags=0x8), "encrypted/compressed SELF segment is unsupported"),
    ("segment index", _with_segment(0, entry_flags=0x3F << 20), "invalid segment index"),
    ("blocked layout", _patch_phdr(0, 32, "<Q", 0x80), "unsupported blocked segment layout"),
    ("load without data", _with_segment(1, container=False), "required segment 1 is unavailable"),
    ("elf too long", _patch_phdr(3, 8, "<Q", 512 * 1024 * 1024), "probe image exceeds 512 MiB limit"),
    ("image too big", _patch_phdr(1, 40, "<Q", 512 * 1024 * 1024), "invalid memory image"),
    ("entry past image", _spec(entry=0x4080), "invalid memory image"),
    ("entry in gap", _spec(entry=0x100), "invalid memory image"),
    ("file size above memory size", _with_segment(1, memsz=0x20), "segment file size exceeds memory size"),
    ("symbol table size", _spec(symtab_pad=8), "bad symbol table size"),
    ("relocation table size", _spec(rela_pad=8), "bad relocation table size"),
    ("relocation target", _spec(rela=[(0x4079, fx.R_RELATIVE, 0, 0)]), "relocation outside mapped segments: 0x4079"),
    ("relocation in gap", _spec(rela=[(0x1000, fx.R_RELATIVE, 0, 0)]), "relocation outside mapped segments: 0x1000"),
    ("relocation type", _spec(rela=[(0x4000, 5, 1, 0)]), "unsupported relocation 5"),
    ("function addend", _spec(rela=[(0x4000, fx.R_64, 1, 8)]), "unsupported import addend"),
    ("data addend", _spec(rela=[(0x4000, fx.R_64, 2, 4096)]), "unsupported import addend"),
    ("negative addend", _spec(rela=[(0x4000, fx.R_64, 2, -1)]), "unsupported import addend"),
    ("name length", _spec(symbols=[fx.Sym(LONG_NAME, section=0)], rela=[(0x4000, fx.R_JUMP_SLOT, 1, 0)]),
     "import name too long"),
]


@pytest.mark.parametrize("case", REFUSALS, ids=[case[0] for case in REFUSALS])
def test_refusals_leave_no_output(tmp_path, case):
    _, change, message = case
    eboot = change if isinstance(change, fx.ModuleSpec) else change(fx.build_self(fx.small_eboot()))
    result, out = prepare(tmp_path, eboot)
    assert result.returncode == 1
    assert result.stderr == f"prepare failed: {message}\n"
    assert result.stdout == ""
    assert not out.exists() or os.listdir(out) == []


def test_truncated_container_and_missing_files_fail_cleanly(tmp_path):
    data = fx.build_self(fx.small_eboot())
    result, out = prepare(tmp_path, data[:len(data) - 40])
    assert result.returncode == 1 and result.stderr.startswith("prepare failed: ")
    (tmp_path / "game" / "sce_sys" / "param.sfo").unlink()
    (tmp_path / "game" / "eboot.bin").write_bytes(data)
    result = fx.run_script("prepare.py", tmp_path / "game", "--out", out)
    assert result.returncode == 1 and "param.sfo" in result.stderr
    assert not out.exists() or os.listdir(out) == []


def test_failed_run_keeps_earlier_outputs_whole(tmp_path):
    result, out = prepare(tmp_path, fx.small_eboot())
    assert result.returncode == 0
    before = {name: (out / name).read_bytes() for name in OUTPUTS}
    (tmp_path / "game" / "eboot.bin").write_bytes(fx.build_self(_spec(rela=[(0x4000, 5, 1, 0)])))
    result = fx.run_script("prepare.py", tmp_path / "game", "--out", out)
    assert result.returncode == 1
    assert {name: (out / name).read_bytes() for name in OUTPUTS} == before
    assert sorted(os.listdir(out)) == sorted(OUTPUTS)


def test_wrong_arguments_exit_2(tmp_path):
    result = fx.run_script("prepare.py", cwd=tmp_path)
    assert result.returncode == 2 and "usage:" in result.stderr


def test_sfo_reader_rejects_out_of_range_values():
    import prepare as script
    good = fx.build_sfo({"TITLE": "A", "VER": 7})
    assert script.sfo(good) == {"TITLE": "A", "VER": 7}
    broken = bytearray(good)
    struct.pack_into("<I", broken, 20 + 4, 4096)  # used length of the first entry
    with pytest.raises(ValueError):
        script.sfo(bytes(broken))


def test_nid_matches_known_identifiers():
    import prepare as script
    assert script.nid("memset") == "8zTFvBIAIN8"
    assert script.nid("memcpy") == "Q3VBxCXhUHs"
    assert all(script.nid(name) == fx.oracle_nid(name) for name in script.KNOWN_NAMES)
    assert len(script.KNOWN_NAMES) == 57
