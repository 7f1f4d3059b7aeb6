#!/usr/bin/env python3
"""Builds the mod overlay the engine boots from: a folder of links that mirrors the game
folder, with the enabled mods' files linked over it. The game folder is never written.

Prints the folder to boot on standard output: the new overlay, or the game folder itself
when no mod file applies. Progress and errors go to standard error.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
from pathlib import Path

KNOWN_ZYRN_DIRS = ("exec", "dutch", "english", "french", "german", "italian", "polish", "portuguese",
                   "russian", "spanish")
PORT_FOLDERS = ("zyrn-windows", "zyrn-linux")
SKIPPED_ROOT_EXTENSIONS = (".txt", ".md", ".json", ".jpg", ".png", ".ini")
WRAPPER_FOLDERS = ("app0", "dvdroot_ps4", "game")
PROTECTED = ("eboot.bin", "sce_module")
CONTENT_SEARCH_LEVELS = 3
OVERLAY_PREFIX = "mod-game-"
WRITABLE_MODE = 0o777


def child(folder, name):
    """The entry of folder whose name equals name under case folding, else folder/name."""
    folder = Path(folder)
    wanted = name.casefold()
    try:
        for entry in folder.iterdir():
            if entry.name.casefold() == wanted:
                return entry
    except OSError:
        pass
    return folder / name


def _holds_content(folder):
    try:
        entries = list(folder.iterdir())
    except OSError:
        return False
    for entry in entries:
        name = entry.name.casefold()
        if entry.is_dir() and (name == "dvdroot_ps4" or name in KNOWN_ZYRN_DIRS or name == "patches"):
            return True
        if entry.is_file() and entry.name.endswith(".xml"):
            return True
    return False


def _is_mod_folder(folder):
    return folder.is_dir() and folder.name.casefold() not in PORT_FOLDERS and not (folder / "run.py").is_file()


def content_root(folder):
    """(root, prefix) of the first folder, breadth-first over three levels, that holds game content."""
    folder = Path(folder)
    if not _is_mod_folder(folder):
        return None
    level = [folder]
    for _ in range(CONTENT_SEARCH_LEVELS):
        following = []
        for current in level:
            if _holds_content(current):
                return current, ""
            try:
                following += sorted(entry for entry in current.iterdir()
                                    if entry.is_dir() and not entry.is_symlink() and not entry.name.startswith("."))
            except OSError:
                continue
        level = following
    return None


def discover(root):
    """The mod folder names under root that have a content root."""
    root = Path(root)
    if not root.is_dir():
        return []
    names = [entry.name for entry in root.iterdir()
             if not entry.name.startswith(".") and content_root(entry) is not None]
    return sorted(names, key=lambda name: (name.casefold(), name))


def _name_list(config, key, message):
    value = config.get(key, [])
    if not isinstance(value, list) or not all(isinstance(item, str) for item in value):
        raise ValueError(message)
    return value


def selected(root, config):
    """The load order: the configured order first, then new mods alphabetically."""
    config = config or {}
    if not isinstance(config, dict):
        raise ValueError("Mod order must be a list of folder names")
    disabled = _name_list(config, "disabled", "Disabled mods must be a list of folder names")
    order = _name_list(config, "order", "Mod order must be a list of folder names")
    root = Path(root)
    names = []
    for name in order:
        if name not in names and name not in disabled and not name.startswith(".") and \
                "/" not in name and (root / name).is_dir():
            names.append(name)
    names += [name for name in discover(root) if name not in names and name not in disabled]
    return names


def mod_files(folder):
    """(game path, source file) pairs of a mod layer, in walk order."""
    folder = Path(folder)
    found = content_root(folder)
    if found is None:
        has_patches = any(name.casefold().endswith(".xml") for _, _, files in os.walk(folder) for name in files)
        if has_patches:
            return
        raise ValueError(f"{folder}: expected EXEC/ or dvdroot_ps4/ inside the mod folder")
    root = found[0]
    for current, folders, files in os.walk(root, followlinks=False):
        current = Path(current)
        folders.sort()
        for name in folders + files:
            if (current / name).is_symlink():
                raise ValueError(f"Mod symlinks are unsupported: {current / name}")
        for name in sorted(files):
            source = current / name
            if not source.is_file():
                continue
            parts = source.relative_to(root).parts
            if len(parts) == 1 and source.suffix.casefold() in SKIPPED_ROOT_EXTENSIONS:
                continue
            while len(parts) > 1 and parts[0].casefold() in WRAPPER_FOLDERS:
                parts = parts[1:]
            if name.casefold().endswith(".xml"):
                continue
            if parts[0].casefold() in PROTECTED:
                raise ValueError(f"Executable/system replacement is unsupported: {source}")
            if parts[0].casefold() == "sce_sys":
                continue
            yield "/".join(parts), source


def conflicts(root, names):
    """Game paths that more than one mod supplies, with those mods in load order, by path."""
    supplied = {}
    for name in names:
        try:
            files = list(mod_files(Path(root) / name))
        except (OSError, ValueError):
            continue
        for path, _ in files:
            entry = supplied.setdefault(path.casefold(), {"path": path, "mods": []})
            if name not in entry["mods"]:
                entry["mods"].append(name)
    return sorted((entry for entry in supplied.values() if len(entry["mods"]) > 1), key=lambda e: e["path"])


def apply_preset(preset, available):
    """A saved order and disabled list, fitted to the mods that are present now."""
    preset = preset if isinstance(preset, dict) else {}
    order = preset.get("order") if isinstance(preset.get("order"), list) else []
    disabled = preset.get("disabled") if isinstance(preset.get("disabled"), list) else []
    result = []
    for name in [name for name in order if name in available] + list(available):
        if name not in result:
            result.append(name)
    return {"order": result, "disabled": [name for name in disabled if name in available]}


def is_link(path):
    return os.path.islink(path)


def link_target(path):
    return Path(os.readlink(path))


def remove_link(path):
    os.unlink(path)


def make_link(link, target):
    """Links link to target, replacing a link or file already there."""
    link = Path(link)
    if is_link(link) or link.is_file():
        remove_link(link)
    elif link.is_dir():
        link.rmdir()
    os.symlink(os.path.abspath(target), link)


def expand(directory):
    """Replaces a link to a folder by a real folder holding links to each of its entries."""
    directory = Path(directory)
    target = Path(os.path.abspath(directory.parent / link_target(directory)))
    remove_link(directory)
    directory.mkdir()
    for entry in sorted(target.iterdir()):
        make_link(directory / entry.name, entry)


def on_rm_error(function, path, _):
    """Retries a failed removal once after making the entry writable; links are left as they are,
    because changing a link's mode would change the game file it points to."""
    try:
        if not os.path.islink(path):
            os.chmod(path, WRITABLE_MODE)
        function(path)
    except OSError:
        pass


def _inside(path, folder):
    try:
        Path(path).resolve().relative_to(Path(folder).resolve())
        return True
    except ValueError:
        return False


def _remove_old_overlays(out):
    for entry in out.iterdir():
        if entry.name.startswith(OVERLAY_PREFIX) and entry.is_dir() and not entry.is_symlink():
            shutil.rmtree(entry, onerror=on_rm_error)


def _place(overlay, game, path, source):
    """Links one mod file into the overlay; returns whether it replaced a game file."""
    current = overlay
    parts = path.split("/")
    for component in parts[:-1]:
        existing = child(current, component)
        if is_link(existing):
            if not existing.is_dir():
                raise ValueError(f"File/directory conflict at {existing.name}")
            expand(existing)
        elif existing.exists() and not existing.is_dir():
            raise ValueError(f"File/directory conflict at {existing.name}")
        elif not existing.exists():
            existing.mkdir()
        current = existing
    target = child(current, parts[-1])
    replaced = False
    if is_link(target):
        replaced = _inside(Path(os.path.abspath(target.parent / link_target(target))), game)
        remove_link(target)
    elif target.exists():
        raise ValueError(f"File/directory conflict: {target}")
    os.symlink(os.path.abspath(source), target)
    return replaced


def build_overlay(game, out, mods):
    """Overlays the layers' files on the game folder; returns the folder to boot."""
    game, out = Path(game), Path(out)
    collected = {}
    for layer in mods:
        count = 0
        for path, source in mod_files(layer):
            key = path.casefold()
            if key in collected:
                print(f"Mods: {path}: {collected[key][2]} -> {Path(layer).name}", file=sys.stderr)
                collected[key] = (collected[key][0], source, Path(layer).name)
            else:
                collected[key] = (path, source, Path(layer).name)
            count += 1
        print(f"Mods: {Path(layer).name}: {count} files", file=sys.stderr)
    if not collected:
        print(game)
        return game
    if _inside(out, game):
        raise ValueError(f"output folder {out} lies inside the game folder")
    out.mkdir(parents=True, exist_ok=True)
    _remove_old_overlays(out)
    overlay = Path(tempfile.mkdtemp(prefix=OVERLAY_PREFIX, dir=out))
    try:
        for entry in sorted(game.iterdir()):
            os.symlink(os.path.abspath(entry), overlay / entry.name)
        replaced = added = 0
        for path, source, _ in collected.values():
            if _place(overlay, game, path, source):
                replaced += 1
            else:
                added += 1
    except BaseException:
        shutil.rmtree(overlay, ignore_errors=True)
        raise
    print(f"Mods: {replaced} game files replaced, {added} added", file=sys.stderr)
    print(overlay)
    return overlay


def _layers(game, mods_dir, config_path):
    layers = []
    beside = Path(str(Path(game).resolve()) + "-mods")
    if beside.is_dir():
        layers.append(beside)
    if child(mods_dir, "dvdroot_ps4").is_dir():
        return layers + [Path(mods_dir)]
    config = None
    if config_path is not None:
        config = json.loads(Path(config_path).read_text(encoding="utf-8"))
    return layers + [Path(mods_dir) / name for name in selected(mods_dir, config)]


def main(argv=None):
    parser = argparse.ArgumentParser(description="Build the mod overlay of the game folder")
    parser.add_argument("game", type=Path)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--mods-dir", type=Path, required=True)
    parser.add_argument("--config", type=Path)
    parser.add_argument("--enabled", choices=("0", "1"), default="1")
    args = parser.parse_args(argv)
    try:
        layers = _layers(args.game, args.mods_dir, args.config) if args.enabled == "1" else []
        build_overlay(args.game, args.out, layers)
    except (OSError, ValueError, TypeError) as error:
        print(f"Mods: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
