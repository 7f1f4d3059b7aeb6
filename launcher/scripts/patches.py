#!/usr/bin/env python3
"""Compiles the selected named patches of the patch XML files into out/patches.bin (ZYPATCH2).

The built-in patch file lies in the "patches" folder beside the scripts folder; further patch
files may come from a folder given with --patches-dir. Addresses are console virtual
addresses of the executable, which is based at 0x400000.
"""
import argparse
import hashlib
import json
import os
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from prepare import default_out, sfo, span, unpack, write_file

SCRIPTS_DIR = Path(__file__).resolve().parent
PATCHES_DIR = SCRIPTS_DIR.parent / "patches"
EBOOT_BASE = 0x400000
DMEM_RETAIL_MB = 5056
EXCLUSIVE_PREFIX = "Resolution Patch"
REPLACED_BY_EXCLUSIVE = ("Bug Fix - Texture Corruption Fix",)
GAMES = (
    {"title_ids": ("CUSA20000", "CUSA10000"), "xml": PATCHES_DIR / "Skarvald_III_Remastered.xml",
     "version": "01.02", "eboot_sha256": None},
)
DEFAULT_TITLE_ID = "CUSA20000"
PORTED_VERSIONS = ("01.00", "01.02")
EBOOT_NAME = "eboot.bin"
PT_LOAD = 1
PHDR_MIN_BYTES = 56

BLOB_MAGIC = b"ZYPATCH2"
DMEM_NOTE = re.compile(r"DMEM to (\d+) MB")
VBLANK_NOTE = re.compile(r"VBlank to (\d+) FPS")
INTEGER_WIDTHS = {"bytes16": 2, "bytes32": 4, "bytes64": 8}
FLOAT_FORMATS = {"float32": "<f", "float64": "<d"}


def _param(game, key):
    try:
        return sfo((Path(game) / "sce_sys" / "param.sfo").read_bytes()).get(key)
    except (OSError, ValueError, LookupError):
        return None


def game_title_id(game):
    """TITLE_ID of the game's param.sfo, or None when it cannot be read."""
    return _param(game, "TITLE_ID")


def game_app_version(game):
    """APP_VER of the game's param.sfo, or None when it cannot be read."""
    return _param(game, "APP_VER")


def game_profile(title_id):
    """The profile row of a title; unknown titles get the built-in row."""
    for row in GAMES:
        if title_id in row["title_ids"]:
            return row
    return next(row for row in GAMES if DEFAULT_TITLE_ID in row["title_ids"])


def _read_patches(xml):
    """(title ids, patches) of a patch file; each patch a dict with its attributes and lines."""
    root = ElementTree.parse(xml).getroot()
    ids = [(element.text or "").strip() for element in root.iter("ID")]
    found = []
    for meta in root.iter("Metadata"):
        found.append({"name": meta.get("Name"), "app_ver": meta.get("AppVer"),
                      "app_elf": meta.get("AppElf", EBOOT_NAME),
                      "enabled": (meta.get("isEnabled") or "").lower() == "true",
                      "note": meta.get("Note") or "", "lines": list(meta.iter("Line"))})
    return ids, found


def selected_patches(xml, app_version, extra, only):
    """The selected patch names: the file's defaults (unless only) and the extra names."""
    _, found = _read_patches(xml)
    names = [] if only else [p["name"] for p in found if p["app_ver"] == app_version and p["enabled"]]
    for part in (extra or "").split(";"):
        part = part.strip()
        if part and part not in names:
            names.append(part)
    exclusive = [name for name in names if name.startswith(EXCLUSIVE_PREFIX)]
    if len(exclusive) > 1:
        raise ValueError(f"choose one resolution patch, not {exclusive}")
    if exclusive:
        names = [name for name in names if name not in REPLACED_BY_EXCLUSIVE]
    return names


def patch_requirements(xml, names, app_version):
    """(direct memory MiB, VBlank Hz) that the named patches' notes ask for, None when none."""
    _, found = _read_patches(xml)
    dmem = vblank = None
    for patch in found:
        if patch["name"] not in names or patch["app_ver"] != app_version:
            continue
        match = DMEM_NOTE.search(patch["note"])
        if match:
            dmem = max(dmem or 0, DMEM_RETAIL_MB + int(match.group(1)))
        match = VBLANK_NOTE.search(patch["note"])
        if match:
            vblank = max(vblank or 0, int(match.group(1)))
    return dmem, vblank


def eboot_segments(elf):
    """The [vaddr, vaddr + memsz) ranges of the loadable program headers of eboot.elf."""
    data = Path(elf).read_bytes()
    (phoff,) = unpack("<Q", data, 0x20)
    phentsize, phnum = unpack("<HH", data, 0x36)
    if phentsize < PHDR_MIN_BYTES:
        raise ValueError("eboot.elf has unsupported program headers")
    ranges = []
    for index in range(phnum):
        entry = span(data, phoff + index * phentsize, PHDR_MIN_BYTES)
        ptype, _, _, vaddr, _, _, memsz, _ = struct.unpack("<IIQQQQQQ", entry)
        if ptype == PT_LOAD:
            ranges.append((vaddr, vaddr + memsz))
    return ranges


def _integer(text):
    text = text.strip()
    return int(text, 16) if text.lower().startswith("0x") else int(text, 10)


def encode(line):
    """The bytes one Line element writes."""
    kind, value = line.get("Type"), line.get("Value")
    if kind not in ("bytes", "utf8", "utf16", *INTEGER_WIDTHS, *FLOAT_FORMATS):
        raise ValueError(f"unsupported patch type {kind!r}")
    if value is None:
        raise ValueError("line without a Value")
    try:
        if kind == "bytes":
            return bytes.fromhex(value.replace(" ", ""))
        if kind in INTEGER_WIDTHS:
            return _integer(value).to_bytes(INTEGER_WIDTHS[kind], "little")
        if kind in FLOAT_FORMATS:
            return struct.pack(FLOAT_FORMATS[kind], float(value))
    except (OverflowError, struct.error) as error:
        raise ValueError(f"value {value!r} does not fit {kind}") from error
    if kind == "utf8":
        return value.encode("utf-8") + b"\0"
    return value.encode("utf-16-le") + b"\0\0"


def _compile_lines(name, patch, segments):
    writes = []
    for line in patch["lines"]:
        address_text = line.get("Address")
        if address_text is None:
            raise ValueError(f"{name}: line without an Address")
        address = int(address_text, 0)
        data = encode(line)
        offset = address - EBOOT_BASE
        if not any(start <= offset and offset + len(data) <= end for start, end in segments):
            raise ValueError(f"{name}: address {address_text} is outside the eboot")
        writes.append((offset, data))
    return writes


def _usable(patch, app_version):
    return patch["app_ver"] in (app_version, *PORTED_VERSIONS) and patch["app_elf"] == EBOOT_NAME


def compile_patches(xml, names, app_version, segments):
    """The (image offset, bytes) writes of the named built-in patches, in selection order."""
    _, found = _read_patches(xml)
    index = {patch["name"]: patch for patch in found if _usable(patch, app_version)}
    missing = [name for name in names if name not in index]
    if missing:
        raise ValueError(f"patches not found for app version {app_version}: {missing}")
    writes = []
    for name in names:
        writes += _compile_lines(name, index[name], segments)
    return writes


def eboot_matches(game, profile):
    """Whether eboot.bin is the build the profile's patches were checked against."""
    if not profile["eboot_sha256"]:
        return True
    try:
        digest = hashlib.sha256((Path(game) / EBOOT_NAME).read_bytes()).hexdigest()
    except OSError:
        return False
    return digest == profile["eboot_sha256"]


def external_patches(directory, app_version, exclude, ids):
    """Candidate patches of the further patch files: (key, patch) in sorted path order."""
    exclude = Path(exclude).resolve()
    candidates = []
    for path in sorted(Path(directory).rglob("*.xml")):
        if not path.is_file() or path.resolve() == exclude:
            continue
        try:
            file_ids, found = _read_patches(path)
        except (ElementTree.ParseError, OSError, ValueError) as error:
            print(f"Patches: {path.name}: {error}", file=sys.stderr)
            continue
        if file_ids and not set(file_ids) & set(ids):
            continue
        candidates += [(f"{path.name}/{patch['name']}", patch) for patch in found if _usable(patch, app_version)]
    return candidates


def external_selection(found, config):
    """The candidates that patches.json enables, or that are on by default and not disabled."""
    config = config if isinstance(config, dict) else {}
    listed = lambda member: member if isinstance(member, list) else []
    enabled, disabled = listed(config.get("enabled")), listed(config.get("disabled"))
    return [(key, patch) for key, patch in found
            if key in enabled or (key not in disabled and patch["enabled"])]


def compile_external(selected, segments):
    """The writes of the selected further patches; a patch that does not compile is skipped."""
    writes = []
    for key, patch in selected:
        try:
            compiled = _compile_lines(patch["name"], patch, segments)
        except ValueError as error:
            print(f"Patches: skipped {key}: {error}", file=sys.stderr)
            continue
        print(f"Patches: external {key} ({len(compiled)} writes)")
        writes += compiled
    return writes


def write_patches(out, writes):
    """Writes out/patches.bin: magic, patch base, write count, then each write."""
    records = [struct.pack("<QQ", offset, len(data)) + data for offset, data in writes]
    write_file(Path(out) / "patches.bin", [BLOB_MAGIC, struct.pack("<QQ", EBOOT_BASE, len(writes)), *records])


def compile_selection(args):
    game = Path(args.game_dir)
    title_id = game_title_id(game)
    profile = game_profile(title_id)
    xml, version = profile["xml"], game_app_version(game)
    forced = bool(os.environ.get("ZYRN_FORCE_PATCHES"))
    if version not in (profile["version"], "01.00") and not forced:
        write_patches(args.out, [])
        print(f"Patches: game version {version}, {xml.name} is for {profile['version']}: none applied")
        return
    if not forced and not eboot_matches(game, profile):
        write_patches(args.out, [])
        print(f"Patches: eboot.bin is not the build {xml.name} was checked against: none applied")
        return
    names = selected_patches(xml, profile["version"], args.extra, os.environ.get("ZYRN_PATCHES_ONLY") == "1")
    segments = eboot_segments(Path(args.out) / "eboot.elf")
    writes = compile_patches(xml, names, profile["version"], segments)
    if args.patches_dir:
        config = None
        if args.patches_config:
            config = json.loads(Path(args.patches_config).read_text(encoding="utf-8"))
        found = external_patches(args.patches_dir, profile["version"], xml, profile["title_ids"])
        writes += compile_external(external_selection(found, config), segments)
    write_patches(args.out, writes)
    print(f"Patches: {title_id}; {len(writes)} writes from {names if names else 'none'}")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Compile the selected game patches")
    parser.add_argument("--patches-dir", type=Path)
    parser.add_argument("--patches-config", type=Path)
    parser.add_argument("--extra", default="")
    parser.add_argument("--out", type=Path, default=default_out())
    parser.add_argument("--game-dir", default=os.environ.get("ZYRN_GAME_DIR") or "../CUSA20000")
    args = parser.parse_args(argv)
    try:
        compile_selection(args)
    except BaseException:
        # A blob from an earlier run would apply another selection; leave none rather than that.
        try:
            write_patches(args.out, [])
        except OSError:
            pass
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main())
