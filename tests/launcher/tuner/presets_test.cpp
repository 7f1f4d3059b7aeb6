/*
 * Checks how launcher settings and machine figures become the values the engine is tuned with:
 * sizes, presets, memory budget, worker counts, frame time and patch list. Most tests walk a table
 * whose rows sit on both sides of a limit or differ from a neighbour in one setting. The frame
 * time is also compared with Python's own float packing. Tests that need settings build a fresh
 * LauncherConfig for each row, so nothing carries over.
 */
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/launcher_config.h"
#include "platform/child_process.h"
#include "runner/cpu_count.h"
#include "tuner/presets.h"
#include "tuner/tuning_steps.h"

namespace {

using namespace Launcher::tuner;
using Launcher::config::GraphicPreset;
using Launcher::config::LauncherConfig;

TEST(Presets, ResolutionSizes) {
    struct Case {
        std::string_view name;
        ResolutionSize size;
        std::optional<std::string_view> render_res;
    };
    // Names must match exactly, so "4k" and "1080p " with a trailing space fall back to 1920x1080
    // like any unknown name. Only "native" gives no render text; "Native" is just another unknown
    // name and gets the fallback.
    constexpr Case cases[] = {
        {"480p", {854, 480}, "854x480"},
        {"720p", {1280, 720}, "1280x720"},
        {"800p", {1280, 800}, "1280x800"},
        {"1080p", {1920, 1080}, "1920x1080"},
        {"1440p", {2560, 1440}, "2560x1440"},
        {"2160p", {3840, 2160}, "3840x2160"},
        {"4K", {3840, 2160}, "3840x2160"},
        {"1800p", {1920, 1080}, "1920x1080"},
        {"4k", {1920, 1080}, "1920x1080"},
        {"", {1920, 1080}, "1920x1080"},
        {"native", {1920, 1080}, std::nullopt},
        {"Native", {1920, 1080}, "1920x1080"},
        {"1080p ", {1920, 1080}, "1920x1080"},
    };
    for (const Case& resolution : cases) {
        EXPECT_EQ(resolution_size(resolution.name), resolution.size) << resolution.name;
        EXPECT_EQ(render_res_value(resolution.name), resolution.render_res) << resolution.name;
    }
}

TEST(Presets, DetectPresetRows) {
    struct Case {
        std::string_view resolution;
        bool fsr;
        bool no_motion_blur;
        bool no_dof;
        GraphicPreset preset;
    };
    // A preset is recognised only when the resolution and all three switches fit. 720p with one
    // switch changed becomes Custom, and 2160p is Custom where 4K is Ultra, although both mean
    // 3840x2160: the name counts, not the size.
    constexpr Case cases[] = {
        {"native", false, false, false, GraphicPreset::Balanced},
        {"480p", false, true, true, GraphicPreset::UltraLow},
        {"480p", true, true, true, GraphicPreset::Custom},
        {"720p", true, true, true, GraphicPreset::Low},
        {"720p", true, true, false, GraphicPreset::Custom},
        {"800p", true, true, true, GraphicPreset::SteamDeck},
        {"1440p", false, false, false, GraphicPreset::Ultra},
        {"4K", false, false, false, GraphicPreset::Ultra},
        {"4K", true, false, false, GraphicPreset::Custom},
        {"2160p", false, false, false, GraphicPreset::Custom},
        {"native", true, false, false, GraphicPreset::Custom},
        {"1080p", false, false, false, GraphicPreset::Custom},
    };
    for (const Case& row : cases) {
        LauncherConfig config;
        config.render_resolution = row.resolution;
        config.fsr_enabled = row.fsr;
        config.disable_motion_blur = row.no_motion_blur;
        config.disable_dof = row.no_dof;
        // Starts from a preset other than the expected one, so a detect_preset that left the field
        // alone would fail on every row.
        config.graphic_preset =
            row.preset == GraphicPreset::Custom ? GraphicPreset::Balanced : GraphicPreset::Custom;
        detect_preset(config);
        EXPECT_EQ(config.graphic_preset, row.preset)
            << row.resolution << " fsr " << row.fsr << " " << row.no_motion_blur << row.no_dof;
    }
}

TEST(Presets, BudgetTiers) {
    struct Case {
        std::uint64_t vram;
        std::uint64_t configured;
        std::uint64_t budget;
    };
    // Upper limits belong to the lower tier: 2048 still gives 1280 and 2049 gives 2048. Above
    // 12288 the budget is the memory less 1024, so 12289 gives 11265. The configured value is a
    // ceiling throughout (8192 with 1000 gives 1000), and with 0 for the memory it is used as it
    // is.
    constexpr Case cases[] = {
        {0, 6144, 6144},     {0, 123456, 123456}, {1, 6144, 1280},      {2048, 6144, 1280},
        {2049, 6144, 2048},  {3072, 6144, 2048},  {3073, 6144, 3072},   {4096, 6144, 3072},
        {4097, 6144, 4608},  {6144, 6144, 4608},  {6145, 8192, 6144},   {8192, 6144, 6144},
        {8193, 8192, 8192},  {12288, 9000, 8192}, {12289, 20000, 11265}, {16384, 20000, 15360},
        {16384, 1280, 1280}, {8192, 1000, 1000},
    };
    for (const Case& tier : cases) {
        EXPECT_EQ(gc_budget_mb(tier.vram, tier.configured), tier.budget)
            << tier.vram << " " << tier.configured;
    }
}

TEST(Presets, WorkerCounts) {
    struct Case {
        std::uint64_t threads;
        WorkerCounts counts;
    };
    // The tiers end at 4, 8 and 12 threads, each limit included; from 13 on the counts stay at 8
    // and 4, even for 256.
    constexpr Case cases[] = {
        {1, {2, 1}},  {4, {2, 1}},  {5, {4, 2}},  {8, {4, 2}},   {9, {6, 4}},
        {12, {6, 4}}, {13, {8, 4}}, {16, {8, 4}}, {256, {8, 4}},
    };
    for (const Case& tier : cases) {
        EXPECT_EQ(worker_counts(tier.threads), tier.counts) << tier.threads;
    }
    // 0: the threads this process may use.
    EXPECT_EQ(worker_counts(0), worker_counts(Launcher::runner::cpu_count()));
}

TEST(Presets, UncappedTargetRunsTheEngineAtSixty) {
    // 0 stands for uncapped; other rates pass through unchanged.
    EXPECT_EQ(engine_fps(0), 60u);
    EXPECT_EQ(engine_fps(30), 30u);
    EXPECT_EQ(engine_fps(144), 144u);
}

// The Part's table, then Python's struct.pack of 1/fps as a little-endian
// float for every rate up to 1000 and a few far beyond.
TEST(Presets, DeltaTimeHexMatchesPythonsFloat) {
    // The hex is the float's four bytes with the lowest first: 1/30 is 0x3d088889 and is written
    // 89 88 08 3d.
    EXPECT_EQ(delta_time_hex(30), "8988083d");
    EXPECT_EQ(delta_time_hex(40), "cdcccc3c");
    EXPECT_EQ(delta_time_hex(60), "8988883c");
    EXPECT_EQ(delta_time_hex(90), "610b363c");
    EXPECT_EQ(delta_time_hex(120), "8988083c");
    EXPECT_EQ(delta_time_hex(144), "398ee33b");
    EXPECT_EQ(delta_time_hex(165), "0c98c63b");
    EXPECT_EQ(delta_time_hex(240), "8988883b");

    // Python divides in double precision and rounds to a float when packing, so this also checks
    // the last bit. 4294967295 is the largest rate a 32-bit value holds.
    const auto output = Launcher::Platform::RunCaptured(
        {.program = ZYRN_TEST_PYTHON,
         .args = {"-c", "import struct\n"
                        "for fps in [*range(1, 1001), 65535, 1000003, 4294967295]:\n"
                        "    print(fps, struct.pack('<f', 1 / fps).hex())\n"}});
    // Without the script's output there is nothing to compare, so the test ends here and shows the
    // error text.
    ASSERT_TRUE(output.Success()) << output.stderr_text;
    std::istringstream lines{output.stdout_text};
    std::uint32_t fps = 0;
    std::string hex;
    int checked = 0;
    // Each line carries its own rate, so the two sides cannot drift apart. Reading ends at the
    // first line that does not parse.
    while (lines >> fps >> hex) {
        EXPECT_EQ(delta_time_hex(fps), hex) << fps;
        ++checked;
    }
    // 1000 rates plus the 3 large ones. Without this count, empty or cut-off output would pass
    // unnoticed.
    EXPECT_EQ(checked, 1003);
}

TEST(Presets, TuningPatchList) {
    struct Case {
        std::string_view resolution;
        bool delta_time;
        std::uint32_t fps;
        bool no_motion_blur;
        bool no_dof;
        std::string_view list;
    };
    // The order of the patches is part of the expected text. native, 1080p and 2160p start with
    // the texture fix, the others with a resolution patch that carries the configured name, even
    // 1800p, which resolution_size does not know. The frame-rate patch needs both the delta-time
    // switch and a rate other than 0, and the two graphics patches follow their switches
    // independently.
    constexpr Case cases[] = {
        {"native", false, 60, false, false,
         "Bug Fix - Texture Corruption Fix;Bug Fix - Startup Black Screen;"
         "Bug Fix - Intro Crash Fix;Skip Any Video With X Button"},
        {"1080p", true, 60, false, false,
         "Bug Fix - Texture Corruption Fix;Bug Fix - Startup Black Screen;"
         "Bug Fix - Intro Crash Fix;Skip Any Video With X Button;Frame Rate Patch - 60 FPS"},
        {"2160p", true, 144, false, false,
         "Bug Fix - Texture Corruption Fix;Bug Fix - Startup Black Screen;"
         "Bug Fix - Intro Crash Fix;Skip Any Video With X Button;Frame Rate Patch - 144 FPS"},
        {"1800p", false, 60, true, true,
         "Resolution Patch - 1800p;Bug Fix - Startup Black Screen;Bug Fix - Intro Crash Fix;"
         "Skip Any Video With X Button;Graphics - Disable Motion Blur;"
         "Graphics - Disable Depth of Field"},
        {"4K", true, 50, false, true,
         "Resolution Patch - 4K;Bug Fix - Startup Black Screen;Bug Fix - Intro Crash Fix;"
         "Skip Any Video With X Button;Frame Rate Patch - 50 FPS;"
         "Graphics - Disable Depth of Field"},
        // Uncapped: no frame-rate patch.
        {"480p", true, 0, true, false,
         "Resolution Patch - 480p;Bug Fix - Startup Black Screen;Bug Fix - Intro Crash Fix;"
         "Skip Any Video With X Button;Graphics - Disable Motion Blur"},
    };
    for (const Case& row : cases) {
        LauncherConfig config;
        config.render_resolution = row.resolution;
        config.patch_delta_time = row.delta_time;
        config.target_fps = row.fps;
        config.disable_motion_blur = row.no_motion_blur;
        config.disable_dof = row.no_dof;
        EXPECT_EQ(tuning_patch_list(config), row.list) << row.resolution << " " << row.fps;
    }
}

} // namespace
