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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <stb_image_write.h>

#include "console_calls.h"
#include "engine_state.h"
#include "frame_commands.h"
#include "frame_readback.h"
#include "guest_memory.h"

namespace StandinEngine {
namespace frame_scenario {

using namespace FrameCommands;

// The console's video-out error values, as the game compares them.
constexpr s32 InvalidValue = static_cast<s32>(0x80290001);
constexpr s32 InvalidAddress = static_cast<s32>(0x80290002);
constexpr s32 InvalidPitch = static_cast<s32>(0x80290004);
constexpr s32 InvalidIndex = static_cast<s32>(0x8029000A);

constexpr u32 A16R16G16B16Float = 0xC1060000;
constexpr const char* WindowTitle = "Skarvald III: Remastered";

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
    LoadSceneResources(scene.json);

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
    ok = ok && Check(BuildFrame(first, driver, scene, scene.json["frames"][0],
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
    ok = ok && Check(BuildFrame(second, driver, scene, scene.json["frames"][1],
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
