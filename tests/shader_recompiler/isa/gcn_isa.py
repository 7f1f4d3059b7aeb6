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

Buffer and export instructions run for the lanes in EXEC. There too the
model follows the translator where it departs from the hardware:
- BUFFER_ATOMIC_INC and _DEC add and subtract 1, without the wrap value;
- a dword at or past the buffer's range (its records, times the stride when
  that is not 0) reads 0 and is not written, the raw rule of the scalar
  buffer loads; ADDR64 is not modelled;
- typed accesses know the formats with 32-bit components and 8_8_8_8 unorm;
- exports convert as the pipeline state asks (number conversions, the
  8-bit export bias), in 32-bit float arithmetic, the 32-bit unorm
  conversion truncating.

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
    "MUBUF": {
        0: "BUFFER_LOAD_FORMAT_X", 1: "BUFFER_LOAD_FORMAT_XY", 2: "BUFFER_LOAD_FORMAT_XYZ",
        3: "BUFFER_LOAD_FORMAT_XYZW", 4: "BUFFER_STORE_FORMAT_X", 5: "BUFFER_STORE_FORMAT_XY",
        6: "BUFFER_STORE_FORMAT_XYZ", 7: "BUFFER_STORE_FORMAT_XYZW", 8: "BUFFER_LOAD_UBYTE",
        9: "BUFFER_LOAD_SBYTE", 10: "BUFFER_LOAD_USHORT", 11: "BUFFER_LOAD_SSHORT",
        12: "BUFFER_LOAD_DWORD", 13: "BUFFER_LOAD_DWORDX2", 14: "BUFFER_LOAD_DWORDX4",
        15: "BUFFER_LOAD_DWORDX3", 24: "BUFFER_STORE_BYTE", 26: "BUFFER_STORE_SHORT",
        28: "BUFFER_STORE_DWORD", 29: "BUFFER_STORE_DWORDX2", 30: "BUFFER_STORE_DWORDX4",
        31: "BUFFER_STORE_DWORDX3", 48: "BUFFER_ATOMIC_SWAP", 49: "BUFFER_ATOMIC_CMPSWAP",
        50: "BUFFER_ATOMIC_ADD", 51: "BUFFER_ATOMIC_SUB", 53: "BUFFER_ATOMIC_SMIN",
        54: "BUFFER_ATOMIC_UMIN", 55: "BUFFER_ATOMIC_SMAX", 56: "BUFFER_ATOMIC_UMAX",
        57: "BUFFER_ATOMIC_AND", 58: "BUFFER_ATOMIC_OR", 59: "BUFFER_ATOMIC_XOR",
        60: "BUFFER_ATOMIC_INC", 61: "BUFFER_ATOMIC_DEC", 62: "BUFFER_ATOMIC_FCMPSWAP",
        63: "BUFFER_ATOMIC_FMIN", 64: "BUFFER_ATOMIC_FMAX", 85: "BUFFER_ATOMIC_SMIN_X2",
        86: "BUFFER_ATOMIC_UMIN_X2", 87: "BUFFER_ATOMIC_SMAX_X2", 88: "BUFFER_ATOMIC_UMAX_X2",
    },
    "MTBUF": {
        0: "TBUFFER_LOAD_FORMAT_X", 1: "TBUFFER_LOAD_FORMAT_XY", 2: "TBUFFER_LOAD_FORMAT_XYZ",
        3: "TBUFFER_LOAD_FORMAT_XYZW", 4: "TBUFFER_STORE_FORMAT_X", 5: "TBUFFER_STORE_FORMAT_XY",
        6: "TBUFFER_STORE_FORMAT_XYZ", 7: "TBUFFER_STORE_FORMAT_XYZW",
    },
    "EXP": {0: "EXP"},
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


def _second_word(words, index):
    if index + 1 >= len(words):
        raise ModelError("a 64-bit instruction past the end of the program")
    return words[index + 1]


def decode_mubuf(words, index):
    w, w1 = words[index], _second_word(words, index)
    return Inst("MUBUF", _name("MUBUF", bits(w, 24, 18)), 8, offset=bits(w, 11, 0),
                offen=bits(w, 12, 12), idxen=bits(w, 13, 13), glc=bits(w, 14, 14),
                addr64=bits(w, 15, 15), vaddr=bits(w1, 7, 0), vdata=bits(w1, 15, 8),
                srsrc=bits(w1, 20, 16), slc=bits(w1, 22, 22), soffset=bits(w1, 31, 24),
                dfmt=None, nfmt=None, literal=None)


def decode_mtbuf(words, index):
    w, w1 = words[index], _second_word(words, index)
    return Inst("MTBUF", _name("MTBUF", bits(w, 18, 16)), 8, offset=bits(w, 11, 0),
                offen=bits(w, 12, 12), idxen=bits(w, 13, 13), glc=bits(w, 14, 14),
                addr64=bits(w, 15, 15), dfmt=bits(w, 22, 19), nfmt=bits(w, 25, 23),
                vaddr=bits(w1, 7, 0), vdata=bits(w1, 15, 8), srsrc=bits(w1, 20, 16),
                slc=bits(w1, 22, 22), soffset=bits(w1, 31, 24), literal=None)


def decode_exp(words, index):
    w, w1 = words[index], _second_word(words, index)
    return Inst("EXP", "EXP", 8, en=bits(w, 3, 0), target=bits(w, 9, 4),
                compr=bits(w, 10, 10), vm=bits(w, 12, 12),
                vsrc=[bits(w1, 8 * i + 7, 8 * i) for i in range(4)])


# (mask, pattern, decoder), tested in order on the first word.
DECODERS = [
    (0xFC000000, 0xE0000000, decode_mubuf),
    (0xFC000000, 0xE8000000, decode_mtbuf),
    (0xFC000000, 0xF8000000, decode_exp),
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
        self.outputs = {}  # (attribute, component): F32 bits


def _defined(value, what):
    if value is None:
        raise ModelError(f"{what} is read before it is written")
    return value


class Pipeline:
    """The pipeline state a program runs under: a compute stage, or a
    fragment stage with its colour-buffer export descriptions (each a tuple
    data format, number format, number conversion, export format and four
    component selectors), its MRTZ export format and component mask, dual-
    source blending and the host's 8-bit export bias."""

    def __init__(self):
        self.stage = "compute"
        self.color_buffers = {}
        self.z_format = 0
        self.mrtz_mask = 0
        self.dual_source_blend = False
        self.export_bias = False


class Wave:
    """A 64-lane wave with its inputs: user data in SGPR 0 onwards, in a
    compute stage the lane index in VGPR 0 (VGPRs 1 and 2 zero), further
    VGPRs set beforehand ({register: per-lane values}), memory and the
    clock. Exports land in each lane's `outputs`."""

    def __init__(self, user_data, memory=None, memtime=0, vgprs=None, pipeline=None):
        self.pipeline = pipeline or Pipeline()
        self.lanes = [Lane() for _ in range(WAVE_LANES)]
        for index, lane in enumerate(self.lanes):
            lane.exec = True
            for reg, word in enumerate(user_data):
                lane.sgpr[reg] = word & MASK32
            for reg, values in (vgprs or {}).items():
                lane.vgpr[reg] = values[index] & MASK32
            if self.pipeline.stage == "compute":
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

    def write_memory(self, address, value):
        self.memory[address & MASK64] = value & MASK32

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

# 32-bit float arithmetic: each result rounded to the nearest float.

def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def float_of(word):
    return struct.unpack("<f", struct.pack("<I", word & MASK32))[0]


def bits_of(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def to_int(value, signed):
    """A float truncated to a 32-bit integer; out of range is undefined."""
    low, high = (-(1 << 31), (1 << 31) - 1) if signed else (0, MASK32)
    if value != value or not low <= int(value) <= high:
        raise ModelError(f"conversion of {value} to a 32-bit integer is undefined")
    return int(value) & MASK32


# MUBUF and MTBUF

def _vgpr(o, reg):
    if reg >= NUM_VGPRS:
        raise ModelError(f"v{reg} is out of range")
    return _defined(o.lane.vgpr[reg], f"v{reg}")


def _set_vgpr(o, reg, value):
    if reg >= NUM_VGPRS:
        raise ModelError(f"v{reg} is out of range")
    o.lane.vgpr[reg] = value & MASK32


def _buffer_sharp(o):
    first = o.inst.srsrc * 4
    if first + 3 >= NUM_SGPRS:
        raise ModelError(f"s[{first}:{first + 3}] is out of range")
    words = [_defined(o.lane.sgpr[first + i], f"s{first + i}") for i in range(4)]
    stride = words[1] >> 16 & 0x3FFF
    return {"base": words[0] | (words[1] & 0xFFFF) << 32, "stride": stride,
            "range": words[2] if stride == 0 else words[2] * stride, "word3": words[3]}


def _buffer_offset(o, sharp):
    """The byte offset from the buffer's base: scalar offset + OFFSET +
    per-lane offset + index * stride."""
    inst = o.inst
    if inst.addr64:
        raise ModelError("ADDR64 is not modelled")
    index = _vgpr(o, inst.vaddr) if inst.idxen else 0
    lane_offset = _vgpr(o, inst.vaddr + inst.idxen) if inst.offen else 0
    soffset = read32(o.wave, o.lane, inst, inst.soffset)
    return soffset + inst.offset + lane_offset + index * sharp["stride"]


def _buffer_address(o, sharp, byte, size):
    offset = _buffer_offset(o, sharp) + byte
    if offset % size:
        raise ModelError(f"{o.inst.name} at byte {offset:#x} of its buffer is misaligned")
    return None if offset >= sharp["range"] else sharp["base"] + offset


def _buffer_read(o, sharp, byte, size):
    address = _buffer_address(o, sharp, byte, size)
    if address is None:
        return 0
    word = o.wave.read_memory(address & ~3)
    return word >> (address % 4 * 8) & ((1 << (8 * size)) - 1)


def _buffer_write(o, sharp, byte, size, value):
    address = _buffer_address(o, sharp, byte, size)
    if address is None:
        return
    if size == 4:
        o.wave.write_memory(address, value)
        return
    shift = address % 4 * 8
    mask = ((1 << (8 * size)) - 1) << shift
    word = o.wave.read_memory(address & ~3)
    o.wave.write_memory(address & ~3, word & ~mask | value << shift & mask)


# Typed formats: data format to component count, for the 32-bit component
# formats; 10 (8_8_8_8) with number format 0 (unorm).
FORMAT_COMPONENTS = {4: 1, 11: 2, 13: 3, 14: 4}


def _typed_format(o, sharp):
    inst = o.inst
    if inst.encoding == "MTBUF":
        dfmt, nfmt = inst.dfmt, inst.nfmt
    else:
        dfmt, nfmt = sharp["word3"] >> 15 & 0xF, sharp["word3"] >> 12 & 7
    one = 1 if nfmt in (4, 5) else 0x3F800000
    if dfmt in FORMAT_COMPONENTS:
        return FORMAT_COMPONENTS[dfmt], False, one
    if dfmt == 10 and nfmt == 0:
        return 4, True, one
    raise ModelError(f"typed buffer format {dfmt}/{nfmt} is not modelled")


def _count(name):
    if "FORMAT" in name:
        return len(name.rsplit("_", 1)[1])
    return 1 if name.endswith(("DWORD", "BYTE", "SHORT")) else int(name.rsplit("X", 1)[1])


@handler(*(f"{p}BUFFER_LOAD_FORMAT_{c}" for p in ("", "T") for c in ("X", "XY", "XYZ", "XYZW")))
def _(o):
    sharp = _buffer_sharp(o)
    components, unorm8, one = _typed_format(o, sharp)
    texel = [0, 0, 0, one]
    if unorm8:
        packed = _buffer_read(o, sharp, 0, 4)
        texel = [bits_of(f32((packed >> (8 * i) & 0xFF) / 255)) for i in range(4)]
    else:
        for i in range(components):
            texel[i] = _buffer_read(o, sharp, 4 * i, 4)
    for i in range(_count(o.inst.name)):
        selector = sharp["word3"] >> (3 * i) & 7
        if selector in (2, 3):
            raise ModelError(f"buffer component selector {selector} is undefined")
        value = {0: 0, 1: one}.get(selector) if selector < 4 else texel[selector - 4]
        _set_vgpr(o, o.inst.vdata + i, value)


@handler(*(f"{p}BUFFER_STORE_FORMAT_{c}" for p in ("", "T") for c in ("X", "XY", "XYZ", "XYZW")))
def _(o):
    sharp = _buffer_sharp(o)
    components, unorm8, _one = _typed_format(o, sharp)
    count = _count(o.inst.name)
    texel = [_vgpr(o, o.inst.vdata + i) if i < count else 0 for i in range(4)]
    if unorm8:
        packed = 0
        for i, word in enumerate(texel):
            value = float_of(word)
            if value != value:
                raise ModelError("NaN stored to an 8-bit unorm buffer")
            packed |= int(f32(min(max(value, 0.0), 1.0) * 255) + 0.5) << (8 * i)
        _buffer_write(o, sharp, 0, 4, packed)
        return
    for i in range(components):
        _buffer_write(o, sharp, 4 * i, 4, texel[i])


@handler("BUFFER_LOAD_UBYTE", "BUFFER_LOAD_SBYTE", "BUFFER_LOAD_USHORT", "BUFFER_LOAD_SSHORT")
def _(o):
    size = 1 if o.inst.name.endswith("BYTE") else 2
    value = _buffer_read(o, _buffer_sharp(o), 0, size)
    if o.inst.name[12] == "S" and value >> (8 * size - 1):
        value -= 1 << (8 * size)
    _set_vgpr(o, o.inst.vdata, value)


@handler(*(f"BUFFER_LOAD_DWORD{n}" for n in ("", "X2", "X3", "X4")))
def _(o):
    sharp = _buffer_sharp(o)
    for i in range(_count(o.inst.name)):
        _set_vgpr(o, o.inst.vdata + i, _buffer_read(o, sharp, 4 * i, 4))


@handler("BUFFER_STORE_BYTE", "BUFFER_STORE_SHORT",
         *(f"BUFFER_STORE_DWORD{n}" for n in ("", "X2", "X3", "X4")))
def _(o):
    sharp = _buffer_sharp(o)
    size = {"BYTE": 1, "SHORT": 2}.get(o.inst.name[13:], 4)
    for i in range(_count(o.inst.name)):
        _buffer_write(o, sharp, 4 * i, size, _vgpr(o, o.inst.vdata + i))


ATOMICS = {
    "SWAP": lambda old, data, cmp: data,
    "CMPSWAP": lambda old, data, cmp: data if old == cmp else old,
    "ADD": lambda old, data, cmp: old + data,
    "SMIN": lambda old, data, cmp: min(s32(old), s32(data)),
    "UMIN": lambda old, data, cmp: min(old, data),
    "SMAX": lambda old, data, cmp: max(s32(old), s32(data)),
    "UMAX": lambda old, data, cmp: max(old, data),
    "AND": lambda old, data, cmp: old & data,
    "OR": lambda old, data, cmp: old | data,
    "XOR": lambda old, data, cmp: old ^ data,
    "INC": lambda old, data, cmp: old + 1,
    "DEC": lambda old, data, cmp: old - 1,
    "FCMPSWAP": lambda old, data, cmp: data if float_of(old) == float_of(cmp) else old,
    "FMIN": lambda old, data, cmp: bits_of(min(float_of(old), float_of(data))),
    "FMAX": lambda old, data, cmp: bits_of(max(float_of(old), float_of(data))),
}
ATOMICS_X2 = {
    "SMIN": lambda old, data: min(s64(old), s64(data)),
    "UMIN": min,
    "SMAX": lambda old, data: max(s64(old), s64(data)),
    "UMAX": max,
}


@handler(*(f"BUFFER_ATOMIC_{op}" for op in ATOMICS))
def _(o):
    sharp = _buffer_sharp(o)
    vdata = o.inst.vdata
    operation = ATOMICS[o.inst.name[14:]]
    takes_data = o.inst.name[14:] not in ("INC", "DEC")
    data = _vgpr(o, vdata) if takes_data else 0
    cmp = _vgpr(o, vdata + 1) if "CMPSWAP" in o.inst.name else 0
    old = _buffer_read(o, sharp, 0, 4)
    _buffer_write(o, sharp, 0, 4, operation(old, data, cmp) & MASK32)
    if o.inst.glc:
        _set_vgpr(o, vdata, old)


@handler(*(f"BUFFER_ATOMIC_{op}_X2" for op in ATOMICS_X2))
def _(o):
    sharp = _buffer_sharp(o)
    vdata = o.inst.vdata
    data = _vgpr(o, vdata) | _vgpr(o, vdata + 1) << 32
    old = _buffer_read(o, sharp, 0, 4) | _buffer_read(o, sharp, 4, 4) << 32
    new = ATOMICS_X2[o.inst.name[14:-3]](old, data) & MASK64
    _buffer_write(o, sharp, 0, 4, new & MASK32)
    _buffer_write(o, sharp, 4, 4, new >> 32)
    if o.inst.glc:
        _set_vgpr(o, vdata, old & MASK32)
        _set_vgpr(o, vdata + 1, old >> 32)


# EXP

EXPORT_BIAS = f32(7.8431376e-6)
BELOW_ONE = f32(0.99999994)


def _unpack_halves(word, export_format):
    """The two 16-bit halves of a compressed export as floats' bits, by
    export format: 4 half float, 5 unorm, 6 snorm, 7 uint, 8 sint (integers
    keep their bits)."""
    halves = [word & 0xFFFF, word >> 16]
    if export_format == 4:
        return [bits_of(struct.unpack("<e", struct.pack("<H", h))[0]) for h in halves]
    if export_format == 5:
        return [bits_of(f32(h / 65535)) for h in halves]
    if export_format == 6:
        signed = [h - 0x10000 if h & 0x8000 else h for h in halves]
        return [bits_of(max(f32(h / 32767), -1.0)) for h in signed]
    if export_format == 7:
        return halves
    if export_format == 8:
        return [(h - 0x10000 if h & 0x8000 else h) & MASK32 for h in halves]
    raise ModelError(f"compressed export format {export_format} is not modelled")


def _uncompressed_mask(en, export_format):
    masks = {1: 0x1, 2: 0x3, 3: 0x9, 9: 0xF}
    if export_format not in masks:
        raise ModelError(f"uncompressed export format {export_format} is not modelled")
    return en & masks[export_format]


def _convert_for_target(word, conversion):
    """The value a host format that stands in for the guest's takes."""
    x = float_of(word)
    if conversion == 0:
        return word
    if conversion in (1, 2):
        return to_int(x, conversion == 2)
    if conversion == 3:
        return bits_of(f32(f32(x + 1.0) / 2.0))
    if conversion in (4, 5):
        scale = 255.0 if conversion == 4 else 65535.0
        scaled = f32(min(max(x, -1.0), 1.0) * scale)
        return to_int(f32(f32(scaled - 1.0) / 2.0), True)
    if conversion == 6:
        if x >= 1.0:
            return MASK32
        return to_int(f32(min(max(x, 0.0), BELOW_ONE) * 4294967296.0), False)
    raise ModelError(f"number conversion {conversion} has no write form")


def _export_components(o, compressed_format, mask_of):
    """Components 0 to 3 of an export (None when absent)."""
    inst = o.inst
    components = [None] * 4
    if inst.compr:
        for half in range(2):
            if inst.en >> (2 * half) & 1:
                unpacked = _unpack_halves(_vgpr(o, inst.vsrc[half]), compressed_format)
                components[2 * half:2 * half + 2] = unpacked
        return components
    mask = mask_of()
    for i in range(4):
        if mask >> i & 1:
            components[i] = _vgpr(o, inst.vsrc[i])
    return components


def _export_render_target(o):
    pipeline = o.wave.pipeline
    target = o.inst.target
    record = pipeline.color_buffers.get(
        0 if target == 1 and pipeline.dual_source_blend else target, (0, 0, 0, 0, 4, 5, 6, 7))
    dfmt, nfmt, conversion, export_format = record[:4]
    swizzle = record[4:]
    if export_format == 0 or o.inst.en == 0:
        return
    components = _export_components(o, export_format,
                                    lambda: _uncompressed_mask(o.inst.en, export_format))
    bias = pipeline.export_bias and nfmt in (0, 1, 9) and dfmt in (1, 3, 10)
    for j, selector in enumerate(swizzle):
        value = components[j if selector < 4 else selector - 4]
        if value is None:
            continue
        value = _convert_for_target(value, conversion)
        if bias:
            value = bits_of(f32(float_of(value) - EXPORT_BIAS))
        o.lane.outputs[(target, j)] = value


# MRTZ components in order: depth, stencil reference, sample mask, alpha
# (the null attribute).
MRTZ_OUTPUTS = (8, 94, 95, 9)


def _export_depth(o):
    pipeline = o.wave.pipeline
    if o.inst.en == 0:
        return
    components = _export_components(
        o, pipeline.z_format,
        lambda: _uncompressed_mask(o.inst.en & pipeline.mrtz_mask, pipeline.z_format))
    if o.inst.compr:
        # The second register gives only its low half, the sample mask.
        components[3] = None
    for value, attribute in zip(components, MRTZ_OUTPUTS):
        if value is not None:
            o.lane.outputs[(attribute, 0)] = value


@handler("EXP")
def _(o):
    inst = o.inst
    if o.wave.pipeline.stage != "fragment":
        raise ModelError("exports are modelled in fragment programs only")
    if inst.target <= 7:
        _export_render_target(o)
    elif inst.target == 8:
        _export_depth(o)
    elif inst.compr:
        raise ModelError("compressed export to a target that is not a colour")
    else:
        for i in range(4):
            if inst.en >> i & 1:
                o.lane.outputs[(inst.target, i)] = _vgpr(o, inst.vsrc[i])


def _uniform(wave, values, what):
    if len(set(values)) != 1:
        raise ModelError(f"{what} differs between lanes")
    return values[0]


# Encodings whose instructions run only for the lanes in EXEC.
VECTOR_ENCODINGS = ("MUBUF", "MTBUF", "EXP")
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
            vector = inst.encoding in VECTOR_ENCODINGS
            for index, lane in enumerate(wave.lanes):
                if not vector or lane.exec:
                    function(Operands(wave, lane, index, inst))
        pc = next_pc
    raise ModelError("the program does not end")
