"""link_libc.py and link_modules.py: linked probe files read independently, binding rules, refusals."""
import json
import struct
import subprocess

import pytest

import probe_fixtures as fx

FS_LOAD = bytes.fromhex("64488b042500000000")
MODULE_ALIGN = 0x10000
LINK_KEYS = ["modules", "bindings", "imports", "fs_loads_patched", "main_tls", "unresolved_imports"]
MODULE_KEYS = ["file", "base", "size", "init", "tls_address", "tls_memsz", "tls_filesz", "tls_module",
               "tls_relocations", "exports", "sha256"]
LIBC_LINK_KEYS = ["base", "size", "sha256", "init", "bindings", "tls_module_id", "fs_loads_patched",
                  "main_tls", "tls_relocations", "tls_template_bytes", "tls_memory_bytes", "imports",
                  "relocation_counts", "symbol_bindings"]


def align(value):
    return -(-value // MODULE_ALIGN) * MODULE_ALIGN


def build(spec):
    return fx.build_self(spec) if isinstance(spec, fx.ModuleSpec) else spec


def prepared_game(tmp_path, eboot_spec, libc_spec, modules=None):
    modules = {"libSceFios2.prx": _module_exporting("fios_open", "libSceFios2", "libSceFios2")} | (modules or {})
    folder = fx.make_game(tmp_path / "game", build(eboot_spec), build(libc_spec),
                          {name: build(spec) for name, spec in modules.items()})
    out = tmp_path / "out"
    result = fx.run_script("prepare.py", folder, "--out", out)
    assert result.returncode == 0, result.stderr
    return folder, out


def link_modules(folder, out, *names):
    return fx.run_script("link_modules.py", folder, "--out", out, "--modules", *names)


def exec_occurrences(spec):
    return len(occurrence_offsets(spec, 0))


def occurrence_offsets(spec, base):
    """Image offsets of the thread-pointer loads in a module's executable segments placed at base."""
    found = []
    for seg in spec.segments:
        if seg.type == fx.PT_LOAD and seg.flags & fx.PF_X:
            at = seg.data.find(FS_LOAD)
            while at >= 0:
                found.append(base + seg.vaddr + at)
                at = seg.data.find(FS_LOAD, at + len(FS_LOAD))
    return found


def disassemble(tmp_path, code):
    path = tmp_path / "code.bin"
    path.write_bytes(code)
    result = subprocess.run(["objdump", "-D", "-b", "binary", "-mi386:x86-64", path],
                            capture_output=True, text=True, check=True)
    return result.stdout


def symbol_value(spec, plain, letter):
    return next(s.value for s in spec.symbols if s.name == fx.console_name(plain, letter))


def expected_new_imports(spec, known):
    """Undefined named symbols of a module in order of first relocation use."""
    symbols = [None] + spec.symbols
    names = []
    for _, kind, sym, _ in spec.jmprel + spec.rela:
        if kind in (fx.R_64, fx.R_GLOB_DAT, fx.R_JUMP_SLOT) and symbols[sym].section == 0 and \
                symbols[sym].name not in names and symbols[sym].name not in known:
            names.append(symbols[sym].name)
    return names


def test_gcc_game_links_libc_by_identity(tmp_path, gcc_specs):
    eboot_spec, libc_spec = gcc_specs
    folder, out = prepared_game(tmp_path, eboot_spec, libc_spec)
    boot = fx.read_probe((out / "boot.bin").read_bytes(), b"ZYPROBE2")
    result = link_modules(folder, out, "libc.prx")
    assert result.returncode == 0, result.stderr
    linked = fx.read_probe((out / "boot-linked.bin").read_bytes(), b"ZYPROBE5")

    base = align(boot["image_size"])
    libc_loads = [s for s in libc_spec.segments if s.type == fx.PT_LOAD]
    libc_size = max(s.vaddr + s.memsz for s in libc_loads)
    tls = next(s for s in libc_spec.segments if s.type == fx.PT_TLS)
    eboot_tls = next(s for s in eboot_spec.segments if s.type == fx.PT_TLS)
    assert linked["image_size"] == base + libc_size
    assert (linked["entry"], linked["flags"]) == (boot["entry"], boot["flags"]) == (eboot_spec.entry, 1)
    assert linked["proc_param"] == 0x3000
    assert linked["main_tls"] == (eboot_tls.vaddr, len(eboot_tls.data), eboot_tls.memsz, eboot_tls.align)
    assert linked["modules"] == [(base, libc_size, base + libc_spec.init, base + tls.vaddr, tls.memsz,
                                  len(tls.data), 2)]
    assert linked["segments"] == boot["segments"] + [(base + s.vaddr, s.memsz, s.flags) for s in libc_loads]
    for seg in libc_loads:
        patched = linked["image"][base + seg.vaddr:base + seg.vaddr + len(seg.data)]
        assert len(patched) == len(seg.data)

    # Eboot imports become NID#library; libc's own imports are appended in first-use order.
    nid_of = lambda name: name.split("#")[0]
    eboot_names = [f"{nid_of(n)}#libc" for n in boot["import_names"]]
    libc_new = [f"{nid_of(n)}#libkernel" for n in expected_new_imports(libc_spec, ())]
    assert linked["import_names"] == eboot_names + libc_new
    memset = eboot_names.index(f"{fx.oracle_nid('memset')}#libc")
    assert linked["bindings"] == [(memset, base + symbol_value(libc_spec, "memset", "A"), 1)]

    # libc's TLS module-id slot holds 2; its rebases and import records sit after the eboot's.
    dtpmod = next(t for t, k, _, _ in libc_spec.rela if k == fx.R_DTPMOD64)
    assert struct.unpack_from("<Q", linked["image"], base + dtpmod) == (2,)
    new_records = linked["relocations"][len(boot["relocations"]):]
    value = symbol_value(libc_spec, "libc_value", "A")
    assert any(r[1:] == (0, base + value, 0) for r in new_records)
    errno_index = linked["import_names"].index(f"{fx.oracle_nid('host_errno')}#libkernel")
    assert any(r[1:] == (1, errno_index, 0) or r[1:] == (2, errno_index, 0) for r in new_records)
    assert all(base <= r[0] < base + libc_size for r in new_records)

    # Thread-pointer loads in both modules' code are now gs loads.
    chunks = [linked["image"][at:at + 9] for at in occurrence_offsets(eboot_spec, 0) +
              occurrence_offsets(libc_spec, base)]
    patched = len(chunks)
    assert exec_occurrences(libc_spec) == 1
    text = disassemble(tmp_path, b"".join(chunks))
    assert text.count("mov    %gs:0x0,%rax") == patched and "%fs" not in text

    report_text = (out / "link.json").read_text(encoding="ascii")
    assert report_text.endswith("\n")
    report = json.loads(report_text)
    assert list(report) == LINK_KEYS and list(report["modules"][0]) == MODULE_KEYS
    row = report["modules"][0]
    assert (row["file"], row["base"], row["tls_module"], row["tls_relocations"]) == ("libc.prx", f"{base:#x}", 2, 1)
    assert row["exports"] == 8
    assert report["bindings"] == 1 and report["imports"] == len(linked["import_names"])
    assert report["fs_loads_patched"] == patched
    assert report["unresolved_imports"] == [n for i, n in enumerate(linked["import_names"]) if i != memset]
    assert result.stdout == (f"Linked modules: libc.prx@{base:#x}; 1 native bindings, "
                             f"{len(linked['import_names']) - 1} imports left to the host runtime, fs->gs patched={patched}\n")


def test_gcc_game_link_libc(tmp_path, gcc_specs):
    eboot_spec, libc_spec = gcc_specs
    folder, out = prepared_game(tmp_path, eboot_spec, libc_spec)
    boot = fx.read_probe((out / "boot.bin").read_bytes(), b"ZYPROBE2")
    result = fx.run_script("link_libc.py", folder, "--out", out)
    assert result.returncode == 0, result.stderr
    probe = fx.read_probe((out / "boot-libc.bin").read_bytes(), b"ZYPROBE4")
    base = align(boot["image_size"])
    tls = next(s for s in libc_spec.segments if s.type == fx.PT_TLS)
    assert (probe["libc_base"], probe["libc_init"]) == (base, base + libc_spec.init)
    assert (probe["libc_tls_address"], probe["libc_tls_memsz"], probe["libc_tls_filesz"]) == \
        (base + tls.vaddr, tls.memsz, len(tls.data))
    assert probe["proc_param"] == 0x3000
    # Eboot names stay as they were; libc's imports of a library the eboot lacks get the libc: prefix.
    new = ["libc:" + n for n in expected_new_imports(libc_spec, ())]
    assert probe["import_names"] == boot["import_names"] + new
    memset = boot["import_names"].index(fx.console_name("memset", "B"))
    assert probe["bindings"] == [(memset, base + symbol_value(libc_spec, "memset", "A"), 1)]
    report = json.loads((out / "libc-link.json").read_text(encoding="ascii"))
    assert list(report) == LIBC_LINK_KEYS
    assert report["symbol_bindings"] == [{"import_name": fx.console_name("memset", "B"),
                                          "address": f"{base + symbol_value(libc_spec, 'memset', 'A'):#x}",
                                          "kind": 1}]
    patched = exec_occurrences(eboot_spec)
    assert (report["tls_module_id"], report["tls_relocations"], report["fs_loads_patched"]) == (2, 1, patched)
    assert result.stdout == (f"Linked native libc: base={base:#x}, 1 fallback exports, TLS={tls.memsz} bytes; "
                             f"eboot TLS=4 bytes, fs->gs patched={patched}\n")


def test_libc_import_names_follow_the_eboots_libraries(tmp_path):
    # libc imports strlen from libc v1 (the eboot knows it as letter B) and abs from libc v2.
    libc = fx.small_libc(imports=[(fx.console_name("strlen", "A"), fx.STT_FUNC, fx.STB_GLOBAL),
                                  (fx.console_name("abs", "C"), fx.STT_FUNC, fx.STB_GLOBAL)],
                         libraries=fx.LIBC_ID_OWN + [("libc", 2, 2)], modules=fx.LIBC_ID_OWN + [("libc", 2, 2)],
                         rela=[(0x1000, fx.R_JUMP_SLOT, 2, 0), (0x1008, fx.R_JUMP_SLOT, 3, 0)])
    folder, out = prepared_game(tmp_path, fx.small_eboot(), libc)
    result = fx.run_script("link_libc.py", folder, "--out", out)
    assert result.returncode == 0, result.stderr
    probe = fx.read_probe((out / "boot-libc.bin").read_bytes(), b"ZYPROBE4")
    assert probe["import_names"][2:] == [fx.console_name("strlen", "B"), "libc:" + fx.console_name("abs", "C")]


def test_no_modules_leaves_the_base_image(tmp_path):
    folder, out = prepared_game(tmp_path, fx.small_eboot(), fx.small_libc())
    boot = fx.read_probe((out / "boot.bin").read_bytes(), b"ZYPROBE2")
    result = link_modules(folder, out)
    assert result.returncode == 0, result.stderr
    linked = fx.read_probe((out / "boot-linked.bin").read_bytes(), b"ZYPROBE5")
    assert linked["modules"] == [] and linked["bindings"] == []
    assert (linked["image"], linked["segments"], linked["relocations"]) == \
        (boot["image"], boot["segments"], boot["relocations"])
    assert linked["main_tls"] == (0x4000, 0x10, 0x20, 0x4000) and linked["proc_param"] == 0x4040
    report = json.loads((out / "link.json").read_text())
    assert report["unresolved_imports"] == [f"{fx.oracle_nid('memset')}#libc",
                                            f"{fx.oracle_nid('shared_counter')}#libc"]
    assert result.stdout.startswith("Linked modules: ; 0 native bindings, 2 imports left")


def _internal_eboot():
    eboot = fx.small_eboot()
    eboot.symbols[0].name = f"{fx.oracle_nid('memset')}#C#C"
    eboot.libraries = fx.LIBC_ID_EBOOT + [("libSceLibcInternal", 1, 2)]
    eboot.modules = fx.LIBC_ID_EBOOT + [("libSceLibcInternal", 1, 2)]
    return eboot


def _module_exporting(name, module_name, library="libc", value=0x20):
    spec = fx.small_libc(exports=[(name, value, fx.STT_FUNC)], tls=False)
    spec.libraries = [(library, 1, 0)]
    spec.modules = [(module_name, 1, 0)]
    return spec


@pytest.mark.parametrize("exporters,bound", [(["libc.prx"], True), (["libc.prx", "other.prx"], False)])
def test_libc_internal_binds_only_a_single_libc_export(tmp_path, exporters, bound):
    modules = {"other.prx": _module_exporting("memset", "other")}
    folder, out = prepared_game(tmp_path, _internal_eboot(), _module_exporting("memset", "libc"), modules)
    result = link_modules(folder, out, *exporters)
    assert result.returncode == 0, result.stderr
    linked = fx.read_probe((out / "boot-linked.bin").read_bytes(), b"ZYPROBE5")
    assert linked["import_names"][0] == f"{fx.oracle_nid('memset')}#libSceLibcInternal"
    base = linked["modules"][0][0]
    assert linked["bindings"] == ([(0, base + 0x20, 1)] if bound else [])


def test_module_after_odd_sized_image_starts_at_next_64k(tmp_path):
    eboot = fx.small_eboot()
    eboot.segments[1].memsz = 0x10001 - 0x4000
    folder, out = prepared_game(tmp_path, eboot, fx.small_libc(), {"b.prx": _module_exporting("x", "b")})
    result = link_modules(folder, out, "libc.prx", "b.prx")
    assert result.returncode == 0, result.stderr
    modules = fx.read_probe((out / "boot-linked.bin").read_bytes(), b"ZYPROBE5")["modules"]
    assert [row[0] for row in modules] == [0x20000, 0x30000]
    assert [row[6] for row in modules] == [2, 0]


def test_thread_pointer_patch_only_in_code_and_weak_names_zeroed(tmp_path):
    code = bytearray(0x100)
    code[0x10:0x19] = FS_LOAD
    code[0x19:0x22] = FS_LOAD       # back to back
    code[0x40:0x49] = FS_LOAD[:8] + b"\x90"   # a prefix only
    data = bytearray(b"\xaa" * 0x40)
    data[0x10:0x19] = FS_LOAD
    spec = fx.small_libc(code=bytes(code), tls=False, exports=[("fio", 0x80, fx.STT_FUNC)],
                         imports=[("module_start", fx.STT_NOTYPE, fx.STB_WEAK)],
                         rela=[(0x1030, fx.R_64, 3, 0)])
    spec.segments[1].data = bytes(data)
    folder, out = prepared_game(tmp_path, fx.small_eboot(), fx.small_libc(), {"fios.prx": spec})
    result = link_modules(folder, out, "fios.prx")
    assert result.returncode == 0, result.stderr
    linked = fx.read_probe((out / "boot-linked.bin").read_bytes(), b"ZYPROBE5")
    base = linked["modules"][0][0]
    image = linked["image"]
    assert image[base + 0x1000:base + 0x1030] + image[base + 0x1038:base + 0x1040] == \
        bytes(data[:0x30] + data[0x38:])
    assert image[base + 0x1030:base + 0x1038] == bytes(8)   # weak module_start resolved to 0
    listing = disassemble(tmp_path, image[base:base + 0x22])
    assert listing.count("mov    %gs:0x0,%rax") == 2
    assert image[base + 0x40:base + 0x48] == FS_LOAD[:8]
    assert json.loads((out / "link.json").read_text())["fs_loads_patched"] == 2
    assert "module_start" not in linked["import_names"]


def _tls_relocation_module():
    spec = fx.small_libc(tls=False)
    spec.symbols.append(fx.Sym("", fx.STT_SECTION, fx.STB_LOCAL))
    spec.rela = [(0x1000, fx.R_DTPMOD64, 2, 0)]
    return spec


def _relocation(target, kind, sym=0, addend=0):
    spec = fx.small_libc()
    spec.rela = [(target, kind, sym, addend)]
    return spec


def _libc_with(**changes):
    spec = fx.small_libc(exports=[("x", 0x20, fx.STT_FUNC)])
    for key, value in changes.items():
        setattr(spec, key, value)
    return spec


def _with_segment(spec, index, **changes):
    for key, value in changes.items():
        setattr(spec.segments[index], key, value)
    return spec


def _long_library_import():
    spec = fx.small_libc(imports=[("N" * 125 + "#B#B", fx.STT_FUNC, fx.STB_GLOBAL)],
                         rela=[(0x1000, fx.R_JUMP_SLOT, 2, 0)])
    spec.libraries = fx.LIBC_ID_OWN + [("libkernel", 1, 1)]
    spec.modules = fx.LIBC_ID_OWN + [("libkernel", 1, 1)]
    return spec


MODULE_REFUSALS = [
    ("ambiguous", {"a.prx": _module_exporting("dup", "m"), "b.prx": _module_exporting("dup", "m")},
     ["a.prx", "b.prx"], "b.prx: ambiguous export"),
    ("tls without segment", {"a.prx": _tls_relocation_module()}, ["a.prx"],
     "a.prx: TLS relocation in a module without TLS"),
    ("outside", {"a.prx": _relocation(0x2000, fx.R_RELATIVE)}, ["a.prx"], "a.prx: relocation outside image 0x2000"),
    ("type", {"a.prx": _relocation(0x1000, 37)}, ["a.prx"], "a.prx: unsupported relocation type 37"),
    ("export outside", {"a.prx": _module_exporting("far", "m", value=0x100)}, ["a.prx"],
     "a.prx: export outside load segments"),
    ("conflicting ids", {"a.prx": _libc_with(libraries=[("libc", 1, 0), ("libd", 1, 0)])}, ["a.prx"],
     "conflicting module/library IDs"),
    ("missing file", {}, ["none.prx"], "No such file"),
    ("segment size", {"a.prx": _with_segment(fx.small_libc(), 1, memsz=0x20)}, ["a.prx"], "a.prx: invalid segment size"),
    ("tls layout", {"a.prx": _with_segment(fx.small_libc(), 2, memsz=4)}, ["a.prx"], "a.prx: unsupported TLS layout"),
    ("tls outside", {"a.prx": _with_segment(fx.small_libc(), 2, vaddr=0x2000)}, ["a.prx"],
     "a.prx: unsupported TLS layout"),
    ("limit", {"a.prx": _with_segment(fx.small_libc(), 1, memsz=512 * 1024 * 1024)}, ["a.prx"],
     "linked image exceeds probe limit"),
    ("name length", {"a.prx": _long_library_import()}, ["a.prx"], "name too long"),
]


@pytest.mark.parametrize("case", MODULE_REFUSALS, ids=[c[0] for c in MODULE_REFUSALS])
def test_link_modules_refusals(tmp_path, case):
    _, modules, names, message = case
    folder, out = prepared_game(tmp_path, fx.small_eboot(), fx.small_libc(), modules)
    result = link_modules(folder, out, *names)
    assert result.returncode == 1
    assert message in result.stderr.splitlines()[-1]
    assert not (out / "boot-linked.bin").exists() and not (out / "link.json").exists()


LIBC_REFUSALS = [
    ("plain name", fx.small_libc(imports=[("module_start", fx.STT_NOTYPE, fx.STB_WEAK)]),
     "unsupported symbol encoding 'module_start'"),
    ("no tls", fx.small_libc(tls=False), "unsupported TLS layout"),
    ("external tls", _relocation(0x1000, fx.R_DTPMOD64, 1), "unsupported external TLS relocation"),
    ("addend", fx.small_libc(imports=[(fx.console_name("f", "A"), fx.STT_FUNC, fx.STB_GLOBAL)],
                             rela=[(0x1000, fx.R_64, 2, 4)]), "unsupported libc import addend"),
    ("outside", _relocation(0x1100, fx.R_RELATIVE), "libc relocation outside image 0x1100"),
    ("type", _relocation(0x1000, 2), "unsupported libc relocation type 2"),
    ("ambiguous", _libc_with(symbols=fx.small_libc(exports=[("x", 0x20, 2), ("x", 0x30, 2)]).symbols),
     "ambiguous libc export"),
    ("export outside", fx.small_libc(exports=[("x", 0x1100, fx.STT_OBJECT)]), "export outside libc load segments"),
    ("segment size", _with_segment(fx.small_libc(), 1, memsz=0x20), "invalid libc segment size"),
    ("limit", _with_segment(fx.small_libc(), 1, memsz=512 * 1024 * 1024), "linked image exceeds probe limit"),
    ("name length", _long_library_import(), "name too long"),
    ("conflicting ids", _libc_with(modules=[("libc", 1, 0), ("libc", 2, 0)]), "conflicting module/library IDs"),
]


@pytest.mark.parametrize("case", LIBC_REFUSALS, ids=[c[0] for c in LIBC_REFUSALS])
def test_link_libc_refusals(tmp_path, case):
    _, libc, message = case
    folder, out = prepared_game(tmp_path, fx.small_eboot(), fx.small_libc())
    (folder / "sce_module" / "libc.prx").write_bytes(fx.build_self(libc))
    result = fx.run_script("link_libc.py", folder, "--out", out)
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1].endswith(message)
    assert not (out / "boot-libc.bin").exists()


@pytest.mark.parametrize("script", ["link_libc.py", "link_modules.py"])
@pytest.mark.parametrize("change,message", [
    (lambda data: data + b"\0", "unexpected boot trailer"),
    (lambda data: data[:-1], "unexpected boot trailer"),
    (lambda data: b"ZYPROBE5" + data[8:], "linker expects freshly prepared ZYPROBE2"),
    (lambda data: data[:24] + struct.pack("<Q", 1 << 60) + data[32:], "unexpected boot trailer"),
])
def test_boot_file_checks(tmp_path, script, change, message):
    folder, out = prepared_game(tmp_path, fx.small_eboot(), fx.small_libc())
    boot = out / "boot.bin"
    boot.write_bytes(change(boot.read_bytes()))
    result = fx.run_script(script, folder, "--out", out)
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1].endswith(message)


@pytest.mark.parametrize("script", ["link_libc.py", "link_modules.py"])
def test_eboot_tls_and_process_parameters_are_checked(tmp_path, script):
    big_tls = fx.small_eboot()
    big_tls.segments[2].memsz = 0x100001
    folder, out = prepared_game(tmp_path, big_tls, fx.small_libc())
    result = fx.run_script(script, folder, "--out", out)
    assert result.returncode == 1 and result.stderr.splitlines()[-1].endswith("unsupported eboot TLS layout")

    no_params = fx.small_eboot()
    del no_params.segments[3]
    folder, out = prepared_game(tmp_path / "second", no_params, fx.small_libc())
    result = fx.run_script(script, folder, "--out", out)
    assert result.returncode == 1 and "process-parameter" in result.stderr
