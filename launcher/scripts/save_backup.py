"""Time-stamped backups of the game's saves, and restoring one of them.

The saves are U/savedata inside a user folder U; backups are folders of
U/savedata_backups named by local time, of which the newest KEEP are kept.
"""
import datetime
import os
import shutil
from pathlib import Path

STAMP = "%Y%m%d-%H%M%S"
KEEP = 10


def backups_dir(user_dir):
    return Path(user_dir) / "savedata_backups"


def list_backups(user_dir):
    """Backup names, newest first; empty when there is no backup folder."""
    folder = backups_dir(user_dir)
    if not folder.is_dir():
        return []
    return sorted((entry.name for entry in folder.iterdir() if entry.is_dir()), reverse=True)


def _has_files(folder):
    return any(files for _, _, files in os.walk(folder))


def _prune(user_dir, keep):
    for name in list_backups(user_dir)[keep:]:
        shutil.rmtree(backups_dir(user_dir) / name, ignore_errors=True)


def _copy_saves(user_dir, now):
    saves = Path(user_dir) / "savedata"
    if not saves.is_dir() or not _has_files(saves):
        return None
    folder = backups_dir(user_dir)
    folder.mkdir(parents=True, exist_ok=True)
    stamp = (now or datetime.datetime.now()).strftime(STAMP)
    target, suffix = folder / stamp, 2
    while target.exists():
        target, suffix = folder / f"{stamp}-{suffix}", suffix + 1
    shutil.copytree(saves, target, symlinks=True)
    return target


def backup(user_dir, now=None, keep=KEEP):
    """Copies the saves to a new backup and prunes old ones; None when there is nothing to save."""
    target = _copy_saves(user_dir, now)
    if target is not None:
        _prune(user_dir, keep)
    return target


def restore(user_dir, name, now=None):
    """Replaces the saves with a backup; returns the backup made of the replaced saves."""
    if not name or name not in list_backups(user_dir):
        raise ValueError(f"No save backup named {name!r}")
    # Prune only afterwards: the backup being restored may be the oldest.
    safety = _copy_saves(user_dir, now)
    user_dir = Path(user_dir)
    staging = user_dir / "savedata.restoring"
    if staging.exists():
        shutil.rmtree(staging)
    shutil.copytree(backups_dir(user_dir) / name, staging, symlinks=True)
    shutil.rmtree(user_dir / "savedata", ignore_errors=True)
    staging.rename(user_dir / "savedata")
    _prune(user_dir, KEEP)
    return safety
