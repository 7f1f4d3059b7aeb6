// The video-out scenario: every video-out identifier resolves, and the game's
// calls through them return the console's results and error values: opening
// the port, registering display buffers, flips that reach the screen and
// raise flip events, vblank waits, the status and event queries, colour and
// output mode.
#include "scenarios.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "console_calls.h"
#include "guest_memory.h"
#include "shim/zyrngpu.h"

namespace StandinEngine {
namespace {

// The console's error values, as the game compares them.
constexpr s32 InvalidValue = static_cast<s32>(0x80290001);
// The top bit is set in each of these, so as an s32 they are negative: 0x80290002 is -2144796670.
// That keeps them distinct from the handle 1 that opening the port returns.
constexpr s32 InvalidAddress = static_cast<s32>(0x80290002);
constexpr s32 ResourceBusy = static_cast<s32>(0x80290009);
constexpr s32 InvalidIndex = static_cast<s32>(0x8029000A);
constexpr s32 InvalidHandle = static_cast<s32>(0x8029000B);
constexpr s32 InvalidEventQueue = static_cast<s32>(0x8029000C);
constexpr s32 InvalidEvent = static_cast<s32>(0x8029000D);

// The game's records, laid out as it passes them.
struct BufferAttribute {
    // Eight u32 fields fill 32 bytes, so the u64 after them falls on its natural alignment with no
    // padding and the record is 40 bytes.
    u32 pixel_format, tiling_mode, aspect_ratio, width, height, pitch, option, reserved0;
    u64 reserved1;
};
// Six 8-byte fields and four 4-byte ones make 64 bytes. The last reserved word fills what would
// otherwise be tail padding.
struct FlipStatus {
    u64 count, process_time, tsc;
    s64 flip_arg;
    u64 submit_tsc, reserved0;
    s32 gc_queue_num, flip_pending_num, current_buffer;
    u32 reserved1;
};
struct ResolutionStatus {
    u32 full_width, full_height, pane_width, pane_height;
    u32 refresh_rate[2];
    f32 screen_size;
    u16 flags, reserved0;
    u32 reserved1[3];
};
// 16 bytes of sizes, 8 of rates, 4 of screen size, 4 of flags and 12 reserved give 44. The called
// function writes through a pointer to this record, so a changed field would shift what is read
// back.
static_assert(sizeof(ResolutionStatus) == 44);

// Display buffers of 64 x 64 pixels, past the graphics scenario's memory.
constexpr u64 Buffers = GuestBase + 0x200'0000;
// At 4 bytes a pixel, one buffer takes 64 * 64 * 4 = 16384 bytes, which is also the distance
// between the two buffers registered below.
constexpr u32 Side = 64;

// Returns its argument unchanged, so checks chain with && and the first failure is the only one
// printed.
bool Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("engine: videoout: %s failed\n", what);
    }
    return ok;
}

// The length is written out: with fewer initialisers the remaining entries would be null pointers,
// and the loop below would pass them to the resolver.
constexpr std::array<const char*, 30> VideoOutNids{
    "SbU3dwp80lQ", "U46NwOiJpys", "w3BY+tAEiQY", "HXzjK9yI30k", "Xru92wHJRmg", "CBiu4mCE1DA",
    "i6-sR91Wt-4", "6kPnj51T62Y", "8XGijEoThE0", "Ek+VR4lcJQI", "Up36PTk687E", "zgXifHT9ErY",
    "N5KDtkIjjJ4", "OcQybQejHEY", "uquVH4-Du78", "1FZBKy8HeNU", "d1AjT2uZJn0", "kGVLc3htQE8",
    "j6RaAUlaLv0", "U2JJtSqNKZI", "rWUTcKdkUzQ", "Mt4QHHkxkOc", "DYhhWbJSeRg", "pv9CI5VC+R0",
    "-Ozn0F1AFRg", "oNOQn3knW6s", "pjkDsgxli6c", "N1bEoJ4SRw4", "MTxxrOCeSig", "IOdgHlCGU-k"};

// Stops at the first identifier that does not resolve. The event queue calls that Flips makes,
// D0OdFMjp46I and fzyMKs9kim0, are not in the list.
bool AllResolve() {
    for (const char* nid : VideoOutNids) {
        if (zyrngpu_resolve(nid) == nullptr) {
            std::printf("engine: videoout: %s does not resolve\n", nid);
            return false;
        }
    }
    // The three functions registered twice answer under both identifiers.
    return Check(zyrngpu_resolve("6kPnj51T62Y") == zyrngpu_resolve("8XGijEoThE0") &&
                     zyrngpu_resolve("Xru92wHJRmg") == zyrngpu_resolve("Ek+VR4lcJQI") &&
                     zyrngpu_resolve("1FZBKy8HeNU") == zyrngpu_resolve("d1AjT2uZJn0"),
                 "twice-registered functions");
}

// Leaves the port open as handle 1 with buffers 0 and 1 registered. The later steps pass that
// handle as a literal, so they depend on this one having succeeded.
bool PortAndBuffers() {
    using OpenFn = s32 (*)(s32, s32, s32, const void*);
    using RegisterFn = s32 (*)(s32, s32, void* const*, s32, const BufferAttribute*);
    using SetAttributeFn = void (*)(BufferAttribute*, u32, u32, u32, u32, u32, u32);
    using ResolutionFn = s32 (*)(s32, ResolutionStatus*);
    const auto open = Resolve<OpenFn>("Up36PTk687E");
    const auto register_buffers = Resolve<RegisterFn>("w3BY+tAEiQY");
    BufferAttribute attribute{};
    // This call returns nothing, so its effect is checked by reading the record, which was zeroed
    // beforehand.
    Resolve<SetAttributeFn>("i6-sR91Wt-4")(&attribute, 0x80000000, 1, 0, Side, Side, Side);
    void* const addresses[] = {reinterpret_cast<void*>(Buffers),
                               reinterpret_cast<void*>(Buffers + Side * Side * 4)};
    ResolutionStatus resolution{};
    // The order of the calls is part of the test: handle 1 must be refused before the port is
    // opened and accepted afterwards. The refused registrations come before the valid one, which
    // shows that they do not get in its way.
    return Check(register_buffers(1, 0, addresses, 2, &attribute) == InvalidHandle,
                 "registration before open") &&
           Check(open(0, 0, 1, nullptr) == InvalidValue && open(0, 0, 0, nullptr) == 1 &&
                     open(0, 0, 0, nullptr) == ResourceBusy,
                 "open") &&
           Check(attribute.width == Side && attribute.option == 0, "buffer attribute") &&
           Check(register_buffers(1, 0, nullptr, 2, &attribute) == InvalidAddress &&
                     register_buffers(2, 0, addresses, 2, &attribute) == InvalidHandle &&
                     register_buffers(1, 0, addresses, 2, &attribute) == 0,
                 "registration") &&
           Check(Resolve<ResolutionFn>("6kPnj51T62Y")(1, &resolution) == 0 &&
                     resolution.full_width == 1920 && resolution.full_height == 1080 &&
                     resolution.screen_size == 50.0f,
                 "resolution");
}

// A flip of buffer 1 with argument 5 reaches the screen and its event the
// game's queue.
bool Flips() {
    using CreateFn = s32 (*)(s64*, const char*);
    using WaitFn = s32 (*)(s64, GameEvent*, int, int*, u32*);
    using AddEventFn = s32 (*)(s64, s32, void*);
    using DeleteEventFn = s32 (*)(s64, s32);
    using FlipFn = s32 (*)(s32, s32, s32, s64);
    using StatusFn = s32 (*)(s32, FlipStatus*);
    using EventIdFn = s32 (*)(const GameEvent*);
    using EventDataFn = s32 (*)(const GameEvent*, s64*);
    using HandleFn = s32 (*)(s32);
    using RateFn = s32 (*)(s32, s32);
    s64 queue = 0;
    // Only the address matters: it is registered as the event's user data and must come back in
    // the event's udata.
    int marker = 0;
    const auto flip = Resolve<FlipFn>("U46NwOiJpys");
    // The event is added to the queue before the one valid flip, so that flip can raise it. The
    // offset queue handle stands for a queue that was never created. Index 5 is refused because
    // only buffers 0 and 1 are registered.
    if (!Check(Resolve<CreateFn>("D0OdFMjp46I")(&queue, "flips") == 0 &&
                   Resolve<AddEventFn>("HXzjK9yI30k")(queue + 0x10000, 1, &marker) ==
                       InvalidEventQueue &&
                   Resolve<AddEventFn>("HXzjK9yI30k")(queue, 2, &marker) == InvalidHandle &&
                   Resolve<AddEventFn>("HXzjK9yI30k")(queue, 1, &marker) == 0,
               "flip event") ||
        !Check(flip(1, 16, 1, 0) == InvalidIndex && flip(1, 5, 1, 0) == InvalidIndex &&
                   flip(2, 0, 1, 0) == InvalidHandle,
               "refused flips") ||
        !Check(Resolve<RateFn>("CBiu4mCE1DA")(1, -1) == InvalidValue &&
                   Resolve<RateFn>("CBiu4mCE1DA")(1, 0) == 0 &&
                   Resolve<HandleFn>("zgXifHT9ErY")(2) == InvalidHandle,
               "flip rate") ||
        !Check(flip(1, 1, 1, 5) == 0, "flip")) {
        return false;
    }
    GameEvent event{};
    int count = 0;
    // Five seconds bounds the wait, so a flip event that never comes fails the check instead of
    // hanging the run.
    u32 timeout_us = 5'000'000;
    s64 data = 0;
    FlipStatus status{};
    // Waiting first means the flip is done when its status is read. A count of 1 also shows that
    // the three refused flips were not counted.
    return Check(Resolve<WaitFn>("fzyMKs9kim0")(queue, &event, 1, &count, &timeout_us) == 0 &&
                     count == 1 && event.udata == &marker,
                 "flip event on the queue") &&
           Check(Resolve<EventIdFn>("U2JJtSqNKZI")(&event) == 0 &&
                     Resolve<EventDataFn>("rWUTcKdkUzQ")(&event, &data) == 0 && data == 5 &&
                     Resolve<EventIdFn>("Mt4QHHkxkOc")(&event) == 0,
                 "flip event queries") &&
           Check(Resolve<StatusFn>("SbU3dwp80lQ")(1, &status) == 0 && status.count == 1 &&
                     status.flip_arg == 5 && status.current_buffer == 1 &&
                     Resolve<StatusFn>("SbU3dwp80lQ")(1, nullptr) == InvalidAddress,
                 "flip status") &&
           Check(Resolve<DeleteEventFn>("-Ozn0F1AFRg")(queue, 1) == 0 &&
                     Resolve<EventIdFn>("U2JJtSqNKZI")(nullptr) == InvalidAddress,
                 "deleting the flip event");
}

bool Vblank() {
    using WaitVblankFn = s32 (*)(s32);
    using VblankStatusFn = s32 (*)(s32, u64*);
    // Only the first of the five words is compared. It must grow, but not by exactly one, as more
    // than one vblank may pass between the two queries.
    u64 before[5]{};
    u64 after[5]{};
    const auto status = Resolve<VblankStatusFn>("1FZBKy8HeNU");
    return Check(status(1, before) == 0 && Resolve<WaitVblankFn>("j6RaAUlaLv0")(1) == 0 &&
                     status(1, after) == 0 && after[0] > before[0],
                 "vblank wait") &&
           Check(status(2, after) == InvalidHandle, "vblank status of handle 2");
}

bool ColourAndOutput() {
    using GammaFn = s32 (*)(f32*, f32);
    using AdjustFn = s32 (*)(s32, const f32*);
    using ModeSetFn = void (*)(u8*, u32);
    using ConfigureFn = s32 (*)(s32, u32, const u8*, const void*, u32, u32);
    using CapabilityFn = s32 (*)(s32, u64*);
    using MarginsFn = s32 (*)(s32, s32, s32);
    const auto gamma = Resolve<GammaFn>("DYhhWbJSeRg");
    // Starts at a value other than the 2.0 set later, so the final comparison proves the call
    // wrote it.
    f32 settings = 1.0f;
    // Starts zeroed, so the 0xFF bytes checked at 6 and 23 must come from the call.
    std::array<u8, 24> mode{};
    Resolve<ModeSetFn>("pjkDsgxli6c")(mode.data(), 24);
    u32 size = 0;
    // The first four bytes hold the record's size. Copying them out avoids reading a byte array
    // through a u32 pointer.
    std::memcpy(&size, mode.data(), sizeof(size));
    std::array<u8, 24> hdr{};
    // This record is zero but for byte 6, where the default record holds 0xFF, and configuring
    // with it must still succeed.
    hdr[6] = 12;
    // Starts with all bits set, so a call that wrote nothing could not pass for a capability of
    // zero.
    u64 capability = ~0ull;
    const auto configure = Resolve<ConfigureFn>("N1bEoJ4SRw4");
    // NaN needs its own case: each ordered comparison with it is false, so a range test that only
    // looks for values too low or too high would accept it.
    return Check(gamma(&settings, 0.09f) == InvalidValue &&
                     gamma(&settings, std::numeric_limits<f32>::quiet_NaN()) == InvalidValue &&
                     gamma(&settings, 2.0f) == 0 && settings == 2.0f,
                 "gamma") &&
           Check(Resolve<AdjustFn>("pv9CI5VC+R0")(1, &settings) == 0 &&
                     Resolve<AdjustFn>("pv9CI5VC+R0")(1, nullptr) == InvalidAddress,
                 "colour adjustment") &&
           Check(size == 24 && mode[6] == 0xFF && mode[23] == 0xFF, "output mode record") &&
           Check(configure(1, 0, mode.data(), nullptr, 0, 0) == 0 &&
                     configure(1, 1, mode.data(), nullptr, 0, 0) == InvalidValue &&
                     configure(1, 0, hdr.data(), nullptr, 0, 0) == 0,
                 "output mode") &&
           // Xvfb on lavapipe shows no HDR, and this title does not ask for it.
           Check(Resolve<CapabilityFn>("kGVLc3htQE8")(1, &capability) == 0 && capability == 0,
                 "device capability") &&
           Check(Resolve<MarginsFn>("MTxxrOCeSig")(1, 0, 0) == 0, "window margins");
}

// Must run last, since it closes the port that the other steps use.
bool Teardown() {
    using UnregisterFn = s32 (*)(s32, s32);
    using CloseFn = s32 (*)(s32);
    using EventIdFn = s32 (*)(const GameEvent*);
    const GameEvent timer{1, -7, 0, 0, 0, nullptr};
    // The same unregistration is made three times: it succeeds, then gives InvalidValue because
    // the set is gone, then InvalidHandle once the port is closed. The last result shows that the
    // handle is judged before the set.
    return Check(Resolve<EventIdFn>("U2JJtSqNKZI")(&timer) == InvalidEvent, "foreign event") &&
           Check(Resolve<UnregisterFn>("N5KDtkIjjJ4")(1, 0) == 0 &&
                     Resolve<UnregisterFn>("N5KDtkIjjJ4")(1, 0) == InvalidValue &&
                     Resolve<CloseFn>("uquVH4-Du78")(1) == 0 &&
                     Resolve<UnregisterFn>("N5KDtkIjjJ4")(1, 0) == InvalidHandle,
                 "unregistration and close");
}

} // namespace

int VideoOut() {
    StartLibrary();
    // The steps share one port and run in this order. The first failure skips the rest, Teardown
    // included.
    const bool ok = AllResolve() && PortAndBuffers() && Flips() && Vblank() && ColourAndOutput() &&
                    Teardown();
    std::printf("engine: video out %s\n", ok ? "passed" : "failed");
    return ok ? 0 : 1;
}

} // namespace StandinEngine
