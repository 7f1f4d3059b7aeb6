#!/usr/bin/env python3
"""Writes the launcher's display font: DejaVu Serif Bold cut down
to the characters the launcher's titles use (space to Z, backslash,
underscore, the small letters, inverted marks, currency sign, copyright,
registered and hyphen). No other character has a glyph, so everything else
falls back to the default fonts.

Usage: generate_display_font.py SOURCE.ttf OUTPUT.ttf
"""
import sys

from fontTools import subset

UNICODES = "U+0020-005A,U+005C,U+005F,U+0061-007A,U+00A1-00A4,U+00A9,U+00AE,U+2010"


def main():
    source, output = sys.argv[1], sys.argv[2]
    subset.main([source, f"--unicodes={UNICODES}", f"--output-file={output}",
                 "--layout-features=", "--no-hinting", "--drop-tables+=DSIG,FFTM"])


if __name__ == "__main__":
    main()
