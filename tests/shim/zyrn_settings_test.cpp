// The process-wide record: Load, Save and the checks over start values run
// in child processes, since Load and the switches it reads act once per
// process.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "shim/zyrn_settings.h"
#include "shim/zyrn_settings_file.h"
#include "support/text_file.h"
#include "support/child_process.h"
#include "support/tree_paths.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* DirVariable = "ZYRN_TEST_DIR";

using ZyrnTest::ReadText;
using ZyrnTest::WriteText;

// The folder the parent made for this child.
fs::path ChildDir() {
    // getenv gives null when the variable is unset, and a path cannot be built from null, so only
    // a child started by RunChild may call this.
    return std::getenv(DirVariable);
}

// The parent's side of these tests: a test prepares the file and the environment, and the
// SettingsRecordChild test that it names does the loading. Expected values that differ between
// cases travel through the environment too.
class SettingsRecord : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zyrn-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        fs::remove_all(dir);
    }

    // Runs `test` in a child with the test folder and `env`; returns its output.
    std::string RunChild(const std::string& test, ZyrnTest::EnvChanges env = {},
                         const std::string& working_dir = {}) {
        env[DirVariable] = dir.string();
        const auto result = ZyrnTest::RunTestInChild(test, env, working_dir);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        // gtest also exits with 0 when the filter matches no test, so the exit code alone would
        // let a misspelt test name pass.
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
        return result.output;
    }

    fs::path dir;
};

// Every override variable, unset unless a test sets it.
ZyrnTest::EnvChanges NoOverrides() {
    ZyrnTest::EnvChanges env;
    // A new override variable belongs in this list as well; otherwise one set in the shell that
    // runs the tests would reach the children and change their results.
    for (const char* name :
         {"ZYRN_CONFIG", "ZYRN_UPSCALER", "ZYRN_FSR_SHARPNESS", "ZYRN_JITTER", "ZYRN_REACTIVE",
          "ZYRN_REACTIVE_SCALE", "ZYRN_REACTIVE_THRESHOLD", "ZYRN_REACTIVE_MAX",
          "ZYRN_UPSCALE_PRESET", "ZYRN_OBJECT_MOTION", "ZYRN_ASYNC_SHADERS",
          "ZYRN_DEFERRED_READBACK", "ZYRN_STALE_READBACK", "ZYRN_FSR1", "ZYRN_RCAS",
          "ZYRN_FRAMES_AHEAD", "ZYRN_RENDER_RES"}) {
        // nullopt means unset, which is not the same as empty: an empty ZYRN_UPSCALER turns the
        // upscaler off.
        env[name] = std::nullopt;
    }
    return env;
}

TEST(SettingsRecordChild, EnvironmentOverridesFile) {
    ZYRN_CHILD_ONLY();
    // The values below belong to the file and the variables set in
    // LoadAppliesFileThenEnvironmentThenTakesStartValues; the two tests have to be changed
    // together.
    ZyrnSettings::Load();
    const ZyrnSettings& s = *ZyrnSettings::Get();
    EXPECT_EQ(s.upscaler, ZyrnSettings::UpscalerFsr4);
    EXPECT_FLOAT_EQ(s.sharpness, 0.5f); // empty variable: the file's value
    EXPECT_FALSE(s.jitter);
    EXPECT_TRUE(s.reactive);
    EXPECT_FLOAT_EQ(s.reactive_scale, 16.0f);
    EXPECT_FLOAT_EQ(s.reactive_threshold, 0.7f);
    EXPECT_FLOAT_EQ(s.reactive_max, 0.3f);
    // The variable's 9 beats the file's 2 and is clamped to 4.
    EXPECT_EQ(s.preset, 4);
    EXPECT_FALSE(s.object_motion);
    EXPECT_FALSE(s.async_shaders); // "no" reads as 0
    EXPECT_FALSE(s.deferred_readback);
    EXPECT_TRUE(s.stale_readback);
    EXPECT_TRUE(s.fsr1);
    EXPECT_FALSE(s.rcas);
    // The variable's 5 is out of range and gives 1; the file's 2 does not come back.
    EXPECT_EQ(s.frames_queued, 1);
    EXPECT_EQ(s.vsync, false); // from the file, no override exists

    // The start values are taken after the overrides: start_preset is the 4 left by the variable
    // and not the file's 2. Since nothing has changed after that, no restart is asked for.
    EXPECT_EQ(s.start_preset, 4);
    EXPECT_EQ(s.start_upscaler, ZyrnSettings::UpscalerFsr4);
    EXPECT_EQ(s.start_output_res, 3);
    EXPECT_EQ(s.start_render_resolution, 5);
    EXPECT_EQ(s.start_engine_fps, 240);
    EXPECT_FALSE(s.start_deferred_readback);
    EXPECT_TRUE(s.start_stale_readback);
    EXPECT_FALSE(ZyrnSettings::GraphicsNeedRestart());
}

TEST_F(SettingsRecord, LoadAppliesFileThenEnvironmentThenTakesStartValues) {
    const fs::path config = dir / "custom.ini";
    WriteText(config, "upscaler=fsr4\njitter=1\npreset=2\nsharpness=0.5\nasync_shaders=1\n"
                      "frames_queued=2\nvsync=0\noutput_res=3840x2160\n"
                      "render_resolution=1800p\nengine_fps=240\n");
    auto env = NoOverrides();
    env["ZYRN_CONFIG"] = config.string();
    env["ZYRN_FSR_SHARPNESS"] = "";
    env["ZYRN_JITTER"] = "0";
    env["ZYRN_REACTIVE"] = "1";
    env["ZYRN_REACTIVE_SCALE"] = "40";
    env["ZYRN_REACTIVE_THRESHOLD"] = "0.7";
    env["ZYRN_REACTIVE_MAX"] = "0.3";
    env["ZYRN_UPSCALE_PRESET"] = "9";
    env["ZYRN_OBJECT_MOTION"] = "0";
    env["ZYRN_ASYNC_SHADERS"] = "no";
    env["ZYRN_DEFERRED_READBACK"] = "0";
    env["ZYRN_STALE_READBACK"] = "1";
    env["ZYRN_FSR1"] = "1";
    env["ZYRN_RCAS"] = "0";
    env["ZYRN_FRAMES_AHEAD"] = "5";
    const std::string output = RunChild("SettingsRecordChild.EnvironmentOverridesFile", env);
    EXPECT_NE(output.find("Settings: " + config.string() + "\n"), std::string::npos) << output;
}

TEST(SettingsRecordChild, UpscalerVariable) {
    ZYRN_CHILD_ONLY();
    ZyrnSettings::Load();
    const s32 expected = std::atoi(std::getenv("EXPECTED_UPSCALER"));
    EXPECT_EQ(ZyrnSettings::Get()->upscaler, expected);
    EXPECT_EQ(ZyrnSettings::Get()->start_upscaler, expected);
}

TEST_F(SettingsRecord, UpscalerVariableSelectsByExactName) {
    WriteText(dir / "zyrn.ini", "upscaler=fsr4\n");
    // Unset leaves the file's fsr4. Once the variable is set, its text has to be an exact name:
    // "FSR3" in capitals and the empty string both turn the upscaler off. The file reader differs
    // here, since a line with FSR3 keeps the value set before it.
    const std::pair<std::optional<std::string>, s32> cases[] = {
        {std::nullopt, ZyrnSettings::UpscalerFsr4},
        {"taa", ZyrnSettings::UpscalerTaa},
        {"FSR3", ZyrnSettings::UpscalerOff},
        {"", ZyrnSettings::UpscalerOff},
        {"dlss", ZyrnSettings::UpscalerDlss},
    };
    for (const auto& [value, expected] : cases) {
        auto env = NoOverrides();
        env["ZYRN_CONFIG"] = (dir / "zyrn.ini").string();
        env["ZYRN_UPSCALER"] = value;
        env["EXPECTED_UPSCALER"] = std::to_string(expected);
        SCOPED_TRACE(value.value_or("<unset>"));
        RunChild("SettingsRecordChild.UpscalerVariable", env);
    }
}

TEST(SettingsRecordChild, DefaultsLoadAndSave) {
    ZYRN_CHILD_ONLY();
    // Nothing is checked here; the parents judge the file and the output. A failed Save must still
    // let this test exit with 0, as RunChild demands.
    ZyrnSettings::Load();
    ZyrnSettings::Save();
}

TEST_F(SettingsRecord, WithoutFileDefaultsApplyAndSaveWritesThemInTheWorkingDirectory) {
    const std::string golden = ReadText(ZyrnTest::SourcePath("tests/shim/data/default_zyrn.ini"));
    // An unset ZYRN_CONFIG and an empty one mean the same: zyrn.ini in the working directory,
    // which is the test folder here.
    for (const std::optional<std::string>& config : {std::optional<std::string>{}, {""}}) {
        auto env = NoOverrides();
        env["ZYRN_CONFIG"] = config;
        const std::string output =
            RunChild("SettingsRecordChild.DefaultsLoadAndSave", env, dir.string());
        // Both the line naming a loaded file and the complaint about a failed write begin with
        // "Settings:", so its absence shows that neither was printed.
        EXPECT_EQ(output.find("Settings:"), std::string::npos) << output;
        EXPECT_EQ(ReadText(dir / "zyrn.ini"), golden);
        // Without this the second pass would start with the file written by the first and would no
        // longer test the defaults.
        fs::remove(dir / "zyrn.ini");
    }
}

TEST_F(SettingsRecord, SaveToAMissingFolderReportsAndChangesNothing) {
    auto env = NoOverrides();
    // The folder is never made, so the write fails whatever the user's rights are; taking away
    // permissions would not stop root.
    const fs::path config = dir / "absent" / "zyrn.ini";
    env["ZYRN_CONFIG"] = config.string();
    const std::string output = RunChild("SettingsRecordChild.DefaultsLoadAndSave", env);
    EXPECT_NE(output.find("Settings: cannot write " + config.string() + "\n"), std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(SettingsRecordChild, ConcurrentSaves) {
    ZYRN_CHILD_ONLY();
    const fs::path config = ChildDir() / "zyrn.ini";
    const std::string golden = ReadText(ZyrnTest::SourcePath("tests/shim/data/default_zyrn.ini"));
    // Key order of the reference file: every complete file has exactly these.
    const auto keys = [](const std::string& text) {
        std::vector<std::string> names;
        std::istringstream lines{text};
        for (std::string line; std::getline(lines, line);) {
            names.push_back(line.substr(0, line.find('=')));
        }
        return names;
    };
    const auto expected_keys = keys(golden);
    ZyrnSettings::Load();
    // Saving once before the threads start means that the reader never meets a file that does not
    // exist yet.
    ZyrnSettings::Save();

    constexpr int Savers = 4;
    constexpr int SavesEach = 40;
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::thread writer{[&] {
        ZyrnSettings& s = *ZyrnSettings::Get();
        // The values stay inside their ranges, preset 0 to 4 and multiplier 1 to 7, but keep
        // changing during the saves. The reader can therefore compare only the keys.
        for (u32 i = 0; !done.load(); ++i) {
            s.preset.exchange(static_cast<s32>(i % 5));
            s.vsync.exchange(i % 2 == 0);
            s.red_orb_multiplier.exchange(1.0f + static_cast<float>(i % 7));
        }
    }};
    std::thread reader{[&] {
        while (!done.load()) {
            const std::string text = ReadText(config);
            // An empty text already differs in its keys, so back() is not called on an empty
            // string.
            if (keys(text) != expected_keys || text.back() != '\n') {
                bad_reads.fetch_add(1);
            }
        }
    }};
    std::vector<std::thread> savers;
    for (int t = 0; t < Savers; ++t) {
        savers.emplace_back([] {
            for (int i = 0; i < SavesEach; ++i) {
                ZyrnSettings::Save();
            }
        });
    }
    for (auto& saver : savers) {
        saver.join();
    }
    // Set only after the savers have finished, so that the writer and the reader run through all
    // their saves, and before the joins below, which would otherwise wait for ever.
    done.store(true);
    writer.join();
    reader.join();

    EXPECT_EQ(bad_reads.load(), 0);
    // The last save wrote the record as it is now.
    ZyrnSettings::Save();
    // The writer has been joined, so the record can no longer change between the Save above and
    // this Format.
    EXPECT_EQ(ReadText(config), ZyrnSettingsFile::Format(*ZyrnSettings::Get()));
    EXPECT_EQ(std::distance(fs::directory_iterator{ChildDir()}, fs::directory_iterator{}), 1);
}

TEST_F(SettingsRecord, ConcurrentSavesAlwaysLeaveACompleteFile) {
    auto env = NoOverrides();
    env["ZYRN_CONFIG"] = (dir / "zyrn.ini").string();
    RunChild("SettingsRecordChild.ConcurrentSaves", env);
}

TEST(SettingsRecordChild, RestartChecks) {
    ZYRN_CHILD_ONLY();
    const bool fixed = std::getenv("EXPECT_FIXED")[0] == '1';
    ZyrnSettings::Load();
    ZyrnSettings& s = *ZyrnSettings::Get();
    EXPECT_EQ(ZyrnSettings::FixedRenderSession(), fixed);

    // Options applied at the next start.
    EXPECT_FALSE(ZyrnSettings::GraphicsNeedRestart());
    // The check compares current values with start values, so putting an option back clears it.
    // Options are restored before the next one is tried, so that a true result belongs to one
    // option alone.
    s.deferred_readback.exchange(false);
    EXPECT_TRUE(ZyrnSettings::GraphicsNeedRestart());
    s.deferred_readback.exchange(true);
    EXPECT_FALSE(ZyrnSettings::GraphicsNeedRestart());
    s.stale_readback.exchange(false);
    EXPECT_TRUE(ZyrnSettings::GraphicsNeedRestart());
    s.stale_readback.exchange(true);
    s.render_resolution.exchange(2);
    EXPECT_TRUE(ZyrnSettings::GraphicsNeedRestart());
    s.render_resolution.exchange(0);
    s.engine_fps.exchange(60);
    EXPECT_TRUE(ZyrnSettings::GraphicsNeedRestart());
    s.engine_fps.exchange(120);
    EXPECT_FALSE(ZyrnSettings::GraphicsNeedRestart());

    // Scaling options: from the loaded fsr3 with preset 2 and output 1920x1080.
    const auto needs_restart_after = [&](auto change) {
        // The answer is taken before the three options go back to the loaded state, so each call
        // starts from fsr3, preset 2 and output 1 whatever the last change did.
        change();
        const bool needs = ZyrnSettings::ResolutionNeedsRestart();
        s.upscaler.exchange(ZyrnSettings::UpscalerFsr3);
        s.preset.exchange(2);
        s.output_res.exchange(1);
        return needs;
    };
    EXPECT_FALSE(needs_restart_after([] {}));
    // Moving from fsr3 to fsr4 or dlss needs no restart in either kind of session. Off, taa,
    // another preset or another output need one only when the render resolution is fixed.
    EXPECT_FALSE(needs_restart_after([&] { s.upscaler.exchange(ZyrnSettings::UpscalerFsr4); }));
    EXPECT_FALSE(needs_restart_after([&] { s.upscaler.exchange(ZyrnSettings::UpscalerDlss); }));
    EXPECT_EQ(needs_restart_after([&] { s.upscaler.exchange(ZyrnSettings::UpscalerOff); }), fixed);
    EXPECT_EQ(needs_restart_after([&] { s.upscaler.exchange(ZyrnSettings::UpscalerTaa); }), fixed);
    EXPECT_EQ(needs_restart_after([&] { s.preset.exchange(3); }), fixed);
    EXPECT_EQ(needs_restart_after([&] { s.output_res.exchange(0); }), fixed);

    // The preset in force.
    EXPECT_EQ(ZyrnSettings::RenderPreset(), 2);
    s.preset.exchange(3);
    // In a fixed session the preset from the start stays in force, so 2 is returned whatever is
    // set. Otherwise the current one counts: 3 here, then 0 once taa is chosen, although preset
    // still holds 3.
    EXPECT_EQ(ZyrnSettings::RenderPreset(), fixed ? 2 : 3);
    s.upscaler.exchange(ZyrnSettings::UpscalerTaa);
    EXPECT_EQ(ZyrnSettings::RenderPreset(), fixed ? 2 : 0);
}

TEST_F(SettingsRecord, RestartChecksFollowTheFixedRenderResolution) {
    WriteText(dir / "zyrn.ini", "upscaler=fsr3\npreset=2\n");
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false},
        {"", false},
        {"1440p", true},
    };
    for (const auto& [render_res, fixed] : cases) {
        auto env = NoOverrides();
        env["ZYRN_CONFIG"] = (dir / "zyrn.ini").string();
        env["ZYRN_RENDER_RES"] = render_res;
        env["EXPECT_FIXED"] = fixed ? "1" : "0";
        SCOPED_TRACE(render_res.value_or("<unset>"));
        RunChild("SettingsRecordChild.RestartChecks", env);
    }
}

TEST(SettingsRecordChild, UpscalerSupport) {
    ZYRN_CHILD_ONLY();
    ZyrnSettings::Load();
    ZyrnSettings& s = *ZyrnSettings::Get();

    s.upscaler.exchange(ZyrnSettings::UpscalerFsr4);
    // The arguments stand for FSR 4 and FSR 4.1.1 support, in that order; a supported choice is
    // left alone and no notice is set.
    ZyrnSettings::ConfigureUpscalerSupport(true, false);
    EXPECT_EQ(s.upscaler, ZyrnSettings::UpscalerFsr4);
    EXPECT_EQ(s.upscaler_notice.load(), nullptr);
    EXPECT_TRUE(s.fsr4_supported);
    EXPECT_FALSE(s.fsr411_supported);

    // The file's choice, fsr411, is dropped; the start value keeps it, so no
    // restart is asked for.
    s.upscaler.exchange(ZyrnSettings::UpscalerFsr411);
    ZyrnSettings::ConfigureUpscalerSupport(true, false);
    EXPECT_EQ(s.upscaler, ZyrnSettings::UpscalerFsr3);
    ASSERT_NE(s.upscaler_notice.load(), nullptr);
    EXPECT_STREQ(s.upscaler_notice.load(),
                 "GPU does not support the selected FSR 4 shaders; using FSR 3.1");
    EXPECT_EQ(s.start_upscaler, ZyrnSettings::UpscalerFsr411);

    // FSR 4.1.1 needs the FSR 4 shaders as well.
    ZyrnSettings::ConfigureUpscalerSupport(false, true);
    EXPECT_FALSE(s.fsr4_supported);
    EXPECT_FALSE(s.fsr411_supported);
    s.upscaler.exchange(ZyrnSettings::UpscalerFsr4);
    ZyrnSettings::ConfigureUpscalerSupport(false, true);
    EXPECT_EQ(s.upscaler, ZyrnSettings::UpscalerFsr3);
    ZyrnSettings::ConfigureUpscalerSupport(true, true);
    EXPECT_TRUE(s.fsr411_supported);

    s.upscaler.exchange(ZyrnSettings::UpscalerDlss);
    // Without a reason the record holds null, and the printed message names the missing DLLs
    // instead.
    ZyrnSettings::ConfigureDlssSupport(false, nullptr);
    EXPECT_EQ(s.upscaler, ZyrnSettings::UpscalerFsr3);
    EXPECT_FALSE(s.dlss_available);
    EXPECT_EQ(s.dlss_problem.load(), nullptr);

    std::string problem = "runtime too old";
    s.upscaler.exchange(ZyrnSettings::UpscalerDlss);
    ZyrnSettings::ConfigureDlssSupport(false, problem.c_str());
    // Overwriting the caller's string shows that the record keeps its own copy: a stored pointer
    // into it would no longer give the old reason.
    problem.assign("changed by the caller");
    EXPECT_EQ(s.upscaler, ZyrnSettings::UpscalerFsr3);
    ASSERT_NE(s.dlss_problem.load(), nullptr);
    EXPECT_STREQ(s.dlss_problem.load(), "runtime too old");

    s.upscaler.exchange(ZyrnSettings::UpscalerDlss);
    // Success clears the reason left by the call before and drops the one passed in.
    ZyrnSettings::ConfigureDlssSupport(true, "ignored");
    EXPECT_EQ(s.upscaler, ZyrnSettings::UpscalerDlss);
    EXPECT_TRUE(s.dlss_available);
    EXPECT_EQ(s.dlss_problem.load(), nullptr);
}

TEST_F(SettingsRecord, UnsupportedUpscalersFallBackToFsr3WithAMessage) {
    WriteText(dir / "zyrn.ini", "upscaler=fsr411\n");
    auto env = NoOverrides();
    env["ZYRN_CONFIG"] = (dir / "zyrn.ini").string();
    const std::string output = RunChild("SettingsRecordChild.UpscalerSupport", env);
    const auto count = [&](const std::string& line) {
        std::size_t n = 0;
        for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
            ++n;
        }
        return n;
    };
    const std::string fallback =
        " unsupported on this GPU; falling back to FSR 3.1 before the first frame\n";
    EXPECT_EQ(count("Upscaler: fsr411" + fallback), 1u) << output;
    // The search text goes on after the name, so the fsr411 line is not counted here: it has "11"
    // where this one needs a space.
    EXPECT_EQ(count("Upscaler: fsr4" + fallback), 1u) << output;
    EXPECT_EQ(count("Upscaler: DLSS unavailable (zyrn_dlss.dll or nvngx_dlss.dll missing); "
                    "falling back to FSR 3.1\n"),
              1u)
        << output;
    EXPECT_EQ(count("Upscaler: DLSS unavailable (runtime too old); falling back to FSR 3.1\n"), 1u)
        << output;
    // Two refusals, two lines: the last call, with DLSS available, must print nothing.
    EXPECT_EQ(count("Upscaler: DLSS"), 2u) << output;
}

TEST(SettingsTables, EntriesAreClampedToTheirTables) {
    // An index below the table takes the first entry and one above it the last, so -1 gives 1.0
    // and 9 gives 3.0.
    EXPECT_EQ(ZyrnSettings::PresetScale(-1), 1.0f);
    EXPECT_EQ(ZyrnSettings::PresetScale(2), 1.7f);
    EXPECT_EQ(ZyrnSettings::PresetScale(9), 3.0f);
    EXPECT_STREQ(ZyrnSettings::PresetName(-5), "Native AA");
    EXPECT_STREQ(ZyrnSettings::PresetName(4), "Ultra Performance");
    EXPECT_STREQ(ZyrnSettings::PresetName(5), "Ultra Performance");
    EXPECT_STREQ(ZyrnSettings::UpscalerName(-1), "off");
    EXPECT_STREQ(ZyrnSettings::UpscalerName(3), "fsr411");
    EXPECT_STREQ(ZyrnSettings::UpscalerName(7), "dlss");
}

} // namespace
