#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/launcher_config.h"
#include "platform/child_process.h"
#include "temp_dir.h"
#include "test_files.h"
#include "tools/standin_probe.h"
#include "tuner/stick_keys.h"

namespace {

namespace fs = std::filesystem;
using Launcher::config::LauncherConfig;
using Launcher::tuner::patch_engine_stick_keys;
using LauncherTest::ReadText;
using LauncherTest::TempDir;
using LauncherTest::WriteText;

struct Load {
    std::size_t offset;
    std::string opcode;
};

// One build's stick code as the engine carries it: the 22-byte test of the
// stick state, then eight byte loads, each holding scancode 0 before a patch.
struct StickCode {
    std::string pattern;
    std::vector<Load> loads;
    std::size_t length; // bytes from the end of the pattern to the end of the last load

    std::string Bytes() const {
        std::string code(length, '\x90');
        for (const Load& load : loads) {
            code.replace(load.offset, 3, load.opcode);
            code[load.offset + 3] = '\0';
        }
        return pattern + code;
    }
};

const StickCode Linux{
    "\xf6\xc4\x01\x74\x06\x41\xc6\x44\x24\x08\xff\xf6\xc4\x02\x74\x06\x41\xc6\x44\x24\x09\xff",
    {{0, "\x0f\xb6\x55"}, {24, "\x0f\xb6\x55"}, {48, "\x0f\xb6\x55"}, {72, "\x0f\xb6\x55"},
     {4, "\x0f\xb6\x45"}, {28, "\x0f\xb6\x45"}, {52, "\x0f\xb6\x45"}, {76, "\x0f\xb6\x45"}},
    80};

const StickCode Windows{
    std::string{"\xa9\x00\x01\x00\x00\x74\x04\xc6\x46\x08\xff\xa9\x00\x02\x00\x00\x74\x04\xc6\x46"
                "\x09\xff",
                22},
    {{0, "\x0f\xb6\x47"}, {40, "\x0f\xb6\x47"}, {76, "\x0f\xb6\x47"}, {112, "\x0f\xb6\x47"},
     {4, "\x0f\xb6\x4f"}, {36, "\x0f\xb6\x4f"}, {72, "\x0f\xb6\x4f"}, {108, "\x0f\xb6\x4f"}},
    116};

constexpr std::size_t Before = 1000; // bytes of other code ahead of the stick code
const std::string Filler(Before, '\xcc');

// A scancode written at an offset from the end of the pattern.
struct Written {
    std::size_t offset;
    std::uint8_t code;
};

// The default stick bindings: a, d, w, s and kp4, kp6, kp8, kp2.
const std::vector<Written> LinuxDefaults{{3, 7},  {7, 4},  {27, 22}, {31, 26},
                                         {51, 94}, {55, 92}, {75, 90}, {79, 96}};
const std::vector<Written> WindowsDefaults{{3, 4},  {7, 7},  {39, 22},  {43, 26},
                                           {75, 94}, {79, 92}, {111, 90}, {115, 96}};

std::string Patched(std::string bytes, std::size_t pattern_end,
                    const std::vector<Written>& written) {
    for (const Written& byte : written) {
        bytes[pattern_end + byte.offset] = static_cast<char>(byte.code);
    }
    return bytes;
}

mode_t Mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

class StickKeys : public testing::Test {
protected:
    // Writes an engine file with mode 0644 so the patch's 0755 shows.
    fs::path Engine(const fs::path& path, const std::string& bytes) {
        WriteText(path, bytes);
        fs::permissions(path, fs::perms(0644));
        return path;
    }

    // Patches and returns what the launcher printed.
    std::string Patch() {
        testing::internal::CaptureStdout();
        patch_engine_stick_keys(base.Path(), config);
        return testing::internal::GetCapturedStdout();
    }

    TempDir dir;
    TempDir base;
    LauncherConfig config;
};

TEST_F(StickKeys, DefaultBindingsPatchBothBuilds) {
    const std::string linux_bytes = Filler + Linux.Bytes() + "tail";
    const std::string windows_bytes = "MZ" + Filler + Windows.Bytes();
    const fs::path linux_engine = Engine(base.Path() / "bin/zyrn-probe", linux_bytes);
    const fs::path windows_engine = Engine(base.Path() / "zyrn.exe", windows_bytes);

    EXPECT_EQ(Patch(), "[Input Patch] Analog stick keys patched in " + linux_engine.string() +
                           "\n[Input Patch] Analog stick keys patched in " +
                           windows_engine.string() + "\n");
    EXPECT_EQ(ReadText(linux_engine), Patched(linux_bytes, Before + 22, LinuxDefaults));
    EXPECT_EQ(ReadText(windows_engine), Patched(windows_bytes, 2 + Before + 22, WindowsDefaults));
    EXPECT_EQ(Mode(linux_engine) & 07777, 0755u);
    EXPECT_EQ(Mode(windows_engine) & 07777, 0755u);
    EXPECT_FALSE(fs::exists(base.Path() / "bin/zyrn-probe.tmp_probe_patch"));
    EXPECT_FALSE(fs::exists(base.Path() / "zyrn.tmp_probe_patch"));

    // A patched file still carries the code and is rewritten the same way.
    config.keyboard_bindings.axis_left_x_plus = "Right";
    Patch();
    auto written = LinuxDefaults;
    written[0].code = 79;
    EXPECT_EQ(ReadText(linux_engine), Patched(linux_bytes, Before + 22, written));
}

// Files without the whole stick code are left exactly as they were.
TEST_F(StickKeys, IncompleteCodeLeavesTheFileAlone) {
    std::string other_opcode = Filler + Linux.Bytes();
    other_opcode[Before + 22 + 48 + 2] = '\x45';
    const std::string code = Filler + Linux.Bytes();
    const struct {
        std::string_view what;
        std::string bytes;
    } cases[] = {
        {"another opcode at P+48", other_opcode},
        {"file ends inside the last load", code.substr(0, code.size() - 2)},
        {"file ends right after the pattern", Filler + Linux.pattern},
        {"no pattern", Filler + Linux.Bytes().substr(1)},
        {"shorter than the pattern", "\xf6\xc4\x01"},
        {"empty", ""},
        {"the other build's code", Filler + Windows.Bytes()},
    };
    for (const auto& engine_case : cases) {
        const fs::path engine = Engine(base.Path() / "bin/zyrn-probe", engine_case.bytes);
        EXPECT_EQ(Patch(), "") << engine_case.what;
        EXPECT_EQ(ReadText(engine), engine_case.bytes) << engine_case.what;
        EXPECT_EQ(Mode(engine) & 07777, 0644u) << engine_case.what;
    }
}

TEST_F(StickKeys, OnlyTheFirstPatternIsPatched) {
    const std::string bytes = Filler + Linux.Bytes() + Filler + Linux.Bytes();
    const fs::path engine = Engine(base.Path() / "out/brenvale-probe", bytes);
    Patch();
    EXPECT_EQ(ReadText(engine), Patched(bytes, Before + 22, LinuxDefaults));
}

TEST_F(StickKeys, BindingWithoutScancodeKeepsItsByte) {
    std::string bytes = Filler + Windows.Bytes();
    bytes[Before + 22 + 43] = '\x33';
    const fs::path engine = Engine(base.Path() / "Skarvald III.exe", bytes);
    config.keyboard_bindings.axis_left_y_minus = "f13";
    Patch();
    auto written = WindowsDefaults;
    written[3].code = 0x33;
    EXPECT_EQ(ReadText(engine), Patched(bytes, Before + 22, written));
    EXPECT_TRUE(fs::exists(base.Path() / "Skarvald III.exe"));
}

// The first candidate that is a regular file decides, whatever it holds.
TEST_F(StickKeys, FirstCandidateDecides) {
    const std::string code = Filler + Linux.Bytes();
    Engine(base.Path() / "bin/brenvale-probe", "not an engine");
    const fs::path later = Engine(base.Path() / "bin/zyrn-probe", code);
    Patch();
    EXPECT_EQ(ReadText(later), code);

    // A folder at a candidate's name is passed over; the game folder comes
    // after the base folder's six names.
    fs::remove(base.Path() / "bin/brenvale-probe");
    fs::remove(later);
    fs::create_directories(base.Path() / "bin/brenvale-probe");
    const fs::path in_game = Engine(dir.Path() / "game/brenvale-probe", code);
    config.game_dir = (dir.Path() / "game").string();
    Patch();
    EXPECT_EQ(ReadText(in_game), Patched(code, Before + 22, LinuxDefaults));

    const fs::path in_base = Engine(base.Path() / "zyrn-probe", code);
    const fs::path game_copy = Engine(dir.Path() / "game/bin/brenvale-probe", code);
    Patch();
    EXPECT_EQ(ReadText(in_base), Patched(code, Before + 22, LinuxDefaults));
    EXPECT_EQ(ReadText(game_copy), code);
}

// A link to the engine stays a link; the file it leads to is replaced, its
// temporary sibling beside it. Whatever stood at the temporary name goes
// without being written through.
TEST_F(StickKeys, LinkedEngineIsPatchedAtItsTarget) {
    const std::string code = Filler + Linux.Bytes();
    const fs::path real = Engine(dir.Path() / "engine/zyrn", code);
    fs::create_directories(base.Path() / "bin");
    fs::create_symlink(real, base.Path() / "bin/zyrn-probe");
    WriteText(dir.Path() / "victim", "keep");
    fs::create_symlink(dir.Path() / "victim", dir.Path() / "engine/zyrn.tmp_probe_patch");

    EXPECT_EQ(Patch(), "[Input Patch] Analog stick keys patched in " +
                           (base.Path() / "bin/zyrn-probe").string() + "\n");
    EXPECT_TRUE(fs::is_symlink(base.Path() / "bin/zyrn-probe"));
    EXPECT_EQ(ReadText(real), Patched(code, Before + 22, LinuxDefaults));
    EXPECT_EQ(ReadText(dir.Path() / "victim"), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "engine/zyrn.tmp_probe_patch")));
}

// The stand-in engine carries the Linux stick code. Patched while one copy
// of it runs, the file is replaced rather than rewritten (which the kernel
// refuses for a running program), and the next start reports the new keys.
TEST_F(StickKeys, RunningStandinEngineIsPatched) {
    const fs::path engine = StandinTest::InstallEngine(base.Path());
    StandinTest::WriteProbeInputs(base.Path());
    Launcher::Platform::Command command{
        .program = engine.string(),
        .args = StandinTest::EngineArguments(base.Path(), dir.Path()),
        .working_dir = base.Path(),
        .env_changes = {{"ZYRN_STANDIN_SCRIPT", "sleep:1000"}},
        .stdout_stream = Launcher::Platform::Stream::Null()};
    auto [running, error] = Launcher::Platform::Start(command);
    ASSERT_FALSE(error) << error.message();

    EXPECT_EQ(Patch(), "[Input Patch] Analog stick keys patched in " + engine.string() + "\n");
    EXPECT_TRUE(running.Wait().first.Success());

    command.env_changes = {{"ZYRN_STANDIN_SCRIPT", ""}};
    const auto output = Launcher::Platform::RunCaptured(command);
    EXPECT_TRUE(output.Success()) << output.stderr_text;
    EXPECT_EQ(output.stdout_text, "engine: stick scancodes 7 4 22 26 94 92 90 96\n");
}

} // namespace
