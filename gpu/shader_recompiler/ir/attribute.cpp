/*
 * Turns attributes and patch constants into printable names. Numbered families are built from a
 * base value and an index, while system values and tessellation levels come from tables indexed by
 * the enum value, so the tables must keep the order of the enums in the header.
 */
#include "shader_recompiler/ir/attribute.h"

#include <array>
#include <string_view>

namespace Shader::IR {
namespace {

// The first value and length of each numbered run in Attribute; they must change together with the
// enum.
constexpr u64 FirstRenderTarget = 0;
constexpr u64 NumRenderTargets = 8;
constexpr u64 FirstPosition = 12;
constexpr u64 NumPositions = 4;
constexpr u64 FirstParam = 32;
constexpr u64 NumParams = 32;
constexpr u64 FirstSystemValue = 64;

// Names of the values from ClipDistance (64) to IsHelperInvocation (100).
constexpr std::array<std::string_view, 37> SystemValueNames{
    "ClipDistance",
    "CullDistance",
    "RenderTargetIndex",
    "ViewportIndex",
    "VertexId",
    "PrimitiveId",
    "InstanceId",
    "IsFrontFace",
    "SampleIndex",
    "GlobalInvocationId",
    "WorkgroupId",
    "WorkgroupIndex",
    "LocalInvocationId",
    "LocalInvocationIndex",
    "FragCoord",
    "BaryCoordNoPersp",
    "BaryCoordNoPerspCentroid",
    "BaryCoordNoPerspSample",
    "BaryCoordSmooth",
    "BaryCoordSmoothCentroid",
    "BaryCoordSmoothSample",
    "BaryCoordPullModel",
    "InvocationId",
    "PatchVertices",
    "TessellationEvaluationPointU",
    "TessellationEvaluationPointV",
    "PackedHullInvocationInfo",
    "OffChipLdsBase",
    "TessFactorsBufferBase",
    "PointSize",
    "StencilRef",
    "SampleMask",
    "PackedAncillary",
    "SubgroupLtMask",
    "BaseVertex",
    "BaseInstance",
    "IsHelperInvocation",
};
// 64 + 37 - 1 = 100. This catches a table of the wrong length, but not two names in the wrong
// order.
static_assert(FirstSystemValue + SystemValueNames.size() - 1 ==
              static_cast<u64>(Attribute::IsHelperInvocation));

// Indexed directly by the Patch value, 0 to 5.
constexpr std::array<std::string_view, 6> TessellationLevelNames{
    "TessellationLodLeft",  "TessellationLodTop",       "TessellationLodRight",
    "TessellationLodBottom", "TessellationLodInteriorU", "TessellationLodInteriorV",
};

} // namespace

std::string NameOf(Attribute attribute) {
    const auto value = static_cast<u64>(attribute);
    // The subtraction is unsigned, so one comparison checks both ends of a run. In the position
    // test below, 13 gives 1 and passes, while 10 wraps to a huge number and fails.
    if (value - FirstRenderTarget < NumRenderTargets) {
        return fmt::format("RenderTarget{}", value - FirstRenderTarget);
    }
    if (attribute == Attribute::Depth) {
        return "Depth";
    }
    if (attribute == Attribute::Null) {
        return "Null";
    }
    if (value - FirstPosition < NumPositions) {
        return fmt::format("Position{}", value - FirstPosition);
    }
    if (value - FirstParam < NumParams) {
        return fmt::format("Param{}", value - FirstParam);
    }
    if (value - FirstSystemValue < SystemValueNames.size()) {
        return std::string{SystemValueNames[value - FirstSystemValue]};
    }
    // Reached by the gaps in the enum (10, 11 and 16 to 31) and by values above 100.
    return fmt::format("<reserved attribute {}>", value);
}

std::string NameOf(Patch patch) {
    const auto value = static_cast<u64>(patch);
    if (value < TessellationLevelNames.size()) {
        return std::string{TessellationLevelNames[value]};
    }
    // Values below 6 have returned already, so this cannot wrap: 9 prints as Component3.
    return fmt::format("Component{}", value - static_cast<u64>(Patch::Component0));
}

} // namespace Shader::IR
