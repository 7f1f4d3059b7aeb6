/*
 * Turns GCN machine words into GcnInst records. The top nine bits of an instruction's first word
 * select its encoding from a table built at compile time, and the encoding's base length sends it
 * down the 32-bit or the 64-bit path, where a decoder per encoding fills in opcode, operands and
 * control word. The format table then supplies category, source count and missing operand types,
 * and the 32-bit path goes on to consume a trailing literal, SDWA or DPP word. These steps share
 * two members, the record being filled and the opcode's row within its encoding, so they depend on
 * running in this order. DecodeProgram repeats this until the code is used up.
 */
#include "shader_recompiler/frontend/decode.h"

#include <algorithm>
#include <string_view>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// Both bounds are inclusive: Bits(word, 29, 23) shifts by 23 and masks with (1 << 7) - 1 = 0x7F.
// The mask is built in 64 bits so that a field of 32 bits does not shift a 32-bit one out of
// range.
constexpr u32 Bits(u64 value, u32 high, u32 low) {
    return static_cast<u32>((value >> low) & ((u64{1} << (high - low + 1)) - 1));
}

constexpr bool Bit(u64 value, u32 bit) {
    return ((value >> bit) & 1) != 0;
}

// Output multipliers selected by a 2-bit omod field.
constexpr float OutputMultipliers[4] = {0.0f, 2.0f, 4.0f, 0.5f};

// Sample and gather modifiers come from the mnemonic's suffix letters after
// IMAGE_SAMPLE / IMAGE_GATHER4.
constexpr u32 ModifierOfSuffix(std::string_view suffix) {
    constexpr std::pair<std::string_view, u32> Suffixes[] = {
        {"L", MimgModifier::Lod},          {"B", MimgModifier::LodBias},
        {"CL", MimgModifier::LodClamp},    {"D", MimgModifier::Derivative},
        {"CD", MimgModifier::CoarseDerivative}, {"LZ", MimgModifier::Level0},
        {"C", MimgModifier::Pcf},          {"O", MimgModifier::Offsets},
    };
    // Whole suffixes are compared, so "CL" does not match "C" and the order of the table has no
    // effect.
    for (const auto& [text, bit] : Suffixes) {
        if (text == suffix) {
            return bit;
        }
    }
    // A part without an entry adds no bit; the rest of the name still counts.
    return 0;
}

// Splits what follows the prefix at its underscores and ORs the bits together.
// IMAGE_SAMPLE_C_B_CL_O leaves "_C_B_CL_O", which is read as C, B, CL and O.
constexpr u32 ModifiersOfName(std::string_view name) {
    constexpr std::string_view Prefixes[] = {"IMAGE_SAMPLE", "IMAGE_GATHER4"};
    for (const std::string_view prefix : Prefixes) {
        if (!name.starts_with(prefix)) {
            continue;
        }
        u32 modifiers = 0;
        std::string_view rest = name.substr(prefix.size());
        while (rest.starts_with('_')) {
            rest.remove_prefix(1);
            // For the last part find returns npos, which min cuts to the remaining length so that
            // remove_prefix stays within the view.
            const std::size_t end = std::min(rest.find('_'), rest.size());
            modifiers |= ModifierOfSuffix(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        return modifiers;
    }
    return 0;
}

constexpr u32 MimgFirst = FirstOpcodeValue(InstEncoding::MIMG);
constexpr u32 MimgRowCount = GetEncodingInfo(InstEncoding::MIMG).row_count;

// Expands the opcode list into one test per opcode. Rows of other encodings fail the comparison,
// and MIMG numbers that have no opcode keep the value 0.
constexpr auto BuildMimgModifiers() {
    std::array<u32, MimgRowCount> modifiers{};
#define GCN_MIMG_MODIFIER(encoding, name, number)                                              \
    if (InstEncoding::encoding == InstEncoding::MIMG) {                                        \
        modifiers[number] = ModifiersOfName(#name);                                            \
    }
    GCN_OPCODE_LIST(GCN_MIMG_MODIFIER)
#undef GCN_MIMG_MODIFIER
    return modifiers;
}

constexpr auto MimgModifiers = BuildMimgModifiers();
// Four suffixes must give four distinct bits, 0x80 + 0x40 + 0x04 + 0x02 = 0xC6. A changed flag
// value or a parsing slip stops the build here.
static_assert(MimgModifiers[static_cast<u32>(Opcode::IMAGE_SAMPLE_C_B_CL_O) - MimgFirst] == 0xC6);
static_assert(MimgModifiers[static_cast<u32>(Opcode::IMAGE_GATHER4_LZ) - MimgFirst] == 0x20);

// MUBUF loads, stores and atomics whose soffset byte of the control word is
// replaced by the element count (dwords) and size (bytes).
struct BufferAccess {
    u32 count;
    u32 size;
};

// Maps a MUBUF opcode number to its access. Number 6 takes the second branch and gives 6 - 3 = 3
// dwords, 12 bytes. Accesses smaller than a dword still count as one element, with size 1 or 2.
constexpr BufferAccess MubufAccess(u32 number) {
    if (number <= 3) {
        return {number + 1, 4 * (number + 1)};
    }
    if (number <= 7) {
        return {number - 3, 4 * (number - 3)};
    }
    switch (number) {
    case 8:
    case 9:
    case 24:
        return {1, 1};
    case 10:
    case 11:
    case 26:
        return {1, 2};
    case 12:
    case 28:
        return {1, 4};
    case 13:
    case 29:
        return {2, 8};
    case 14:
    case 30:
        return {4, 16};
    case 15:
    case 31:
        return {3, 12};
    default:
        break;
    }
    if (number >= 48 && number <= 64) {
        return {1, 4};
    }
    if (number >= 80 && number <= 96) {
        return {2, 8};
    }
    // A count of 0 marks numbers without an entry; decodeInstructionMUBUF then leaves the control
    // word as encoded.
    return {0, 0};
}

// Reads the word at the cursor and moves past it; never at or past the end.
u32 ReadWord(GcnCodeSlice& code) {
    TRANSLATION_ASSERT_MSG(!code.atEnd(), "instruction runs past the end of the code");
    return *code.cursor++;
}

// The encoding whose fixed bits the word carries, the longest patterns tried first.
constexpr InstEncoding EncodingOfWord(u32 word) {
    // These words also match shorter patterns: 0xBF800000 has the leading bits of SOPK (0xB) and
    // of SOP2 (binary 10). Testing SOPK or SOP2 first would swallow SOPC, SOP1 and SOPP.
    switch (word & 0xFF800000) {
    case 0xBF000000:
        return InstEncoding::SOPC;
    case 0xBE800000:
        return InstEncoding::SOP1;
    case 0xBF800000:
        return InstEncoding::SOPP;
    default:
        break;
    }
    // VOPC and VOP1 have a clear top bit, just like VOP2, so they must be picked out before the
    // VOP2 test below.
    switch (word & 0xFE000000) {
    case 0x7C000000:
        return InstEncoding::VOPC;
    case 0x7E000000:
        return InstEncoding::VOP1;
    default:
        break;
    }
    const u32 top6 = word & 0xFC000000;
    switch (top6) {
    case 0xE0000000:
        return InstEncoding::MUBUF;
    case 0xE8000000:
        return InstEncoding::MTBUF;
    case 0xF0000000:
        return InstEncoding::MIMG;
    case 0xF8000000:
        return InstEncoding::EXP;
    case 0xD0000000:
        return InstEncoding::VOP3;
    case 0xD8000000:
        return InstEncoding::DS;
    case 0xC8000000:
        return InstEncoding::VINTRP;
    case 0xCC000000:
        return InstEncoding::VOP3P;
    default:
        // From 0xD0000000 up, the six-bit patterns are the complete set, so a gap such as
        // 0xD4000000 is illegal. Lower values may still match one of the shorter patterns below.
        if (top6 >= 0xD0000000) {
            return InstEncoding::Illegal;
        }
        break;
    }
    if ((word & 0xF8000000) == 0xC0000000) {
        return InstEncoding::SMRD;
    }
    if ((word & 0xF0000000) == 0xB0000000) {
        return InstEncoding::SOPK;
    }
    if ((word & 0xC0000000) == 0x80000000) {
        return InstEncoding::SOP2;
    }
    if ((word & 0x80000000) == 0) {
        return InstEncoding::VOP2;
    }
    return InstEncoding::Illegal;
}

// The encoding patterns reach no lower than bit 23, so the top nine bits of a
// word name its encoding: its EncodingTable position, EncodingTable.size()
// for Illegal.
constexpr auto EncodingSlotsByTopBits = [] {
    std::array<u8, 512> slots{};
    for (u32 top = 0; top < slots.size(); ++top) {
        // Shifting the index back to bits 31..23 makes a representative word; the low 23 bits can
        // be zero because no pattern looks at them.
        slots[top] = static_cast<u8>(EncodingIndex(EncodingOfWord(top << 23)));
    }
    return slots;
}();
static_assert(EncodingTable[EncodingSlotsByTopBits[0xBF800000 >> 23]].encoding ==
              InstEncoding::SOPP);

// Operand fields of the nine-bit operand codes.
constexpr auto FieldsByCode = [] {
    std::array<OperandField, 512> fields{};
    for (u32 code = 0; code < fields.size(); ++code) {
        if (code <= 103) {
            fields[code] = OperandField::Sgpr;
        } else if (code >= 129 && code <= 192) {
            fields[code] = OperandField::InlineIntPos;
        } else if (code >= 193 && code <= 208) {
            fields[code] = OperandField::InlineIntNeg;
        } else if (code >= 256) {
            fields[code] = OperandField::Vgpr;
        } else {
            // Codes 104..128 and 209..255 are taken as enumerator values directly. The Literal,
            // Sdwa and Dpp markers that the trailing-word steps look for come about this way.
            fields[code] = static_cast<OperandField>(code);
        }
    }
    return fields;
}();

} // namespace

// Reports an unknown pattern as Illegal instead of raising an assertion, unlike decodeInto, so a
// word can be probed without decoding it.
InstEncoding GetInstructionEncoding(u32 word) {
    const std::size_t slot = EncodingSlotsByTopBits[word >> 23];
    return slot == EncodingTable.size() ? InstEncoding::Illegal : EncodingTable[slot].encoding;
}

// Covers the opcodes whose literal is implied by the opcode itself. Other literals are announced
// by an operand code and found by the source scan in decodeLiteralConstant.
bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode) {
    switch (encoding) {
    case InstEncoding::SOPK:
        return opcode == Opcode::S_SETREG_IMM32_B32;
    case InstEncoding::VOP2:
        return opcode == Opcode::V_MADMK_F32 || opcode == Opcode::V_MADAK_F32;
    default:
        return false;
    }
}

// Opcodes whose long form has a scalar destination in bits 14..8, where other VOP3 instructions
// keep modifiers. decodeInstructionVOP2 uses the same list to find the short forms that write a
// carry to VCC.
bool IsVop3BEncoding(Opcode opcode) {
    switch (opcode) {
    case Opcode::V_ADD_I32:
    case Opcode::V_SUB_I32:
    case Opcode::V_SUBREV_I32:
    case Opcode::V_ADDC_U32:
    case Opcode::V_SUBB_U32:
    case Opcode::V_SUBBREV_U32:
    case Opcode::V_DIV_SCALE_F32:
    case Opcode::V_DIV_SCALE_F64:
    case Opcode::V_MAD_U64_U32:
    case Opcode::V_MAD_I64_I32:
        return true;
    default:
        return false;
    }
}

u32 GcnDecodeContext::getEncodingLength(InstEncoding encoding) {
    return GetEncodingInfo(encoding).base_length;
}

OperandField GcnDecodeContext::getOperandField(u32 code) {
    // Codes beyond nine bits would index past the table, so they are cast instead.
    return code < FieldsByCode.size() ? FieldsByCode[code] : static_cast<OperandField>(code);
}

u32 GcnDecodeContext::getOpMapOffset(InstEncoding encoding) {
    return FirstOpcodeValue(encoding);
}

// The inverse of the opcode assignment in the decoders: it returns the number within the encoding.
// VOP3 needs its own mapping because its opcodes are not one consecutive block.
u32 GcnDecodeContext::mapEncodingOp(InstEncoding encoding, Opcode opcode) {
    if (encoding == InstEncoding::VOP3) {
        return OpcodeToVop3Number(opcode);
    }
    return static_cast<u32>(opcode) - getOpMapOffset(encoding);
}

u32 GcnDecodeContext::getMimgModifier(Opcode opcode) {
    const u32 value = static_cast<u32>(opcode);
    // Opcodes of other encodings lie outside the MIMG block and report no modifiers, which also
    // keeps the index below in range.
    if (value < MimgFirst || value >= MimgFirst + MimgRowCount) {
        return 0;
    }
    return MimgModifiers[value - MimgFirst];
}

// One body for the whole chain of small steps keeps the record, the word and
// the encoding in registers across them.
[[gnu::flatten]] void GcnDecodeContext::decodeInto(GcnCodeSlice& code, GcnInst& fresh) {
    TRANSLATION_ASSERT_MSG(!code.atEnd(), "instruction runs past the end of the code");
    // The word is only looked at here; the cursor stays put, and the 32-bit or 64-bit path reads
    // the word again and moves on.
    const u32 word = *code.cursor;
    const std::size_t slot = EncodingSlotsByTopBits[word >> 23];
    TRANSLATION_ASSERT_MSG(slot != EncodingTable.size(), "illegal encoding: {:#x}", word);
    const EncodingInfo& info = EncodingTable[slot];

    // The decoders write through this pointer. The record must be blank: several encodings never
    // set num_destinations, and types are filled in only where still Unset, so leftovers from an
    // earlier instruction would survive.
    current = &fresh;
    // Counted in bytes. A trailing literal, SDWA or DPP word adds 4 when it is read.
    fresh.length = info.base_length;
    if (info.base_length == 4) {
        decodeInstruction32(info.encoding, code);
    } else {
        decodeInstruction64(info.encoding, code);
    }
    // Comes last because it replaces types that updateInstructionMeta took from the format table.
    repairOperandType();
}

// Decodes one instruction and leaves the cursor on the first word after it, trailing words
// included.
GcnInst GcnDecodeContext::decodeInstruction(GcnCodeSlice& code) {
    GcnInst record;
    decodeInto(code, record);
    return record;
}

namespace {
constexpr GcnInst BlankRecord{};
} // namespace

// The decoding is inlined into the loop, which saves a call per instruction.
[[gnu::flatten]] void DecodeProgram(std::span<const u32> code,
                                    std::vector<GcnInst>& instructions) {
    // Earlier contents are dropped even when decoding fails later.
    instructions.clear();
    // No instruction is shorter than a word, so the list never grows while decoding.
    instructions.reserve(code.size());
    GcnCodeSlice slice(code);
    GcnDecodeContext decoder;
    try {
        // Each pass either consumes at least one word or throws, so the loop ends and the reserved
        // capacity suffices.
        while (!slice.atEnd()) {
            // Built where it is kept: a record is large, and copying it in and
            // out of the context cost more than decoding it. A blank copied in
            // takes fewer stores than the record's member initialisers.
            decoder.decodeInto(slice, instructions.emplace_back(BlankRecord));
        }
    } catch (...) {
        // The record was appended before it was decoded. Removing it leaves the caller with the
        // instructions that were completed before the failure.
        instructions.pop_back();
        throw;
    }
}

void GcnDecodeContext::decodeInstruction32(InstEncoding encoding, GcnCodeSlice& code) {
    const u32 word = ReadWord(code);
    switch (encoding) {
    case InstEncoding::SOP2:
        decodeInstructionSOP2(word);
        break;
    case InstEncoding::SOPK:
        decodeInstructionSOPK(word);
        break;
    case InstEncoding::SOP1:
        decodeInstructionSOP1(word);
        break;
    case InstEncoding::SOPC:
        decodeInstructionSOPC(word);
        break;
    case InstEncoding::SOPP:
        decodeInstructionSOPP(word);
        break;
    case InstEncoding::SMRD:
        decodeInstructionSMRD(word);
        break;
    case InstEncoding::VOP2:
        decodeInstructionVOP2(word);
        break;
    case InstEncoding::VOPC:
        decodeInstructionVOPC(word);
        break;
    case InstEncoding::VOP1:
        decodeInstructionVOP1(word);
        break;
    case InstEncoding::VINTRP:
        decodeInstructionVINTRP(word);
        break;
    default:
        UNREACHABLE();
    }
    // Must precede the literal step, which appends an implied literal at sources[num_sources] and
    // reads the format row that is checked here.
    updateInstructionMeta(encoding);
    // The three steps below read from the same cursor, each taking the next word only if its own
    // marker or opcode asks for one.
    decodeLiteralConstant(encoding, code);
    decodeSubDwordAddressing(encoding, code);
    decodeDataParallelPrimitive(encoding, code);
}

void GcnDecodeContext::decodeInstruction64(InstEncoding encoding, GcnCodeSlice& code) {
    // Both words are checked before either is consumed.
    TRANSLATION_ASSERT_MSG(code.remaining() >= 2, "instruction runs past the end of the code");
    const u64 low = ReadWord(code);
    const u64 high = ReadWord(code);
    // The first word forms the low half, so bit positions from 32 up belong to the second word:
    // Bits(value, 39, 32) is the second word's lowest byte.
    const u64 value = low | (high << 32);
    switch (encoding) {
    case InstEncoding::VOP3:
        decodeInstructionVOP3(value);
        break;
    case InstEncoding::VOP3P:
        decodeInstructionVOP3P(value);
        break;
    case InstEncoding::DS:
        decodeInstructionDS(value);
        break;
    case InstEncoding::MUBUF:
        decodeInstructionMUBUF(value);
        break;
    case InstEncoding::MTBUF:
        decodeInstructionMTBUF(value);
        break;
    case InstEncoding::MIMG:
        decodeInstructionMIMG(value);
        break;
    case InstEncoding::EXP:
        decodeInstructionEXP(value);
        break;
    default:
        UNREACHABLE();
    }
    // The 64-bit forms take no trailing word, so the length stays at the base length.
    updateInstructionMeta(encoding);
}

namespace {

// An operand taken from a raw operand code of at most nine bits.
void SetFromCode(InstOperand& operand, u32 code) {
    operand.field = FieldsByCode[code];
    // VGPR codes are rebased to register numbers, so 261 becomes 5. Other codes stay raw: an
    // inline constant coded 129 is stored as 129, with the field telling how to read it. The table
    // lookup is unchecked, hence the nine-bit limit.
    operand.code = code >= 256 ? code - 256 : code;
}

void SetVgpr(InstOperand& operand, u32 reg) {
    operand.field = OperandField::Vgpr;
    operand.code = reg;
}

// Stores the number as given. For fields that hold a register number divided by 2 or 4, code is
// therefore still the scaled value.
void SetSgpr(InstOperand& operand, u32 reg) {
    operand.field = OperandField::Sgpr;
    operand.code = reg;
}

// VCC as the written mask of a compare or a carry.
void SetVcc(InstOperand& operand) {
    operand.field = OperandField::VccLo;
    // Setting the type here keeps updateInstructionMeta from choosing one, since it fills Unset
    // types only.
    operand.type = OperandType::U64;
    operand.code = static_cast<u32>(OperandField::VccLo);
}

} // namespace

// An encoding's opcodes are numbered consecutively from its first value. The number is kept in row
// because the format table is looked up by encoding and row, not by opcode. VOP3 and EXP set both
// members themselves.
void GcnDecodeContext::setOpcode(InstEncoding encoding, u32 number) {
    row = number;
    current->opcode = static_cast<Opcode>(FirstOpcodeValue(encoding) + number);
}

void GcnDecodeContext::decodeInstructionSOP2(u32 word) {
    GcnInst& inst = *current;
    setOpcode(InstEncoding::SOP2, Bits(word, 29, 23));
    SetFromCode(inst.sources[0], Bits(word, 7, 0));
    SetFromCode(inst.sources[1], Bits(word, 15, 8));
    // Seven bits reach code 127, so the destination may be a named register above SGPR 103, such
    // as VCC. It therefore goes through the code table and not through SetSgpr.
    SetFromCode(inst.destinations[0], Bits(word, 22, 16));
    inst.num_destinations = 1;
}

void GcnDecodeContext::decodeInstructionSOPK(u32 word) {
    GcnInst& inst = *current;
    setOpcode(InstEncoding::SOPK, Bits(word, 27, 23));
    SetFromCode(inst.destinations[0], Bits(word, 22, 16));
    inst.num_destinations = 1;
    // The immediate is kept as 16 raw bits without sign extension, so -1 is stored as 0xFFFF.
    inst.control.raw = Bits(word, 15, 0);
}

void GcnDecodeContext::decodeInstructionSOP1(u32 word) {
    GcnInst& inst = *current;
    setOpcode(InstEncoding::SOP1, Bits(word, 15, 8));
    SetFromCode(inst.sources[0], Bits(word, 7, 0));
    SetFromCode(inst.destinations[0], Bits(word, 22, 16));
    inst.num_destinations = 1;
}

// No destination is recorded: scalar compares write SCC, which has no field in the word.
void GcnDecodeContext::decodeInstructionSOPC(u32 word) {
    GcnInst& inst = *current;
    setOpcode(InstEncoding::SOPC, Bits(word, 22, 16));
    SetFromCode(inst.sources[0], Bits(word, 7, 0));
    SetFromCode(inst.sources[1], Bits(word, 15, 8));
}

void GcnDecodeContext::decodeInstructionSOPP(u32 word) {
    GcnInst& inst = *current;
    setOpcode(InstEncoding::SOPP, Bits(word, 22, 16));
    inst.control.raw = Bits(word, 15, 0);
}

void GcnDecodeContext::decodeInstructionSMRD(u32 word) {
    GcnInst& inst = *current;
    const u32 number = Bits(word, 26, 22);
    setOpcode(InstEncoding::SMRD, number);
    // The base field is the first register of the pair divided by 2.
    SetSgpr(inst.sources[0], Bits(word, 14, 9));
    // Bit 8 set means bits 7..0 are an immediate offset, which can be read from the control word.
    // Only when it is clear do they name a register, and then the offset is typed U32 whatever the
    // table says.
    if (!Bit(word, 8)) {
        SetFromCode(inst.sources[1], Bits(word, 7, 0));
        inst.sources[1].type = OperandType::U32;
    }
    SetSgpr(inst.destinations[0], Bits(word, 21, 15));
    inst.num_destinations = 1;
    inst.control.raw = word;
    // The low three bits are the power of two of the dword count: number 10 gives 1 << 2 = 4 and
    // number 12 gives 16. Other numbers get no count.
    if (number <= 4 || (number >= 8 && number <= 12)) {
        inst.control.smrd.count = 1u << (number & 7);
    }
}

void GcnDecodeContext::decodeInstructionVOP2(u32 word) {
    GcnInst& inst = *current;
    setOpcode(InstEncoding::VOP2, Bits(word, 30, 25));
    SetFromCode(inst.sources[0], Bits(word, 8, 0));
    SetVgpr(inst.sources[1], Bits(word, 16, 9));
    SetVgpr(inst.destinations[0], Bits(word, 24, 17));
    inst.num_destinations = 1;
    switch (inst.opcode) {
    case Opcode::V_READLANE_B32:
        // The lane select and the destination are scalar operands.
        SetFromCode(inst.sources[1], Bits(word, 16, 9));
        SetFromCode(inst.destinations[0], Bits(word, 24, 17));
        inst.destinations[0].type = OperandType::U32;
        break;
    case Opcode::V_WRITELANE_B32:
        // Only the lane select is scalar here; the destination remains the VGPR set above.
        SetFromCode(inst.sources[1], Bits(word, 16, 9));
        break;
    default:
        if (IsVop3BEncoding(inst.opcode)) {
            // VCC receives the carry.
            SetVcc(inst.destinations[1]);
        }
        break;
    }
}

void GcnDecodeContext::decodeInstructionVOPC(u32 word) {
    GcnInst& inst = *current;
    setOpcode(InstEncoding::VOPC, Bits(word, 24, 17));
    SetFromCode(inst.sources[0], Bits(word, 8, 0));
    SetVgpr(inst.sources[1], Bits(word, 16, 9));
    // The mask goes into the second destination slot, where decodeInstructionVOP3 also puts the
    // mask of a compare in its long form.
    SetVcc(inst.destinations[1]);
}

void GcnDecodeContext::decodeInstructionVOP1(u32 word) {
    GcnInst& inst = *current;
    setOpcode(InstEncoding::VOP1, Bits(word, 16, 9));
    SetFromCode(inst.sources[0], Bits(word, 8, 0));
    SetVgpr(inst.destinations[0], Bits(word, 24, 17));
    inst.num_destinations = 1;
    // The field that normally names a VGPR holds a scalar operand code for this opcode, so the
    // destination set above is replaced.
    if (inst.opcode == Opcode::V_READFIRSTLANE_B32) {
        SetFromCode(inst.destinations[0], Bits(word, 24, 17));
        inst.destinations[0].type = OperandType::U32;
    }
}

void GcnDecodeContext::decodeInstructionVINTRP(u32 word) {
    GcnInst& inst = *current;
    setOpcode(InstEncoding::VINTRP, Bits(word, 17, 16));
    SetVgpr(inst.sources[0], Bits(word, 7, 0));
    SetVgpr(inst.destinations[0], Bits(word, 25, 18));
    inst.num_destinations = 1;
    inst.control.raw = word;
}

void GcnDecodeContext::decodeInstructionVOP3(u64 value) {
    GcnInst& inst = *current;
    // Bit 16 becomes the tenth bit of the number: a field of 0x101 gives 257 with bit 16 clear and
    // 769 with it set.
    const u32 n = Bits(value, 25, 17) | (Bits(value, 16, 16) << 9);
    row = n;
    // Long forms of VOP1, VOP2 and VOPC instructions share the opcode of the short form, so the
    // number goes through a map. row keeps the VOP3 number, which is what the format lookup
    // expects.
    inst.opcode = Vop3NumberToOpcode(n);
    SetFromCode(inst.sources[0], Bits(value, 40, 32));
    SetFromCode(inst.sources[1], Bits(value, 49, 41));
    SetFromCode(inst.sources[2], Bits(value, 58, 50));
    SetVgpr(inst.destinations[0], Bits(value, 7, 0));

    const bool is_vop3b = IsVop3BEncoding(inst.opcode);
    if (is_vop3b) {
        SetFromCode(inst.destinations[1], Bits(value, 14, 8));
        inst.destinations[1].type = OperandType::U64;
    }
    // For compares the low byte is a scalar operand code, not a VGPR number. The mask is typed U64
    // here, as the table's destination type applies to slot 0 only.
    if (!is_vop3b && n <= 247) {
        // A compare writes its scalar mask.
        SetFromCode(inst.destinations[1], Bits(value, 7, 0));
        inst.destinations[1].type = OperandType::U64;
        inst.num_destinations = 1;
    } else if (!is_vop3b && (n == 257 || n == 386)) {
        // V_READLANE_B32, V_READFIRSTLANE_B32: a scalar destination.
        SetFromCode(inst.destinations[0], Bits(value, 7, 0));
        inst.destinations[0].type = OperandType::U32;
        inst.num_destinations = 1;
    } else {
        inst.num_destinations = n >= 293 && n <= 366 ? 2 : 1;
    }
    inst.control.raw = value;

    // The absolute-value and clamp bits, 8..11, overlap the scalar destination in bits 14..8 of
    // the VOP3B form. Reading them there would turn register bits into modifiers.
    if (!is_vop3b) {
        for (u32 i = 0; i < 3; ++i) {
            inst.sources[i].abs = Bit(value, 8 + i);
        }
        inst.destinations[0].clamp = Bit(value, 11);
    }
    for (u32 i = 0; i < 3; ++i) {
        inst.sources[i].op_sel = Bit(value, 12 + i);
        inst.sources[i].neg = Bit(value, 61 + i);
    }
    inst.destinations[0].op_sel = Bit(value, 15);
    // Field value 3 selects 0.5. Value 0 gives 0.0f, which stands for no output modifier and not
    // for a multiplication by zero.
    inst.destinations[0].output_multiplier = OutputMultipliers[Bits(value, 60, 59)];
}

void GcnDecodeContext::decodeInstructionVOP3P(u64 value) {
    GcnInst& inst = *current;
    setOpcode(InstEncoding::VOP3P, Bits(value, 22, 16));
    SetFromCode(inst.sources[0], Bits(value, 40, 32));
    SetFromCode(inst.sources[1], Bits(value, 49, 41));
    SetFromCode(inst.sources[2], Bits(value, 58, 50));
    SetVgpr(inst.destinations[0], Bits(value, 7, 0));
    inst.control.raw = value;
    // The layout differs from VOP3: bits 8..10 are neg_hi instead of abs, and op_sel starts at bit
    // 11 instead of 12.
    for (u32 i = 0; i < 3; ++i) {
        inst.sources[i].neg = Bit(value, 61 + i);
        inst.sources[i].neg_hi = Bit(value, 8 + i);
        inst.sources[i].op_sel = Bit(value, 11 + i);
    }
    // The third op_sel_hi bit lies apart from the other two, at bit 14, so these are not read in
    // the loop.
    inst.sources[0].op_sel_hi = Bit(value, 59);
    inst.sources[1].op_sel_hi = Bit(value, 60);
    inst.sources[2].op_sel_hi = Bit(value, 14);
    inst.destinations[0].clamp = Bit(value, 15);
}

void GcnDecodeContext::decodeInstructionDS(u64 value) {
    GcnInst& inst = *current;
    const u32 number = Bits(value, 25, 18);
    setOpcode(InstEncoding::DS, number);
    SetVgpr(inst.sources[0], Bits(value, 39, 32));
    SetVgpr(inst.sources[1], Bits(value, 47, 40));
    SetVgpr(inst.sources[2], Bits(value, 55, 48));
    SetVgpr(inst.destinations[0], Bits(value, 63, 56));
    inst.num_destinations = 1;
    inst.control.raw = value;

    const Opcode op = inst.opcode;
    // Looked up ahead of updateInstructionMeta, which is where a missing row is rejected. Until
    // then a null row counts as Unset and yields size 0.
    const FormatRow* format = InstructionFormat(InstEncoding::DS, number);
    const OperandType type = format ? format->src_type : OperandType::Unset;
    u32 size = 0;
    // Byte and halfword accesses are recognised by opcode before the type is considered, since a
    // 32-bit operand type would give them size 4.
    if (op == Opcode::DS_WRITE_B8 || op == Opcode::DS_READ_I8 || op == Opcode::DS_READ_U8) {
        size = 1;
    } else if (op == Opcode::DS_WRITE_B16 || op == Opcode::DS_READ_I16 ||
               op == Opcode::DS_READ_U16) {
        size = 2;
    } else if (type == OperandType::U32 || type == OperandType::I32) {
        size = 4;
    } else if (type == OperandType::U64 || type == OperandType::I64) {
        size = 8;
    }
    auto& ds = inst.control.ds;
    // The ST64 forms are not in this list and set stride64 instead, so code looking for two-offset
    // accesses has to test both flags.
    ds.dual = op == Opcode::DS_WRITE2_B32 || op == Opcode::DS_WRXCHG2_RTN_B32 ||
              op == Opcode::DS_READ2_B32 || op == Opcode::DS_WRITE2_B64 ||
              op == Opcode::DS_WRXCHG2_RTN_B64 || op == Opcode::DS_READ2_B64;
    ds.signed_data = type == OperandType::I32;
    ds.src2 = number >= 128 && number <= 211;
    ds.stride64 = op == Opcode::DS_WRITE2ST64_B32 || op == Opcode::DS_WRXCHG2ST64_RTN_B32 ||
                  op == Opcode::DS_READ2ST64_B32 || op == Opcode::DS_WRITE2ST64_B64 ||
                  op == Opcode::DS_WRXCHG2ST64_RTN_B64 || op == Opcode::DS_READ2ST64_B64;
    ds.size = size;
}

void GcnDecodeContext::decodeInstructionMUBUF(u64 value) {
    GcnInst& inst = *current;
    const u32 number = Bits(value, 24, 18);
    setOpcode(InstEncoding::MUBUF, number);
    SetVgpr(inst.sources[0], Bits(value, 39, 32));
    // The data register is recorded as source 1 for loads as well as stores; no destination is
    // filled in.
    SetVgpr(inst.sources[1], Bits(value, 47, 40));
    // The resource field is the first of four registers divided by 4.
    SetSgpr(inst.sources[2], Bits(value, 52, 48));
    SetFromCode(inst.sources[3], Bits(value, 63, 56));
    inst.control.raw = value;
    const BufferAccess access = MubufAccess(number);
    // Must follow the assignment of raw, which would otherwise overwrite count and size. The
    // soffset code they displace is already held by sources[3]. Number 14, for example, stores
    // count 4 and size 16.
    if (access.count != 0) {
        inst.control.mubuf.count = access.count;
        inst.control.mubuf.size = access.size;
    }
}

void GcnDecodeContext::decodeInstructionMTBUF(u64 value) {
    GcnInst& inst = *current;
    const u32 number = Bits(value, 18, 16);
    setOpcode(InstEncoding::MTBUF, number);
    SetVgpr(inst.sources[0], Bits(value, 39, 32));
    SetVgpr(inst.sources[1], Bits(value, 47, 40));
    SetSgpr(inst.sources[2], Bits(value, 52, 48));
    SetFromCode(inst.sources[3], Bits(value, 63, 56));
    inst.control.raw = value;
    // Loads are numbers 0..3 and stores 4..7, so the low two bits give the element count for both:
    // 6 & 3 = 2, plus 1, makes 3.
    inst.control.mtbuf.count = (number & 3) + 1;
}

void GcnDecodeContext::decodeInstructionMIMG(u64 value) {
    GcnInst& inst = *current;
    setOpcode(InstEncoding::MIMG, Bits(value, 24, 18));
    SetVgpr(inst.sources[0], Bits(value, 39, 32));
    // The resource and sampler fields are register numbers divided by 4.
    SetSgpr(inst.sources[2], Bits(value, 52, 48));
    SetSgpr(inst.sources[3], Bits(value, 57, 53));
    // Unlike in the buffer encodings, the data register is kept as the destination, for image
    // stores too.
    SetVgpr(inst.destinations[0], Bits(value, 47, 40));
    inst.control.raw = value;
    inst.control.mimg.modifiers = getMimgModifier(inst.opcode);
}

void GcnDecodeContext::decodeInstructionEXP(u64 value) {
    GcnInst& inst = *current;
    // EXP has a single row and no opcode field. row must still be reset, or the format lookup
    // would use the number left by the previous instruction.
    row = 0;
    inst.opcode = Opcode::EXP;
    // All four sources are filled whatever the enable mask says; the mask stays readable in the
    // control word.
    SetVgpr(inst.sources[0], Bits(value, 39, 32));
    SetVgpr(inst.sources[1], Bits(value, 47, 40));
    SetVgpr(inst.sources[2], Bits(value, 55, 48));
    SetVgpr(inst.sources[3], Bits(value, 63, 56));
    inst.control.raw = value;
}

void GcnDecodeContext::updateInstructionMeta(InstEncoding encoding) {
    GcnInst& inst = *current;
    const FormatRow* format = InstructionFormat(encoding, row);
    // The decoders cast whatever number the word contains to an opcode. Numbers without a complete
    // format row are stopped here, so later steps can use the row without a null check.
    TRANSLATION_ASSERT_MSG(format && format->IsComplete(),
                           "Instruction format table incomplete for opcode {} ({}, encoding = "
                           "0x{:x})",
                           OpcodeName(inst.opcode), static_cast<u32>(inst.opcode),
                           static_cast<u32>(encoding));
    inst.encoding = encoding;
    inst.category = format->category;
    inst.num_sources = format->src_count;
    // Types chosen by a decoder win over the table's single source type. Slots beyond num_sources
    // may still hold bits of fields the instruction does not use.
    for (u32 i = 0; i < inst.num_sources; ++i) {
        if (inst.sources[i].type == OperandType::Unset) {
            inst.sources[i].type = format->src_type;
        }
    }
    if (inst.num_destinations == 2 && inst.destinations[1].type == OperandType::Unset) {
        inst.destinations[1].type = OperandType::U64;
    }
    if ((inst.num_destinations == 1 || inst.num_destinations == 2) &&
        inst.destinations[0].type == OperandType::Unset) {
        inst.destinations[0].type = format->dst_type;
    }
}

void GcnDecodeContext::decodeLiteralConstant(InstEncoding encoding, GcnCodeSlice& code) {
    GcnInst& inst = *current;
    if (HasAdditionalLiteral(encoding, inst.opcode)) {
        // The implied literal goes into the first free slot: with two table sources it lands in
        // sources[2] and the count becomes three.
        InstOperand& literal = inst.sources[inst.num_sources];
        literal.field = OperandField::Literal;
        literal.type = InstructionFormat(encoding, row)->src_type;
        literal.code = ReadWord(code);
        ++inst.num_sources;
        inst.length += 4;
        return;
    }
    // The 32-bit encodings take operand codes into their first two sources only.
    for (InstOperand& source : std::span{inst.sources}.first<2>()) {
        if (source.field == OperandField::Literal) {
            // Only the first literal source gets the value; GCN has one literal word.
            source.code = ReadWord(code);
            inst.length += 4;
            return;
        }
    }
}

void GcnDecodeContext::decodeSubDwordAddressing(InstEncoding encoding, GcnCodeSlice& code) {
    GcnInst& inst = *current;
    InstOperand& src0 = inst.sources[0];
    if (src0.field != OperandField::Sdwa) {
        return;
    }
    // The word is consumed and counted before the encoding is checked, so after the warning below
    // the next instruction still starts at the right word.
    const u32 sdwa = ReadWord(code);
    src0.code = sdwa;
    inst.length += 4;

    const bool is_vopc = encoding == InstEncoding::VOPC;
    if (encoding != InstEncoding::VOP1 && encoding != InstEncoding::VOP2 && !is_vopc) {
        LOG_WARNING(Render_Recompiler, "illegal instruction: SDWA used outside VOP1/VOP2/VOPC");
        return;
    }
    // The SDWA word supplies the real first operand, whose place in the instruction was taken by
    // the marker. Bit 23 tells whether its eight bits are a scalar operand code or a VGPR number.
    src0.field = Bit(sdwa, 23) ? getOperandField(sdwa & 0xFF) : OperandField::Vgpr;
    src0.code = sdwa & 0xFF;
    src0.sdwa_sel = Bits(sdwa, 18, 16);
    src0.sign_extend = Bit(sdwa, 19);
    src0.neg = Bit(sdwa, 20);
    src0.abs = Bit(sdwa, 21);

    InstOperand& src1 = inst.sources[1];
    // The second source keeps the code from the instruction word; bit 31 only changes how that
    // code is read.
    src1.field = Bit(sdwa, 31) ? getOperandField(src1.code) : OperandField::Vgpr;
    src1.sdwa_sel = Bits(sdwa, 26, 24);
    src1.sign_extend = Bit(sdwa, 27);
    src1.neg = Bit(sdwa, 28);
    src1.abs = Bit(sdwa, 29);

    InstOperand& dst0 = inst.destinations[0];
    // Bits 15..8 have two meanings. For a compare they name the scalar mask, otherwise they hold
    // the destination select, unused-bits mode, clamp and output multiplier, so only one of the
    // two readings applies.
    if (is_vopc) {
        dst0.field = Bit(sdwa, 15) ? OperandField::Sgpr : OperandField::VccLo;
        dst0.code = Bits(sdwa, 14, 8);
        return;
    }
    dst0.sdwa_sel = Bits(sdwa, 10, 8);
    dst0.sdwa_unused = Bits(sdwa, 12, 11);
    dst0.clamp = Bit(sdwa, 13);
    dst0.output_multiplier = OutputMultipliers[Bits(sdwa, 15, 14)];
}

void GcnDecodeContext::decodeDataParallelPrimitive(InstEncoding, GcnCodeSlice& code) {
    GcnInst& inst = *current;
    InstOperand& src0 = inst.sources[0];
    if (src0.field != OperandField::Dpp) {
        return;
    }
    const u32 dpp = ReadWord(code);
    inst.length += 4;
    // Replaces the Dpp marker with the VGPR that is really read.
    SetVgpr(src0, dpp & 0xFF);
    src0.neg = Bit(dpp, 20);
    src0.abs = Bit(dpp, 21);
    inst.sources[1].neg = Bit(dpp, 22);
    inst.sources[1].abs = Bit(dpp, 23);

    const u32 control = Bits(dpp, 16, 8);
    DppCtrl operation{};
    u32 operand = 0;
    // Values up to 0xFF hold four 2-bit lane selectors, the lowest for lane 0: 0x1B is 00 01 10 11
    // and reverses the quad.
    if (control <= 0xFF) {
        operation = DppCtrl::DppQuadPerm;
        operand = control;
    } else if (control >= 0x101 && control <= 0x10F) {
        operation = DppCtrl::DppRowShl;
        operand = control & 0xF;
    } else if (control >= 0x111 && control <= 0x11F) {
        operation = DppCtrl::DppRowShr;
        operand = control & 0xF;
    } else if (control >= 0x121 && control <= 0x12F) {
        operation = DppCtrl::DppRowRor;
        operand = control & 0xF;
    } else if (control == 0x140) {
        operation = DppCtrl::DppRowMirror;
    } else if (control == 0x141) {
        operation = DppCtrl::DppRowHalfMirror;
    } else {
        TRANSLATION_UNREACHABLE_MSG("malformed dpp_ctrl");
    }
    const bool bound_ctrl = Bit(dpp, 19);
    const u8 bank_mask = static_cast<u8>(Bits(dpp, 27, 24));
    const u8 row_mask = static_cast<u8>(Bits(dpp, 31, 28));
    // Only quad permutes are named in this line.
    const std::string_view name =
        operation == DppCtrl::DppQuadPerm ? Common::EnumName(operation) : std::string_view{};
    // The operation is logged as unhandled, but decoding continues and the controls are still
    // recorded below.
    LOG_ERROR(Render_Recompiler,
              "unhandled DPP operation: {} ({:#x}), value {}, bc {}, row_mask {:#b}, "
              "bank_mask {:#b}",
              name, static_cast<u32>(operation), operand, bound_ctrl, row_mask, bank_mask);
    // Packs the operand above the operation, which takes the low 16 bits: a row shift by 4 stores
    // 4 << 16 combined with the DppRowShl value.
    src0.dpp_control = operand << 16 | static_cast<u32>(operation);
    src0.dpp_bound_ctrl = bound_ctrl;
    src0.dpp_row_mask = row_mask;
    src0.dpp_bank_mask = bank_mask;
    src0.has_dpp = true;
}

// The format table has one source type per instruction. These opcodes have one source that differs
// from the others, for example the 64-bit carry mask of V_ADDC_U32. The switch looks at the opcode
// alone, so short and long forms are both covered.
void GcnDecodeContext::repairOperandType() {
    GcnInst& inst = *current;
    switch (inst.opcode) {
    case Opcode::V_ADDC_U32:
    case Opcode::V_MAD_U64_U32:
        inst.sources[2].type = OperandType::U64;
        break;
    case Opcode::V_MAD_I64_I32:
        inst.sources[2].type = OperandType::I64;
        break;
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_O:
        inst.sources[0].type = OperandType::Untyped;
        break;
    default:
        break;
    }
}

} // namespace Shader::Gcn
