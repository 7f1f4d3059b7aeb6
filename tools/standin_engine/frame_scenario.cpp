// The frame scenario: a game's first two frames, from command buffer to
// screen. The engine opens video out, registers two linear 1280 x 720
// A8R8G8B8Srgb display buffers and builds, through the graphics driver's
// functions and register packets, command buffers that clear the buffer and
// draw the scene of frame_scene.json with the GCN shaders of shaders/*.s.
// Frame 1 is submitted and flipped in one call, frame 2 submitted and then
// flipped by video out. What the X server shows of the window is compared
// with frame_model.py's pictures of the same scene; bad video-out input in
// the same run gets its error values and changes nothing on screen.
#include "scenarios.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <stb_image_write.h>

#include "console_calls.h"
#include "engine_state.h"
#include "frame_readback.h"
#include "frame_shader_words.h"
#include "guest_memory.h"

namespace StandinEngine {
namespace frame_scenario {

using Json = nlohmann::json;

// The console's video-out error values, as the game compares them.
constexpr s32 InvalidValue = static_cast<s32>(0x80290001);
constexpr s32 InvalidAddress = static_cast<s32>(0x80290002);
constexpr s32 InvalidPitch = static_cast<s32>(0x80290004);
constexpr s32 InvalidIndex = static_cast<s32>(0x8029000A);

constexpr u32 A8R8G8B8Srgb = 0x80000000;
constexpr u32 A16R16G16B16Float = 0xC1060000;
constexpr u32 TilingLinear = 1;
constexpr s32 VideoOutHandle = 1;
constexpr u32 FlipModeVsync = 1;
constexpr const char* WindowTitle = "Skarvald III: Remastered";

// The game's record of a display buffer's layout.
struct BufferAttribute {
    u32 pixel_format, tiling_mode, aspect_ratio, width, height, pitch, option, reserved0;
    u64 reserved1;
};

// Guest memory of the scenario, past what the other scenarios use.
constexpr u64 Commands = GuestBase + 0x100'0000; // one 64 KiB command buffer per frame
constexpr u64 CommandBytes = 0x1'0000;
constexpr u64 Shaders = GuestBase + 0x120'0000; // 4 KiB per program
constexpr u64 Geometry = GuestBase + 0x130'0000; // vertex and index data, 64 KiB per frame
constexpr u64 TextureAddress = GuestBase + 0x150'0000;
constexpr u64 Labels = GuestBase + 0x160'0000;
constexpr u64 DisplayBuffers = GuestBase + 0x200'0000;
constexpr u64 DisplayBufferStride = 0x80'0000;
constexpr u64 GpuMappedEnd = DisplayBuffers + 2 * DisplayBufferStride;

// The texture: 8 x 8 texels in a linear-aligned layout, whose rows are 64 texels apart.
constexpr u32 TextureSize = 8;
constexpr u32 TexturePitch = 64;

// PM4 type-3 packets as the console's packet reference encodes them.
constexpr u32 Type3(u32 opcode, u32 body_dwords) {
    return 0xC0000000u | (body_dwords - 1) << 16 | opcode << 8;
}
constexpr u32 OpNop = 0x10;
constexpr u32 OpIndexType = 0x2A;
constexpr u32 OpNumInstances = 0x2F;
constexpr u32 OpEventWriteEop = 0x47;
constexpr u32 OpSetContextReg = 0x69;
constexpr u32 OpSetShReg = 0x76;
constexpr u32 OpSetUconfigReg = 0x79;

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

bool Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("engine: frame: %s failed\n", what);
    }
    return ok;
}

template <typename T>
T Load(const T* word) {
    return std::atomic_ref<const T>{*word}.load(std::memory_order_acquire);
}

u32 FloatBits(f32 value) {
    return std::bit_cast<u32>(value);
}

// Appends packets and builder output to a command buffer in guest memory.
class CommandWriter {
public:
    explicit CommandWriter(u64 address) : begin{reinterpret_cast<u32*>(address)}, at{begin} {}

    void Packet(u32 opcode, std::initializer_list<u32> body) {
        *at++ = Type3(opcode, static_cast<u32>(body.size()));
        at = std::copy(body.begin(), body.end(), at);
    }
    void SetRegs(u32 reg, std::initializer_list<u32> values) {
        SetRegs(reg, std::span<const u32>{values.begin(), values.size()});
    }
    void SetRegs(u32 reg, std::span<const u32> values) {
        constexpr u32 ContextBase = 0xA000;
        constexpr u32 ShBase = 0x2C00;
        constexpr u32 UconfigBase = 0xC000;
        u32 opcode = OpSetShReg;
        u32 offset = reg - ShBase;
        if (reg >= UconfigBase) {
            opcode = OpSetUconfigReg;
            offset = reg - UconfigBase;
        } else if (reg >= ContextBase) {
            opcode = OpSetContextReg;
            offset = reg - ContextBase;
        }
        *at++ = Type3(opcode, static_cast<u32>(values.size()) + 1);
        *at++ = offset;
        at = std::copy(values.begin(), values.end(), at);
    }
    // Space the caller fills itself.
    u32* Reserve(u32 dwords) {
        u32* const start = at;
        at += dwords;
        return start;
    }
    // Runs a driver builder over `dwords` of space: true when it wrote them.
    template <typename Builder>
    bool Build(u32 dwords, Builder&& builder) {
        const s32 result = builder(at, dwords);
        at += dwords;
        return result == 0;
    }
    // Lets a state builder fill up to `room` dwords; true when it wrote any.
    template <typename Builder>
    bool BuildBlock(u32 room, Builder&& builder) {
        const s32 written = builder(at, room);
        at += std::max(written, 0);
        return written > 0;
    }
    u32* Here() {
        return at;
    }
    u32 Dwords() const {
        return static_cast<u32>(at - begin);
    }
    u32* Begin() const {
        return begin;
    }

private:
    u32* begin;
    u32* at;
};

// The driver functions the scenario calls, resolved by identifier.
struct DriverCalls {
    using StateFn = s32 (*)(u32*, u32);
    using StageFn = s32 (*)(u32*, u32, const u32*, u32);
    using PsFn = s32 (*)(u32*, u32, const u32*);
    using EmbeddedFn = s32 (*)(u32*, u32, u32, u32);
    using DrawAutoFn = s32 (*)(u32*, u32, u32, u32);
    using DrawIndexFn = s32 (*)(u32*, u32, u32, u64, u32, u32);
    using SubmitFn = s32 (*)(u32, const u32**, const u32*, const u32**, const u32*);
    using SubmitFlipFn = s32 (*)(u32, u32**, u32*, u32**, u32*, u32, u32, u32, s64);
    using DoneFn = s32 (*)();

    StateFn init_state = Resolve<StateFn>("yb2cRhagD1I");
    StageFn set_vs = Resolve<StageFn>("gAhCn6UiU4Y");
    PsFn set_ps = Resolve<PsFn>("bQVd5YzCal0");
    EmbeddedFn set_embedded_vs = Resolve<EmbeddedFn>("+AFvOEXrKJk");
    DrawAutoFn draw_auto = Resolve<DrawAutoFn>("GGsn7jMTxw4");
    DrawIndexFn draw_index = Resolve<DrawIndexFn>("HlTPoZ-oY7Y");
    SubmitFn submit = Resolve<SubmitFn>("zwY0YV91TTI");
    SubmitFlipFn submit_and_flip = Resolve<SubmitFlipFn>("xbxNatawohc");
    DoneFn submit_done = Resolve<DoneFn>("yvZ73uQUqrk");
};

struct VideoOutCalls {
    using OpenFn = s32 (*)(s32, s32, s32, const void*);
    using SetAttributeFn = void (*)(BufferAttribute*, u32, u32, u32, u32, u32, u32);
    using RegisterFn = s32 (*)(s32, s32, void* const*, s32, const BufferAttribute*);
    using AddFlipEventFn = s32 (*)(s64, s32, void*);
    using FlipFn = s32 (*)(s32, s32, s32, s64);
    using WaitVblankFn = s32 (*)(s32);
    using CreateQueueFn = s32 (*)(s64*, const char*);
    using WaitQueueFn = s32 (*)(s64, GameEvent*, int, int*, u32*);
    using EventDataFn = s32 (*)(const GameEvent*, s64*);

    OpenFn open = Resolve<OpenFn>("Up36PTk687E");
    SetAttributeFn set_attribute = Resolve<SetAttributeFn>("i6-sR91Wt-4");
    RegisterFn register_buffers = Resolve<RegisterFn>("w3BY+tAEiQY");
    AddFlipEventFn add_flip_event = Resolve<AddFlipEventFn>("HXzjK9yI30k");
    FlipFn submit_flip = Resolve<FlipFn>("U46NwOiJpys");
    WaitVblankFn wait_vblank = Resolve<WaitVblankFn>("j6RaAUlaLv0");
    CreateQueueFn create_queue = Resolve<CreateQueueFn>("D0OdFMjp46I");
    WaitQueueFn wait_queue = Resolve<WaitQueueFn>("fzyMKs9kim0");
    EventDataFn event_data = Resolve<EventDataFn>("rWUTcKdkUzQ");
};

// A program copied to guest memory, as the game loads its shaders.
struct Program {
    u64 address;
};

template <std::size_t N>
Program LoadProgram(u32 slot, const std::array<u32, N>& words) {
    const u64 address = Shaders + 0x1000 * slot;
    std::memcpy(reinterpret_cast<void*>(address), words.data(), N * sizeof(u32));
    return {address};
}

struct Programs {
    Program vs = LoadProgram(0, FrameVsWords);
    Program fill_ps = LoadProgram(1, FrameFillPsWords);
    Program color_ps = LoadProgram(2, FrameColorPsWords);
    Program texture_ps = LoadProgram(3, FrameTexturePsWords);
};

// The scene scaled to a target: vertex positions are pixels of the scene's
// own size, which map to the same clip-space points on any target.
struct Scene {
    Json json;
    u32 width = 0;
    u32 height = 0;

    f32 ClipX(f64 x) const {
        return static_cast<f32>(2.0 * x / json["width"].get<f64>() - 1.0);
    }
    // The viewport's y scale is negative: clip-space y points up.
    f32 ClipY(f64 y) const {
        return static_cast<f32>(1.0 - 2.0 * y / json["height"].get<f64>());
    }
};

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

// The texture's texels, R G B A bytes, from the scene's palette and rows.
void LoadTexture(const Json& texture) {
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
    constexpr u32 Stride = 32;
    constexpr u32 Format32x4 = 14;
    constexpr u32 NumberFloat = 7;
    constexpr u32 SelXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
    return {static_cast<u32>(base), static_cast<u32>(base >> 32 & 0xFF) | Stride << 16, count,
            SelXyzw | NumberFloat << 12 | Format32x4 << 15};
}

u32 PrimitiveOf(const std::string& name) {
    return name == "triangle_strip" ? PrimTriangleStrip : PrimTriangleList;
}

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

// Builds one frame's command buffer: the clear, then the scene's draws. The
// vertex and index data go to `geometry`. False when a builder refused.
bool BuildFrame(CommandWriter& cb, const DriverCalls& driver, const Programs& programs,
                const Scene& scene, const Json& frame, u64 buffer, u64 geometry) {
    bool ok = cb.BuildBlock(256, driver.init_state);
    WriteTargetState(cb, buffer, scene.width, scene.height);

    // The clear: the driver's full-viewport rectangle with a constant colour.
    const auto regs = PsRegs(programs.fill_ps, 4, 0);
    ok = ok && cb.Build(29, [&](u32* at, u32 n) { return driver.set_embedded_vs(at, n, 0, 0); }) &&
         cb.Build(40, [&](u32* at, u32 n) { return driver.set_ps(at, n, regs.data()); });
    const auto& clear = frame["clear"];
    cb.SetRegs(SpiShaderUserDataPs0,
               {FloatBits(clear[0].get<f32>() / 255), FloatBits(clear[1].get<f32>() / 255),
                FloatBits(clear[2].get<f32>() / 255), FloatBits(clear[3].get<f32>() / 255)});
    cb.SetRegs(VgtPrimitiveType, {PrimRectList});
    cb.Packet(OpNumInstances, {1});
    ok = ok && cb.Build(7, [&](u32* at, u32 n) { return driver.draw_auto(at, n, 3, 0); });

    const auto vs_regs = VsRegs(programs.vs);
    const std::vector<u32> texture = TextureUserData();
    u64 data = geometry;
    for (const Json& draw : frame["draws"]) {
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
        data += vertices.size() * 32;
        const f32 step = 2.0f * draw.value("instance_step", 0.0f) / scene.json["width"].get<f32>();

        const auto ps_regs =
            textured ? PsRegs(programs.texture_ps, 12, 1) : PsRegs(programs.color_ps, 0, 1);
        ok = ok &&
             cb.Build(29, [&](u32* at, u32 n) { return driver.set_vs(at, n, vs_regs.data(), 0); }) &&
             cb.Build(40, [&](u32* at, u32 n) { return driver.set_ps(at, n, ps_regs.data()); });
        cb.SetRegs(SpiShaderUserDataVs0, {vb[0], vb[1], vb[2], vb[3], FloatBits(step)});
        if (textured) {
            cb.SetRegs(SpiShaderUserDataPs0, texture);
        }
        cb.SetRegs(VgtPrimitiveType, {PrimitiveOf(draw["primitive"].get<std::string>())});
        cb.Packet(OpNumInstances, {draw.value("instances", 1u)});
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
            ok = ok && cb.Build(10, [&](u32* at, u32 n) {
                return driver.draw_index(at, n, static_cast<u32>(indices.size()), index_address,
                                         0, 0);
            });
        } else {
            ok = ok && cb.Build(7, [&](u32* at, u32 n) {
                return driver.draw_auto(at, n, static_cast<u32>(vertices.size()), 0);
            });
        }
        data = (data + 255) / 256 * 256;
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

// The model's expected picture: R, G, B and the flags of frame_model.py.
struct Expected {
    std::vector<u8> pixels;
};

// Runs frame_model.py for the target size into `dir`; its child's id, or -1.
pid_t StartModel(u32 width, u32 height, const std::string& dir) {
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    const pid_t child = fork();
    if (child == 0) {
        execlp("python3", "python3", ZYRN_FRAME_MODEL, ZYRN_FRAME_SCENE, w.c_str(), h.c_str(),
               dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

bool WaitModel(pid_t child) {
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::optional<Expected> ReadExpected(const std::string& path, u32 width, u32 height) {
    std::ifstream file{path, std::ios::binary};
    Expected expected{std::vector<u8>(static_cast<std::size_t>(width) * height * 4)};
    if (!file.read(reinterpret_cast<char*>(expected.pixels.data()),
                   static_cast<std::streamsize>(expected.pixels.size()))) {
        return std::nullopt;
    }
    return expected;
}

// Flags of the pixels each frame does not compare (see frame_model.py).
constexpr u8 NearPrimitiveEdge = 1;
constexpr u8 NearColourEdge = 2;
constexpr u8 OutsideFlatInterior = 4;
constexpr int Tolerance = 3;

u64 Mismatches(const std::vector<u32>& shown, const Expected& expected, u8 excused) {
    if (shown.size() * 4 != expected.pixels.size()) {
        return expected.pixels.size() / 4;
    }
    u64 count = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const u8* want = &expected.pixels[4 * i];
        if ((want[3] & excused) != 0) {
            continue;
        }
        const int r = static_cast<int>(shown[i] >> 16 & 0xFF);
        const int g = static_cast<int>(shown[i] >> 8 & 0xFF);
        const int b = static_cast<int>(shown[i] & 0xFF);
        if (std::abs(r - want[0]) > Tolerance || std::abs(g - want[1]) > Tolerance ||
            std::abs(b - want[2]) > Tolerance) {
            ++count;
        }
    }
    return count;
}

// Reads the window until it shows the expected picture or 10 s pass; the
// last copy read stays in `shown`.
u64 AwaitPicture(const Expected& expected, u8 excused, u32 width, u32 height,
                 std::vector<u32>& shown) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    u64 mismatches = 0;
    do {
        shown = ReadWindowPixels(WindowTitle, width, height);
        mismatches = Mismatches(shown, expected, excused);
        if (mismatches == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    } while (std::chrono::steady_clock::now() < deadline);
    return mismatches;
}

bool WritePng(const char* path, const std::vector<u32>& shown, u32 width, u32 height) {
    if (shown.size() != static_cast<std::size_t>(width) * height) {
        return false;
    }
    std::vector<u8> rgb(shown.size() * 3);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        rgb[3 * i] = static_cast<u8>(shown[i] >> 16);
        rgb[3 * i + 1] = static_cast<u8>(shown[i] >> 8);
        rgb[3 * i + 2] = static_cast<u8>(shown[i]);
    }
    return stbi_write_png(path, static_cast<int>(width), static_cast<int>(height), 3, rgb.data(),
                          static_cast<int>(width * 3)) != 0;
}

// Registration of bad layouts and flips of slots that hold no buffer: each
// is refused with its error value.
bool BadInput(const VideoOutCalls& video, const BufferAttribute& good) {
    void* const addresses[] = {reinterpret_cast<void*>(DisplayBuffers)};
    void* const null_address[] = {nullptr};
    BufferAttribute half_float = good;
    half_float.pixel_format = A16R16G16B16Float;
    BufferAttribute narrow_pitch = good;
    narrow_pitch.pitch = good.width - 64;
    return Check(video.register_buffers(VideoOutHandle, 0, addresses, 1, &half_float) ==
                     InvalidValue,
                 "refusing A16R16G16B16Float") &&
           Check(video.register_buffers(VideoOutHandle, 0, addresses, 1, &narrow_pitch) ==
                     InvalidPitch,
                 "refusing a width above the pitch") &&
           Check(video.register_buffers(VideoOutHandle, 0, null_address, 1, &good) ==
                     InvalidAddress,
                 "refusing a null address");
}

bool BadFlips(const VideoOutCalls& video) {
    return Check(video.submit_flip(VideoOutHandle, 16, FlipModeVsync, 0) == InvalidIndex,
                 "refusing a flip of buffer 16") &&
           Check(video.submit_flip(VideoOutHandle, 5, FlipModeVsync, 0) == InvalidIndex,
                 "refusing a flip of an unregistered slot");
}

bool AwaitFlip(const VideoOutCalls& video, s64 queue, s64 flip_arg) {
    GameEvent event{};
    int count = 0;
    u32 timeout_us = 10'000'000;
    s64 data = 0;
    return video.wait_queue(queue, &event, 1, &count, &timeout_us) == 0 && count == 1 &&
           video.event_data(&event, &data) == 0 && data == flip_arg;
}

} // namespace frame_scenario

int Frame() {
    using namespace frame_scenario;
    const std::optional<Json> json = ReadScene(ZYRN_FRAME_SCENE);
    if (!json) {
        std::printf("engine: frame: cannot read %s\n", ZYRN_FRAME_SCENE);
        return 1;
    }
    const Scene scene{*json, (*json)["width"].get<u32>(), (*json)["height"].get<u32>()};
    char dir_template[] = "/tmp/zyrn-frame-XXXXXX";
    const char* model_dir = mkdtemp(dir_template);
    const pid_t model = model_dir != nullptr ? StartModel(scene.width, scene.height, model_dir) : -1;

    // Each frame is drawn once: with pipelines built on worker threads, its
    // draws would be skipped until they were ready. Build them at first use
    // unless the caller chose otherwise.
    setenv("ZYRN_ASYNC_SHADERS", "0", 0);
    StartLibrary();
    // The game maps its command, shader, geometry and display memory for the GPU.
    if (const GpuHooks hooks = Hooks(); hooks.map != nullptr) {
        hooks.map(Commands, GpuMappedEnd - Commands);
    }
    const DriverCalls driver;
    const VideoOutCalls video;
    const Programs programs;
    LoadTexture(scene.json["texture"]);

    BufferAttribute attribute{};
    video.set_attribute(&attribute, A8R8G8B8Srgb, TilingLinear, 0, scene.width, scene.height,
                        scene.width);
    void* const buffers[] = {reinterpret_cast<void*>(DisplayBuffers),
                             reinterpret_cast<void*>(DisplayBuffers + DisplayBufferStride)};
    s64 queue = 0;
    int marker = 0;
    bool ok = Check(video.open(0, 0, 0, nullptr) == VideoOutHandle, "opening video out") &&
              BadInput(video, attribute) &&
              Check(video.register_buffers(VideoOutHandle, 0, buffers, 2, &attribute) >= 0,
                    "registering two buffers") &&
              Check(video.create_queue(&queue, "frame flips") == 0 &&
                        video.add_flip_event(queue, VideoOutHandle, &marker) == 0,
                    "adding the flip event") &&
              BadFlips(video);

    // Frame 1: submitted and flipped in one call.
    CommandWriter first{Commands};
    ok = ok && Check(BuildFrame(first, driver, programs, scene, scene.json["frames"][0],
                                DisplayBuffers, Geometry),
                     "building frame 1");
    ReserveFlipRequest(first);
    u32* first_dcb[] = {first.Begin()};
    u32 first_bytes[] = {first.Dwords() * 4};
    ok = ok && Check(driver.submit_and_flip(1, first_dcb, first_bytes, nullptr, nullptr,
                                            VideoOutHandle, 0, FlipModeVsync, 1) == 0,
                     "submitting and flipping frame 1") &&
         Check(driver.submit_done() == 0, "ending frame 1") &&
         Check(AwaitFlip(video, queue, 1), "the flip event of frame 1") &&
         Check(video.wait_vblank(VideoOutHandle) == 0 && video.wait_vblank(VideoOutHandle) == 0,
               "two vblanks");

    const bool modelled = Check(WaitModel(model), "the model of the scene");
    const std::string dir = model_dir != nullptr ? model_dir : "";
    const auto expected_1 = ReadExpected(dir + "/frame-1.bin", scene.width, scene.height);
    const auto expected_2 = ReadExpected(dir + "/frame-2.bin", scene.width, scene.height);
    ok = ok && modelled && Check(expected_1 && expected_2, "reading the model's pictures");

    std::vector<u32> shown;
    if (ok) {
        // Before its first present the presenter may prepare the frame at another
        // size and fit it back: frame 1 is compared on its flat interiors.
        const u64 mismatches = AwaitPicture(*expected_1, NearPrimitiveEdge | NearColourEdge |
                                                             OutsideFlatInterior,
                                            scene.width, scene.height, shown);
        std::printf("engine: frame 1: %llu mismatched pixels\n",
                    static_cast<unsigned long long>(mismatches));
        ok = mismatches == 0;
    }

    // Frame 2: a plain submission; once the GPU wrote the label, video out
    // flips the other buffer.
    auto* label = reinterpret_cast<u32*>(Labels);
    *label = 0;
    CommandWriter second{Commands + CommandBytes};
    ok = ok && Check(BuildFrame(second, driver, programs, scene, scene.json["frames"][1],
                                DisplayBuffers + DisplayBufferStride, Geometry + 0x1'0000),
                     "building frame 2");
    WriteEndOfPipeLabel(second, Labels, 2);
    const u32* second_dcb[] = {second.Begin()};
    const u32 second_bytes[] = {second.Dwords() * 4};
    ok = ok && Check(driver.submit(1, second_dcb, second_bytes, nullptr, nullptr) == 0,
                     "submitting frame 2");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (ok && Load(label) != 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    ok = ok && Check(Load(label) == 2, "frame 2's end-of-pipe label") &&
         Check(driver.submit_done() == 0, "ending frame 2") &&
         Check(video.submit_flip(VideoOutHandle, 1, FlipModeVsync, 2) == 0, "flipping frame 2") &&
         Check(AwaitFlip(video, queue, 2), "the flip event of frame 2");
    if (ok) {
        const u64 mismatches =
            AwaitPicture(*expected_2, NearPrimitiveEdge | NearColourEdge, scene.width,
                         scene.height, shown);
        std::printf("engine: frame 2: %llu mismatched pixels\n",
                    static_cast<unsigned long long>(mismatches));
        ok = mismatches == 0;
    }
    if (!shown.empty()) {
        Check(WritePng("zyrn-frame.png", shown, scene.width, scene.height), "writing zyrn-frame.png");
    }
    if (model_dir != nullptr) {
        std::filesystem::remove_all(model_dir);
    }
    std::printf("engine: frame %s\n", ok ? "passed" : "failed");
    return ok ? 0 : 1;
}

} // namespace StandinEngine
