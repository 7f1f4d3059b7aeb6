// Where the register file keeps each graphics stage's program: a block of
// PGM_LO, PGM_HI, RSRC1, RSRC2 and 16 user-data registers per hardware stage.
#pragma once

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace Vulkan {

// Offsets inside a program block.
inline constexpr u32 PgmLoOffset = 0;
inline constexpr u32 PgmHiOffset = 1;
inline constexpr u32 Rsrc1Offset = 2;
inline constexpr u32 Rsrc2Offset = 3;
inline constexpr u32 UserDataOffset = 4;

// The first register of the stage's program block; 0 for compute, whose
// registers each queue keeps apart from the register file.
constexpr u32 ProgramBlock(Shader::HwStage stage) {
    switch (stage) {
    case Shader::HwStage::Fragment:
        return 0x2C08;
    case Shader::HwStage::Vertex:
        return 0x2C48;
    case Shader::HwStage::Geometry:
        return 0x2C88;
    case Shader::HwStage::Export:
        return 0x2CC8;
    case Shader::HwStage::Hull:
        return 0x2D08;
    case Shader::HwStage::Local:
        return 0x2D48;
    default:
        return 0;
    }
}

// The guest code address a PGM_LO/PGM_HI pair holds: 40 bits of 256-byte units.
constexpr u64 ProgramAddress(u32 lo, u32 hi) {
    constexpr u64 FieldMask = (u64{1} << 40) - 1;
    return ((u64{hi} << 32 | lo) & FieldMask) << 8;
}

} // namespace Vulkan
