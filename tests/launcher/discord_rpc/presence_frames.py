#!/usr/bin/env python3
"""The oracle of the rich-presence frames: takes a JSON list of frame descriptions as its argument
and prints, one a line, the hex of each frame as the chat client expects it.

  {"handshake": "<application id>"}
  {"pid": P, "nonce": N, "activity": null or {"start"?, "details", "state", "large_image"?,
   "large_text"?, "small_image"?, "small_text"?}}

The layout is written here from its description: opcode and length as two little-endian
32-bit words, the payload compact JSON with sorted keys and unescaped UTF-8.
"""
import json
import struct
import sys

ASSET_KEYS = ("large_image", "large_text", "small_image", "small_text")


def payload_bytes(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def frame(opcode, value):
    payload = payload_bytes(value)
    return struct.pack("<II", opcode, len(payload)) + payload


def activity_object(activity):
    if activity is None:
        return None
    result = {"details": activity["details"], "state": activity["state"]}
    if "start" in activity:
        result["timestamps"] = {"start": activity["start"]}
    assets = {key: activity[key] for key in ASSET_KEYS if key in activity}
    if assets:
        result["assets"] = assets
    return result


def main():
    for case in json.loads(sys.argv[1]):
        if "handshake" in case:
            data = frame(0, {"client_id": case["handshake"], "v": 1})
        else:
            data = frame(1, {"cmd": "SET_ACTIVITY", "nonce": str(case["nonce"]),
                             "args": {"pid": case["pid"],
                                      "activity": activity_object(case["activity"])}})
        print(data.hex())


if __name__ == "__main__":
    main()
