#!/usr/bin/env python3
"""Prints buffer accesses with the address each must reach, worked out from the
Sea Islands ISA's buffer addressing, one case a line:

  ACCESS IDXEN OFFEN INST_OFFSET DFMT INDEX VOFFSET SOFFSET W0 W1 W2 W3 EXPECTED

ACCESS is u8, u16, u32, u64 or format; DFMT the instruction's data format (0:
the descriptor's); W0..W3 the buffer descriptor; EXPECTED the address in units
of the access granule: the access width, or for a formatted access the
format's element size, at most four bytes (a byte for formats without one).
"""
import random
import sys

ACCESS_BYTES = {"u8": 1, "u16": 2, "u32": 4, "u64": 8}
# Element bits of the buffer data formats that have one.
FORMAT_BITS = {1: 8, 2: 16, 3: 16, 4: 32, 5: 32, 6: 32, 7: 32, 8: 32, 9: 32, 10: 32,
               11: 64, 12: 64, 13: 96, 14: 128}


def granule(access, dfmt):
    if access != "format":
        return ACCESS_BYTES[access]
    return min(FORMAT_BITS.get(dfmt, 8) // 8, 4)


def byte_offset(desc, idxen, offen, inst_offset, index, voffset, soffset):
    stride = desc["stride"]
    vindex = index if idxen else 0
    offset = inst_offset + (voffset if offen else 0)
    if not desc["swizzle"]:
        buffer_offset = vindex * stride + offset
    else:
        element = 2 << desc["element_size"]
        index_stride = 8 << desc["index_stride"]
        index_msb, index_lsb = divmod(vindex, index_stride)
        offset_msb, offset_lsb = divmod(offset, element)
        buffer_offset = ((index_msb * stride + offset_msb * element) * index_stride +
                         index_lsb * element + offset_lsb)
    return buffer_offset + soffset


def words(desc):
    w0 = desc["base"] & 0xFFFFFFFF
    w1 = (desc["base"] >> 32) | desc["stride"] << 16 | desc["swizzle"] << 31
    w2 = desc["num_records"]
    w3 = (0xFAC | desc["nfmt"] << 12 | desc["dfmt"] << 15 | desc["element_size"] << 19 |
          desc["index_stride"] << 21)
    return [w0, w1, w2, w3]


def case_line(access, idxen, offen, inst_offset, inst_dfmt, index, voffset, soffset, desc):
    dfmt = inst_dfmt if inst_dfmt != 0 else desc["dfmt"]
    unit = granule(access, dfmt)
    shift = unit.bit_length() - 1
    address = byte_offset(desc, idxen, offen, inst_offset, index, voffset, soffset) >> shift
    fields = [access, int(idxen), int(offen), inst_offset, inst_dfmt, index, voffset, soffset]
    fields += [f"{w:#x}" for w in words(desc)] + [address]
    return " ".join(str(f) for f in fields)


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 2026)
    lines = []
    # Swizzled, element size 4, index stride 16, stride 16: index 17, offset 6.
    worked = {"base": 0x1000, "stride": 16, "swizzle": 1, "element_size": 1, "index_stride": 1,
              "num_records": 1024, "dfmt": 4, "nfmt": 4}
    lines.append(case_line("u8", True, True, 0, 0, 17, 6, 0, worked))
    for _ in range(400):
        desc = {
            "base": rng.randrange(1 << 40),
            "stride": rng.choice([0, 1, 2, 4, 6, 8, 12, 16, 18, 32, 48, 64, 100, 0x3FFF]),
            "swizzle": rng.randrange(2),
            "element_size": rng.randrange(4),
            "index_stride": rng.randrange(4),
            "num_records": rng.randrange(1 << 32),
            "dfmt": rng.choice(list(range(16))),
            "nfmt": rng.randrange(8),
        }
        access = rng.choice(["u8", "u16", "u32", "u64", "format"])
        inst_dfmt = rng.choice([0, 0, rng.randrange(1, 16)]) if access == "format" else 0
        idxen = rng.randrange(2) == 1
        offen = rng.randrange(2) == 1
        inst_offset = rng.randrange(4096)
        index = rng.randrange(1 << 16)
        voffset = rng.randrange(1 << 16)
        soffset = rng.choice([0, rng.randrange(1 << 16)])
        # Granule-aligned operands, so the constant-stride path is taken too.
        if rng.randrange(3) == 0:
            unit = granule(access, inst_dfmt or desc["dfmt"])
            inst_offset -= inst_offset % unit
            soffset -= soffset % unit
            desc["stride"] -= desc["stride"] % unit
        lines.append(case_line(access, idxen, offen, inst_offset, inst_dfmt, index, voffset,
                               soffset, desc))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
