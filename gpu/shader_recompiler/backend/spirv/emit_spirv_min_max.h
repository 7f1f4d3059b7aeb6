// Minimum, maximum and median of three values, shared by the float and the
// integer emitters: one instruction of the AMD trinary set where the host
// offers it, otherwise two or four two-operand minimums and maximums.
#pragma once

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

// A two-operand GLSL.std.450 minimum or maximum of the module builder
// (OpFMin, OpSMax, ...), and an AMD three-operand one (OpFMin3AMD, ...).
using MinMaxOp = Id (Sirit::Module::*)(Id result_type, Id x, Id y);
using MinMax3Op = Id (Sirit::Module::*)(Id result_type, Id x, Id y, Id z);

inline bool UseTrinaryMinMax(EmitContext& ctx) {
    if (!ctx.profile.supports_amd_trinary_minmax) {
        return false;
    }
    // The instruction set is only valid with its extension declared.
    ctx.OpExtension("SPV_AMD_shader_trinary_minmax");
    return true;
}

// min(a, min(b, c)), or max with max ops.
inline Id MinMaxOfThree(EmitContext& ctx, Id type, MinMax3Op amd_op, MinMaxOp op, Id a, Id b,
                        Id c) {
    if (UseTrinaryMinMax(ctx)) {
        return (ctx.*amd_op)(type, a, b, c);
    }
    const Id t = (ctx.*op)(type, b, c);
    return (ctx.*op)(type, a, t);
}

// max(min(a, b), min(max(a, b), c)).
inline Id MedianOfThree(EmitContext& ctx, Id type, MinMax3Op amd_op, MinMaxOp min_op,
                        MinMaxOp max_op, Id a, Id b, Id c) {
    if (UseTrinaryMinMax(ctx)) {
        return (ctx.*amd_op)(type, a, b, c);
    }
    const Id t1 = (ctx.*max_op)(type, a, b);
    const Id t2 = (ctx.*min_op)(type, t1, c);
    const Id t3 = (ctx.*min_op)(type, a, b);
    return (ctx.*max_op)(type, t3, t2);
}

} // namespace Shader::Backend::SPIRV
