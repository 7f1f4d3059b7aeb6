#include "frame_commands.h"

#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame_shader_words.h"

namespace StandinEngine::FrameCommands {
namespace frame_commands {

// Registers, by index in the register reference.
constexpr u32 PaScScreenScissorTl = 0xA00C;
constexpr u32 DbZInfo = 0xA010;
constexpr u32 PaScWindowOffset = 0xA080;
constexpr u32 CbTargetMask = 0xA08E;
constexpr u32 PaScGenericScissorTl = 0xA090;
constexpr u32 PaScVportScissor0Tl = 0xA094;
constexpr u32 PaScVportZMin0 = 0xA0B4;
constexpr u32 PaClVportXscale0 = 0xA10F;
constexpr u32 SpiPsInputCntl0 = 0xA191;
constexpr u32 CbBlend0Control = 0xA1E0;
constexpr u32 DbDepthControl = 0xA200;
constexpr u32 CbColorControl = 0xA202;
constexpr u32 PaClClipCntl = 0xA204;
constexpr u32 PaSuScModeCntl = 0xA205;
constexpr u32 PaClVteCntl = 0xA206;
constexpr u32 PaScModeCntl0 = 0xA292;
constexpr u32 VgtShaderStagesEn = 0xA2D5;
constexpr u32 CbColor0Base = 0xA318;
constexpr u32 VgtPrimitiveType = 0xC242;
constexpr u32 SpiShaderUserDataPs0 = 0x2C0C;
constexpr u32 SpiShaderUserDataVs0 = 0x2C4C;

constexpr u32 PrimTriangleList = 4;
constexpr u32 PrimTriangleStrip = 6;
constexpr u32 PrimRectList = 17;

// Shader resource words: VGPR and SGPR blocks, the float mode the console's
// compiler sets, user SGPR counts; the vertex shader takes v0 to v3 (v3 the
// instance).
constexpr u32 FloatModeDefault = 0xC0u << 12;
constexpr u32 VsResource1 = FloatModeDefault | 3u << 24 | 1u << 6 | 3;
constexpr u32 PsResource1 = FloatModeDefault | 1u << 6 | 1;
constexpr u32 UserSgprs(u32 count) {
    return count << 1;
}
constexpr u32 PosExport4 = 4;     // position 0 with four components
constexpr u32 ColExport32Abgr = 9; // colour target 0 as four 32-bit values
constexpr u32 PerspCenter = 2;     // i and j at the pixel centre in v0 and v1
constexpr u32 DbShaderLateZ = 0x10;

u32 FloatBits(f32 value) {
    return std::bit_cast<u32>(value);
}

// Where the game loads each shader program, 4 KiB apart.
struct Program {
    u64 address;
};
constexpr Program Vs{Shaders};
constexpr Program FillPs{Shaders + 0x1000};
constexpr Program ColorPs{Shaders + 0x2000};
constexpr Program TexturePs{Shaders + 0x3000};

template <std::size_t N>
void LoadProgram(Program program, const std::array<u32, N>& words) {
    std::memcpy(reinterpret_cast<void*>(program.address), words.data(), N * sizeof(u32));
}

// T# and S# words from the public field tables (Sea Islands): an 8 x 8
// 8_8_8_8 UNORM 2D texture, linear aligned, xyzw in order; a sampler that
// clamps and filters by nearest texel.
std::vector<u32> TextureUserData() {
    constexpr u32 Format8888 = 10;
    constexpr u32 NumberUnorm = 0;
    constexpr u32 SelXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
    constexpr u32 TileLinearAligned = 8;
    constexpr u32 TypeColor2D = 9;
    const u64 base = TextureAddress >> 8;
    constexpr u32 ClampLastTexel = 2;
    return {
        static_cast<u32>(base),
        static_cast<u32>(base >> 32) | Format8888 << 20 | NumberUnorm << 26,
        (TextureSize - 1) | (TextureSize - 1) << 14,
        SelXyzw | TileLinearAligned << 20 | TypeColor2D << 28,
        (TexturePitch - 1) << 13,
        0,
        0,
        0,
        // Sampler: clamp in x, y and z; point filters, no mip filter.
        ClampLastTexel | ClampLastTexel << 3 | ClampLastTexel << 6,
        0,
        0,
        0,
    };
}

// V# words: 32-byte vertices of four 32-bit floats twice.
std::array<u32, 4> VertexBufferWords(u64 base, u32 count) {
    constexpr u32 Format32x4 = 14;
    constexpr u32 NumberFloat = 7;
    constexpr u32 SelXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
    return {static_cast<u32>(base),
            static_cast<u32>(base >> 32 & 0xFF) | static_cast<u32>(VertexBytes) << 16, count,
            SelXyzw | NumberFloat << 12 | Format32x4 << 15};
}

u32 PrimitiveOf(const std::string& name) {
    return name == "triangle_strip" ? PrimTriangleStrip : PrimTriangleList;
}

std::array<u32, 7> VsRegs(const Program& vs) {
    constexpr u32 VsExportOneParameter = 0;
    return {static_cast<u32>(vs.address >> 8), 0, VsResource1, UserSgprs(5),
            VsExportOneParameter, PosExport4, 0};
}

// `interpolants`: the parameters the pixel shader reads from the vertex shader.
std::array<u32, 12> PsRegs(const Program& ps, u32 user_sgprs, u32 interpolants) {
    return {static_cast<u32>(ps.address >> 8),
            0,
            PsResource1,
            UserSgprs(user_sgprs),
            0,
            ColExport32Abgr,
            PerspCenter,
            PerspCenter,
            interpolants,
            0,
            DbShaderLateZ,
            0xF};
}

} // namespace frame_commands

using namespace frame_commands;

// The registers that describe the target and the fixed-function state the
// scene draws with: a linear 8_8_8_8 UNORM colour target over the display
// buffer, its components in the buffer's B G R A byte order; no depth, no
// blending, no culling; a viewport whose y points up.
void WriteTargetState(CommandWriter& cb, u64 buffer, u32 width, u32 height) {
    constexpr u32 ColorFormat8888 = 10;
    constexpr u32 SwapAlt = 1;
    constexpr u32 TileLinearAligned = 8;
    constexpr u32 ModeNormal = 1u << 4;
    constexpr u32 RopCopy = 0xCCu << 16;
    constexpr u32 WindowOffsetDisable = 1u << 31;
    const u32 br = height << 16 | width;
    cb.SetRegs(CbColor0Base,
               {static_cast<u32>(buffer >> 8), width / 8 - 1, width * height / 64 - 1, 0,
                ColorFormat8888 << 2 | SwapAlt << 11, TileLinearAligned, 0, 0, 0, 0, 0});
    // The console's driver follows a target's set-up with its extent.
    cb.Packet(OpNop, {br});
    cb.SetRegs(CbTargetMask, {0xF});
    cb.SetRegs(CbColorControl, {ModeNormal | RopCopy});
    cb.SetRegs(CbBlend0Control, {0});
    cb.SetRegs(DbZInfo, {0, 0});
    cb.SetRegs(DbDepthControl, {0});
    cb.SetRegs(PaClClipCntl, {1u << 19}); // clip-space z from 0 to w
    cb.SetRegs(PaSuScModeCntl, {0});
    cb.SetRegs(PaClVteCntl, {0x43F}); // scale and offset in x, y, z; w given
    cb.SetRegs(PaScModeCntl0, {2});   // viewport scissor on
    cb.SetRegs(PaScScreenScissorTl, {0, br});
    cb.SetRegs(PaScWindowOffset, {0, WindowOffsetDisable, br});
    cb.SetRegs(PaScGenericScissorTl, {WindowOffsetDisable, br});
    cb.SetRegs(PaScVportScissor0Tl, {0, br});
    cb.SetRegs(PaScVportZMin0, {FloatBits(0.0f), FloatBits(1.0f)});
    const f32 w = static_cast<f32>(width) / 2;
    const f32 h = static_cast<f32>(height) / 2;
    cb.SetRegs(PaClVportXscale0, {FloatBits(w), FloatBits(w), FloatBits(-h), FloatBits(h),
                                  FloatBits(1.0f), FloatBits(0.0f)});
    cb.SetRegs(SpiPsInputCntl0, {0});
    cb.SetRegs(VgtShaderStagesEn, {0});
}

std::optional<Json> ReadScene(const char* path) {
    std::ifstream file{path};
    if (!file) {
        return std::nullopt;
    }
    Json scene = Json::parse(file, nullptr, false);
    if (scene.is_discarded()) {
        return std::nullopt;
    }
    return scene;
}

void LoadSceneResources(const Json& scene) {
    LoadProgram(Vs, FrameVsWords);
    LoadProgram(FillPs, FrameFillPsWords);
    LoadProgram(ColorPs, FrameColorPsWords);
    LoadProgram(TexturePs, FrameTexturePsWords);
    // The texels, R G B A bytes, from the palette and rows.
    const Json& texture = scene["texture"];
    auto* texels = reinterpret_cast<u8*>(TextureAddress);
    const auto& rows = texture["rows"];
    for (u32 y = 0; y < TextureSize; ++y) {
        const std::string row = rows[y].get<std::string>();
        for (u32 x = 0; x < TextureSize; ++x) {
            const auto& colour = texture["palette"][std::string(1, row[x])];
            for (u32 c = 0; c < 4; ++c) {
                texels[4 * (y * TexturePitch + x) + c] = colour[c].get<u8>();
            }
        }
    }
}

bool BuildClear(CommandWriter& cb, const DriverCalls& driver, const Json& colour) {
    // The driver's full-viewport rectangle with a constant colour.
    const auto regs = PsRegs(FillPs, 4, 0);
    const bool ok =
        cb.Build(29, [&](u32* at, u32 n) { return driver.set_embedded_vs(at, n, 0, 0); }) &&
        cb.Build(40, [&](u32* at, u32 n) { return driver.set_ps(at, n, regs.data()); });
    cb.SetRegs(SpiShaderUserDataPs0,
               {FloatBits(colour[0].get<f32>() / 255), FloatBits(colour[1].get<f32>() / 255),
                FloatBits(colour[2].get<f32>() / 255), FloatBits(colour[3].get<f32>() / 255)});
    cb.SetRegs(VgtPrimitiveType, {PrimRectList});
    cb.Packet(OpNumInstances, {1});
    return ok && cb.Build(7, [&](u32* at, u32 n) { return driver.draw_auto(at, n, 3, 0); });
}

bool BindSceneDraw(CommandWriter& cb, const DriverCalls& driver, const Scene& scene,
                   const Json& draw, u64& data) {
    const bool textured = draw["kind"] == "texture";
    const auto& vertices = draw["vertices"];
    auto* floats = reinterpret_cast<f32*>(data);
    for (const Json& v : vertices) {
        const std::array<f32, 4> parameter =
            textured ? std::array<f32, 4>{v[2].get<f32>(), v[3].get<f32>(), 0.0f, 0.0f}
                     : std::array<f32, 4>{v[2].get<f32>() / 255, v[3].get<f32>() / 255,
                                          v[4].get<f32>() / 255, v[5].get<f32>() / 255};
        const f32 vertex[8] = {scene.ClipX(v[0].get<f64>()), scene.ClipY(v[1].get<f64>()),
                               0.0f, 1.0f, parameter[0], parameter[1], parameter[2],
                               parameter[3]};
        floats = std::copy(std::begin(vertex), std::end(vertex), floats);
    }
    const auto vb = VertexBufferWords(data, static_cast<u32>(vertices.size()));
    data += vertices.size() * VertexBytes;
    const f32 step = 2.0f * draw.value("instance_step", 0.0f) / scene.json["width"].get<f32>();

    const auto vs_regs = VsRegs(Vs);
    const auto ps_regs = textured ? PsRegs(TexturePs, 12, 1) : PsRegs(ColorPs, 0, 1);
    const bool ok =
        cb.Build(29, [&](u32* at, u32 n) { return driver.set_vs(at, n, vs_regs.data(), 0); }) &&
        cb.Build(40, [&](u32* at, u32 n) { return driver.set_ps(at, n, ps_regs.data()); });
    cb.SetRegs(SpiShaderUserDataVs0, {vb[0], vb[1], vb[2], vb[3], FloatBits(step)});
    if (textured) {
        cb.SetRegs(SpiShaderUserDataPs0, TextureUserData());
    }
    cb.SetRegs(VgtPrimitiveType, {PrimitiveOf(draw["primitive"].get<std::string>())});
    cb.Packet(OpNumInstances, {draw.value("instances", 1u)});
    return ok;
}

bool DrawSceneDraw(CommandWriter& cb, const DriverCalls& driver, const Json& draw, u64& data) {
    bool ok = true;
    if (draw.contains("indices")) {
        constexpr u32 Index16 = 0;
        const auto& indices = draw["indices"];
        auto* out = reinterpret_cast<u16*>(data);
        for (const Json& index : indices) {
            *out++ = index.get<u16>();
        }
        const u64 index_address = data;
        data += (indices.size() * 2 + 255) / 256 * 256;
        cb.Packet(OpIndexType, {Index16});
        ok = cb.Build(10, [&](u32* at, u32 n) {
            return driver.draw_index(at, n, static_cast<u32>(indices.size()), index_address, 0,
                                     0);
        });
    } else {
        ok = cb.Build(7, [&](u32* at, u32 n) {
            return driver.draw_auto(at, n, static_cast<u32>(draw["vertices"].size()), 0);
        });
    }
    data = (data + 255) / 256 * 256;
    return ok;
}

// Builds one frame's command buffer: the clear, then the scene's draws. The
// vertex and index data go to `geometry`. False when a builder refused.
bool BuildFrame(CommandWriter& cb, const DriverCalls& driver, const Scene& scene,
                const Json& frame, u64 buffer, u64 geometry) {
    bool ok = cb.BuildBlock(256, driver.init_state);
    WriteTargetState(cb, buffer, scene.width, scene.height);
    ok = BuildClear(cb, driver, frame["clear"]) && ok;
    u64 data = geometry;
    for (const Json& draw : frame["draws"]) {
        ok = BindSceneDraw(cb, driver, scene, draw, data) && ok;
        ok = DrawSceneDraw(cb, driver, draw, data) && ok;
    }
    return ok;
}

// The space a submit-and-flip rewrites into the flip request: a NOP of 64
// dwords carrying the request marker.
void ReserveFlipRequest(CommandWriter& cb) {
    constexpr u32 FlipRequestDwords = 64;
    constexpr u32 FlipRequestMarker = 0x68750777;
    u32* const request = cb.Reserve(FlipRequestDwords);
    std::memset(request, 0, FlipRequestDwords * sizeof(u32));
    request[0] = Type3(OpNop, FlipRequestDwords - 1);
    request[1] = FlipRequestMarker;
}

// An end-of-pipe write of `value` to the label.
void WriteEndOfPipeLabel(CommandWriter& cb, u64 label, u32 value) {
    constexpr u32 EventCacheFlushTs = 0x504;
    constexpr u32 DataSel32 = 1u << 29;
    cb.Packet(OpEventWriteEop, {EventCacheFlushTs, static_cast<u32>(label),
                                (static_cast<u32>(label >> 32) & 0xFFFF) | DataSel32, value, 0});
}

} // namespace StandinEngine::FrameCommands
