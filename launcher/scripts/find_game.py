#!/usr/bin/env python3
"""Terminal game finder: searches the home folder and mount points for the game folder and
points run.sh and start-zyrn.sh at the chosen one.

P is the folder above the scripts folder. The user runs this; the launcher never does.
"""
import argparse
import os
import re
import subprocess
import sys
from pathlib import Path

from auto_tune import BOLD, CYAN, GREEN, RED, RESET, ask_user_launch, banner, launch_or_close
from prepare import write_file

try:
    from prepare import sfo
except ImportError:
    sfo = None

P = Path(__file__).resolve().parent.parent
TITLE_IDS = ("CUSA20000", "CUSA10000")
NAME_HINTS = ("skarvald", "zyrn")
HOME_SKIPS = (".cache", ".local/share/Trash", ".npm", ".nvm", "node_modules", ".venv", "venv", ".git",
              ".var/app", "proc", "sys", ".cargo", ".rustup")
MOUNT_DEPTH_LIMIT = 4
DEFAULT_TITLE = "Skarvald® III Remastered"
DEFAULT_VERSION = "01.00"
PATCH_ONLY_CATEGORY = "gp"


def mount_roots():
    return [Path("/run/media") / os.environ.get("USER", ""), Path("/media"), Path("/mnt")]


def _params(folder):
    if sfo is None:
        return {}
    try:
        values = sfo((folder / "sce_sys" / "param.sfo").read_bytes())
    except (OSError, ValueError, LookupError):
        return {}
    return values


def _text(values, key, default):
    value = values.get(key)
    return value if isinstance(value, str) and value else default


def is_valid_zyrn_dir(folder):
    """Whether a folder holds the game: eboot.bin, no patch-only dump, and the game's ids or title."""
    folder = Path(folder)
    if not (folder / "eboot.bin").is_file():
        return False
    values = _params(folder)
    if _text(values, "CATEGORY", "gd") == PATCH_ONLY_CATEGORY and not (folder / "EXEC").is_dir():
        return False
    return folder.name in TITLE_IDS or values.get("TITLE_ID") in TITLE_IDS or \
        "Skarvald" in _text(values, "TITLE", "")


def candidate(folder):
    folder = Path(folder).resolve()
    values = _params(folder)
    return {"path": folder, "title": _text(values, "TITLE", DEFAULT_TITLE),
            "title_id": _text(values, "TITLE_ID", folder.name), "version": _text(values, "APP_VER", DEFAULT_VERSION),
            "category": _text(values, "CATEGORY", "gd"), "has_exec": (folder / "EXEC").is_dir()}


def _worth_testing(folder):
    name = folder.name
    return (name in TITLE_IDS or any(hint in name.lower() for hint in NAME_HINTS)) and \
        (folder / "eboot.bin").is_file()


def _walk(root, skip):
    """Folders below root, top-down without following links, leaving out what skip names."""
    for current, folders, _ in os.walk(root, followlinks=False):
        current = Path(current)
        folders[:] = [name for name in folders if not skip(current / name)]
        yield from (current / name for name in folders)


def scan_directories(home=None, roots=None):
    """The valid game folders: beside the tools, under home, then under the mount points."""
    home = Path(home) if home else Path.home()
    found = []

    def add(folder):
        if not has_control_characters(str(folder)) and is_valid_zyrn_dir(folder):
            resolved = Path(folder).resolve()
            if resolved not in found:
                found.append(resolved)

    for title_id in TITLE_IDS:
        if (P / title_id).is_dir():
            add(P / title_id)

    def skipped_in_home(folder):
        relative = folder.relative_to(home).as_posix()
        return any(relative == skip or relative.startswith(skip + "/") for skip in HOME_SKIPS)

    for folder in _walk(home, skipped_in_home):
        if _worth_testing(folder):
            add(folder)
    if found:
        return [candidate(path) for path in found]
    for root in roots if roots is not None else mount_roots():
        if not root.is_dir():
            continue
        for folder in _walk(root, lambda f, r=root: len(f.relative_to(r).parts) >= MOUNT_DEPTH_LIMIT):
            if _worth_testing(folder):
                add(folder)
    return [candidate(path) for path in found]


def has_control_characters(text):
    return any(ord(character) < 0x20 or ord(character) == 0x7F for character in text)


def shell_path(game, base, variable):
    """The game path as a double-quoted shell word: $variable/relative inside base, else absolute.

    Every character that is special inside double quotes is escaped, so no folder name can
    expand or run anything when the script is read. A line break would split the line that
    later edits replace, so such paths are refused.
    """
    if has_control_characters(str(game)):
        raise ValueError(f"game folder path holds control characters: {str(game)!r}")
    game = Path(game)
    try:
        relative = game.relative_to(base.resolve())
        prefix, rest = f"${variable}/", relative.as_posix()
    except ValueError:
        prefix, rest = "", str(game)
    return '"' + prefix + re.sub(r'([\\$`"])', r"\\\1", rest) + '"'


# The default of a ${...:-word} expansion: a double-quoted word with escapes, or plain text.
DEFAULT_WORD = r'(?:"(?:[^"\\]|\\.)*"|[^}"]*)'
RUN_SH_DEFAULT = re.compile(r"game=\$\{ZYRN_GAME_DIR:-" + DEFAULT_WORD + r"\}")
START_EXPORT = re.compile(r'export ZYRN_GAME_DIR="\$\{ZYRN_GAME_DIR:-' + DEFAULT_WORD + r'\}"')


def update_run_sh(game, base=P):
    path = base / "run.sh"
    if not path.is_file():
        return
    quoted = shell_path(game, base, "SCRIPT_DIR")
    lines = path.read_text(encoding="utf-8").split("\n")
    if any(line.startswith("DEFAULT_GAME_DIR=") for line in lines):
        lines = [f"DEFAULT_GAME_DIR={quoted}" if line.startswith("DEFAULT_GAME_DIR=") else line for line in lines]
        text = "\n".join(lines)
    else:
        text = RUN_SH_DEFAULT.sub(lambda _: f"game=${{ZYRN_GAME_DIR:-{quoted}}}", "\n".join(lines))
    write_file(path, [text.encode("utf-8")])


def update_start_zyrn_sh(game, base=P):
    path = base / "start-zyrn.sh"
    if not path.is_file():
        return
    quoted = shell_path(game, base, "HERE")
    text = START_EXPORT.sub(lambda _: f'export ZYRN_GAME_DIR="${{ZYRN_GAME_DIR:-{quoted}}}"',
                            path.read_text(encoding="utf-8"))
    write_file(path, [text.encode("utf-8")])


def _choose(count):
    prompt = f"\nKullanmak istediğiniz klasör numarasını seçin [1-{count}] (Varsayılan 1): "
    try:
        with open("/dev/tty", "r+", encoding="utf-8") as tty:
            tty.write(prompt)
            tty.flush()
            answer = tty.readline()
    except OSError:
        try:
            answer = input(prompt)
        except (EOFError, KeyboardInterrupt):
            print("\nİptal edildi.")
            return None
    try:
        number = int(answer.strip())
    except ValueError:
        return 0
    return number - 1 if 1 <= number <= count else 0


def main(argv=None):
    parser = argparse.ArgumentParser(description="Find Skarvald III game directory in HOME")
    parser.add_argument("--no-auto-tune", action="store_true", help="İşlem sonrası auto_tune.sh'ı çalıştırma")
    parser.add_argument("--launch", action="store_true", help="Sorulmadan doğrudan oyunu (run.sh) başlat")
    parser.add_argument("--no-launch", action="store_true", help="Oyunu (run.sh) başlatma ve soru sorma")
    args = parser.parse_args(argv)
    sys.stdout.reconfigure(errors="replace")
    banner("      🔎  SKARVALD III - OYUN KLASÖRÜ BULUCU         ⚔️")
    print(f"\n{CYAN}Sistemde (Home ve disklerde) CUSA20000 / CUSA10000 taranıyor...{RESET}")
    candidates = scan_directories()
    if not candidates:
        print(f"\n{BOLD}{RED}❌ HATA: Sistemde geçerli bir CUSA20000 veya CUSA10000 Skarvald III klasörü bulunamadı!{RESET}")
        print(f"{RED}Lütfen oyun klasörünün içinde 'eboot.bin' olduğundan emin olun.{RESET}")
        return 1
    print(f"\n{BOLD}{GREEN}✅ {len(candidates)} adet geçerli Skarvald III klasörü bulundu:{RESET}")
    for number, found in enumerate(candidates, 1):
        print(f"  {BOLD}[{number}]{RESET} {CYAN}{found['path']}{RESET}")
        print(f"      🏷️  Başlık : {found['title']} ({found['title_id']}) | Sürüm: {found['version']}")
    chosen = 0
    if len(candidates) > 1:
        chosen = _choose(len(candidates))
        if chosen is None:
            return 0
    game = candidates[chosen]["path"]
    print(f"\n{BOLD}Seçilen Oyun Konumu:{RESET} {GREEN}{game}{RESET}")
    update_run_sh(game)
    update_start_zyrn_sh(game)
    print(f"{GREEN}✅ run.sh ve start-zyrn.sh yeni oyun konumuna göre başarıyla güncellendi!{RESET}")
    if not args.no_auto_tune and (P / "auto_tune.sh").exists():
        print(f"\n{CYAN}🚀 auto_tune.sh başlatılıyor...{RESET}")
        sys.stdout.flush()
        subprocess.run(["bash", str(P / "auto_tune.sh"), "--no-launch-prompt"], cwd=P)
    if not args.no_launch:
        launch_or_close(P, True if args.launch else ask_user_launch())
    return 0


if __name__ == "__main__":
    sys.exit(main())
