"""Builds synthetic console game files and reads the probe outputs independently.

The writers here follow the container, dynamic-table and parameter-file layouts directly;
the readers decode the probe files field by field. Neither uses the scripts' own code.
"""
import base64
import dataclasses
import hashlib
import os
import struct
import subprocess
import sys
from pathlib import Path

SCRIPTS_DIR = Path(__file__).resolve().parents[3] / "launcher" / "scripts"
NID_SUFFIX = bytes.fromhex("518d64a635ded8c1e6b039b1c3e55230")
KEY_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"

PT_LOAD, PT_DYNAMIC, PT_TLS = 1, 2, 7
PT_DYNLINK, PT_PROC_PARAM, PT_RELRO = 0x61000000, 0x61000001, 0x61000010
PF_X, PF_W, PF_R = 1, 2, 4
STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_SECTION = 0, 1, 2, 3
STB_LOCAL, STB_GLOBAL, STB_WEAK = 0, 1, 2
SHN_ABS = 0xFFF1
R_64, R_GLOB_DAT, R_JUMP_SLOT, R_RELATIVE, R_DTPMOD64 = 1, 6, 7, 8, 16


def oracle_nid(name):
    digest = hashlib.sha1(name.encode() + NID_SUFFIX).digest()
    return base64.b64encode(digest[:8][::-1]).decode().rstrip("=").replace("/", "-")


def key_letters(value):
    letters = ""
    while True:
        letters = KEY_LETTERS[value % 64] + letters
        value //= 64
        if value == 0:
            return letters


@dataclasses.dataclass
class Seg:
    type: int
    flags: int
    vaddr: int
    data: bytes = b""
    memsz: int = None
    align: int = 0x4000
    container: bool = True   # whether a container entry carries the data
    entry_flags: int = 0     # extra container entry flag bits


@dataclasses.dataclass
class Sym:
    name: str
    type: int = STT_FUNC
    binding: int = STB_GLOBAL
    section: int = 1
    value: int = 0
    size: int = 0


@dataclasses.dataclass
class ModuleSpec:
    segments: list
    symbols: list = dataclasses.field(default_factory=list)   # index 0 (null) is added in front
    jmprel: list = dataclasses.field(default_factory=list)    # (target, type, symbol index, addend)
    rela: list = dataclasses.field(default_factory=list)
    needed: list = dataclasses.field(default_factory=list)
    libraries: list = dataclasses.field(default_factory=list)  # (name, version, id)
    modules: list = dataclasses.field(default_factory=list)
    init: int = None
    entry: int = 0
    symtab_pad: int = 0     # bytes added to the symbol table size
    rela_pad: int = 0
    phentsize: int = 56
    machine: int = 62


def _dynlink(spec):
    strtab = bytearray(b"\0")
    offsets = {}

    def string(text):
        if text not in offsets:
            offsets[text] = len(strtab)
            strtab.extend(text.encode() + b"\0")
        return offsets[text]

    symtab = bytearray(24)
    for sym in spec.symbols:
        symtab += struct.pack("<IBBHQQ", string(sym.name) if sym.name else 0,
                              sym.binding << 4 | sym.type, 0, sym.section, sym.value, sym.size)
    symtab += bytes(spec.symtab_pad)
    rel = lambda table: b"".join(struct.pack("<QQq", t, k | s << 32, a) for t, k, s, a in table)
    jmprel, rela = rel(spec.jmprel), rel(spec.rela) + bytes(spec.rela_pad)
    needed = [string(name) for name in spec.needed]
    libs = [(string(n), v, i) for n, v, i in spec.libraries]
    mods = [(string(n), v, i) for n, v, i in spec.modules]
    blob = bytearray()
    tags = []
    for tag_offset, tag_size, table in ((0x61000035, 0x61000037, strtab), (0x61000039, 0x6100003F, symtab),
                                        (0x61000029, 0x6100002D, jmprel), (0x6100002F, 0x61000031, rela)):
        tags += [(tag_offset, len(blob)), (tag_size, len(table))]
        blob += table
        blob += bytes(-len(blob) % 8)
    dynamic = [(1, n) for n in needed]
    if spec.init is not None:
        dynamic.append((12, spec.init))
    dynamic += tags
    dynamic += [(0x6100000D, i << 48 | v << 32 | s) for s, v, i in mods]
    dynamic += [(0x61000013, i << 48 | v << 32 | s) for s, v, i in libs]
    dynamic.append((0, 0))
    return bytes(blob), b"".join(struct.pack("<QQ", t, v) for t, v in dynamic)


def build_self(spec):
    """The plaintext container bytes of a module description."""
    dynlink, dynamic = _dynlink(spec)
    segments = list(spec.segments) + [Seg(PT_DYNAMIC, PF_R, 0, dynamic, align=8),
                                      Seg(PT_DYNLINK, PF_R, 0, dynlink, align=16)]
    phnum = len(segments)
    file_offset = 64 + 56 * phnum
    placed = []
    for seg in segments:
        file_offset += -file_offset % 16
        placed.append(file_offset)
        file_offset += len(seg.data)
    entries = [(i, seg) for i, seg in enumerate(segments) if seg.container and seg.data]
    header_at = 32 + 32 * len(entries)
    elf_header = struct.pack("<16sHHIQQQIHHHHHH", b"\x7fELF\x02\x01\x01" + bytes(9), 2, spec.machine, 1,
                             spec.entry, 64, 0, 0, 64, spec.phentsize, phnum, 0, 0, 0)
    phdrs = b"".join(struct.pack("<IIQQQQQQ", seg.type, seg.flags, at, seg.vaddr, seg.vaddr, len(seg.data),
                                 seg.memsz if seg.memsz is not None else len(seg.data), seg.align)
                     for seg, at in zip(segments, placed))
    body = bytearray(elf_header + phdrs)
    records = []
    for index, seg in entries:
        body += bytes(-len(body) % 16)
        records.append(struct.pack("<QQQQ", 0x800 | index << 20 | seg.entry_flags, header_at + len(body),
                                   len(seg.data), len(seg.data)))
        body += seg.data
    head = bytearray(32)
    head[0:4] = b"\x4f\x15\x3d\x1d"
    struct.pack_into("<H", head, 24, len(entries))
    return bytes(head) + b"".join(records) + bytes(body)


def build_sfo(values):
    """A param.sfo holding text and integer values."""
    keys, data, entries = bytearray(), bytearray(), []
    for key, value in values.items():
        raw = struct.pack("<I", value) if isinstance(value, int) else value.encode() + b"\0"
        fmt = 0x404 if isinstance(value, int) else 0x204
        capacity = len(raw) + (-len(raw) % 4)
        entries.append(struct.pack("<HHIII", len(keys), fmt, len(raw), capacity, len(data)))
        keys += key.encode() + b"\0"
        data += raw + bytes(capacity - len(raw))
    keys += bytes(-len(keys) % 4)
    key_table = 20 + 16 * len(entries)
    header = struct.pack("<4sIIII", b"\0PSF", 0x101, key_table, key_table + len(keys), len(entries))
    return header + b"".join(entries) + bytes(keys) + bytes(data)


# --- gcc-built modules -----------------------------------------------------------------------

def _elf_sections(data):
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names = sections[shstrndx]
    name = lambda off: data[names[4] + off:data.index(b"\0", names[4] + off)].decode()
    return [(name(s[0]), s) for s in sections]


def from_shared_object(path, rename, libraries, modules, proc_param=None, init=None, entry=None):
    """Turns a gcc-built x86-64 shared object or PIE into a console module description.

    Keeps its loadable and TLS segments, symbols (renamed) and relocations; a TLS module-id
    relocation without a symbol gets the unnamed section symbol the console toolchain emits.
    """
    data = Path(path).read_bytes()
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phnum, = struct.unpack_from("<H", data, 0x38)
    e_entry, = struct.unpack_from("<Q", data, 0x18)
    segments = []
    for i in range(phnum):
        ptype, flags, off, vaddr, _, filesz, memsz, align = struct.unpack_from("<IIQQQQQQ", data, phoff + 56 * i)
        if ptype in (PT_LOAD, PT_TLS):
            segments.append(Seg(ptype, flags, vaddr, data[off:off + filesz], memsz, align))
    sections = _elf_sections(data)
    dynsym = next(s for n, s in sections if n == ".dynsym")
    dynstr = sections[dynsym[6]][1]
    symbols = []
    for at in range(dynsym[4] + 24, dynsym[4] + dynsym[5], 24):
        name_off, info, _, shndx, value, size = struct.unpack_from("<IBBHQQ", data, at)
        name = data[dynstr[4] + name_off:data.index(b"\0", dynstr[4] + name_off)].decode()
        symbols.append(Sym(rename.get(name, name), info & 0xF, info >> 4, shndx, value, size))
    section_symbol = len(symbols) + 1
    symbols.append(Sym("", STT_SECTION, STB_LOCAL, 1, 0, 0))

    def relocations(section_name):
        found = next((s for n, s in sections if n == section_name), None)
        table = []
        for at in range(found[4], found[4] + found[5], 24) if found else ():
            target, info, addend = struct.unpack_from("<QQq", data, at)
            kind, sym = info & 0xFFFFFFFF, info >> 32
            if kind == 0:
                continue
            if kind == R_DTPMOD64 and sym == 0:
                sym = section_symbol
            table.append((target, kind, sym, addend))
        return table

    if proc_param is not None:
        segments.append(Seg(PT_PROC_PARAM, PF_R, proc_param, bytes(16), container=False))
    return ModuleSpec(segments, symbols, relocations(".rela.plt"), relocations(".rela.dyn"), [],
                      libraries, modules, init, e_entry if entry is None else entry)


LIBC_SOURCE = r"""
static __thread long tls_counter = 7;
static __thread char tls_zero[32];
static int hidden = 5;
extern void host_abort(void);
extern int host_errno;
int libc_value = 42;
int *libc_ptr = &libc_value;
int *hidden_ptr = &hidden;
void _init_env(void) {}
long counter_next(void) { tls_zero[0]++; return ++tls_counter; }
void *thread_self(void) { void *p; __asm__ volatile("movq %%fs:0, %0" : "=a"(p)); return p; }
int fail_now(void) { host_abort(); return host_errno; }
void *memset(void *d, int c, unsigned long n) { char *p = d; while (n--) *p++ = c; return d; }
"""

STUB_SOURCE = r"""
void *memset(void *d, int c, unsigned long n) { return d; }
int shared_counter;
void host_only(void) {}
"""

EBOOT_SOURCE = r"""
extern void *memset(void *, int, unsigned long);
extern int shared_counter;
extern void host_only(void);
static __thread int frame_index = 3;
static int table[4] = {1, 2, 3, 4};
int *table_ptr = &table[2];
int *counter_ptr = &shared_counter + 1;
void *thread_pointer(void) { void *p; __asm__ volatile("movq %%fs:0, %0" : "=a"(p)); return p; }
int entry_point(void) { char b[8]; memset(b, 0, 8); host_only(); return shared_counter + frame_index++; }
"""

COMMON_FLAGS = ["-O2", "-fPIC", "-nostdlib", "-fcf-protection=none", "-fno-builtin", "-Wl,-z,norelro"]


def compile_objects(folder):
    """Builds the libc shared object and the eboot PIE with gcc; returns their paths."""
    folder = Path(folder)
    for name, source in (("libc.c", LIBC_SOURCE), ("stub.c", STUB_SOURCE), ("eboot.c", EBOOT_SOURCE)):
        (folder / name).write_text(source)
    run = lambda args: subprocess.run(["gcc", *args], cwd=folder, check=True)
    run([*COMMON_FLAGS, "-shared", "-ftls-model=local-dynamic", "-o", "libc.so", "libc.c"])
    run(["-O2", "-fPIC", "-shared", "-nostdlib", "-o", "libstub.so", "stub.c"])
    run([*COMMON_FLAGS, "-pie", "-Wl,-e,entry_point", "-o", "eboot.elf", "eboot.c", "-L.", "-lstub"])
    return folder / "libc.so", folder / "eboot.elf"


# Identities: the eboot names library and module "libc" v1 with id 1 (letter B); libc names
# itself with id 0 (letter A), so matching must go by identity, not by letters.
LIBC_ID_EBOOT = [("libc", 1, 1)]
LIBC_ID_OWN = [("libc", 1, 0)]


def console_name(plain, letter):
    return f"{oracle_nid(plain)}#{letter}#{letter}"


def gcc_libc_spec(libc_so):
    rename = {name: console_name(name, "A") for name in
              ("_init_env", "counter_next", "libc_ptr", "hidden_ptr", "libc_value", "memset",
               "fail_now", "thread_self")}
    rename.update({name: console_name(name, "B") for name in ("host_abort", "host_errno", "__tls_get_addr")})
    libraries = LIBC_ID_OWN + [("libkernel", 1, 1)]
    modules = LIBC_ID_OWN + [("libkernel", 1, 1)]
    spec = from_shared_object(libc_so, rename, libraries, modules)
    spec.init = next(s.value for s in spec.symbols if s.name == rename["_init_env"])
    return spec


def gcc_eboot_spec(eboot_elf, proc_param=0x3000):
    rename = {name: console_name(name, "B") for name in ("memset", "shared_counter", "host_only")}
    return from_shared_object(eboot_elf, rename, LIBC_ID_EBOOT, LIBC_ID_EBOOT, proc_param=proc_param)


def make_game(folder, eboot, libc, extra_modules=None, sfo=None, resources=None):
    """Writes a game folder with eboot.bin, sce_module/, sce_sys/param.sfo and dvdroot_ps4/."""
    folder = Path(folder)
    (folder / "sce_module").mkdir(parents=True, exist_ok=True)
    (folder / "sce_sys").mkdir(exist_ok=True)
    (folder / "eboot.bin").write_bytes(eboot)
    (folder / "sce_module" / "libc.prx").write_bytes(libc)
    for name, data in (extra_modules or {}).items():
        (folder / "sce_module" / name).write_bytes(data)
    values = {"TITLE": "Skarvald III Remastered", "TITLE_ID": "CUSA20000", "APP_VER": "01.02",
              "CATEGORY": "gd"} if sfo is None else sfo
    (folder / "sce_sys" / "param.sfo").write_bytes(build_sfo(values))
    for relative, data in (resources or {}).items():
        target = folder / "dvdroot_ps4" / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    return folder


def run_script(name, *args, cwd=None, env=None):
    """Runs a carried script the way the launcher does; returns the completed process."""
    environment = dict(os.environ if env is None else env)
    environment["PYTHONPATH"] = str(SCRIPTS_DIR)
    return subprocess.run([sys.executable, str(SCRIPTS_DIR / name), *map(str, args)], cwd=cwd,
                          env=environment, capture_output=True, text=True)


# --- independent readers of the probe files ----------------------------------------------------

class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values

    def raw(self, size):
        chunk = self.data[self.at:self.at + size]
        assert len(chunk) == size, "file ends early"
        self.at += size
        return chunk


def read_probe(data, magic):
    """Decodes a ZYPROBE2/4/5 file into a dict; asserts it ends exactly after the image."""
    r = Reader(data)
    assert r.raw(8) == magic
    size, entry, seg_count, rel_count, imp_count, flags = r.take("6Q")
    probe = {"image_size": size, "entry": entry, "flags": flags}
    if magic == b"ZYPROBE4":
        keys = ("libc_base", "libc_size", "libc_init", "libc_tls_address", "libc_tls_memsz",
                "libc_tls_filesz", "binding_count", "proc_param")
        probe.update(zip(keys, r.take("8Q")))
        probe["main_tls"] = r.take("4Q")
        probe["bindings"] = [r.take("3Q") for _ in range(probe["binding_count"])]
    elif magic == b"ZYPROBE5":
        probe["proc_param"], = r.take("Q")
        probe["main_tls"] = r.take("4Q")
        count, = r.take("Q")
        probe["modules"] = [r.take("7Q") for _ in range(count)]
        count, = r.take("Q")
        probe["bindings"] = [r.take("3Q") for _ in range(count)]
    probe["segments"] = [r.take("3Q") for _ in range(seg_count)]
    probe["imports"] = [r.raw(128) for _ in range(imp_count)]
    probe["relocations"] = [r.take("QQQq") for _ in range(rel_count)]
    probe["image"] = r.raw(size)
    assert r.at == len(data), "bytes after the image"
    for record in probe["imports"]:
        assert record.rstrip(b"\0").find(b"\0") < 0, "name not NUL-padded"
    probe["import_names"] = [record.rstrip(b"\0").decode() for record in probe["imports"]]
    return probe


# --- small hand-built modules --------------------------------------------------------------------

CODE_BYTES = bytes(range(256))


def small_eboot(code=CODE_BYTES):
    """An eboot with one code and one data segment, undefined, local and absolute symbols."""
    return ModuleSpec(
        segments=[Seg(PT_LOAD, PF_R | PF_X, 0, code, 0x100),
                  Seg(PT_LOAD, PF_R | PF_W, 0x4000, bytes(range(0x40, 0x80)), 0x80),
                  Seg(PT_TLS, PF_R, 0x4000, bytes(0x10), 0x20, container=False),
                  Seg(PT_PROC_PARAM, PF_R, 0x4040, bytes(0x10), container=False)],
        symbols=[Sym(console_name("memset", "B"), STT_FUNC, section=0),
                 Sym(console_name("shared_counter", "B"), STT_OBJECT, section=0),
                 Sym(console_name("local_thing", "B"), STT_OBJECT, value=0x10),
                 Sym(console_name("absolute_thing", "B"), STT_OBJECT, section=SHN_ABS, value=0x1234)],
        jmprel=[(0x4000, R_JUMP_SLOT, 1, 0)],
        rela=[(0x4008, R_RELATIVE, 0, 0x20), (0x4010, R_GLOB_DAT, 2, 0), (0x4018, R_64, 2, 16),
              (0x4020, R_64, 4, 1), (0x4028, R_64, 3, 8), (0x4030, R_JUMP_SLOT, 1, 0)],
        needed=["libc.prx", "libSceFios2.prx"],
        libraries=LIBC_ID_EBOOT, modules=LIBC_ID_EBOOT, entry=0x10)


def small_libc(init_code=b"\xc3", exports=(), libraries=LIBC_ID_OWN, modules=LIBC_ID_OWN, tls=True,
               code=None, imports=(), rela=(), letter="A"):
    """A libc with _init_env and the given (plain name, value, type) exports of library letter A."""
    code = code if code is not None else init_code + bytes(0x100 - len(init_code))
    symbols = [Sym(console_name("_init_env", "A"), STT_FUNC, value=0, size=len(init_code))]
    symbols += [Sym(console_name(name, letter), kind, value=value, size=4) for name, value, kind in exports]
    symbols += [Sym(name, kind, section=0, binding=binding) for name, kind, binding in imports]
    segments = [Seg(PT_LOAD, PF_R | PF_X, 0, code, 0x100),
                Seg(PT_LOAD, PF_R | PF_W, 0x1000, bytes(0x40), 0x100)]
    if tls:
        segments.append(Seg(PT_TLS, PF_R, 0x1000, bytes(8), 0x20))
    return ModuleSpec(segments, symbols, [], list(rela), [], list(libraries), list(modules), init=0, entry=0)


def phdr_offset(container, index):
    """Where program header index lies inside container bytes."""
    count, = struct.unpack_from("<H", container, 24)
    return 32 + 32 * count + 64 + 56 * index


# --- runtime layout and small ELF files ---------------------------------------------------------

PATCH_XML = SCRIPTS_DIR / "Skarvald_III_Remastered.xml"


def make_runtime(folder):
    """Copies the carried scripts to folder/scripts and the patch file to folder/patches."""
    folder = Path(folder)
    (folder / "scripts").mkdir(parents=True)
    (folder / "patches").mkdir()
    for script in SCRIPTS_DIR.glob("*.py"):
        (folder / "scripts" / script.name).write_bytes(script.read_bytes())
    (folder / "patches" / PATCH_XML.name).write_bytes(PATCH_XML.read_bytes())
    return folder


def write_load_elf(path, ranges):
    """A bare ELF64 header with one PT_LOAD program header per (vaddr, memsz)."""
    header = struct.pack("<16sHHIQQQIHHHHHH", b"\x7fELF\x02\x01\x01" + bytes(9), 2, 62, 1, 0, 64, 0, 0,
                         64, 56, len(ranges), 0, 0, 0)
    phdrs = b"".join(struct.pack("<IIQQQQQQ", PT_LOAD, PF_R, 0, vaddr, vaddr, 0, memsz, 0x1000)
                     for vaddr, memsz in ranges)
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    Path(path).write_bytes(header + phdrs)


def run_runtime_script(runtime, name, *args, env=None, cwd=None):
    """Runs a script from a runtime folder, with PYTHONPATH set to that scripts folder."""
    environment = dict(os.environ if env is None else env)
    environment["PYTHONPATH"] = str(Path(runtime) / "scripts")
    return subprocess.run([sys.executable, str(Path(runtime) / "scripts" / name), *map(str, args)],
                          cwd=cwd or runtime, env=environment, capture_output=True, text=True,
                          start_new_session=True, stdin=subprocess.DEVNULL)


def read_patch_blob(data):
    """(base, [(offset, bytes)]) of a ZYPATCH2 blob; asserts it ends after the last write."""
    r = Reader(data)
    assert r.raw(8) == b"ZYPATCH2"
    base, count = r.take("QQ")
    writes = []
    for _ in range(count):
        offset, length = r.take("QQ")
        writes.append((offset, r.raw(length)))
    assert r.at == len(data)
    return base, writes
