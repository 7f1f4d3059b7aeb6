// The frame scenario's command buffers, built as a game builds them: the
// scene of frame_scene.json, its shaders and texture loaded into guest memory,
// and per frame a command buffer of driver-built shader and draw commands and
// register packets that clears a display buffer and draws the scene into it.
// The scenario and the frame benchmark share it.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "console_calls.h"
#include "guest_memory.h"

namespace StandinEngine::FrameCommands {

using Json = nlohmann::json;

// The game's record of a display buffer's layout.
struct BufferAttribute {
    u32 pixel_format, tiling_mode, aspect_ratio, width, height, pitch, option, reserved0;
    u64 reserved1;
};

constexpr u32 A8R8G8B8Srgb = 0x80000000;
constexpr u32 TilingLinear = 1;
constexpr s32 VideoOutHandle = 1;
constexpr u32 FlipModeVsync = 1;

// Guest memory of the frames, past what the other scenarios use.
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

// The scene description; nothing when it cannot be read as JSON.
std::optional<Json> ReadScene(const char* path);

// Copies the scene's shader programs and its texture to guest memory.
void LoadSceneResources(const Json& scene);

// Bytes of one vertex: position xyzw, then the parameter xyzw, as floats.
constexpr u64 VertexBytes = 32;

// The registers of a linear 8_8_8_8 colour target over `buffer` (components
// in B G R A byte order) and of the fixed-function state the scene draws
// with: no depth, no blending, no culling, a viewport whose y points up.
void WriteTargetState(CommandWriter& cb, u64 buffer, u32 width, u32 height);

// The clear: the driver's full-viewport rectangle in `colour` (four bytes).
bool BuildClear(CommandWriter& cb, const DriverCalls& driver, const Json& colour);

// One draw of a frame's "draws": its vertices written at `data` (which moves
// past them), its shaders, user data, primitive type and instance count set.
bool BindSceneDraw(CommandWriter& cb, const DriverCalls& driver, const Scene& scene,
                   const Json& draw, u64& data);
// Its draw packet after BindSceneDraw: indices, when it has them, written at
// `data`; `data` then moves to the next 256-byte boundary.
bool DrawSceneDraw(CommandWriter& cb, const DriverCalls& driver, const Json& draw, u64& data);

// Builds one frame's command buffer: the clear, then the draws of `frame`
// into the display buffer at `buffer`, whose vertex and index data go to
// `geometry`. False when a builder refused.
bool BuildFrame(CommandWriter& cb, const DriverCalls& driver, const Scene& scene,
                const Json& frame, u64 buffer, u64 geometry);

// The space a submit-and-flip rewrites into the flip request.
void ReserveFlipRequest(CommandWriter& cb);

// An end-of-pipe write of `value` to the label.
void WriteEndOfPipeLabel(CommandWriter& cb, u64 label, u32 value);

} // namespace StandinEngine::FrameCommands
