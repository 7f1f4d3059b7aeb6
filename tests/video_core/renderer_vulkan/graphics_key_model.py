#!/usr/bin/env python3
"""Independent model of the register part of a graphics pipeline key.

Reads cases written by the key test, one JSON object per line:
  {"regs": {"<index>": value, ...}, "outputs": int, "motion": bool,
   "nv": bool, "amd": bool, "key": "<704 hex digits>"}
recomputes the 352 key bytes from the registers with the rules written
out here from the register reference, and exits 1 on the first mismatch.
"""
import json
import struct
import sys

DB_RENDER_CONTROL = 0xA000
DB_RENDER_OVERRIDE = 0xA003
DB_Z_INFO = 0xA010
DB_STENCIL_INFO = 0xA011
DB_Z_READ_BASE = 0xA012
DB_STENCIL_READ_BASE = 0xA013
CB_TARGET_MASK = 0xA08E
CB_SHADER_MASK = 0xA08F
DB_STENCIL_CONTROL = 0xA10B
DB_STENCILREFMASK = 0xA10C
DB_STENCILREFMASK_BF = 0xA10D
SPI_SHADER_COL_FORMAT = 0xA1C5
CB_BLEND0_CONTROL = 0xA1E0
DB_DEPTH_CONTROL = 0xA200
CB_COLOR_CONTROL = 0xA202
PA_CL_CLIP_CNTL = 0xA204
PA_SU_SC_MODE_CNTL = 0xA205
VGT_SHADER_STAGES_EN = 0xA2D5
VGT_LS_HS_CONFIG = 0xA2D6
CB_COLOR0_BASE = 0xA318
VGT_PRIMITIVE_TYPE = 0xC242

# Channels of each colour format.
CHANNELS = {1: 1, 2: 1, 3: 2, 4: 1, 5: 2, 6: 3, 7: 3, 8: 4, 9: 4, 10: 4, 11: 2, 12: 4,
            13: 3, 14: 4, 16: 3, 17: 4, 18: 4, 19: 4, 20: 2, 21: 2, 22: 2}

SWIZZLES = [  # [comp_swap][channels - 1]
    [(4, 0, 0, 0), (4, 5, 0, 0), (4, 5, 6, 0), (4, 5, 6, 7)],
    [(5, 0, 0, 0), (4, 7, 0, 0), (4, 5, 7, 0), (6, 5, 4, 7)],
    [(6, 0, 0, 0), (5, 4, 0, 0), (6, 5, 4, 0), (7, 6, 5, 4)],
    [(7, 0, 0, 0), (7, 4, 0, 0), (7, 5, 4, 0), (7, 4, 5, 6)],
]


def bits(value, first, count):
    return (value >> first) & ((1 << count) - 1)


def bit(value, index):
    return (value >> index) & 1 == 1


def depth_used(r):
    z_info, stencil_info = r(DB_Z_INFO), r(DB_STENCIL_INFO)
    has_depth = r(DB_Z_READ_BASE) != 0 and bits(z_info, 0, 2) != 0
    has_stencil = r(DB_STENCIL_READ_BASE) != 0 and bit(stencil_info, 0)
    dc = r(DB_DEPTH_CONTROL)
    ro = r(DB_RENDER_OVERRIDE)
    stencil_test = bit(dc, 0) and has_stencil
    zfunc = bits(dc, 4, 3)
    if zfunc == 7:
        effect = bit(dc, 31)
    elif bit(dc, 30):
        effect = False if zfunc == 0 else bit(dc, 31)
    else:
        effect = True
    ops = r(DB_STENCIL_CONTROL)
    stencil_effect = (bits(dc, 8, 3) != 7
                      or (bit(dc, 7) and bits(dc, 20, 3) != 7)
                      or (bits(r(DB_STENCILREFMASK), 16, 8) != 0
                          and any(bits(ops, s, 4) for s in (0, 4, 8)))
                      or (bit(dc, 7) and bits(r(DB_STENCILREFMASK_BF), 16, 8) != 0
                          and any(bits(ops, s, 4) for s in (12, 16, 20))))
    used = ((has_depth and bit(dc, 1) and effect)
            or (has_depth and bit(dc, 1) and bit(dc, 2))
            or (has_depth and bit(dc, 3))
            or (stencil_test and stencil_effect)
            or (has_depth and bit(ro, 29)
                and (bit(r(DB_RENDER_CONTROL), 4) or bit(ro, 27) or bits(ro, 19, 2) != 0))
            or (has_stencil and bit(ro, 28) and bit(ro, 30)))
    return used, has_stencil


def color_description(info, export_format):
    fmt = bits(info, 2, 5)
    ntype = bits(info, 8, 3)
    data = {8: 9, 18: 17, 7: 6}.get(fmt, fmt)
    conversion = 0
    if ntype == 0:
        number, conversion = (4, 6) if fmt in (4, 11, 13, 14) else (0, 0)
    elif ntype == 1:
        number = 1
    elif ntype == 2:
        number, conversion = 4, 1
    elif ntype == 3:
        number, conversion = 5, 2
    elif ntype == 4:
        number = 4
    elif ntype == 5:
        number = 5
    elif ntype == 6:
        number = 9
    else:
        number = 4 if fmt == 1 else 7
    sw = list(SWIZZLES[bits(info, 11, 2)][CHANNELS[fmt] - 1])
    if fmt in (1, 2, 4):
        sw = [4 if s == 7 else s for s in sw]
    elif fmt in (7, 16, 17):
        sw = [sw[2], sw[1], sw[0], sw[3]]
    elif fmt == 8:
        sw = sw[::-1]
    elif fmt == 19:
        sw = [sw[1], sw[2], sw[3], sw[0]]
    fields = data | number << 6 | conversion << 10 | export_format << 13
    return [fields & 0xFF, fields >> 8 & 0xFF, fields >> 16 & 0xFF] + sw + [0]


def model_key(case):
    regs = {int(k): v for k, v in case["regs"].items()}

    def r(index):
        return regs.get(index, 0)

    key = bytearray(352)
    used, has_stencil = depth_used(r)
    z_info = r(DB_Z_INFO)
    ds = 0
    if used:
        ds = (bits(z_info, 0, 2) if r(DB_Z_READ_BASE) else 0) | (4 if has_stencil else 0)
    if not bit(r(DB_RENDER_OVERRIDE), 16):
        ds |= 8
    key[340] = ds
    su, clip = r(PA_SU_SC_MODE_CNTL), r(PA_CL_CLIP_CNTL)
    poly = bits(su, 5, 2) if bits(su, 3, 2) else 2
    depth_clip = not bit(clip, 26) and not bit(clip, 27)
    raster = (bits(r(VGT_PRIMITIVE_TYPE), 0, 5) | poly << 5 | bit(clip, 19) << 7
              | bit(su, 19) << 8 | depth_clip << 9)
    struct.pack_into("<H", key, 344, raster)
    pcp = bits(r(VGT_LS_HS_CONFIG), 8, 6) if bit(r(VGT_SHADER_STAGES_EN), 2) else 0
    struct.pack_into("<I", key, 176, pcp)
    struct.pack_into("<I", key, 316, bits(r(CB_COLOR_CONTROL), 16, 8))
    struct.pack_into("<I", key, 312, r(CB_SHADER_MASK))
    samples = 1 << bits(z_info, 2, 2) if used else 1
    key[320] = key[321] = samples

    outputs = case["outputs"]
    num = outputs.bit_length()
    struct.pack_into("<I", key, 332, outputs)
    struct.pack_into("<I", key, 180, num)
    if bits(r(CB_COLOR_CONTROL), 4, 3) == 0:
        return bytes(key)

    tmask = r(CB_TARGET_MASK)
    enabled = []
    for n in range(8):
        base = CB_COLOR0_BASE + 15 * n
        info = r(base + 4)
        if r(base) and bits(info, 2, 5) and bits(tmask, 4 * n, 4):
            enabled.append(n)
            desc = color_description(info, bits(r(SPI_SHADER_COL_FORMAT), 4 * n, 4))
            key[184 + 8 * n:192 + 8 * n] = bytes(desc)
    counts = []
    for n in enabled:
        if n >= num:
            continue
        if not bit(outputs, n):
            key[184 + 8 * n:192 + 8 * n] = bytes(8)
            continue
        base = CB_COLOR0_BASE + 15 * n
        blend = r(CB_BLEND0_CONTROL + n)
        if bit(blend, 30) and not bit(r(base + 4), 16):
            struct.pack_into("<I", key, 248 + 4 * n, blend)
        c = bits(tmask, 4 * n, 4)
        sels = key[184 + 8 * n + 3:184 + 8 * n + 7]
        mask = 0
        for i, s in enumerate(sels):
            mask |= (c >> i & 1) << (s - 4 if s >= 4 else i)
        struct.pack_into("<I", key, 280 + 4 * n, mask)
        count = 1 << bits(r(base + 5), 15, 2)
        key[322 + n] = count
        key[320] = max(key[320], count)
        counts.append(count)
    if case["motion"]:
        struct.pack_into("<I", key, 332, outputs | 0x80)
        struct.pack_into("<I", key, 336, 1)
        struct.pack_into("<I", key, 180, 8)
        fields = key[184 + 56] | key[185 + 56] << 8
        fields = (fields & ~0x3FF) | 14 | 7 << 6
        key[240], key[241] = fields & 0xFF, fields >> 8 & 0xFF
        key[243:247] = bytes([4, 5, 6, 7])
        struct.pack_into("<I", key, 280 + 28, 0xF)
        key[329] = 1
    if counts:
        equal = len(set(counts)) == 1
        if equal and (not used or counts[0] == key[321]):
            pass
        elif equal and (case["nv"] or case["amd"]):
            pass
        elif case["amd"]:
            pass
        else:
            key[320] = key[321]
            key[322:330] = bytes([key[321]] * 8)
    return bytes(key)


def main():
    checked = 0
    with open(sys.argv[1]) as cases:
        for line in cases:
            case = json.loads(line)
            expected = model_key(case)
            actual = bytes.fromhex(case["key"])
            if expected != actual:
                diff = [i for i in range(352) if expected[i] != actual[i]]
                print(f"case {checked}: bytes {diff} differ\nmodel {expected.hex()}\n"
                      f"key   {actual.hex()}\n{line}")
                return 1
            checked += 1
    print(f"{checked} keys match the model")
    return 0 if checked else 1


if __name__ == "__main__":
    sys.exit(main())
