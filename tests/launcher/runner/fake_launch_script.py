"""Plays one carried launch script in launch tests, copied under the script's name.

It records how it was run (arguments, working folder, the variables the launch sets) in
<base>/script_calls.jsonl, writes the file its real namesake leaves for the engine, prints
one line on each output stream and exits. <base>/fake_scripts.json may replace, per script
name, what it prints ("stdout") and its exit status ("exit").
"""
import json
import os
import sys
from pathlib import Path

BASE = Path(__file__).resolve().parent.parent
NAME = Path(__file__).name
OUTPUTS = {"link_modules.py": ("boot-linked.bin", b"ZYPROBE5"), "patches.py": ("patches.bin", b"ZYPATCH2")}


def main():
    behaviour_file = BASE / "fake_scripts.json"
    behaviour = json.loads(behaviour_file.read_text()).get(NAME, {}) if behaviour_file.exists() else {}
    call = {"name": NAME, "args": sys.argv[1:], "cwd": os.getcwd(),
            "env": {key: os.environ.get(key) for key in ("PYTHONPATH", "ZYRN_FORCE_PATCHES", "ZYRN_PATCHES_ONLY")}}
    with open(BASE / "script_calls.jsonl", "a") as calls:
        calls.write(json.dumps(call) + "\n")
    if NAME in OUTPUTS:
        file_name, magic = OUTPUTS[NAME]
        (BASE / "out" / file_name).write_bytes(magic + bytes(16))
    sys.stdout.write(behaviour.get("stdout", f"{NAME} out\n"))
    sys.stdout.flush()
    sys.stderr.write(f"{NAME} err\n")
    sys.stderr.flush()
    return behaviour.get("exit", 0)


if __name__ == "__main__":
    sys.exit(main())
