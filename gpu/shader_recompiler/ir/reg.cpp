/*
 * Builds virtual registers, asserting that their type is not Opaque.
 */
#include "shader_recompiler/ir/reg.h"

#include "common/assert.h"

namespace Shader::IR {

VirtualReg::VirtualReg(u32 index_, Type type_) : index{index_}, type{type_} {
    ASSERT(type != Type::Opaque);
}

} // namespace Shader::IR
