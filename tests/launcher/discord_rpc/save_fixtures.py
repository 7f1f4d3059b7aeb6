#!/usr/bin/env python3
"""Writes param.bin fixtures for the presence tests from a JSON list given as the argument:

  {"path": P, "subtitle": HEX, "detail": HEX, "size": BYTES, "mtime_ns": NS}

Each file holds 128 bytes of header, the subtitle field and the detail field (128 bytes each,
NUL-padded), cut or padded with zero bytes to `size` (default 384); its modification time is
set to the nanosecond. Folders are created as needed.
"""
import json
import os
import struct
import sys

FIELD = 128


def main():
    for save in json.loads(sys.argv[1]):
        subtitle = bytes.fromhex(save.get("subtitle", ""))
        detail = bytes.fromhex(save.get("detail", ""))
        data = struct.pack(f"{FIELD}s{FIELD}s{FIELD}s", b"\x00SFO header", subtitle, detail)
        size = save.get("size", len(data))
        data = data[:size].ljust(size, b"\x00")
        os.makedirs(os.path.dirname(save["path"]), exist_ok=True)
        with open(save["path"], "wb") as out:
            out.write(data)
        if "mtime_ns" in save:
            os.utime(save["path"], ns=(save["mtime_ns"], save["mtime_ns"]))


if __name__ == "__main__":
    main()
