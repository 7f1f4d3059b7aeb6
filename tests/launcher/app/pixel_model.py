#!/usr/bin/env python3
"""Expected pixels of the launcher's toggle switch and spec card, worked out
from the widgets' colours and geometry, checked against a screenshot.

Usage: pixel_model.py <png> <json>, the JSON naming where things were drawn:
{"background": [r, g, b], "toggles": [{"left": x, "top": y, "t": 0 or 1}],
 "cards": [[x0, y0, x1, y1]]}. Prints each mismatch; exit status 1 when any.
"""
import json
import sys

from PIL import Image

TOLERANCE = 3


def over(src_premultiplied, alpha, dst):
    """Premultiplied source over an opaque destination."""
    return tuple(s + d * (255 - alpha) / 255 for s, d in zip(src_premultiplied, dst))


def straight(rgb, alpha):
    return tuple(int(c) * int(alpha) / 255 for c in rgb), int(alpha)


def lerp(a, b, t):
    return tuple(int(min(255, max(0, x * (1 - t) + y * t))) for x, y in zip(a, b))


def toggle_points(left, top, t):
    """(x, y, colour) samples of a switch at rest at t: track, glow, knob."""
    track = lerp((46, 50, 62), (215, 45, 45), t)
    centre_y = top + 12
    knob_x = left + 12 + (20 * t)
    points = [(knob_x, centre_y, (250, 250, 252))]
    # Track away from the knob (and from its glow).
    far_x = left + 34 if t == 0 else left + 6
    points.append((far_x, centre_y, track))
    if t > 0.05:
        glow, alpha = straight((255, 80, 70), 45 * t)
        points.append((knob_x - 11, centre_y, over(glow, alpha, track)))
    else:
        points.append((knob_x + 11, centre_y, track))
    return points


def main():
    image = Image.open(sys.argv[1]).convert("RGB")
    layout = json.loads(sys.argv[2])
    samples = []
    for toggle in layout["toggles"]:
        samples += toggle_points(toggle["left"], toggle["top"], toggle["t"])
    for x0, y0, x1, y1 in layout["cards"]:
        fill = over((15, 16, 23), 235, layout["background"])
        samples.append((x1 - 4, (y0 + y1) / 2, fill))
    failures = 0
    for x, y, expected in samples:
        # Pixel centres: the sample point's pixel.
        got = image.getpixel((int(x), int(y)))
        if any(abs(g - e) > TOLERANCE for g, e in zip(got, expected)):
            failures += 1
            print(f"({x}, {y}): got {got}, expected {tuple(round(e) for e in expected)}")
    print(f"{len(samples)} samples, {failures} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
