/*
 * Exercises loading and saving the launcher's configuration against real files in a temporary
 * folder. A load either takes the file, filling in absent keys, or keeps an unusable one aside as
 * a ".bad" copy, logs one warning and writes the built-in record in its place. The tests compare
 * both the returned record and the exact bytes left on disk, so a needless rewrite is noticed.
 * Failures are provoked with missing folders, folders standing where a file should go, and
 * withdrawn permissions. The fixture clears the locale variables first, because the built-in
 * language depends on them.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/launcher_config.h"
#include "config/mods_config.h"
#include "config/unusable_file.h"
#include "platform/child_process.h"
#include "platform/read_file.h"
#include "temp_dir.h"
#include "test_files.h"
#include "test_log.h"

namespace {

using namespace Launcher::config;
using LauncherTest::LogLinesOf;
using LauncherTest::ReadText;
using LauncherTest::TempDir;
using LauncherTest::WriteText;

// While it lives, file permissions bind the calling thread even when it runs
// as the superuser: the capabilities that pass them leave its effective set
// (capabilities are per thread), and come back at the end.
class PermissionsBindThisThread {
public:
    // Only the effective set is reduced. The permitted set keeps both capabilities, which is what
    // lets the destructor raise them again without further privilege.
    PermissionsBindThisThread() {
        ::syscall(SYS_capget, &header, saved);
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            // Each element of the array holds 32 capabilities. CAP_DAC_READ_SEARCH is 2, so 2 / 32
            // picks element 0 and 2 % 32 clears bit 2 there.
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        }
        ::syscall(SYS_capset, &header, reduced);
    }
    ~PermissionsBindThisThread() {
        ::syscall(SYS_capset, &header, saved);
    }
    // A copy would put the saved set back a second time, possibly in the middle of another guard's
    // life.
    PermissionsBindThisThread(const PermissionsBindThisThread&) = delete;
    PermissionsBindThisThread& operator=(const PermissionsBindThisThread&) = delete;

private:
    // Version 3 of the interface passes 64 capabilities as two elements, hence the arrays of 2. A
    // pid of 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
};

// A `keyboard_bindings` object with every default binding, some replaced,
// some left out, and extra members appended as raw JSON.
std::string BindingsJson(const std::map<std::string, std::string>& replaced = {},
                         std::string_view left_out = {}, std::string_view extra = {}) {
    std::string json = "{";
    for (const auto& field : BindingFields) {
        if (field.name == left_out) {
            continue;
        }
        // Replacement values go into the JSON unescaped, so a caller must not pass quotes,
        // backslashes or control characters.
        const auto found = replaced.find(std::string{field.name});
        json += "\"" + std::string{field.name} + "\":\"" +
                (found != replaced.end() ? found->second : std::string{field.default_key}) + "\",";
    }
    // Each binding above ended in a comma, so extra follows directly and must not start with one.
    json += extra;
    // With an empty extra the text still ends in the last binding's comma, which strict JSON
    // forbids. With an extra like "l1":5 the last character is 5 and nothing is removed.
    if (json.back() == ',') {
        json.pop_back();
    }
    return json + "}";
}

// Config tests run with a locale that names none of the four languages, so
// the default language is Turkish.
class LauncherConfigTest : public ::testing::Test {
protected:
    // Saves before it clears, so the values survive until TearDown. Without the clearing, a German
    // desktop would make the built-in record say "de" and every comparison with BuiltInFile would
    // fail.
    void SetUp() override {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            saved[name] = value == nullptr ? std::nullopt : std::optional<std::string>{value};
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            // Variables that were unset need nothing, as SetUp left them unset and the tests of
            // this fixture do not set them.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            }
        }
    }

    std::filesystem::path ConfigPath() const { return base.Path() / "launcher_config.json"; }

    TempDir base;
    std::map<std::string, std::optional<std::string>> saved;
};

// The record that absent keys give: the built-in one but for two members.
LauncherConfig AbsentRecord() {
    LauncherConfig config = LauncherConfig::BuiltIn();
    // The built-in record has true here and false for fsr_enabled, so a file holding "{}" does not
    // give the same record as no file at all.
    config.launch_while_compiling_shaders = false;
    config.fsr_enabled = true;
    return config;
}

// Compared byte for byte: the order of keys, the indentation by two blanks and the absence of a
// final line feed all matter. A new setting or another default has to be entered here as well.
constexpr std::string_view BuiltInFile = R"({
  "first_launch_done": false,
  "language": "tr",
  "game_dir": "",
  "target_fps": 60,
  "patch_delta_time": true,
  "patch_readbacks": true,
  "async_readbacks": false,
  "launch_while_compiling_shaders": true,
  "show_shader_compile_rage_meter": true,
  "skip_cinematics": true,
  "bonus_play_fix": true,
  "use_gamemode": true,
  "vram_gc_budget_mb": 6144,
  "dmem_mb": 9216,
  "cached_hardware": {
    "gpu_name": "Bilinmeyen GPU",
    "vram_mb": 4096,
    "ram_mb": 8192,
    "refresh_rate_hz": 60,
    "cpu_name": "Bilinmeyen CPU",
    "cpu_cores": 4,
    "cpu_threads": 4
  },
  "last_git_commit": "5d1f0c8e2a7b94c3e6f18a0b2d4c7e9f1a3b5c6d",
  "launcher_version": "v2.2.1",
  "disabled_mods": [],
  "render_resolution": "native",
  "fsr_enabled": false,
  "disable_motion_blur": false,
  "disable_dof": false,
  "graphic_preset": "Balanced",
  "display_mode": "Borderless",
  "vsync": true,
  "background_controller_input": false,
  "hide_mouse_cursor": true,
  "is_motion_controls_enabled": true,
  "deadzone_left": 2,
  "deadzone_right": 2,
  "keyboard_bindings": {
    "triangle": "u",
    "circle": "j",
    "cross": "g",
    "square": "t",
    "l1": "q",
    "r1": "e",
    "l2": "z",
    "r2": "x",
    "l3": "c",
    "r3": "v",
    "options": "enter",
    "touchpad_center": "backspace",
    "pad_up": "up",
    "pad_down": "down",
    "pad_left": "left",
    "pad_right": "right",
    "axis_left_x_minus": "a",
    "axis_left_x_plus": "d",
    "axis_left_y_minus": "w",
    "axis_left_y_plus": "s",
    "axis_right_x_minus": "kp4",
    "axis_right_x_plus": "kp6",
    "axis_right_y_minus": "kp8",
    "axis_right_y_plus": "kp2"
  },
  "discord_rpc_enabled": true,
  "discord_client_id": "1319287405561823314"
})";

TEST_F(LauncherConfigTest, BuiltInRecordIsWrittenInTheFileForm) {
    EXPECT_EQ(LauncherConfig::BuiltIn().serialize(), BuiltInFile);
}

TEST_F(LauncherConfigTest, MissingFileGivesTheBuiltInRecordWhichTheNextLoadReadsBack) {
    // One load on an empty folder writes two files, the configuration and the mods list.
    EXPECT_EQ(LauncherConfig::load(base.Path()), LauncherConfig::BuiltIn());
    EXPECT_EQ(ReadText(ConfigPath()), BuiltInFile);
    EXPECT_EQ(ReadText(base.Path() / "mods_config.json"), "{\n  \"disabled\": [],\n  \"order\": []\n}");

    // A trailing line feed is accepted, and the second load writes nothing.
    WriteText(ConfigPath(), std::string{BuiltInFile} + "\n");
    EXPECT_EQ(LauncherConfig::load(base.Path()), LauncherConfig::BuiltIn());
    // The extra line feed is the witness: serialize does not write one, so a rewrite would have
    // removed it.
    EXPECT_EQ(ReadText(ConfigPath()), std::string{BuiltInFile} + "\n");
}

// One row of the load table: the bytes put on disk and what has to come of them. When rewritten is
// false, a usable file must keep exactly those bytes.
struct LoadCase {
    std::string name;
    std::string file;
    // Nothing: the file is unusable and the built-in record replaces it.
    // Otherwise the record the load gives.
    std::function<std::optional<LauncherConfig>()> expected;
    bool rewritten = false;
};

// The field rewritten keeps its default, as the loop handles an unusable file before it gets to
// that field.
LoadCase Unusable(std::string name, std::string file) {
    return {std::move(name), std::move(file), [] { return std::nullopt; }};
}

// A case states only how its record differs from the one that absent keys give, so a changed
// default is entered once, in AbsentRecord.
LoadCase Usable(std::string name, std::string file,
                std::function<void(LauncherConfig&)> change = [](LauncherConfig&) {},
                bool rewritten = false) {
    return {std::move(name), std::move(file),
            [change] {
                LauncherConfig config = AbsentRecord();
                change(config);
                return std::optional{config};
            },
            rewritten};
}

TEST_F(LauncherConfigTest, LoadTakesUsableFilesAndReplacesUnusableOnes) {
    const std::vector<LoadCase> cases = {
        Usable("empty object", "{}"),
        Usable("white space around", " \t\r\n{}\n\n  "),
        Usable("values of every kind",
               R"({"first_launch_done":true,"language":"de","game_dir":"/g/Ö \"x\"",)"
               R"("target_fps":0,"vram_gc_budget_mb":18446744073709551615,)"
               R"("disabled_mods":["a","b","a"],"graphic_preset":"SteamDeck",)"
               R"("display_mode":"Windowed","deadzone_left":4294967295,"fsr_enabled":false})",
               [](LauncherConfig& c) {
                   c.first_launch_done = true;
                   c.language = "de";
                   c.game_dir = "/g/Ö \"x\"";
                   c.target_fps = 0;
                   // The largest 64-bit value is still taken, as is the largest 32-bit one for
                   // deadzone_left below. One more, 18446744073709551616 or 4294967296, makes the
                   // file unusable in the cases further down.
                   c.vram_gc_budget_mb = 18446744073709551615u;
                   // The list is kept as written, with its order and its repeated "a".
                   c.disabled_mods = {"a", "b", "a"};
                   c.graphic_preset = GraphicPreset::SteamDeck;
                   c.display_mode = DisplayMode::Windowed;
                   c.deadzone_left = 4294967295u;
                   c.fsr_enabled = false;
               }),
        Usable("unknown keys of any shape are skipped",
               R"({"future":{"a":[1,{"b":null}],"c":-2.5},"vsync":false,"zzz":null})",
               [](LauncherConfig& c) { c.vsync = false; }),
        Usable("minus zero is zero", R"({"target_fps":-0})",
               [](LauncherConfig& c) { c.target_fps = 0; }),
        Unusable("empty file", ""),
        Unusable("only white space", " \n"),
        Unusable("byte-order mark", "\xEF\xBB\xBF{}"),
        Unusable("second value after the object", "{} {}"),
        Unusable("text after the object", "{}x"),
        Unusable("scalar at the top", "5"),
        Unusable("string at the top", "\"{}\""),
        Unusable("key given twice", R"({"vsync":true,"vsync":true})"),
        Unusable("unknown key given twice", R"({"x":1,"x":1})"),
        Unusable("trailing comma", R"({"vsync":true,})"),
        Unusable("invalid UTF-8 in a text", "{\"game_dir\":\"\xff\"}"),
        Unusable("integer as a string", R"({"target_fps":"60"})"),
        Unusable("integer with a fraction", R"({"target_fps":60.0})"),
        Unusable("integer with an exponent", R"({"target_fps":1e2})"),
        Unusable("negative integer", R"({"target_fps":-1})"),
        Unusable("integer beyond 32 bits", R"({"target_fps":4294967296})"),
        Unusable("integer beyond 64 bits", R"({"dmem_mb":18446744073709551616})"),
        Unusable("number beyond a double", R"({"future":1e400})"),
        Unusable("bool as a string", R"({"vsync":"true"})"),
        Unusable("null value", R"({"game_dir":null})"),
        Unusable("list holding a number", R"({"disabled_mods":["a",1]})"),
        Unusable("variant in other letter case", R"({"graphic_preset":"balanced"})"),
        Unusable("unknown variant", R"({"display_mode":"Maximized"})"),
        Unusable("hardware without gpu_name",
                 R"({"cached_hardware":{"vram_mb":1,"ram_mb":2,"refresh_rate_hz":3}})"),
        Usable("hardware without the optional members",
               R"({"cached_hardware":{"gpu_name":"RX","vram_mb":1,"ram_mb":2,"refresh_rate_hz":3}})",
               [](LauncherConfig& c) {
                   // The three cpu members may be absent and then take the built-in values. The
                   // other four are required, as the case without gpu_name shows.
                   c.cached_hardware = {"RX", 1, 2, 3, "Bilinmeyen CPU", 4, 4};
               }),
        Usable("hardware as an array", R"({"cached_hardware":["RX",1,2,3,"Ryzen"]})",
               [](LauncherConfig& c) {
                   // An array gives the members by position, so five items end at cpu_name and the
                   // two counts fall back to 4. Three items leave out a required member, and eight
                   // are one too many.
                   c.cached_hardware = {"RX", 1, 2, 3, "Ryzen", 4, 4};
               }),
        Unusable("hardware array missing a required member", R"({"cached_hardware":["RX",1,2]})"),
        Unusable("hardware array too long",
                 R"({"cached_hardware":["RX",1,2,3,"Ryzen",8,16,0]})"),
        Unusable("bindings with 23 members",
                 R"({"keyboard_bindings":)" + BindingsJson({}, "pad_left") + "}"),
        Unusable("bindings with a member twice",
                 R"({"keyboard_bindings":)" + BindingsJson({}, {}, R"("l1":"q")") + "}"),
        Unusable("bindings with a number",
                 R"({"keyboard_bindings":)" + BindingsJson({}, "l1", R"("l1":5)") + "}"),
        Usable("bindings with an extra member",
               R"({"keyboard_bindings":)" + BindingsJson({{"l1", "f1"}}, {}, R"("turbo":"t")") +
                   "}",
               [](LauncherConfig& c) { c.keyboard_bindings.l1 = "f1"; }),
        Usable("array form at the top", R"([true,"en","/game"])",
               [](LauncherConfig& c) {
                   // By position too: the items fill the first three settings in the order of the
                   // file form, and the rest count as absent.
                   c.first_launch_done = true;
                   c.language = "en";
                   c.game_dir = "/game";
               }),
        Unusable("array form with 34 members", [] {
            std::string items = "[false";
            // The first item and the 33 added here make 34, one more than the file form has keys.
            for (int i = 1; i < 34; ++i) {
                items += ",false";
            }
            return items + "]";
        }()),
        Usable("older version is forced to the current one",
               R"({"launcher_version":"v2.0.0","old_key":1})", [](LauncherConfig&) {}, true),
        Usable("outdated layout: keypad face buttons",
               R"({"keyboard_bindings":)" +
                   BindingsJson({{"triangle", "kp8"}, {"square", "kp4"}, {"cross", "kp2"},
                                 {"l1", "f5"}}) +
                   "}",
               [](LauncherConfig&) {}, true),
        Usable("keypad triangle with another square is kept",
               R"({"keyboard_bindings":)" +
                   BindingsJson({{"triangle", "kp8"}, {"square", "kp5"}, {"cross", "kp2"}}) + "}",
               [](LauncherConfig& c) {
                   // The old keypad layout is recognised by three keys together. With kp8, kp4 and
                   // kp2 for triangle, square and cross, the whole set returns to the defaults,
                   // even l1 with its f5; here kp5 as square is enough to keep everything.
                   c.keyboard_bindings.triangle = "kp8";
                   c.keyboard_bindings.square = "kp5";
                   c.keyboard_bindings.cross = "kp2";
               }),
        Usable("outdated layout: mouse triangle",
               R"({"keyboard_bindings":)" + BindingsJson({{"triangle", "rightbutton"}, {"r1", "r"}}) +
                   "}",
               [](LauncherConfig&) {}, true),
        Usable("outdated layout: c and v",
               R"({"keyboard_bindings":)" + BindingsJson({{"triangle", "c"}, {"square", "v"}}) + "}",
               [](LauncherConfig&) {}, true),
        Usable("outdated layout: u and i",
               R"({"keyboard_bindings":)" + BindingsJson({{"r1", "i"}}) + "}",
               [](LauncherConfig&) {}, true),
        Usable("upper-case U with i is kept",
               R"({"keyboard_bindings":)" + BindingsJson({{"triangle", "U"}, {"r1", "i"}}) + "}",
               [](LauncherConfig& c) {
                   // The comparison respects letter case. The default "u" beside "i" for r1 is
                   // taken as an outdated layout, while "U" beside "i" is the user's own choice
                   // and stays.
                   c.keyboard_bindings.triangle = "U";
                   c.keyboard_bindings.r1 = "i";
               }),
        Usable("changed client id is restored", R"({"discord_client_id":"42"})",
               [](LauncherConfig&) {}, true),
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh folder for each case, so that a copy or a rewritten file from one case can't be
        // mistaken for the result of the next.
        const TempDir dir;
        const auto path = dir.Path() / "launcher_config.json";
        WriteText(path, test.file);
        const LauncherConfig loaded = LauncherConfig::load(dir.Path());
        // nullopt stands for an unusable file and a record for a usable one, so this one value
        // picks which set of checks applies.
        const auto expected = test.expected();
        const auto copy = dir.Path() / "launcher_config.json.bad";
        if (!expected) {
            EXPECT_EQ(loaded, LauncherConfig::BuiltIn());
            EXPECT_EQ(ReadText(path), BuiltInFile);
            // What was lost is kept beside the file, byte for byte.
            ASSERT_TRUE(std::filesystem::is_regular_file(copy));
            EXPECT_EQ(ReadText(copy), test.file);
            continue;
        }
        // A usable file leaves no copy, not even when it is rewritten.
        EXPECT_FALSE(std::filesystem::exists(copy));
        EXPECT_EQ(loaded, *expected);
        // A rewritten file holds all 33 keys in order and nothing else.
        EXPECT_EQ(ReadText(path), test.rewritten ? expected->serialize() : test.file);
    }
}

TEST_F(LauncherConfigTest, UnusableFileIsKeptAsideWithOneWarningNamingTheReasonAndTheCopy) {
    const auto copy = base.Path() / "launcher_config.json.bad";
    struct Case {
        const char* name;
        std::string file;
        // Only a piece, so that the parser's own wording after the position may vary.
        std::string reason; // a piece of the WARN line's reason
    };
    // Positions count from 1. In the first case the fourth line has its opening brace at column
    // 24, the comma at 40 and the closing brace at 42, which is where the parser finds that a
    // member is missing.
    const Case cases[] = {
        {"trailing comma in the bindings",
         "{\n  \"game_dir\": \"/games/Skarvald\",\n  \"target_fps\": 144,\n"
         "  \"keyboard_bindings\": {\"triangle\": \"k\", }\n}",
         "parse error at line 4, column 42: "},
        {"byte-order mark", "\xEF\xBB\xBF{\"target_fps\": 144}", "byte-order mark"},
        {"cut short", "{\"game_dir\": \"/games/Sk", "parse error at line 1, column "},
        {"key given twice", R"({"vsync":true,"vsync":false})", "\"vsync\" appears twice"},
        {"member of the wrong kind", R"({"target_fps":"144"})", "\"target_fps\""},
        {"bindings missing a key",
         R"({"keyboard_bindings":)" + BindingsJson({}, "pad_left") + "}", "\"keyboard_bindings\""},
    };
    // The cases share one folder on purpose: from the second on, a copy already exists and has to
    // be replaced.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WriteText(ConfigPath(), test.file);
        // Empty again for each case, so a value found after the load can only come from that load.
        std::optional<UnusableFile> unusable;
        const std::string lines = LogLinesOf([&] {
            EXPECT_EQ(LauncherConfig::load(base.Path(), &unusable), LauncherConfig::BuiltIn());
        });
        // One copy, the latest file's: a later one replaces an earlier.
        EXPECT_EQ(ReadText(copy), test.file);
        EXPECT_EQ(ReadText(ConfigPath()), BuiltInFile);
        ASSERT_TRUE(unusable);
        EXPECT_EQ(unusable->path, ConfigPath());
        EXPECT_EQ(unusable->copy, copy);
        EXPECT_NE(unusable->reason.find(test.reason), std::string::npos) << unusable->reason;
        // One WARN line, naming the file, the reason and the copy.
        EXPECT_EQ(std::ranges::count(lines, '\n'), 1) << lines;
        // Compares the end of the text, which leaves whatever the log puts before the level
        // unchecked.
        EXPECT_TRUE(lines.ends_with("[WARN] " + ConfigPath().string() + " could not be read (" +
                                    unusable->reason + "); a copy was kept as " + copy.string() +
                                    "\n"))
            << lines;
        // Message gives the very sentence that was logged, so another place that shows it can't
        // drift from the log.
        EXPECT_TRUE(lines.ends_with("[WARN] " + unusable->Message() + "\n")) << lines;
    }

    // A usable file is read without a word and leaves the copy alone.
    WriteText(ConfigPath(), "{}");
    std::optional<UnusableFile> unusable;
    EXPECT_EQ(LogLinesOf([&] { LauncherConfig::load(base.Path(), &unusable); }), "");
    EXPECT_FALSE(unusable);
    // Still the bytes of the last case in the table, so the usable load neither replaced nor
    // removed the copy.
    EXPECT_EQ(ReadText(copy), cases[std::size(cases) - 1].file);
}

// The built-in record may replace a file only once its bytes are kept elsewhere. Both halves block
// that step in a different way and expect the settings to stay in place, since overwriting them
// would lose the user's only copy.
TEST_F(LauncherConfigTest, FileThatCannotBeReadOrKeptAsideIsLeftAsItIs) {
    const std::string settings = R"({"game_dir":"/games/Skarvald",})";
    WriteText(ConfigPath(), settings);
    // The copy cannot replace a folder.
    std::filesystem::create_directory(base.Path() / "launcher_config.json.bad");
    std::optional<UnusableFile> unusable;
    std::string lines = LogLinesOf([&] { LauncherConfig::load(base.Path(), &unusable); });
    EXPECT_EQ(ReadText(ConfigPath()), settings);
    ASSERT_TRUE(unusable);
    // An empty path says that no copy was kept, and the warning then ends with other words.
    EXPECT_TRUE(unusable->copy.empty());
    EXPECT_NE(lines.find("[WARN] " + ConfigPath().string() + " could not be read ("),
              std::string::npos)
        << lines;
    EXPECT_TRUE(lines.ends_with("); it was left as it is\n")) << lines;

    std::filesystem::remove(base.Path() / "launcher_config.json.bad");
    // With the folder out of the way a copy could be made, but now the file itself can't be
    // opened.
    std::filesystem::permissions(ConfigPath(), std::filesystem::perms::none);
    {
        // Needed when the tests run as the superuser, who could read the file in spite of its
        // permissions. The inner block ends the restriction right after the load.
        const PermissionsBindThisThread as_a_user;
        lines = LogLinesOf([&] { LauncherConfig::load(base.Path(), &unusable); });
    }
    // Has to come before ReadText, which could not open the file either.
    std::filesystem::permissions(ConfigPath(), std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write);
    EXPECT_EQ(ReadText(ConfigPath()), settings);
    // Nothing was read, so there is nothing to keep, and no empty copy may appear.
    EXPECT_FALSE(std::filesystem::exists(base.Path() / "launcher_config.json.bad"));
    ASSERT_TRUE(unusable);
    EXPECT_TRUE(lines.ends_with("[WARN] " + ConfigPath().string() +
                                " could not be read (Permission denied); it was left as it is\n"))
        << lines;
}

TEST_F(LauncherConfigTest, SaveDropsUnknownKeysAndWritesBothFiles) {
    WriteText(ConfigPath(), R"({"future_key":[1,2],"disabled_mods":["b \"q\"","c\\d","Ö"]})");
    const LauncherConfig loaded = LauncherConfig::load(base.Path());
    // Loading alone leaves the unknown key on disk; it is the save below that drops it.
    EXPECT_NE(ReadText(ConfigPath()).find("future_key"), std::string::npos);
    // save returns an error value that is false on success, so ASSERT_FALSE means that it worked.
    ASSERT_FALSE(loaded.save(base.Path()));
    EXPECT_EQ(ReadText(ConfigPath()), loaded.serialize());
    EXPECT_EQ(ReadText(ConfigPath()).find("future_key"), std::string::npos);
    // The mods file repeats disabled_mods with the same escapes: quotes and backslashes get a
    // backslash, while "Ö" stays as it is.
    EXPECT_EQ(ReadText(base.Path() / "mods_config.json"),
              "{\n  \"disabled\": [\n    \"b \\\"q\\\"\",\n    \"c\\\\d\",\n    \"Ö\"\n  ],\n"
              "  \"order\": []\n}");
}

TEST_F(LauncherConfigTest, WrittenFileReadsBackAsTheSameRecord) {
    LauncherConfig config = LauncherConfig::BuiltIn();
    // Picks characters that a writer and a reader could treat differently: a quote, a backslash,
    // control characters, the line separator U+2028 and a character outside the 16-bit range.
    config.game_dir = "/games/Ğame \"1\"\\\x01\t\u2028🎮";
    // The empty name in the middle has to survive, and so does the line feed inside the last one.
    config.disabled_mods = {"one", "", "two\nlines"};
    config.cached_hardware.gpu_name = "AMD Radeon™";
    config.keyboard_bindings.l1 = "mousewheelup";
    config.graphic_preset = GraphicPreset::Custom;
    // The largest 64-bit value would lose digits if it passed through a double on the way.
    config.dmem_mb = 18446744073709551615u;
    EXPECT_EQ(LauncherConfig::deserialize(config.serialize()), config);
}

// Python's own pretty printer, with the same indentation and non-ASCII kept,
// gives back the bytes we wrote: the file form is plain standard JSON.
TEST_F(LauncherConfigTest, FileFormMatchesAnIndependentPrettyPrinter) {
    LauncherConfig config = LauncherConfig::BuiltIn();
    // JSON requires escapes for control characters below 0x20 but not for 0x7f, so 0x1f and 0x7f
    // test both sides of that line.
    config.game_dir = "/games/Ğame \"1\"\\\x01\x1f\t\x7f 🎮";
    config.disabled_mods = {"one", "Ö"};
    ASSERT_FALSE(config.save(base.Path()));
    for (const char* file : {"launcher_config.json", "mods_config.json"}) {
        // Needs python3 on the search path. The script exits with 0 only when its own output
        // equals the text, and newline='' stops Python from translating line ends before the
        // comparison.
        const auto output = Launcher::Platform::RunCaptured(Launcher::Platform::Command{
            .program = "python3",
            .args = {"-c",
                     "import json, sys\n"
                     "text = open(sys.argv[1], encoding='utf-8', newline='').read()\n"
                     "pretty = json.dumps(json.loads(text), indent=2, ensure_ascii=False)\n"
                     "sys.exit(0 if pretty == text else 1)\n",
                     (base.Path() / file).string()},
        });
        EXPECT_TRUE(output.Success()) << file << output.stderr_text;
    }
}

TEST_F(LauncherConfigTest, MissingBaseFolderStillGivesARecordAndSaveReportsTheError) {
    const auto missing = base.Path() / "missing";
    // The built-in record can't be written here, yet the load still returns it and doesn't raise
    // the failure. An explicit save is what reports the error.
    EXPECT_EQ(LauncherConfig::load(missing), LauncherConfig::BuiltIn());
    EXPECT_EQ(LauncherConfig::BuiltIn().save(missing), std::errc::no_such_file_or_directory);
    // Neither call may create the folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(LauncherConfigTest, ReadOnlyBaseFolderStillGivesARecordAndSaveReportsTheError) {
    // Read and execute without write lets the folder be listed and entered, but no file can be
    // created in it.
    std::filesystem::permissions(base.Path(), std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_exec);
    {
        const PermissionsBindThisThread as_a_user;
        EXPECT_EQ(LauncherConfig::load(base.Path()), LauncherConfig::BuiltIn());
        EXPECT_EQ(LauncherConfig::BuiltIn().save(base.Path()), std::errc::permission_denied);
    }
    // Write permission comes back before the fixture's folder is cleaned up.
    std::filesystem::permissions(base.Path(), std::filesystem::perms::owner_all);
    // Empty shows that neither the load nor the save left a partly written file behind.
    EXPECT_TRUE(std::filesystem::is_empty(base.Path()));
}

TEST_F(LauncherConfigTest, ModsFileIsWrittenEvenWhenTheConfigWriteFails) {
    std::filesystem::create_directory(ConfigPath()); // the config file cannot replace a folder
    LauncherConfig config = LauncherConfig::BuiltIn();
    config.disabled_mods = {"off"};
    // A true value is an error here: the configuration could not be written. The mods file checked
    // below has to be there all the same, so save may not stop at the first failure.
    EXPECT_TRUE(config.save(base.Path()));
    EXPECT_EQ(ReadText(base.Path() / "mods_config.json"),
              "{\n  \"disabled\": [\n    \"off\"\n  ],\n  \"order\": []\n}");
}

TEST_F(LauncherConfigTest, ModsFileReplacesAHandWrittenOrder) {
    const auto path = base.Path() / "mods_config.json";
    WriteText(path, R"({"disabled":["x"],"order":["b","a"]})");
    // Nothing is merged from the file already there. Both its list and its order give way, and
    // order is written empty.
    EXPECT_FALSE(save_mods_config({}, base.Path()));
    EXPECT_EQ(ReadText(path), "{\n  \"disabled\": [],\n  \"order\": []\n}");
    EXPECT_TRUE(save_mods_config({"x"}, base.Path() / "missing")); // reported, nothing written
    EXPECT_FALSE(std::filesystem::exists(base.Path() / "missing"));
}

} // namespace
