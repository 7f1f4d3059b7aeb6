#!/usr/bin/env python3
"""Prints formatted buffer accesses with what the hardware returns and stores,
worked out from Vulkan's fixed-point, half-float and packed-float rules and the
GCN ISA's USCALED, SSCALED and SNORM_NZ formats, one case a line:

  L DFMT NFMT SELECTS W0 W1 W2 W3 E0 E1 E2 E3   a load of the dwords W0..W3
      through the descriptor selects SELECTS (four digits, x first) returns
      the float bits E0..E3
  S DFMT NFMT SELECTS V0 V1 V2 V3 O:W:B ...     storing the float bits V0..V3
      through the selects writes, per component, the field of W bits at bit
      O of the element as B; it may be one unit off where Vulkan lets
      rounding go either way
  R DFMT NFMT                                   the pair is refused
  C CONV X E                                    read conversion CONV of the
      float bits X gives E (UBNORM and the sRGB curve)

All numbers but DFMT, NFMT and CONV are hexadecimal.
"""
import math
import random
import struct

random.seed(20261217)

UNORM, SNORM, USCALED, SSCALED, UINT, SINT, SNORM_NZ, FLOAT = range(8)

# Component fields (bit offset, width) of each data format, in component
# order, as the Vulkan format the hardware layout corresponds to.
FIELDS = {
    1: [(0, 8)],
    2: [(0, 16)],
    3: [(0, 8), (8, 8)],
    4: [(0, 32)],
    5: [(0, 16), (16, 16)],
    6: [(0, 11), (11, 11), (22, 10)],          # B10G11R11_UFLOAT_PACK32
    7: [(0, 11), (11, 11), (22, 10)],          # the same, x and z exchanged
    8: [(0, 10), (10, 10), (20, 10), (30, 2)],  # A2B10G10R10, read as (w, z, y, x)
    9: [(0, 10), (10, 10), (20, 10), (30, 2)],  # A2B10G10R10_PACK32
    10: [(0, 8), (8, 8), (16, 8), (24, 8)],
    11: [(0, 32), (32, 32)],
    12: [(0, 16), (16, 16), (32, 16), (48, 16)],
    13: [(0, 32), (32, 32), (64, 32)],
    14: [(0, 32), (32, 32), (64, 32), (96, 32)],
}
THIRTY_TWO = {4, 11, 13, 14}
EIGHT_BIT = {1, 3, 10}
SIXTEEN_BIT = {2, 5, 12}
UFLOAT = {6, 7}
PACKED_10 = {8, 9}


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def half(b):
    return struct.unpack("<e", struct.pack("<H", b))[0]


def to_half(x):
    return struct.unpack("<H", struct.pack("<e", x))[0]


def ufloat(b, mantissa_bits):
    exponent = b >> mantissa_bits
    mantissa = b & ((1 << mantissa_bits) - 1)
    if exponent == 0:
        return mantissa / (1 << mantissa_bits) * 2.0 ** -14
    if exponent == 31:
        return math.inf if mantissa == 0 else math.nan
    return (1 + mantissa / (1 << mantissa_bits)) * 2.0 ** (exponent - 15)


def signed(c, width):
    return c - (1 << width) if c >> (width - 1) else c


def refused(dfmt, nfmt):
    if dfmt in UFLOAT:
        return nfmt != FLOAT
    if nfmt == SNORM_NZ:
        return dfmt not in EIGHT_BIT | SIXTEEN_BIT
    if dfmt in THIRTY_TWO:
        return nfmt == SNORM
    if nfmt == FLOAT:
        return dfmt in PACKED_10 or dfmt in {3, 10}
    return False


def decode(dfmt, nfmt, c, width):
    """The float bits one component of `width` bits reads as."""
    s = signed(c, width)
    if nfmt == UNORM:
        if dfmt in THIRTY_TWO:
            return bits(f32(f32(c) / 2.0 ** 32))
        return bits(f32(c / ((1 << width) - 1)))
    if nfmt == SNORM:
        return bits(f32(max(s / ((1 << (width - 1)) - 1), -1.0)))
    if nfmt == USCALED:
        return bits(f32(c))
    if nfmt == SSCALED:
        return bits(f32(s))
    if nfmt == UINT:
        return c
    if nfmt == SINT:
        return s & 0xFFFFFFFF
    if nfmt == SNORM_NZ:
        return bits(f32(f32(2 * s + 1) / ((1 << width) - 1)))
    # FLOAT
    if dfmt == 1 or dfmt in THIRTY_TWO:
        return c
    if dfmt in SIXTEEN_BIT:
        return bits(f32(half(c)))
    return bits(f32(ufloat(c, width - 5)))


def encode(dfmt, nfmt, v, width):
    """The field a component of float bits `v` is stored as."""
    x = from_bits(v)
    mask = (1 << width) - 1
    if nfmt == UNORM:
        if dfmt in THIRTY_TWO:
            return min(int(x * 2.0 ** 32), 0xFFFFFFFF)
        return round(min(max(x, 0.0), 1.0) * mask)
    if nfmt == SNORM:
        return round(min(max(x, -1.0), 1.0) * ((1 << (width - 1)) - 1)) & mask
    if nfmt in (USCALED, SSCALED):
        return int(x) & mask
    if nfmt in (UINT, SINT) or (nfmt == FLOAT and (dfmt == 1 or dfmt in THIRTY_TWO)):
        return v & mask
    if nfmt == SNORM_NZ:
        return round((min(max(x, -1.0), 1.0) * mask - 1) / 2) & mask
    if dfmt in SIXTEEN_BIT:
        return to_half(x)
    mantissa_bits = width - 5
    if x == 0:
        return 0
    exponent = math.floor(math.log2(x))
    if exponent < -14:
        return round(x / 2.0 ** -14 * (1 << mantissa_bits))
    return (exponent + 15) << mantissa_bits | round((x / 2.0 ** exponent - 1) * (1 << mantissa_bits))


def remap(dfmt, sel):
    r, g, b, a = sel
    if dfmt in (1, 2, 4):
        return [4 if s == 7 else s for s in sel]
    if dfmt == 7:
        return [b, g, r, a]
    if dfmt == 8:
        return [a, b, g, r]
    return list(sel)


def random_field(dfmt, nfmt, width):
    if dfmt in THIRTY_TWO and nfmt in (USCALED, SSCALED):
        # Integers a float holds exactly; converting others back is undefined.
        return random.randrange(-(1 << 23), 1 << 23) & 0xFFFFFFFF
    while True:
        c = random.getrandbits(width)
        if nfmt == FLOAT and dfmt in SIXTEEN_BIT and (c >> 10 & 0x1F) == 0x1F:
            continue
        if nfmt == FLOAT and dfmt in UFLOAT and (c >> (width - 5)) == 0x1F:
            continue
        if nfmt == FLOAT and dfmt in THIRTY_TWO and (c >> 23 & 0xFF) == 0xFF:
            continue
        return c


def fields_to_dwords(fields, values):
    total = 0
    for (offset, _), value in zip(fields, values):
        total |= value << offset
    return [(total >> (32 * i)) & 0xFFFFFFFF for i in range(4)]


def main():
    for dfmt in range(1, 15):
        for nfmt in range(8):
            if refused(dfmt, nfmt):
                print(f"R {dfmt} {nfmt}")
                continue
            fields = FIELDS[dfmt]
            for case in range(12):
                values = [random_field(dfmt, nfmt, w) for _, w in fields]
                scaled32 = dfmt in THIRTY_TWO and nfmt in (USCALED, SSCALED)
                if case == 1 or (case == 0 and nfmt != FLOAT and not scaled32):
                    # All ones and all zeros (largest unsigned, -1 signed).
                    values = [(1 << w) - 1 if case == 0 else 0 for _, w in fields]
                if case == 2 and nfmt in (SNORM, SNORM_NZ):
                    # The most negative, most positive and zero codes.
                    values = [[1 << (w - 1), (1 << (w - 1)) - 1, 0][i % 3]
                              for i, (_, w) in enumerate(fields)]
                decoded = [decode(dfmt, nfmt, v, w) for v, (_, w) in zip(values, fields)]
                comps = decoded + [0] * (4 - len(decoded))
                sel = [random.choice([0, 1, 2, 4, 5, 6, 7]) for _ in range(4)]
                if case < 3:
                    sel = [4, 5, 6, 7]
                shown = []
                for s in remap(dfmt, sel):
                    shown.append(comps[s - 4] if s >= 4 else (bits(1.0) if s == 1 else 0))
                words = fields_to_dwords(fields, values)
                print(f"L {dfmt} {nfmt} {''.join(map(str, sel))} "
                      + " ".join(f"{w:x}" for w in words) + " "
                      + " ".join(f"{e:x}" for e in shown))
                # Stores of the decoded components through the selects:
                # memory channel c takes the value in the first position
                # whose (remapped) select names it, 0.0 when none does.
                stored = comps
                order = remap(dfmt, sel)
                expect = []
                for c, (_, w) in enumerate(fields):
                    positions = [p for p, s in enumerate(order) if s == 4 + c]
                    value = stored[positions[0]] if positions else 0
                    expect.append(encode(dfmt, nfmt, value, w))
                print(f"S {dfmt} {nfmt} {''.join(map(str, sel))} "
                      + " ".join(f"{v:x}" for v in stored) + " "
                      + " ".join(f"{o}:{w}:{e:x}" for (o, w), e in zip(fields, expect)))
    # Read conversions without a buffer form.
    for x in [0.0, 0.25, 0.5, 1.0, 0.003, 0.04045, 0.0405, 0.2, 0.75, 0.99]:
        print(f"C 3 {bits(f32(x)):x} {bits(f32(f32(x) * 2.0 - 1.0)):x}")
        xf = f32(x)
        srgb = ((xf + 0.055) / 1.055) ** 2.4 if xf > f32(0.04045) else xf / 12.92
        print(f"C 7 {bits(xf):x} {bits(f32(srgb)):x}")


main()
