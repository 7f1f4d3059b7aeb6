#!/usr/bin/env python3
"""Turns the console executable eboot.bin into the base probe image the engine boots from.

Reads the plaintext signed-executable container, rebuilds an ELF view of it, lays the
loadable segments out as one memory image and turns the console's relocation tables into
loader records. Writes out/boot.bin, out/eboot.elf, out/entry.bin and out/analysis.json.
The container readers here are shared by the link scripts, patches.py and find_game.py.
"""
import argparse
import base64
import hashlib
import json
import os
import struct
import sys
import tempfile
from pathlib import Path

SELF_MAGIC = b"\x4f\x15\x3d\x1d"
SELF_HEADER_BYTES = 32
SELF_ENTRY_BYTES = 32
SELF_COUNT_OFFSET = 24
ELF_IDENT = b"\x7fELF\x02\x01\x01"
ELF_HEADER_BYTES = 64
ELF_MACHINE_X86_64 = 62
PHDR_BYTES = 56
MAX_PHDRS = 255
IMAGE_LIMIT_BYTES = 512 * 1024 * 1024

SEGMENT_HAS_PHDR = 0x800
SEGMENT_ENCRYPTED = 0x2
SEGMENT_COMPRESSED = 0x8

PT_LOAD = 1
PT_DYNAMIC = 2
PT_TLS = 7
PT_DYNLINK = 0x61000000
PT_PROC_PARAM = 0x61000001
PT_RELRO_LOAD = 0x61000010
LOADABLE_TYPES = (PT_LOAD, PT_RELRO_LOAD)
REQUIRED_TYPES = (PT_LOAD, PT_DYNAMIC, PT_DYNLINK, PT_RELRO_LOAD)
PF_EXECUTE = 1

DT_NULL = 0
DT_NEEDED = 1
DT_INIT = 12
DT_STRTAB = 0x61000035
DT_STRSZ = 0x61000037
DT_SYMTAB = 0x61000039
DT_SYMTABSZ = 0x6100003F
DT_JMPREL = 0x61000029
DT_PLTRELSZ = 0x6100002D
DT_RELA = 0x6100002F
DT_RELASZ = 0x61000031
DT_MODULE_TAGS = (0x6100000D, 0x6100000F)
DT_LIBRARY_TAGS = (0x61000013, 0x61000015)
DYN_ENTRY_BYTES = 16

SYM_BYTES = 24
STT_OBJECT = 1
STT_FUNC = 2
STT_SECTION = 3
STB_GLOBAL = 1
STB_WEAK = 2
SHN_UNDEF = 0
SHN_ABS = 0xFFF1

RELA_BYTES = 24
R_64 = 1
R_GLOB_DAT = 6
R_JUMP_SLOT = 7
R_RELATIVE = 8
R_DTPMOD64 = 16
SYMBOL_RELOCATIONS = (R_64, R_GLOB_DAT, R_JUMP_SLOT)

KIND_REBASE = 0
KIND_IMPORT_FUNC = 1
KIND_IMPORT_DATA = 2
MAX_DATA_ADDEND = 4095
U64_MASK = (1 << 64) - 1

PROBE_MAGIC = b"ZYPROBE2"
PROBE_HEADER = struct.Struct("<8s6Q")
SEGMENT_RECORD = struct.Struct("<3Q")
RELOCATION_RECORD = struct.Struct("<QQQq")
NAME_RECORD_BYTES = 128
ENTRY_STUB_BYTES = 1024
RET = b"\xc3"

NID_SUFFIX = bytes.fromhex("518d64a635ded8c1e6b039b1c3e55230")

KNOWN_NAMES = (
    "_init_env", "atexit", "exit", "_exit", "__cxa_atexit", "__cxa_finalize",
    "__cxa_guard_acquire", "__cxa_guard_release", "__cxa_guard_abort", "__stack_chk_guard",
    "__stack_chk_fail", "malloc", "free", "memcpy", "memmove", "memset", "memcmp", "strlen",
    "printf", "_ZNSt8ios_base4InitC1Ev", "pthread_cond_init", "pthread_mutexattr_init",
    "gettimeofday",
    "sceKernelLoadStartModule", "sceVideoOutOpen", "sceKernelCreateSema", "sceKernelWaitSema",
    "sceKernelPollSema", "sceKernelSignalSema", "sceKernelCancelSema", "sceKernelDeleteSema",
    "sceAppContentInitialize", "sceAppContentAppParamGetInt",
    "sceAppContentGetAddcontInfoList", "sceSysmoduleLoadModule",
    "scePthreadMutexattrInit", "scePthreadMutexattrSettype", "scePthreadMutexattrDestroy",
    "scePthreadMutexInit", "scePthreadMutexLock", "scePthreadMutexTrylock",
    "scePthreadMutexUnlock", "scePthreadMutexDestroy",
    "scePthreadRwlockInit", "scePthreadRwlockDestroy", "scePthreadRwlockRdlock",
    "scePthreadRwlockWrlock", "scePthreadRwlockTryrdlock", "scePthreadRwlockTrywrlock",
    "scePthreadRwlockUnlock", "scePthreadRwlockTimedrdlock", "scePthreadRwlockTimedwrlock",
    "sceKernelGetDirectMemorySize", "sceKernelAllocateDirectMemory", "sceKernelMapDirectMemory",
    "sceKernelReleaseDirectMemory", "sceKernelMunmap",
)

SFO_MAGIC = b"\x00PSF"
SFO_HEADER = struct.Struct("<4sIIII")
SFO_ENTRY = struct.Struct("<HHIII")
SFO_FORMAT_U32 = 0x404

STATUS = "Prepared only; execution and Vulkan are tested separately."
NEW_FILE_MODE = 0o644


def span(data, offset, size):
    """The bytes [offset, offset + size) of data; an error unless the range lies inside it."""
    if offset < 0 or size < 0 or offset + size > len(data):
        raise ValueError(f"range {offset:#x}+{size:#x} lies outside {len(data):#x} bytes")
    return data[offset:offset + size]


def unpack(fmt, data, offset):
    """A fixed-layout little-endian read of data at offset."""
    layout = struct.Struct(fmt)
    return layout.unpack(span(data, offset, layout.size))


def cstring(table, offset):
    """The NUL-terminated text at offset inside a string table."""
    if offset < 0 or offset >= len(table):
        raise ValueError(f"name offset {offset:#x} lies outside the string table")
    end = table.find(b"\0", offset)
    if end < 0:
        raise ValueError(f"name at {offset:#x} is not terminated inside the string table")
    return bytes(table[offset:end]).decode("utf-8", "replace")


def parse_self(data):
    """Reads a plaintext container: (elf, header, program headers, container entries, missing)."""
    if span(data, 0, len(SELF_MAGIC)) != SELF_MAGIC:
        raise ValueError("expected console SELF")
    (count,) = unpack("<H", data, SELF_COUNT_OFFSET)
    header_at = SELF_HEADER_BYTES + SELF_ENTRY_BYTES * count
    fields = unpack("<16sHHIQQQIHHHHHH", data, header_at)
    ident, machine = fields[0], fields[2]
    if ident[:len(ELF_IDENT)] != ELF_IDENT or machine != ELF_MACHINE_X86_64:
        raise ValueError("expected little-endian x86-64 ELF")
    header = dict(zip(("e_type", "e_machine", "e_version", "e_entry", "e_phoff", "e_shoff",
                       "e_flags", "e_ehsize", "e_phentsize", "e_phnum", "e_shentsize",
                       "e_shnum", "e_shstrndx"), fields[1:]))
    if header["e_phentsize"] != PHDR_BYTES or not 1 <= header["e_phnum"] <= MAX_PHDRS:
        raise ValueError("unsupported program headers")

    phdrs = []
    for index in range(header["e_phnum"]):
        values = unpack("<IIQQQQQQ", data, header_at + header["e_phoff"] + index * PHDR_BYTES)
        phdrs.append(dict(zip(("type", "flags", "offset", "vaddr", "paddr", "filesz", "memsz",
                               "align"), values)))
    headers_bytes = header["e_phoff"] + PHDR_BYTES * header["e_phnum"]
    elf_bytes = max([headers_bytes] + [ph["offset"] + ph["filesz"] for ph in phdrs])
    if elf_bytes > IMAGE_LIMIT_BYTES:
        raise ValueError("probe image exceeds 512 MiB limit")

    elf = bytearray(elf_bytes)
    elf[0:headers_bytes] = span(data, header_at, headers_bytes)
    covered = [(0, headers_bytes)]
    entries = []
    for index in range(count):
        flags, offset, stored, memory = unpack("<QQQQ", data, SELF_HEADER_BYTES + index * SELF_ENTRY_BYTES)
        entries.append({"flags": f"{flags:#x}", "offset": offset, "size": stored})
        if not flags & SEGMENT_HAS_PHDR:
            continue
        if flags & (SEGMENT_ENCRYPTED | SEGMENT_COMPRESSED):
            raise ValueError("encrypted/compressed SELF segment is unsupported")
        ph_index = (flags >> 20) & 0xFFF
        if ph_index >= len(phdrs):
            raise ValueError("invalid segment index")
        ph = phdrs[ph_index]
        if stored != ph["filesz"] or stored != memory:
            raise ValueError("unsupported blocked segment layout")
        elf[ph["offset"]:ph["offset"] + stored] = span(data, offset, stored)
        covered.append((ph["offset"], ph["offset"] + stored))

    missing = []
    for index, ph in enumerate(phdrs):
        if ph["filesz"] == 0:
            continue
        end = ph["offset"] + ph["filesz"]
        if any(start <= ph["offset"] and end <= stop for start, stop in covered):
            continue
        if ph["type"] in REQUIRED_TYPES:
            raise ValueError(f"required segment {index} is unavailable")
        missing.append(index)
    return bytes(elf), header, phdrs, entries, missing


def segment_bytes(elf, ph):
    """The file bytes of one program header inside the reconstructed ELF."""
    return span(elf, ph["offset"], ph["filesz"])


def first_segment(phdrs, kind, what):
    for ph in phdrs:
        if ph["type"] == kind:
            return ph
    raise LookupError(f"no {what} segment")


def dynamic_entries(elf, phdrs, stop_at_null=True):
    """The (tag, value) pairs of the dynamic table, up to the first null tag when asked."""
    table = segment_bytes(elf, first_segment(phdrs, PT_DYNAMIC, "dynamic"))
    entries = []
    for at in range(0, len(table) - len(table) % DYN_ENTRY_BYTES, DYN_ENTRY_BYTES):
        tag, value = struct.unpack_from("<QQ", table, at)
        if tag == DT_NULL and stop_at_null:
            break
        entries.append((tag, value))
    return entries


def required_tag(tags, tag):
    if tag not in tags:
        raise LookupError(f"missing dynamic tag {tag:#x}")
    return tags[tag]


def dynlink_table(dynlink, tags, offset_tag, size_tag):
    """One table of the dynamic-linking data, bounds-checked against that segment."""
    return span(dynlink, required_tag(tags, offset_tag), required_tag(tags, size_tag))


def read_symbols(dynlink, tags):
    """Decodes the symbol table: dicts of name, type, binding, other, section, value, size."""
    strtab = dynlink_table(dynlink, tags, DT_STRTAB, DT_STRSZ)
    symtab = dynlink_table(dynlink, tags, DT_SYMTAB, DT_SYMTABSZ)
    if len(symtab) % SYM_BYTES:
        raise ValueError("bad symbol table size")
    symbols = []
    for at in range(0, len(symtab), SYM_BYTES):
        name_offset, info, other, section, value, size = struct.unpack_from("<IBBHQQ", symtab, at)
        symbols.append({"name": cstring(strtab, name_offset), "type": info & 0xF,
                        "binding": info >> 4, "other": other, "section": section,
                        "value": value, "size": size})
    return symbols, strtab


def read_relocations(dynlink, tags):
    """The jump-slot table's entries, then the relocation table's: (target, type, symbol, addend)."""
    relocations = []
    for offset_tag, size_tag in ((DT_JMPREL, DT_PLTRELSZ), (DT_RELA, DT_RELASZ)):
        table = dynlink_table(dynlink, tags, offset_tag, size_tag)
        if len(table) % RELA_BYTES:
            raise ValueError("bad relocation table size")
        relocations.extend((target, info & 0xFFFFFFFF, info >> 32, addend)
                           for target, info, addend in struct.iter_unpack("<QQq", table))
    return relocations


def symbol_at(symbols, index):
    if index >= len(symbols):
        raise IndexError(f"symbol index {index} is out of range")
    return symbols[index]


def inside(ranges, start, size):
    """Whether [start, start + size) lies inside one of the (begin, end) ranges."""
    return any(begin <= start and start + size <= end for begin, end in ranges)


def load_ranges(phdrs):
    return [(ph["vaddr"], ph["vaddr"] + ph["memsz"]) for ph in phdrs if ph["type"] in LOADABLE_TYPES]


def build_image(elf, phdrs, too_big, bad_segment, base=0, image=None):
    """Places the loadable segments at base + vaddr in image (a new one when none is given)."""
    loadable = [ph for ph in phdrs if ph["type"] in LOADABLE_TYPES]
    size = max((ph["vaddr"] + ph["memsz"] for ph in loadable), default=0)
    if base + size > IMAGE_LIMIT_BYTES:
        raise ValueError(too_big)
    if image is None:
        image = bytearray(base + size)
    else:
        image.extend(bytes(base + size - len(image)))
    for ph in loadable:
        if ph["filesz"] > ph["memsz"]:
            raise ValueError(bad_segment)
        at = base + ph["vaddr"]
        image[at:at + ph["filesz"]] = segment_bytes(elf, ph)
    return image, size, loadable


def checked_u64(value, target):
    if not 0 <= value <= U64_MASK:
        raise ValueError(f"relocation value out of range at {target:#x}")
    return value


def nid(name):
    """The console's 11-character identifier of a plain symbol name."""
    digest = hashlib.sha1(name.encode("utf-8") + NID_SUFFIX).digest()
    return base64.b64encode(digest[:8][::-1]).decode("ascii").rstrip("=").replace("/", "-")


def sfo(data):
    """The key/value map of a console parameter file."""
    magic, _, key_table, data_table, count = unpack("<4sIIII", data, 0)
    if magic != SFO_MAGIC:
        raise ValueError("expected param.sfo")
    values = {}
    for index in range(count):
        key_offset, fmt, used, _, data_offset = unpack("<HHIII", data, SFO_HEADER.size + index * SFO_ENTRY.size)
        key_at = key_table + key_offset
        key_end = data.find(b"\0", key_at) if 0 <= key_at < len(data) else -1
        if key_end < 0:
            raise ValueError(f"param.sfo key {index} lies outside the file")
        key = bytes(data[key_at:key_end]).decode("utf-8", "replace")
        raw = span(data, data_table + data_offset, used)
        if fmt == SFO_FORMAT_U32:
            values[key] = unpack("<I", raw, 0)[0]
        else:
            values[key] = bytes(raw).rstrip(b"\0").decode("utf-8", "replace")
    return values


def write_file(path, chunks):
    """Writes a complete file through a temporary sibling, so no reader sees a partial one.

    A file that is replaced keeps its permissions; a new one is readable by everyone. A link
    is followed, so the file it names is replaced rather than the link.
    """
    path = Path(os.path.realpath(path))
    try:
        mode = os.stat(path).st_mode & 0o7777
    except OSError:
        mode = NEW_FILE_MODE
    handle, temporary = tempfile.mkstemp(prefix=f".{path.name}.", dir=path.parent)
    try:
        with os.fdopen(handle, "wb") as stream:
            for chunk in chunks:
                stream.write(chunk)
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def json_text(report, ensure_ascii):
    return json.dumps(report, indent=2, ensure_ascii=ensure_ascii) + "\n"


def write_report(path, report):
    """Writes a report as UTF-8 JSON with two-space indentation and a final line feed."""
    write_file(path, [json_text(report, False).encode("utf-8")])


def name_records(names, message):
    """The 128-byte import name records; a name too long for its record is an error."""
    records = []
    for name in names:
        encoded = name.encode("utf-8")
        if len(encoded) >= NAME_RECORD_BYTES:
            raise ValueError(message)
        records.append(encoded.ljust(NAME_RECORD_BYTES, b"\0"))
    return records


def _symbol_code(elf, phdrs, symbol):
    for ph in phdrs:
        if ph["type"] == PT_LOAD and ph["flags"] & PF_EXECUTE and \
                ph["vaddr"] <= symbol["value"] < ph["vaddr"] + ph["filesz"]:
            return bytes(span(segment_bytes(elf, ph), symbol["value"] - ph["vaddr"], symbol["size"]))
    raise LookupError(f"no executable segment holds {symbol['name']}")


def inspect_libc(path):
    """Evidence about the game's own C library: whether _init_env is a lone RET."""
    data = Path(path).read_bytes()
    elf, _, phdrs, _, _ = parse_self(data)
    tags = dict(dynamic_entries(elf, phdrs, stop_at_null=False))
    dynlink = segment_bytes(elf, first_segment(phdrs, PT_DYNLINK, "dynamic-linking"))
    symbols, _ = read_symbols(dynlink, tags)
    evidence = {"sha256": hashlib.sha256(data).hexdigest(), "init_env_is_ret": False}
    init_env, ios_base_init = nid("_init_env"), nid("_ZNSt8ios_base4InitC1Ev")
    for symbol in symbols:
        key = symbol["name"].split("#", 1)[0]
        if key not in (init_env, ios_base_init) or symbol["section"] == SHN_UNDEF or \
                symbol["type"] != STT_FUNC:
            continue
        code = _symbol_code(elf, phdrs, symbol)
        if key == init_env:
            evidence.update(symbol=symbol["name"], address=f"{symbol['value']:#x}",
                            size=symbol["size"], bytes=code.hex(), init_env_is_ret=code == RET)
        else:
            evidence["ios_base_init"] = {"symbol": symbol["name"], "address": f"{symbol['value']:#x}",
                                         "size": symbol["size"],
                                         "code_sha256": hashlib.sha256(code).hexdigest(),
                                         "name": "_ZNSt8ios_base4InitC1Ev"}
    return evidence


def _count_resources(root):
    counts, total = {}, 0
    if not root.is_dir():
        return counts, total
    pending = [(root, None)]
    while pending:
        folder, component = pending.pop()
        with os.scandir(folder) as entries:
            for entry in entries:
                top = component or entry.name
                if entry.is_dir(follow_symlinks=False):
                    pending.append((entry.path, top))
                elif entry.is_file():
                    counts[top] = counts.get(top, 0) + 1
                    total += entry.stat().st_size
    return dict(sorted(counts.items())), total


def _relocate(image, ranges, symbols, relocations, counts):
    """Applies absolute relocations and returns the loader records and import names."""
    records, imports, import_names = [], {}, []
    for target, kind, symbol_index, addend in relocations:
        counts[str(kind)] = counts.get(str(kind), 0) + 1
        if not inside(ranges, target, 8):
            raise ValueError(f"relocation outside mapped segments: {target:#x}")
        if kind == R_RELATIVE:
            records.append((target, KIND_REBASE, checked_u64(addend, target), 0))
        elif kind in SYMBOL_RELOCATIONS:
            symbol = symbol_at(symbols, symbol_index)
            if symbol["section"] == SHN_ABS:
                struct.pack_into("<Q", image, target, (symbol["value"] + addend) & U64_MASK)
            elif symbol["section"] != SHN_UNDEF:
                records.append((target, KIND_REBASE, checked_u64(symbol["value"] + addend, target), 0))
            else:
                if symbol_index not in imports:
                    imports[symbol_index] = len(import_names)
                    import_names.append(symbol["name"])
                record_kind = KIND_IMPORT_DATA if symbol["type"] == STT_OBJECT else KIND_IMPORT_FUNC
                if (record_kind == KIND_IMPORT_FUNC and addend) or not 0 <= addend <= MAX_DATA_ADDEND:
                    raise ValueError("unsupported import addend")
                records.append((target, record_kind, imports[symbol_index], addend))
        else:
            raise ValueError(f"unsupported relocation {kind}")
    return records, import_names


def prepare(game, out):
    """Builds the base probe files of the game folder into out and prints the summary."""
    game, out = Path(game), Path(out)
    source = (game / "eboot.bin").read_bytes()
    elf, header, phdrs, entries, missing = parse_self(source)
    loadable = [ph for ph in phdrs if ph["type"] in LOADABLE_TYPES]
    image_size = max((ph["vaddr"] + ph["memsz"] for ph in loadable), default=0)
    entry = header["e_entry"]
    if image_size > IMAGE_LIMIT_BYTES or not inside(load_ranges(phdrs), entry, 1):
        raise ValueError("invalid memory image")
    image, _, _ = build_image(elf, phdrs, "invalid memory image", "segment file size exceeds memory size")

    dynamic = dynamic_entries(elf, phdrs)
    tags = dict(dynamic)
    dynlink = segment_bytes(elf, first_segment(phdrs, PT_DYNLINK, "dynamic-linking"))
    symbols, strtab = read_symbols(dynlink, tags)
    needed = [cstring(strtab, value) for tag, value in dynamic if tag == DT_NEEDED]
    counts = {}
    records, import_names = _relocate(image, load_ranges(phdrs), symbols,
                                      read_relocations(dynlink, tags), counts)

    libc = inspect_libc(game / "sce_module" / "libc.prx")
    names = name_records(import_names, "import name too long")
    resources, resource_bytes = _count_resources(game / "dvdroot_ps4")
    params = sfo((game / "sce_sys" / "param.sfo").read_bytes())
    modules = sorted(os.listdir(game / "sce_module"))
    hints = {nid(known): known for known in KNOWN_NAMES}
    report = {
        "source_sha256": hashlib.sha256(source).hexdigest(),
        "source_bytes": len(source),
        "sfo": params,
        "entry": f"{entry:#x}",
        "image_bytes": image_size,
        "program_headers": phdrs,
        "self_segments": entries,
        "unavailable_metadata_headers": missing,
        "needed": needed,
        "relocation_counts": counts,
        "import_count": len(import_names),
        "imports": import_names,
        "import_name_hints": {name: hints[name.split("#", 1)[0]] for name in import_names
                              if name.split("#", 1)[0] in hints},
        "libc_evidence": libc,
        "bundled_modules": modules,
        "resources": resources,
        "resource_bytes": resource_bytes,
        "status": STATUS,
    }

    out.mkdir(parents=True, exist_ok=True)
    segments = [SEGMENT_RECORD.pack(ph["vaddr"], ph["memsz"], ph["flags"]) for ph in loadable]
    head = PROBE_HEADER.pack(PROBE_MAGIC, image_size, entry, len(segments), len(records),
                             len(names), int(libc["init_env_is_ret"]))
    write_file(out / "boot.bin", [head, *segments, *names,
                                  b"".join(RELOCATION_RECORD.pack(*record) for record in records), image])
    write_file(out / "eboot.elf", [elf])
    write_file(out / "entry.bin", [bytes(image[:ENTRY_STUB_BYTES])])
    write_report(out / "analysis.json", report)

    print(f"{params.get('TITLE')} | entry={entry:#x} | image={image_size:,} bytes")
    print(f"{len(import_names)} imported symbols; {len(records):,} relocations; {len(needed)} required modules")
    print(f"Unavailable non-loadable metadata headers: {missing}; not a byte-exact ELF reconstruction")
    print(f"Output: {os.path.abspath(out)}")
    print(f"libc _init_env verified RET: {libc['init_env_is_ret']}")
    return report


def default_out():
    return Path(__file__).resolve().parent.parent / "out"


def main(argv=None):
    parser = argparse.ArgumentParser(description="Prepare the native probe image from eboot.bin")
    parser.add_argument("game", type=Path)
    parser.add_argument("--out", type=Path, default=default_out())
    args = parser.parse_args(argv)
    sys.stdout.reconfigure(errors="replace")
    try:
        prepare(args.game, args.out)
    except (ValueError, OSError, LookupError) as error:
        print(f"prepare failed: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
