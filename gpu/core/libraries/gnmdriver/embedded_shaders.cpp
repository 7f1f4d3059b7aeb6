#include "core/libraries/gnmdriver/embedded_shaders.h"

#include <array>

#include "video_core/amdgpu/binary_info.h"

namespace Libraries::GnmDriver {
namespace {

// Programs must start on a 256-byte boundary: the registers hold address / 256.
constexpr u32 ProgramAlignment = 256;

// "OrbShdr" and the block version 7, as two little-endian dwords.
constexpr u32 InfoMagicLow = 0x5362724F;
constexpr u32 InfoMagicHigh = 0x07726468;

// s_mov_b32 vcc_hi with a literal operand, encoded as a literal even where an
// inline constant would do.
constexpr u32 SMovVccHiLiteral = 0xBEEB03FF;
constexpr u32 SEndpgm = 0xBF810000;

// vcc_hi = 7; v1 = 2 * (v0 & 1) - 1; v0 = (v0 & 2) - 1; position 0 is
// (v1, v0, 0, 1), parameter 0 is (1, 1, 1, 1).
// clang-format off
alignas(ProgramAlignment) constexpr std::array<u32, 23> FullViewportVsWords{
    SMovVccHiLiteral, 0x00000007,
    0x36020081,             // v_and_b32 v1, 1, v0
    0x34020281,             // v_lshlrev_b32 v1, 1, v1
    0x36000082,             // v_and_b32 v0, 2, v0
    0x4A0202C1,             // v_add_i32 v1, vcc, -1, v1
    0x4A0000C1,             // v_add_i32 v0, vcc, -1, v0
    0x7E020B01,             // v_cvt_f32_i32 v1, v1
    0x7E000B00,             // v_cvt_f32_i32 v0, v0
    0x7E040280,             // v_mov_b32 v2, 0
    0x7E0602F2,             // v_mov_b32 v3, 1.0
    0xF80008CF, 0x03020001, // exp pos0 v1, v0, v2, v3 done
    0xF800020F, 0x03030303, // exp param0 v3, v3, v3, v3
    SEndpgm,
    InfoMagicLow, InfoMagicHigh, 0x00004047, 0, 0x47F8C29F, 0x9B2DA5CF, 0xFF7C5B7D,
};

alignas(ProgramAlignment) constexpr std::array<u32, 15> ZeroColorPsWords{
    SMovVccHiLiteral, 0x00000003,
    0x7E000280,             // v_mov_b32 v0, 0
    0x5E000100,             // v_cvt_pkrtz_f16_f32 v0, v0, v0
    0xBF800000,             // s_nop 0
    0xF8001C03, 0x00000000, // exp mrt0 v0, v0, off, off done compr vm
    SEndpgm,
    InfoMagicLow, InfoMagicHigh, 0x00002043, 0, 0xB0A45B2B, 0x1D39766D, 0x72044B7B,
};

alignas(ProgramAlignment) constexpr std::array<u32, 13> ZeroColorRgPsWords{
    SMovVccHiLiteral, 0x00000003,
    0x7E040280,             // v_mov_b32 v2, 0
    0xF8001803, 0x00000202, // exp mrt0 v2, v2, off, off done vm
    SEndpgm,
    InfoMagicLow, InfoMagicHigh, 0x00001841, 0x04080002, 0x98B9CB94, 0, 0x6F130734,
};
// clang-format on

constexpr u32 InfoBlockWords = 7;

ProgramAddress AddressOf(std::span<const u32> words) {
    const u64 address = reinterpret_cast<u64>(words.data());
    return {static_cast<u32>(address / ProgramAlignment), static_cast<u32>(address >> 40)};
}

} // namespace

std::span<const u32> EmbeddedShaderWords(EmbeddedShader shader) {
    switch (shader) {
    case EmbeddedShader::FullViewportVs:
        return FullViewportVsWords;
    case EmbeddedShader::ZeroColorPs:
        return ZeroColorPsWords;
    case EmbeddedShader::ZeroColorRgPs:
        return ZeroColorRgPsWords;
    }
    return {};
}

u32 EmbeddedShaderCodeBytes(EmbeddedShader shader) {
    return static_cast<u32>(4 * (EmbeddedShaderWords(shader).size() - InfoBlockWords));
}

ProgramAddress EmbeddedShaderAddress(EmbeddedShader shader) {
    static const std::array<ProgramAddress, 3> addresses = [] {
        // No guest memory holds them: the pipeline cache must still find
        // their information blocks.
        for (const std::span<const u32> words :
             {std::span<const u32>{FullViewportVsWords}, std::span<const u32>{ZeroColorPsWords},
              std::span<const u32>{ZeroColorRgPsWords}}) {
            AmdGpu::AddHostProgram(words);
        }
        return std::array<ProgramAddress, 3>{
            AddressOf(FullViewportVsWords),
            AddressOf(ZeroColorPsWords),
            AddressOf(ZeroColorRgPsWords),
        };
    }();
    return addresses[static_cast<u8>(shader)];
}

} // namespace Libraries::GnmDriver
