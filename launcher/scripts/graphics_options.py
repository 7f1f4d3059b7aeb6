"""Start-up graphics options of zyrn.ini: patch names, environment and restart confirmation.

The in-game menu writes the options and sets restart_unconfirmed before "Apply and restart";
when a restarted game never confirms, the next launch goes back to the last good options.
"""
import json
from pathlib import Path

from prepare import write_file

RESOLUTIONS = ("native", "480p", "720p", "800p", "1440p", "1800p", "4K")
ENGINE_FPS = (30, 40, 60, 90, 120, 144, 165, 240)
DEFAULTS = {
    "render_resolution": "native",
    "engine_fps": "60",
    "deferred_readback": "0",
    "stale_readback": "0",
    "async_shaders": "1",
}
SWITCHES = ("deferred_readback", "stale_readback", "async_shaders")
RESOLUTION_PREFIX = "Resolution Patch"
FPS_PREFIX = "Frame Rate Patch"
TEXTURE_FIX = "Bug Fix - Texture Corruption Fix"
NEW_INI_HEADER = "# zyrn settings (in-game menu: Insert / R3+L2)"
RESTART_KEY = "restart_unconfirmed"


def _key_value(line):
    """(key, value) of a settings line, or None for comments and lines without "="."""
    if "=" not in line or line.lstrip().startswith("#"):
        return None
    key, value = line.split("=", 1)
    return key.strip(), value.strip()


def read_ini(path):
    """The key/value map of zyrn.ini; a missing or unreadable file gives no keys."""
    try:
        lines = Path(path).read_text(encoding="utf-8").splitlines()
    except (OSError, ValueError):
        return {}
    values = {}
    for line in lines:
        pair = _key_value(line)
        if pair:
            values[pair[0]] = pair[1]
    return values


def write_keys(path, updates):
    """Sets keys of zyrn.ini in place, appending the ones it lacks."""
    try:
        lines = Path(path).read_text(encoding="utf-8").splitlines()
    except (OSError, ValueError):
        lines = [NEW_INI_HEADER]
    found = set()
    for index, line in enumerate(lines):
        pair = _key_value(line)
        if pair and pair[0] in updates:
            lines[index] = f"{pair[0]}={updates[pair[0]]}"
            found.add(pair[0])
    lines += [f"{key}={value}" for key, value in updates.items() if key not in found]
    write_file(path, [("\n".join(lines) + "\n").encode("utf-8")])


def startup_options(ini):
    """The five start-up options of a key map, with unknown values replaced by defaults."""
    options = {}
    for key, default in DEFAULTS.items():
        value = ini.get(key, default)
        options[key] = value if isinstance(value, str) else default
    if options["render_resolution"] not in RESOLUTIONS:
        options["render_resolution"] = "native"
    if options["engine_fps"] not in [str(fps) for fps in ENGINE_FPS]:
        options["engine_fps"] = "60"
    for key in SWITCHES:
        options[key] = "0" if options[key] == "0" else "1"
    return options


def _read_state(state_path):
    try:
        state = json.loads(Path(state_path).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return {}
    return state if isinstance(state, dict) else {}


def prepare(config, state_path):
    """The options for this launch and whether an unconfirmed restart was reverted."""
    ini = read_ini(config)
    options = startup_options(ini)
    state = _read_state(state_path)
    reverted = False
    if ini.get(RESTART_KEY) == "1":
        if state.get("attempt") is True and isinstance(state.get("last_good"), dict):
            options = startup_options(state["last_good"])
            write_keys(config, {**options, RESTART_KEY: "0"})
            state["attempt"] = False
            reverted = True
        else:
            state["attempt"] = True
    else:
        state = {"last_good": options, "attempt": False}
    write_file(state_path, [json.dumps(state, indent=2).encode("utf-8")])
    return options, reverted


def patch_names(names, options, texture_fix_available=True):
    """The patch list with the resolution and frame-rate patches the options ask for."""
    result = [name for name in names if not name.startswith((RESOLUTION_PREFIX, FPS_PREFIX))]
    if options["render_resolution"] != "native":
        result = [name for name in result if name != TEXTURE_FIX]
        result.append(f"{RESOLUTION_PREFIX} - {options['render_resolution']}")
    elif texture_fix_available and TEXTURE_FIX not in result:
        result.insert(0, TEXTURE_FIX)
    result.append(f"{FPS_PREFIX} - {options['engine_fps']} FPS")
    return result


def environment(options):
    """The game-process variables of the options, in launch order."""
    return {
        "ZYRN_DEFERRED_READBACK": options["deferred_readback"],
        "ZYRN_STALE_READBACK": options["stale_readback"],
        "ZYRN_ASYNC_SHADERS": options["async_shaders"],
        "ZYRN_READBACKS": "1",
        "ZYRN_READBACK_LINEAR": "1",
        "ZYRN_FORCE_READBACK": "1",
        "ZYRN_FPS_LIMIT": options["engine_fps"],
    }
