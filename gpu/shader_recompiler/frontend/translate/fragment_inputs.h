// The barycentric part of a fragment shader's input VGPRs: bits 0 to 7 of
// the input address flags, each taking consecutive VGPRs in bit order. The
// prologue fills them and the interpolation instructions find their
// attribute by VGPR number.
#pragma once

#include <array>
#include <optional>

#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"

namespace Shader::Gcn {

struct BarycentricInput {
    u32 vgpr_count;
    std::optional<IR::Attribute> attribute; // none: reserved, never written
};

inline constexpr std::array<BarycentricInput, 8> BarycentricInputs{{
    {2, IR::Attribute::BaryCoordSmoothSample},
    {2, IR::Attribute::BaryCoordSmooth},
    {2, IR::Attribute::BaryCoordSmoothCentroid},
    {3, IR::Attribute::BaryCoordPullModel},
    {2, IR::Attribute::BaryCoordNoPerspSample},
    {2, IR::Attribute::BaryCoordNoPersp},
    {2, IR::Attribute::BaryCoordNoPerspCentroid},
    {1, std::nullopt},
}};

} // namespace Shader::Gcn
