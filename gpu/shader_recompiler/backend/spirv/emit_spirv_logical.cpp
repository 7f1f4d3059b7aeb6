/*
 * Emits boolean operations, each as one SPIR-V instruction with a scalar bool result.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"

namespace Shader::Backend::SPIRV {

Id EmitLogicalOr(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalOr(ctx.U1[1], a, b);
}

Id EmitLogicalAnd(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalAnd(ctx.U1[1], a, b);
}

Id EmitLogicalXor(EmitContext& ctx, Id a, Id b) {
    // SPIR-V has no logical xor instruction; two bools are unequal exactly when their xor is true.
    return ctx.OpLogicalNotEqual(ctx.U1[1], a, b);
}

Id EmitLogicalNot(EmitContext& ctx, Id value) {
    return ctx.OpLogicalNot(ctx.U1[1], value);
}

} // namespace Shader::Backend::SPIRV
