#!/usr/bin/env python3
"""The trophies page's card titles, worked out independently: filter, then
a search of the page language's name and description with Python's own
strip() and lower(). Prints one title a line, in id order.

Usage: trophy_list_model.py CONTENT_SCRIPT LANGUAGE FILTER NEEDLE UNLOCKED REVEALED
(LANGUAGE tr or en; FILTER 0 all, 1 earned, 2 locked, 3 secret; UNLOCKED and
REVEALED comma-separated ids, possibly empty.)
"""
import importlib.util
import sys

sys.dont_write_bytecode = True
script, language, filter_value, needle, unlocked, revealed = sys.argv[1:]
spec = importlib.util.spec_from_file_location("content", script)
content = importlib.util.module_from_spec(spec)
sys.path.insert(0, script.rsplit("/", 1)[0])
spec.loader.exec_module(content)


def ids(text):
    return {int(part) for part in text.split(",") if part}


unlocked, revealed = ids(unlocked), ids(revealed)
turkish = language == "tr"
needle = needle.strip().lower()
for trophy_id, (name_en, name_tr, text_en, text_tr) in enumerate(content.CATALOG):
    secret = trophy_id in content.SECRET
    earned = trophy_id in unlocked
    shown = {"0": True, "1": earned, "2": not earned, "3": secret}[filter_value]
    name, text = (name_tr, text_tr) if turkish else (name_en, text_en)
    if needle and needle not in name.lower() and needle not in text.lower():
        shown = False
    if not shown:
        continue
    hidden = secret and not earned and trophy_id not in revealed
    if hidden:
        print("🔒  Gizli Kupa" if turkish else "🔒  Secret Trophy")
    else:
        print(name)
