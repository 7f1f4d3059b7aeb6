/*
 * Works out where a copy shader sends the data it loads from a buffer, by running a small constant
 * evaluation over its instructions. One pass in stream order, following no branches, keeps two
 * tables: the constants held by scalar registers and the buffer offset each vector register was
 * loaded from. Scalar moves and arithmetic feed the first, buffer loads read it to fill the
 * second, and exports turn the second into the layout's map from offset to target and component. A
 * load therefore has to come before the export that uses it. The parameter count and offset step
 * are derived once the walk is over.
 */
#include "shader_recompiler/frontend/copy_shader.h"

#include <algorithm>
#include <array>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader {

namespace {
namespace copy_shader {

using namespace Gcn;

// The first instruction of every copy shader: s_mov_b32 vcc_hi, <literal>.
constexpr u32 CopyShaderFirstWord = 0xBEEB03FF;
// Known values are stored zero-extended from 32 bits, so even 0xFFFFFFFF stays distinct from this
// 64-bit -1.
constexpr s64 Unknown = -1;
constexpr u32 ScalarSlots = 256;
constexpr u32 VectorSlots = 64;
constexpr u32 FirstPositionTarget = 12;
constexpr u32 LastPositionTarget = 15;
constexpr u32 FirstParamTarget = 32;

// The value of an inline positive integer operand; other operands are refused.
u32 InlinePositive(const InstOperand& operand) {
    TRANSLATION_ASSERT(operand.field == OperandField::InlineIntPos);
    return operand.code - static_cast<u32>(OperandField::InlineZero);
}

} // namespace copy_shader
} // namespace

CopyShaderLayout ParseCopyShader(std::span<const u32> code) {
    // Here, not at namespace scope, where it would reach the sources
    // batched after this one.
    using namespace copy_shader;
    TRANSLATION_ASSERT_MSG(!code.empty() && code.front() == CopyShaderFirstWord,
                           "First instruction is not s_mov_b32 vcc_hi, #imm");

    std::array<s64, ScalarSlots> scalars;
    scalars.fill(Unknown);
    std::array<s64, VectorSlots> offsets;
    offsets.fill(Unknown);
    // Starting at a position target means a shader with no recorded parameter export leaves
    // param_count untouched.
    u32 highest_target = FirstPositionTarget;
    CopyShaderLayout layout;

    // Returns a reference, so the same range check serves both reads and writes of the table.
    const auto scalar = [&scalars](u32 reg) -> s64& {
        TRANSLATION_ASSERT_MSG(reg < ScalarSlots, "scalar register {} out of range", reg);
        return scalars[reg];
    };
    // What a source operand holds, as far as this walk can tell.
    const auto source_value = [&scalar](const InstOperand& operand) -> s64 {
        switch (operand.field) {
        case OperandField::Literal:
            return operand.code;
        case OperandField::InlineZero:
        case OperandField::InlineIntPos:
            return operand.code - static_cast<u32>(OperandField::InlineZero);
        case OperandField::InlineIntNeg:
            // Codes count downwards from 192: 193 gives -1, kept as 0xFFFFFFFF.
            return static_cast<u32>(192 - static_cast<s32>(operand.code));
        case OperandField::Sgpr:
            // Copying a register that holds nothing known makes the destination unknown too.
            return scalar(operand.code);
        default:
            return Unknown;
        }
    };

    GcnCodeSlice slice(code);
    GcnDecodeContext decoder;
    while (!slice.atEnd()) {
        const GcnInst inst = decoder.decodeInstruction(slice);
        switch (inst.opcode) {
        case Opcode::S_MOV_B32:
            scalar(inst.destinations[0].code) = source_value(inst.sources[0]);
            break;
        case Opcode::S_MOVK_I32:
            scalar(inst.destinations[0].code) = static_cast<u32>(inst.control.sopk.simm16);
            break;
        case Opcode::S_ADDK_I32: {
            s64& entry = scalar(inst.destinations[0].code);
            if (entry != Unknown) {
                // The sum is cut back to 32 bits, so it wraps and can't be mistaken for Unknown.
                entry = static_cast<u32>(entry + inst.control.sopk.simm16);
            }
            break;
        }
        case Opcode::S_LSHL_B32: {
            const u32 value = InlinePositive(inst.sources[0]);
            const u32 shift = InlinePositive(inst.sources[1]) % 32;
            scalar(inst.destinations[0].code) = static_cast<u32>(value << shift);
            break;
        }
        case Opcode::S_BFM_B32: {
            const u32 width = InlinePositive(inst.sources[0]) % 32;
            const u32 shift = InlinePositive(inst.sources[1]) % 32;
            // Width 4 and shift 8 give 0xF00. Both are reduced modulo 32 first, which keeps the
            // C++ shifts defined.
            scalar(inst.destinations[0].code) = static_cast<u32>(((1u << width) - 1) << shift);
            break;
        }
        case Opcode::BUFFER_LOAD_DWORD: {
            const u32 vdata = inst.sources[1].code;
            TRANSLATION_ASSERT_MSG(vdata < VectorSlots,
                                   "offsets array for geometry shaders is too short");
            u32 offset = static_cast<u32>(inst.control.mubuf.offset);
            const InstOperand& soffset = inst.sources[3];
            // An inline zero adds nothing; otherwise the code is taken as a scalar register, whose
            // value must already be known or parsing fails.
            if (soffset.field != OperandField::InlineZero) {
                const s64 value = scalar(soffset.code);
                TRANSLATION_ASSERT(value != Unknown);
                offset += static_cast<u32>(value);
            }
            // A later load into the same register replaces the offset for the exports after it.
            offsets[vdata] = offset;
            ++layout.dword_count;
            break;
        }
        case Opcode::EXP: {
            const u32 target = static_cast<u32>(inst.control.exp.target);
            for (u32 i = 0; i < inst.num_sources; ++i) {
                const u32 reg = inst.sources[i].code;
                // Skips components that are not enabled and registers no load has filled, so they
                // don't raise highest_target either.
                if (!((inst.control.exp.en >> i) & 1) || reg >= VectorSlots ||
                    offsets[reg] == Unknown) {
                    continue;
                }
                // If register 5 was loaded from offset 64 and is source 1 of an export to target
                // 32, entry 64 becomes {32, 1}.
                layout.outputs_by_offset[static_cast<u32>(offsets[reg])] = {target, i};
                highest_target = std::max(highest_target, target);
            }
            break;
        }
        default:
            break;
        }
    }

    // Targets 16..31 are no parameters; they must not wrap the count.
    if (highest_target < FirstPositionTarget || highest_target > LastPositionTarget) {
        // Target 32 alone gives 1 and target 34 gives 3: the count follows the highest target, so
        // gaps below it are included.
        layout.param_count =
            highest_target >= FirstParamTarget ? highest_target - (FirstParamTarget - 1) : 0;
    }
    // The step needs two entries to compare: offsets 0 and 1024 give 16. With fewer, the field
    // keeps its initial value.
    if (layout.outputs_by_offset.size() >= 2) {
        const auto first = layout.outputs_by_offset.begin();
        layout.offset_step = (std::next(first)->first - first->first) >> 6;
    }
    return layout;
}

} // namespace Shader
