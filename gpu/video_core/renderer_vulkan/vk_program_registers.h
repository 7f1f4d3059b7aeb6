// The registers the pipeline cache reads from the register file, and where
// it keeps each graphics stage's program: a block of PGM_LO, PGM_HI, RSRC1,
// RSRC2 and 16 user-data registers per hardware stage.
#pragma once

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace Vulkan {

// Register numbers of the register file.
namespace Reg {
inline constexpr u32 DbRenderControl = 0xA000;
inline constexpr u32 DbRenderOverride = 0xA003;
inline constexpr u32 CbTargetMask = 0xA08E;
inline constexpr u32 CbShaderMask = 0xA08F;
inline constexpr u32 DbStencilControl = 0xA10B;
inline constexpr u32 DbStencilRefMask = 0xA10C;
inline constexpr u32 DbStencilRefMaskBf = 0xA10D;
inline constexpr u32 SpiPsInputCntl0 = 0xA191;
inline constexpr u32 SpiPsInputEna = 0xA1B3;
inline constexpr u32 SpiPsInputAddr = 0xA1B4;
inline constexpr u32 SpiPsInControl = 0xA1B6;
inline constexpr u32 SpiBarycCntl = 0xA1B8;
inline constexpr u32 SpiShaderZFormat = 0xA1C4;
inline constexpr u32 SpiShaderColFormat = 0xA1C5;
inline constexpr u32 CbBlend0Control = 0xA1E0;
inline constexpr u32 DbDepthControl = 0xA200;
inline constexpr u32 CbColorControl = 0xA202;
inline constexpr u32 DbShaderControl = 0xA203;
inline constexpr u32 PaClClipCntl = 0xA204;
inline constexpr u32 PaSuScModeCntl = 0xA205;
inline constexpr u32 PaClVsOutCntl = 0xA207;
inline constexpr u32 VgtGsMode = 0xA290;
inline constexpr u32 VgtGsOutPrimType = 0xA29B;
inline constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
inline constexpr u32 VgtInstanceStepRate1 = 0xA2A9;
inline constexpr u32 VgtEsgsRingItemsize = 0xA2AB;
inline constexpr u32 VgtGsMaxVertOut = 0xA2CE;
inline constexpr u32 VgtShaderStagesEn = 0xA2D5;
inline constexpr u32 VgtLsHsConfig = 0xA2D6;
inline constexpr u32 VgtGsVertItemsize = 0xA2D7;
inline constexpr u32 VgtTfParam = 0xA2DB;
inline constexpr u32 VgtGsInstanceCnt = 0xA2E4;
inline constexpr u32 VgtStrmoutConfig = 0xA2E5;
inline constexpr u32 PaScAaConfig = 0xA2F8;
inline constexpr u32 VgtPrimitiveType = 0xC242;
} // namespace Reg

inline constexpr u32 PrimRectList = 0x11; // VGT_PRIMITIVE_TYPE
inline constexpr u32 PrimQuadList = 0x13;
// VGT_SHADER_STAGES_EN: local, hull, export-as-domain, geometry and copy-shader
// stages on.
inline constexpr u32 StagesTessellationGeometry = 0xAD;

// The `count` bits of a register value from bit `first`, and one bit.
constexpr u32 Bits(u32 value, u32 first, u32 count) {
    return (value >> first) & ((1u << count) - 1);
}
constexpr bool Bit(u32 value, u32 bit) {
    return ((value >> bit) & 1) != 0;
}

// Offsets inside the compute-program block (SH register - 0x2E00).
namespace Cs {
inline constexpr u32 NumThreadX = 0x07;
inline constexpr u32 PgmRsrc1 = 0x12;
inline constexpr u32 PgmRsrc2 = 0x13;
} // namespace Cs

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
