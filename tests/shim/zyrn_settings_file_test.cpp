/*
 * Checks how settings text is read into a record, how a record is formatted back to text, and how
 * the file on disk is replaced. The reading tests write text to a file in a fresh folder under
 * /tmp, pass it through Read, and look at the record's fields or at what Format makes of them. The
 * tests of Replace look at what is left in the folder. Two data files in the source tree fix the
 * exact output, so a new key or number format has to be added there too.
 */
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shim/zyrn_settings.h"
#include "shim/zyrn_settings_file.h"
#include "support/text_file.h"
#include "support/tree_paths.h"

namespace {

namespace fs = std::filesystem;

using ZyrnTest::ReadText;
using ZyrnTest::WriteText;

// The value written for `key`, found in the formatted file text.
std::string WrittenValue(const ZyrnSettings& settings, const std::string& key) {
    const std::string text = ZyrnSettingsFile::Format(settings);
    // The leading newline ties the match to the start of a line, so a longer key with the same
    // ending is not taken. A key on the very first line would come back as "<missing>".
    const std::string prefix = "\n" + key + "=";
    const auto start = text.find(prefix);
    if (start == std::string::npos) {
        return "<missing>";
    }
    const auto value = start + prefix.size();
    // Without a closing newline find gives npos, and the huge count that results makes substr run
    // to the end of the text.
    return text.substr(value, text.find('\n', value) - value);
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/zyrn-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir / "zyrn.ini";
    }
    void TearDown() override {
        fs::remove_all(dir);
    }

    // Reads `text` as a file into `settings`.
    void ReadFrom(const std::string& text, ZyrnSettings& settings) {
        WriteText(path, text);
        // ASSERT_TRUE leaves only this helper: after a failed read the calling test goes on with
        // the record as it is.
        ASSERT_TRUE(ZyrnSettingsFile::Read(settings, path.c_str()));
    }

    fs::path dir;
    fs::path path;
};

TEST_F(SettingsFile, DefaultsWriteTheReferenceFile) {
    const ZyrnSettings settings;
    EXPECT_EQ(ZyrnSettingsFile::Format(settings),
              ReadText(ZyrnTest::SourcePath("tests/shim/data/default_zyrn.ini")));
}

TEST_F(SettingsFile, EveryKeyLoadsAndWritesBackUnchanged) {
    const std::string text = ReadText(ZyrnTest::SourcePath("tests/shim/data/custom_zyrn.ini"));
    ZyrnSettings s;
    ReadFrom(text, s);

    EXPECT_EQ(s.upscaler, ZyrnSettings::UpscalerFsr411);
    EXPECT_EQ(s.preset, 3);
    EXPECT_FALSE(s.sharpen);
    EXPECT_FLOAT_EQ(s.sharpness, 1.25f);
    EXPECT_FALSE(s.jitter);
    EXPECT_TRUE(s.reactive);
    EXPECT_FALSE(s.object_motion);
    EXPECT_FLOAT_EQ(s.reactive_scale, 12.5f);
    EXPECT_FLOAT_EQ(s.reactive_threshold, 0.65f);
    EXPECT_FLOAT_EQ(s.reactive_max, 0.45f);
    EXPECT_EQ(s.debug_view, 2);
    EXPECT_TRUE(s.show_fps);
    EXPECT_FALSE(s.fsr4_auto_exposure);
    EXPECT_TRUE(s.fsr4_invert_jitter);
    EXPECT_EQ(s.output_res, 3);
    EXPECT_FLOAT_EQ(s.red_orb_multiplier, 2.5f);
    EXPECT_FLOAT_EQ(s.damage_dealt, 0.25f);
    EXPECT_FLOAT_EQ(s.damage_taken, 50.0f);
    EXPECT_FLOAT_EQ(s.green_orb_multiplier, 3.0f);
    EXPECT_FLOAT_EQ(s.blue_orb_multiplier, 0.1f);
    EXPECT_FLOAT_EQ(s.gold_orb_multiplier, 100.0f);
    const bool cheats[ZyrnSettings::NumCheats] = {true, false, true, false, true, false, true};
    for (std::size_t i = 0; i < ZyrnSettings::NumCheats; ++i) {
        EXPECT_EQ(s.cheats[i], cheats[i]) << i;
    }
    EXPECT_TRUE(s.enemy_health_bar);
    EXPECT_EQ(s.overlay_items, 0b1101010u);
    EXPECT_EQ(s.overlay_scale, 250);
    EXPECT_EQ(s.overlay_corner, 2);
    EXPECT_EQ(s.overlay_opacity, 0);
    EXPECT_EQ(s.overlay_layout, 1);
    EXPECT_EQ(s.menu_tab, 3);
    EXPECT_EQ(s.display_mode, 2);
    EXPECT_FALSE(s.vsync);
    EXPECT_EQ(s.fps_limit, 240);
    EXPECT_FALSE(s.async_shaders);
    EXPECT_TRUE(s.fsr1);
    EXPECT_FALSE(s.rcas);
    EXPECT_EQ(s.rcas_strength, 0);
    EXPECT_EQ(s.frames_queued, 0);
    EXPECT_EQ(s.render_resolution, 6);
    EXPECT_EQ(s.engine_fps, 60);
    EXPECT_FALSE(s.deferred_readback);
    EXPECT_FALSE(s.stale_readback);
    EXPECT_TRUE(s.restart_unconfirmed);
    EXPECT_EQ(s.live_resolution, -1);

    // Holds only while the data file is in exactly the form Format writes: its key order, its
    // number of decimals and no extra lines.
    EXPECT_EQ(ZyrnSettingsFile::Format(s), text);
}

struct LineCase {
    std::string file;     // file text read into a fresh record
    std::string key;      // key whose written value is checked
    std::string written;  // the value Save writes afterwards
};

TEST_F(SettingsFile, ValuesAreReadByTheirKeyRules) {
    // Keys match exactly, case and spaces included: "preset =2" and "Preset=3" name no known key,
    // so preset stays 0. With a repeated key the later line counts, but an unknown name is handled
    // key by key: upscaler keeps the fsr4 set by the line before, while render_resolution falls
    // from 1440p back to native. Text after a number is dropped, so "3abc" gives 3.
    const LineCase cases[] = {
        {"preset = 2\n", "preset", "0"},
        {"preset =2\n", "preset", "0"},
        {"preset=9\n", "preset", "4"},
        {"preset=-3\n", "preset", "0"},
        {"preset= 2 \n", "preset", "2"},
        {"preset=3abc\n", "preset", "3"},
        {"Preset=3\n", "preset", "0"},
        {"vsync=true\n", "vsync", "0"},
        {"vsync=yes\n", "vsync", "0"},
        {"vsync=0\r\n", "vsync", "0"},
        {"fsr1=2\n", "fsr1", "1"},
        {"upscaler=FSR3\nupscaler=fsr4\nupscaler=FSR3\n", "upscaler", "fsr4"},
        {"upscaler=taa \n", "upscaler", "taa"},
        {"upscaler=dlss\n", "upscaler", "dlss"},
        {"render_resolution=4K\n", "render_resolution", "4K"},
        {"render_resolution=1440p\nrender_resolution=2160p\n", "render_resolution", "native"},
        {"display_mode=Fullscreen\n", "display_mode", "windowed"},
        {"display_mode=borderless\n", "display_mode", "borderless"},
        {"engine_fps=30\n", "engine_fps", "120"},
        {"engine_fps=240\n", "engine_fps", "240"},
        {"fps_limit=144\n", "fps_limit", "0"},
        {"fps_limit=30\n", "fps_limit", "30"},
        {"red_orb_multiplier=0\n", "red_orb_multiplier", "0.100"},
        {"red_orb_multiplier=inf\n", "red_orb_multiplier", "1.000"},
        {"red_orb_multiplier=nan\n", "red_orb_multiplier", "1.000"},
        {"red_orb_multiplier=1e39\n", "red_orb_multiplier", "1.000"},
        {"red_orb_multiplier=1000\n", "red_orb_multiplier", "100.000"},
        {"damage_taken=2.5x\n", "damage_taken", "2.500"},
        {"output_res=2560x1440\noutput_res=1920x1200\n", "output_res", "2560x1440"},
        {"output_res=1280x720\n", "output_res", "1280x720"},
        {"frames_queued=\n", "frames_queued", "1"},
        {"frames_queued=5\n", "frames_queued", "1"},
        {"frames_queued=0\n", "frames_queued", "0"},
        {"frames_queued=2\n", "frames_queued", "2"},
        {"rcas_strength=-1\n", "rcas_strength", "75"},
        {"rcas_strength=\n", "rcas_strength", "75"},
        {"rcas_strength=100\n", "rcas_strength", "100"},
        {"rcas_strength=101\n", "rcas_strength", "75"},
        {"live_resolution=auto\n", "live_resolution", "auto"},
        {"live_resolution=7\n", "live_resolution", "1"},
        {"live_resolution=-5\n", "live_resolution", "0"},
        {"live_resolution=Auto\n", "live_resolution", "0"},
        {"#preset=3\n", "preset", "0"},
        {"  #preset=3\n", "preset", "0"},
        {"preset=1\npreset=2\n", "preset", "2"},
        {"sharpness=5\n", "sharpness", "2.00"},
        {"sharpness=-1\n", "sharpness", "0.00"},
        {"sharpness=0.125\n", "sharpness", "0.12"},
        {"reactive_scale=100\n", "reactive_scale", "16.00"},
        {"reactive_threshold=0.5\n", "reactive_threshold", "0.50"},
        {"debug_view=3\n", "debug_view", "2"},
        {"overlay_scale=10\n", "overlay_scale", "50"},
        {"overlay_scale=400\n", "overlay_scale", "300"},
        {"overlay_opacity=101\n", "overlay_opacity", "100"},
        {"overlay_corner=4\n", "overlay_corner", "1"},
        {"overlay_corner=\n", "overlay_corner", "0"},
        {"overlay_layout=2\n", "overlay_layout", "0"},
        {"menu_tab=4\n", "menu_tab", "0"},
        {"overlay_fps=0\n", "overlay_fps", "0"},
        {"overlay_vram=-2\n", "overlay_vram", "1"},
        {"cheat_very_hard=1\n", "cheat_very_hard", "1"},
        // A NaN would pass every clamp; the field keeps its value.
        {"sharpness=0.5\nsharpness=nan\n", "sharpness", "0.50"},
        {"no equals sign\npreset=1\n\n   \n", "preset", "1"},
        {"preset=1\t \r\n", "preset", "1"},
    };
    // Numbers out of range go one of two ways. Some are clamped to the nearest limit: preset=9
    // gives 4 and overlay_scale=10 gives 50. Others are not: frames_queued=5 gives 1, and
    // rcas_strength=101 gives 75, not 100. A value that is not finite is not clamped either; 1e39
    // is beyond the largest float, about 3.4e38, so red_orb_multiplier gives 1.000 and not its
    // limit of 100.000.
    for (const LineCase& c : cases) {
        ZyrnSettings settings;
        ReadFrom(c.file, settings);
        EXPECT_EQ(WrittenValue(settings, c.key), c.written) << c.file;
    }
}

TEST_F(SettingsFile, OverlayItemsChangeOnlyTheirBit) {
    ZyrnSettings settings;
    ReadFrom("overlay_gpu=1\noverlay_frametime=0\n", settings);
    // Three bits are set although only one line sets a bit, so at least two come from the
    // defaults: a key has to change its bit and not assign the mask.
    EXPECT_EQ(settings.overlay_items, 0b1101u);
}

TEST_F(SettingsFile, LongLinesArriveInPiecesOf255Characters) {
    ZyrnSettings settings;
    // The first 255 characters hold no "=", so only the rest acts as a line.
    ReadFrom(std::string(255, 'x') + "preset=3\n" + std::string(300, 'y') + "\n", settings);
    // The 300 y's come as 255 and 45 characters, again without an equals sign, so neither piece
    // disturbs the 3.
    EXPECT_EQ(settings.preset, 3);
}

TEST_F(SettingsFile, MissingFileLeavesTheRecord) {
    ZyrnSettings settings;
    // 2 differs from the default 0, so a Read that reset the record before opening the file would
    // be noticed.
    settings.preset.store(2);
    EXPECT_FALSE(ZyrnSettingsFile::Read(settings, (dir / "absent.ini").c_str()));
    EXPECT_EQ(settings.preset, 2);
}

TEST_F(SettingsFile, ReplaceKeepsModeAndLeavesNoTemporaryFile) {
    WriteText(path, "old\n");
    // Mode 0640 is neither the 0600 that mkstemp gives nor the usual 0644 of a new file, so
    // finding it afterwards shows that it was carried over.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(ZyrnSettingsFile::Replace(path, "new\n"));
    EXPECT_EQ(ReadText(path), "new\n");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator{dir}, fs::directory_iterator{}), 1);
}

TEST_F(SettingsFile, FailedReplaceLeavesTheOldFileWhole) {
    const std::string old_text = ReadText(ZyrnTest::SourcePath("tests/shim/data/custom_zyrn.ini"));
    WriteText(path, old_text);
    // A file size limit below the new text makes the write fail part-way, as
    // a full disk would. The limit is set in a fork so that it cannot touch
    // this process's own output.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into gtest: it would run TearDown and delete the folder that the
    // parent still checks. Hence the _exit at the end.
    if (child == 0) {
        // By default SIGXFSZ kills the process; when it is ignored, a write past the limit fails
        // with EFBIG and Replace can still clean up.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool replaced =
            ZyrnSettingsFile::Replace(path, ZyrnSettingsFile::Format(ZyrnSettings{}));
        ::_exit(replaced ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit codes are turned round: 0 means that Replace returned false, as it should.
    // WIFEXITED also rules out a child killed by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail";
    EXPECT_EQ(ReadText(path), old_text);
    EXPECT_EQ(std::distance(fs::directory_iterator{dir}, fs::directory_iterator{}), 1);
}

TEST_F(SettingsFile, ReplaceInAMissingFolderFails) {
    EXPECT_FALSE(ZyrnSettingsFile::Replace(dir / "absent" / "zyrn.ini", "text\n"));
}

} // namespace
