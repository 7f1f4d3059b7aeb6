#!/usr/bin/env python3
"""An independent model of the loading screen's per-frame progress step.

Reads a scenario as JSON from the file named by its argument:
  {"total": initial pipeline total, "pid": game pid,
   "frames": [{"ns": nanoseconds since Play, "dt": frame seconds,
               "found": what the window probe would answer,
               "messages": [{"current", "total", "progress", "warming", "ready"}]}]}
and prints one JSON state per frame until the screen ends. Arithmetic is
carried out in single precision where the launcher uses it.
"""
import json
import math
import struct
import sys


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        scenario = json.load(source)
    pid = scenario["pid"]
    total = scenario["total"]
    current = 0
    shown = f32(0.0)
    target = f32(0.06)
    finished = False
    warmup = False
    seen_ns = None
    out = []
    for frame in scenario["frames"]:
        found = False
        for m in frame["messages"]:
            if m["total"] != 0:
                total = m["total"]
            if m["current"] != 0:
                current = m["current"]
            if f32(m["progress"]) > target:
                target = f32(m["progress"])
            if m["warming"]:
                warmup = True
                target = f32(1.0)
            found = found or m["ready"]
        ns = frame["ns"]
        t = f32(f32(float(max(ns, 0))) / f32(1e9)) if ns > 0 else 0.0
        probed = False
        if pid != 0 and not found and t > 0.5:
            probed = True
            found = frame["found"]
        if (pid != 0 and t > 4.0) or (pid == 0 and t > 6.0):
            warmup = True
            target = f32(1.0)
        if warmup:
            c = f32(1.0)
        else:
            e = f32(math.exp(f32(-t / f32(3.0))))
            c = min(max(f32(f32(1.0 - e) * f32(0.96)), f32(0.06)), f32(0.96))
        if c > target:
            target = c
        d = min(f32(frame["dt"]), f32(0.1))
        speed = f32(9.0) if target >= 1.0 else f32(5.5)
        step = min(f32(d * speed), f32(1.0))
        shown = f32(shown + f32(step * f32(target - shown)))
        if total != 0:
            product = float(total) * float(shown)
            rounded = math.floor(product + 0.5) if product >= 0 else -math.floor(-product + 0.5)
            rounded = min(max(rounded, 0), 4294967295)
            current = min(total, max(current, int(rounded)))
        just_finished = False
        if not finished and (shown >= f32(0.995) or warmup):
            shown = f32(1.0)
            current = total
            finished = True
            just_finished = True
        just_seen = False
        if found and seen_ns is None:
            seen_ns = ns
            just_seen = True
        ended = (ns - seen_ns >= 800_000_000) if seen_ns is not None else ns >= 6_000_000_000
        out.append({"shown": shown, "target": target, "current": current, "total": total,
                    "finished": finished, "just_finished": just_finished, "warmup": warmup,
                    "just_seen": just_seen, "ended": ended, "probed": probed})
        if ended:
            break
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
