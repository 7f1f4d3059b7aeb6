#!/usr/bin/env python3
"""Checks a picture of the overlay against a model of its geometry.

The overlay is drawn by Dear ImGui 1.86 with its dark style and an 18-pixel
font, scaled by s = max(height / 1080, 0.75): the font to 18 s pixels, every
style size to floor(size * s). The model lays the windows out from the
overlay's rules (window widths, positions and pivots, margins) and ImGui's
(padding, item spacing, frame padding, cursor rows rounded down), and expects
the picture, drawn over black, to show:

loading    the window centred on the picture, 0.4 of its width wide: the
           headline at 1.6 times the font size, the progress bar as wide as
           the window's content less one pixel with the fill a fraction
           done / total of it, then the note in the disabled colour. With
           --no-bar the bar is drawn by nothing and takes no room.
indicator  the background indicator's window with its bottom-left corner
           12 s pixels in from the picture's bottom-left corner, one text
           line high, with its border.

Nothing is drawn outside the window. Edges are compared within 2 pixels,
colours within 6 levels.

usage: overlay_model.py loading PICTURE WIDTH HEIGHT DONE TOTAL [--no-bar]
       overlay_model.py indicator PICTURE WIDTH HEIGHT
PICTURE holds the pixels as R, G, B bytes, row by row. Exits 0 when the
picture matches, 1 with the differences on standard output otherwise.
"""
import math
import sys

EDGE = 2
LEVELS = 6

# ImGui 1.86 defaults and the dark style's colours.
FONT_PIXELS = 18.0
WINDOW_PADDING = (8, 8)
FRAME_PADDING = (4, 3)
ITEM_SPACING = (8, 4)
FRAME_BG = (0.16, 0.29, 0.48, 0.54)
PLOT_HISTOGRAM = (0.90, 0.70, 0.00, 1.00)
BORDER = (0.43, 0.43, 0.50, 0.50)
WINDOW_BG = (0.06, 0.06, 0.06)


def over_black(colour, alpha=None):
    """A colour blended over black, as bytes."""
    a = colour[3] if alpha is None else alpha
    return tuple(round(c * a * 255) for c in colour[:3])


class Picture:
    def __init__(self, path, width, height):
        data = open(path, "rb").read()
        if len(data) != width * height * 3:
            raise SystemExit(f"overlay_model: {path} holds {len(data)} bytes, "
                             f"not {width * height * 3}")
        self.width, self.height, self.data = width, height, data

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def ink(self, x, y):
        return any(c > LEVELS for c in self.at(x, y))


def near(pixel, colour):
    return all(abs(a - b) <= LEVELS for a, b in zip(pixel, colour))


def scaled(height):
    s = max(height / 1080.0, 0.75)
    floor2 = lambda v: (math.floor(v[0] * s), math.floor(v[1] * s))
    return s, FONT_PIXELS * s, floor2(WINDOW_PADDING), floor2(FRAME_PADDING), floor2(ITEM_SPACING)


class Checks:
    def __init__(self):
        self.failures = []

    def edge(self, what, seen, expected):
        if seen is None or abs(seen - expected) > EDGE:
            self.failures.append(f"{what}: {seen}, expected {expected:.1f}")

    def true(self, what, ok):
        if not ok:
            self.failures.append(what)


def ink_box(picture, x0, y0, x1, y1, wanted):
    """The bounding box of the pixels in [x0, x1) x [y0, y1) that `wanted` accepts."""
    xs, ys = [], []
    for y in range(max(y0, 0), min(y1, picture.height)):
        for x in range(max(x0, 0), min(x1, picture.width)):
            if wanted(picture.at(x, y)):
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def nothing_outside(picture, checks, box):
    x0, y0, x1, y1 = (math.floor(box[0]) - EDGE, math.floor(box[1]) - EDGE,
                      math.ceil(box[2]) + EDGE, math.ceil(box[3]) + EDGE)
    stride = 3 * picture.width
    for y in range(picture.height):
        row = picture.data[y * stride:(y + 1) * stride]
        if y0 <= y < y1:
            outside = row[:3 * max(x0, 0)] + row[3 * max(x1, 0):]
        else:
            outside = row
        if outside and max(outside) > LEVELS:
            checks.failures.append(f"ink in row {y} outside the window {box}")
            return


def loading(picture, done, total, bar):
    width, height = picture.width, picture.height
    s, font, padding, frame_padding, spacing = scaled(height)
    headline = 1.6 * font
    bar_height = font + 2 * frame_padding[1]
    # Rows of the content, from its top: each item's row ends rounded down.
    headline_end = math.floor(headline + spacing[1])
    note_top = math.floor(headline_end + bar_height + spacing[1]) if bar else headline_end
    content = note_top + font
    window_width = 0.4 * width
    window_height = content + 2 * padding[1]
    left = math.floor(width / 2 - window_width / 2)
    top = math.floor(height / 2 - window_height / 2)
    content_left = left + padding[0]
    content_top = top + padding[1]
    right = left + window_width - padding[0] - 1
    checks = Checks()
    # Ink outside the window is an error of its own, found below.
    x0, x1 = math.floor(left) - EDGE, math.ceil(left + window_width) + EDGE
    y0, y1 = math.floor(top) - EDGE, math.ceil(top + window_height) + EDGE

    fill = over_black(PLOT_HISTOGRAM)
    frame = over_black(FRAME_BG)
    bar_pixels = ink_box(picture, x0, y0, x1, y1,
                         lambda p: near(p, fill) or near(p, frame))
    if not bar:
        checks.true(f"a progress bar is drawn at {bar_pixels}", bar_pixels is None)
    else:
        bar_top = content_top + headline_end
        row = round(bar_top + bar_height / 2)
        run = [x for x in range(width) if near(picture.at(x, row), fill) or
               near(picture.at(x, row), frame)]
        checks.edge("bar left", run[0] if run else None, content_left)
        checks.edge("bar right", run[-1] + 1 if run else None, right)
        filled = [x for x in range(width) if near(picture.at(x, row), fill)]
        fill_end = content_left + (right - content_left) * done / total
        checks.edge("fill end", filled[-1] + 1 if filled else None, fill_end)
        checks.true("the fill starts at the bar's left edge",
                    bool(filled) and abs(filled[0] - content_left) <= EDGE)
        column = [y for y in range(height) if near(picture.at(content_left + 2, y), fill)]
        checks.edge("bar top", column[0] if column else None, bar_top)
        checks.edge("bar bottom", column[-1] + 1 if column else None, bar_top + bar_height)

    white = lambda p: min(p) > 150
    words = ink_box(picture, x0, y0, x1, round(content_top + headline), white)
    checks.true("no headline", words is not None)
    if words is not None:
        checks.edge("headline left", words[0], content_left)
        checks.true(f"headline rows {words[1]}..{words[3]} outside the headline's line",
                    words[1] >= content_top - EDGE and words[3] <= content_top + headline + EDGE)
        checks.true("headline wider than the window", words[2] <= right + EDGE)
    grey = lambda p: 100 <= min(p) and max(p) <= 140 and max(p) - min(p) <= LEVELS
    note = ink_box(picture, x0, round(content_top + note_top - EDGE), x1, y1, grey)
    checks.true("no note", note is not None)
    if note is not None:
        checks.edge("note left", note[0], content_left)
        checks.true(f"note rows {note[1]}..{note[3]} outside the note's line",
                    note[3] <= content_top + content + EDGE)
    nothing_outside(picture, checks, (left, top, left + window_width, top + window_height))
    return checks


def indicator(picture):
    width, height = picture.width, picture.height
    s, font, padding, _, _ = scaled(height)
    margin = 12 * s
    left = math.floor(margin)
    bottom = height - margin
    window_height = font + 2 * padding[1]
    top = math.floor(bottom - window_height)
    checks = Checks()
    # The border over the background at 0.35.
    background = over_black(WINDOW_BG + (1.0,), 0.35)
    border = tuple(round(b * BORDER[3] + c * (1 - BORDER[3]))
                   for b, c in zip(over_black(BORDER[:3] + (1.0,)), background))
    row = round(top + window_height / 2)
    edges = [x for x in range(width) if near(picture.at(x, row), border)]
    checks.edge("window left", edges[0] if edges else None, left)
    column = [y for y in range(height) if near(picture.at(left + 8, y), border)]
    checks.edge("window top", column[0] if column else None, top)
    checks.edge("window bottom", column[-1] + 1 if column else None, bottom)
    right = edges[-1] + 1 if edges else left
    grey = lambda p: 100 <= min(p) and max(p) <= 140 and max(p) - min(p) <= LEVELS
    text = ink_box(picture, left, top, right, math.ceil(bottom), grey)
    checks.true("no text in the window", text is not None)
    if text is not None:
        checks.edge("text left", text[0], left + padding[0])
    nothing_outside(picture, checks, (left, top, right, bottom))
    return checks


def main(argv):
    if len(argv) < 5 or argv[1] not in ("loading", "indicator"):
        raise SystemExit(__doc__)
    picture = Picture(argv[2], int(argv[3]), int(argv[4]))
    if argv[1] == "loading":
        checks = loading(picture, int(argv[5]), int(argv[6]), "--no-bar" not in argv[7:])
    else:
        checks = indicator(picture)
    for failure in checks.failures:
        print(f"overlay_model: {failure}")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
