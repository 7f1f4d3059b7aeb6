#!/usr/bin/env python3
"""Terminal auto-tuner: measures the machine and writes a refresh rate, texture budget and
direct-memory size into the port's start script, settings files and patch file.

P is the folder above the scripts folder. The user runs this (or auto_tune.sh); the
launcher never does.
"""
import argparse
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
from pathlib import Path

from prepare import write_file

P = Path(__file__).resolve().parent.parent
MEMINFO = "/proc/meminfo"
DRM_VRAM_GLOB = "/sys/class/drm/card*/device/mem_info_vram_total"
MIB = 1024 * 1024
BASE_RATE_HZ = 60
ASK_TIMEOUT_S = 120

BOLD, CYAN, GREEN, YELLOW, RED, RESET = "\033[1m", "\033[96m", "\033[92m", "\033[93m", "\033[91m", "\033[0m"
RULE = "=" * 54

# (minimum MiB, value MiB), checked from the top.
GC_BUDGET_BY_VRAM = ((12000, 8192), (7500, 6144), (5500, 4608), (3500, 3072), (2500, 2048), (0, 1280))
DMEM_BY_RAM = ((24000, 10240), (14000, 9216), (11000, 7168), (0, 6144))

NUMBER = r"(\d+(?:\.\d+)?)"
REFRESH_TOOLS = (
    (("xrandr",), NUMBER + r"\*"),
    (("kscreen-doctor", "-o"), "@" + NUMBER + "Hz"),
    (("wlr-randr",), NUMBER + r"[ \t]+Hz[ \t]+\([^)]*\bcurrent\b[^)]*\)"),
    (("hyprctl", "monitors"), "@[ \t]*" + NUMBER + "[ \t]*Hz"),
)

PATCH_FILE = Path("patches") / "Skarvald_III_Remastered.xml"
BASE_PATCHES = ("Bug Fix - Texture Corruption Fix", "Bug Fix - Startup Black Screen",
                "Bug Fix - Intro Crash Fix", "Skip Any Video With X Button")
FULL_BARRIERS = "export ZYRN_FULL_BARRIERS=1"
TOML_TRUE_KEYS = ("readbacks", "readbackLinearImages", "copyGPUBuffers", "directMemoryAccess",
                  "pipelineCacheEnable", "pipelineCacheArchive")
LAUNCH_QUESTION = "Skarvald III başlatılsın mı (run.sh çalıştırılsın mı)?"
YES_ANSWERS = ("", "e", "evet", "y", "yes", "1")


def run_tool(args):
    """The tool's standard output, or None when it is missing or fails."""
    try:
        result = subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=ASK_TIMEOUT_S)
    except (OSError, subprocess.SubprocessError):
        return None
    return result.stdout if result.returncode == 0 else None


def _gpu(info):
    output = run_tool(["nvidia-smi", "--query-gpu=name,memory.total", "--format=csv,noheader,nounits"])
    if output is not None:
        lines = [line for line in output.splitlines() if line.strip()]
        if not lines:
            return
        fields = lines[0].split(",")
        try:
            info["gpu_name"], info["vram_mb"] = fields[0].strip(), int(float(fields[1]))
            return
        except (IndexError, ValueError):
            pass
    for path in sorted(glob.glob(DRM_VRAM_GLOB)):
        try:
            info["vram_mb"] = int(Path(path).read_text().strip()) // MIB
        except (OSError, ValueError):
            continue
        info["gpu_name"] = "AMD/Intel Discrete GPU"
        return


def _ram(info):
    try:
        for line in Path(MEMINFO).read_text().splitlines():
            if line.startswith("MemTotal:"):
                info["ram_mb"] = int(line.split()[1]) // 1024
                return
    except (OSError, ValueError, IndexError):
        pass


def _refresh(info):
    for args, pattern in REFRESH_TOOLS:
        if info["hz"] != BASE_RATE_HZ:
            return
        output = run_tool(list(args))
        if output is None:
            continue
        rates = [round(float(number)) for number in re.findall(pattern, output)]
        # A rate that rounds to 0 would make the frame-time clamp divide by zero.
        rates = [rate for rate in rates if rate >= 1]
        if rates:
            info["hz"] = max(rates)


def detect_system():
    """GPU name and VRAM, RAM and refresh rate, each with its default when not measurable."""
    info = {"gpu_name": "Bilinmeyen GPU", "vram_mb": 4096, "ram_mb": 8192, "hz": BASE_RATE_HZ}
    _gpu(info)
    _ram(info)
    _refresh(info)
    return info


def _by_table(table, value):
    return next(result for minimum, result in table if value >= minimum)


def calculate_settings(info, hz=None):
    """The target rate, texture budget and direct-memory size for the measured machine."""
    return {"target_hz": hz if hz else info["hz"],
            "gc_budget_mb": _by_table(GC_BUDGET_BY_VRAM, info["vram_mb"]),
            "dmem_mb": _by_table(DMEM_BY_RAM, info["ram_mb"])}


def _f32_hex(rate):
    return struct.pack("<f", rate).hex()


def update_xml_patches(base, hz):
    """Adds a frame-rate entry for a rate the patch file lacks."""
    path = base / PATCH_FILE
    name = f"Frame Rate Patch - {hz} FPS"
    if hz == BASE_RATE_HZ or not path.is_file():
        return
    text = path.read_text(encoding="utf-8")
    end = text.rfind("</Patch>")
    if f'Name="{name}"' in text or end < 0:
        return
    note = (f"Raises the engine maximum framerate from 59.94 to {hz} FPS so the frametime clamp produces a "
            f"1/{hz} second gameplay delta. Corrects swing energy calculations to match the original 60 Hz "
            f"simulation. Requires setting VBlank to {hz} FPS.")
    entry = (f'    <Metadata Title="Skarvald III Remastered" Name="{name}" Note="{note}" Author="auto_tune" '
             f'PatchVer="1.1" AppVer="01.02" AppElf="eboot.bin" isEnabled="false">\n'
             f'        <PatchList>\n'
             f'            <Line Type="bytes" Address="0x0048ff0a" Value="488d05a7c12600"/>\n'
             f'            <Line Type="bytes" Address="0x0075dbc4" Value="{_f32_hex(hz)}"/>\n'
             f'        </PatchList>\n'
             f'    </Metadata>\n')
    write_file(path, [(text[:end] + entry + text[end:]).encode("utf-8")])


def update_graphics_options_py(base, hz):
    """Adds the rate to ENGINE_FPS of graphics_options.py."""
    path = base / "scripts" / "graphics_options.py"
    if not path.is_file():
        return
    text = path.read_text(encoding="utf-8")
    match = re.search(r"ENGINE_FPS = \(([^)]*)\)", text)
    if not match:
        return
    rates = [int(number) for number in re.findall(r"\d+", match.group(1))]
    if hz in rates:
        return
    joined = ", ".join(str(rate) for rate in sorted(set(rates + [hz])))
    write_file(path, [(text[:match.start()] + f"ENGINE_FPS = ({joined})" + text[match.end():]).encode("utf-8")])


def _split_lines(text):
    return text.split("\n")


def _insert_after_barriers(lines, line):
    result = []
    for current in lines:
        result.append(current)
        if current.strip() == FULL_BARRIERS:
            result.append(current[:len(current) - len(current.lstrip())] + line)
    return result


def _has_export(lines, name):
    return any(line.lstrip().startswith(f"export {name}=") for line in lines)


def _rewrite(lines, test, replacement):
    """Replaces every line for which test holds, keeping its indentation."""
    result = []
    for line in lines:
        body = line.lstrip()
        result.append(line[:len(line) - len(body)] + replacement(body) if test(body) else line)
    return result


GUARDED_DMEM = re.compile(r"export ZYRN_DMEM_MB=\$\{ZYRN_DMEM_MB:-0\};\s*\(\(\s*ZYRN_DMEM_MB\s*>=\s*\d+\s*\)\)"
                          r"\s*\|\|\s*export ZYRN_DMEM_MB=\d+")
PATCHES_ONLY = re.compile(r"(unset|export) ZYRN_PATCHES_ONLY(=.*)?")


def update_run_sh(base, settings):
    """Writes the tuned exports into run.sh."""
    path = base / "run.sh"
    if not path.is_file():
        return
    hz, gc, dmem = settings["target_hz"], settings["gc_budget_mb"], settings["dmem_mb"]
    patch_text = ";".join(BASE_PATCHES + (f"Frame Rate Patch - {hz} FPS",))
    lines = _split_lines(path.read_text(encoding="utf-8"))
    gc_line = f"export ZYRN_GC_BUDGET_MB={gc}"
    if _has_export(lines, "ZYRN_GC_BUDGET_MB"):
        lines = _rewrite(lines, lambda body: body.startswith("export ZYRN_GC_BUDGET_MB="), lambda _: gc_line)
    else:
        lines = _insert_after_barriers(lines, gc_line)
    for name in ("ZYRN_READBACKS", "ZYRN_READBACK_LINEAR"):
        if not _has_export(lines, name):
            lines = _insert_after_barriers(lines, f"export {name}=1")
    lines = _rewrite(lines, lambda body: body.startswith("export ZYRN_PATCHES="),
                     lambda _: f'export ZYRN_PATCHES="{patch_text}"')
    lines = _rewrite(lines, lambda body: PATCHES_ONLY.fullmatch(body.rstrip()) is not None,
                     lambda _: "export ZYRN_PATCHES_ONLY=1")
    lines = _rewrite(lines, lambda body: re.fullmatch(r"export ZYRN_DMEM_MB=\d+", body.rstrip()) is not None,
                     lambda _: f"export ZYRN_DMEM_MB={dmem}")
    lines = _rewrite(lines, lambda body: GUARDED_DMEM.fullmatch(body.rstrip()) is not None,
                     lambda body: re.sub(r"(>=\s*|export ZYRN_DMEM_MB=)\d+", lambda m: f"{m.group(1)}{dmem}", body))
    lines = _rewrite(lines, lambda body: body.startswith("export ZYRN_VBLANK_HZ="),
                     lambda _: f"export ZYRN_VBLANK_HZ={hz}")
    write_file(path, ["\n".join(lines).encode("utf-8")])


def ini_text(hz):
    values = (("render_resolution", "native"), ("engine_fps", hz), ("fps_limit", hz), ("upscaler", "off"),
              ("fsr1", 0), ("rcas", 0), ("display_mode", "borderless"), ("vsync", 1),
              ("deferred_readback", 0), ("stale_readback", 0), ("async_shaders", 1), ("frames_queued", 1))
    return "# Skarvald III Remastered settings (auto-tuned)\n" + "".join(f"{k}={v}\n" for k, v in values)


def update_ini_files(base, hz):
    """Replaces zyrn.ini, and the user copy when its folder exists."""
    text = ini_text(hz).encode("utf-8")
    write_file(base / "zyrn.ini", [text])
    user_folder = Path.home() / ".local" / "share" / "zyrn"
    if user_folder.is_dir():
        write_file(user_folder / "zyrn.ini", [text])


def update_user_config_toml(base, hz):
    """Sets the refresh rate and the readback and cache switches in user/config.toml."""
    path = base / "user" / "config.toml"
    if not path.is_file():
        return
    text = path.read_text(encoding="utf-8")
    text = re.sub(r"(?m)^vblankFrequency[ \t]*=[ \t]*\d+", f"vblankFrequency = {hz}", text)
    keys = "|".join(TOML_TRUE_KEYS)
    text = re.sub(rf"(?m)^({keys})[ \t]*=[ \t]*\w+", r"\1 = true", text)
    write_file(path, [text.encode("utf-8")])


def update_graphics_state_json(base, hz):
    """Makes the restart state's last good options use the tuned rate; errors are ignored."""
    path = base / "out" / "graphics_state.json"
    try:
        if not path.is_file():
            return
        state = json.loads(path.read_text(encoding="utf-8"))
        if isinstance(state, dict) and isinstance(state.get("last_good"), dict):
            state["last_good"].update(engine_fps=str(hz), deferred_readback="0", stale_readback="0")
            write_file(path, [json.dumps(state, indent=2).encode("utf-8")])
    except (OSError, ValueError):
        pass


def _yes(answer):
    return answer.strip().lower() in YES_ANSWERS


def ask_user_launch():
    """Asks on the terminal, then standard input, then with zenity whether to start run.sh."""
    prompt = f"\n🎮 {LAUNCH_QUESTION} [E/h]: "
    try:
        with open("/dev/tty", "r+", encoding="utf-8") as tty:
            tty.write(f"{BOLD}{prompt}{RESET}")
            tty.flush()
            return _yes(tty.readline())
    except OSError:
        pass
    if sys.stdin is not None and not sys.stdin.closed:
        try:
            return _yes(input(f"{BOLD}{prompt}{RESET}"))
        except (EOFError, KeyboardInterrupt, OSError):
            pass
    if (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")) and shutil.which("zenity"):
        try:
            result = subprocess.run(["zenity", "--question", "--title=Skarvald III Remastered",
                                     f"--text={LAUNCH_QUESTION}", "--ok-label=Evet, Başlat",
                                     "--cancel-label=Hayır, Çık"], timeout=ASK_TIMEOUT_S)
            return result.returncode == 0
        except (OSError, subprocess.SubprocessError):
            pass
    return False


def launch_or_close(base, launch):
    """Starts run.sh with bash when asked to, else prints the closing line."""
    run_sh = base / "run.sh"
    if launch:
        if run_sh.exists():
            print(f"{GREEN}🚀 Oyun başlatılıyor (run.sh)...{RESET}")
            sys.stdout.flush()
            subprocess.run(["bash", str(run_sh)], cwd=base)
    else:
        print(f"{YELLOW}İşlem tamamlandı. İstediğin zaman './run.sh' komutuyla oyuna girebilirsin.{RESET}")


def banner(title):
    print(f"{BOLD}{CYAN}{RULE}\n{title}\n{RULE}{RESET}")


def print_report(info, settings, manual):
    hz = settings["target_hz"]
    banner("      ⚔️  SKARVALD III - OTOMATİK SİSTEM AYARLAYICI  ⚔️")
    print(f"\n{BOLD}{CYAN}🔍 Algılanan Donanım:{RESET}")
    print(f"  🖥️  Ekran Yenileme Hızı : {GREEN}{hz} Hz{RESET}" + (" (Manuel)" if manual else ""))
    print(f"  🎮 Ekran Kartı (GPU)    : {GREEN}{info['gpu_name']}{RESET}")
    print(f"  📼 GPU Belleği (VRAM)   : {GREEN}{info['vram_mb']} MB{RESET}")
    print(f"  🧠 Sistem Belleği (RAM) : {GREEN}{info['ram_mb']} MB (~{round(info['ram_mb'] / 1024)} GB){RESET}")
    print(f"\n{BOLD}{CYAN}⚙️  Hesaplanan Optimize Değerler:{RESET}")
    print(f"  🎯 Hedef Oyun Hızı (FPS): {YELLOW}{hz} FPS (Senkronize 1.0x hız){RESET}")
    print(f"  📦 Doku Havuzu (VRAM GC): {YELLOW}{settings['gc_budget_mb']} MB{RESET}")
    print(f"  💾 Bellek Havuzu (DMEM) : {YELLOW}{settings['dmem_mb']} MB{RESET}")
    print(f"  🎨 Doku Kararlılığı      : {GREEN}Anlık Okuma Açık (Sarı Doku Hatası Önleme){RESET}")


def rate(text):
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("refresh rate must not be negative")
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(description="Skarvald III Linux Auto-Tuner")
    parser.add_argument("--hz", type=rate, help="Manuel ekran yenileme hızı (Hz) belirle")
    parser.add_argument("--silent", action="store_true", help="Sessiz mod (bilgi mesajlarını gizle)")
    parser.add_argument("--dry-run", action="store_true", help="Dosyaları değiştirmeden ayarları göster")
    parser.add_argument("--no-launch-prompt", action="store_true", help="Oyun başlatma sorusunu sorma")
    parser.add_argument("--launch", action="store_true", help="Sorulmadan doğrudan oyunu başlat")
    parser.add_argument("--no-launch", action="store_true", help="Oyunu başlatma")
    args = parser.parse_args(argv)
    sys.stdout.reconfigure(errors="replace")
    info = detect_system()
    settings = calculate_settings(info, args.hz)
    if not args.silent:
        print_report(info, settings, bool(args.hz))
    if args.dry_run:
        return 0
    hz = settings["target_hz"]
    update_xml_patches(P, hz)
    update_graphics_options_py(P, hz)
    update_run_sh(P, settings)
    update_ini_files(P, hz)
    update_user_config_toml(P, hz)
    update_graphics_state_json(P, hz)
    if args.silent:
        return 0
    print(f"\n{BOLD}{GREEN}✅ run.sh, zyrn.ini ve config.toml başarıyla güncellendi!{RESET}")
    if not args.no_launch_prompt:
        launch = True if args.launch else False if args.no_launch else ask_user_launch()
        launch_or_close(P, launch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
