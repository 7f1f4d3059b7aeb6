#include "shader_recompiler/frontend/instruction.h"

#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

u32 GcnInst::BranchTarget(u32 pc) const {
    const s32 simm16 = static_cast<s16>(control.raw & 0xFFFF);
    return pc + 4 + static_cast<u32>(simm16 * 4);
}

// Logged under the predicate that meets the branch.
void GcnInst::RejectDebuggerBranch() {
    ThrowTranslationError("Assertion Failed!", "Unimplemented code!", __FILE__, __LINE__,
                          "IsConditionalBranch");
}

} // namespace Shader::Gcn
