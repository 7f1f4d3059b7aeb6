/*
 * Turns the launcher's settings into the single string of patch names. build_patch_list gathers
 * the names in a vector, with the resolution or texture entry first, then the fixed patches, then
 * those that depend on a setting, and joins them at the end. Nothing is kept between calls.
 */
#include "runner/patch_list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

namespace Launcher::runner {
namespace {

constexpr std::array<std::string_view, 6> PatchedResolutions{"4K",   "1440p", "1800p",
                                                             "800p", "720p",  "480p"};
constexpr std::string_view TextureFix = "Bug Fix - Texture Corruption Fix";
constexpr std::array<std::string_view, 3> FixedPatches{
    "Bug Fix - Startup Black Screen", "Bug Fix - Intro Crash Fix", "Bug Fix - Trophy Unlock Fix"};
// The rates the patch file has a frame-rate patch for.
constexpr std::array<std::uint32_t, 8> FrameRatePatchRates{30, 40, 60, 90, 120, 144, 165, 240};

} // namespace

std::string resolution_patch(std::string_view render_resolution) {
    // The match is exact and case-sensitive: "1440p" gives "Resolution Patch - 1440p", while
    // "1080p" or "4k" gives the texture fix.
    if (std::ranges::find(PatchedResolutions, render_resolution) != PatchedResolutions.end()) {
        return fmt::format("Resolution Patch - {}", render_resolution);
    }
    return std::string{TextureFix};
}

std::string frame_rate_patch(std::uint32_t fps) {
    return fmt::format("Frame Rate Patch - {} FPS", fps);
}

std::vector<std::string> effect_patches(const config::LauncherConfig& config) {
    std::vector<std::string> patches;
    if (config.disable_motion_blur) {
        patches.emplace_back("Graphics - Disable Motion Blur");
    }
    if (config.disable_dof) {
        patches.emplace_back("Graphics - Disable Depth of Field");
    }
    return patches;
}

std::string build_patch_list(const config::LauncherConfig& config) {
    std::vector<std::string> patches{resolution_patch(config.render_resolution)};
    patches.insert(patches.end(), FixedPatches.begin(), FixedPatches.end());
    if (config.bonus_play_fix) {
        patches.emplace_back("Bug Fix - Bonus Play QTE and Enemy Spawning Fix");
    }
    if (config.skip_cinematics) {
        patches.emplace_back("Skip Any Video With X Button");
    }
    // Both conditions must hold. With patch_delta_time on, 60 adds "Frame Rate Patch - 60 FPS",
    // but 75 adds nothing, so no name is asked for that the patch file lacks.
    if (config.patch_delta_time &&
        std::ranges::find(FrameRatePatchRates, config.target_fps) != FrameRatePatchRates.end()) {
        patches.push_back(frame_rate_patch(config.target_fps));
    }
    std::ranges::move(effect_patches(config), std::back_inserter(patches));
    // The list has at least four names. Setting text enters only after matching a table entry, so
    // no name can bring in a ";" of its own.
    return fmt::format("{}", fmt::join(patches, ";"));
}

} // namespace Launcher::runner
