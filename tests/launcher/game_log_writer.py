#!/usr/bin/env python3
"""Plays the game process for the game log follower: appends generated lines to zyrn_log.txt
and user/log/quarn_log.txt in random chunks (cut mid-line, between a carriage return and its
line feed, inside UTF-8 sequences), with short pauses, while the follower reads.

When done it prints, as one JSON line, the messages that the follower must have sent for
these whole lines: a model written from the follower's description.

Run: game_log_writer.py --seed 1 --base DIR --expected-total 2302
"""
import argparse
import json
import os
import random
import re
import time

WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
               "\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")
WORD_SEPARATOR = re.compile("[" + re.escape(WHITE_SPACE) + "]+")

COUNTED_WARMUP = "Pipeline warm-up:"
OTHER_WARMUP = ["pipelines in", "Preloaded", "Pipeline binary cache:", "Swapchain: VSync",
                "Vulkan presenter ready", "vblank", "Overlay: menu ready"]
READY_GAME_LOG = ["OPENINGCREDITS", "Starting video stream", "allocate a frame buffer", "my_decode_thread",
                  "subtitle =", "WAD Shell", "WAD R_UI", "IT_SET_PREDICATION", "ProcessGraphics",
                  "Entering original x86-64 code", "UserService initialized", "PlayGo initialized",
                  "Vulkan presenter ready", "Overlay: menu ready"]
READY_ENGINE_LOG = ["OPENINGCREDITS", "Starting video stream", "allocate a frame buffer", "my_decode_thread",
                    "sceVideodecCreateDecoder"]


def whole_lines(data):
    """The lines of the bytes that end with a line feed, without it and a carriage return
    before it; None for a line that is not UTF-8."""
    for raw in data.split(b"\n")[:-1]:
        if raw.endswith(b"\r"):
            raw = raw[:-1]
        try:
            yield raw.decode("utf-8")
        except UnicodeDecodeError:
            yield None


def count(word):
    if not re.fullmatch(r"\+?[0-9]+", word):
        return None
    value = int(word)
    return value if value <= 0xFFFFFFFF else None


def warmup_counts(line, expected_total):
    if COUNTED_WARMUP in line:
        rest = line[line.index(COUNTED_WARMUP) + len(COUNTED_WARMUP):]
        words = [word for word in WORD_SEPARATOR.split(rest) if word]
        if len(words) >= 3 and words[1] == "of":
            done, total = count(words[0]), count(words[2])
            if done is not None and total:
                return done, total
    return expected_total, expected_total


def message(current, total, ready):
    return {"current": current, "total": total, "progress": 1.0, "warming": True, "ready": ready}


def expected_messages(game_log, engine_log, expected_total):
    ready = message(expected_total, expected_total, True)
    messages = []
    warmup_seen = False
    for line in whole_lines(game_log):
        if line is None:
            continue
        if not warmup_seen:
            if not (COUNTED_WARMUP in line or any(marker in line for marker in OTHER_WARMUP)):
                continue
            messages.append(message(*warmup_counts(line, expected_total), False))
        if any(marker in line for marker in READY_GAME_LOG):
            return messages + [ready]
        warmup_seen = True
    if warmup_seen:
        for line in whole_lines(engine_log):
            if line is not None and any(marker in line for marker in READY_ENGINE_LOG):
                return messages + [ready]
    return messages


FILLER = ["GPU [Render.Vulkan] <Info> vk_pipeline_cache.cpp:412 CompileGraphicsPipeline: compiled 0x1f2e",
          "[Kernel] <Debug> sceKernelWaitEqueue", "ğüşöç İSTANBUL 🎮", "Pipeline warm-up", "pipeline in",
          "Swapchain: vsync", "OPENINGCREDIT", "", "x" * 3000]
COUNT_TEXTS = ["120 of 4000", "5 of 0", "x of 10", "+7 of +9", "3\u00a0of\u200a10", "4294967296 of 2",
               "12 of", "1 OF 2", "  8   of\t16  (cache)", "0 of 4294967295", "99 of 100 ç"]


def game_log_line(rng, stage, outcome):
    roll = rng.random()
    if stage == "warmup" and roll < 0.5:
        if roll < 0.4:
            return f"{rng.choice(['', 'GPU ', '[Cache] '])}{COUNTED_WARMUP} {rng.choice(COUNT_TEXTS)}"
        # The last two are ready texts as well.
        markers = OTHER_WARMUP if outcome == "ready" else OTHER_WARMUP[:-2]
        return rng.choice(markers) + " " + rng.choice(FILLER[:3])
    if stage == "ready" and roll < 0.2:
        return rng.choice(READY_GAME_LOG) + " " + rng.choice(FILLER[:3])
    if stage == "before" and roll > 0.8:
        return rng.choice(READY_GAME_LOG[:-2])  # counts only after warm-up
    if roll > 0.95:
        return f"{COUNTED_WARMUP} 1 of 2"  # a later warm-up line sends nothing
    if roll > 0.9:
        return rng.choice(READY_ENGINE_LOG[-1:])  # the engine log's own ready text
    return rng.choice(FILLER)


def encode(rng, text):
    data = text.encode("utf-8")
    if rng.random() < 0.1:
        data = rng.choice([b"\xff", b"\xc3", b"\xed\xa0\x80", b"\xc0\xaf"]) + data  # not UTF-8
    return data + rng.choice([b"\n", b"\n", b"\r\n"])


def generate(rng):
    """Lines for both logs, in writing order: (which log, bytes)."""
    # What the run leads to: no warm-up, warm-up only, or ready from either log.
    outcome = rng.choice(["none", "warmup", "ready", "ready", "engine"])
    stages = [("before", rng.randrange(0, 40))]
    if outcome != "none":
        stages.append(("warmup", rng.randrange(1, 60)))
        stages.append(("ready" if outcome == "ready" else "after", rng.randrange(0, 80)))
    game = [encode(rng, game_log_line(rng, stage, outcome)) for stage, lines in stages for _ in range(lines)]
    engine_texts = FILLER + READY_GAME_LOG[4:] + (READY_ENGINE_LOG if outcome == "engine" else [])
    engine = [encode(rng, rng.choice(engine_texts)) for _ in range(rng.randrange(0, 30))]
    # Both logs grow at once, each in its own order.
    order = ["game"] * len(game) + ["engine"] * len(engine)
    rng.shuffle(order)
    sources = {"game": iter(game), "engine": iter(engine)}
    return [(name, next(sources[name])) for name in order]


MARKERS = [text.encode("utf-8") for text in [COUNTED_WARMUP] + OTHER_WARMUP + READY_GAME_LOG + READY_ENGINE_LOG]
# Longer than the follower's pass, so that a pass sees the line cut.
PAUSE_SECONDS = 0.007


def write(events, base, rng):
    paths = {"game": os.path.join(base, "zyrn_log.txt"),
             "engine": os.path.join(base, "user", "log", "quarn_log.txt")}
    os.makedirs(os.path.dirname(paths["engine"]), exist_ok=True)
    files = {name: os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644) for name, path in paths.items()}
    try:
        for name, data in events:
            # Lines that matter are cut where the follower will see them: anywhere, also
            # inside the marker, between CR and LF or inside a UTF-8 sequence.
            pause = any(marker in data for marker in MARKERS)
            while data:
                cut = rng.randrange(1, min(len(data), 64) + 1)
                os.write(files[name], data[:cut])
                data = data[cut:]
                if data and (pause or rng.random() < 0.02):
                    time.sleep(PAUSE_SECONDS)
    finally:
        for descriptor in files.values():
            os.close(descriptor)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--base", required=True)
    parser.add_argument("--expected-total", type=int, required=True)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    events = generate(rng)
    write(events, args.base, rng)
    game_log = b"".join(data for name, data in events if name == "game")
    engine_log = b"".join(data for name, data in events if name == "engine")
    print(json.dumps({"messages": expected_messages(game_log, engine_log, args.expected_total)}))


if __name__ == "__main__":
    main()
