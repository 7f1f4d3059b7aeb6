/*
 * Checks the semicolon-separated string of patch names that build_patch_list derives from a
 * LauncherConfig. The table test starts every case from Plain(), applies the case's change and
 * compares the whole string, so the order of the entries and their separators count as much as
 * their names. The remaining tests look at the frame-rate entry over a set of rates and at
 * resolution_patch on its own, which supplies the first entry of the list.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/launcher_config.h"
#include "runner/patch_list.h"

namespace {

using Launcher::config::LauncherConfig;
using Launcher::runner::build_patch_list;
using Launcher::runner::resolution_patch;

// Everything off, so each case switches on only what it names.
LauncherConfig Plain() {
    LauncherConfig config;
    config.render_resolution = "native";
    config.bonus_play_fix = false;
    config.skip_cinematics = false;
    config.patch_delta_time = false;
    config.disable_motion_blur = false;
    config.disable_dof = false;
    return config;
}

constexpr std::string_view Fixes = "Bug Fix - Startup Black Screen;Bug Fix - Intro Crash Fix;"
                                   "Bug Fix - Trophy Unlock Fix";

TEST(PatchList, EntriesFollowTheSettings) {
    // Expected whenever the resolution has no patch of its own, as with native, 1080p and 2160p:
    // the texture entry takes the first place, where 1800p would put its "Resolution Patch -
    // 1800p".
    const std::string texture = "Bug Fix - Texture Corruption Fix;" + std::string{Fixes};
    const struct {
        const char* what;
        std::function<void(LauncherConfig&)> change;
        std::string list;
    } cases[] = {
        {"all off", [](LauncherConfig&) {}, texture},
        {"1080p", [](LauncherConfig& c) { c.render_resolution = "1080p"; }, texture},
        {"2160p", [](LauncherConfig& c) { c.render_resolution = "2160p"; }, texture},
        {"1800p", [](LauncherConfig& c) { c.render_resolution = "1800p"; },
         "Resolution Patch - 1800p;" + std::string{Fixes}},
        {"480p", [](LauncherConfig& c) { c.render_resolution = "480p"; },
         "Resolution Patch - 480p;" + std::string{Fixes}},
        {"every option at 4K and 60",
         [](LauncherConfig& c) {
             // "4K" is not interchangeable with "2160p": it gets a resolution entry, while "2160p"
             // falls back to the texture entry.
             c.render_resolution = "4K";
             c.bonus_play_fix = c.skip_cinematics = c.patch_delta_time = true;
             c.disable_motion_blur = c.disable_dof = true;
             c.target_fps = 60;
         },
         "Resolution Patch - 4K;" + std::string{Fixes} +
             ";Bug Fix - Bonus Play QTE and Enemy Spawning Fix;Skip Any Video With X Button;"
             "Frame Rate Patch - 60 FPS;Graphics - Disable Motion Blur;"
             "Graphics - Disable Depth of Field"},
        {"rate 144", [](LauncherConfig& c) { c.patch_delta_time = true; c.target_fps = 144; },
         texture + ";Frame Rate Patch - 144 FPS"},
        {"rate 50 has no patch",
         [](LauncherConfig& c) { c.patch_delta_time = true; c.target_fps = 50; }, texture},
        {"uncapped has no patch",
         [](LauncherConfig& c) { c.patch_delta_time = true; c.target_fps = 0; }, texture},
        {"rate without the delta-time patch", [](LauncherConfig& c) { c.target_fps = 144; },
         texture},
        {"depth of field alone", [](LauncherConfig& c) { c.disable_dof = true; },
         texture + ";Graphics - Disable Depth of Field"},
    };
    for (const auto& list_case : cases) {
        // A fresh config for each case keeps one case's change from leaking into the next.
        LauncherConfig config = Plain();
        list_case.change(config);
        EXPECT_EQ(build_patch_list(config), list_case.list) << list_case.what;
    }
}

TEST(PatchList, EveryOfferedRateHasItsPatch) {
    for (const unsigned rate : {30u, 40u, 60u, 90u, 120u, 144u, 165u, 240u}) {
        LauncherConfig config = Plain();
        config.patch_delta_time = true;
        config.target_fps = rate;
        // The rate entry comes last because Plain() leaves motion blur and depth of field on, and
        // their entries would follow it. The leading semicolon makes the match cover a whole
        // entry, so 40 cannot pass on the tail of "240 FPS".
        EXPECT_TRUE(build_patch_list(config).ends_with(
            ";Frame Rate Patch - " + std::to_string(rate) + " FPS"))
            << rate;
    }
}

TEST(PatchList, ResolutionNamesAreComparedExactly) {
    EXPECT_EQ(resolution_patch("720p"), "Resolution Patch - 720p");
    // A different case, a leading space or an empty name is not an error; it gives the same
    // fallback as "native".
    for (const char* other : {"720P", "4k", " 720p", "", "native"}) {
        EXPECT_EQ(resolution_patch(other), "Bug Fix - Texture Corruption Fix") << other;
    }
}

} // namespace
