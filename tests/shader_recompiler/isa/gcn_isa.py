"""A model of the GCN (Sea Islands) instruction set for tests.

It decodes little-endian instruction words and runs them on one wave of 64
lanes, instruction by instruction as AMD's public Sea Islands ISA reference
describes them. It is the oracle the translator's tests compare against, so it
shares no code with the translator.

Where the translator departs from the hardware on purpose, the model follows
the translator:
- scalar registers, SCC, VCC and M0 are kept per lane, since the translated
  program computes them per invocation;
- SCC of the 64-bit logic and save-exec instructions is the lane's own bit of
  the result (the hardware's is "result != 0");
- S_WQM_B64 does nothing;
- S_MIN/S_MAX set SCC when the result equals source 0 (also for equal
  sources);
- S_GETPC_B64 yields the offset within the program, with a zero high word.

Branches on VCC and EXEC test the lane's own bit, as the translated program
does; the hardware tests the whole mask against zero. A branch whose
condition differs between lanes is refused, so the programs the model runs
branch alike on both readings.

Extending it: add the encoding's decoder to DECODERS, its opcode names to
OPCODE_NAMES, and one handler per instruction with @handler("NAME"). A
handler runs for one lane; instructions that act on the whole wave (branches,
messages) are in run_program.
"""

import struct

WAVE_LANES = 64
NUM_SGPRS = 104
NUM_VGPRS = 256
MASK32 = 0xFFFFFFFF
MASK64 = (1 << 64) - 1


class ModelError(Exception):
    """A program the model cannot run: an undefined read, an unknown
    instruction, a lane-dependent branch."""


def s32(value):
    value &= MASK32
    return value - (1 << 32) if value & 0x80000000 else value


def s64(value):
    value &= MASK64
    return value - (1 << 64) if value >> 63 else value


def bits(word, high, low):
    return (word >> low) & ((1 << (high - low + 1)) - 1)


# Opcode numbers of each encoding, from the ISA reference's opcode tables.
OPCODE_NAMES = {
    "SOP2": {
        0: "S_ADD_U32", 1: "S_SUB_U32", 2: "S_ADD_I32", 3: "S_SUB_I32", 4: "S_ADDC_U32",
        5: "S_SUBB_U32", 6: "S_MIN_I32", 7: "S_MIN_U32", 8: "S_MAX_I32", 9: "S_MAX_U32",
        10: "S_CSELECT_B32", 11: "S_CSELECT_B64", 14: "S_AND_B32", 15: "S_AND_B64",
        16: "S_OR_B32", 17: "S_OR_B64", 18: "S_XOR_B32", 19: "S_XOR_B64", 20: "S_ANDN2_B32",
        21: "S_ANDN2_B64", 22: "S_ORN2_B32", 23: "S_ORN2_B64", 24: "S_NAND_B32",
        25: "S_NAND_B64", 26: "S_NOR_B32", 27: "S_NOR_B64", 28: "S_XNOR_B32",
        29: "S_XNOR_B64", 30: "S_LSHL_B32", 31: "S_LSHL_B64", 32: "S_LSHR_B32",
        33: "S_LSHR_B64", 34: "S_ASHR_I32", 35: "S_ASHR_I64", 36: "S_BFM_B32",
        37: "S_BFM_B64", 38: "S_MUL_I32", 39: "S_BFE_U32", 40: "S_BFE_I32", 41: "S_BFE_U64",
        42: "S_BFE_I64", 44: "S_ABSDIFF_I32",
    },
    "SOPK": {
        0: "S_MOVK_I32", 2: "S_CMOVK_I32", 3: "S_CMPK_EQ_I32", 4: "S_CMPK_LG_I32",
        5: "S_CMPK_GT_I32", 6: "S_CMPK_GE_I32", 7: "S_CMPK_LT_I32", 8: "S_CMPK_LE_I32",
        9: "S_CMPK_EQ_U32", 10: "S_CMPK_LG_U32", 11: "S_CMPK_GT_U32", 12: "S_CMPK_GE_U32",
        13: "S_CMPK_LT_U32", 14: "S_CMPK_LE_U32", 15: "S_ADDK_I32", 16: "S_MULK_I32",
    },
    "SOP1": {
        3: "S_MOV_B32", 4: "S_MOV_B64", 5: "S_CMOV_B32", 6: "S_CMOV_B64", 7: "S_NOT_B32",
        8: "S_NOT_B64", 9: "S_WQM_B32", 10: "S_WQM_B64", 11: "S_BREV_B32", 12: "S_BREV_B64",
        13: "S_BCNT0_I32_B32", 14: "S_BCNT0_I32_B64", 15: "S_BCNT1_I32_B32",
        16: "S_BCNT1_I32_B64", 17: "S_FF0_I32_B32", 18: "S_FF0_I32_B64",
        19: "S_FF1_I32_B32", 20: "S_FF1_I32_B64", 21: "S_FLBIT_I32_B32",
        22: "S_FLBIT_I32_B64", 23: "S_FLBIT_I32", 24: "S_FLBIT_I32_I64",
        25: "S_SEXT_I32_I8", 26: "S_SEXT_I32_I16", 27: "S_BITSET0_B32", 28: "S_BITSET0_B64",
        29: "S_BITSET1_B32", 30: "S_BITSET1_B64", 31: "S_GETPC_B64", 32: "S_SETPC_B64",
        33: "S_SWAPPC_B64", 36: "S_AND_SAVEEXEC_B64", 37: "S_OR_SAVEEXEC_B64",
        38: "S_XOR_SAVEEXEC_B64", 39: "S_ANDN2_SAVEEXEC_B64", 40: "S_ORN2_SAVEEXEC_B64",
        41: "S_NAND_SAVEEXEC_B64", 42: "S_NOR_SAVEEXEC_B64", 43: "S_XNOR_SAVEEXEC_B64",
        52: "S_ABS_I32",
    },
    "SOPC": {
        0: "S_CMP_EQ_I32", 1: "S_CMP_LG_I32", 2: "S_CMP_GT_I32", 3: "S_CMP_GE_I32",
        4: "S_CMP_LT_I32", 5: "S_CMP_LE_I32", 6: "S_CMP_EQ_U32", 7: "S_CMP_LG_U32",
        8: "S_CMP_GT_U32", 9: "S_CMP_GE_U32", 10: "S_CMP_LT_U32", 11: "S_CMP_LE_U32",
        12: "S_BITCMP0_B32", 13: "S_BITCMP1_B32", 14: "S_BITCMP0_B64", 15: "S_BITCMP1_B64",
    },
    "SOPP": {
        0: "S_NOP", 1: "S_ENDPGM", 2: "S_BRANCH", 4: "S_CBRANCH_SCC0", 5: "S_CBRANCH_SCC1",
        6: "S_CBRANCH_VCCZ", 7: "S_CBRANCH_VCCNZ", 8: "S_CBRANCH_EXECZ",
        9: "S_CBRANCH_EXECNZ", 10: "S_BARRIER", 12: "S_WAITCNT", 15: "S_SETPRIO",
        16: "S_SENDMSG",
    },
    "SMRD": {
        0: "S_LOAD_DWORD", 1: "S_LOAD_DWORDX2", 2: "S_LOAD_DWORDX4", 3: "S_LOAD_DWORDX8",
        4: "S_LOAD_DWORDX16", 8: "S_BUFFER_LOAD_DWORD", 9: "S_BUFFER_LOAD_DWORDX2",
        10: "S_BUFFER_LOAD_DWORDX4", 11: "S_BUFFER_LOAD_DWORDX8",
        12: "S_BUFFER_LOAD_DWORDX16", 30: "S_MEMTIME",
    },
}

# Scalar operand codes.
VCC_LO, VCC_HI, M0, EXEC_LO, EXEC_HI = 106, 107, 124, 126, 127
SCC_CODE, LITERAL = 253, 255
FLOAT_CONSTANTS = {
    240: (0x3F000000, 0.5), 241: (0xBF000000, -0.5), 242: (0x3F800000, 1.0),
    243: (0xBF800000, -1.0), 244: (0x40000000, 2.0), 245: (0xC0000000, -2.0),
    246: (0x40800000, 4.0), 247: (0xC0800000, -4.0),
}


class Inst:
    """One decoded instruction: its name, encoding fields and literal."""

    def __init__(self, encoding, name, length, **fields):
        self.encoding = encoding
        self.name = name
        self.length = length
        self.fields = fields

    def __getattr__(self, field):
        try:
            return self.fields[field]
        except KeyError as error:
            raise AttributeError(field) from error


def _name(encoding, number):
    name = OPCODE_NAMES[encoding].get(number)
    if name is None:
        raise ModelError(f"{encoding} opcode {number} is not modelled")
    return name


def _with_literal(words, index, codes):
    """The literal word following the instruction when a source code asks
    for one, and the instruction's length in bytes."""
    if LITERAL in codes:
        if index + 1 >= len(words):
            raise ModelError("literal past the end of the program")
        return words[index + 1], 8
    return None, 4


def decode_sop2(words, index):
    w = words[index]
    literal, length = _with_literal(words, index, (bits(w, 7, 0), bits(w, 15, 8)))
    return Inst("SOP2", _name("SOP2", bits(w, 29, 23)), length, sdst=bits(w, 22, 16),
                ssrc0=bits(w, 7, 0), ssrc1=bits(w, 15, 8), literal=literal)


def decode_sopk(words, index):
    w = words[index]
    return Inst("SOPK", _name("SOPK", bits(w, 27, 23)), 4, sdst=bits(w, 22, 16),
                simm16=bits(w, 15, 0))


def decode_sop1(words, index):
    w = words[index]
    literal, length = _with_literal(words, index, (bits(w, 7, 0),))
    return Inst("SOP1", _name("SOP1", bits(w, 15, 8)), length, sdst=bits(w, 22, 16),
                ssrc0=bits(w, 7, 0), literal=literal)


def decode_sopc(words, index):
    w = words[index]
    literal, length = _with_literal(words, index, (bits(w, 7, 0), bits(w, 15, 8)))
    return Inst("SOPC", _name("SOPC", bits(w, 22, 16)), length, ssrc0=bits(w, 7, 0),
                ssrc1=bits(w, 15, 8), literal=literal)


def decode_sopp(words, index):
    w = words[index]
    return Inst("SOPP", _name("SOPP", bits(w, 22, 16)), 4, simm16=bits(w, 15, 0))


def decode_smrd(words, index):
    w = words[index]
    imm, offset = bits(w, 8, 8), bits(w, 7, 0)
    literal, length = None, 4
    if not imm and offset == LITERAL:
        literal, length = _with_literal(words, index, (LITERAL,))
    return Inst("SMRD", _name("SMRD", bits(w, 26, 22)), length, sdst=bits(w, 21, 15),
                sbase=bits(w, 14, 9), imm=imm, offset=offset, literal=literal)


# (mask, pattern, decoder), tested in order on the first word.
DECODERS = [
    (0xFF800000, 0xBE800000, decode_sop1),
    (0xFF800000, 0xBF000000, decode_sopc),
    (0xFF800000, 0xBF800000, decode_sopp),
    (0xF0000000, 0xB0000000, decode_sopk),
    (0xC0000000, 0x80000000, decode_sop2),
    (0xF8000000, 0xC0000000, decode_smrd),
]


def decode(words):
    """{byte offset: Inst} for the whole program."""
    program = {}
    index = 0
    while index < len(words):
        word = words[index]
        for mask, pattern, decoder in DECODERS:
            if word & mask == pattern:
                inst = decoder(words, index)
                break
        else:
            raise ModelError(f"word {word:#010x} at {index * 4:#x} is not modelled")
        program[index * 4] = inst
        index += inst.length // 4
    return program


class Lane:
    """One lane's registers; None is never written."""

    def __init__(self):
        self.sgpr = [None] * NUM_SGPRS
        self.vgpr = [None] * NUM_VGPRS
        self.scc = None
        self.exec = None
        self.vcc_lo = None
        self.vcc_hi = None
        self.m0 = None


def _defined(value, what):
    if value is None:
        raise ModelError(f"{what} is read before it is written")
    return value


class Wave:
    """A 64-lane wave with its inputs: user data in SGPR 0 onwards, the lane
    index in VGPR 0 (VGPRs 1 and 2 zero), constant memory and the clock."""

    def __init__(self, user_data, memory=None, memtime=0):
        self.lanes = [Lane() for _ in range(WAVE_LANES)]
        for index, lane in enumerate(self.lanes):
            lane.exec = True
            for reg, word in enumerate(user_data):
                lane.sgpr[reg] = word & MASK32
            lane.vgpr[0:3] = [index, 0, 0]
        self.memory = dict(memory or {})
        self.memtime = memtime
        self.events = []  # (name, lane mask)
        self.exec_mask = 0  # EXEC as read during the current instruction

    def read_memory(self, address):
        address &= MASK64
        if address not in self.memory:
            raise ModelError(f"read of unmapped memory at {address:#x}")
        return self.memory[address]

    def current_exec(self):
        return sum(1 << index for index, lane in enumerate(self.lanes) if lane.exec)


# Operand access for one lane.

def read32(wave, lane, inst, code):
    if code < NUM_SGPRS:
        return _defined(lane.sgpr[code], f"s{code}")
    if code == VCC_LO:
        return _defined(lane.vcc_lo, "vcc_lo")
    if code == VCC_HI:
        return _defined(lane.vcc_hi, "vcc_hi")
    if code == M0:
        return _defined(lane.m0, "m0")
    if code == EXEC_LO:
        return wave.exec_mask & MASK32
    if code == EXEC_HI:
        return wave.exec_mask >> 32
    if code == 128:
        return 0
    if 129 <= code <= 192:
        return code - 128
    if 193 <= code <= 208:
        return (192 - code) & MASK32
    if code in FLOAT_CONSTANTS:
        return FLOAT_CONSTANTS[code][0]
    if code == SCC_CODE:
        return int(_defined(lane.scc, "scc"))
    if code == LITERAL:
        return inst.literal
    raise ModelError(f"operand code {code} is not modelled")


def read64(wave, lane, inst, code):
    if code < NUM_SGPRS:
        if code + 1 >= NUM_SGPRS:
            raise ModelError(f"s[{code}:{code + 1}] is out of range")
        return read32(wave, lane, inst, code) | read32(wave, lane, inst, code + 1) << 32
    if code == VCC_LO:
        return read32(wave, lane, inst, VCC_LO) | read32(wave, lane, inst, VCC_HI) << 32
    if code == EXEC_LO:
        return wave.exec_mask
    if code in FLOAT_CONSTANTS:
        return struct.unpack("<Q", struct.pack("<d", FLOAT_CONSTANTS[code][1]))[0]
    if 128 <= code <= 208:
        return s32(read32(wave, lane, inst, code)) & MASK64
    if code == LITERAL:
        return inst.literal
    raise ModelError(f"64-bit operand code {code} is not modelled")


def write32(lane, code, value):
    value &= MASK32
    if code < NUM_SGPRS:
        lane.sgpr[code] = value
    elif code == VCC_LO:
        lane.vcc_lo = value
    elif code == VCC_HI:
        lane.vcc_hi = value
    elif code == M0:
        lane.m0 = value
    else:
        raise ModelError(f"cannot write operand code {code}")


def write64(lane, index, code, value):
    value &= MASK64
    if code < NUM_SGPRS:
        if code + 1 >= NUM_SGPRS:
            raise ModelError(f"s[{code}:{code + 1}] is out of range")
        lane.sgpr[code] = value & MASK32
        lane.sgpr[code + 1] = value >> 32
    elif code == VCC_LO:
        lane.vcc_lo, lane.vcc_hi = value & MASK32, value >> 32
    elif code == EXEC_LO:
        # Each lane takes its own bit of the mask it computed.
        lane.exec = bool(value >> index & 1)
    else:
        raise ModelError(f"cannot write 64-bit operand code {code}")


HANDLERS = {}


def handler(*names):
    def register(function):
        for name in names:
            HANDLERS[name] = function
        return function
    return register


class Operands:
    """What a handler sees of one lane: sources, destination and SCC."""

    def __init__(self, wave, lane, index, inst):
        self.wave, self.lane, self.index, self.inst = wave, lane, index, inst

    def src(self, slot):
        return read32(self.wave, self.lane, self.inst, getattr(self.inst, f"ssrc{slot}"))

    def src64(self, slot):
        return read64(self.wave, self.lane, self.inst, getattr(self.inst, f"ssrc{slot}"))

    def dst(self):
        return read32(self.wave, self.lane, self.inst, self.inst.sdst)

    def dst64(self):
        return read64(self.wave, self.lane, self.inst, self.inst.sdst)

    def set(self, value):
        write32(self.lane, self.inst.sdst, value)

    def set64(self, value):
        write64(self.lane, self.index, self.inst.sdst, value)

    def scc(self):
        return int(_defined(self.lane.scc, "scc"))

    def set_scc(self, value):
        self.lane.scc = bool(value)

    def lane_bit(self, mask):
        return mask >> self.index & 1


# SOP2

@handler("S_ADD_U32")
def _(o):
    total = o.src(0) + o.src(1)
    o.set(total)
    o.set_scc(total > MASK32)


@handler("S_SUB_U32")
def _(o):
    a, b = o.src(0), o.src(1)
    o.set(a - b)
    o.set_scc(b > a)


@handler("S_ADD_I32", "S_SUB_I32")
def _(o):
    a, b = s32(o.src(0)), s32(o.src(1))
    exact = a + b if o.inst.name == "S_ADD_I32" else a - b
    o.set(exact)
    o.set_scc(exact != s32(exact))


@handler("S_ADDC_U32")
def _(o):
    total = o.src(0) + o.src(1) + o.scc()
    o.set(total)
    o.set_scc(total > MASK32)


@handler("S_SUBB_U32")
def _(o):
    a, b, borrow = o.src(0), o.src(1), o.scc()
    o.set(a - b - borrow)
    o.set_scc(b + borrow > a)


@handler("S_MIN_I32", "S_MIN_U32", "S_MAX_I32", "S_MAX_U32")
def _(o):
    a, b = o.src(0), o.src(1)
    key = s32 if o.inst.name.endswith("I32") else (lambda v: v)
    pick = min if o.inst.name.startswith("S_MIN") else max
    result = pick(a, b, key=key)
    o.set(result)
    o.set_scc(result == a)


@handler("S_CSELECT_B32")
def _(o):
    o.set(o.src(0) if o.scc() else o.src(1))


@handler("S_CSELECT_B64")
def _(o):
    o.set64(o.src64(0) if o.scc() else o.src64(1))


LOGIC = {
    "AND": lambda a, b, m: a & b, "OR": lambda a, b, m: a | b, "XOR": lambda a, b, m: a ^ b,
    "ANDN2": lambda a, b, m: a & ~b & m, "ORN2": lambda a, b, m: (a | ~b) & m,
    "NAND": lambda a, b, m: ~(a & b) & m, "NOR": lambda a, b, m: ~(a | b) & m,
    "XNOR": lambda a, b, m: ~(a ^ b) & m,
}


@handler(*(f"S_{op}_B32" for op in LOGIC))
def _(o):
    result = LOGIC[o.inst.name[2:-4]](o.src(0), o.src(1), MASK32)
    o.set(result)
    o.set_scc(result != 0)


@handler(*(f"S_{op}_B64" for op in LOGIC))
def _(o):
    result = LOGIC[o.inst.name[2:-4]](o.src64(0), o.src64(1), MASK64)
    o.set64(result)
    o.set_scc(o.lane_bit(result))


@handler("S_LSHL_B32", "S_LSHR_B32", "S_ASHR_I32", "S_LSHL_B64", "S_LSHR_B64", "S_ASHR_I64")
def _(o):
    wide = o.inst.name.endswith("64")
    value = o.src64(0) if wide else o.src(0)
    # The count is a 32-bit operand of which the low 5 (6) bits count.
    count = o.src(1) & (63 if wide else 31)
    if o.inst.name.startswith("S_LSHL"):
        result = value << count
    elif o.inst.name.startswith("S_LSHR"):
        result = value >> count
    else:
        result = (s64(value) if wide else s32(value)) >> count
    result &= MASK64 if wide else MASK32
    if wide:
        o.set64(result)
    else:
        o.set(result)
    o.set_scc(result != 0)


@handler("S_BFM_B32")
def _(o):
    o.set(((1 << (o.src(0) & 31)) - 1) << (o.src(1) & 31))


@handler("S_MUL_I32")
def _(o):
    o.set(s32(o.src(0)) * s32(o.src(1)))


@handler("S_BFE_U32", "S_BFE_I32")
def _(o):
    value, field = o.src(0), o.src(1)
    offset, width = field & 31, field >> 16 & 0x7F
    # A field running past bit 31 holds the bits that are there.
    width = min(width, 32 - offset)
    if width == 0:
        result = 0
    else:
        result = value >> offset & ((1 << width) - 1)
        if o.inst.name == "S_BFE_I32" and result >> (width - 1) & 1:
            result -= 1 << width
    o.set(result)
    o.set_scc(result != 0)


@handler("S_ABSDIFF_I32")
def _(o):
    result = abs(s32(o.src(0) - o.src(1)))
    o.set(result)
    o.set_scc(result & MASK32 != 0)


# SOP1

@handler("S_MOV_B32")
def _(o):
    o.set(o.src(0))


@handler("S_MOV_B64")
def _(o):
    o.set64(o.src64(0))


@handler("S_NOT_B32")
def _(o):
    result = ~o.src(0) & MASK32
    o.set(result)
    o.set_scc(result != 0)


@handler("S_NOT_B64")
def _(o):
    result = ~o.src64(0) & MASK64
    o.set64(result)
    o.set_scc(o.lane_bit(result))


@handler("S_WQM_B64")
def _(o):
    pass


@handler("S_BREV_B32")
def _(o):
    o.set(int(f"{o.src(0):032b}"[::-1], 2))


@handler("S_BCNT1_I32_B32", "S_BCNT1_I32_B64")
def _(o):
    value = o.src64(0) if o.inst.name.endswith("B64") else o.src(0)
    result = bin(value).count("1")
    o.set(result)
    o.set_scc(result != 0)


@handler("S_FF1_I32_B32", "S_FF1_I32_B64")
def _(o):
    value = o.src64(0) if o.inst.name.endswith("B64") else o.src(0)
    o.set((value & -value).bit_length() - 1 if value else MASK32)


@handler("S_FLBIT_I32_B32", "S_FLBIT_I32_B64")
def _(o):
    width = 64 if o.inst.name.endswith("B64") else 32
    value = o.src64(0) if width == 64 else o.src(0)
    o.set(width - value.bit_length() if value else MASK32)


@handler("S_BITSET0_B32", "S_BITSET1_B32")
def _(o):
    position = o.src(0) & 31
    base = o.dst() & ~(1 << position)
    o.set(base | int(o.inst.name[8]) << position)


@handler("S_BITSET0_B64", "S_BITSET1_B64")
def _(o):
    position = o.src(0) & 63
    base = o.dst64() & ~(1 << position)
    o.set64(base | int(o.inst.name[8]) << position)


@handler("S_GETPC_B64")
def _(o):
    o.set64(o.wave.next_pc)


@handler("S_AND_SAVEEXEC_B64", "S_ORN2_SAVEEXEC_B64")
def _(o):
    old = o.wave.exec_mask
    source = o.src64(0)
    o.set64(old)
    if o.inst.name == "S_AND_SAVEEXEC_B64":
        new = source & old
    else:
        new = (source | ~old) & MASK64
    o.lane.exec = bool(o.lane_bit(new))
    o.set_scc(o.lane.exec)


@handler("S_ABS_I32")
def _(o):
    result = abs(s32(o.src(0)))
    o.set(result)
    o.set_scc(result & MASK32 != 0)


# SOPK

def _simm16_signed(inst):
    return inst.simm16 - (1 << 16) if inst.simm16 & 0x8000 else inst.simm16


COMPARES = {
    "EQ": lambda a, b: a == b, "LG": lambda a, b: a != b, "GT": lambda a, b: a > b,
    "GE": lambda a, b: a >= b, "LT": lambda a, b: a < b, "LE": lambda a, b: a <= b,
}


@handler("S_MOVK_I32")
def _(o):
    o.set(_simm16_signed(o.inst))


@handler("S_CMOVK_I32")
def _(o):
    if o.scc():
        o.set(_simm16_signed(o.inst))


@handler(*(f"S_CMPK_{c}_{t}" for c in COMPARES for t in ("I32", "U32")))
def _(o):
    compare = COMPARES[o.inst.name[7:9]]
    if o.inst.name.endswith("I32"):
        o.set_scc(compare(s32(o.dst()), _simm16_signed(o.inst)))
    else:
        o.set_scc(compare(o.dst(), o.inst.simm16))


@handler("S_ADDK_I32")
def _(o):
    exact = s32(o.dst()) + _simm16_signed(o.inst)
    o.set(exact)
    o.set_scc(exact != s32(exact))


@handler("S_MULK_I32")
def _(o):
    o.set(s32(o.dst()) * _simm16_signed(o.inst))


# SOPC

@handler(*(f"S_CMP_{c}_{t}" for c in COMPARES for t in ("I32", "U32")))
def _(o):
    compare = COMPARES[o.inst.name[6:8]]
    a, b = o.src(0), o.src(1)
    if o.inst.name.endswith("I32"):
        a, b = s32(a), s32(b)
    o.set_scc(compare(a, b))


@handler("S_BITCMP0_B32", "S_BITCMP1_B32", "S_BITCMP0_B64", "S_BITCMP1_B64")
def _(o):
    if o.inst.name.endswith("B64"):
        bit = o.src64(0) >> (o.src(1) & 63) & 1
    else:
        bit = o.src(0) >> (o.src(1) & 31) & 1
    o.set_scc(bit == int(o.inst.name[8]))


# SMRD

def _smrd_byte_offset(o):
    inst = o.inst
    if inst.imm:
        return inst.offset * 4
    if inst.offset == LITERAL:
        return inst.literal * 4
    # A register offset counts bytes; reads are dword aligned.
    return read32(o.wave, o.lane, inst, inst.offset) & ~3


def _smrd_write(o, index, value):
    reg = o.inst.sdst + index
    if reg >= NUM_SGPRS:
        raise ModelError(f"s{reg} is out of range")
    o.lane.sgpr[reg] = value


def _dword_count(name):
    return 1 if name.endswith("DWORD") else int(name.rsplit("X", 1)[1])


@handler("S_LOAD_DWORD", "S_LOAD_DWORDX2", "S_LOAD_DWORDX4", "S_LOAD_DWORDX8",
         "S_LOAD_DWORDX16")
def _(o):
    base_reg = o.inst.sbase * 2
    base = read32(o.wave, o.lane, o.inst, base_reg)
    base |= read32(o.wave, o.lane, o.inst, base_reg + 1) << 32
    address = base + _smrd_byte_offset(o)
    for i in range(_dword_count(o.inst.name)):
        _smrd_write(o, i, o.wave.read_memory(address + 4 * i))


@handler("S_BUFFER_LOAD_DWORD", "S_BUFFER_LOAD_DWORDX2", "S_BUFFER_LOAD_DWORDX4",
         "S_BUFFER_LOAD_DWORDX8", "S_BUFFER_LOAD_DWORDX16")
def _(o):
    sharp = [read32(o.wave, o.lane, o.inst, o.inst.sbase * 2 + i) for i in range(4)]
    base = sharp[0] | (sharp[1] & 0xFFFF) << 32
    stride = sharp[1] >> 16 & 0x3FFF
    records = sharp[2]
    size = records if stride == 0 else records * stride
    offset = _smrd_byte_offset(o)
    for i in range(_dword_count(o.inst.name)):
        byte = offset + 4 * i
        # Reads past the buffer's range return zero.
        _smrd_write(o, i, 0 if byte >= size else o.wave.read_memory(base + byte))


@handler("S_MEMTIME")
def _(o):
    o.set64(o.wave.memtime)


def _uniform(wave, values, what):
    if len(set(values)) != 1:
        raise ModelError(f"{what} differs between lanes")
    return values[0]


MAX_STEPS = 100_000


def run_program(words, wave):
    """Runs the program from offset 0 to S_ENDPGM on `wave`."""
    program = decode(words)
    pc = 0
    for _ in range(MAX_STEPS):
        if pc not in program:
            raise ModelError(f"no instruction at {pc:#x}")
        inst = program[pc]
        wave.next_pc = pc + inst.length
        next_pc = wave.next_pc
        if inst.encoding == "SOPP":
            simm16 = _simm16_signed(inst)
            target = next_pc + simm16 * 4
            lanes = wave.lanes
            if inst.name == "S_ENDPGM":
                return
            if inst.name == "S_BRANCH":
                next_pc = target
            elif inst.name in ("S_CBRANCH_SCC0", "S_CBRANCH_SCC1"):
                scc = _uniform(wave, [_defined(lane.scc, "scc") for lane in lanes], "scc")
                if scc == (inst.name == "S_CBRANCH_SCC1"):
                    next_pc = target
            elif inst.name in ("S_CBRANCH_VCCZ", "S_CBRANCH_VCCNZ"):
                vcc_bits = [(_defined(lane.vcc_lo, "vcc_lo")
                             | _defined(lane.vcc_hi, "vcc_hi") << 32) >> index & 1
                            for index, lane in enumerate(lanes)]
                taken = inst.name == "S_CBRANCH_VCCNZ"
                if _uniform(wave, vcc_bits, "the lane's VCC bit") == taken:
                    next_pc = target
            elif inst.name in ("S_CBRANCH_EXECZ", "S_CBRANCH_EXECNZ"):
                if _uniform(wave, [lane.exec for lane in lanes], "EXEC") == (
                        inst.name == "S_CBRANCH_EXECNZ"):
                    next_pc = target
            elif inst.name == "S_SENDMSG":
                message, operation = inst.simm16 & 0xF, inst.simm16 >> 4 & 3
                if message == 2 and operation in (1, 2):
                    name = "EmitPrimitive" if operation == 1 else "EmitVertex"
                    wave.events.append((name, (1 << WAVE_LANES) - 1))
                elif not (message == 3 or (message == 2 and operation == 0)):
                    raise ModelError(f"S_SENDMSG {inst.simm16:#x} is not modelled")
        elif inst.name == "S_SETPC_B64":
            values = [read64(wave, lane, inst, inst.ssrc0) for lane in wave.lanes]
            next_pc = _uniform(wave, values, "the S_SETPC_B64 target") & ~3 & MASK32
        else:
            function = HANDLERS.get(inst.name)
            if function is None:
                raise ModelError(f"{inst.name} is not modelled")
            wave.exec_mask = wave.current_exec()
            for index, lane in enumerate(wave.lanes):
                function(Operands(wave, lane, index, inst))
        pc = next_pc
    raise ModelError("the program does not end")
