// Register numbers and fields the rasterizer reads for a draw's targets,
// fixed-function state and index buffer.
#pragma once

#include "video_core/renderer_vulkan/vk_program_registers.h"

namespace Vulkan::Reg {

// These are register indices, not byte addresses, so neighbouring registers differ by 1.
inline constexpr u32 DbDepthView = 0xA002;
inline constexpr u32 DbHtileDataBase = 0xA005;
inline constexpr u32 DbDepthBoundsMin = 0xA008;
inline constexpr u32 DbDepthBoundsMax = 0xA009;
inline constexpr u32 PaScScreenScissorTl = 0xA00C;
inline constexpr u32 PaScScreenScissorBr = 0xA00D;
inline constexpr u32 PaScWindowOffset = 0xA080;
inline constexpr u32 PaScWindowScissorTl = 0xA081;
inline constexpr u32 PaScWindowScissorBr = 0xA082;
inline constexpr u32 PaScGenericScissorTl = 0xA090;
inline constexpr u32 PaScGenericScissorBr = 0xA091;
// Viewport i has its top left at 0xA094 + 2 * i and its bottom right one above; the last of 16, i
// = 15, uses 0xA0B2 and 0xA0B3.
inline constexpr u32 PaScVportScissor0Tl = 0xA094; // then BR, two per viewport
inline constexpr u32 VgtMultiPrimIbResetIndx = 0xA103;
inline constexpr u32 CbBlendRed = 0xA105;       // then green, blue, alpha
// Viewport i starts at 0xA10F + ViewportRegs * i, so viewport 2 starts at 0xA11B.
inline constexpr u32 PaClVportXscale0 = 0xA10F; // six floats per viewport
// The high part has the lower number here, so the pair cannot be read as a little-endian 64-bit
// value starting at this index.
inline constexpr u32 VgtDmaBaseHi = 0xA1F9;
inline constexpr u32 VgtDmaBase = 0xA1FA;
inline constexpr u32 PaClVteCntl = 0xA206;
inline constexpr u32 PaSuLineCntl = 0xA282;
inline constexpr u32 PaScModeCntl0 = 0xA292;
inline constexpr u32 VgtDmaIndexType = 0xA29F;
inline constexpr u32 VgtMultiPrimIbResetEn = 0xA2A5;
inline constexpr u32 PaSuPolyOffsetClamp = 0xA2DF;
inline constexpr u32 PaSuPolyOffsetFrontScale = 0xA2E0;
inline constexpr u32 PaSuPolyOffsetFrontOffset = 0xA2E1;
inline constexpr u32 PaSuPolyOffsetBackScale = 0xA2E2;
inline constexpr u32 PaSuPolyOffsetBackOffset = 0xA2E3;
inline constexpr u32 VgtNumIndices = 0xC24C;
inline constexpr u32 VgtNumInstances = 0xC24D;

inline constexpr u32 ViewportRegs = 6;
inline constexpr u32 MaxViewports = 16;

} // namespace Vulkan::Reg

namespace Vulkan {

// DB_DEPTH_CONTROL fields.
namespace DepthControlBit {
// The values are bit positions, not masks: ZEnable is tested with 1u << 1.
inline constexpr u32 StencilEnable = 0;
inline constexpr u32 ZEnable = 1;
inline constexpr u32 ZWriteEnable = 2;
inline constexpr u32 DepthBoundsEnable = 3;
// The compare function takes the three bits 4 to 6, just below BackfaceEnable, and is read as
// (value >> 4) & 7.
inline constexpr u32 ZFuncShift = 4;
inline constexpr u32 BackfaceEnable = 7;
inline constexpr u32 StencilFuncShift = 8;
inline constexpr u32 StencilFuncBfShift = 20;
inline constexpr u32 ColorWritesOnDepthFail = 30;
inline constexpr u32 NoColorWritesOnDepthPass = 31;
} // namespace DepthControlBit

// The largest value a three-bit compare field can hold.
inline constexpr u32 CompareAlways = 7;

} // namespace Vulkan
