#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "shim/zyrn_settings.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value Save wrote for `key`.
std::string SavedValue(const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) {
        return "<missing>";
    }
    const std::size_t start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

ZyrnSettings::Settings& S() {
    return *ZyrnSettings::Get();
}

// Children: the parent sets ZYRN_CONFIG and writes the file first.

TEST(SettingsChild, DefaultsWithoutAFile) {
    ZYRN_CHILD_ONLY();
    ::testing::internal::CaptureStdout();
    ZyrnSettings::Load();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), ""); // nothing printed for a missing file
    ZyrnSettings::Save();
    EXPECT_EQ(ReadWhole(std::getenv("ZYRN_CONFIG")), ReadWhole(std::getenv("GOLDEN_FILE")));
}

TEST(SettingsChild, FileRules) {
    ZYRN_CHILD_ONLY();
    ::testing::internal::CaptureStdout();
    ZyrnSettings::Load();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              std::string{"Settings: "} + std::getenv("ZYRN_CONFIG") + "\n");
    EXPECT_EQ(S().upscaler, 4);       // "FSR3" ignored, then taa
    EXPECT_EQ(S().preset, 0);         // 9 gave 4, then -3 gave 0 (the last wins)
    EXPECT_FALSE(S().vsync);          // "true" reads as 0
    EXPECT_TRUE(S().jitter);          // " jitter = 0" is not the key jitter
    EXPECT_FLOAT_EQ(S().sharpness, 2.0f);
    EXPECT_FLOAT_EQ(S().reactive_scale, 0.0f); // not a number: the low end
    EXPECT_EQ(S().render_resolution, 6);
    EXPECT_EQ(S().engine_fps, 120);
    EXPECT_EQ(S().fps_limit, 0);
    EXPECT_FLOAT_EQ(S().red_orb_multiplier, 0.1f);
    EXPECT_FLOAT_EQ(S().damage_dealt, 1.0f);
    EXPECT_FLOAT_EQ(S().damage_taken, 100.0f);
    EXPECT_FLOAT_EQ(S().gold_orb_multiplier, 1.0f); // 1e39 is not finite as a float
    EXPECT_EQ(S().output_res, 3);     // 3840x2160, then 1920x1200 changes nothing
    EXPECT_EQ(S().frames_queued, 1);  // empty
    EXPECT_EQ(S().rcas_strength, 75); // -1
    EXPECT_EQ(S().overlay_corner, 1); // 7
    EXPECT_EQ(S().overlay_layout, 0); // 2
    EXPECT_EQ(S().menu_tab, 3);
    EXPECT_EQ(S().display_mode, 0);   // Fullscreen is not a key
    EXPECT_EQ(S().overlay_items, (7u | (1u << 6)) & ~2u);
    EXPECT_TRUE(S().cheats[6]);
    EXPECT_EQ(S().live_resolution, -1);
    EXPECT_EQ(S().debug_view, 2);
    EXPECT_EQ(S().start_upscaler, 4);
    EXPECT_EQ(S().start_render_resolution, 6);

    ZyrnSettings::Save();
    const std::string saved = ReadWhole(std::getenv("ZYRN_CONFIG"));
    EXPECT_EQ(SavedValue(saved, "render_resolution"), "4K");
    EXPECT_EQ(SavedValue(saved, "live_resolution"), "auto");
    EXPECT_EQ(SavedValue(saved, "upscaler"), "taa");
    EXPECT_EQ(SavedValue(saved, "red_orb_multiplier"), "0.100");
    EXPECT_EQ(SavedValue(saved, "sharpness"), "2.00");
    EXPECT_EQ(SavedValue(saved, "output_res"), "3840x2160");
    EXPECT_EQ(SavedValue(saved, "overlay_frametime"), "0");
    EXPECT_EQ(SavedValue(saved, "overlay_vram"), "1");
    EXPECT_EQ(saved.find("unknown_key"), std::string::npos);
    S().live_resolution = 7;
    ZyrnSettings::Save();
    EXPECT_EQ(SavedValue(ReadWhole(std::getenv("ZYRN_CONFIG")), "live_resolution"), "1");
}

TEST(SettingsChild, EnvironmentOverrides) {
    ZYRN_CHILD_ONLY();
    ZyrnSettings::Load();
    EXPECT_EQ(S().upscaler, std::atoi(std::getenv("EXPECTED_UPSCALER")));
    EXPECT_FALSE(S().jitter);          // ZYRN_JITTER=0 beats jitter=1 in the file
    EXPECT_TRUE(S().reactive);         // an empty ZYRN_REACTIVE changes nothing
    EXPECT_EQ(S().preset, 4);          // ZYRN_UPSCALE_PRESET=9, clamped
    EXPECT_EQ(S().frames_queued, 2);   // ZYRN_FRAMES_AHEAD
    EXPECT_EQ(S().start_preset, 4);
}

TEST(SettingsChild, FailedWriteKeepsTheOldFile) {
    ZYRN_CHILD_ONLY();
    ZyrnSettings::Load();
    const std::string path = std::getenv("ZYRN_CONFIG");
    const std::string before = ReadWhole(path);
    // A directory where the temporary file would go makes the write fail.
    fs::create_directory(path + ".tmp");
    S().preset = 3;
    ::testing::internal::CaptureStdout();
    ZyrnSettings::Save();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Settings: cannot write " + path + "\n");
    EXPECT_EQ(ReadWhole(path), before);
    fs::remove(path + ".tmp");
    ZyrnSettings::Save();
    EXPECT_EQ(SavedValue(ReadWhole(path), "preset"), "3");
}

TEST(SettingsChild, RestartChecks) {
    ZYRN_CHILD_ONLY();
    ZyrnSettings::Load();
    const char* render_res = std::getenv("ZYRN_RENDER_RES");
    const bool fixed = render_res != nullptr && render_res[0] != '\0';
    EXPECT_EQ(ZyrnSettings::FixedRenderSession(), fixed);
    EXPECT_FALSE(ZyrnSettings::GraphicsNeedRestart());
    S().deferred_readback = false;
    EXPECT_TRUE(ZyrnSettings::GraphicsNeedRestart());
    S().deferred_readback = true;
    EXPECT_FALSE(ZyrnSettings::GraphicsNeedRestart());
    S().engine_fps = 60;
    EXPECT_TRUE(ZyrnSettings::GraphicsNeedRestart());
    S().engine_fps = 120;

    struct Case {
        s32 upscaler;
        s32 preset;
        bool restart;
    };
    // The file starts the run with fsr3 and preset 1.
    const Case cases[] = {{2, 1, false}, {0, 1, true}, {4, 1, true}, {1, 2, true}, {5, 1, false}};
    for (const Case& c : cases) {
        S().upscaler = c.upscaler;
        S().preset = c.preset;
        EXPECT_EQ(ZyrnSettings::ResolutionNeedsRestart(), fixed && c.restart) << c.upscaler;
    }
    S().preset = 3;
    // A fixed session keeps its start preset (1 from the file); taa otherwise means Native AA.
    S().upscaler = ZyrnSettings::UpscalerTaa;
    EXPECT_EQ(ZyrnSettings::RenderPreset(), fixed ? 1 : 0);
    S().upscaler = ZyrnSettings::UpscalerFsr4;
    EXPECT_EQ(ZyrnSettings::RenderPreset(), fixed ? 1 : 3);
}

class SettingsTest : public ::testing::Test {
protected:
    ZyrnTest::TempDir dir;
    std::string config = (dir.Path() / "zyrn.ini").native();

    void Expect(const std::string& test, ZyrnTest::EnvChanges env = {}) {
        env["ZYRN_CONFIG"] = config;
        const auto result = ZyrnTest::RunTestInChild("SettingsChild." + test, env);
        EXPECT_EQ(result.exit_code, 0) << result.output;
    }
    void WriteConfig(const std::string& text) {
        std::ofstream{config} << text;
    }
};

TEST_F(SettingsTest, SaveWritesTheDefaultsExactly) {
    Expect("DefaultsWithoutAFile", {{"GOLDEN_FILE", ZYRN_SETTINGS_GOLDEN}});
}

TEST_F(SettingsTest, LoadAppliesTheKeyRules) {
    WriteConfig("# comment=with equals\n"
                "upscaler=FSR3\n"
                "upscaler=taa\n"
                "preset=9\n"
                "preset=-3\n"
                "vsync=true\n"
                " jitter = 0\n"
                "  # indented=comment is a key that is ignored\n"
                "sharpness=5\t \r\n"
                "reactive_scale=nan\n"
                "render_resolution=4K\n"
                "engine_fps=30\n"
                "fps_limit=144\n"
                "red_orb_multiplier=0\n"
                "damage_dealt=inf\n"
                "damage_taken=1000\n"
                "gold_orb_multiplier=1e39\n"
                "output_res=3840x2160\n"
                "output_res=1920x1200\n"
                "frames_queued=\n"
                "rcas_strength=-1\n"
                "overlay_corner=7\n"
                "overlay_layout=2\n"
                "menu_tab=3\n"
                "display_mode=Fullscreen\n"
                "overlay_frametime=0\n"
                "overlay_vram=5\n"
                "cheat_double_jumps=1\n"
                "live_resolution=auto\n"
                "unknown_key=1\n"
                "no equals sign here\n"
                "debug_view=" + std::string(300, '9') + "\n" // pieces of 255: both read as keys
                "debug_view=2\n");
    Expect("FileRules");
}

TEST_F(SettingsTest, EnvironmentOverridesFollowTheFile) {
    WriteConfig("jitter=1\nreactive=1\nupscaler=fsr4\n");
    const std::pair<std::optional<std::string>, const char*> upscalers[] = {
        {std::nullopt, "2"}, {"", "0"}, {"FSR3", "0"}, {"dlss", "5"}};
    for (const auto& [value, expected] : upscalers) {
        Expect("EnvironmentOverrides",
               {{"ZYRN_UPSCALER", value}, {"EXPECTED_UPSCALER", expected}, {"ZYRN_JITTER", "0"},
                {"ZYRN_REACTIVE", ""}, {"ZYRN_UPSCALE_PRESET", "9"}, {"ZYRN_FRAMES_AHEAD", "2"}});
    }
}

TEST_F(SettingsTest, FailedWriteKeepsTheOldFile) {
    WriteConfig("preset=1\n");
    Expect("FailedWriteKeepsTheOldFile");
}

TEST_F(SettingsTest, RestartChecks) {
    WriteConfig("upscaler=fsr3\npreset=1\n");
    Expect("RestartChecks", {{"ZYRN_RENDER_RES", std::nullopt}});
    Expect("RestartChecks", {{"ZYRN_RENDER_RES", ""}});
    Expect("RestartChecks", {{"ZYRN_RENDER_RES", "1080p"}});
}

TEST(Settings, TablesClampTheirIndex) {
    EXPECT_FLOAT_EQ(ZyrnSettings::PresetScale(-1), 1.0f);
    EXPECT_FLOAT_EQ(ZyrnSettings::PresetScale(9), 3.0f);
    EXPECT_FLOAT_EQ(ZyrnSettings::PresetScale(2), 1.7f);
    EXPECT_STREQ(ZyrnSettings::PresetName(3), "Performance");
    EXPECT_STREQ(ZyrnSettings::UpscalerName(7), "dlss");
    EXPECT_STREQ(ZyrnSettings::UpscalerName(-4), "off");
}

TEST(Settings, UpscalerSupportFallsBackToFsr3) {
    ::testing::internal::CaptureStdout();
    S().upscaler = ZyrnSettings::UpscalerFsr4;
    ZyrnSettings::ConfigureUpscalerSupport(true, false);
    EXPECT_EQ(S().upscaler, ZyrnSettings::UpscalerFsr4);
    EXPECT_EQ(S().upscaler_notice.load(), nullptr);
    S().upscaler = ZyrnSettings::UpscalerFsr411;
    ZyrnSettings::ConfigureUpscalerSupport(true, false);
    EXPECT_EQ(S().upscaler, ZyrnSettings::UpscalerFsr3);
    EXPECT_STREQ(S().upscaler_notice.load(),
                 "GPU does not support the selected FSR 4 shaders; using FSR 3.1");
    EXPECT_EQ(S().start_upscaler, 1);

    S().upscaler = ZyrnSettings::UpscalerDlss;
    ZyrnSettings::ConfigureDlssSupport(false, nullptr);
    EXPECT_EQ(S().dlss_problem.load(), nullptr);
    EXPECT_EQ(S().upscaler, ZyrnSettings::UpscalerFsr3);
    S().upscaler = ZyrnSettings::UpscalerDlss;
    ZyrnSettings::ConfigureDlssSupport(false, "no NVIDIA GPU");
    EXPECT_STREQ(S().dlss_problem.load(), "no NVIDIA GPU");
    ZyrnSettings::ConfigureDlssSupport(true, "ignored");
    EXPECT_EQ(S().dlss_problem.load(), nullptr);
    EXPECT_TRUE(S().dlss_available);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Upscaler: fsr411 unsupported on this GPU; falling back to FSR 3.1 before the "
              "first frame\n"
              "Upscaler: DLSS unavailable (zyrn_dlss.dll or nvngx_dlss.dll missing); falling "
              "back to FSR 3.1\n"
              "Upscaler: DLSS unavailable (no NVIDIA GPU); falling back to FSR 3.1\n");
}

} // namespace
