// The overlay scenario: with the warm-up's progress at 50 of 200, a flipped
// black frame shows the loading screen drawn by the library's overlay, read
// back from the window and checked by the Python model of its geometry. When
// a preloaded library replaces ImGui::ProgressBar (and exports
// zyrn_test_progress_bar_calls), the screen shows no bar and the replacement
// was called instead.
#include "scenarios.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_commands.h"
#include "frame_readback.h"

namespace StandinEngine {
namespace overlay_scenario {

using namespace FrameCommands;

constexpr const char* WindowTitle = "Skarvald III: Remastered";
constexpr u32 WindowWidth = 1280;
constexpr u32 WindowHeight = 720;
constexpr u32 BufferWidth = 320;
constexpr u32 BufferHeight = 180;

bool Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("engine: overlay: %s failed\n", what);
    }
    return ok;
}

// The model's verdict on the window's picture, written to `path`.
bool ModelAccepts(const std::vector<u32>& pixels, const std::string& path, bool bar) {
    {
        std::ofstream file{path, std::ios::binary};
        for (const u32 pixel : pixels) {
            const char rgb[] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8),
                                static_cast<char>(pixel)};
            file.write(rgb, sizeof(rgb));
        }
    }
    const std::string width = std::to_string(WindowWidth);
    const std::string height = std::to_string(WindowHeight);
    const pid_t child = fork();
    if (child == 0) {
        execlp("python3", "python3", ZYRN_OVERLAY_MODEL, "loading", path.c_str(), width.c_str(),
               height.c_str(), "50", "200", bar ? nullptr : "--no-bar",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool FlipBlackFrame() {
    VideoOutCalls video;
    BufferAttribute attribute{};
    video.set_attribute(&attribute, A8R8G8B8Srgb, TilingLinear, 0, BufferWidth, BufferHeight,
                        BufferWidth);
    void* const buffers[] = {reinterpret_cast<void*>(DisplayBuffers)};
    s64 queue = 0;
    if (!Check(video.open(0, 0, 0, nullptr) == VideoOutHandle &&
                   video.register_buffers(VideoOutHandle, 0, buffers, 1, &attribute) >= 0 &&
                   video.create_queue(&queue, "overlay flips") == 0 &&
                   video.add_flip_event(queue, VideoOutHandle, nullptr) == 0,
               "video out") ||
        !Check(video.submit_flip(VideoOutHandle, 0, FlipModeVsync, 1) == 0, "flip")) {
        return false;
    }
    GameEvent event{};
    int count = 0;
    u32 timeout_us = 30'000'000;
    return Check(video.wait_queue(queue, &event, 1, &count, &timeout_us) == 0 && count == 1,
                 "flip event");
}

} // namespace overlay_scenario

int Overlay() {
    using namespace overlay_scenario;
    StartLibrary();
    using SetLoadingFn = void (*)(bool, unsigned, unsigned);
    using CallsFn = unsigned (*)();
    // The library's export, as the renderer binds it.
    const auto set_loading =
        reinterpret_cast<SetLoadingFn>(dlsym(RTLD_DEFAULT, "_ZN11ZyrnOverlay10SetLoadingEbjj"));
    const auto replacement_calls =
        reinterpret_cast<CallsFn>(dlsym(RTLD_DEFAULT, "zyrn_test_progress_bar_calls"));
    const bool bar = replacement_calls == nullptr;
    if (!Check(set_loading != nullptr, "finding ZyrnOverlay::SetLoading")) {
        return 1;
    }
    set_loading(true, 50, 200);
    if (!FlipBlackFrame()) {
        return 1;
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / ("zyrn-overlay-" + std::to_string(getpid())))
            .string();
    // The X server may show the present a little later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    bool accepted = false;
    while (!accepted && std::chrono::steady_clock::now() < deadline) {
        const std::vector<u32> shown = ReadWindowPixels(WindowTitle, WindowWidth, WindowHeight);
        accepted = !shown.empty() && ModelAccepts(shown, path, bar);
        if (!accepted) {
            std::this_thread::sleep_for(std::chrono::milliseconds{100});
        }
    }
    std::filesystem::remove(path);
    set_loading(false, 0, 0);
    if (!Check(accepted, bar ? "the loading screen with its bar" : "the loading screen without a bar") ||
        !Check(bar || replacement_calls() > 0, "calling the replaced progress bar")) {
        return 1;
    }
    std::printf("engine: overlay scenario passed (%s)\n",
                bar ? "progress bar drawn" : "progress bar replaced");
    return 0;
}

} // namespace StandinEngine
