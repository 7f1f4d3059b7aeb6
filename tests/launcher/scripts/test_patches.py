"""The carried patch file's shape, the patch compiler's selection rules and its ZYPATCH2 bytes."""
import os
import re
import struct
import xml.etree.ElementTree as ElementTree

import pytest

import patches
import probe_fixtures as fx

ENTRIES = [  # name, isEnabled, PatchVer, line count, DMEM need
    ("Bug Fix - Texture Corruption Fix", "true", "1.0", 1, 2048),
    ("Bug Fix - Startup Black Screen", "true", "1.0", 1, None),
    ("Bug Fix - Intro Crash Fix", "true", "1.1", 5, None),
    ("Bug Fix - Bonus Play QTE and Enemy Spawning Fix", "true", "1.0", 2, None),
    ("Resolution Patch - 480p", "false", "1.1", 9, 2048),
    ("Resolution Patch - 720p", "false", "1.1", 9, 2048),
    ("Resolution Patch - 800p", "false", "1.1", 9, 2048),
    ("Resolution Patch - 1440p", "false", "1.1", 15, 3072),
    ("Resolution Patch - 1800p", "false", "1.1", 15, 4608),
    ("Resolution Patch - 4K", "false", "1.1", 15, 6144),
] + [(f"Frame Rate Patch - {fps} FPS", "false", "1.2", 3, None) for fps in (30, 40, 60, 90, 120, 144, 165, 240)] + [
    ("Skip Any Video With X Button", "true", "1.0", 2, None),
    ("Graphics - Disable Motion Blur", "false", "1.1", 2, None),
    ("Graphics - Disable Depth of Field", "false", "1.1", 2, None),
    ("Bug Fix - Trophy Unlock Fix", "true", "2.1", 6, None),
]
RESOLUTIONS = {"480p": (854, 480, 0x90000000), "720p": (1280, 720, 0x90000000), "800p": (1280, 800, 0x90000000),
               "1440p": (2560, 1440, 0xB0000000), "1800p": (3200, 1800, 0xD0000000), "4K": (3840, 2160, 0xF0000000)}
METADATA_ATTRIBUTES = ["Title", "Name", "Note", "Author", "PatchVer", "AppVer", "AppElf", "isEnabled"]
DEFAULT_ON = [name for name, enabled, *_ in ENTRIES if enabled == "true"]


def xml_lines(name):
    root = ElementTree.parse(fx.PATCH_XML).getroot()
    meta = next(m for m in root.iter("Metadata") if m.get("Name") == name)
    return [(line.get("Address"), line.get("Value")) for line in meta.iter("Line")]


def test_carried_patch_file_shape():
    text = fx.PATCH_XML.read_text(encoding="utf-8")
    lines = text.split("\n")
    assert len(lines) == 220 and not text.endswith("\n")
    assert lines[0] == '<?xml version="1.0"?>' and lines[1].startswith("<!--")
    assert "Delta-Time" not in text
    root = ElementTree.fromstring(text.encode())
    assert root.tag == "Patch"
    assert [e.text for e in root.find("TitleID")] == ["CUSA20000", "CUSA10000"]
    metas = root.findall("Metadata")
    assert [(m.get("Name"), m.get("isEnabled"), m.get("PatchVer"), len(m.findall("PatchList/Line"))) for m in metas] \
        == [entry[:4] for entry in ENTRIES]
    assert {(m.get("Title"), m.get("AppVer"), m.get("AppElf")) for m in metas} == \
        {("Skarvald III Remastered", "01.02", "eboot.bin")}
    for meta, entry in zip(metas, ENTRIES):
        dmem = re.search(r"DMEM to (\d+) MB", meta.get("Note"))
        assert (int(dmem.group(1)) if dmem else None) == entry[4]
        fps = re.match(r"Frame Rate Patch - (\d+) FPS", entry[0])
        vblank = re.search(r"VBlank to (\d+) FPS", meta.get("Note"))
        assert (vblank.group(1) if vblank else None) == (fps.group(1) if fps else None)

    metadata_lines = [line for line in lines if line.lstrip().startswith("<Metadata")]
    assert len(metadata_lines) == 22
    for line in metadata_lines:
        assert line.startswith("    <Metadata ") and re.findall(r' (\w+)="', line) == METADATA_ATTRIBUTES
    for line in lines:
        depth = {"<TitleID": 4, "<ID>": 8, "<Metadata": 4, "<PatchList": 8, "<Line": 12}
        for tag, indent in depth.items():
            if line.lstrip().startswith(tag):
                assert line.startswith(" " * indent + tag)
        if "<Line" in line:
            assert re.fullmatch(r' {12}<Line Type="bytes" Address="0x[0-9a-f]{8}" Value="[0-9a-f]+"/>', line)
            assert "FPS" not in line
        elif "FPS" in line:
            assert line.lstrip().startswith("<Metadata") and "value=" not in line.lower()


def test_telling_rows_and_value_encodings():
    assert xml_lines("Bug Fix - Texture Corruption Fix") == [("0x007cd918", "00000090")]
    assert xml_lines("Graphics - Disable Motion Blur") == [("0x0056ae80", "c3"), ("0x0056b0e0", "c3")]
    for fps in (30, 40, 60, 90, 120, 144, 165, 240):
        rate = struct.pack("<f", fps).hex()
        assert xml_lines(f"Frame Rate Patch - {fps} FPS") == [
            ("0x0048ff0a", "488d05e7c22600"), ("0x0075dd00", rate), ("0x0075dd04", rate)]
    assert struct.pack("<f", 30).hex() == "0000f041"
    assert all(value == "90" * (len(value) // 2) for _, value in xml_lines("Bug Fix - Trophy Unlock Fix"))
    for name, (width, height, arena) in RESOLUTIONS.items():
        lines = xml_lines(f"Resolution Patch - {name}")
        values = [bytes.fromhex(value) for _, value in lines]
        assert lines[-1] == ("0x007cd918", struct.pack("<I", arena).hex())
        assert values.count(struct.pack("<I", width)) == 3 and values.count(struct.pack("<I", height)) == 3
        assert values.count(struct.pack("<H", width)) == 1 and values.count(struct.pack("<H", height)) == 1
        if len(lines) == 15:
            assert struct.pack("<I", width // 2) in values and struct.pack("<I", height // 2) in values


def test_selection_rules():
    xml = fx.PATCH_XML
    assert patches.selected_patches(xml, "01.02", "", False) == DEFAULT_ON
    assert patches.selected_patches(xml, "01.02", "  A ;; B  ;", True) == ["A", "B"]
    assert patches.selected_patches(xml, "01.02", "", True) == []
    with_resolution = patches.selected_patches(xml, "01.02", "Resolution Patch - 720p", False)
    assert "Bug Fix - Texture Corruption Fix" not in with_resolution
    assert with_resolution[-1] == "Resolution Patch - 720p"
    with pytest.raises(ValueError, match=re.escape(
            "choose one resolution patch, not ['Resolution Patch - 720p', 'Resolution Patch - 4K']")):
        patches.selected_patches(xml, "01.02", "Resolution Patch - 720p;Resolution Patch - 4K", True)
    assert patches.patch_requirements(xml, ["Resolution Patch - 1440p", "Frame Rate Patch - 120 FPS",
                                            "Bug Fix - Texture Corruption Fix"], "01.02") == (5056 + 3072, 120)
    assert patches.patch_requirements(xml, ["Bug Fix - Intro Crash Fix"], "01.02") == (None, None)


@pytest.mark.parametrize("kind,value,expected", [
    ("bytes", "0a 0B ff", b"\x0a\x0b\xff"),
    ("bytes16", "258", struct.pack("<H", 258)),
    ("bytes32", "0x10", b"\x10\x00\x00\x00"),
    ("bytes64", "0xfedcba9876543210", struct.pack("<Q", 0xFEDCBA9876543210)),
    ("float32", "60", struct.pack("<f", 60.0)),
    ("float32", "0.1", struct.pack("<f", 0.1)),
    ("float64", "-2.5e3", struct.pack("<d", -2500.0)),
    ("utf8", "Zyrn ş", "Zyrn ş".encode() + b"\0"),
    ("utf16", "Aş", "Aş".encode("utf-16-le") + b"\0\0"),
])
def test_encodings_match_struct(kind, value, expected):
    assert patches.encode(ElementTree.Element("Line", Type=kind, Value=value)) == expected


@pytest.mark.parametrize("kind,value,message", [
    ("mask", "00", "unsupported patch type 'mask'"),
    ("bytes16", "0x10000", "does not fit bytes16"),
    ("bytes32", "-1", "does not fit bytes32"),
])
def test_encoding_refusals(kind, value, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        patches.encode(ElementTree.Element("Line", Type=kind, Value=value))


PATCH_TEMPLATE = """<?xml version="1.0"?>
<Patch>{ids}
{body}
</Patch>"""


def patch_file(path, metas, ids=""):
    body = "\n".join(
        f'<Metadata Name="{name}" AppVer="{ver}" isEnabled="{on}"{" Note=%s" % chr(34) + note + chr(34) if note else ""}>'
        f'<PatchList>{"".join(lines)}</PatchList></Metadata>'
        for name, ver, on, note, lines in metas)
    id_text = f"<TitleID>{''.join(f'<ID>{i}</ID>' for i in ids)}</TitleID>" if ids else ""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(PATCH_TEMPLATE.format(ids=id_text, body=body))
    return path


def line(address, value, kind="bytes"):
    return f'<Line Type="{kind}" Address="{address}" Value="{value}"/>'


def test_old_version_patch_compiles_but_is_not_a_default(tmp_path):
    xml = patch_file(tmp_path / "p.xml", [
        ("Old", "01.00", "true", "Requires setting DMEM to 512 MB.", [line("0x400010", "aa")]),
        ("Now", "01.02", "true", "", [line("0x400020", "bb")]),
        ("Other", "01.05", "true", "", [line("0x400030", "cc")])])
    assert patches.selected_patches(xml, "01.02", "", False) == ["Now"]
    assert patches.patch_requirements(xml, ["Old", "Now"], "01.02") == (None, None)
    segments = [(0, 0x100)]
    assert patches.compile_patches(xml, ["Now", "Old"], "01.02", segments) == [(0x20, b"\xbb"), (0x10, b"\xaa")]
    with pytest.raises(ValueError, match=re.escape("patches not found for app version 01.02: ['Other']")):
        patches.compile_patches(xml, ["Other"], "01.02", segments)


def test_write_past_a_load_range_is_refused(tmp_path):
    xml = patch_file(tmp_path / "p.xml", [
        ("Fits", "01.02", "true", "", [line("0x4000fc", "0x1", "bytes32")]),
        ("Past", "01.02", "true", "", [line("0x4000fd", "0x1", "bytes32")])])
    assert patches.compile_patches(xml, ["Fits"], "01.02", [(0, 0x100)]) == [(0xFC, b"\x01\0\0\0")]
    with pytest.raises(ValueError, match="Past: address 0x4000fd is outside the eboot"):
        patches.compile_patches(xml, ["Past"], "01.02", [(0, 0x100)])


def game_with_elf(tmp_path, version="01.02"):
    game = fx.make_game(tmp_path / "game", b"eboot", b"libc",
                        sfo={"TITLE": "Skarvald III Remastered", "TITLE_ID": "CUSA20000", "APP_VER": version})
    out = tmp_path / "out"
    fx.write_load_elf(out / "eboot.elf", [(0, 0x500000)])
    return game, out


def compile_run(runtime, game, out, *args, force="1", only="1"):
    env = dict(os.environ, ZYRN_FORCE_PATCHES=force, ZYRN_PATCHES_ONLY=only)
    return fx.run_runtime_script(runtime, "patches.py", "--out", out, "--game-dir", game, *args, env=env)


def test_golden_blob_for_one_patch(tmp_path, runtime):
    game, out = game_with_elf(tmp_path)
    result = compile_run(runtime, game, out, "--extra", "Graphics - Disable Motion Blur")
    assert result.returncode == 0, result.stderr
    assert (out / "patches.bin").read_bytes() == (
        b"ZYPATCH2" + struct.pack("<QQ", 0x400000, 2) + struct.pack("<QQ", 0x16AE80, 1) + b"\xc3"
        + struct.pack("<QQ", 0x16B0E0, 1) + b"\xc3")
    assert result.stdout == "Patches: CUSA20000; 2 writes from ['Graphics - Disable Motion Blur']\n"


def test_selection_compiles_in_order_with_external_patches_last(tmp_path, runtime):
    game, out = game_with_elf(tmp_path)
    extra_dir = tmp_path / "active"
    patch_file(extra_dir / "a.xml", [("Same", "01.02", "true", "", [line("0x0056ae80", "90")]),
                                     ("Off", "01.02", "false", "", [line("0x400000", "11")]),
                                     ("Bad", "01.02", "true", "", [line("0x9000000", "11")])])
    patch_file(extra_dir / "sub" / "b.xml", [("Same", "01.02", "true", "", [line("0x400001", "22")])], ids=["CUSA10000"])
    patch_file(extra_dir / "other_game.xml", [("X", "01.02", "true", "", [line("0x400002", "33")])], ids=["CUSA99999"])
    (extra_dir / "broken.xml").write_text("<Patch><Metadata")
    (tmp_path / "patches.json").write_text('{"enabled": ["a.xml/Off"], "disabled": ["b.xml/Same"]}')
    names = "Resolution Patch - 720p;Graphics - Disable Motion Blur"
    result = compile_run(runtime, game, out, "--extra", names, "--patches-dir", extra_dir,
                         "--patches-config", tmp_path / "patches.json", only="0")
    assert result.returncode == 0, result.stderr
    base, writes = fx.read_patch_blob((out / "patches.bin").read_bytes())
    selected = [n for n in DEFAULT_ON if n != "Bug Fix - Texture Corruption Fix"] + names.split(";")
    expected = [(int(a, 16) - 0x400000, bytes.fromhex(v)) for n in selected for a, v in xml_lines(n)]
    expected += [(0x16AE80, b"\x90"), (0, b"\x11")]
    assert base == 0x400000 and writes == expected
    assert "Patches: external a.xml/Same (1 writes)" in result.stdout
    assert "Patches: external a.xml/Off (1 writes)" in result.stdout
    assert "b.xml" not in result.stdout and "other_game" not in result.stdout
    assert "Patches: skipped a.xml/Bad: Bad: address 0x9000000 is outside the eboot" in result.stderr
    assert "Patches: broken.xml: " in result.stderr


def test_only_without_extra_gives_an_empty_blob(tmp_path, runtime):
    game, out = game_with_elf(tmp_path)
    result = compile_run(runtime, game, out)
    assert result.returncode == 0, result.stderr
    assert (out / "patches.bin").read_bytes() == b"ZYPATCH2" + struct.pack("<QQ", 0x400000, 0)
    assert result.stdout == "Patches: CUSA20000; 0 writes from none\n"


def test_other_game_version_applies_nothing_unless_forced(tmp_path, runtime):
    game, out = game_with_elf(tmp_path, version="01.05")
    result = compile_run(runtime, game, out, "--extra", "Graphics - Disable Motion Blur", force="")
    assert result.returncode == 0
    assert result.stdout == "Patches: game version 01.05, Skarvald_III_Remastered.xml is for 01.02: none applied\n"
    assert fx.read_patch_blob((out / "patches.bin").read_bytes())[1] == []
    result = compile_run(runtime, game, out, "--extra", "Graphics - Disable Motion Blur")
    assert len(fx.read_patch_blob((out / "patches.bin").read_bytes())[1]) == 2


@pytest.mark.parametrize("extra,missing_elf", [
    ("Resolution Patch - 720p;Resolution Patch - 4K", False),
    ("No Such Patch", False),
    ("Graphics - Disable Motion Blur", True),
])
def test_failed_compile_leaves_no_earlier_blob(tmp_path, runtime, extra, missing_elf):
    game, out = game_with_elf(tmp_path)
    assert compile_run(runtime, game, out, "--extra", "Graphics - Disable Motion Blur").returncode == 0
    if missing_elf:
        (out / "eboot.elf").unlink()
    result = compile_run(runtime, game, out, "--extra", extra)
    assert result.returncode == 1 and "Traceback" in result.stderr
    assert fx.read_patch_blob((out / "patches.bin").read_bytes()) == (0x400000, [])
