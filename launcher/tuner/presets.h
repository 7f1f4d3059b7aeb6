// The small rules that turn the launcher's graphics settings into numbers,
// shared by the tuner, the launch environment and the settings pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/launcher_config.h"

namespace Launcher::tuner {

struct ResolutionSize {
    std::uint32_t width;
    std::uint32_t height;

    bool operator==(const ResolutionSize&) const = default;
};

// The size of a render-resolution name ("720p", "4K", ...), compared
// exactly; 1920 x 1080 for any name it does not know, "native" included.
ResolutionSize resolution_size(std::string_view name);

// "<width>x<height>" of the name, nothing for "native".
std::optional<std::string> render_res_value(std::string_view name);

// True when FSR upscales the scene: FSR is on and the render resolution is
// not "native".
bool fsr_upscaling(const config::LauncherConfig& config);

// The GPU memory budget in MiB for `vram_mb` of video memory (0: unknown)
// and the configured budget: the configured one, capped by the tier of the
// video memory.
std::uint64_t gc_budget_mb(std::uint64_t vram_mb, std::uint64_t configured_mb);

struct WorkerCounts {
    std::uint32_t prep_workers;
    std::uint32_t copy_threads;

    bool operator==(const WorkerCounts&) const = default;
};

// Pipeline-preparation workers and copy threads for a machine of
// `cpu_threads` threads; 0 asks the system how many the process may use.
WorkerCounts worker_counts(std::uint64_t cpu_threads);

// The rate the engine and the display pacing run at: the target, or 60 when
// the target is 0 (uncapped), which only lifts the frame limit.
std::uint32_t engine_fps(std::uint32_t target_fps);

// Sets `graphic_preset` to the preset the resolution and the three effect
// switches amount to, Custom when they match none.
void detect_preset(config::LauncherConfig& config);

} // namespace Launcher::tuner
