"""mods.py: layering, conflicts, refusals, and a game folder that no overlay ever changes."""
import hashlib
import json
import os
import shutil
from pathlib import Path

import pytest

import mods
import probe_fixtures as fx


def write(path, text="x"):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


@pytest.fixture
def game(tmp_path):
    folder = tmp_path / "CUSA20000"
    for relative in ("eboot.bin", "EXEC/a.bin", "EXEC/sub/deep.bin", "sce_module/libc.prx",
                     "sce_sys/param.sfo", "english/voice.bin"):
        write(folder / relative, relative)
    os.utime(folder / "EXEC" / "a.bin", (1_000_000, 1_000_000))
    return folder


def snapshot(folder):
    """Everything about a tree that a write, move, removal or mode change would alter."""
    state = {}
    for current, folders, files in os.walk(folder):
        for name in folders + files:
            path = Path(current) / name
            info = path.lstat()
            content = hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None
            state[path.relative_to(folder).as_posix()] = (info.st_mode, info.st_size, info.st_mtime_ns,
                                                          info.st_ctime_ns, content)
    return state


def run_mods(game, tmp_path, *extra, mods_dir=None):
    mods_dir = mods_dir or tmp_path / "mods"
    mods_dir.mkdir(exist_ok=True)
    return fx.run_script("mods.py", game, "--out", tmp_path / "out", "--mods-dir", mods_dir, *extra)


def overlay_of(result):
    assert result.returncode == 0, result.stderr
    return Path(result.stdout.strip().splitlines()[-1])


def test_later_mod_wins_case_insensitively_and_game_stays_untouched(tmp_path, game):
    before = snapshot(game)
    first = write(tmp_path / "mods" / "alpha" / "dvdroot_ps4" / "EXEC" / "a.bin", "alpha")
    second = write(tmp_path / "mods" / "beta" / "EXEC" / "A.BIN", "beta")
    write(tmp_path / "mods" / "beta" / "EXEC" / "sub" / "new.bin", "new")
    write(tmp_path / "mods" / "beta" / "readme.txt", "about")
    result = run_mods(game, tmp_path)
    overlay = overlay_of(result)
    assert overlay.parent == tmp_path / "out" and overlay.name.startswith("mod-game-")
    assert sorted(os.listdir(overlay)) == sorted(os.listdir(game))
    assert (overlay / "eboot.bin").is_symlink() and (overlay / "eboot.bin").resolve() == game / "eboot.bin"
    assert not (overlay / "EXEC").is_symlink() and sorted(os.listdir(overlay / "EXEC")) == ["a.bin", "sub"]
    assert (overlay / "EXEC" / "a.bin").resolve() == second.resolve() and first.exists()
    assert (overlay / "EXEC" / "sub" / "new.bin").read_text() == "new"
    assert (overlay / "EXEC" / "sub" / "deep.bin").resolve() == game / "EXEC" / "sub" / "deep.bin"
    assert "Mods: EXEC/A.BIN: alpha -> beta" in result.stderr
    assert "Mods: alpha: 1 files" in result.stderr and "Mods: beta: 2 files" in result.stderr
    assert "Mods: 1 game files replaced, 1 added" in result.stderr
    assert snapshot(game) == before

    again = overlay_of(run_mods(game, tmp_path))
    assert not overlay.exists() and again.exists()
    shutil.rmtree(again)
    assert snapshot(game) == before


def test_load_order_config_and_side_layer(tmp_path, game):
    for name in ("Zeta", "alpha", "Beta", "off"):
        write(tmp_path / "mods" / name / "EXEC" / "a.bin", name)
    write(tmp_path / "mods" / ".hidden" / "EXEC" / "a.bin")
    write(tmp_path / "mods" / "tool" / "run.py")
    write(tmp_path / "mods" / "tool" / "EXEC" / "a.bin")
    assert mods.discover(tmp_path / "mods") == ["alpha", "Beta", "off", "Zeta"]
    config = write(tmp_path / "mods_config.json", json.dumps({"order": ["Zeta", "missing", "Zeta", "off", "..",
                                                                       "../CUSA20000"],
                                                             "disabled": ["off"]}))
    assert mods.selected(tmp_path / "mods", json.loads(config.read_text())) == ["Zeta", "alpha", "Beta"]
    write(Path(str(game) + "-mods") / "EXEC" / "side.bin", "side")
    result = run_mods(game, tmp_path, "--config", config)
    overlay = overlay_of(result)
    assert (overlay / "EXEC" / "a.bin").read_text() == "Beta"
    assert (overlay / "EXEC" / "side.bin").read_text() == "side"
    layers = [line.split(":")[1].strip() for line in result.stderr.splitlines() if line.endswith(" files")]
    assert layers == ["CUSA20000-mods", "Zeta", "alpha", "Beta"]


def test_mod_folder_holding_game_content_is_one_layer(tmp_path, game):
    write(tmp_path / "mods" / "DVDROOT_PS4" / "EXEC" / "a.bin", "root")
    write(tmp_path / "mods" / "other" / "EXEC" / "a.bin", "other")
    overlay = overlay_of(run_mods(game, tmp_path))
    assert (overlay / "EXEC" / "a.bin").read_text() == "root"


def test_nothing_to_layer_boots_the_game_folder(tmp_path, game):
    write(tmp_path / "mods" / "patch-only" / "fix.xml", "<Patch/>")
    write(tmp_path / "mods" / "skipped" / "EXEC" / "notes.XML", "<Patch/>")
    write(tmp_path / "mods" / "skipped" / "sce_sys" / "icon0.png")
    result = run_mods(game, tmp_path)
    assert overlay_of(result) == game and not (tmp_path / "out").exists()
    write(tmp_path / "mods" / "real" / "EXEC" / "a.bin")
    assert overlay_of(run_mods(game, tmp_path, "--enabled", "0")) == game


def _link_inside(mod):
    write(mod / "EXEC" / "b.bin")
    os.symlink("/etc/passwd", mod / "EXEC" / "a.bin")


def _link_folder(mod):
    write(mod / "EXEC" / "b.bin")
    os.symlink("/etc", mod / "EXEC" / "etc")


REFUSALS = [
    ("file link", _link_inside, "Mods: Mod symlinks are unsupported: "),
    ("folder link", _link_folder, "Mods: Mod symlinks are unsupported: "),
    ("eboot", lambda mod: write(mod / "EXEC" / "x.bin") and write(mod / "dvdroot_ps4" / "eboot.bin"),
     "Mods: Executable/system replacement is unsupported: "),
    ("system module", lambda mod: write(mod / "app0" / "SCE_MODULE" / "libc.prx") and write(mod / "EXEC" / "x"),
     "Mods: Executable/system replacement is unsupported: "),
    ("no layout", lambda mod: write(mod / "stuff" / "a" / "b" / "c" / "EXEC" / "a.bin"),
     "inside the mod folder"),
    ("file where a folder is", lambda mod: write(mod / "EXEC" / "a.bin" / "inner.bin"),
     "Mods: File/directory conflict at a.bin"),
]


@pytest.mark.parametrize("case", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_refusals_leave_game_and_output_clean(tmp_path, game, case):
    _, build, message = case
    before = snapshot(game)
    build(tmp_path / "mods" / "bad")
    config = write(tmp_path / "mods_config.json", json.dumps({"order": ["bad"]}))
    result = run_mods(game, tmp_path, "--config", config)
    assert result.returncode == 1 and result.stdout == ""
    assert message in result.stderr
    assert snapshot(game) == before
    assert not (tmp_path / "out").exists() or not [p for p in os.listdir(tmp_path / "out") if p.startswith("mod-game-")]


def test_file_over_a_folder_of_an_earlier_mod_is_a_conflict(tmp_path, game):
    before = snapshot(game)
    write(tmp_path / "mods" / "a" / "EXEC" / "new" / "x.bin")
    write(tmp_path / "mods" / "b" / "EXEC" / "NEW")
    result = run_mods(game, tmp_path)
    assert result.returncode == 1 and "Mods: File/directory conflict: " in result.stderr
    assert snapshot(game) == before and os.listdir(tmp_path / "out") == []


@pytest.mark.parametrize("config,message", [
    ({"disabled": "bad"}, "Mods: Disabled mods must be a list of folder names"),
    ({"order": [1]}, "Mods: Mod order must be a list of folder names"),
    ("{broken", "Mods: Expecting property name enclosed in double quotes"),
])
def test_bad_selection_file(tmp_path, game, config, message):
    write(tmp_path / "mods" / "m" / "EXEC" / "a.bin")
    path = write(tmp_path / "c.json", config if isinstance(config, str) else json.dumps(config))
    result = run_mods(game, tmp_path, "--config", path)
    assert result.returncode == 1 and result.stderr.startswith(message)


def test_output_inside_the_game_folder_is_refused(tmp_path, game):
    before = snapshot(game)
    write(tmp_path / "mods" / "m" / "EXEC" / "a.bin")
    result = fx.run_script("mods.py", game, "--out", game / "out", "--mods-dir", tmp_path / "mods")
    assert result.returncode == 1 and "inside the game folder" in result.stderr
    assert snapshot(game) == before


def test_content_root_search_and_file_paths(tmp_path):
    mod = tmp_path / "m"
    write(mod / "wrapper" / "inner" / "EXEC" / "a.bin")
    assert mods.content_root(mod) == (mod / "wrapper" / "inner", "")
    assert mods.content_root(tmp_path / "deep") is None
    write(tmp_path / "deep" / "a" / "b" / "c" / "EXEC" / "a.bin")
    assert mods.content_root(tmp_path / "deep") is None
    assert mods.content_root(write(tmp_path / "Zyrn-Linux" / "EXEC" / "a").parent.parent) is None
    flat = tmp_path / "flat"
    for relative in ("readme.md", "cover.JPG", "EXEC/readme.txt", "app0/dvdroot_ps4/English/v.bin",
                     "game/x.bin", "Game/EXEC/y.bin", "sce_sys/pic.png", "EXEC/p.Xml"):
        write(flat / relative)
    assert sorted(path for path, _ in mods.mod_files(flat)) == [
        "EXEC/readme.txt", "EXEC/y.bin", "English/v.bin", "x.bin"]
    assert mods.child(flat, "exec") == flat / "EXEC" and mods.child(flat, "none") == flat / "none"


def test_conflicts_and_presets(tmp_path):
    root = tmp_path / "mods"
    write(root / "a" / "EXEC" / "Shared.bin")
    write(root / "b" / "EXEC" / "shared.BIN")
    write(root / "b" / "EXEC" / "own.bin")
    write(root / "c" / "EXEC" / "shared.bin")
    os.symlink("/etc", root / "c" / "EXEC" / "link")
    assert mods.conflicts(root, ["a", "b", "c"]) == [{"path": "EXEC/Shared.bin", "mods": ["a", "b"]}]
    assert mods.apply_preset({"order": ["b", "gone", "a"], "disabled": ["gone", "a"]}, ["a", "b", "new"]) == \
        {"order": ["b", "a", "new"], "disabled": ["a"]}
    assert mods.apply_preset({"order": "x"}, ["a"]) == {"order": ["a"], "disabled": []}
