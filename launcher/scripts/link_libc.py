#!/usr/bin/env python3
"""Links the game's own console C library after the base probe image.

Reads out/boot.bin (ZYPROBE2) and sce_module/libc.prx and writes out/boot-libc.bin
(ZYPROBE4) and out/libc-link.json. The module reader, probe reader and relocation walk
here are shared with link_modules.py.
"""
import argparse
import collections
import hashlib
import struct
import sys
from pathlib import Path

from prepare import (DT_INIT, DT_LIBRARY_TAGS, DT_MODULE_TAGS, KIND_IMPORT_DATA, KIND_IMPORT_FUNC,
                     KIND_REBASE, MAX_DATA_ADDEND, NAME_RECORD_BYTES, PF_EXECUTE, PROBE_HEADER,
                     PROBE_MAGIC, PT_DYNLINK, PT_LOAD, PT_PROC_PARAM, PT_TLS, R_DTPMOD64,
                     R_RELATIVE, RELOCATION_RECORD, SEGMENT_RECORD, SHN_ABS, SHN_UNDEF,
                     STB_GLOBAL, STB_WEAK, STT_FUNC, STT_OBJECT, STT_SECTION, SYMBOL_RELOCATIONS,
                     U64_MASK, cstring, build_image, checked_u64, default_out, dynamic_entries,
                     first_segment, inside, json_text, load_ranges, name_records, parse_self,
                     read_relocations, read_symbols, segment_bytes, unpack, write_file)

KEY_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"
MODULE_ALIGN_BYTES = 0x10000
LIBC_TLS_MODULE_ID = 2
MAX_EBOOT_TLS_BYTES = 1024 * 1024
FS_LOAD = bytes.fromhex("64488b042500000000")
GS_PREFIX = 0x65
BINDING_RECORD = struct.Struct("<3Q")
U64 = struct.Struct("<Q")

Module = collections.namedtuple("Module", "elf header phdrs tags symbols relocations identity "
                                          "libraries modules sha256 missing")
Probe = collections.namedtuple("Probe", "image_size entry flags segments names relocations image")


def encode_id(value):
    """The key letters of a module or library id: base-64 digits, most significant first."""
    letters = ""
    while True:
        letters = KEY_ALPHABET[value % 64] + letters
        value //= 64
        if not value:
            return letters


def align_up(value):
    return (value + MODULE_ALIGN_BYTES - 1) // MODULE_ALIGN_BYTES * MODULE_ALIGN_BYTES


def _id_table(dynamic, tag_set, strtab):
    """Key letters -> (name, version) of the module or library entries of one file."""
    table, by_id = {}, {}
    for tag, value in dynamic:
        if tag not in tag_set:
            continue
        entry = (cstring(strtab, value & 0xFFFFFFFF), (value >> 32) & 0xFFFF)
        ident = value >> 48
        if by_id.setdefault(ident, entry) != entry:
            raise ValueError("conflicting module/library IDs")
        table[encode_id(ident)] = entry
    return table


def load_module(path, strict):
    """Reads one console module; strict makes a named symbol without NID#L#M form an error."""
    data = Path(path).read_bytes()
    elf, header, phdrs, _, missing = parse_self(data)
    dynamic = dynamic_entries(elf, phdrs)
    tags = dict(dynamic)
    dynlink = segment_bytes(elf, first_segment(phdrs, PT_DYNLINK, "dynamic-linking"))
    symbols, strtab = read_symbols(dynlink, tags)
    libraries = _id_table(dynamic, DT_LIBRARY_TAGS, strtab)
    modules = _id_table(dynamic, DT_MODULE_TAGS, strtab)

    def identity(name):
        parts = name.split("#")
        if len(parts) != 3 or parts[1] not in libraries or parts[2] not in modules:
            return None
        return parts[0], libraries[parts[1]], modules[parts[2]]

    for symbol in symbols:
        if strict and symbol["name"] and symbol["name"].count("#") != 2:
            raise ValueError(f"unsupported symbol encoding {symbol['name']!r}")
        symbol["identity"] = identity(symbol["name"])
    return Module(elf, header, phdrs, tags, symbols, read_relocations(dynlink, tags), identity,
                  libraries, modules, hashlib.sha256(data).hexdigest(), missing)


def module(path):
    """Reads a module whose every named symbol is in NID#L#M form."""
    return load_module(path, strict=True)


def read_probe(path):
    """Reads a freshly prepared ZYPROBE2 file, checking that its tables fill it exactly."""
    data = Path(path).read_bytes()
    if data[:8] != PROBE_MAGIC:
        raise ValueError("linker expects freshly prepared ZYPROBE2")
    _, image_size, entry, seg_count, rel_count, name_count, flags = unpack(PROBE_HEADER.format, data, 0)
    names_at = PROBE_HEADER.size + SEGMENT_RECORD.size * seg_count
    relocations_at = names_at + NAME_RECORD_BYTES * name_count
    image_at = relocations_at + RELOCATION_RECORD.size * rel_count
    if image_at + image_size != len(data):
        raise ValueError("unexpected boot trailer")
    segments = [SEGMENT_RECORD.unpack_from(data, PROBE_HEADER.size + i * SEGMENT_RECORD.size)
                for i in range(seg_count)]
    names = [data[names_at + i * NAME_RECORD_BYTES:names_at + (i + 1) * NAME_RECORD_BYTES]
             .rstrip(b"\0").decode("utf-8", "replace") for i in range(name_count)]
    relocations = [list(RELOCATION_RECORD.unpack_from(data, relocations_at + i * RELOCATION_RECORD.size))
                   for i in range(rel_count)]
    return Probe(image_size, entry, flags, segments, names, relocations, bytearray(data[image_at:]))


def place(image, mod, base, too_big, bad_segment, segments):
    """Copies a module's loadable segments to base and appends their segment records."""
    _, size, loadable = build_image(mod.elf, mod.phdrs, too_big, bad_segment, base, image)
    segments.extend((base + ph["vaddr"], ph["memsz"], ph["flags"]) for ph in loadable)
    return size


def tls_header(phdrs):
    return next((ph for ph in phdrs if ph["type"] == PT_TLS), None)


def module_tls(mod, message):
    """The module's TLS header, which must exist and lie inside its loadable segments."""
    tls = tls_header(mod.phdrs)
    if tls is None or tls["filesz"] > tls["memsz"] or \
            not inside(load_ranges(mod.phdrs), tls["vaddr"], tls["filesz"]):
        raise ValueError(message)
    return tls


def eboot_tls(eboot, base_image_size):
    """(vaddr, filesz, memsz, align) of the eboot's TLS, all zero without a TLS header."""
    tls = tls_header(eboot.phdrs)
    if tls is None:
        return {"vaddr": 0, "filesz": 0, "memsz": 0, "align": 0}
    if tls["filesz"] > tls["memsz"] or tls["memsz"] > MAX_EBOOT_TLS_BYTES or \
            tls["vaddr"] + tls["filesz"] > base_image_size:
        raise ValueError("unsupported eboot TLS layout")
    return {key: tls[key] for key in ("vaddr", "filesz", "memsz", "align")}


def relocate(image, mod, base, records, import_number, tls_module_id, texts, zero_weak_unnamed=False):
    """Walks a module's relocations at base; returns (relocation counts, TLS relocations)."""
    ranges = load_ranges(mod.phdrs)
    counts, tls_relocations = {}, 0
    for target, kind, symbol_index, addend in mod.relocations:
        counts[str(kind)] = counts.get(str(kind), 0) + 1
        if not inside(ranges, target, 8):
            raise ValueError(texts["outside"].format(target=target))
        at = base + target
        if kind == R_RELATIVE:
            records.append((at, KIND_REBASE, checked_u64(base + addend, at), 0))
        elif kind == R_DTPMOD64:
            symbol = mod.symbols[symbol_index] if symbol_index < len(mod.symbols) else None
            if tls_module_id is None:
                raise ValueError(texts["no_tls"])
            if symbol is None or symbol["name"] or symbol["type"] != STT_SECTION or addend:
                raise ValueError(texts["tls"])
            U64.pack_into(image, at, tls_module_id)
            tls_relocations += 1
        elif kind in SYMBOL_RELOCATIONS:
            if symbol_index >= len(mod.symbols):
                raise IndexError(f"symbol index {symbol_index} is out of range")
            symbol = mod.symbols[symbol_index]
            if symbol["section"] == SHN_ABS:
                U64.pack_into(image, at, (symbol["value"] + addend) & U64_MASK)
            elif symbol["section"] != SHN_UNDEF:
                records.append((at, KIND_REBASE, checked_u64(base + symbol["value"] + addend, at), 0))
            elif zero_weak_unnamed and symbol["identity"] is None and symbol["binding"] == STB_WEAK:
                U64.pack_into(image, at, 0)
            else:
                record_kind = KIND_IMPORT_DATA if symbol["type"] == STT_OBJECT else KIND_IMPORT_FUNC
                if (record_kind == KIND_IMPORT_FUNC and addend) or not 0 <= addend <= MAX_DATA_ADDEND:
                    raise ValueError(texts["addend"])
                records.append((at, record_kind, import_number(symbol), addend))
        else:
            raise ValueError(texts["type"].format(kind=kind))
    return counts, tls_relocations


def exports(mod, outside_message, ambiguous_message, known=None):
    """Identity -> (value, binding kind) of the module's exported data objects and functions."""
    ranges = load_ranges(mod.phdrs)
    found = {}
    for symbol in mod.symbols:
        if symbol["section"] == SHN_UNDEF or symbol["binding"] not in (STB_GLOBAL, STB_WEAK) or \
                symbol["type"] not in (STT_OBJECT, STT_FUNC) or symbol["identity"] is None:
            continue
        if not inside(ranges, symbol["value"], max(1, symbol["size"])):
            raise ValueError(outside_message)
        if symbol["identity"] in found or (known is not None and symbol["identity"] in known):
            raise ValueError(ambiguous_message)
        kind = KIND_IMPORT_FUNC if symbol["type"] == STT_FUNC else KIND_IMPORT_DATA
        found[symbol["identity"]] = (symbol["value"], kind)
    return found


def patch_fs_loads(image, ph, base):
    """Turns every fs:[0] thread-pointer load in executable segments into a gs:[0] load."""
    patched = 0
    for segment in ph:
        if segment["type"] != PT_LOAD or not segment["flags"] & PF_EXECUTE:
            continue
        at = base + segment["vaddr"]
        end = at + segment["filesz"]
        found = image.find(FS_LOAD, at, end)
        while found >= 0:
            image[found] = GS_PREFIX
            patched += 1
            found = image.find(FS_LOAD, found + len(FS_LOAD), end)
    return patched


def proc_param(eboot):
    return first_segment(eboot.phdrs, PT_PROC_PARAM, "process-parameter")["vaddr"]


def probe_tail(segments, names, relocations, image, name_message):
    """Segment records, import names, relocation records and image, as every probe file ends."""
    records = name_records(names, name_message)
    return [*(SEGMENT_RECORD.pack(*segment) for segment in segments), *records,
            b"".join(RELOCATION_RECORD.pack(*record) for record in relocations), image]


def probe_header(magic, probe, image, segments, relocations, names):
    return PROBE_HEADER.pack(magic, len(image), probe.entry, len(segments), len(relocations),
                             len(names), probe.flags)


def link(game, out):
    """Links sce_module/libc.prx after out/boot.bin into out/boot-libc.bin."""
    game, out = Path(game), Path(out)
    eboot = module(game / "eboot.bin")
    libc = module(game / "sce_module" / "libc.prx")
    probe = read_probe(out / "boot.bin")
    image, segments = probe.image, list(probe.segments)
    relocations, names = [list(r) for r in probe.relocations], list(probe.names)

    base = align_up(probe.image_size)
    size = place(image, libc, base, "linked image exceeds probe limit", "invalid libc segment size", segments)

    numbers = {}
    for number, name in enumerate(names):
        numbers.setdefault(eboot.identity(name) or name, number)
    eboot_libraries = {entry: letters for letters, entry in eboot.libraries.items()}
    eboot_modules = {entry: letters for letters, entry in eboot.modules.items()}

    def import_number(symbol):
        identity = symbol["identity"]
        key = identity or "libc:" + symbol["name"]
        if key not in numbers:
            if identity and identity[1] in eboot_libraries and identity[2] in eboot_modules:
                name = f"{identity[0]}#{eboot_libraries[identity[1]]}#{eboot_modules[identity[2]]}"
            else:
                name = "libc:" + symbol["name"]
            numbers[key] = len(names)
            names.append(name)
        return numbers[key]

    texts = {"outside": "libc relocation outside image {target:#x}",
             "tls": "unsupported external TLS relocation", "no_tls": "unsupported external TLS relocation",
             "addend": "unsupported libc import addend", "type": "unsupported libc relocation type {kind}"}
    counts, tls_relocations = relocate(image, libc, base, relocations, import_number,
                                       LIBC_TLS_MODULE_ID, texts)
    exported = exports(libc, "export outside libc load segments", "ambiguous libc export")
    bindings = []
    for number, name in enumerate(names):
        identity = eboot.identity(name)
        if identity in exported:
            value, kind = exported[identity]
            bindings.append((number, base + value, kind))

    patched = patch_fs_loads(image, eboot.phdrs, 0)
    main_tls = eboot_tls(eboot, probe.image_size)
    tls = module_tls(libc, "unsupported TLS layout")
    params = proc_param(eboot)
    init = base + libc.tags[DT_INIT] if DT_INIT in libc.tags else None
    if init is None:
        raise LookupError("libc has no init tag")

    head = probe_header(b"ZYPROBE4", probe, image, segments, relocations, names)
    extra = struct.pack("<8Q", base, size, init, base + tls["vaddr"], tls["memsz"], tls["filesz"],
                        len(bindings), params)
    main = struct.pack("<4Q", *main_tls.values())
    tail = probe_tail(segments, names, relocations, image, "name too long")
    write_file(out / "boot-libc.bin", [head, extra, main, *(BINDING_RECORD.pack(*b) for b in bindings), *tail])
    report = {
        "base": f"{base:#x}", "size": size, "sha256": libc.sha256, "init": f"{init:#x}",
        "bindings": len(bindings), "tls_module_id": LIBC_TLS_MODULE_ID, "fs_loads_patched": patched,
        "main_tls": main_tls, "tls_relocations": tls_relocations,
        "tls_template_bytes": tls["filesz"], "tls_memory_bytes": tls["memsz"],
        "imports": names, "relocation_counts": counts,
        "symbol_bindings": [{"import_name": names[number], "address": f"{address:#x}", "kind": kind}
                            for number, address, kind in bindings],
    }
    write_file(out / "libc-link.json", [json_text(report, True).encode("ascii")])
    print(f"Linked native libc: base={base:#x}, {len(bindings)} fallback exports, TLS={tls['memsz']} bytes; "
          f"eboot TLS={main_tls['memsz']} bytes, fs->gs patched={patched}")
    return report


def main(argv=None):
    parser = argparse.ArgumentParser(description="Link the game's libc into the probe image")
    parser.add_argument("game", type=Path)
    parser.add_argument("--out", type=Path, default=default_out())
    args = parser.parse_args(argv)
    link(args.game, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
