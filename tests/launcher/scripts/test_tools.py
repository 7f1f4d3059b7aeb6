"""save_backup.py, auto_tune.py and find_game.py: backups, tuning against fake tools, game finding."""
import datetime
import json
import os
import re
import struct
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

import auto_tune
import find_game
import probe_fixtures as fx
import save_backup

ANSI = re.compile(r"\033\[[0-9;]*m")
TOOLS = ("nvidia-smi", "xrandr", "kscreen-doctor", "wlr-randr", "hyprctl", "zenity")


# --- save_backup --------------------------------------------------------------------------------

def at(second):
    return datetime.datetime(2026, 3, 1, 12, 0, 0) + datetime.timedelta(seconds=second)


def saves(user, text):
    folder = user / "savedata" / "slot0"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "data.bin").write_text(text)


def test_backup_names_pruning_and_times(tmp_path):
    user = tmp_path / "user"
    (user / "savedata" / "empty_slot").mkdir(parents=True)
    assert save_backup.backup(user, at(0)) is None and save_backup.list_backups(user) == []
    saves(user, "v1")
    os.utime(user / "savedata" / "slot0" / "data.bin", (1_000_000, 1_000_000))
    first, second = save_backup.backup(user, at(0)), save_backup.backup(user, at(0))
    assert (first.name, second.name) == ("20260301-120000", "20260301-120000-2")
    assert (second / "slot0" / "data.bin").stat().st_mtime == 1_000_000
    for second_offset in range(1, 11):
        save_backup.backup(user, at(second_offset))
    names = save_backup.list_backups(user)
    assert len(names) == 10 and names[0] == "20260301-120010" and names[-1] == "20260301-120001"
    assert sorted(p.name for p in save_backup.backups_dir(user).iterdir()) == sorted(names)


def test_restore_of_the_oldest_backup(tmp_path):
    user = tmp_path / "user"
    for index in range(10):
        saves(user, f"v{index}")
        save_backup.backup(user, at(index))
    saves(user, "current")
    oldest = save_backup.list_backups(user)[-1]
    safety = save_backup.restore(user, oldest, at(20))
    assert (user / "savedata" / "slot0" / "data.bin").read_text() == "v0"
    assert (safety / "slot0" / "data.bin").read_text() == "current"
    names = save_backup.list_backups(user)
    assert names[0] == safety.name and oldest not in names and len(names) == 10
    assert not (user / "savedata.restoring").exists()
    for name in ("", "nope", "../user"):
        with pytest.raises(ValueError, match=re.escape(f"No save backup named {name!r}")):
            save_backup.restore(user, name)


# --- auto_tune ----------------------------------------------------------------------------------

def fake_tools(folder, **outputs):
    """Fake programs on PATH: each prints its given output, or fails when none is given."""
    folder.mkdir(exist_ok=True)
    for tool in TOOLS:
        script = folder / tool
        output = outputs.get(tool.replace("-", "_"))
        body = f"cat <<'EOF'\n{output}\nEOF\n" if output is not None else "exit 1\n"
        script.write_text("#!/bin/sh\n" + body)
        script.chmod(0o755)
    return folder


def tool_env(tmp_path, **outputs):
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    bin_dir = fake_tools(tmp_path / "bin", **outputs)
    return {"PATH": f"{bin_dir}:/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8"}


def real_ram_mb():
    for line in open("/proc/meminfo"):
        if line.startswith("MemTotal:"):
            return int(line.split()[1]) // 1024


def report(result):
    return ANSI.sub("", result.stdout)


@pytest.mark.parametrize("xrandr,expected", [("DP-1 connected\n   2560x1440  143.50*+ 60.00", 144),
                                             ("   1920x1080 74.50*+", 74),
                                             ("   1920x1080 0.00*", 60)])
def test_refresh_rate_from_xrandr(tmp_path, runtime, xrandr, expected):
    env = tool_env(tmp_path, xrandr=xrandr, nvidia_smi="NVIDIA GeForce RTX 3060, 12000")
    result = fx.run_runtime_script(runtime, "auto_tune.py", "--dry-run", env=env)
    assert result.returncode == 0, result.stderr
    text = report(result)
    assert f"Ekran Yenileme Hızı : {expected} Hz\n" in text
    assert "Ekran Kartı (GPU)    : NVIDIA GeForce RTX 3060\n" in text
    assert "Doku Havuzu (VRAM GC): 8192 MB" in text
    ram = real_ram_mb()
    assert f"Sistem Belleği (RAM) : {ram} MB (~{round(ram / 1024)} GB)" in text
    assert sorted(os.listdir(runtime)) == ["patches", "scripts"]


def test_refresh_tools_in_order(monkeypatch):
    outputs = {"kscreen-doctor": "Output: 1 DP-1 enabled Modes: 1:1920x1080@60Hz 2:2560x1440@165Hz*",
               "wlr-randr": "  2560x1440 px, 119.998 Hz (preferred, current)\n  1920x1080 px, 240.000 Hz",
               "hyprctl": "Monitor DP-1 (ID 0):\n\t2560x1440@ 143.9 Hz at 0x0"}
    for skipped in ([], ["kscreen-doctor"], ["kscreen-doctor", "wlr-randr"]):
        monkeypatch.setattr(auto_tune, "run_tool",
                            lambda args: None if args[0] in skipped + ["nvidia-smi", "xrandr"] else outputs[args[0]])
        assert auto_tune.detect_system()["hz"] == {0: 165, 1: 120, 2: 144}[len(skipped)]


@pytest.mark.parametrize("vram,budget", [(12000, 8192), (11999, 6144), (7500, 6144), (5500, 4608),
                                         (3500, 3072), (2500, 2048), (2499, 1280)])
def test_texture_budget_by_vram(vram, budget):
    assert auto_tune.calculate_settings({"hz": 60, "vram_mb": vram, "ram_mb": 8192})["gc_budget_mb"] == budget


@pytest.mark.parametrize("ram,dmem", [(24000, 10240), (23999, 9216), (14000, 9216), (11000, 7168), (10999, 6144)])
def test_direct_memory_by_ram(ram, dmem):
    settings = auto_tune.calculate_settings({"hz": 75, "vram_mb": 4096, "ram_mb": ram}, 0)
    assert settings["dmem_mb"] == dmem and settings["target_hz"] == 75


RUN_SH = """#!/usr/bin/env bash
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export ZYRN_FULL_BARRIERS=1
export ZYRN_PATCHES="old"
unset ZYRN_PATCHES_ONLY
export ZYRN_DMEM_MB=6000
export ZYRN_DMEM_MB=${ZYRN_DMEM_MB:-0}; (( ZYRN_DMEM_MB >= 5000 )) || export ZYRN_DMEM_MB=5000
export ZYRN_VBLANK_HZ=60
echo "$ZYRN_PATCHES|$ZYRN_PATCHES_ONLY|$ZYRN_DMEM_MB|$ZYRN_VBLANK_HZ|$ZYRN_GC_BUDGET_MB|$ZYRN_READBACKS" > "$SCRIPT_DIR/launched.txt"
"""
TOML = "vblankFrequency= 60 # display\nreadbacks =false\n  copyGPUBuffers = false\npipelineCacheEnable = off # x\nother = 1\n"


def tune_layout(runtime, tmp_path):
    (runtime / "run.sh").write_text(RUN_SH)
    (runtime / "user").mkdir()
    (runtime / "user" / "config.toml").write_text(TOML)
    (runtime / "out").mkdir()
    (runtime / "out" / "graphics_state.json").write_text(json.dumps({"last_good": {"engine_fps": "30",
                                                                                   "deferred_readback": "1"}}))
    (tmp_path / "home" / ".local" / "share" / "zyrn").mkdir(parents=True)


def test_tuning_at_60_hz_writes_every_file(tmp_path, runtime):
    env = tool_env(tmp_path, nvidia_smi="GPU, 8000")
    tune_layout(runtime, tmp_path)
    xml_before = (runtime / "patches" / "Skarvald_III_Remastered.xml").read_bytes()
    result = fx.run_runtime_script(runtime, "auto_tune.py", "--hz", "60", "--launch", env=env)
    assert result.returncode == 0, result.stderr
    assert (runtime / "patches" / "Skarvald_III_Remastered.xml").read_bytes() == xml_before
    patch_text = ("Bug Fix - Texture Corruption Fix;Bug Fix - Startup Black Screen;Bug Fix - Intro Crash Fix;"
                  "Skip Any Video With X Button;Frame Rate Patch - 60 FPS")
    ram = real_ram_mb()
    dmem = 10240 if ram >= 24000 else 9216 if ram >= 14000 else 7168 if ram >= 11000 else 6144
    run_sh = (runtime / "run.sh").read_text().split("\n")
    assert run_sh[2:7] == ["export ZYRN_FULL_BARRIERS=1", "export ZYRN_READBACK_LINEAR=1",
                           "export ZYRN_READBACKS=1", "export ZYRN_GC_BUDGET_MB=6144", f'export ZYRN_PATCHES="{patch_text}"']
    assert run_sh[7:11] == ["export ZYRN_PATCHES_ONLY=1", f"export ZYRN_DMEM_MB={dmem}",
                            f"export ZYRN_DMEM_MB=${{ZYRN_DMEM_MB:-0}}; (( ZYRN_DMEM_MB >= {dmem} )) || "
                            f"export ZYRN_DMEM_MB={dmem}", "export ZYRN_VBLANK_HZ=60"]
    # --launch ran the rewritten run.sh with bash.
    assert (runtime / "launched.txt").read_text() == f"{patch_text}|1|{dmem}|60|6144|1\n"
    ini = (runtime / "zyrn.ini").read_text()
    assert ini.startswith("# Skarvald III Remastered settings (auto-tuned)\nrender_resolution=native\nengine_fps=60\n")
    assert ini.endswith("async_shaders=1\nframes_queued=1\n") and ini.count("\n") == 13
    assert (tmp_path / "home" / ".local" / "share" / "zyrn" / "zyrn.ini").read_text() == ini
    assert (runtime / "user" / "config.toml").read_text() == (
        "vblankFrequency = 60 # display\nreadbacks = true\n  copyGPUBuffers = false\n"
        "pipelineCacheEnable = true # x\nother = 1\n")
    state = json.loads((runtime / "out" / "graphics_state.json").read_text())
    assert state["last_good"] == {"engine_fps": "60", "deferred_readback": "0", "stale_readback": "0"}
    text = report(result)
    assert "✅ run.sh, zyrn.ini ve config.toml başarıyla güncellendi!" in text
    assert "🚀 Oyun başlatılıyor (run.sh)..." in text and "(Manuel)" in text


def test_tuning_to_a_new_rate_adds_a_patch_entry(tmp_path, runtime):
    env = tool_env(tmp_path, xrandr="  2560x1440 75.00*+")
    tune_layout(runtime, tmp_path)
    result = fx.run_runtime_script(runtime, "auto_tune.py", "--no-launch", env=env)
    assert result.returncode == 0, result.stderr
    assert "İşlem tamamlandı. İstediğin zaman './run.sh' komutuyla oyuna girebilirsin." in report(result)
    xml = runtime / "patches" / "Skarvald_III_Remastered.xml"
    root = ElementTree.parse(xml).getroot()
    entry = root.findall("Metadata")[-1]
    assert entry.get("Name") == "Frame Rate Patch - 75 FPS" and entry.get("Author") == "auto_tune"
    assert [(l.get("Address"), l.get("Value")) for l in entry.iter("Line")] == [
        ("0x0048ff0a", "488d05a7c12600"), ("0x0075dbc4", struct.pack("<f", 75).hex())]
    assert "Requires setting VBlank to 75 FPS." in entry.get("Note")
    assert xml.read_text().endswith("    </Metadata>\n</Patch>")
    check = ("import graphics_options as g; print(g.ENGINE_FPS, g.startup_options({'engine_fps': '75'})['engine_fps'])")
    shown = subprocess.run([fx.sys.executable, "-c", check], cwd=runtime / "scripts", capture_output=True, text=True)
    assert shown.stdout == "(30, 40, 60, 75, 90, 120, 144, 165, 240) 75\n"
    again = fx.run_runtime_script(runtime, "auto_tune.py", "--no-launch", "--silent", env=env)
    assert again.returncode == 0 and again.stdout == ""
    assert xml.read_text().count('Name="Frame Rate Patch - 75 FPS"') == 1


def test_dry_run_and_bad_rates_change_nothing(tmp_path, runtime):
    env = tool_env(tmp_path)
    tune_layout(runtime, tmp_path)
    snapshot = lambda: {p: p.read_bytes() for p in runtime.rglob("*") if p.is_file() and "__pycache__" not in p.parts}
    before = snapshot()
    assert fx.run_runtime_script(runtime, "auto_tune.py", "--dry-run", "--hz", "144", env=env).returncode == 0
    assert fx.run_runtime_script(runtime, "auto_tune.py", "--hz", "-5", env=env).returncode == 2
    assert snapshot() == before


def test_launch_question_without_a_terminal_is_no(tmp_path, runtime):
    env = tool_env(tmp_path)
    tune_layout(runtime, tmp_path)
    result = fx.run_runtime_script(runtime, "auto_tune.py", "--hz", "60", env=env)
    assert result.returncode == 0 and not (runtime / "launched.txt").exists()
    assert "İşlem tamamlandı." in report(result)


# --- find_game ----------------------------------------------------------------------------------

def game_folder(path, **sfo):
    path.mkdir(parents=True)
    (path / "eboot.bin").write_bytes(b"eboot")
    if sfo:
        (path / "sce_sys").mkdir()
        (path / "sce_sys" / "param.sfo").write_bytes(fx.build_sfo(sfo))
    return path


HOSTILE = "zyrn $(touch pwned) `touch pwned` \"q\" \\ 'x' } ${HOME} ; touch pwned"

START_SH = """HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export ZYRN_GAME_DIR="${ZYRN_GAME_DIR:-"$HERE/CUSA20000"}"
"""


def sourced(script, variable, cwd):
    result = subprocess.run(["bash", "-c", f'source "$0"; printf "%s" "${variable}"', script], cwd=cwd,
                            capture_output=True, text=True, env={"PATH": "/usr/bin:/bin"})
    assert result.returncode == 0, result.stderr
    return result.stdout


@pytest.mark.parametrize("run_sh", [
    'SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"\nDEFAULT_GAME_DIR="$SCRIPT_DIR/CUSA20000"\n'
    'game=${ZYRN_GAME_DIR:-"$DEFAULT_GAME_DIR"}\n',
    'SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"\ngame=${ZYRN_GAME_DIR:-$SCRIPT_DIR/CUSA20000}\n',
])
@pytest.mark.parametrize("inside", [False, True])
def test_start_scripts_point_at_hostile_folder_names(tmp_path, run_sh, inside):
    base = tmp_path / "port"
    base.mkdir()
    (base / "run.sh").write_text(run_sh)
    (base / "start-zyrn.sh").write_text(START_SH)
    for name in ("first game", HOSTILE, HOSTILE + "2"):
        game = ((base / "games") if inside else (tmp_path / "elsewhere")) / name
        game.mkdir(parents=True)
        find_game.update_run_sh(game.resolve(), base)
        find_game.update_start_zyrn_sh(game.resolve(), base)
        assert sourced(base / "run.sh", "game", tmp_path) == str(game.resolve())
        assert sourced(base / "start-zyrn.sh", "ZYRN_GAME_DIR", tmp_path) == str(game.resolve())
    assert not list(tmp_path.rglob("pwned"))
    with pytest.raises(ValueError, match="control characters"):
        find_game.update_run_sh(tmp_path / "line\nbreak", base)
    assert ("$SCRIPT_DIR/games/" in (base / "run.sh").read_text()) == inside
    assert ("$HERE/games/" in (base / "start-zyrn.sh").read_text()) == inside


def finder_home(tmp_path):
    home = tmp_path / "home"
    first = game_folder(home / "Games" / "CUSA20000")
    second = game_folder(home / "Oyunlar" / HOSTILE, TITLE_ID="CUSA10000", TITLE="Skarvald III", APP_VER="01.02")
    game_folder(home / "Games" / "skarvald-update", CATEGORY="gp", TITLE_ID="CUSA20000")
    game_folder(home / ".cache" / "CUSA10000")
    game_folder(home / "node_modules" / "CUSA10000")
    game_folder(home / "zyrn-other", TITLE="Another Game", TITLE_ID="CUSA55555")
    game_folder(home / "zyrn\ntouch pwned #", TITLE_ID="CUSA20000")
    (home / "Games" / "CUSA10000").mkdir()
    return home, [first, second]


def test_game_search_under_home(tmp_path):
    home, expected = finder_home(tmp_path)
    found = find_game.scan_directories(home, roots=[])
    assert sorted(str(c["path"]) for c in found) == sorted(str(p.resolve()) for p in expected)
    by_path = {c["path"]: c for c in found}
    assert by_path[expected[0].resolve()]["title"] == "Skarvald® III Remastered"
    assert by_path[expected[0].resolve()]["title_id"] == "CUSA20000"
    assert (by_path[expected[1].resolve()]["version"], by_path[expected[1].resolve()]["category"]) == ("01.02", "gd")


def test_mount_search_depth(tmp_path):
    mounts = tmp_path / "mnt"
    shallow = game_folder(mounts / "disk" / "games" / "CUSA20000")
    game_folder(mounts / "disk" / "a" / "b" / "CUSA10000")
    (tmp_path / "empty_home").mkdir()
    found = find_game.scan_directories(tmp_path / "empty_home", roots=[tmp_path / "missing", mounts])
    assert [c["path"] for c in found] == [shallow.resolve()]


def test_finder_run_chooses_and_rewrites(tmp_path, runtime):
    home, expected = finder_home(tmp_path)
    (runtime / "run.sh").write_text('DEFAULT_GAME_DIR="$SCRIPT_DIR/CUSA20000"\n')
    (runtime / "start-zyrn.sh").write_text(START_SH)
    (runtime / "auto_tune.sh").write_text('echo "tuned $1" > "$PWD/tuned.txt"\n')
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8"}
    found = find_game.scan_directories(home, roots=[])
    choice = [c["path"] for c in found].index(expected[1].resolve()) + 1
    result = subprocess.run([fx.sys.executable, str(runtime / "scripts" / "find_game.py"), "--no-launch"],
                            input=f"{choice}\n", capture_output=True, text=True, env=env, cwd=tmp_path,
                            start_new_session=True)
    assert result.returncode == 0, result.stderr
    text = ANSI.sub("", result.stdout)
    assert "✅ 2 adet geçerli Skarvald III klasörü bulundu:" in text
    assert f"Seçilen Oyun Konumu: {expected[1].resolve()}" in text
    assert "Başlık : Skarvald III (CUSA10000) | Sürüm: 01.02" in text
    assert sourced(runtime / "start-zyrn.sh", "ZYRN_GAME_DIR", tmp_path) == str(expected[1].resolve())
    assert (runtime / "tuned.txt").read_text() == "tuned --no-launch-prompt\n"
    assert not list(tmp_path.rglob("pwned"))


def test_finder_cancel_and_nothing_found(tmp_path, runtime, monkeypatch, capsys):
    home, _ = finder_home(tmp_path)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8"}
    result = subprocess.run([fx.sys.executable, str(runtime / "scripts" / "find_game.py"), "--no-auto-tune"],
                            input="", capture_output=True, text=True, env=env, start_new_session=True)
    assert result.returncode == 0 and result.stdout.endswith("\nİptal edildi.\n")

    only_dump = tmp_path / "dump_home"
    game_folder(only_dump / "CUSA20000", CATEGORY="gp")
    monkeypatch.setenv("HOME", str(only_dump))
    monkeypatch.setattr(find_game, "mount_roots", lambda: [])
    assert find_game.main(["--no-launch"]) == 1
    text = ANSI.sub("", capsys.readouterr().out)
    assert "❌ HATA: Sistemde geçerli bir CUSA20000 veya CUSA10000 Skarvald III klasörü bulunamadı!" in text
    assert "Lütfen oyun klasörünün içinde 'eboot.bin' olduğundan emin olun." in text
