"""A model of the GCN (Sea Islands) instruction set for tests.

It decodes little-endian instruction words and runs them on one wave of 64
lanes, instruction by instruction as AMD's public Sea Islands ISA reference
describes them. It is the oracle the translator's tests compare against, so it
shares no code with the translator.

A program runs on a Wave, which sees it as the translated program runs it
(what follows), or on a HardwareWave, one wave as the hardware runs it, with
EXEC and VCC as the wave's 64-bit masks (its rules are at the end of this
file), for the tests that run translated programs on a device.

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

Vector ALU instructions run in every lane whatever EXEC holds, as the
translated program runs them; the Vector ALU section lists the model's other
choices for them. V_READFIRSTLANE_B32 so reads lane 0. Branches on VCC and EXEC test the lane's own bit, as the
translated program does; the hardware tests the whole mask against zero. A
branch whose condition differs between lanes is refused, so the programs the
model runs branch alike on both readings.

Buffer and export instructions run for the lanes in EXEC. There too the
model follows the translator where it departs from the hardware:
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

import math
import struct
from fractions import Fraction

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

    def write_exec(self, index, mask):
        # Each lane takes its own bit of the mask it computed.
        self.exec = bool(mask >> index & 1)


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
    VGPRs set beforehand ({register: per-lane values}), memory, the clock and
    the number of VGPRs the program allocates. Exports land in each lane's
    `outputs`."""

    def __init__(self, user_data, memory=None, memtime=0, vgprs=NUM_VGPRS, pipeline=None,
                 initial_vgprs=None):
        self.pipeline = pipeline or Pipeline()
        self.lanes = [Lane() for _ in range(WAVE_LANES)]
        for index, lane in enumerate(self.lanes):
            lane.exec = True
            for reg, word in enumerate(user_data):
                lane.sgpr[reg] = word & MASK32
            for reg, values in (initial_vgprs or {}).items():
                lane.vgpr[reg] = values[index] & MASK32
            if self.pipeline.stage == "compute":
                lane.vgpr[0:3] = [index, 0, 0]
        self.memory = dict(memory or {})
        self.lds = {}  # byte address: byte
        self.memtime = memtime
        self.vgprs = vgprs
        self.events = []  # (name, lane mask)
        self.exec_mask = 0  # EXEC as read during the current instruction
        # Lane index -> bit of the mask a vector instruction writes.
        self.mask_bits = {}
        self.mask_to_exec = False

    def read_memory(self, address):
        address &= MASK64
        if address not in self.memory:
            raise ModelError(f"read of unmapped memory at {address:#x}")
        return self.memory[address]

    def write_memory(self, address, value):
        self.memory[address & MASK64] = value & MASK32

    def current_exec(self):
        return sum(1 << index for index, lane in enumerate(self.lanes) if lane.exec)

    # What run_program asks of the wave, where the two views differ.
    flushes_denormals32 = False

    def handler(self, name):
        return HANDLERS.get(name)

    def running_lanes(self, inst):
        """(index, lane) of the lanes an instruction runs in."""
        exec_only = inst.encoding in EXEC_ENCODINGS
        return [(index, lane) for index, lane in enumerate(self.lanes)
                if not exec_only or lane.exec]

    def branch_taken(self, name):
        """Whether a conditional branch is taken. Each lane tests its own SCC
        or bit of VCC or EXEC; the lanes must agree."""
        lanes = self.lanes
        if name in ("S_CBRANCH_SCC0", "S_CBRANCH_SCC1"):
            scc = _uniform(self, [_defined(lane.scc, "scc") for lane in lanes], "scc")
            return scc == (name == "S_CBRANCH_SCC1")
        if name in ("S_CBRANCH_VCCZ", "S_CBRANCH_VCCNZ"):
            vcc_bits = [(_defined(lane.vcc_lo, "vcc_lo")
                         | _defined(lane.vcc_hi, "vcc_hi") << 32) >> index & 1
                        for index, lane in enumerate(lanes)]
            return _uniform(self, vcc_bits, "the lane's VCC bit") == (name == "S_CBRANCH_VCCNZ")
        return _uniform(self, [lane.exec for lane in lanes], "EXEC") == (
            name == "S_CBRANCH_EXECNZ")

    def write_masks(self, inst):
        """Writes the lane mask the lanes of a vector instruction assembled."""
        if not self.mask_bits:
            return
        mask = sum(1 << index for index, bit in self.mask_bits.items() if bit)
        for index, lane in enumerate(self.lanes):
            if self.mask_to_exec:
                lane.exec = bool(mask >> index & 1)
            write64(lane, index, inst.sdst, mask)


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
        lane.write_exec(index, value)
    else:
        raise ModelError(f"cannot write 64-bit operand code {code}")


def registrar(table):
    """A decorator that enters its function in `table` under each name."""
    def names_of(*names):
        def register(function):
            for name in names:
                table[name] = function
            return function
        return register
    return names_of


HANDLERS = {}
handler = registrar(HANDLERS)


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


# Vector ALU.
#
# A vector instruction runs in every lane, whatever EXEC holds, as the
# translated program runs it; V_CMPX narrows EXEC for the branches that
# follow. A lane mask written by a compare or a carry is assembled from all
# lanes and written when every lane has run, so a lane reads the mask as it
# was before the instruction.
#
# Floats follow the ISA reference with three choices where the host decides:
# denormals are kept (the hardware's MODE register may flush them), a NaN
# computed by arithmetic is the quiet NaN 0x7FC00000 (0x7FF8000000000000 for
# doubles, 0x7E00 for halves) whatever the operands' payloads, and the
# reciprocals, square roots, exponentials, logarithms, sines and cosines are
# exact to the last bit, where the hardware's are within an ulp: the programs
# use operands whose results are exact. Where the translator departs from the
# reference on purpose the model follows it: the clamp, flag and legacy forms
# of V_LOG, V_RCP and V_RSQ act as their plain forms, and M0-relative moves
# past the allocated VGPRs read VGPR 0 and write nothing.

QNAN16, QNAN32, QNAN64 = 0x7E00, 0x7FC00000, 0x7FF8000000000000
SIGN32, SIGN64 = 0x80000000, 1 << 63
# (mantissa bits, exponent bits)
HALF, SINGLE = (10, 5), (23, 8)


def f32_value(word):
    return struct.unpack("<f", struct.pack("<I", word & MASK32))[0]


def f64_value(word):
    return struct.unpack("<d", struct.pack("<Q", word & MASK64))[0]


def f16_value(word):
    return struct.unpack("<e", struct.pack("<H", word & 0xFFFF))[0]


def round_fraction(value, fmt, toward_zero=False):
    """The bits of the binary float of format `fmt` nearest to the exact
    `value` (ties to even), or the next one toward zero."""
    mant, exp_bits = fmt
    bias = (1 << (exp_bits - 1)) - 1
    sign = (1 << (mant + exp_bits)) if value < 0 else 0
    value = abs(value)
    if value == 0:
        return sign
    exponent = value.numerator.bit_length() - value.denominator.bit_length()
    if Fraction(2) ** exponent > value:
        exponent -= 1
    exponent = max(exponent, 1 - bias)
    scaled = value / Fraction(2) ** (exponent - mant)
    significand = scaled.numerator // scaled.denominator
    rest = scaled - significand
    if not toward_zero and (rest > Fraction(1, 2) or (rest == Fraction(1, 2) and significand & 1)):
        significand += 1
    if significand >> (mant + 1):
        significand >>= 1
        exponent += 1
    if exponent > bias:
        if toward_zero:
            return sign | ((1 << exp_bits) - 2) << mant | ((1 << mant) - 1)
        return sign | ((1 << exp_bits) - 1) << mant
    if significand < 1 << mant:
        return sign | significand
    return sign | (exponent + bias) << mant | (significand - (1 << mant))


def f32_bits(value):
    """Rounds a float (a double) or an exact Fraction to binary32."""
    if isinstance(value, Fraction):
        return round_fraction(value, SINGLE)
    if math.isnan(value):
        return QNAN32
    try:
        return struct.unpack("<I", struct.pack("<f", value))[0]
    except OverflowError:
        return 0xFF800000 if value < 0 else 0x7F800000


def rounded32(value):
    """A float (a double) or an exact Fraction rounded to binary32."""
    return f32_value(f32_bits(value))


def f64_bits(value):
    try:
        value = float(value)
    except OverflowError:
        value = math.inf if value > 0 else -math.inf
    if math.isnan(value):
        return QNAN64
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def f16_bits(value, toward_zero=False):
    if math.isnan(value):
        return QNAN16
    if value == 0:
        return 0x8000 if math.copysign(1, value) < 0 else 0
    if math.isinf(value):
        return 0xFC00 if value < 0 else 0x7C00
    return round_fraction(Fraction(value), HALF, toward_zero)


def fused(a, b, c, to_bits):
    """a * b + c rounded once."""
    if any(math.isnan(v) for v in (a, b, c)) or math.isinf(a) or math.isinf(b):
        return to_bits(a * b + c)
    if math.isinf(c):
        return to_bits(c)
    exact = Fraction(a) * Fraction(b) + Fraction(c)
    if exact == 0:
        # An exact zero is -0 only when both addends are negative zeros.
        negative = a * b == 0 and math.copysign(1, a) * math.copysign(1, b) < 0 \
            and c == 0 and math.copysign(1, c) < 0
        return to_bits(-0.0 if negative else 0.0)
    return to_bits(exact)


def integral(value, function):
    """floor, ceil, trunc or round-half-even of a float, keeping the sign of
    a zero result and passing infinities and NaN through."""
    if not math.isfinite(value):
        return value
    result = float(function(value))
    return math.copysign(0.0, value) if result == 0 else result


FLOAT_CONDITIONS = ("F", "LT", "EQ", "LE", "GT", "LG", "GE", "O", "U", "NGE", "NLG", "NGT",
                    "NLE", "NEQ", "NLT", "TRU")
INT_CONDITIONS = ("F", "LT", "EQ", "LE", "GT", "NE", "GE", "T")
# (first opcode, type); the V_CMPX_ run follows 16 opcodes later.
COMPARE_RUNS = ((0, "F32"), (32, "F64"), (128, "I32"), (160, "I64"), (192, "U32"), (224, "U64"))


def _compare_names():
    names = {136: "V_CMP_CLASS_F32", 152: "V_CMPX_CLASS_F32"}
    for first, kind in COMPARE_RUNS:
        conditions = FLOAT_CONDITIONS if kind.startswith("F") else INT_CONDITIONS
        for offset, prefix in ((0, "V_CMP"), (16, "V_CMPX")):
            for i, cond in enumerate(conditions):
                names[first + offset + i] = f"{prefix}_{cond}_{kind}"
    return names


OPCODE_NAMES["VOPC"] = _compare_names()
OPCODE_NAMES["VOP2"] = {
    0: "V_CNDMASK_B32", 3: "V_ADD_F32", 4: "V_SUB_F32", 5: "V_SUBREV_F32",
    6: "V_MAC_LEGACY_F32", 7: "V_MUL_LEGACY_F32", 8: "V_MUL_F32", 9: "V_MUL_I32_I24",
    11: "V_MUL_U32_U24", 13: "V_MIN_LEGACY_F32", 14: "V_MAX_LEGACY_F32", 15: "V_MIN_F32",
    16: "V_MAX_F32", 17: "V_MIN_I32", 18: "V_MAX_I32", 19: "V_MIN_U32", 20: "V_MAX_U32",
    21: "V_LSHR_B32", 22: "V_LSHRREV_B32", 23: "V_ASHR_I32", 24: "V_ASHRREV_I32",
    25: "V_LSHL_B32", 26: "V_LSHLREV_B32", 27: "V_AND_B32", 28: "V_OR_B32", 29: "V_XOR_B32",
    30: "V_BFM_B32", 31: "V_MAC_F32", 32: "V_MADMK_F32", 33: "V_MADAK_F32",
    34: "V_BCNT_U32_B32", 35: "V_MBCNT_LO_U32_B32", 36: "V_MBCNT_HI_U32_B32",
    37: "V_ADD_I32", 38: "V_SUB_I32", 39: "V_SUBREV_I32", 40: "V_ADDC_U32", 41: "V_SUBB_U32",
    42: "V_SUBBREV_U32", 43: "V_LDEXP_F32", 45: "V_CVT_PKNORM_I16_F32",
    46: "V_CVT_PKNORM_U16_F32", 47: "V_CVT_PKRTZ_F16_F32", 48: "V_CVT_PK_U16_U32",
    49: "V_CVT_PK_I16_I32", 1: "V_READLANE_B32", 2: "V_WRITELANE_B32",
}
OPCODE_NAMES["VOP1"] = {
    0: "V_NOP", 1: "V_MOV_B32", 2: "V_READFIRSTLANE_B32", 3: "V_CVT_I32_F64", 4: "V_CVT_F64_I32", 5: "V_CVT_F32_I32",
    6: "V_CVT_F32_U32", 7: "V_CVT_U32_F32", 8: "V_CVT_I32_F32", 10: "V_CVT_F16_F32",
    11: "V_CVT_F32_F16", 12: "V_CVT_RPI_I32_F32", 13: "V_CVT_FLR_I32_F32",
    14: "V_CVT_OFF_F32_I4", 15: "V_CVT_F32_F64", 16: "V_CVT_F64_F32", 17: "V_CVT_F32_UBYTE0",
    18: "V_CVT_F32_UBYTE1", 19: "V_CVT_F32_UBYTE2", 20: "V_CVT_F32_UBYTE3",
    22: "V_CVT_F64_U32", 26: "V_FLOOR_F64", 32: "V_FRACT_F32", 33: "V_TRUNC_F32",
    34: "V_CEIL_F32", 35: "V_RNDNE_F32", 36: "V_FLOOR_F32", 37: "V_EXP_F32",
    38: "V_LOG_CLAMP_F32", 39: "V_LOG_F32", 40: "V_RCP_CLAMP_F32", 41: "V_RCP_LEGACY_F32",
    42: "V_RCP_F32", 43: "V_RCP_IFLAG_F32", 44: "V_RSQ_CLAMP_F32", 45: "V_RSQ_LEGACY_F32",
    46: "V_RSQ_F32", 47: "V_RCP_F64", 51: "V_SQRT_F32", 53: "V_SIN_F32", 54: "V_COS_F32",
    55: "V_NOT_B32", 56: "V_BFREV_B32", 57: "V_FFBH_U32", 58: "V_FFBL_B32", 59: "V_FFBH_I32",
    60: "V_FREXP_EXP_I32_F64", 61: "V_FREXP_MANT_F64", 62: "V_FRACT_F64",
    63: "V_FREXP_EXP_I32_F32", 64: "V_FREXP_MANT_F32", 66: "V_MOVRELD_B32",
    67: "V_MOVRELS_B32", 68: "V_MOVRELSD_B32",
}
# The VOP3 opcode space: VOPC at 0, VOP2 at 256, the VOP3-only opcodes from
# 320, VOP1 at 384; the six three-operand integer forms of later chips at
# their numbers with the opcode's tenth bit (word bit 16) set.
OPCODE_NAMES["VOP3"] = {
    **OPCODE_NAMES["VOPC"],
    **{256 + n: name for n, name in OPCODE_NAMES["VOP2"].items()},
    **{384 + n: name for n, name in OPCODE_NAMES["VOP1"].items()},
    320: "V_MAD_LEGACY_F32", 321: "V_MAD_F32", 322: "V_MAD_I32_I24", 323: "V_MAD_U32_U24",
    324: "V_CUBEID_F32", 325: "V_CUBESC_F32", 326: "V_CUBETC_F32", 327: "V_CUBEMA_F32",
    328: "V_BFE_U32", 329: "V_BFE_I32", 330: "V_BFI_B32", 331: "V_FMA_F32", 332: "V_FMA_F64",
    334: "V_ALIGNBIT_B32", 335: "V_ALIGNBYTE_B32", 337: "V_MIN3_F32", 338: "V_MIN3_I32",
    339: "V_MIN3_U32", 340: "V_MAX3_F32", 341: "V_MAX3_I32", 342: "V_MAX3_U32",
    343: "V_MED3_F32", 344: "V_MED3_I32", 345: "V_MED3_U32", 349: "V_SAD_U32",
    350: "V_CVT_PK_U8_F32", 353: "V_LSHL_B64", 354: "V_LSHR_B64", 355: "V_ASHR_I64",
    356: "V_ADD_F64", 357: "V_MUL_F64", 359: "V_MAX_F64", 361: "V_MUL_LO_U32",
    362: "V_MUL_HI_U32", 363: "V_MUL_LO_I32", 364: "V_MUL_HI_I32", 374: "V_MAD_U64_U32",
    838: "V_LSHL_ADD_U32", 839: "V_ADD_LSHL_U32", 877: "V_ADD3_U32", 879: "V_LSHL_OR_B32",
    881: "V_AND_OR_B32", 882: "V_OR3_B32",
}
# VOP3 forms with a scalar destination in place of abs and clamp.
VOP3B = {"V_ADD_I32", "V_SUB_I32", "V_SUBREV_I32", "V_ADDC_U32", "V_SUBB_U32", "V_SUBBREV_U32",
         "V_MAD_U64_U32"}
NO_MODIFIERS = {"abs": 0, "neg": 0, "clamp": 0, "omod": 0}


def decode_vop2(words, index):
    w = words[index]
    name = _name("VOP2", bits(w, 30, 25))
    src0 = bits(w, 8, 0)
    if name in ("V_MADMK_F32", "V_MADAK_F32"):
        # The constant K always follows.
        literal, length = _with_literal(words, index, (LITERAL,))
    else:
        literal, length = _with_literal(words, index, (src0,))
    if name in ("V_READLANE_B32", "V_WRITELANE_B32"):
        # The lane select is a scalar operand, and so is V_READLANE's
        # destination.
        vdst = bits(w, 24, 17)
        return Inst("VOP2", name, length, src=(src0, bits(w, 16, 9), None),
                    vdst=vdst, sdst=vdst, literal=literal, **NO_MODIFIERS)
    return Inst("VOP2", name, length, src=(src0, 256 + bits(w, 16, 9), None),
                vdst=bits(w, 24, 17), sdst=VCC_LO, literal=literal, **NO_MODIFIERS)


def decode_vopc(words, index):
    w = words[index]
    src0 = bits(w, 8, 0)
    literal, length = _with_literal(words, index, (src0,))
    return Inst("VOPC", _name("VOPC", bits(w, 24, 17)), length,
                src=(src0, 256 + bits(w, 16, 9), None), vdst=None, sdst=VCC_LO,
                literal=literal, **NO_MODIFIERS)


def decode_vop1(words, index):
    w = words[index]
    src0 = bits(w, 8, 0)
    literal, length = _with_literal(words, index, (src0,))
    return Inst("VOP1", _name("VOP1", bits(w, 16, 9)), length, src=(src0, None, None),
                vdst=bits(w, 24, 17), sdst=bits(w, 24, 17), literal=literal, **NO_MODIFIERS)


def decode_vop3(words, index):
    if index + 1 >= len(words):
        raise ModelError("VOP3 instruction past the end of the program")
    w0, w1 = words[index], words[index + 1]
    name = _name("VOP3", bits(w0, 25, 17) | bits(w0, 16, 16) << 9)
    fields = {"src": (bits(w1, 8, 0), bits(w1, 17, 9), bits(w1, 26, 18)),
              "vdst": bits(w0, 7, 0), "omod": bits(w1, 28, 27), "neg": bits(w1, 31, 29),
              "literal": None}
    if name in VOP3B:
        fields.update(sdst=bits(w0, 14, 8), abs=0, clamp=0)
    else:
        # A compare's scalar destination sits where the others' VGPR does.
        fields.update(sdst=bits(w0, 7, 0), abs=bits(w0, 10, 8), clamp=bits(w0, 11, 11))
    return Inst("VOP3", name, 8, **fields)


DECODERS += [
    (0xFE000000, 0x7C000000, decode_vopc),
    (0xFE000000, 0x7E000000, decode_vop1),
    (0x80000000, 0x00000000, decode_vop2),
    (0xFC000000, 0xD0000000, decode_vop3),
]
VECTOR_ENCODINGS = ("VOP1", "VOP2", "VOPC", "VOP3")
OUTPUT_MULTIPLIERS = (1.0, 2.0, 4.0, 0.5)


class VectorOperands(Operands):
    """What a vector handler sees of one lane. Sources carry their abs and
    neg modifiers as sign-bit operations; float results their output
    multiplier and clamp."""

    def _code(self, slot):
        code = self.inst.src[slot]
        if code is None:
            raise ModelError(f"{self.inst.name} has no source {slot}")
        return code

    def _modified(self, value, slot, sign):
        if self.inst.abs >> slot & 1:
            value &= ~sign
        if self.inst.neg >> slot & 1:
            value ^= sign
        return value

    def src(self, slot):
        code = self._code(slot)
        if code >= 256:
            value = _defined(self.lane.vgpr[code - 256], f"v{code - 256}")
        else:
            value = read32(self.wave, self.lane, self.inst, code)
        return self._modified(value, slot, SIGN32)

    def src64(self, slot, is_float=False):
        code = self._code(slot)
        if code >= 256:
            reg = code - 256
            if reg + 1 >= NUM_VGPRS:
                raise ModelError(f"v[{reg}:{reg + 1}] is out of range")
            value = _defined(self.lane.vgpr[reg], f"v{reg}") \
                | _defined(self.lane.vgpr[reg + 1], f"v{reg + 1}") << 32
        elif code == LITERAL and is_float:
            # A double's literal is its high word.
            value = self.inst.literal << 32
        else:
            value = read64(self.wave, self.lane, self.inst, code)
        return self._modified(value, slot, SIGN64)

    def f32(self, slot):
        return f32_value(_flushed32(self.wave, self.src(slot)))

    def f64(self, slot):
        return f64_value(self.src64(slot, True))

    def old_dst(self):
        return _defined(self.lane.vgpr[self.inst.vdst], f"v{self.inst.vdst}")

    def set(self, value):
        self.lane.vgpr[self.inst.vdst] = value & MASK32

    def set64(self, value):
        reg = self.inst.vdst
        if reg + 1 >= NUM_VGPRS:
            raise ModelError(f"v[{reg}:{reg + 1}] is out of range")
        self.lane.vgpr[reg], self.lane.vgpr[reg + 1] = value & MASK32, value >> 32 & MASK32

    def _output(self, word, to_bits, to_value):
        """The output multiplier, then the clamp (NaN clamps to 0; which
        zero -0 clamps to is not modelled)."""
        if not (self.inst.omod or self.inst.clamp):
            return word
        value = to_value(word)
        if self.inst.omod:
            value = to_value(to_bits(value * OUTPUT_MULTIPLIERS[self.inst.omod]))
        if self.inst.clamp:
            if value == 0 and math.copysign(1, value) < 0:
                raise ModelError(f"{self.inst.name} clamps -0")
            value = 0.0 if math.isnan(value) else min(max(value, 0.0), 1.0)
        return to_bits(value)

    def set_f32(self, value):
        """A float result, rounded to binary32."""
        self.set_f32_bits(_flushed32(self.wave, f32_bits(value)))

    def set_f32_bits(self, bits32):
        """A float result by its bits, which an operand's NaN keeps."""
        self.set(self._output(bits32, f32_bits, f32_value))

    def set_f64(self, value):
        self.set_f64_bits(f64_bits(value))

    def set_f64_bits(self, bits64):
        self.set64(self._output(bits64, f64_bits, f64_value))

    def set_mask(self, bit, to_exec=False):
        """This lane's bit of the mask written to the scalar destination
        (and EXEC)."""
        self.wave.mask_bits[self.index] = bool(bit)
        self.wave.mask_to_exec = to_exec

    def carry_in(self):
        if self.inst.encoding == "VOP3":
            return self.lane_bit(self.src64(2))
        return self.lane_bit(read64(self.wave, self.lane, self.inst, VCC_LO))


def _flushed32(wave, word):
    """A binary32 denormal as the zero of its sign, where the wave's float
    mode flushes them; any other word as it is."""
    if wave.flushes_denormals32 and word & 0x7F800000 == 0:
        return word & SIGN32
    return word


def u32(value):
    return value & MASK32


def sext(value, width):
    value &= (1 << width) - 1
    return value - (1 << width) if value >> (width - 1) & 1 else value


# Compares.

FLOAT_RELATIONS = {
    "F": lambda a, b: False, "LT": lambda a, b: a < b, "EQ": lambda a, b: a == b,
    "LE": lambda a, b: a <= b, "GT": lambda a, b: a > b, "LG": lambda a, b: a < b or a > b,
    "GE": lambda a, b: a >= b, "O": lambda a, b: not (math.isnan(a) or math.isnan(b)),
    "U": lambda a, b: math.isnan(a) or math.isnan(b), "NGE": lambda a, b: not a >= b,
    "NLG": lambda a, b: not (a < b or a > b), "NGT": lambda a, b: not a > b,
    "NLE": lambda a, b: not a <= b, "NEQ": lambda a, b: not a == b,
    "NLT": lambda a, b: not a < b, "TRU": lambda a, b: True,
}
INT_RELATIONS = {
    "F": lambda a, b: False, "LT": lambda a, b: a < b, "EQ": lambda a, b: a == b,
    "LE": lambda a, b: a <= b, "GT": lambda a, b: a > b, "NE": lambda a, b: a != b,
    "GE": lambda a, b: a >= b, "T": lambda a, b: True,
}


def _compare(o, result):
    is_cmpx = o.inst.name.startswith("V_CMPX")
    o.set_mask(result and (o.lane.exec or not is_cmpx), is_cmpx)


@handler(*(name for name in OPCODE_NAMES["VOPC"].values() if "CLASS" not in name))
def _(o):
    _, _, cond, kind = o.inst.name.split("_")
    if kind == "F32":
        result = FLOAT_RELATIONS[cond](o.f32(0), o.f32(1))
    elif kind == "F64":
        result = FLOAT_RELATIONS[cond](o.f64(0), o.f64(1))
    else:
        wide = kind.endswith("64")
        a, b = (o.src64(0), o.src64(1)) if wide else (o.src(0), o.src(1))
        if kind[0] == "I":
            a, b = (s64(a), s64(b)) if wide else (s32(a), s32(b))
        result = INT_RELATIONS[cond](a, b)
    _compare(o, result)


def float_class(word):
    """The class bit of a binary32: 0 signalling NaN, 1 quiet NaN,
    2 -infinity, 3 -normal, 4 -denormal, 5 -0, 6 +0, 7 +denormal,
    8 +normal, 9 +infinity."""
    negative, exponent, mantissa = word >> 31, word >> 23 & 0xFF, word & 0x7FFFFF
    if exponent == 0xFF:
        if mantissa:
            return 1 if mantissa >> 22 else 0
        return 2 if negative else 9
    if exponent:
        return 3 if negative else 8
    if mantissa:
        return 4 if negative else 7
    return 5 if negative else 6


@handler("V_CMP_CLASS_F32", "V_CMPX_CLASS_F32")
def _(o):
    _compare(o, o.src(1) >> float_class(o.src(0)) & 1)


# Selects and moves.

@handler("V_CNDMASK_B32")
def _(o):
    mask = o.src64(2) if o.inst.encoding == "VOP3" \
        else read64(o.wave, o.lane, o.inst, VCC_LO)
    o.set_f32_bits(o.src(1) if o.lane_bit(mask) else o.src(0))


@handler("V_MOV_B32")
def _(o):
    o.set_f32_bits(o.src(0))


@handler("V_NOP")
def _(o):
    pass


def _relative_vgpr(o, base):
    """VGPR base + M0, or None past the allocated registers."""
    reg = base + _defined(o.lane.m0, "m0")
    return reg if reg < o.wave.vgprs else None


@handler("V_MOVRELS_B32", "V_MOVRELD_B32", "V_MOVRELSD_B32")
def _(o):
    if o.inst.name == "V_MOVRELD_B32":
        value = o.src(0)
    else:
        if o.inst.src[0] < 256:
            raise ModelError(f"{o.inst.name} reads a VGPR")
        source = _relative_vgpr(o, o.inst.src[0] - 256)
        value = _defined(o.lane.vgpr[0 if source is None else source], "v0")
    if o.inst.name == "V_MOVRELS_B32":
        o.set(value)
        return
    target = _relative_vgpr(o, o.inst.vdst)
    if target is not None:
        o.lane.vgpr[target] = value


# Lane operations. A lane reads another's VGPR; the registers an instruction
# writes are never the VGPR it reads, so running the lanes in turn is safe.

@handler("V_READFIRSTLANE_B32")
def _(o):
    # The lowest lane that runs it, which is lane 0 whatever EXEC holds.
    first = o.wave.lanes[0]
    write32(o.lane, o.inst.sdst, VectorOperands(o.wave, first, 0, o.inst).src(0))


@handler("V_READLANE_B32")
def _(o):
    if o.inst.src[0] < 256:
        raise ModelError("V_READLANE_B32 reads a VGPR")
    # The lane select's bits 5:0.
    selected = o.src(1) & (WAVE_LANES - 1)
    value = VectorOperands(o.wave, o.wave.lanes[selected], selected, o.inst).src(0)
    write32(o.lane, o.inst.sdst, value)


@handler("V_WRITELANE_B32")
def _(o):
    value, selected, old = o.src(0), o.src(1) & (WAVE_LANES - 1), o.old_dst()
    o.set(value if o.index == selected else old)


# Integer and bit operations.

INT32_BINARY = {
    "V_MUL_I32_I24": lambda a, b: sext(a, 24) * sext(b, 24),
    "V_MUL_U32_U24": lambda a, b: (a & 0xFFFFFF) * (b & 0xFFFFFF),
    "V_MIN_I32": lambda a, b: min(s32(a), s32(b)), "V_MAX_I32": lambda a, b: max(s32(a), s32(b)),
    "V_MIN_U32": min, "V_MAX_U32": max,
    "V_LSHR_B32": lambda a, b: a >> (b & 31), "V_LSHRREV_B32": lambda a, b: b >> (a & 31),
    "V_ASHR_I32": lambda a, b: s32(a) >> (b & 31), "V_ASHRREV_I32": lambda a, b: s32(b) >> (a & 31),
    "V_LSHL_B32": lambda a, b: a << (b & 31), "V_LSHLREV_B32": lambda a, b: b << (a & 31),
    "V_AND_B32": lambda a, b: a & b, "V_OR_B32": lambda a, b: a | b,
    "V_XOR_B32": lambda a, b: a ^ b,
    "V_BFM_B32": lambda a, b: ((1 << (a & 31)) - 1) << (b & 31),
    "V_BCNT_U32_B32": lambda a, b: bin(a).count("1") + b,
    "V_MUL_LO_U32": lambda a, b: a * b, "V_MUL_LO_I32": lambda a, b: s32(a) * s32(b),
    "V_MUL_HI_U32": lambda a, b: a * b >> 32, "V_MUL_HI_I32": lambda a, b: s32(a) * s32(b) >> 32,
}


@handler(*INT32_BINARY)
def _(o):
    o.set(INT32_BINARY[o.inst.name](o.src(0), o.src(1)))


@handler("V_MBCNT_LO_U32_B32", "V_MBCNT_HI_U32_B32")
def _(o):
    below = (1 << o.index) - 1
    if o.inst.name == "V_MBCNT_HI_U32_B32":
        below >>= 32
    o.set(bin(o.src(0) & below & MASK32).count("1") + o.src(1))


def _find_high(value):
    """The first set bit counted from bit 31, -1 for none."""
    return 32 - value.bit_length() if value else MASK32


def _find_high_signed(value):
    """The first bit counted from bit 31 that differs from the sign, -1 for
    0 and -1."""
    if value in (0, MASK32):
        return MASK32
    return _find_high(~value & MASK32 if value >> 31 else value)


INT32_UNARY = {
    "V_NOT_B32": lambda a: ~a,
    "V_BFREV_B32": lambda a: int(f"{a:032b}"[::-1], 2),
    "V_FFBH_U32": _find_high,
    "V_FFBL_B32": lambda a: (a & -a).bit_length() - 1 if a else MASK32,
    "V_FFBH_I32": _find_high_signed,
}


@handler(*INT32_UNARY)
def _(o):
    o.set(INT32_UNARY[o.inst.name](o.src(0)))


def _median(a, b, c):
    return sorted((a, b, c))[1]


INT32_TERNARY = {
    "V_MAD_I32_I24": lambda a, b, c: sext(a, 24) * sext(b, 24) + c,
    "V_MAD_U32_U24": lambda a, b, c: (a & 0xFFFFFF) * (b & 0xFFFFFF) + c,
    "V_BFI_B32": lambda a, b, c: (a & b) | (~a & c),
    "V_ALIGNBIT_B32": lambda a, b, c: (a << 32 | b) >> (c & 31),
    "V_ALIGNBYTE_B32": lambda a, b, c: (a << 32 | b) >> (8 * (c & 3)),
    "V_MIN3_I32": lambda a, b, c: min(s32(a), s32(b), s32(c)),
    "V_MAX3_I32": lambda a, b, c: max(s32(a), s32(b), s32(c)),
    "V_MED3_I32": lambda a, b, c: _median(s32(a), s32(b), s32(c)),
    "V_MIN3_U32": min, "V_MAX3_U32": max, "V_MED3_U32": _median,
    "V_SAD_U32": lambda a, b, c: abs(a - b) + c,
    "V_LSHL_ADD_U32": lambda a, b, c: (a << (b & 31) & MASK32) + c,
    "V_ADD_LSHL_U32": lambda a, b, c: (a + b & MASK32) << (c & 31),
    "V_ADD3_U32": lambda a, b, c: a + b + c,
    "V_LSHL_OR_B32": lambda a, b, c: (a << (b & 31) & MASK32) | c,
    "V_AND_OR_B32": lambda a, b, c: (a & b) | c,
    "V_OR3_B32": lambda a, b, c: a | b | c,
}


@handler(*INT32_TERNARY)
def _(o):
    o.set(INT32_TERNARY[o.inst.name](o.src(0), o.src(1), o.src(2)))


@handler("V_BFE_U32", "V_BFE_I32")
def _(o):
    offset, width = o.src(1) & 31, o.src(2) & 31
    value = o.src(0)
    if o.inst.name == "V_BFE_I32":
        value = s32(value)
    field = value >> offset & ((1 << width) - 1)
    o.set(sext(field, width) if width and o.inst.name == "V_BFE_I32" else field)


@handler("V_LSHL_B64", "V_LSHR_B64", "V_ASHR_I64")
def _(o):
    value, count = o.src64(0), o.src(1) & 63
    if o.inst.name == "V_LSHL_B64":
        result = value << count
    elif o.inst.name == "V_LSHR_B64":
        result = value >> count
    else:
        result = s64(value) >> count
    o.set64(result & MASK64)


@handler("V_ADD_I32", "V_SUB_I32", "V_SUBREV_I32", "V_ADDC_U32", "V_SUBB_U32", "V_SUBBREV_U32")
def _(o):
    a, b = o.src(0), o.src(1)
    name = o.inst.name
    carry_in = o.carry_in() if name in ("V_ADDC_U32", "V_SUBB_U32", "V_SUBBREV_U32") else 0
    if name.startswith("V_ADD"):
        exact = a + b + carry_in
        carry = exact > MASK32
    else:
        if "REV" in name:
            a, b = b, a
        exact = a - b - carry_in
        carry = exact < 0
    o.set(exact)
    o.set_mask(carry)


@handler("V_MAD_U64_U32")
def _(o):
    exact = o.src(0) * o.src(1) + o.src64(2)
    o.set64(exact & MASK64)
    o.set_mask(exact > MASK64)


# Floating point.

def _legacy_mul(a, b):
    return 0.0 if a == 0 or b == 0 else a * b


def _min_max(a_bits, b_bits, is_max, to_value):
    """The bits V_MIN/V_MAX pick: a NaN operand gives the other one (source
    1 when both are), and -0 is below +0."""
    a, b = to_value(a_bits), to_value(b_bits)
    if math.isnan(a):
        return b_bits
    if math.isnan(b):
        return a_bits
    if a == b:
        # Equal values differ at most in the sign of zero.
        a_negative = math.copysign(1, a) < 0
        return a_bits if a_negative != is_max else b_bits
    return a_bits if (a > b) == is_max else b_bits


@handler("V_MIN_F32", "V_MAX_F32")
def _(o):
    o.set_f32_bits(_min_max(o.src(0), o.src(1), o.inst.name == "V_MAX_F32", f32_value))


@handler("V_MAX_F64")
def _(o):
    o.set_f64_bits(_min_max(o.src64(0, True), o.src64(1, True), True, f64_value))


@handler("V_MIN_LEGACY_F32", "V_MAX_LEGACY_F32")
def _(o):
    a, b = o.f32(0), o.f32(1)
    if a == b and math.copysign(1, a) != math.copysign(1, b):
        raise ModelError(f"{o.inst.name} of zeros of both signs is not modelled")
    # The old rule: a < b (a > b) picks a; anything else, NaN included, b.
    takes_a = a < b if o.inst.name == "V_MIN_LEGACY_F32" else a > b
    o.set_f32_bits(o.src(0) if takes_a else o.src(1))


FLOAT32_BINARY = {
    "V_ADD_F32": lambda a, b: a + b, "V_SUB_F32": lambda a, b: a - b,
    "V_SUBREV_F32": lambda a, b: b - a, "V_MUL_F32": lambda a, b: a * b,
    "V_MUL_LEGACY_F32": _legacy_mul,
}


@handler(*FLOAT32_BINARY)
def _(o):
    o.set_f32(FLOAT32_BINARY[o.inst.name](o.f32(0), o.f32(1)))


def _mad(product, addend):
    """The multiply-add that rounds its product first."""
    return rounded32(product) + addend


@handler("V_MAC_F32", "V_MAC_LEGACY_F32")
def _(o):
    multiply = _legacy_mul if o.inst.name == "V_MAC_LEGACY_F32" else (lambda a, b: a * b)
    o.set_f32(_mad(multiply(o.f32(0), o.f32(1)), f32_value(o.old_dst())))


@handler("V_MADMK_F32")
def _(o):
    o.set_f32(_mad(o.f32(0) * f32_value(o.inst.literal), o.f32(1)))


@handler("V_MADAK_F32")
def _(o):
    o.set_f32(_mad(o.f32(0) * o.f32(1), f32_value(o.inst.literal)))


@handler("V_MAD_F32", "V_MAD_LEGACY_F32")
def _(o):
    multiply = _legacy_mul if o.inst.name == "V_MAD_LEGACY_F32" else (lambda a, b: a * b)
    o.set_f32(_mad(multiply(o.f32(0), o.f32(1)), o.f32(2)))


@handler("V_FMA_F32")
def _(o):
    o.set_f32_bits(_flushed32(o.wave, fused(o.f32(0), o.f32(1), o.f32(2), f32_bits)))


@handler("V_FMA_F64")
def _(o):
    o.set_f64_bits(fused(o.f64(0), o.f64(1), o.f64(2), f64_bits))


@handler("V_LDEXP_F32")
def _(o):
    a, exponent = o.f32(0), s32(o.src(1))
    if not math.isfinite(a) or a == 0:
        o.set_f32(a)
    else:
        o.set_f32(Fraction(a) * Fraction(2) ** max(min(exponent, 400), -400))


def _ordered3(o, values):
    if any(math.isnan(v) for v in values):
        raise ModelError(f"{o.inst.name} of NaN is not modelled")
    return values


@handler("V_MIN3_F32", "V_MAX3_F32", "V_MED3_F32")
def _(o):
    words = [o.src(slot) for slot in range(3)]
    _ordered3(o, [f32_value(word) for word in words])
    # Ordered as V_MIN_F32 orders them: -0 below +0.
    ordered = sorted(words, key=lambda word: (f32_value(word), not word >> 31))
    pick = {"V_MIN3_F32": 0, "V_MED3_F32": 1, "V_MAX3_F32": 2}[o.inst.name]
    o.set_f32_bits(ordered[pick])


FLOAT32_UNARY = {
    "V_FRACT_F32": lambda x: x - integral(x, math.floor),
    "V_TRUNC_F32": lambda x: integral(x, math.trunc),
    "V_CEIL_F32": lambda x: integral(x, math.ceil),
    "V_RNDNE_F32": lambda x: integral(x, round),
    "V_FLOOR_F32": lambda x: integral(x, math.floor),
}


@handler(*FLOAT32_UNARY)
def _(o):
    o.set_f32(FLOAT32_UNARY[o.inst.name](o.f32(0)))


def _exp2(x):
    # Past 2^1000 a double still rounds to a binary32 infinity.
    return 2.0 ** min(x, 1000.0) if not math.isnan(x) else x


def _sqrt(x):
    return math.nan if x < 0 else math.sqrt(x) if not math.isnan(x) else x


def _log2(x):
    if math.isnan(x) or x < 0:
        return math.nan
    return -math.inf if x == 0 else math.log2(x)


def _reciprocal(x):
    return math.copysign(math.inf, x) if x == 0 else 1.0 / x


def _rsq(x):
    if math.isnan(x) or x < 0:
        return math.nan
    return math.copysign(math.inf, x) if x == 0 else 1.0 / math.sqrt(x)


def _turns(function):
    return lambda x: function(2 * math.pi * x) if math.isfinite(x) else math.nan


TRANSCENDENTAL = {
    "V_EXP_F32": _exp2, "V_LOG_F32": _log2, "V_LOG_CLAMP_F32": _log2,
    "V_RCP_F32": _reciprocal, "V_RCP_CLAMP_F32": _reciprocal, "V_RCP_IFLAG_F32": _reciprocal,
    "V_RSQ_F32": _rsq, "V_RSQ_CLAMP_F32": _rsq, "V_RSQ_LEGACY_F32": _rsq,
    "V_SQRT_F32": _sqrt,
    "V_SIN_F32": _turns(math.sin), "V_COS_F32": _turns(math.cos),
}


@handler(*TRANSCENDENTAL)
def _(o):
    o.set_f32(TRANSCENDENTAL[o.inst.name](o.f32(0)))


@handler("V_RCP_LEGACY_F32")
def _(o):
    result = rounded32(_reciprocal(o.f32(0)))
    # An infinite reciprocal becomes a zero of its sign.
    o.set_f32(math.copysign(0.0, result) if math.isinf(result) else result)


@handler("V_FREXP_EXP_I32_F32", "V_FREXP_EXP_I32_F64")
def _(o):
    x = o.f64(0) if o.inst.name.endswith("F64") else o.f32(0)
    o.set(math.frexp(x)[1] if math.isfinite(x) else 0)


@handler("V_FREXP_MANT_F32")
def _(o):
    x = o.f32(0)
    o.set_f32(math.frexp(x)[0] if math.isfinite(x) else x)


@handler("V_FREXP_MANT_F64")
def _(o):
    x = o.f64(0)
    o.set_f64(math.frexp(x)[0] if math.isfinite(x) else x)


FLOAT64_OPS = {
    "V_ADD_F64": lambda o: o.f64(0) + o.f64(1),
    "V_MUL_F64": lambda o: o.f64(0) * o.f64(1),
    "V_FLOOR_F64": lambda o: integral(o.f64(0), math.floor),
    "V_FRACT_F64": lambda o: o.f64(0) - integral(o.f64(0), math.floor),
    "V_RCP_F64": lambda o: _reciprocal(o.f64(0)),
}


@handler(*FLOAT64_OPS)
def _(o):
    o.set_f64(FLOAT64_OPS[o.inst.name](o))


def _cube(x, y, z, results):
    """The value for the major axis, ties to z before y before x."""
    if abs(z) >= abs(x) and abs(z) >= abs(y):
        return results[2]
    return results[1] if abs(y) >= abs(x) else results[0]


CUBE = {
    "V_CUBEID_F32": lambda x, y, z: (1.0 if x < 0 else 0.0, 3.0 if y < 0 else 2.0,
                                     5.0 if z < 0 else 4.0),
    "V_CUBESC_F32": lambda x, y, z: (z if x < 0 else -z, x, -x if z < 0 else x),
    "V_CUBETC_F32": lambda x, y, z: (-y, -z if y < 0 else z, -y),
    "V_CUBEMA_F32": lambda x, y, z: (2 * x, 2 * y, 2 * z),
}


@handler(*CUBE)
def _(o):
    x, y, z = o.f32(0), o.f32(1), o.f32(2)
    o.set_f32(_cube(x, y, z, CUBE[o.inst.name](x, y, z)))


# Conversions.

def to_int(x, low, high, saturate=True):
    """x toward zero as an integer in [low, high]. Saturating, as the vector
    conversions do, NaN gives 0 and values beyond the range the nearest bound;
    otherwise those are undefined."""
    if math.isfinite(x) and low <= math.trunc(x) <= high:
        return math.trunc(x)
    if not saturate:
        raise ModelError(f"conversion of {x} to an integer in [{low}, {high}] is undefined")
    if math.isnan(x):
        return 0
    return low if x < 0 else high


INT_MIN32, INT_MAX32 = -(1 << 31), (1 << 31) - 1
CONVERSIONS = {
    "V_CVT_I32_F64": lambda o: o.set(to_int(o.f64(0), INT_MIN32, INT_MAX32)),
    "V_CVT_I32_F32": lambda o: o.set(to_int(o.f32(0), INT_MIN32, INT_MAX32)),
    "V_CVT_U32_F32": lambda o: o.set(to_int(o.f32(0), 0, MASK32)),
    "V_CVT_RPI_I32_F32": lambda o: o.set(to_int(
        integral(rounded32(o.f32(0) + 0.5), math.floor), INT_MIN32, INT_MAX32)),
    "V_CVT_FLR_I32_F32": lambda o: o.set(to_int(integral(o.f32(0), math.floor), INT_MIN32,
                                                INT_MAX32)),
    "V_CVT_F64_I32": lambda o: o.set_f64(float(s32(o.src(0)))),
    "V_CVT_F64_U32": lambda o: o.set_f64(float(o.src(0))),
    "V_CVT_F32_I32": lambda o: o.set_f32(float(s32(o.src(0)))),
    "V_CVT_F32_U32": lambda o: o.set_f32(float(o.src(0))),
    "V_CVT_F32_F64": lambda o: o.set_f32(o.f64(0)),
    "V_CVT_F64_F32": lambda o: o.set_f64(o.f32(0)),
    "V_CVT_F16_F32": lambda o: o.set(f16_bits(o.f32(0))),
    "V_CVT_F32_F16": lambda o: o.set_f32(f16_value(o.src(0))),
    "V_CVT_OFF_F32_I4": lambda o: o.set_f32(sext(o.src(0), 4) / 16),
    "V_CVT_PKRTZ_F16_F32": lambda o: o.set(f16_bits(o.f32(0), True)
                                           | f16_bits(o.f32(1), True) << 16),
}
CONVERSIONS.update({
    f"V_CVT_F32_UBYTE{n}": (lambda n: lambda o: o.set_f32(float(o.src(0) >> 8 * n & 0xFF)))(n)
    for n in range(4)})


@handler(*CONVERSIONS)
def _(o):
    CONVERSIONS[o.inst.name](o)


def _normalized16(o, x, low, scale):
    if math.isnan(x):
        raise ModelError(f"{o.inst.name} of NaN is not modelled")
    scaled = min(max(x, low), 1.0) * scale
    if scaled - math.floor(scaled) == 0.5:
        raise ModelError(f"{o.inst.name} of a value halfway between two codes is not modelled")
    return round(scaled) & 0xFFFF


@handler("V_CVT_PKNORM_U16_F32", "V_CVT_PKNORM_I16_F32")
def _(o):
    low, scale = (0.0, 65535.0) if o.inst.name == "V_CVT_PKNORM_U16_F32" else (-1.0, 32767.0)
    o.set(_normalized16(o, o.f32(0), low, scale) | _normalized16(o, o.f32(1), low, scale) << 16)


@handler("V_CVT_PK_U16_U32", "V_CVT_PK_I16_I32")
def _(o):
    values = [o.src(0), o.src(1)]
    if o.inst.name == "V_CVT_PK_I16_I32":
        values = [s32(v) for v in values]
        in_range = all(-0x8000 <= v < 0x8000 for v in values)
    else:
        in_range = all(v < 0x10000 for v in values)
    if not in_range:
        raise ModelError(f"{o.inst.name} of values beyond 16 bits is not modelled")
    o.set(values[0] & 0xFFFF | (values[1] & 0xFFFF) << 16)


@handler("V_CVT_PK_U8_F32")
def _(o):
    x = o.f32(0)
    byte = 0 if math.isnan(x) else int(min(max(integral(x, round), 0.0), 255.0))
    shift = 8 * (o.src(1) & 3)
    o.set(o.src(2) & ~(0xFF << shift) | byte << shift)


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
        texel = [f32_bits((packed >> (8 * i) & 0xFF) / 255) for i in range(4)]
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
            value = f32_value(word)
            if value != value:
                raise ModelError("NaN stored to an 8-bit unorm buffer")
            packed |= int(rounded32(min(max(value, 0.0), 1.0) * 255) + 0.5) << (8 * i)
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
    # The counters wrap at the bound in DATA.
    "INC": lambda old, data, cmp: 0 if old >= data else old + 1,
    "DEC": lambda old, data, cmp: data if old == 0 or old > data else old - 1,
    "FCMPSWAP": lambda old, data, cmp: data if f32_value(old) == f32_value(cmp) else old,
    "FMIN": lambda old, data, cmp: f32_bits(min(f32_value(old), f32_value(data))),
    "FMAX": lambda old, data, cmp: f32_bits(max(f32_value(old), f32_value(data))),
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
    data = _vgpr(o, vdata)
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

EXPORT_BIAS = rounded32(7.8431376e-6)
BELOW_ONE = rounded32(0.99999994)


def _unpack_halves(word, export_format):
    """The two 16-bit halves of a compressed export as floats' bits, by
    export format: 4 half float, 5 unorm, 6 snorm, 7 uint, 8 sint (integers
    keep their bits)."""
    halves = [word & 0xFFFF, word >> 16]
    if export_format == 4:
        return [f32_bits(f16_value(h)) for h in halves]
    if export_format == 5:
        return [f32_bits(h / 65535) for h in halves]
    if export_format == 6:
        signed = [h - 0x10000 if h & 0x8000 else h for h in halves]
        return [f32_bits(max(rounded32(h / 32767), -1.0)) for h in signed]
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


def _host_int(x, signed):
    """The host's float to 32-bit integer conversion: toward zero, undefined
    out of range."""
    low, high = (INT_MIN32, INT_MAX32) if signed else (0, MASK32)
    return to_int(x, low, high, saturate=False) & MASK32


def _convert_for_target(word, conversion):
    """The value a host format that stands in for the guest's takes."""
    x = f32_value(word)
    if conversion == 0:
        return word
    if conversion in (1, 2):
        return _host_int(x, conversion == 2)
    if conversion == 3:
        return f32_bits(rounded32(x + 1.0) / 2.0)
    if conversion in (4, 5):
        scale = 255.0 if conversion == 4 else 65535.0
        scaled = rounded32(min(max(x, -1.0), 1.0) * scale)
        return _host_int(rounded32(rounded32(scaled - 1.0) / 2.0), True)
    if conversion == 6:
        if x >= 1.0:
            return MASK32
        return _host_int(rounded32(min(max(x, 0.0), BELOW_ONE) * 4294967296.0), False)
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
            value = f32_bits(f32_value(value) - EXPORT_BIAS)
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


# 16-bit, packed and mixed-precision instructions. The console numbers them
# as the RDNA reference does: the single 16-bit forms in VOP2 and VOP3 (these
# with the opcode's tenth bit in word bit 16), the packed and mixed forms in
# VOP3P. The model follows the translator where it departs from the
# hardware: a single 16-bit result keeps the destination's other half, and a
# packed shift uses the amount's low 4 bits, like the single shifts. Halves
# are taken from registers only (a constant has no halves).

OPCODE_NAMES["VOP2"].update({50: "V_ADD_F16", 51: "V_SUB_F16", 53: "V_MUL_F16",
                             57: "V_MAX_F16", 58: "V_MIN_F16"})
OPCODE_NAMES["VOP3"].update({
    **{256 + n: OPCODE_NAMES["VOP2"][n] for n in (50, 51, 53, 57, 58)},
    775: "V_LSHRREV_B16", 776: "V_ASHRREV_I16", 788: "V_LSHLREV_B16", 849: "V_MIN3_F16",
    852: "V_MAX3_F16", 855: "V_MED3_F16",
})
OPCODE_NAMES["VOP3P"] = {
    1: "V_PK_MUL_LO_U16", 2: "V_PK_ADD_I16", 3: "V_PK_SUB_I16", 4: "V_PK_LSHLREV_B16",
    5: "V_PK_LSHRREV_B16", 9: "V_PK_MAD_U16", 10: "V_PK_ADD_U16", 11: "V_PK_SUB_U16",
    12: "V_PK_MAX_U16", 13: "V_PK_MIN_U16", 14: "V_PK_FMA_F16", 15: "V_PK_ADD_F16",
    16: "V_PK_MUL_F16", 17: "V_PK_MIN_F16", 18: "V_PK_MAX_F16", 32: "V_MAD_MIX_F32",
    33: "V_MAD_MIXLO_F16", 34: "V_MAD_MIXHI_F16",
}


def decode_vop3p(words, index):
    w0, w1 = words[index], _second_word(words, index)
    return Inst("VOP3P", _name("VOP3P", bits(w0, 22, 16)), 8, vdst=bits(w0, 7, 0),
                sdst=None, src=(bits(w1, 8, 0), bits(w1, 17, 9), bits(w1, 26, 18)),
                neg_lo=bits(w1, 31, 29), neg_hi=bits(w0, 10, 8), op_sel=bits(w0, 13, 11),
                op_sel_hi=bits(w1, 28, 27) | bits(w0, 14, 14) << 2, clamp=bits(w0, 15, 15),
                abs=0, neg=0, omod=0, literal=None)


DECODERS.append((0xFC000000, 0xCC000000, decode_vop3p))
VECTOR_ENCODINGS += ("VOP3P",)


def _register_word(o, slot):
    if o.inst.src[slot] < 256:
        raise ModelError(f"{o.inst.name}: source {slot} is not a VGPR")
    return o.src(slot)


def _half(word, high):
    return word >> 16 & 0xFFFF if high else word & 0xFFFF


def _set_half(o, half, high):
    """A single 16-bit result; the other half keeps its bits."""
    old = o.old_dst()
    o.set(old & 0xFFFF | half << 16 if high else old & 0xFFFF0000 | half & 0xFFFF)


def _single_halves(o, count):
    if o.inst.encoding == "VOP3" and (o.inst.abs or o.inst.neg or o.inst.omod or o.inst.clamp):
        raise ModelError(f"{o.inst.name} with modifiers is not modelled")
    return [_register_word(o, i) & 0xFFFF for i in range(count)]


HALF_FLOAT = {
    "V_ADD_F16": (2, lambda a, b, c: Fraction(a) + Fraction(b)),
    "V_SUB_F16": (2, lambda a, b, c: Fraction(a) - Fraction(b)),
    "V_MUL_F16": (2, lambda a, b, c: Fraction(a) * Fraction(b)),
    "V_MAX_F16": (2, lambda a, b, c: max(a, b)),
    "V_MIN_F16": (2, lambda a, b, c: min(a, b)),
    "V_MIN3_F16": (3, lambda a, b, c: min(a, b, c)),
    "V_MAX3_F16": (3, lambda a, b, c: max(a, b, c)),
    "V_MED3_F16": (3, lambda a, b, c: sorted((a, b, c))[1]),
}


@handler(*HALF_FLOAT)
def _(o):
    count, function = HALF_FLOAT[o.inst.name]
    values = [f16_value(h) for h in _single_halves(o, count)] + [0.0] * (3 - count)
    _set_half(o, f16_bits(function(*values)), False)


@handler("V_LSHLREV_B16", "V_LSHRREV_B16", "V_ASHRREV_I16")
def _(o):
    amount, base = _single_halves(o, 2)
    amount &= 15
    if o.inst.name == "V_LSHLREV_B16":
        result = base << amount
    elif o.inst.name == "V_LSHRREV_B16":
        result = base >> amount
    else:
        result = sext(base, 16) >> amount
    _set_half(o, result & 0xFFFF, False)


def _packed_halves(o, slot):
    """(low lane, high lane) of a packed source, by op_sel and op_sel_hi."""
    word = _register_word(o, slot)
    inst = o.inst
    return (_half(word, inst.op_sel >> slot & 1), _half(word, inst.op_sel_hi >> slot & 1))


PACKED_INT = {
    "V_PK_MUL_LO_U16": (2, lambda a, b, c: a * b),
    "V_PK_ADD_I16": (2, lambda a, b, c: a + b),
    "V_PK_SUB_I16": (2, lambda a, b, c: a - b),
    "V_PK_LSHLREV_B16": (2, lambda a, b, c: b << (a & 15)),
    "V_PK_LSHRREV_B16": (2, lambda a, b, c: b >> (a & 15)),
    "V_PK_MAD_U16": (3, lambda a, b, c: a * b + c),
    "V_PK_ADD_U16": (2, lambda a, b, c: a + b),
    "V_PK_SUB_U16": (2, lambda a, b, c: a - b),
    "V_PK_MAX_U16": (2, lambda a, b, c: max(a, b)),
    "V_PK_MIN_U16": (2, lambda a, b, c: min(a, b)),
}


def _packed_plain(o):
    if o.inst.clamp:
        raise ModelError(f"{o.inst.name} with clamp is not modelled")


@handler(*PACKED_INT)
def _(o):
    _packed_plain(o)
    if o.inst.neg_lo or o.inst.neg_hi:
        raise ModelError("negated integer halves are not modelled")
    count, function = PACKED_INT[o.inst.name]
    sources = [_packed_halves(o, i) for i in range(count)] + [(0, 0)] * (3 - count)
    low, high = (function(*(s[lane] for s in sources)) & 0xFFFF for lane in (0, 1))
    o.set(high << 16 | low)


PACKED_FLOAT = {
    "V_PK_FMA_F16": (3, lambda a, b, c: Fraction(a) * Fraction(b) + Fraction(c)),
    "V_PK_ADD_F16": (2, lambda a, b, c: Fraction(a) + Fraction(b)),
    "V_PK_MUL_F16": (2, lambda a, b, c: Fraction(a) * Fraction(b)),
    "V_PK_MIN_F16": (2, lambda a, b, c: min(a, b)),
    "V_PK_MAX_F16": (2, lambda a, b, c: max(a, b)),
}


@handler(*PACKED_FLOAT)
def _(o):
    _packed_plain(o)
    count, function = PACKED_FLOAT[o.inst.name]
    result = 0
    for lane, neg in enumerate((o.inst.neg_lo, o.inst.neg_hi)):
        values = []
        for slot in range(count):
            half = _packed_halves(o, slot)[lane]
            values.append(f16_value(half ^ (0x8000 if neg >> slot & 1 else 0)))
        result |= f16_bits(function(*values, *[0.0] * (3 - count))) << (16 * lane)
    o.set(result)


def _mix_source(o, slot):
    """A 32-bit float, or the op_sel half as a 16-bit float when op_sel_hi is
    set; neg_hi takes the absolute value, neg_lo negates."""
    word = _register_word(o, slot)
    inst = o.inst
    if inst.op_sel_hi >> slot & 1:
        value = f16_value(_half(word, inst.op_sel >> slot & 1))
    else:
        value = f32_value(word)
    if inst.neg_hi >> slot & 1:
        value = abs(value)
    if inst.neg_lo >> slot & 1:
        value = -value
    return value


@handler("V_MAD_MIX_F32", "V_MAD_MIXLO_F16", "V_MAD_MIXHI_F16")
def _(o):
    _packed_plain(o)
    a, b, c = (_mix_source(o, slot) for slot in range(3))
    # The product and the sum round separately.
    result = rounded32(Fraction(rounded32(Fraction(a) * Fraction(b))) + Fraction(c))
    if o.inst.name == "V_MAD_MIX_F32":
        o.set(f32_bits(result))
    else:
        _set_half(o, f16_bits(result), o.inst.name == "V_MAD_MIXHI_F16")


# Data share (DS): the workgroup's LDS, which one wave owns alone here. The
# model follows the translator where it departs from the hardware: the
# lanes of one atomic go in lane order. A byte never written
# reads as an error; 32- and 64-bit accesses must be 4-byte aligned, 16-bit
# ones 2-byte aligned.

OPCODE_NAMES["DS"] = {
    0: "DS_ADD_U32", 1: "DS_SUB_U32", 3: "DS_INC_U32", 4: "DS_DEC_U32", 5: "DS_MIN_I32",
    6: "DS_MAX_I32", 7: "DS_MIN_U32", 8: "DS_MAX_U32", 9: "DS_AND_B32", 10: "DS_OR_B32",
    11: "DS_XOR_B32", 13: "DS_WRITE_B32", 14: "DS_WRITE2_B32", 15: "DS_WRITE2ST64_B32",
    16: "DS_CMPST_B32", 31: "DS_WRITE_B16", 32: "DS_ADD_RTN_U32", 33: "DS_SUB_RTN_U32",
    39: "DS_MIN_RTN_U32", 40: "DS_MAX_RTN_U32", 41: "DS_AND_RTN_B32", 42: "DS_OR_RTN_B32",
    43: "DS_XOR_RTN_B32", 48: "DS_CMPST_RTN_B32", 53: "DS_SWIZZLE_B32", 54: "DS_READ_B32",
    55: "DS_READ2_B32", 56: "DS_READ2ST64_B32", 60: "DS_READ_U16", 64: "DS_ADD_U64",
    77: "DS_WRITE_B64", 78: "DS_WRITE2_B64", 79: "DS_WRITE2ST64_B64", 80: "DS_CMPST_B64",
    112: "DS_CMPST_RTN_B64", 118: "DS_READ_B64", 119: "DS_READ2_B64", 120: "DS_READ2ST64_B64",
}


def decode_ds(words, index):
    w, w1 = words[index], _second_word(words, index)
    if bits(w, 17, 17):
        raise ModelError("GDS is not modelled")
    return Inst("DS", _name("DS", bits(w, 25, 18)), 8, offset0=bits(w, 7, 0),
                offset1=bits(w, 15, 8), addr=bits(w1, 7, 0), data0=bits(w1, 15, 8),
                data1=bits(w1, 23, 16), vdst=bits(w1, 31, 24), literal=None)


DECODERS.append((0xFC000000, 0xD8000000, decode_ds))


def _lds_access(wave, address, size):
    address &= MASK32
    if address % min(size, 4):
        raise ModelError(f"LDS access of {size} bytes at {address:#x} is misaligned")
    return range(address, address + size)


def lds_read(wave, address, size):
    value = 0
    for i, byte in enumerate(_lds_access(wave, address, size)):
        if byte not in wave.lds:
            raise ModelError(f"LDS byte {byte:#x} is read before it is written")
        value |= wave.lds[byte] << (8 * i)
    return value


def lds_write(wave, address, size, value):
    for i, byte in enumerate(_lds_access(wave, address, size)):
        wave.lds[byte] = value >> (8 * i) & 0xFF


def _vgprs(o, reg, count):
    """`count` consecutive VGPRs from `reg` as one value, low word first."""
    value = 0
    for i in range(count):
        value |= _vgpr(o, reg + i) << (32 * i)
    return value


def _set_vgprs(o, reg, value, count):
    if reg + count > NUM_VGPRS:
        raise ModelError(f"v[{reg}:{reg + count - 1}] is out of range")
    for i in range(count):
        o.lane.vgpr[reg + i] = value >> (32 * i) & MASK32


def _ds_offset(inst):
    return inst.offset1 << 8 | inst.offset0


def _ds_form(name):
    """(bytes per element, two addresses, stride64) of a read or write."""
    size = 8 if name.endswith("64") else 2 if name.endswith("16") else 4
    return size, "2" in name.split("_")[1], "ST64" in name


def _ds_addresses(o, size, pair, stride64):
    base = _vgpr(o, o.inst.addr)
    if not pair:
        return [base + _ds_offset(o.inst)]
    stride = size * (64 if stride64 else 1)
    return [base + o.inst.offset0 * stride, base + o.inst.offset1 * stride]


@handler("DS_WRITE_B32", "DS_WRITE2_B32", "DS_WRITE2ST64_B32", "DS_WRITE_B64",
         "DS_WRITE2_B64", "DS_WRITE2ST64_B64", "DS_WRITE_B16")
def _(o):
    size, pair, stride64 = _ds_form(o.inst.name)
    dwords = 2 if size == 8 else 1
    for address, reg in zip(_ds_addresses(o, size, pair, stride64), (o.inst.data0, o.inst.data1)):
        lds_write(o.wave, address, size, _vgprs(o, reg, dwords) & ((1 << (8 * size)) - 1))


@handler("DS_READ_B32", "DS_READ2_B32", "DS_READ2ST64_B32", "DS_READ_B64", "DS_READ2_B64",
         "DS_READ2ST64_B64", "DS_READ_U16")
def _(o):
    size, pair, stride64 = _ds_form(o.inst.name)
    dwords = 2 if size == 8 else 1
    reg = o.inst.vdst
    for address in _ds_addresses(o, size, pair, stride64):
        # A 16-bit read is zero-extended.
        _set_vgprs(o, reg, lds_read(o.wave, address, size), dwords)
        reg += dwords


DS_ATOMICS = {
    "ADD": lambda old, data, width: old + data,
    "SUB": lambda old, data, width: old - data,
    # The counters wrap at the bound in DATA0.
    "INC": lambda old, data, width: 0 if old >= data else old + 1,
    "DEC": lambda old, data, width: data if old == 0 or old > data else old - 1,
    "MIN_I": lambda old, data, width: min(sext(old, width), sext(data, width)),
    "MAX_I": lambda old, data, width: max(sext(old, width), sext(data, width)),
    "MIN_U": lambda old, data, width: min(old, data),
    "MAX_U": lambda old, data, width: max(old, data),
    "AND": lambda old, data, width: old & data,
    "OR": lambda old, data, width: old | data,
    "XOR": lambda old, data, width: old ^ data,
}


def _ds_atomic_kind(name):
    """DS_MIN_RTN_U32 -> MIN_U; DS_AND_B32 -> AND."""
    parts = name.split("_")[1:]
    kind, last = parts[0], parts[-1]
    if kind in ("MIN", "MAX"):
        kind += "_" + last[0]
    return kind


@handler("DS_ADD_U32", "DS_SUB_U32", "DS_INC_U32", "DS_DEC_U32", "DS_MIN_I32", "DS_MAX_I32",
         "DS_MIN_U32", "DS_MAX_U32", "DS_AND_B32", "DS_OR_B32", "DS_XOR_B32", "DS_ADD_RTN_U32",
         "DS_SUB_RTN_U32", "DS_MIN_RTN_U32", "DS_MAX_RTN_U32", "DS_AND_RTN_B32", "DS_OR_RTN_B32",
         "DS_XOR_RTN_B32", "DS_ADD_U64")
def _(o):
    name = o.inst.name
    size = 8 if name.endswith("64") else 4
    width = 8 * size
    address = _vgpr(o, o.inst.addr) + _ds_offset(o.inst)
    old = lds_read(o.wave, address, size)
    data = _vgprs(o, o.inst.data0, size // 4)
    new = DS_ATOMICS[_ds_atomic_kind(name)](old, data, width)
    lds_write(o.wave, address, size, new & ((1 << width) - 1))
    if "_RTN_" in name:
        _set_vgprs(o, o.inst.vdst, old, size // 4)


@handler("DS_CMPST_B32", "DS_CMPST_RTN_B32", "DS_CMPST_B64", "DS_CMPST_RTN_B64")
def _(o):
    size = 8 if o.inst.name.endswith("64") else 4
    address = _vgpr(o, o.inst.addr) + _ds_offset(o.inst)
    old = lds_read(o.wave, address, size)
    # DATA0 is compared, DATA1 stored on a match.
    compare, source = _vgprs(o, o.inst.data0, size // 4), _vgprs(o, o.inst.data1, size // 4)
    lds_write(o.wave, address, size, source if old == compare else old)
    if "_RTN_" in o.inst.name:
        _set_vgprs(o, o.inst.vdst, old, size // 4)


def swizzle_source(lane, pattern):
    """The lane whose value DS_SWIZZLE_B32 gives `lane`."""
    if pattern & 0x8000:
        # Quad permute: a 2-bit selector per lane of the quad.
        return (lane & ~3) | (pattern >> (2 * (lane & 3)) & 3)
    and_mask, or_mask, xor_mask = pattern & 0x1F, pattern >> 5 & 0x1F, pattern >> 10 & 0x1F
    # Within each half of 32 lanes.
    return (lane & 0x20) | (((lane & and_mask) | or_mask) ^ xor_mask)


@handler("DS_SWIZZLE_B32")
def _(o):
    if o.inst.vdst == o.inst.addr:
        raise ModelError("a swizzle into its own source register is not modelled")
    source = o.wave.lanes[swizzle_source(o.index, _ds_offset(o.inst))]
    o.lane.vgpr[o.inst.vdst] = _defined(source.vgpr[o.inst.addr], f"v{o.inst.addr}")


def _uniform(wave, values, what):
    if len(set(values)) != 1:
        raise ModelError(f"{what} differs between lanes")
    return values[0]


# Encodings whose instructions run only for the lanes in EXEC; the vector
# ALU runs in every lane.
EXEC_ENCODINGS = ("MUBUF", "MTBUF", "EXP", "DS")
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
            if inst.name == "S_ENDPGM":
                return
            if inst.name == "S_BRANCH":
                next_pc = target
            elif inst.name.startswith("S_CBRANCH_"):
                if wave.branch_taken(inst.name):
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
            function = wave.handler(inst.name)
            if function is None:
                raise ModelError(f"{inst.name} is not modelled")
            wave.exec_mask = wave.current_exec()
            wave.mask_bits = {}
            operands = VectorOperands if inst.encoding in VECTOR_ENCODINGS else Operands
            for index, lane in wave.running_lanes(inst):
                function(operands(wave, lane, index, inst))
            wave.write_masks(inst)
        pc = next_pc
    raise ModelError("the program does not end")


# The wave as the hardware runs it.
#
# HardwareWave runs a compute program as the ISA reference describes one
# wave: the scalar registers, SCC, VCC, M0 and EXEC are the wave's, EXEC and
# VCC 64-bit masks. Scalar instructions run once whatever EXEC holds, vector
# instructions in the lanes of EXEC, and a lane mask they write holds 0 for
# the other lanes; V_READLANE, V_READFIRSTLANE (the lowest lane of EXEC, lane
# 0 without one) and V_WRITELANE run once. Conditional branches test SCC, or
# VCC and EXEC against zero. Where the translator departs from the hardware
# alike in every lane the model still follows it (S_MIN/S_MAX's SCC,
# S_WQM_B64, S_GETPC_B64, the M0-relative bound, the float choices and the
# buffer ranges above); where it departs lane by lane (SCC of the 64-bit
# logic, branches on the lane's own bit, V_READFIRSTLANE reading lane 0) the
# model follows the hardware. The float mode must round to nearest and keep
# 16- and 64-bit denormals; 32-bit denormals are kept or, where the mode
# flushes them, flushed where arithmetic reads a float operand and rounds its
# result (moves, selects and min/max pass them).

HARDWARE_HANDLERS = {}
hardware_handler = registrar(HARDWARE_HANDLERS)


# Vector instructions that write a lane mask, whether or not a lane runs.
MASK_WRITERS = set(OPCODE_NAMES["VOPC"].values()) | {
    "V_ADD_I32", "V_SUB_I32", "V_SUBREV_I32", "V_ADDC_U32", "V_SUBB_U32", "V_SUBBREV_U32",
    "V_MAD_U64_U32"}
# Vector instructions that run once for the wave.
WAVE_WIDE = {"V_READLANE_B32", "V_READFIRSTLANE_B32", "V_WRITELANE_B32"}
SCALAR_ENCODINGS = ("SOP1", "SOP2", "SOPC", "SOPK", "SMRD")
ROUND_BITS, DENORM32_SHIFT, DENORM16_64_SHIFT = 0xF, 4, 6
DENORMALS_KEPT = 3


def _flushes_denormals32(float_mode):
    """Whether a FLOAT_MODE byte flushes 32-bit denormals."""
    denorm32 = float_mode >> DENORM32_SHIFT & 3
    if float_mode & ROUND_BITS or float_mode >> DENORM16_64_SHIFT != DENORMALS_KEPT \
            or denorm32 not in (0, DENORMALS_KEPT):
        raise ModelError(f"float mode {float_mode:#x} is not modelled")
    return denorm32 == 0


def _wave_register(name):
    """A lane's view of one of the wave's scalar registers."""
    return property(lambda lane: getattr(lane.wave, name),
                    lambda lane, value: setattr(lane.wave, name, value))


class HardwareLane(Lane):
    """One lane of a HardwareWave: its own VGPRs, the wave's scalar state and
    its bit of EXEC."""

    sgpr = property(lambda lane: lane.wave.sgpr)
    scc = _wave_register("scc")
    vcc_lo = _wave_register("vcc_lo")
    vcc_hi = _wave_register("vcc_hi")
    m0 = _wave_register("m0")

    def __init__(self, wave, index):  # pylint: disable=super-init-not-called
        self.wave, self.index = wave, index
        self.vgpr = [None] * NUM_VGPRS
        self.outputs = {}

    @property
    def exec(self):
        return bool(self.wave.exec >> self.index & 1)

    def write_exec(self, index, mask):
        self.wave.exec = mask & MASK64


class HardwareWave(Wave):
    """A 64-lane compute wave as the hardware runs it: `sgprs` from s0 on
    (user data, then the work group ids), the lane index in v0 (v1 and v2
    zero), EXEC all lanes, memory ({byte address: dword}), the VGPRs the
    program allocates and the FLOAT_MODE byte."""

    def __init__(self, sgprs, memory=None, vgprs=NUM_VGPRS, float_mode=0xF0):
        super().__init__([], memory, vgprs=vgprs)
        self.flushes_denormals32 = _flushes_denormals32(float_mode)
        self.sgpr = [None] * NUM_SGPRS
        self.sgpr[:len(sgprs)] = [word & MASK32 for word in sgprs]
        self.scc = self.vcc_lo = self.vcc_hi = self.m0 = None
        self.exec = MASK64
        self.lanes = [HardwareLane(self, index) for index in range(WAVE_LANES)]
        for index, lane in enumerate(self.lanes):
            lane.vgpr[0:3] = [index, 0, 0]

    def handler(self, name):
        return HARDWARE_HANDLERS.get(name) or HANDLERS.get(name)

    def running_lanes(self, inst):
        if inst.encoding in SCALAR_ENCODINGS or inst.name in WAVE_WIDE:
            return [(0, self.lanes[0])]
        return [(index, lane) for index, lane in enumerate(self.lanes) if lane.exec]

    def branch_taken(self, name):
        if name in ("S_CBRANCH_SCC0", "S_CBRANCH_SCC1"):
            return _defined(self.scc, "scc") == (name == "S_CBRANCH_SCC1")
        if name in ("S_CBRANCH_VCCZ", "S_CBRANCH_VCCNZ"):
            vcc = _defined(self.vcc_lo, "vcc_lo") | _defined(self.vcc_hi, "vcc_hi") << 32
            return (vcc != 0) == (name == "S_CBRANCH_VCCNZ")
        return (self.exec != 0) == (name == "S_CBRANCH_EXECNZ")

    def write_masks(self, inst):
        if inst.name not in MASK_WRITERS:
            return
        mask = sum(1 << index for index, bit in self.mask_bits.items() if bit)
        if inst.name.startswith("V_CMPX"):
            self.exec = mask
        write64(self.lanes[0], 0, inst.sdst, mask)


@hardware_handler(*(f"S_{op}_B64" for op in LOGIC))
def _(o):
    result = LOGIC[o.inst.name[2:-4]](o.src64(0), o.src64(1), MASK64)
    o.set64(result)
    o.set_scc(result != 0)


@hardware_handler("S_NOT_B64")
def _(o):
    result = ~o.src64(0) & MASK64
    o.set64(result)
    o.set_scc(result != 0)


SAVEEXEC = {
    "AND": lambda s, e: s & e, "OR": lambda s, e: s | e, "XOR": lambda s, e: s ^ e,
    "ANDN2": lambda s, e: s & ~e, "ORN2": lambda s, e: s | ~e, "NAND": lambda s, e: ~(s & e),
    "NOR": lambda s, e: ~(s | e), "XNOR": lambda s, e: ~(s ^ e),
}


@hardware_handler(*(f"S_{op}_SAVEEXEC_B64" for op in SAVEEXEC))
def _(o):
    old, source = o.wave.exec, o.src64(0)
    o.set64(old)
    o.wave.exec = SAVEEXEC[o.inst.name[2:-13]](source, old) & MASK64
    o.set_scc(o.wave.exec != 0)


@hardware_handler("V_READFIRSTLANE_B32")
def _(o):
    active = o.wave.exec
    first = (active & -active).bit_length() - 1 if active else 0
    value = VectorOperands(o.wave, o.wave.lanes[first], first, o.inst).src(0)
    write32(o.lane, o.inst.sdst, value)


@hardware_handler("V_WRITELANE_B32")
def _(o):
    selected = o.src(1) & (WAVE_LANES - 1)
    o.wave.lanes[selected].vgpr[o.inst.vdst] = o.src(0)
