/*
 * Maps settings to numbers by scanning small constant tables for the first matching row, with a
 * fixed answer or a computed one when no row fits. The functions keep no state of their own, and
 * `detect_preset` is the only one that changes the configuration it is given. Sizes and presets
 * match on exact values, while memory and thread tiers match on upper bounds.
 */
#include "tuner/presets.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "runner/cpu_count.h"

namespace Launcher::tuner {
namespace {

using config::GraphicPreset;

struct NamedSize {
    std::string_view name;
    ResolutionSize size;
};

constexpr std::array<NamedSize, 7> ResolutionSizes{{
    {"480p", {854, 480}},
    {"720p", {1280, 720}},
    {"800p", {1280, 800}},
    {"1080p", {1920, 1080}},
    {"1440p", {2560, 1440}},
    {"2160p", {3840, 2160}},
    {"4K", {3840, 2160}},
}};
constexpr ResolutionSize FallbackSize{1920, 1080};
constexpr std::string_view NativeResolution = "native";

// Video memory up to `vram_mb` allows at most `budget_mb`.
struct BudgetTier {
    std::uint64_t vram_mb;
    std::uint64_t budget_mb;
};

// Bounds are inclusive and have to stay in ascending order, because the search in `gc_budget_mb`
// stops at the first row that is large enough.
constexpr std::array<BudgetTier, 6> BudgetTiers{{
    {2048, 1280},
    {3072, 2048},
    {4096, 3072},
    {6144, 4608},
    {8192, 6144},
    {12288, 8192},
}};
// Above the last tier, all but this much of the video memory.
constexpr std::uint64_t ReservedVramMb = 1024;

// Machines up to `threads` threads get these counts.
struct WorkerTier {
    std::uint64_t threads;
    WorkerCounts counts;
};

constexpr std::array<WorkerTier, 3> WorkerTiers{{
    {4, {2, 1}},
    {8, {4, 2}},
    {12, {6, 4}},
}};
constexpr WorkerCounts LargestWorkerCounts{8, 4};

constexpr std::uint32_t UncappedEngineFps = 60;

// A preset and the settings that make it; any other combination is Custom.
struct PresetRow {
    std::string_view resolution;
    bool fsr_enabled;
    bool disable_motion_blur;
    bool disable_dof;
    GraphicPreset preset;
};

// A row counts only when all four settings agree. "1080p" has no row and so is always Custom, as
// is "native" with FSR switched on.
constexpr std::array<PresetRow, 6> PresetRows{{
    {"native", false, false, false, GraphicPreset::Balanced},
    {"480p", false, true, true, GraphicPreset::UltraLow},
    {"720p", true, true, true, GraphicPreset::Low},
    {"800p", true, true, true, GraphicPreset::SteamDeck},
    {"1440p", false, false, false, GraphicPreset::Ultra},
    {"4K", false, false, false, GraphicPreset::Ultra},
}};

} // namespace

ResolutionSize resolution_size(std::string_view name) {
    const auto found = std::ranges::find(ResolutionSizes, name, &NamedSize::name);
    return found == ResolutionSizes.end() ? FallbackSize : found->size;
}

std::optional<std::string> render_res_value(std::string_view name) {
    // Has to come before the size lookup, which would answer 1920 x 1080 for "native". "4K" gives
    // "3840x2160".
    if (name == NativeResolution) {
        return std::nullopt;
    }
    const ResolutionSize size = resolution_size(name);
    return fmt::format("{}x{}", size.width, size.height);
}

bool fsr_upscaling(const config::LauncherConfig& config) {
    return config.fsr_enabled && config.render_resolution != NativeResolution;
}

// With 8192 of video memory the cap is 6144, so a configured 7000 becomes 6144 while 5000 stays.
// With 16384 no tier fits and the cap is 16384 - 1024 = 15360. The subtraction cannot wrap, since
// it is reached only above 12288. Unknown video memory leaves the configured budget uncapped.
std::uint64_t gc_budget_mb(std::uint64_t vram_mb, std::uint64_t configured_mb) {
    if (vram_mb == 0) {
        return configured_mb;
    }
    const auto tier = std::ranges::find_if(
        BudgetTiers, [vram_mb](const BudgetTier& row) { return vram_mb <= row.vram_mb; });
    const std::uint64_t cap =
        tier == BudgetTiers.end() ? vram_mb - ReservedVramMb : tier->budget_mb;
    return std::min(configured_mb, cap);
}

// Bounds are inclusive: 8 threads give 4 workers and 2 copy threads, 9 give 6 and 4, and 13 or
// more give 8 and 4.
WorkerCounts worker_counts(std::uint64_t cpu_threads) {
    const std::uint64_t threads = cpu_threads != 0 ? cpu_threads : runner::cpu_count();
    const auto tier = std::ranges::find_if(
        WorkerTiers, [threads](const WorkerTier& row) { return threads <= row.threads; });
    return tier == WorkerTiers.end() ? LargestWorkerCounts : tier->counts;
}

std::uint32_t engine_fps(std::uint32_t target_fps) {
    return target_fps == 0 ? UncappedEngineFps : target_fps;
}

void detect_preset(config::LauncherConfig& config) {
    const auto row = std::ranges::find_if(PresetRows, [&config](const PresetRow& candidate) {
        return candidate.resolution == config.render_resolution &&
               candidate.fsr_enabled == config.fsr_enabled &&
               candidate.disable_motion_blur == config.disable_motion_blur &&
               candidate.disable_dof == config.disable_dof;
    });
    config.graphic_preset = row == PresetRows.end() ? GraphicPreset::Custom : row->preset;
}

} // namespace Launcher::tuner
