// The textures scenario: textures and render targets from guest memory back
// to guest memory. Through the driver's entry points the engine puts into
// guest memory a tiled 256 x 256 8_8_8_8 texture, its T# and S#, and a
// compute shader that samples it by nearest texel and stores every texel
// into a linear storage image. Then a 4-sample colour target whose CMask a
// DMA fill marks cleared gets a fast-clear elimination (MODE 2) and a
// resolve (MODE 3) into a single-sample target, which a second dispatch of
// the same shader copies into another storage image. With linear readback
// on, the storage images are back in guest memory once the end-of-pipe
// write of the submission is: the engine compares them with the texels
// textures_model.py computes and with the clear colour, and prints a
// SHA-256 of each.
//
// usage: textures [--tile-mode N] [--texture FILE] [--clear-word HEX]
#include "scenarios.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console_calls.h"
#include "engine_state.h"
#include "frame_commands.h"
#include "guest_memory.h"
#include "textures_shader_words.h"

extern char** environ;

namespace StandinEngine {
namespace textures_scenario {

using FrameCommands::CommandWriter;
using FrameCommands::OpNop;
using FrameCommands::Type3;

constexpr u32 Size = 256;
constexpr u32 TexelBytes = 4;
constexpr u32 SurfaceBytes = Size * Size * TexelBytes;
constexpr u32 Samples = 4;
constexpr u32 GroupSide = 8;
constexpr u32 Groups = Size / GroupSide;

// Guest memory of the scenario, 16 MiB from the base.
constexpr u64 Commands = GuestBase + 0x10'0000;
constexpr u64 Program = GuestBase + 0x20'0000;
constexpr u64 StorageTables = GuestBase + 0x21'0000; // one 32-byte T# per dispatch
constexpr u64 Label = GuestBase + 0x22'0000;
constexpr u64 Texture = GuestBase + 0x40'0000;
constexpr u64 FirstStorage = GuestBase + 0x60'0000;
constexpr u64 MsaaTarget = GuestBase + 0x80'0000; // 4 samples: 1 MiB
constexpr u64 Cmask = GuestBase + 0xA0'0000;
constexpr u64 ResolvedTarget = GuestBase + 0xC0'0000;
constexpr u64 SecondStorage = GuestBase + 0xE0'0000;
constexpr u64 GpuMappedEnd = GuestBase + 0x100'0000;
constexpr u32 CmaskBytes = 1024; // 4 bits per 8 x 8 tile, rounded up

// Registers, by index in the register reference.
constexpr u32 CbColorControl = 0xA202;
constexpr u32 CbColor0Base = 0xA318;
constexpr u32 ColorTargetStride = 15;
constexpr u32 ColorClearWord0 = 11;
constexpr u32 VgtPrimitiveType = 0xC242;
constexpr u32 ComputeUserData0 = 0x2E40;

constexpr u32 OpNumInstances = 0x2F;
constexpr u32 OpEventWriteEop = 0x47;
constexpr u32 OpDmaData = 0x50;

constexpr u32 Format8888 = 10;
constexpr u32 TileLinearAligned = 8;
constexpr u32 PrimRectList = 17;
constexpr u32 GfxEopEvent = 64;

// CB_COLOR_CONTROL: MODE in bits 4-6, the copy raster operation.
constexpr u32 ColorMode(u32 mode) {
    return mode << 4 | 0xCCu << 16;
}
constexpr u32 ModeNormal = 1;
constexpr u32 ModeEliminateFastClear = 2;
constexpr u32 ModeResolve = 3;

// The shader's resources: 16 VGPRs, 32 SGPRs, the console compiler's float
// mode; 14 user SGPRs, then the group's x and y, and invocation ids in x and
// y.
constexpr u32 CsResource1 = 0xC0u << 12 | 3u << 6 | 3;
constexpr u32 CsResource2 = 14u << 1 | 1u << 7 | 1u << 8 | 1u << 11;

struct Options {
    u32 tile_mode = 14; // 2D-tiled thin, the layout most textures have
    std::string texture;
    u32 clear_word = 0x80C04020;
};

bool Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("engine: textures: %s failed\n", what);
    }
    return ok;
}

std::optional<u32> Number(const char* text, int base) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, base);
    if (*text == '\0' || *end != '\0' || errno != 0 || value > 0xFFFFFFFFul) {
        return std::nullopt;
    }
    return static_cast<u32>(value);
}

std::optional<Options> ParseOptions(std::span<char* const> args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string_view name = args[i];
        const char* const value = i + 1 < args.size() ? args[i + 1] : nullptr;
        if (value == nullptr) {
            return std::nullopt;
        }
        std::optional<u32> number;
        if (name == "--tile-mode" && (number = Number(value, 10)) && *number < 32) {
            options.tile_mode = *number;
        } else if (name == "--clear-word" && (number = Number(value, 16))) {
            options.clear_word = *number;
        } else if (name == "--texture") {
            options.texture = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Runs `argv` and waits for it; its standard output when it ends with
// status 0.
std::optional<std::string> Run(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::vector<u8>> ReadFile(const std::string& path) {
    std::ifstream file{path, std::ios::binary};
    if (!file) {
        return std::nullopt;
    }
    return std::vector<u8>{std::istreambuf_iterator<char>{file}, {}};
}

bool WriteFile(const std::string& path, const u8* bytes, std::size_t size) {
    std::ofstream file{path, std::ios::binary};
    return static_cast<bool>(file.write(reinterpret_cast<const char*>(bytes),
                                        static_cast<std::streamsize>(size)));
}

// What textures_model.py made of the tile mode and the texture.
struct Model {
    u32 pitch = 0;
    std::vector<u8> guest;    // the texture's guest layout
    std::vector<u8> expected; // its texels in linear order
};

std::optional<Model> RunModel(const Options& options, const std::string& dir) {
    std::vector<std::string> argv{"python3", ZYRN_TEXTURES_MODEL,
                                  std::to_string(options.tile_mode), dir};
    if (!options.texture.empty()) {
        argv.push_back(options.texture);
    }
    if (!Run(argv)) {
        return std::nullopt;
    }
    Model model;
    u32 size = 0;
    std::ifstream layout{dir + "/layout"};
    std::string pitch_word;
    std::string size_word;
    if (!(layout >> pitch_word >> model.pitch >> size_word >> size) || pitch_word != "pitch") {
        return std::nullopt;
    }
    const auto guest = ReadFile(options.texture.empty() ? dir + "/texture" : options.texture);
    const auto expected = ReadFile(dir + "/expected");
    if (!guest || guest->size() < size || !expected || expected->size() != SurfaceBytes) {
        return std::nullopt;
    }
    model.guest.assign(guest->begin(), guest->begin() + size);
    model.expected = *expected;
    return model;
}

// T# words from the public field tables (Sea Islands): a 256 x 256 8_8_8_8
// UNORM 2D image, xyzw in order.
std::array<u32, 8> ImageWords(u64 address, u32 pitch, u32 tile_mode) {
    constexpr u32 NumberUnorm = 0;
    constexpr u32 SelXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
    constexpr u32 TypeColor2D = 9;
    const u64 base = address >> 8;
    return {static_cast<u32>(base),
            static_cast<u32>(base >> 32) | Format8888 << 20 | NumberUnorm << 26,
            (Size - 1) | (Size - 1) << 14,
            SelXyzw | tile_mode << 20 | TypeColor2D << 28,
            (pitch - 1) << 13,
            0,
            0,
            0};
}

// S# words: clamped in x, y and z; point filters, no mip filter.
constexpr std::array<u32, 4> PointSampler{2 | 2 << 3 | 2 << 6, 0, 0, 0};

// Colour target `index`: its registers BASE to CLEAR_WORD1, then the extent
// hint the console's driver writes after a target's set-up. A linear-aligned
// 8_8_8_8 UNORM target of `samples` fragments, fast-cleared through `cmask`
// when that is not 0.
void WriteColorTarget(CommandWriter& cb, u32 index, u64 address, u32 samples, u64 cmask,
                      u32 clear_word) {
    constexpr u32 FastClearBit = 1u << 13;
    const u32 samples_log2 = static_cast<u32>(std::countr_zero(samples));
    const u32 info = Format8888 << 2 | (cmask != 0 ? FastClearBit : 0);
    const u32 attrib = TileLinearAligned | samples_log2 << 12 | samples_log2 << 15;
    const std::array<u32, 13> regs{static_cast<u32>(address >> 8),
                                   Size / 8 - 1,
                                   Size * Size / 64 - 1,
                                   0,
                                   info,
                                   attrib,
                                   0,
                                   static_cast<u32>(cmask >> 8),
                                   0,
                                   0,
                                   0,
                                   clear_word,
                                   0};
    cb.SetRegs(CbColor0Base + ColorTargetStride * index, regs);
    cb.Packet(OpNop, {Size << 16 | Size});
}

// The console functions the scenario calls besides the frame's.
struct ComputeCalls {
    using ShaderFn = s32 (*)(u32*, u32, const u32*);
    using DispatchFn = s32 (*)(u32*, u32, u32, u32, u32, u32);
    using AddEventFn = s32 (*)(s64, u64, void*);
    using AllowedFn = s32 (*)();
    using CreateQueueFn = s32 (*)(s64*, const char*);
    using WaitQueueFn = s32 (*)(s64, GameEvent*, int, int*, u32*);

    FrameCommands::DriverCalls::StateFn dispatch_init =
        Resolve<FrameCommands::DriverCalls::StateFn>("nF6bFRUBRAU");
    ShaderFn set_cs = Resolve<ShaderFn>("KXltnCwEJHQ");
    DispatchFn dispatch = Resolve<DispatchFn>("0BzLGljcwBo");
    AddEventFn add_event = Resolve<AddEventFn>("b0xyllnVY-I");
    AllowedFn submits_allowed = Resolve<AllowedFn>("b08AgtPlHPg");
    CreateQueueFn create_queue = Resolve<CreateQueueFn>("D0OdFMjp46I");
    WaitQueueFn wait_queue = Resolve<WaitQueueFn>("fzyMKs9kim0");
};

// One dispatch of the shader over the whole 256 x 256 from `source`
// (its T#) into the storage image whose T# is at `table`.
bool WriteCopyDispatch(CommandWriter& cb, const ComputeCalls& calls,
                       const std::array<u32, 8>& source, u64 table) {
    const std::array<u32, 7> cs{static_cast<u32>(Program >> 8), 0, CsResource1, CsResource2,
                                GroupSide, GroupSide, 1};
    std::array<u32, 14> user{};
    std::copy(source.begin(), source.end(), user.begin());
    std::copy(PointSampler.begin(), PointSampler.end(), user.begin() + 8);
    user[12] = static_cast<u32>(table);
    user[13] = static_cast<u32>(table >> 32);
    if (!cb.Build(25, [&](u32* at, u32 n) { return calls.set_cs(at, n, cs.data()); })) {
        return false;
    }
    cb.SetRegs(ComputeUserData0, user);
    return cb.Build(9, [&](u32* at, u32 n) { return calls.dispatch(at, n, Groups, Groups, 1, 0); });
}

// A draw of one rectangle, which the colour mode turns into a
// fixed-function pass.
bool WritePassDraw(CommandWriter& cb, const FrameCommands::DriverCalls& driver, u32 mode) {
    cb.SetRegs(CbColorControl, {ColorMode(mode)});
    cb.SetRegs(VgtPrimitiveType, {PrimRectList});
    cb.Packet(OpNumInstances, {1});
    return cb.Build(7, [&](u32* at, u32 n) { return driver.draw_auto(at, n, 3, 0); });
}

// A DMA fill of `bytes` bytes at `address` with `value`.
void WriteFill(CommandWriter& cb, u64 address, u32 bytes, u32 value) {
    constexpr u32 SrcData = 2u << 29;
    constexpr u32 DstMemory = 0u << 20;
    cb.Packet(OpDmaData, {SrcData | DstMemory, value, 0, static_cast<u32>(address),
                          static_cast<u32>(address >> 32), bytes});
}

// An end-of-pipe write of `value` to the label that also raises the
// end-of-pipe interrupt.
void WriteEndOfPipe(CommandWriter& cb, u64 label, u32 value) {
    constexpr u32 EventCacheFlushTs = 0x504;
    constexpr u32 DataSel32 = 1u << 29;
    constexpr u32 IntSelOnWrite = 2u << 24;
    cb.Packet(OpEventWriteEop, {EventCacheFlushTs, static_cast<u32>(label),
                                (static_cast<u32>(label >> 32) & 0xFFFF) | DataSel32 |
                                    IntSelOnWrite,
                                value, 0});
}

// The whole submission: the texture copy, the target passes, the copy of
// the resolved target, the end-of-pipe write.
bool BuildCommands(CommandWriter& cb, const FrameCommands::DriverCalls& driver,
                   const ComputeCalls& calls, const Model& model, const Options& options) {
    bool ok = cb.BuildBlock(256, driver.init_state) && cb.BuildBlock(256, calls.dispatch_init);
    ok = ok && WriteCopyDispatch(cb, calls, ImageWords(Texture, model.pitch, options.tile_mode),
                                 StorageTables);

    // The target was fast-cleared to another colour the frame before; this
    // frame's fast clear is the DMA fill of its CMask.
    WriteColorTarget(cb, 0, MsaaTarget, Samples, Cmask, ~options.clear_word);
    WriteColorTarget(cb, 1, ResolvedTarget, 1, 0, 0);
    ok = ok && WritePassDraw(cb, driver, ModeEliminateFastClear);
    WriteFill(cb, Cmask, CmaskBytes, 0);
    cb.SetRegs(CbColor0Base + ColorClearWord0, {options.clear_word, 0});
    ok = ok && WritePassDraw(cb, driver, ModeEliminateFastClear) &&
         WritePassDraw(cb, driver, ModeResolve);
    cb.SetRegs(CbColorControl, {ColorMode(ModeNormal)});

    ok = ok && WriteCopyDispatch(cb, calls, ImageWords(ResolvedTarget, Size, TileLinearAligned),
                                 StorageTables + 32);
    WriteEndOfPipe(cb, Label, 1);
    return ok;
}

bool AwaitEndOfPipe(const ComputeCalls& calls, s64 queue) {
    GameEvent event{};
    int count = 0;
    u32 timeout_us = 30'000'000;
    return calls.wait_queue(queue, &event, 1, &count, &timeout_us) == 0 && count == 1 &&
           event.ident == GfxEopEvent &&
           std::atomic_ref<u32>{*reinterpret_cast<u32*>(Label)}.load(std::memory_order_acquire) ==
               1;
}

bool AwaitGpuIdle(const ComputeCalls& calls) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (calls.submits_allowed() == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return true;
}

// Compares a surface read back with what it must hold; prints the count of
// texels that differ, the first of them, and the surface's SHA-256.
bool Compare(const char* name, u64 address, const std::vector<u8>& expected,
             const std::string& dir) {
    const auto* shown = reinterpret_cast<const u8*>(address);
    u32 differing = 0;
    std::optional<u32> first;
    for (u32 t = 0; t < Size * Size; ++t) {
        if (std::memcmp(shown + t * TexelBytes, expected.data() + t * TexelBytes, TexelBytes) !=
            0) {
            ++differing;
            first = first.value_or(t);
        }
    }
    std::printf("engine: textures: %s: %u of %u texels differ", name, differing, Size * Size);
    if (first) {
        const u8* got = shown + *first * TexelBytes;
        const u8* want = expected.data() + *first * TexelBytes;
        std::printf(", first (%u, %u): %02x%02x%02x%02x, expected %02x%02x%02x%02x",
                    *first % Size, *first / Size, got[0], got[1], got[2], got[3], want[0], want[1],
                    want[2], want[3]);
    }
    std::printf("\n");
    const std::string path = dir + "/" + name;
    std::optional<std::string> sum;
    if (WriteFile(path, shown, SurfaceBytes)) {
        sum = Run({"sha256sum", path});
    }
    std::printf("engine: textures: %s sha256 %s\n", name,
                sum && sum->size() >= 64 ? sum->substr(0, 64).c_str() : "unavailable");
    return differing == 0 && sum.has_value();
}

} // namespace textures_scenario

int Textures(std::span<char* const> args) {
    using namespace textures_scenario;
    const std::optional<Options> options = ParseOptions(args);
    if (!options) {
        std::fprintf(stderr,
                     "usage: textures [--tile-mode N] [--texture FILE] [--clear-word HEX]\n");
        return 2;
    }
    char dir_template[] = "/tmp/zyrn-textures-XXXXXX";
    const char* const made_dir = mkdtemp(dir_template);
    if (made_dir == nullptr) {
        std::printf("engine: textures: cannot make a temporary folder\n");
        return 1;
    }
    const std::string dir = made_dir;
    const std::optional<Model> model = RunModel(*options, dir);
    bool ok = Check(model.has_value(), "the texture model");

    // The dispatches are recorded once: build their pipeline at first use.
    setenv("ZYRN_ASYNC_SHADERS", "0", 0);
    setenv("ZYRN_READBACK_LINEAR", "1", 0);
    StartLibrary();
    if (const GpuHooks hooks = Hooks(); hooks.map != nullptr) {
        hooks.map(Commands, GpuMappedEnd - Commands);
    }
    const FrameCommands::DriverCalls driver;
    const ComputeCalls calls;
    s64 queue = 0;
    int marker = 0;
    ok = ok && Check(calls.create_queue(&queue, "textures") == 0 &&
                         calls.add_event(queue, GfxEopEvent, &marker) == 0,
                     "adding the end-of-pipe event");

    if (ok) {
        std::memcpy(reinterpret_cast<void*>(Texture), model->guest.data(), model->guest.size());
        std::memcpy(reinterpret_cast<void*>(Program), TexturesCsWords.data(),
                    TexturesCsWords.size() * sizeof(u32));
        const auto first = ImageWords(FirstStorage, Size, TileLinearAligned);
        const auto second = ImageWords(SecondStorage, Size, TileLinearAligned);
        std::memcpy(reinterpret_cast<void*>(StorageTables), first.data(), sizeof(first));
        std::memcpy(reinterpret_cast<void*>(StorageTables + 32), second.data(), sizeof(second));
        // What the GPU does not write keeps bytes no result holds.
        std::memset(reinterpret_cast<void*>(FirstStorage), 0x33, SurfaceBytes);
        std::memset(reinterpret_cast<void*>(MsaaTarget), 0x11, SurfaceBytes * Samples);
        std::memset(reinterpret_cast<void*>(ResolvedTarget), 0x22, SurfaceBytes);
        std::memset(reinterpret_cast<void*>(SecondStorage), 0x44, SurfaceBytes);
        *reinterpret_cast<u32*>(Label) = 0;
    }
    CommandWriter cb{Commands};
    ok = ok && Check(BuildCommands(cb, driver, calls, *model, *options), "building the commands");
    const u32* dcb[] = {cb.Begin()};
    const u32 bytes[] = {cb.Dwords() * 4};
    ok = ok && Check(driver.submit(1, dcb, bytes, nullptr, nullptr) == 0, "submitting") &&
         Check(driver.submit_done() == 0, "ending the frame") &&
         Check(AwaitEndOfPipe(calls, queue), "the end-of-pipe event") &&
         Check(AwaitGpuIdle(calls), "the GPU going idle");

    if (ok) {
        // The clear word's bytes are the target's memory: 8_8_8_8 in
        // R, G, B, A order.
        std::vector<u8> cleared(SurfaceBytes);
        for (u32 t = 0; t < Size * Size; ++t) {
            std::memcpy(cleared.data() + t * TexelBytes, &options->clear_word, TexelBytes);
        }
        const bool copied = Compare("texture-copy", FirstStorage, model->expected, dir);
        const bool resolved = Compare("resolved-target-copy", SecondStorage, cleared, dir);
        ok = copied && resolved;
    }
    std::filesystem::remove_all(dir);
    std::printf("engine: textures %s\n", ok ? "passed" : "failed");
    return ok ? 0 : 1;
}

} // namespace StandinEngine
