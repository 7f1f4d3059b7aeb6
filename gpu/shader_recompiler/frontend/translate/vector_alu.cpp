// The vector ALU's dispatcher (VOP1, VOP2, VOPC and VOP3 encodings) with the
// compares, the lane-mask select and the moves. The integer, float and
// conversion handlers live in vector_integer.cpp, vector_float.cpp and
// vector_conversion.cpp, the 16-bit, packed and mixed-precision ones in
// vector_16bit.cpp.
#include <array>
#include <optional>

#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

using O = Opcode;

// The operand types a compare run can have, holding both width and signedness. The type settles
// three things later: F32 and F64 runs are 16 conditions long and the integer ones 8, the float
// and integer runs use separate condition tables, and EmitVectorCompare picks the handler by it,
// with I32/U32 and I64/U64 each sharing one handler that takes a signedness flag.
enum class CompareType : u32 { F32, F64, I32, I64, U32, U64 };

// The compares come in runs of one operand type: 16 float conditions or 8
// integer ones, in the hardware's order.
struct CompareRun {
    // The run's F condition, which is its lowest opcode. The others must follow it without gaps,
    // since a condition is found by its distance from this one.
    Opcode first;
    CompareType type;
    // True for the CMPX runs, whose result also narrows EXEC; false for the plain CMP runs.
    bool set_exec;
};
// Six operand types, each with a CMP and a CMPX run. FindCompare scans the rows in order and takes
// the first that covers the opcode. A row gives no length because the length follows from its
// type.
constexpr std::array<CompareRun, 12> CompareRuns{{
    {O::V_CMP_F_F32, CompareType::F32, false},
    {O::V_CMPX_F_F32, CompareType::F32, true},
    {O::V_CMP_F_F64, CompareType::F64, false},
    {O::V_CMPX_F_F64, CompareType::F64, true},
    {O::V_CMP_F_I32, CompareType::I32, false},
    {O::V_CMPX_F_I32, CompareType::I32, true},
    {O::V_CMP_F_I64, CompareType::I64, false},
    {O::V_CMPX_F_I64, CompareType::I64, true},
    {O::V_CMP_F_U32, CompareType::U32, false},
    {O::V_CMPX_F_U32, CompareType::U32, true},
    {O::V_CMP_F_U64, CompareType::U64, false},
    {O::V_CMPX_F_U64, CompareType::U64, true},
}};
// Each count serves both as the length of a run in FindCompare and as the size of the condition
// table. This ties the two together: an index that FindCompare accepts is also a valid index into
// the table for that type.
constexpr u32 FloatConditionCount = 16;
constexpr u32 IntegerConditionCount = 8;

// A float condition: the relation, and whether it is false (ordered) or true
// (unordered) when an operand is NaN. The negated conditions (NGE, NLG, ...)
// are the unordered forms of the opposite relation.
struct FloatCondition {
    // The relation FloatCompare emits. For a negated condition it is the opposite one: NGE is
    // stored as LT, because "not a >= b" means a < b or a NaN operand.
    ConditionOp op;
    // Passed on to the six relational tests only. FloatCompare does not look at it for F, O, U and
    // TRU, so its value in those rows has no effect.
    bool is_ordered;
};
// Indexed by the condition's distance from the start of its run, so the order of the rows must not
// change. For example, index 9 is NGE and gives {LT, false}, a less-than that also holds for NaN.
constexpr std::array<FloatCondition, FloatConditionCount> FloatConditions{{
    {ConditionOp::F, true},   // F
    {ConditionOp::LT, true},  // LT
    {ConditionOp::EQ, true},  // EQ
    {ConditionOp::LE, true},  // LE
    {ConditionOp::GT, true},  // GT
    {ConditionOp::LG, true},  // LG
    {ConditionOp::GE, true},  // GE
    {ConditionOp::O, true},   // O
    {ConditionOp::U, true},   // U
    {ConditionOp::LT, false}, // NGE
    {ConditionOp::EQ, false}, // NLG
    {ConditionOp::LE, false}, // NGT
    {ConditionOp::GT, false}, // NLE
    {ConditionOp::LG, false}, // NEQ
    {ConditionOp::GE, false}, // NLT
    {ConditionOp::TRU, true}, // TRU
}};
// The integer runs need a table of their own because they part from the float order at index 7:
// here it is TRU, while in a float run it is O. No ordered flag is needed, since integers have no
// NaN.
constexpr std::array<ConditionOp, IntegerConditionCount> IntegerConditions{
    ConditionOp::F,  ConditionOp::LT, ConditionOp::EQ, ConditionOp::LE,
    ConditionOp::GT, ConditionOp::LG, ConditionOp::GE, ConditionOp::TRU,
};

// What EmitVectorCompare needs to know about a decoded compare. The index means nothing without
// the type, which tells whether it belongs to FloatConditions or IntegerConditions.
struct CompareRow {
    CompareType type;
    bool set_exec;
    u32 index; // the condition's position in its run
};

// Turns a compare opcode into its operand type, EXEC behaviour and condition index by range checks
// against CompareRuns, which saves a switch row for each condition. Returns nullopt for an opcode
// outside the runs, and the caller takes that as "not mine".
std::optional<CompareRow> FindCompare(Opcode opcode) {
    // Every other vector opcode lies above the compares.
    if (opcode > O::V_CMPX_TRU_U64) {
        return std::nullopt;
    }
    for (const CompareRun& run : CompareRuns) {
        const bool is_float = run.type == CompareType::F32 || run.type == CompareType::F64;
        const u32 count = is_float ? FloatConditionCount : IntegerConditionCount;
        // The subtraction is unsigned and wraps to a large number when the opcode lies below the
        // run; the test that follows also checks opcode >= run.first, so a wrapped index is not
        // taken. An opcode 5 above V_CMP_F_I32 gives index 5, LG, while one 8 above it fails index
        // < 8 and the search goes on.
        const u32 index = static_cast<u32>(opcode) - static_cast<u32>(run.first);
        if (opcode >= run.first && index < count) {
            return CompareRow{run.type, run.set_exec, index};
        }
    }
    return std::nullopt;
}

// Emits the IR test for one float condition. The F32F64 operands let the 32-bit and 64-bit
// compares share this switch; F and TRU become constants and leave the operands unused. The cases
// cover each relation found in FloatConditions, so a new relation in that table needs a case here
// too, or translation ends in the default.
IR::U1 FloatCompare(IR::IREmitter& ir, ConditionOp cond, bool is_ordered, const IR::F32F64& a,
                    const IR::F32F64& b) {
    switch (cond) {
    case ConditionOp::F:
        return ir.Imm1(false);
    case ConditionOp::EQ:
        return ir.FPEqual(a, b, is_ordered);
    case ConditionOp::LG:
        return ir.FPNotEqual(a, b, is_ordered);
    case ConditionOp::GT:
        return ir.FPGreaterThan(a, b, is_ordered);
    case ConditionOp::GE:
        return ir.FPGreaterThanEqual(a, b, is_ordered);
    case ConditionOp::LT:
        return ir.FPLessThan(a, b, is_ordered);
    case ConditionOp::LE:
        return ir.FPLessThanEqual(a, b, is_ordered);
    case ConditionOp::TRU:
        return ir.Imm1(true);
    case ConditionOp::U:
        return ir.FPUnordered(a, b);
    case ConditionOp::O:
        return ir.FPOrdered(a, b);
    default:
        TRANSLATION_UNREACHABLE();
    }
}

// Class-mask bits of V_CMP_CLASS_F32 that the IR tests directly.
constexpr u32 ClassNan = 0x3;       // signalling and quiet NaN
// 0x204 is bit 2 for negative infinity and bit 9 for positive infinity. A mask with just one of
// these bits is not equal to it and takes the general class test.
constexpr u32 ClassInfinity = 0x204; // negative and positive infinity

} // namespace

// Routes one vector ALU instruction to its handler by opcode. Opcodes that differ in a single
// property share a handler and pass that property as the first argument, so the constant in a row
// matters as much as the handler's name.
void Translator::EmitVectorAlu(const GcnInst& inst) {
    // The compares and the 16-bit forms are tried only for the opcodes this
    // switch does not take: none of its rows is theirs.
    switch (inst.opcode) {
    case O::V_NOP:
        return;
    case O::V_CMP_CLASS_F32:
        return V_CMP_CLASS_F32(false, inst);
    case O::V_CMPX_CLASS_F32:
        return V_CMP_CLASS_F32(true, inst);
    case O::V_CNDMASK_B32:
        return V_CNDMASK_B32(inst);
    case O::V_MOV_B32:
        return V_MOV(inst);
    case O::V_MOVRELS_B32:
        return V_MOVRELS_B32(inst);
    case O::V_MOVRELD_B32:
        return V_MOVRELD_B32(inst);
    case O::V_MOVRELSD_B32:
        return V_MOVRELSD_B32(inst);
    case O::V_READFIRSTLANE_B32:
        return V_READFIRSTLANE_B32(inst);
    case O::V_READLANE_B32:
        return V_READLANE_B32(inst);
    case O::V_WRITELANE_B32:
        return V_WRITELANE_B32(inst);

    // Integer and bit operations.
    case O::V_MUL_I32_I24:
        // In the integer rows with a shared min, max, multiply, multiply-add or bit-field handler
        // the flag means signed: true for the I32 or I24 opcode, false for its U32 or U24 twin.
        return V_MUL_I32_I24(true, inst);
    case O::V_MUL_U32_U24:
        return V_MUL_I32_I24(false, inst);
    case O::V_MAD_I32_I24:
        return V_MAD_I32_I24(true, inst);
    case O::V_MAD_U32_U24:
        return V_MAD_I32_I24(false, inst);
    case O::V_MIN_I32:
        return V_MIN_I32(inst);
    case O::V_MAX_I32:
        return V_MAX_U32(true, inst);
    case O::V_MIN_U32:
        return V_MIN_U32(inst);
    case O::V_MAX_U32:
        return V_MAX_U32(false, inst);
    case O::V_LSHR_B32:
        return V_LSHR_B32(inst);
    case O::V_LSHRREV_B32:
        return V_LSHRREV_B32(inst);
    case O::V_ASHR_I32:
        return V_ASHR_I32(inst);
    case O::V_ASHRREV_I32:
        return V_ASHRREV_I32(inst);
    case O::V_LSHL_B32:
        return V_LSHL_B32(inst);
    case O::V_LSHLREV_B32:
        return V_LSHLREV_B32(inst);
    case O::V_AND_B32:
        return V_AND_B32(inst);
    case O::V_OR_B32:
        return V_OR_B32(false, inst);
    case O::V_XOR_B32:
        // The flag turns the shared handler into an exclusive or.
        return V_OR_B32(true, inst);
    case O::V_BFM_B32:
        return V_BFM_B32(inst);
    case O::V_BCNT_U32_B32:
        return V_BCNT_U32_B32(inst);
    case O::V_MBCNT_LO_U32_B32:
        // The flag tells the high-half count from the low-half one.
        return V_MBCNT_U32_B32(false, inst);
    case O::V_MBCNT_HI_U32_B32:
        return V_MBCNT_U32_B32(true, inst);
    case O::V_NOT_B32:
        return V_NOT_B32(inst);
    case O::V_BFREV_B32:
        return V_BFREV_B32(inst);
    case O::V_FFBH_U32:
        return V_FFBH_U32(inst);
    case O::V_FFBL_B32:
        return V_FFBL_B32(inst);
    case O::V_FFBH_I32:
        return V_FFBH_I32(inst);
    case O::V_BFI_B32:
        return V_BFI_B32(inst);
    case O::V_ALIGNBIT_B32:
        return V_ALIGNBIT_B32(inst);
    case O::V_ALIGNBYTE_B32:
        return V_ALIGNBYTE_B32(inst);
    case O::V_SAD_U32:
        return V_SAD_U32(inst);
    case O::V_ADD_I32:
        return V_ADD_I32(inst);
    case O::V_SUB_I32:
        return V_SUB_I32(inst);
    case O::V_SUBREV_I32:
        return V_SUBREV_I32(inst);
    case O::V_ADDC_U32:
        return V_ADDC_U32(inst);
    case O::V_SUBB_U32:
        return V_SUBB_U32(inst);
    case O::V_SUBBREV_U32:
        return V_SUBBREV_U32(inst);
    case O::V_BFE_U32:
        return V_BFE_U32(false, inst);
    case O::V_BFE_I32:
        return V_BFE_U32(true, inst);
    case O::V_MIN3_I32:
        return V_MIN3_U32(true, inst);
    case O::V_MAX3_I32:
        return V_MAX3_U32(true, inst);
    case O::V_MED3_I32:
        return V_MED3_U32(true, inst);
    case O::V_MIN3_U32:
        return V_MIN3_U32(false, inst);
    case O::V_MAX3_U32:
        return V_MAX3_U32(false, inst);
    case O::V_MED3_U32:
        return V_MED3_U32(false, inst);
    case O::V_LSHL_B64:
        return V_LSHL_B64(inst);
    case O::V_LSHR_B64:
        return V_LSHR_B64(inst);
    case O::V_ASHR_I64:
        return V_ASHR_I64(inst);
    // One handler is enough for both because the low 32 bits of a product do not depend on
    // signedness: 0xFFFFFFFF times 2 gives 0xFFFFFFFE whether the first factor is read as -1 or as
    // 4294967295.
    case O::V_MUL_LO_U32:
    case O::V_MUL_LO_I32:
        return V_MUL_LO_U32(inst);
    case O::V_MUL_HI_U32:
        return V_MUL_HI_U32(false, inst);
    case O::V_MUL_HI_I32:
        return V_MUL_HI_U32(true, inst);
    case O::V_MAD_U64_U32:
        return V_MAD_U64_U32(inst);
    case O::V_LSHL_ADD_U32:
        return V_LSHL_ADD_U32(inst);
    case O::V_ADD_LSHL_U32:
        return V_ADD_LSHL_U32(inst);
    case O::V_ADD3_U32:
        return V_ADD3_U32(inst);
    case O::V_LSHL_OR_B32:
        return V_LSHL_OR_B32(inst);
    case O::V_AND_OR_B32:
        return V_AND_OR_B32(inst);
    case O::V_OR3_B32:
        return V_OR3_B32(inst);

    // Floating-point arithmetic.
    case O::V_ADD_F32:
        return V_ADD_F32(inst);
    case O::V_SUB_F32:
        return V_SUB_F32(inst);
    case O::V_SUBREV_F32:
        return V_SUBREV_F32(inst);
    case O::V_MUL_F32:
        return V_MUL_F32(inst);
    case O::V_MUL_LEGACY_F32:
        return V_MUL_LEGACY_F32(inst);
    case O::V_MIN_F32:
        return V_MIN_F32(false, inst);
    case O::V_MAX_F32:
        return V_MAX_F32(false, inst);
    case O::V_MIN_LEGACY_F32:
        // For min, max, mac and mad the flag marks the legacy opcode. V_MUL_LEGACY_F32 and
        // V_RCP_LEGACY_F32 have handlers of their own instead.
        return V_MIN_F32(true, inst);
    case O::V_MAX_LEGACY_F32:
        return V_MAX_F32(true, inst);
    case O::V_MAC_F32:
        return V_MAC_F32(false, inst);
    case O::V_MAC_LEGACY_F32:
        return V_MAC_F32(true, inst);
    case O::V_MADMK_F32:
        return V_MADMK_F32(inst);
    case O::V_MADAK_F32:
        return V_MADAK_F32(inst);
    case O::V_MAD_F32:
        return V_MAD_F32(false, inst);
    case O::V_MAD_LEGACY_F32:
        return V_MAD_F32(true, inst);
    case O::V_FMA_F32:
        return V_FMA_F32(inst);
    case O::V_LDEXP_F32:
        return V_LDEXP_F32(inst);
    case O::V_MIN3_F32:
        return V_MIN3_F32(inst);
    case O::V_MAX3_F32:
        return V_MAX3_F32(inst);
    case O::V_MED3_F32:
        return V_MED3_F32(inst);
    case O::V_FRACT_F32:
        return V_FRACT_F32(inst);
    case O::V_TRUNC_F32:
        return V_TRUNC_F32(inst);
    case O::V_CEIL_F32:
        return V_CEIL_F32(inst);
    case O::V_RNDNE_F32:
        return V_RNDNE_F32(inst);
    case O::V_FLOOR_F32:
        return V_FLOOR_F32(inst);
    case O::V_EXP_F32:
        return V_EXP_F32(inst);
    case O::V_LOG_F32:
    case O::V_LOG_CLAMP_F32:
        return V_LOG_F32(inst);
    case O::V_RCP_F32:
    case O::V_RCP_CLAMP_F32:
    case O::V_RCP_IFLAG_F32:
        return V_RCP_F32(inst);
    case O::V_RCP_LEGACY_F32:
        return V_RCP_LEGACY_F32(inst);
    case O::V_RSQ_F32:
    case O::V_RSQ_CLAMP_F32:
    case O::V_RSQ_LEGACY_F32:
        return V_RSQ_F32(inst);
    case O::V_SQRT_F32:
        return V_SQRT_F32(inst);
    case O::V_SIN_F32:
        return V_SIN_F32(inst);
    case O::V_COS_F32:
        return V_COS_F32(inst);
    case O::V_FREXP_EXP_I32_F32:
        return V_FREXP_EXP_I32_F32(inst);
    case O::V_FREXP_MANT_F32:
        return V_FREXP_MANT_F32(inst);
    case O::V_ADD_F64:
        return V_ADD_F64(inst);
    case O::V_MUL_F64:
        return V_MUL_F64(inst);
    case O::V_MAX_F64:
        return V_MAX_F64(inst);
    case O::V_FMA_F64:
        return V_FMA_F64(inst);
    case O::V_FLOOR_F64:
        return V_FLOOR_F64(inst);
    case O::V_FRACT_F64:
        return V_FRACT_F64(inst);
    case O::V_RCP_F64:
        return V_RCP_F64(inst);
    case O::V_FREXP_EXP_I32_F64:
        return V_FREXP_EXP_I32_F64(inst);
    case O::V_FREXP_MANT_F64:
        return V_FREXP_MANT_F64(inst);
    case O::V_CUBEID_F32:
        return V_CUBEID_F32(inst);
    case O::V_CUBESC_F32:
        return V_CUBESC_F32(inst);
    case O::V_CUBETC_F32:
        return V_CUBETC_F32(inst);
    case O::V_CUBEMA_F32:
        return V_CUBEMA_F32(inst);

    // Conversions.
    case O::V_CVT_I32_F64:
        return V_CVT_I32_F64(inst);
    case O::V_CVT_F64_I32:
        return V_CVT_F64_I32(inst);
    case O::V_CVT_F64_U32:
        return V_CVT_F64_U32(inst);
    case O::V_CVT_F32_I32:
        return V_CVT_F32_I32(inst);
    case O::V_CVT_F32_U32:
        return V_CVT_F32_U32(inst);
    case O::V_CVT_U32_F32:
        return V_CVT_U32_F32(inst);
    case O::V_CVT_I32_F32:
        return V_CVT_I32_F32(inst);
    case O::V_CVT_F32_F64:
        return V_CVT_F32_F64(inst);
    case O::V_CVT_F64_F32:
        return V_CVT_F64_F32(inst);
    case O::V_CVT_RPI_I32_F32:
        return V_CVT_RPI_I32_F32(inst);
    case O::V_CVT_FLR_I32_F32:
        return V_CVT_FLR_I32_F32(inst);
    case O::V_CVT_F32_UBYTE0:
        // The first argument is the byte's position counted from the least significant one. The
        // handler multiplies it by 8 to get the bit offset, so UBYTE2 converts bits 16 to 23.
        return V_CVT_F32_UBYTE(0, inst);
    case O::V_CVT_F32_UBYTE1:
        return V_CVT_F32_UBYTE(1, inst);
    case O::V_CVT_F32_UBYTE2:
        return V_CVT_F32_UBYTE(2, inst);
    case O::V_CVT_F32_UBYTE3:
        return V_CVT_F32_UBYTE(3, inst);
    case O::V_CVT_PKNORM_U16_F32:
        return V_CVT_PKNORM_U16_F32(inst);
    case O::V_CVT_PKNORM_I16_F32:
        return V_CVT_PKNORM_I16_F32(inst);
    case O::V_CVT_PKRTZ_F16_F32:
        return V_CVT_PKRTZ_F16_F32(inst);
    case O::V_CVT_PK_U16_U32:
        return V_CVT_PK_U16_U32(inst);
    case O::V_CVT_PK_I16_I32:
        return V_CVT_PK_I16_I32(inst);
    case O::V_CVT_F16_F32:
        return V_CVT_F16_F32(inst);
    case O::V_CVT_F32_F16:
        return V_CVT_F32_F16(inst);
    case O::V_CVT_OFF_F32_I4:
        return V_CVT_OFF_F32_I4(inst);
    case O::V_CVT_PK_U8_F32:
        return V_CVT_PK_U8_F32(inst);
    default:
        // Both functions return whether they took the instruction, and the && stops at the first
        // that did, so an instruction is not emitted twice. The opcode is reported as missing only
        // after both have declined.
        if (!EmitVectorCompare(inst) && !EmitVector16Bit(inst)) {
            LogMissingOpcode(inst);
        }
        return;
    }
}

// Translates the regular compares, those that belong to a run in CompareRuns. It returns false
// before emitting anything when the opcode is no such compare, which lets EmitVectorAlu go on to
// the 16-bit forms; it returns true once the compare has been emitted.
bool Translator::EmitVectorCompare(const GcnInst& inst) {
    const std::optional<CompareRow> row = FindCompare(inst.opcode);
    if (!row) {
        return false;
    }
    switch (row->type) {
    case CompareType::F32:
    case CompareType::F64: {
        // The index is below 16 here, because FindCompare applies the float length to F32 and F64
        // runs; the integer cases below likewise get one below 8.
        const FloatCondition cond = FloatConditions[row->index];
        if (row->type == CompareType::F32) {
            V_CMP_F32(cond.op, cond.is_ordered, row->set_exec, inst);
        } else {
            V_CMP_F64(cond.op, cond.is_ordered, row->set_exec, inst);
        }
        return true;
    }
    case CompareType::I32:
    case CompareType::U32:
        V_CMP_U32(IntegerConditions[row->index], row->type == CompareType::I32, row->set_exec,
                  inst);
        return true;
    case CompareType::I64:
    case CompareType::U64:
        V_CMP_U64(IntegerConditions[row->index], row->type == CompareType::I64, row->set_exec,
                  inst);
        return true;
    }
    // Each CompareType returns from the switch above. A type added to the enum without a case
    // would end up here.
    TRANSLATION_UNREACHABLE();
}

// The four V_CMP handlers have the same shape: read both sources at the operand's width, build a
// one-bit result for the lane, and leave the writing of the mask and EXEC to SetCompareResult.
// Both sources are read even for F and TRU, where the result is a constant.
void Translator::V_CMP_F32(ConditionOp cond, bool is_ordered, bool set_exec, const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    SetCompareResult(FloatCompare(ir, cond, is_ordered, a, b), set_exec, inst);
}

void Translator::V_CMP_F64(ConditionOp cond, bool is_ordered, bool set_exec, const GcnInst& inst) {
    const IR::F64 a = GetSrc64<IR::F64>(inst.sources[0]);
    const IR::F64 b = GetSrc64<IR::F64>(inst.sources[1]);
    SetCompareResult(FloatCompare(ir, cond, is_ordered, a, b), set_exec, inst);
}

// Signedness is not part of the operands, as IR::U32 serves for both, so it has to reach
// IntegerCompare as a flag. With 0xFFFFFFFF and 1, LT is true when signed (-1 < 1) and false when
// unsigned.
void Translator::V_CMP_U32(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst) {
    const IR::U32 a = GetSrc(inst.sources[0]);
    const IR::U32 b = GetSrc(inst.sources[1]);
    SetCompareResult(IntegerCompare(ir, cond, is_signed, a, b), set_exec, inst);
}

void Translator::V_CMP_U64(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst) {
    const IR::U64 a = GetSrc64(inst.sources[0]);
    const IR::U64 b = GetSrc64(inst.sources[1]);
    SetCompareResult(IntegerCompare(ir, cond, is_signed, a, b), set_exec, inst);
}

// Tests whether the float in source 0 belongs to one of the classes whose bits are set in source
// 1. IsImmediate is checked before GetU32 because a mask held in a register has no value at
// translation time. A constant 0x3 becomes a NaN test, while 0x1 alone goes to FPCmpClass32.
void Translator::V_CMP_CLASS_F32(bool set_exec, const GcnInst& inst) {
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::U32 mask = GetSrc(inst.sources[1]);
    IR::U1 result;
    // Only the two masks with an IR test of their own take a shortcut; any
    // other constant mask is a class test like a register one.
    if (mask.IsImmediate() && mask.GetU32() == ClassNan) {
        result = ir.FPIsNan(a);
    } else if (mask.IsImmediate() && mask.GetU32() == ClassInfinity) {
        result = ir.FPIsInf(a);
    } else {
        result = ir.FPCmpClass32(a, mask);
    }
    SetCompareResult(result, set_exec, inst);
}

// The common end of the compares. The lane's bit is gathered with those of the other lanes into a
// 64-bit mask, which goes to destinations[1], the scalar destination; destinations[0] is not used.
void Translator::SetCompareResult(IR::U1 result, bool set_exec, const GcnInst& inst) {
    if (set_exec) {
        // The AND with the old EXEC means a CMPX can switch lanes off but not on: with EXEC 1011
        // and results 0110 the new EXEC is 0010. As result is overwritten, the mask stored below
        // is the narrowed one too.
        result = ir.LogicalAnd(ir.GetExec(), result);
        ir.SetExec(result);
    }
    SetDst64(inst.destinations[1], ir.Ballot(result));
}

// Joins the two VCC halves into one mask, VccLo in the low 32 bits, so that lane 33 is bit 1 of
// VccHi. The U64 result has the same form as a mask read with GetSrc64.
IR::U64 Translator::GetVcc() {
    return ir.PackUint2x32(ir.CompositeConstruct(ir.GetVccLo(), ir.GetVccHi()));
}

void Translator::V_CNDMASK_B32(const GcnInst& inst) {
    // The VOP2 form has no third source and selects by VCC.
    const IR::U64 mask = inst.sources[2].field == OperandField::Undefined
                             ? GetVcc()
                             : GetSrc64(inst.sources[2]);
    const IR::F32 a = GetSrc<IR::F32>(inst.sources[0]);
    const IR::F32 b = GetSrc<IR::F32>(inst.sources[1]);
    // InverseBallot picks the current lane's bit out of the mask. A set bit selects source 1 and a
    // clear bit source 0, hence b before a in the Select.
    SetDst(inst.destinations[0], IR::F32{ir.Select(ir.InverseBallot(mask), b, a)});
}

void Translator::V_MOV(const GcnInst& inst) {
    SetDst(inst.destinations[0], GetSrc<IR::F32>(inst.sources[0]));
}

// The M0-relative moves are unrolled into selects over the registers from
// the base to the last allocated one, so that the lane's offset needs no
// indexed register access; an offset past them reads VGPR 0 or writes
// nothing.
IR::U32 Translator::VMovRelSHelper(u32 base, const IR::U32& m0) {
    // This is the result when no offset matches, including when base is already at or past
    // vgpr_count and the loop does not run. With base 4 and 8 registers the loop covers offsets 0
    // to 3: M0 = 2 yields VGPR 6, and M0 = 5 yields VGPR 0.
    IR::U32 value = ir.GetVectorReg(VectorRegister(0));
    for (u32 i = 0; base + i < runtime_info.vgpr_count; ++i) {
        const IR::U32 reg = ir.GetVectorReg(VectorRegister(base, i));
        value = IR::U32{ir.Select(ir.IEqual(m0, ir.Imm32(i)), reg, value)};
    }
    return value;
}

// Stores value in the register M0 places above base. Which one that is is known only at run time,
// so each register from base on is rewritten, with its own old contents unless its offset equals
// M0. With base 4, 8 registers and M0 = 1, VGPR 5 changes while 4, 6 and 7 get back what they
// held.
void Translator::VMovRelDHelper(u32 base, const IR::U32& value, const IR::U32& m0) {
    for (u32 i = 0; base + i < runtime_info.vgpr_count; ++i) {
        const IR::VectorReg reg = VectorRegister(base, i);
        const IR::U32 old = ir.GetVectorReg(reg);
        ir.SetVectorReg(reg, IR::U32{ir.Select(ir.IEqual(m0, ir.Imm32(i)), value, old)});
    }
}

namespace {

// Gives the register's number, not its contents, for the handlers that address VGPRs themselves.
// Another kind of operand has a code that is no VGPR number, so it ends the translation here.
u32 VgprNumber(const InstOperand& operand) {
    if (operand.field != OperandField::Vgpr) {
        TRANSLATION_UNREACHABLE_MSG("Unexpected operand: {}", static_cast<u32>(operand.field));
    }
    return operand.code;
}

} // namespace

// Source 0 only names the base register, so it goes through VgprNumber; reading it with GetSrc
// would fetch the base register's value without the M0 offset.
void Translator::V_MOVRELS_B32(const GcnInst& inst) {
    SetDst(inst.destinations[0], VMovRelSHelper(VgprNumber(inst.sources[0]), ir.GetM0()));
}

// The reverse of V_MOVRELS_B32: the destination names the base, while source 0 is an ordinary
// operand read by value.
void Translator::V_MOVRELD_B32(const GcnInst& inst) {
    VMovRelDHelper(VgprNumber(inst.destinations[0]), GetSrc(inst.sources[0]), ir.GetM0());
}

// M0 offsets both sides: with source base 4, destination base 8 and M0 = 2, VGPR 6 is copied to
// VGPR 10. The source value is built before the first write, so the two ranges may overlap. The
// limits apply separately, so an offset past the source range but inside the destination range
// stores VGPR 0.
void Translator::V_MOVRELSD_B32(const GcnInst& inst) {
    const IR::U32 m0 = ir.GetM0();
    VMovRelDHelper(VgprNumber(inst.destinations[0]),
                   VMovRelSHelper(VgprNumber(inst.sources[0]), m0), m0);
}

void Translator::V_READFIRSTLANE_B32(const GcnInst& inst) {
    // EXEC is passed along because the lane to read is the first one active in it, not simply lane
    // 0.
    SetDst(inst.destinations[0], ir.ReadFirstLane(GetSrc(inst.sources[0]), ir.GetExec()));
}

// Takes the value source 0 has in the lane numbered by source 1, whether that number is a constant
// or a register, and gives the same value to the whole destination.
void Translator::V_READLANE_B32(const GcnInst& inst) {
    // Only a VGPR differs between lanes; the encoding admits any operand.
    TRANSLATION_ASSERT(inst.sources[0].field == OperandField::Vgpr);
    const IR::U32 value = GetSrc(inst.sources[0]);
    const IR::U32 lane = GetSrc(inst.sources[1]);
    SetDst(inst.destinations[0], ir.ReadLane(value, lane));
}

// Replaces the register's value in one lane only, the one numbered by source 1. The destination is
// therefore an input as well and must be read before it is written.
void Translator::V_WRITELANE_B32(const GcnInst& inst) {
    const IR::U32 value = GetSrc(inst.sources[0]);
    const IR::U32 lane = GetSrc(inst.sources[1]);
    // The other lanes keep what the register held.
    const IR::U32 old = GetSrc(inst.destinations[0]);
    // VgprNumber rejects a destination that is not a VGPR. The merged value is then stored by
    // register number, as in VMovRelDHelper, and not through SetDst.
    ir.SetVectorReg(VectorRegister(VgprNumber(inst.destinations[0])),
                    ir.WriteLane(old, value, lane));
}

} // namespace Shader::Gcn
