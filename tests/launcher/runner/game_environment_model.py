"""An independent model of the game process environment.

Given a test case (JSON file, byte strings in hex) and the engine key map,
prints the changes the launch must make to the environment, in order, and
the environment the game then sees, starting from this process's own
environment as the launcher's. Written from the rules of the environment,
not from the launcher's code.
"""
import json
import os
import struct
import sys

SETTING_PREFIXES = (b"ZYRN_", b"BRENVALE_")

# Set only when the launcher's own environment lacks them (row condition:
# any machine, NVIDIA, or hybrid graphics without NVIDIA).
DRIVER_DEFAULTS = [
    (b"VK_LOADER_LAYERS_DISABLE", b"*lsfg*", "any"),
    (b"__NV_PRIME_RENDER_OFFLOAD", b"1", "nvidia"),
    (b"__GLX_VENDOR_LIBRARY_NAME", b"nvidia", "nvidia"),
    (b"__VK_LAYER_NV_optimus", b"NVIDIA_only", "nvidia"),
    (b"DRI_PRIME", b"1", "hybrid"),
    (b"__GL_SHADER_DISK_CACHE", b"1", "any"),
    (b"__GL_SHADER_DISK_CACHE_SIZE", b"10737418240", "any"),
    (b"__GL_SHADER_DISK_CACHE_SKIP_CLEANUP", b"1", "any"),
    (b"__GL_THREADED_OPTIMIZATIONS", b"1", "any"),
    (b"__GL_VRR_ALLOWED", b"1", "any"),
    (b"__GL_MaxFramesAllowed", b"1", "any"),
    (b"MESA_SHADER_CACHE_MAX_SIZE", b"10G", "any"),
]

RESOLUTION_SIZES = {
    "480p": (854, 480),
    "720p": (1280, 720),
    "800p": (1280, 800),
    "1080p": (1920, 1080),
    "1440p": (2560, 1440),
    "2160p": (3840, 2160),
    "4K": (3840, 2160),
}

BUDGET_TIERS = [(2048, 1280), (3072, 2048), (4096, 3072), (6144, 4608), (8192, 6144),
                (12288, 8192)]

PAD_MAP = (b"cross=a,circle=b,square=x,triangle=y,l1=leftshoulder,r1=rightshoulder,"
           b"l3=leftstick,r3=rightstick,options=start,touchpad=back,up=dpup,down=dpdown,"
           b"left=dpleft,right=dpright")


def text(raw):
    """A path or name as text: bytes that are not UTF-8 replaced."""
    return raw.decode("utf-8", "replace").encode("utf-8")


def is_text(raw):
    try:
        raw.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def number(value):
    return str(value).encode()


def one_zero(on):
    return b"1" if on else b"0"


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def deadzone(percent):
    travel = f32(f32(f32(percent) / f32(100.0)) * f32(32767.0))
    if travel > 4294967040.0:
        return 4294967295
    return max(0, int(travel))


def gc_budget(vram, configured):
    if vram == 0:
        return configured
    for limit, tier in BUDGET_TIERS:
        if vram <= limit:
            return min(configured, tier)
    return min(configured, vram - 1024)


def worker_counts(threads):
    if threads <= 4:
        return 2, 1
    if threads <= 8:
        return 4, 2
    if threads <= 12:
        return 6, 4
    return 8, 4


def setting_pairs(config, case, base, key_map):
    """Rows of the setting table as (X, value); None stands for removal."""
    native = config["render_resolution"] == "native"
    fsr = config["fsr_enabled"] and not native
    readbacks = one_zero(config["patch_readbacks"])
    deferred = one_zero(config["async_readbacks"])
    background = config["launch_while_compiling_shaders"]
    fps = config["target_fps"]
    engine_fps = number(fps if fps != 0 else 60)
    hardware = config["cached_hardware"]
    prep, copy = worker_counts(hardware["cpu_threads"])
    dmem = number(config["dmem_mb"])
    rows = [(b"PREBUILT", b"1"), (b"FORCE_PATCHES", b"1"), (b"STREAM_MEMORY", b"cached"),
            (b"FULL_BARRIERS", b"1")]
    if not native:
        width, height = RESOLUTION_SIZES.get(config["render_resolution"], (1920, 1080))
        rows += [(b"RENDER_RES", b"%dx%d" % (width, height)), (b"INTERNAL_WIDTH", number(width)),
                 (b"INTERNAL_HEIGHT", number(height))]
    rows += [
        (b"UPSCALER", b"fsr" if fsr else b"none"),
        (b"FSR1", one_zero(fsr)),
        (b"RCAS", one_zero(fsr)),
        (b"FSR_SHARPNESS", b"0.8" if fsr else b"0.0"),
        (b"OBJECT_MOTION", one_zero(not config["disable_motion_blur"])),
        (b"READBACKS", readbacks),
        (b"READBACK_LINEAR", readbacks),
        (b"FORCE_READBACK", readbacks),
        (b"DEFERRED_READBACK", deferred),
        (b"STALE_READBACK", deferred),
        (b"PREP_WORKERS", number(prep)),
        (b"COPY_THREADS", number(copy)),
        (b"INTERP_INT_FIX", b"1"),
        (b"DIRECT_MEMORY_ACCESS", b"1"),
        (b"PIPELINE_CACHE", b"1"),
        (b"PIPELINE_BINARIES", b"1"),
        (b"PARALLEL_WARMUP", b"1"),
        (b"BACKGROUND_WARMUP", one_zero(background)),
        (b"WAIT_WARMUP", one_zero(not background)),
        (b"VK_RECORD_THREAD", b"1"),
        (b"PRESENT_THREAD", b"1"),
        (b"ASYNC_FENCES", b"1"),
        (b"ASYNC_SHADERS", b"1"),
        (b"FPS_LIMIT", number(fps)),
        (b"ENGINE_FPS", engine_fps),
        (b"DEFAULT_ENGINE_FPS", engine_fps),
        (b"VBLANK_HZ", engine_fps),
        (b"VSYNC", one_zero(config["vsync"])),
        (b"GC_BUDGET_MB", number(gc_budget(hardware["vram_mb"], config["vram_gc_budget_mb"]))),
        (b"DMEM_POOL_MB", dmem),
        (b"DMEM_MB", dmem),
        (b"PATCHES", case["patch_list"].encode()),
        (b"PATCHES_ONLY", b"1"),
        (b"CONFIG", text(base + b"/zyrn.ini")),
        (b"GAME_DIR", config["game_dir"].encode()),
    ]
    if case["overlay"]:
        rows.append((b"MODS_DIR", text(bytes.fromhex(case["app0"]))))
    rows.append((b"MOD_TRACE", b"1"))
    for icon in (b"zyrn.bmp", b"zyrn.png"):
        if os.path.isfile(base + b"/" + icon):
            rows.append((b"WINDOW_ICON", text(base + b"/" + icon)))
            break
    rows += [
        (b"FULLSCREEN", one_zero(config["display_mode"] != "Windowed")),
        (b"KEY_MAP", key_map),
        (b"PAD_MAP", PAD_MAP),
        (b"HIDE_CURSOR", one_zero(config["hide_mouse_cursor"])),
    ]
    removals = []
    if native:
        removals += [b"RENDER_RES", b"INTERNAL_WIDTH", b"INTERNAL_HEIGHT"]
    removals += [b"STAGING_KEEP_MB", b"COPY_MERGE_KB", b"HOT_PAGES", b"TEXTURE_HELPER",
                 b"DRAW_PIPE"]
    if not case["overlay"]:
        removals.append(b"MODS_DIR")
    return rows, removals


def search_path(own_entries, variable, environ):
    """Our entries, then the launcher's, joined with ":"; None when an entry
    holds ":" and the entries cannot be joined."""
    entries = list(own_entries)
    if variable in environ:
        entries += environ[variable].split(b":")
    if any(b":" in entry for entry in entries):
        return None
    return b":".join(entries)


def model_changes(case, environ, key_map):
    config = case["config"]
    base = bytes.fromhex(case["base"])
    changes = []
    for name_hex, value_hex in case["launch_env"]:
        name, value = bytes.fromhex(name_hex), bytes.fromhex(value_hex)
        if name and b"=" not in name and b"\0" not in name and b"\0" not in value:
            changes.append((name, value))

    gpu = case["gpu"]
    for name, value, condition in DRIVER_DEFAULTS:
        if condition != "any" and gpu == "unknown":
            # lspci cannot be reached: the case must define these itself.
            assert name in environ, name
        meant = (condition == "any" or (condition == "nvidia" and gpu in ("nvidia", "nvidia+hybrid"))
                 or (condition == "hybrid" and gpu == "hybrid"))
        own = environ.get(name)
        if meant and (own is None or not is_text(own)):
            changes.append((name, value))

    changes.append((b"__GL_YIELD", None))
    rows, removals = setting_pairs(config, case, base, key_map)
    for x, value in rows:
        changes += [(prefix + x, value) for prefix in SETTING_PREFIXES]
    for x in removals:
        changes += [(prefix + x, None) for prefix in SETTING_PREFIXES]

    library = base + b"/bin/lib/libzyrninput.so"
    if os.path.isfile(library):
        preload = text(library)
        own = environ.get(b"LD_PRELOAD")
        if own is not None and is_text(own) and own != b"":
            preload += b":" + own
        changes.append((b"LD_PRELOAD", preload))
    changes.append((b"SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS",
                    one_zero(config["background_controller_input"])))
    if config["deadzone_left"] != 0:
        changes.append((b"SDL_LINUX_JOYSTICK_DEADZONE", number(deadzone(config["deadzone_left"]))))
    bin_dir = base + b"/bin"
    if os.path.isdir(bin_dir):
        path = search_path([text(bin_dir)], b"PATH", environ)
        if path is not None:
            changes.append((b"PATH", path))
    library_path = search_path([text(bin_dir + b"/lib"), text(bin_dir + b"/gpu"), text(bin_dir)],
                               b"LD_LIBRARY_PATH", environ)
    if library_path is not None:
        changes.append((b"LD_LIBRARY_PATH", library_path))
    return changes


def main():
    with open(sys.argv[1], encoding="utf-8") as case_file:
        case = json.load(case_file)
    key_map = bytes.fromhex(sys.argv[2])
    environ = dict(os.environb)
    changes = model_changes(case, environ, key_map)
    game = dict(environ)
    for name, value in changes:
        if value is None:
            game.pop(name, None)
        else:
            game[name] = value
    print(json.dumps({
        "changes": [[name.hex(), None if value is None else value.hex()] for name, value in changes],
        "environment": {name.hex(): value.hex() for name, value in game.items()},
    }))


if __name__ == "__main__":
    main()
