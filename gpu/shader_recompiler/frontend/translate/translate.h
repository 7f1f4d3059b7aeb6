// The GCN translator: turns the decoded instructions of one shader program
// into IR, one control-flow block at a time, and emits the stage prologue.
// One translator serves one program on one thread.
//
// Extending it: TranslateInstruction is the one dispatch point, by
// instruction category. Each instruction family declares its category
// dispatcher and handlers in this class and defines them in its own file of
// this folder (scalar_alu.cpp, scalar_flow.cpp, scalar_memory.cpp,
// vector_alu.cpp, ...), then
// takes over its category's row in TranslateInstruction. Handlers read
// operands only through the GetSrc operations and write results only through
// the SetDst operations, which apply every input and output modifier.
//
// Faults of the guest's code (an operand or encoding the translator cannot
// take, a register range exceeded) throw TranslationError; an instruction
// without a translation goes to LogMissingOpcode and translation goes on.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Gcn {

// A byte-select operand: its low bits pick a byte, shifted left by this much
// to give the byte's bit offset.
inline constexpr u32 ByteSelectMask = 3;
inline constexpr u32 ByteShift = 3;

// How a two-operand logic handler negates: nothing, the second operand
// before the operation, or the result after it.
enum class NegateMode : u32 {
    None,
    Src1,
    Result,
};

// The comparison kind the dispatchers pass to the compare handlers. U and O
// test whether a float operand is NaN (unordered) or none is (ordered).
enum class ConditionOp : u32 {
    F = 0,
    EQ = 1,
    LG = 2,
    GT = 3,
    GE = 4,
    LT = 5,
    LE = 6,
    TRU = 7,
    U = 8,
    O = 9,
};

// The atomic kind of the data-share, buffer and image atomics.
enum class AtomicOp : u32 {
    Swap = 0,
    CmpSwap = 1,
    Add = 2,
    Sub = 3,
    SMin = 4,
    UMin = 5,
    SMax = 6,
    UMax = 7,
    And = 8,
    Or = 9,
    Xor = 10,
    Inc = 11,
    Dec = 12,
    FCmpSwap = 13,
    FMin = 14,
    FMax = 15,
};

// How a value of a guest number format without a host format is re-encoded
// between the guest's raw data and a 32-bit float.
enum class NumberConversion : u32 {
    NoConversion = 0,
    UintToScaled = 1,
    SintToScaled = 2,
    UnormToSignedUnit = 3,
    Snorm8NonZero = 4,
    Snorm16NonZero = 5,
    Unorm32 = 6,
    SrgbToLinear = 7,
};

// Fails the shader with "Overflow on register arithmetic".
[[noreturn]] void RegisterOverflow();

// The register `base + offset`. Every register number taken from the guest's
// code passes here before the emitter sees it: past S103 or V255 the shader
// fails with "Overflow on register arithmetic".
inline IR::ScalarReg ScalarRegister(u32 base, u32 offset = 0) {
    const u64 number = u64{base} + offset;
    if (number >= IR::NumScalarRegs) [[unlikely]] {
        RegisterOverflow();
    }
    return static_cast<IR::ScalarReg>(number);
}
inline IR::VectorReg VectorRegister(u32 base, u32 offset = 0) {
    const u64 number = u64{base} + offset;
    if (number >= IR::NumVectorRegs) [[unlikely]] {
        RegisterOverflow();
    }
    return static_cast<IR::VectorReg>(number);
}

// Converts a raw attribute component read as F32 into the value the guest
// expects of its number format.
IR::F32 ApplyReadNumberConversion(IR::IREmitter& ir, const IR::F32& value,
                                  NumberConversion conversion);

// The integer relation `cond` between a and b; F and TRU are constants.
IR::U1 IntegerCompare(IR::IREmitter& ir, ConditionOp cond, bool is_signed, const IR::U32U64& a,
                      const IR::U32U64& b);

// One of two floats of one width; the IR selects no F64, so doubles are
// chosen by their bits.
IR::F32F64 SelectFloat(IR::IREmitter& ir, const IR::U1& condition, const IR::F32F64& true_value,
                       const IR::F32F64& false_value);

// Export helpers. The number format of a compressed (two 16-bit halves per
// register) export format, and the components an uncompressed export format
// takes of the enable mask `en`; other formats fail the shader.
AmdGpu::NumberFormat NumberFormatCompressed(u32 export_format);
u32 MaskFromExportFormat(u32 en, u32 export_format);
// Writes one component of an export to Position0 to Position3; the extra
// positions go where the stage's output map sends each component.
void ExportPosition(IR::IREmitter& ir, const std::array<OutputMap, MaxOutputMaps>& outputs,
                    bool tess_primitive_emulation, IR::Attribute attribute, u32 component,
                    const IR::F32& value);

// Samples or gathers through the image descriptor at SGPR `tsharp` and the
// sampler at SGPR `ssharp`, the address VGPRs from `vaddr` on handed over raw;
// the option word records the instruction's variant and `pc`, the offset of
// the instruction that follows. A depth compare that is not a gather yields
// one F32, anything else an F32x4.
IR::Value EmitImageSample(IR::IREmitter& ir, const GcnInst& inst, u32 tsharp, u32 ssharp, u32 vaddr,
                          bool gather, u32 pc);

class Translator {
public:
    Translator(Info& info, const RuntimeInfo& runtime_info, const Profile& profile);

    // Translates one control-flow block's instructions, which start at byte
    // offset `pc`, into the fresh `block`; ends it with the IR of `cond`
    // unless that is False or True. An empty span leaves the block as it is.
    void Translate(IR::Block* block, u32 pc, IR::Condition cond, std::span<const GcnInst> insts);
    // The one dispatch point, by instruction category.
    void TranslateInstruction(const GcnInst& inst);
    // Places the stage's inputs in their registers at the start of `block`,
    // the program's first; called once, after every block is translated.
    void EmitPrologue(IR::Block* block);
    // Reports an instruction without a translation: logs it, marks the
    // program failed and emits nothing.
    void LogMissingOpcode(const GcnInst& inst);
    // The vector register standing for `key` (a shared-memory offset), handed
    // out from the first register the stage does not allocate.
    IR::VectorReg GetScratchVgpr(u32 key);

    // Operand access: the only place where an operand becomes an IR value or
    // a result reaches its destination. The type a value is read or written
    // with selects the modifier rules.
    template <typename T = IR::U32>
    [[nodiscard]] T GetSrc(const InstOperand& operand);
    // One 16-bit half, widened to 32 bits (T is U32 or F32).
    template <typename T = IR::U32, bool is_signed = false>
    [[nodiscard]] T GetSrc16(const InstOperand& operand);
    // A 32-bit float or a 16-bit float half, by the operand's op_sel_hi.
    [[nodiscard]] IR::F32 GetSrcMix(const InstOperand& operand);
    template <typename T = IR::U64>
    [[nodiscard]] T GetSrc64(const InstOperand& operand);
    // Both 16-bit halves, (low, high).
    template <typename T = IR::U32, bool is_signed = false>
    [[nodiscard]] std::pair<T, T> GetSrcPk(const InstOperand& operand);
    void SetDst(const InstOperand& operand, const IR::U32F32& value);
    template <bool is_signed = false>
    void SetDst16(const InstOperand& operand, const IR::U32F32& value);
    void SetDst64(const InstOperand& operand, const IR::U64F64& value);
    template <typename T = IR::U32, bool is_signed = false>
    void SetDstPk(const InstOperand& operand, const std::pair<T, T>& value);

    IR::IREmitter ir;
    Info& info;
    const RuntimeInfo& runtime_info;
    const Profile& profile;
    u32 next_scratch_vgpr;
    std::unordered_map<u32, IR::VectorReg> scratch_vgprs;
    // Fragment shaders: the barycentric value the prologue puts in each of the
    // first input VGPRs.
    std::array<IR::Attribute, 16> input_vgpr_interp{};
    std::optional<FetchShaderData> fetch_data;
    // While an instruction is translated: the byte offset of the next one.
    u32 pc = 0;

private:
    // Replaces the call of a fetch shader (S_SWAPPC_B64) with reads of the
    // vertex inputs it would have loaded.
    void EmitFetch(const GcnInst& inst);

    // Scalar ALU and flow control.
    void EmitScalarAlu(const GcnInst& inst);
    void EmitSOPK(const GcnInst& inst);
    void EmitSOPC(const GcnInst& inst);
    void EmitFlowControl(const GcnInst& inst);
    void S_ADD_U32(const GcnInst& inst);
    void S_SUB_U32(const GcnInst& inst);
    void S_ADD_I32(const GcnInst& inst);
    void S_SUB_I32(const GcnInst& inst);
    void S_ADDC_U32(const GcnInst& inst);
    void S_SUBB_U32(const GcnInst& inst);
    void S_MIN_U32(bool is_signed, const GcnInst& inst);
    void S_MAX_U32(bool is_signed, const GcnInst& inst);
    void S_CSELECT_B32(const GcnInst& inst);
    void S_CSELECT_B64(const GcnInst& inst);
    void S_AND_B32(NegateMode negate, const GcnInst& inst);
    void S_AND_B64(NegateMode negate, const GcnInst& inst);
    void S_OR_B32(const GcnInst& inst);
    void S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst);
    void S_XOR_B32(const GcnInst& inst);
    void S_NOT_B32(const GcnInst& inst);
    void S_NOT_B64(const GcnInst& inst);
    void S_LSHL_B32(const GcnInst& inst);
    void S_LSHL_B64(const GcnInst& inst);
    void S_LSHR_B32(const GcnInst& inst);
    void S_ASHR_I32(const GcnInst& inst);
    void S_ASHR_I64(const GcnInst& inst);
    void S_BFM_B32(const GcnInst& inst);
    void S_MUL_I32(const GcnInst& inst);
    void S_BFE(const GcnInst& inst, bool is_signed);
    void S_ABSDIFF_I32(const GcnInst& inst);
    void S_ABS_I32(const GcnInst& inst);
    void S_MOV(const GcnInst& inst);
    void S_MOV_B64(const GcnInst& inst);
    void S_BREV_B32(const GcnInst& inst);
    void S_BCNT1_I32_B32(const GcnInst& inst);
    void S_BCNT1_I32_B64(const GcnInst& inst);
    void S_FF1_I32_B32(const GcnInst& inst);
    void S_FF1_I32_B64(const GcnInst& inst);
    void S_FLBIT_I32_B32(const GcnInst& inst);
    void S_FLBIT_I32_B64(const GcnInst& inst);
    void S_BITSET_B32(const GcnInst& inst, u32 bit_value);
    void S_BITSET_B64(const GcnInst& inst, u32 bit_value);
    void S_SAVEEXEC_B64(NegateMode negate, bool is_or, const GcnInst& inst);
    void S_MOVK(const GcnInst& inst, bool is_conditional);
    void S_CMPK(ConditionOp cond, bool is_signed, const GcnInst& inst);
    void S_ADDK_I32(const GcnInst& inst);
    void S_MULK_I32(const GcnInst& inst);
    void S_CMP(ConditionOp cond, bool is_signed, const GcnInst& inst);
    void S_BITCMP(bool compare_value, u32 bit_count, const GcnInst& inst);
    void S_BARRIER();
    void S_GETPC_B64(const GcnInst& inst);
    void S_SENDMSG(const GcnInst& inst);

    // Scalar memory.
    void EmitScalarMemory(const GcnInst& inst);
    // The dword offset of an SMRD load.
    IR::U32 SmrdDwordOffset(const GcnInst& inst);
    void S_LOAD_DWORD(int dword_count, const GcnInst& inst);
    void S_BUFFER_LOAD_DWORD(int dword_count, const GcnInst& inst);
    void S_MEMTIME(const GcnInst& inst);

    // Vector ALU: dispatch, compares, selects and moves.
    void EmitVectorAlu(const GcnInst& inst);
    // Translates a compare of the compare table; false for any other opcode.
    bool EmitVectorCompare(const GcnInst& inst);
    // Translates a 16-bit, packed or mixed-precision instruction; false for
    // any other opcode.
    bool EmitVector16Bit(const GcnInst& inst);
    void V_CMP_F32(ConditionOp cond, bool is_ordered, bool set_exec, const GcnInst& inst);
    void V_CMP_F64(ConditionOp cond, bool is_ordered, bool set_exec, const GcnInst& inst);
    void V_CMP_U32(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst);
    void V_CMP_U64(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst);
    void V_CMP_CLASS_F32(bool set_exec, const GcnInst& inst);
    // Writes a compare's per-lane result as a lane mask to destination 1,
    // after narrowing EXEC to the passing lanes when `set_exec`.
    void SetCompareResult(IR::U1 result, bool set_exec, const GcnInst& inst);
    // VCC as one 64-bit lane mask.
    IR::U64 GetVcc();
    void V_CNDMASK_B32(const GcnInst& inst);
    void V_MOV(const GcnInst& inst);
    IR::U32 VMovRelSHelper(u32 base, const IR::U32& m0);
    void VMovRelDHelper(u32 base, const IR::U32& value, const IR::U32& m0);
    void V_MOVRELS_B32(const GcnInst& inst);
    void V_MOVRELD_B32(const GcnInst& inst);
    void V_MOVRELSD_B32(const GcnInst& inst);
    void V_READFIRSTLANE_B32(const GcnInst& inst);
    void V_READLANE_B32(const GcnInst& inst);
    void V_WRITELANE_B32(const GcnInst& inst);

    // Vector integer and bit operations.
    // The carry-in of V_ADDC_U32 and the borrows, 0 or 1 per lane.
    IR::U32 GetCarryIn(const GcnInst& inst);
    // The per-lane carry as a lane mask, to VCC or the named scalar pair.
    void SetCarryOut(const GcnInst& inst, const IR::U1& carry);
    void V_MUL_I32_I24(bool is_signed, const GcnInst& inst);
    void V_MAD_I32_I24(bool is_signed, const GcnInst& inst);
    void V_MIN_I32(const GcnInst& inst);
    void V_MIN_U32(const GcnInst& inst);
    void V_MAX_U32(bool is_signed, const GcnInst& inst);
    void V_LSHR_B32(const GcnInst& inst);
    void V_LSHRREV_B32(const GcnInst& inst);
    void V_ASHR_I32(const GcnInst& inst);
    void V_ASHRREV_I32(const GcnInst& inst);
    void V_LSHL_B32(const GcnInst& inst);
    void V_LSHLREV_B32(const GcnInst& inst);
    void V_AND_B32(const GcnInst& inst);
    void V_OR_B32(bool is_xor, const GcnInst& inst);
    void V_BFM_B32(const GcnInst& inst);
    void V_BCNT_U32_B32(const GcnInst& inst);
    void V_MBCNT_U32_B32(bool is_high, const GcnInst& inst);
    void V_NOT_B32(const GcnInst& inst);
    void V_BFREV_B32(const GcnInst& inst);
    void V_FFBH_U32(const GcnInst& inst);
    void V_FFBL_B32(const GcnInst& inst);
    void V_FFBH_I32(const GcnInst& inst);
    void V_BFI_B32(const GcnInst& inst);
    void V_ALIGNBIT_B32(const GcnInst& inst);
    void V_ALIGNBYTE_B32(const GcnInst& inst);
    void V_SAD_U32(const GcnInst& inst);
    void V_ADD_I32(const GcnInst& inst);
    void V_SUB_I32(const GcnInst& inst);
    void V_SUBREV_I32(const GcnInst& inst);
    void V_ADDC_U32(const GcnInst& inst);
    void V_SUBB_U32(const GcnInst& inst);
    void V_SUBBREV_U32(const GcnInst& inst);
    void V_BFE_U32(bool is_signed, const GcnInst& inst);
    void V_MIN3_U32(bool is_signed, const GcnInst& inst);
    void V_MAX3_U32(bool is_signed, const GcnInst& inst);
    void V_MED3_U32(bool is_signed, const GcnInst& inst);
    void V_LSHL_B64(const GcnInst& inst);
    void V_LSHR_B64(const GcnInst& inst);
    void V_ASHR_I64(const GcnInst& inst);
    void V_MUL_LO_U32(const GcnInst& inst);
    void V_MUL_HI_U32(bool is_signed, const GcnInst& inst);
    void V_MAD_U64_U32(const GcnInst& inst);
    void V_LSHL_ADD_U32(const GcnInst& inst);
    void V_ADD_LSHL_U32(const GcnInst& inst);
    void V_ADD3_U32(const GcnInst& inst);
    void V_LSHL_OR_B32(const GcnInst& inst);
    void V_AND_OR_B32(const GcnInst& inst);
    void V_OR3_B32(const GcnInst& inst);

    // Vector floating-point arithmetic.
    void V_ADD_F32(const GcnInst& inst);
    void V_SUB_F32(const GcnInst& inst);
    void V_SUBREV_F32(const GcnInst& inst);
    void V_MUL_F32(const GcnInst& inst);
    void V_MUL_LEGACY_F32(const GcnInst& inst);
    void V_MIN_F32(bool is_legacy, const GcnInst& inst);
    void V_MAX_F32(bool is_legacy, const GcnInst& inst);
    void V_MAC_F32(bool is_legacy, const GcnInst& inst);
    void V_MADMK_F32(const GcnInst& inst);
    void V_MADAK_F32(const GcnInst& inst);
    void V_MAD_F32(bool is_legacy, const GcnInst& inst);
    void V_FMA_F32(const GcnInst& inst);
    void V_LDEXP_F32(const GcnInst& inst);
    void V_MIN3_F32(const GcnInst& inst);
    void V_MAX3_F32(const GcnInst& inst);
    void V_MED3_F32(const GcnInst& inst);
    void V_FRACT_F32(const GcnInst& inst);
    void V_TRUNC_F32(const GcnInst& inst);
    void V_CEIL_F32(const GcnInst& inst);
    void V_RNDNE_F32(const GcnInst& inst);
    void V_FLOOR_F32(const GcnInst& inst);
    void V_EXP_F32(const GcnInst& inst);
    void V_LOG_F32(const GcnInst& inst);
    void V_RCP_F32(const GcnInst& inst);
    void V_RCP_LEGACY_F32(const GcnInst& inst);
    void V_RSQ_F32(const GcnInst& inst);
    void V_SQRT_F32(const GcnInst& inst);
    void V_SIN_F32(const GcnInst& inst);
    void V_COS_F32(const GcnInst& inst);
    void V_FREXP_EXP_I32_F32(const GcnInst& inst);
    void V_FREXP_MANT_F32(const GcnInst& inst);
    void V_ADD_F64(const GcnInst& inst);
    void V_MUL_F64(const GcnInst& inst);
    void V_MAX_F64(const GcnInst& inst);
    void V_FMA_F64(const GcnInst& inst);
    void V_FLOOR_F64(const GcnInst& inst);
    void V_FRACT_F64(const GcnInst& inst);
    void V_RCP_F64(const GcnInst& inst);
    void V_FREXP_EXP_I32_F64(const GcnInst& inst);
    void V_FREXP_MANT_F64(const GcnInst& inst);
    void V_CUBEID_F32(const GcnInst& inst);
    void V_CUBESC_F32(const GcnInst& inst);
    void V_CUBETC_F32(const GcnInst& inst);
    void V_CUBEMA_F32(const GcnInst& inst);

    // Vector conversions.
    void V_CVT_I32_F64(const GcnInst& inst);
    void V_CVT_F64_I32(const GcnInst& inst);
    void V_CVT_F64_U32(const GcnInst& inst);
    void V_CVT_F32_I32(const GcnInst& inst);
    void V_CVT_F32_U32(const GcnInst& inst);
    void V_CVT_U32_F32(const GcnInst& inst);
    void V_CVT_I32_F32(const GcnInst& inst);
    void V_CVT_F32_F64(const GcnInst& inst);
    void V_CVT_F64_F32(const GcnInst& inst);
    void V_CVT_RPI_I32_F32(const GcnInst& inst);
    void V_CVT_FLR_I32_F32(const GcnInst& inst);
    void V_CVT_F32_UBYTE(u32 byte, const GcnInst& inst);
    void V_CVT_PKNORM_U16_F32(const GcnInst& inst);
    void V_CVT_PKNORM_I16_F32(const GcnInst& inst);
    void V_CVT_PKRTZ_F16_F32(const GcnInst& inst);
    void V_CVT_PK_U16_U32(const GcnInst& inst);
    void V_CVT_PK_I16_I32(const GcnInst& inst);
    void V_CVT_F16_F32(const GcnInst& inst);
    void V_CVT_F32_F16(const GcnInst& inst);
    void V_CVT_OFF_F32_I4(const GcnInst& inst);
    void V_CVT_PK_U8_F32(const GcnInst& inst);

    // Buffer and image memory.
    void EmitVectorMemory(const GcnInst& inst);
    // The descriptor, the raw address (index, per-lane offset, scalar
    // offset) and the option word of a MUBUF or MTBUF instruction.
    struct BufferOperands {
        IR::Value handle;
        IR::Value address;
        IR::BufferInstInfo info;
    };
    BufferOperands GetBufferOperands(const GcnInst& inst, bool typed);
    void BUFFER_LOAD(u32 dword_count, bool format_from_inst, bool format_from_sharp,
                     const GcnInst& inst, u32 element_bits = 32, bool signed_elements = false);
    void BUFFER_STORE(u32 dword_count, bool format_from_inst, bool format_from_sharp,
                      const GcnInst& inst, u32 element_bits = 32);
    // T is the IR type of the data: U32, F32 or U64.
    template <typename T>
    void BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst);
    void IMAGE_SAMPLE(const GcnInst& inst);
    void IMAGE_GATHER(const GcnInst& inst);
    void IMAGE_GET_LOD(const GcnInst& inst);
    void IMAGE_GET_RESINFO(const GcnInst& inst);
    void IMAGE_LOAD(bool has_mip, const GcnInst& inst);
    void IMAGE_STORE(bool has_mip, const GcnInst& inst);
    void IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst);

    // Data share: shared memory, its atomics, swizzles and counters.
    void EmitDataShare(const GcnInst& inst);
    // A fragment shader keeps shared words in scratch VGPRs: only a single
    // 32-bit access whose OFFSET0 is 0 is accepted.
    void CheckFragmentSharedAccess(int bit_size, bool is_pair, const GcnInst& inst);
    void DS_WRITE(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_CMPST(int bit_size, bool returns_old, const GcnInst& inst);
    // T is the IR type of the datum: U32 or U64.
    template <typename T>
    void DS_OP(const GcnInst& inst, AtomicOp op, bool returns_old);
    void DS_SWIZZLE_B32(const GcnInst& inst);
    // The append/consume counter of M0's high half plus the offset, in dwords.
    IR::U32 CounterIndex(const GcnInst& inst);
    void DS_APPEND(const GcnInst& inst);
    void DS_CONSUME(const GcnInst& inst);

    // Interpolation.
    void EmitVectorInterpolation(const GcnInst& inst);
    // Component ATTRCHAN of input parameter ATTR at `vertex` (0 also the
    // ordinary, host-interpolated read).
    IR::F32 GetParamVertex(const GcnInst& inst, u32 vertex);
    void V_INTERP_P1_F32(const GcnInst& inst);
    void V_INTERP_P2_F32(const GcnInst& inst);
    void V_INTERP_MOV_F32(const GcnInst& inst);

    // Export.
    void EmitExport(const GcnInst& inst);
    void ExportRenderTarget(const GcnInst& inst);
    void ExportDepth(const GcnInst& inst);
};

} // namespace Shader::Gcn
