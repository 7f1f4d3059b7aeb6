"""graphics_options.py and launch_env.py: start-up options, restart confirmation, launch plan."""
import json
import os
import subprocess

import pytest

import graphics_options
import probe_fixtures as fx

TEXTURE_FIX = "Bug Fix - Texture Corruption Fix"
DEFAULT_ON = ["Bug Fix - Texture Corruption Fix", "Bug Fix - Startup Black Screen", "Bug Fix - Intro Crash Fix",
              "Bug Fix - Bonus Play QTE and Enemy Spawning Fix", "Skip Any Video With X Button",
              "Bug Fix - Trophy Unlock Fix"]


def test_read_ini_and_startup_options(tmp_path, monkeypatch):
    ini = tmp_path / "zyrn.ini"
    ini.write_text("# render_resolution=4K\n  render_resolution = 720p \nengine_fps=75\nno equals sign\n"
                   "deferred_readback=yes\nstale_readback=0\nasync_shaders=0\nengine_fps = 75\nx=a=b\n")
    values = graphics_options.read_ini(ini)
    assert values == {"render_resolution": "720p", "engine_fps": "75", "deferred_readback": "yes",
                      "stale_readback": "0", "async_shaders": "0", "x": "a=b"}
    assert graphics_options.startup_options(values) == {
        "render_resolution": "720p", "engine_fps": "60", "deferred_readback": "1", "stale_readback": "0",
        "async_shaders": "0"}
    monkeypatch.setattr(graphics_options, "ENGINE_FPS", graphics_options.ENGINE_FPS + (75,))
    assert graphics_options.startup_options(values)["engine_fps"] == "75"
    assert graphics_options.startup_options({"render_resolution": "8K"}) == graphics_options.DEFAULTS
    assert graphics_options.read_ini(tmp_path / "missing.ini") == {}


def test_write_keys_edits_in_place(tmp_path):
    ini = tmp_path / "zyrn.ini"
    graphics_options.write_keys(ini, {"a": "1"})
    assert ini.read_text() == "# zyrn settings (in-game menu: Insert / R3+L2)\na=1\n"
    real = tmp_path / "settings" / "zyrn.ini"
    real.parent.mkdir()
    real.write_text("# a=comment\nb = 2\na=0\nc=3")
    real.chmod(0o600)
    ini.unlink()
    ini.symlink_to(real)
    graphics_options.write_keys(ini, {"a": "5", "d": "4", "b": "7"})
    assert real.read_text() == "# a=comment\nb=7\na=5\nc=3\nd=4\n"
    assert ini.is_symlink() and real.stat().st_mode & 0o777 == 0o600
    assert sorted(os.listdir(tmp_path)) == ["settings", "zyrn.ini"] and os.listdir(real.parent) == ["zyrn.ini"]


def test_patch_names_follow_the_options():
    options = dict(graphics_options.DEFAULTS, render_resolution="4K", engine_fps="120")
    names = ["A", TEXTURE_FIX, "Frame Rate Patch - 60 FPS", "Resolution Patch - 720p", "B"]
    assert graphics_options.patch_names(names, options) == ["A", "B", "Resolution Patch - 4K",
                                                            "Frame Rate Patch - 120 FPS"]
    native = dict(graphics_options.DEFAULTS)
    assert graphics_options.patch_names(["A"], native) == [TEXTURE_FIX, "A", "Frame Rate Patch - 60 FPS"]
    assert graphics_options.patch_names(["A"], native, False) == ["A", "Frame Rate Patch - 60 FPS"]
    assert list(graphics_options.environment(native).items()) == [
        ("ZYRN_DEFERRED_READBACK", "0"), ("ZYRN_STALE_READBACK", "0"), ("ZYRN_ASYNC_SHADERS", "1"),
        ("ZYRN_READBACKS", "1"), ("ZYRN_READBACK_LINEAR", "1"), ("ZYRN_FORCE_READBACK", "1"),
        ("ZYRN_FPS_LIMIT", "60")]


def test_restart_state_machine(tmp_path):
    ini, state = tmp_path / "zyrn.ini", tmp_path / "graphics_state.json"
    ini.write_text("render_resolution=720p\nengine_fps=30\n")
    good = dict(graphics_options.DEFAULTS, render_resolution="720p", engine_fps="30")
    assert graphics_options.prepare(ini, state) == (good, False)
    assert state.read_text() == json.dumps({"last_good": good, "attempt": False}, indent=2)

    # The menu applies new options and restarts: the first launch tries them.
    ini.write_text("render_resolution=4K\nengine_fps=120\nrestart_unconfirmed=1\n")
    tried = dict(good, render_resolution="4K", engine_fps="120")
    assert graphics_options.prepare(ini, state) == (tried, False)
    assert json.loads(state.read_text()) == {"last_good": good, "attempt": True}

    # The restarted game never confirmed: go back to the last good options.
    assert graphics_options.prepare(ini, state) == (good, True)
    assert graphics_options.read_ini(ini) == dict(good, restart_unconfirmed="0")
    assert json.loads(state.read_text()) == {"last_good": good, "attempt": False}


def test_unconfirmed_restart_without_state(tmp_path):
    ini, state = tmp_path / "zyrn.ini", tmp_path / "graphics_state.json"
    ini.write_text("engine_fps=90\nrestart_unconfirmed=1\n")
    options, reverted = graphics_options.prepare(ini, state)
    assert options["engine_fps"] == "90" and not reverted
    assert json.loads(state.read_text()) == {"attempt": True}
    state.write_text("[broken")
    assert graphics_options.prepare(ini, state)[1] is False


def plan_env(**values):
    env = {key: value for key, value in os.environ.items() if not key.startswith("ZYRN_")}
    env.update(values)
    return env


def launch_env(runtime, tmp_path, *args, **env):
    game = fx.make_game(tmp_path / "game", b"eboot", b"libc")
    return fx.run_runtime_script(runtime, "launch_env.py", "--game", game, "--config", tmp_path / "zyrn.ini",
                                 "--state", tmp_path / "state.json", *args, env=plan_env(**env))


def test_plan_drops_a_resolution_patch_at_native(tmp_path, runtime):
    (tmp_path / "zyrn.ini").write_text("render_resolution=native\n")
    result = launch_env(runtime, tmp_path, ZYRN_PATCHES="Resolution Patch - 720p")
    assert result.returncode == 0, result.stderr
    assert result.stdout.count("\n") == 1 and '"updates": {' in result.stdout
    plan = json.loads(result.stdout)
    assert list(plan) == ["updates", "patch_names", "dmem", "vblank", "reverted"]
    assert plan["patch_names"] == DEFAULT_ON + ["Frame Rate Patch - 60 FPS"]
    assert (plan["dmem"], plan["vblank"], plan["reverted"]) == (7104, 60, False)
    assert list(plan["updates"])[-1] == "ZYRN_UPSCALER" and plan["updates"]["ZYRN_UPSCALER"] == "none"


def test_plan_keeps_a_chosen_upscaler_and_escapes_non_ascii(tmp_path, runtime):
    (tmp_path / "zyrn.ini").write_text("render_resolution=1440p\nengine_fps=144\n")
    result = launch_env(runtime, tmp_path, ZYRN_UPSCALER="fsr3", ZYRN_PATCHES="Yamaç", ZYRN_PATCHES_ONLY="1")
    plan = json.loads(result.stdout)
    assert "ZYRN_UPSCALER" not in plan["updates"]
    assert plan["patch_names"] == ["Yamaç", "Resolution Patch - 1440p", "Frame Rate Patch - 144 FPS"]
    assert (plan["dmem"], plan["vblank"]) == (5056 + 3072, 144)
    assert "Yama\\u00e7" in result.stdout


def test_shell_form_round_trips_through_bash(tmp_path, runtime):
    hostile = "It's $(touch pwned) `touch pwned` \"q\" \\ && touch pwned | touch pwned"
    (tmp_path / "zyrn.ini").write_text("engine_fps=30\n")
    result = launch_env(runtime, tmp_path, "--shell", ZYRN_PATCHES=hostile, ZYRN_PATCHES_ONLY="1")
    assert result.returncode == 0, result.stderr
    assert "'\\''" in result.stdout
    script = tmp_path / "exports.sh"
    script.write_text(result.stdout + 'printf "%s\\n" "$ZYRN_PATCHES" "$ZYRN_PATCHES_ONLY" "$ZYRN_DMEM_MB" '
                                      '"$ZYRN_VBLANK_HZ" "$ZYRN_FPS_LIMIT"\n')
    shell = subprocess.run(["bash", "-c", f"source '{script}'"], cwd=tmp_path, capture_output=True, text=True,
                           env={"PATH": os.environ["PATH"]})
    assert shell.returncode == 0, shell.stderr
    names = f"{TEXTURE_FIX};{hostile};Frame Rate Patch - 30 FPS"
    assert shell.stdout.split("\n")[:5] == [names, "1", "7104", "30", "30"]
    assert not (tmp_path / "pwned").exists()
    assert [line.split("=")[0] for line in result.stdout.splitlines()][-4:] == [
        "export ZYRN_PATCHES", "export ZYRN_PATCHES_ONLY", "export ZYRN_DMEM_MB", "export ZYRN_VBLANK_HZ"]


@pytest.mark.parametrize("patches_env,state_dir", [("Resolution Patch - 720p;Resolution Patch - 4K", False),
                                                  ("", True)])
def test_plan_failures_exit_1(tmp_path, runtime, patches_env, state_dir):
    if state_dir:
        (tmp_path / "state.json").mkdir()
    result = launch_env(runtime, tmp_path, ZYRN_PATCHES=patches_env)
    assert result.returncode == 1 and "Traceback" in result.stderr and result.stdout == ""
