#!/usr/bin/env python3
"""Links several of the game's own system modules after the base probe image.

Starts from out/boot.bin (ZYPROBE2), places each module in turn, shares one import table
between all of them and binds imports to native exports by symbol identity. Writes
out/boot-linked.bin (ZYPROBE5), which the engine starts, and out/link.json.
"""
import argparse
import struct
import sys
from pathlib import Path

from link_libc import (BINDING_RECORD, FS_LOAD, align_up, eboot_tls, encode_id, exports,  # noqa: F401
                       load_module, module_tls, patch_fs_loads, place, probe_header, probe_tail,
                       proc_param, read_probe, relocate, tls_header)
from prepare import DT_INIT, default_out, json_text, write_file

DEFAULT_MODULES = ("libc.prx", "libSceFios2.prx")
FIRST_TLS_MODULE_ID = 2
LIBC_INTERNAL_LIBRARY = "libSceLibcInternal"
LIBC_LIBRARY = "libc"

def module(path):
    """Reads a module; symbols without NID#L#M form simply have no identity."""
    return load_module(path, strict=False)


def canonical(identity, fallback):
    """The host tables' key of an import: NID#library, or the fallback without identity."""
    if identity is None:
        return fallback
    return f"{identity[0]}#{identity[1][0]}"


def _libc_internal_binding(identity, rows):
    """The single native libc export that can serve an import of libSceLibcInternal."""
    if identity[1][0] != LIBC_INTERNAL_LIBRARY:
        return None
    candidates = [(row, found) for row in rows for ident, found in row["exported"].items()
                  if ident[0] == identity[0] and ident[1][0] == LIBC_LIBRARY]
    if len(candidates) != 1:
        return None
    row, (value, kind) = candidates[0]
    return row["base"] + value, kind


def link(game, out, module_names=DEFAULT_MODULES):
    """Links the named sce_module files after out/boot.bin into out/boot-linked.bin."""
    game, out = Path(game), Path(out)
    eboot = module(game / "eboot.bin")
    probe = read_probe(out / "boot.bin")
    image, segments = probe.image, list(probe.segments)
    relocations = [list(r) for r in probe.relocations]

    names, identities, numbers = [], [], {}
    for name in probe.names:
        identity = eboot.identity(name)
        names.append(canonical(identity, name))
        identities.append(identity)
        numbers.setdefault(identity or name, len(names) - 1)

    def import_number(symbol):
        identity = symbol["identity"]
        key = identity or symbol["name"]
        if key not in numbers:
            numbers[key] = len(names)
            names.append(canonical(identity, symbol["name"]))
            identities.append(identity)
        return numbers[key]

    patched = patch_fs_loads(image, eboot.phdrs, 0)
    rows, exported_all = [], {}
    base = align_up(probe.image_size)
    next_tls_id = FIRST_TLS_MODULE_ID
    for file_name in module_names:
        mod = module(game / "sce_module" / file_name)
        size = place(image, mod, base, "linked image exceeds probe limit",
                     f"{file_name}: invalid segment size", segments)
        tls, tls_id = None, None
        if tls_header(mod.phdrs) is not None:
            tls = module_tls(mod, f"{file_name}: unsupported TLS layout")
            tls_id, next_tls_id = next_tls_id, next_tls_id + 1
        texts = {"outside": f"{file_name}: relocation outside image {{target:#x}}",
                 "tls": f"{file_name}: unsupported external TLS relocation",
                 "no_tls": f"{file_name}: TLS relocation in a module without TLS",
                 "addend": f"{file_name}: unsupported import addend",
                 "type": f"{file_name}: unsupported relocation type {{kind}}"}
        _, tls_relocations = relocate(image, mod, base, relocations, import_number, tls_id, texts,
                                      zero_weak_unnamed=True)
        exported = exports(mod, f"{file_name}: export outside load segments",
                           f"{file_name}: ambiguous export", exported_all)
        exported_all.update({ident: (base + value, kind) for ident, (value, kind) in exported.items()})
        patched += patch_fs_loads(image, mod.phdrs, base)
        rows.append({"file": file_name, "base": base, "size": size,
                     "init": base + mod.tags.get(DT_INIT, 0),
                     "tls_address": base + tls["vaddr"] if tls else 0,
                     "tls_memsz": tls["memsz"] if tls else 0, "tls_filesz": tls["filesz"] if tls else 0,
                     "tls_module": tls_id or 0, "tls_relocations": tls_relocations,
                     "exported": exported, "sha256": mod.sha256})
        base = align_up(base + size)

    bindings, unresolved = [], []
    for number, identity in enumerate(identities):
        target = None
        if identity is not None:
            target = exported_all.get(identity) or _libc_internal_binding(identity, rows)
        if target is None:
            unresolved.append(names[number])
        else:
            bindings.append((number, *target))

    main_tls = eboot_tls(eboot, probe.image_size)
    params = proc_param(eboot)
    head = probe_header(b"ZYPROBE5", probe, image, segments, relocations, names)
    table = [struct.pack("<Q", params), struct.pack("<4Q", *main_tls.values()), struct.pack("<Q", len(rows))]
    table += [struct.pack("<7Q", row["base"], row["size"], row["init"], row["tls_address"], row["tls_memsz"],
                          row["tls_filesz"], row["tls_module"]) for row in rows]
    table += [struct.pack("<Q", len(bindings)), *(BINDING_RECORD.pack(*b) for b in bindings)]
    tail = probe_tail(segments, names, relocations, image, "name too long")
    write_file(out / "boot-linked.bin", [head, *table, *tail])

    report = {
        "modules": [{"file": row["file"], "base": f"{row['base']:#x}", "size": row["size"],
                     "init": f"{row['init']:#x}", "tls_address": f"{row['tls_address']:#x}",
                     "tls_memsz": row["tls_memsz"], "tls_filesz": row["tls_filesz"],
                     "tls_module": row["tls_module"], "tls_relocations": row["tls_relocations"],
                     "exports": len(row["exported"]), "sha256": row["sha256"]} for row in rows],
        "bindings": len(bindings), "imports": len(names), "fs_loads_patched": patched,
        "main_tls": main_tls, "unresolved_imports": unresolved,
    }
    write_file(out / "link.json", [json_text(report, True).encode("ascii")])
    summary = ", ".join(f"{row['file']}@{row['base']:#x}" for row in rows)
    print(f"Linked modules: {summary}; {len(bindings)} native bindings, {len(unresolved)} imports left "
          f"to the host runtime, fs->gs patched={patched}")
    return report


def main(argv=None):
    parser = argparse.ArgumentParser(description="Link the game's system modules into the probe image")
    parser.add_argument("game", type=Path)
    parser.add_argument("--out", type=Path, default=default_out())
    parser.add_argument("--modules", nargs="*", default=list(DEFAULT_MODULES))
    args = parser.parse_args(argv)
    link(args.game, args.out, args.modules)
    return 0


if __name__ == "__main__":
    sys.exit(main())
