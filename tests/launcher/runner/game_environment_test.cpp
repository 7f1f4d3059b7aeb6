// The game's environment against an independent Python model, over named
// edge cases and generated ones. Each case runs in a child process whose
// environment is the launcher's of that case; the child builds the changes,
// asks the model, and starts `env` with the changes to see what a game gets.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/launcher_config.h"
#include "fake_tools.h"
#include "platform/child_process.h"
#include "runner/game_environment.h"
#include "support/child_process.h"
#include "support/tree_paths.h"
#include "temp_dir.h"
#include "test_files.h"
#include "text/unicode.h"
#include "tuner/key_map.h"

namespace {

namespace fs = std::filesystem;
using Launcher::config::DisplayMode;
using Launcher::config::LauncherConfig;
using Launcher::Platform::RunCaptured;
using Launcher::Text::ReplaceInvalidUtf8;
using namespace Launcher::runner;
using LauncherTest::FakeTools;
using LauncherTest::ReadText;
using LauncherTest::TempDir;
using LauncherTest::WriteText;

// RunCase puts the path of its JSON case file in this variable, and the child test reads it back;
// the path is the only thing about the case itself that travels through the environment.
constexpr const char* CaseVariable = "ZYRN_TEST_ENVIRONMENT_CASE";
// Every case uses this same list of two entries joined by a semicolon. It is plain ASCII, so it
// goes into the case file without hex.
constexpr std::string_view PatchList = "Bug Fix - Startup Black Screen;Frame Rate Patch - 60 FPS";

// Lets raw bytes pass through JSON, whose strings must be valid UTF-8: the cases hold bytes such
// as 0xff, which becomes "ff", and NUL, which becomes "00".
std::string Hex(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // A plain char may be signed, and a byte such as 0xff would then give a negative index
        // into Digits.
        const auto byte = static_cast<unsigned char>(c);
        hex += Digits[byte >> 4];
        hex += Digits[byte & 0xF];
    }
    return hex;
}

// Reverses Hex two digits at a time, so "41ff" gives the bytes 0x41 and 0xff. An odd last digit is
// dropped, and std::stoi throws when a pair does not start with a hex digit.
std::string Unhex(std::string_view hex) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(std::string{hex.substr(at, 2)}, nullptr, 16));
    }
    return bytes;
}

// The launcher variables every case sets or removes, so the test runner's own
// environment never leaks in.
const std::vector<std::string> ControlledVariables{
    "PATH", "LD_LIBRARY_PATH", "LD_PRELOAD", "__GL_YIELD", "VK_LOADER_LAYERS_DISABLE",
    "__NV_PRIME_RENDER_OFFLOAD", "__GLX_VENDOR_LIBRARY_NAME", "__VK_LAYER_NV_optimus",
    "DRI_PRIME", "__GL_SHADER_DISK_CACHE", "__GL_SHADER_DISK_CACHE_SIZE",
    "__GL_SHADER_DISK_CACHE_SKIP_CLEANUP", "__GL_THREADED_OPTIMIZATIONS", "__GL_VRR_ALLOWED",
    "__GL_MaxFramesAllowed", "MESA_SHADER_CACHE_MAX_SIZE", "ZYRN_RENDER_RES",
    "BRENVALE_INTERNAL_WIDTH", "ZYRN_INTERNAL_HEIGHT", "ZYRN_MODS_DIR", "BRENVALE_DRAW_PIPE",
    "ZYRN_FPS_LIMIT", "ZYRN_WINDOW_ICON"};

const std::vector<std::string> GpuOffloadVariables{
    "__NV_PRIME_RENDER_OFFLOAD", "__GLX_VENDOR_LIBRARY_NAME", "__VK_LAYER_NV_optimus",
    "DRI_PRIME"};

// Each of these lines ends in a newline, so LspciOutput can build a machine with several cards by
// joining them.
constexpr std::string_view IntelLine =
    "00:02.0 VGA compatible controller: Intel Corporation Alder Lake-P GT2 [Iris Xe]\n";
constexpr std::string_view AmdLine =
    "03:00.0 3D controller: Advanced Micro Devices, Inc. [AMD/ATI] Navi 23\n";
constexpr std::string_view NvidiaLine =
    "01:00.0 VGA compatible controller: NVIDIA Corporation GA104 [GeForce RTX 3070]\n";

// What the fake lspci lists for each kind of machine; "unknown" has no lspci
// in reach, and its cases define the offload variables themselves.
std::optional<std::string> LspciOutput(std::string_view gpu) {
    // "none" means no card to offload to, not an empty list: the fake lspci still answers, with
    // the Intel line alone.
    if (gpu == "none") {
        return std::string{IntelLine};
    }
    if (gpu == "nvidia") {
        return std::string{NvidiaLine};
    }
    if (gpu == "hybrid") {
        return std::string{IntelLine} + std::string{AmdLine};
    }
    // All three vendors at once, to show that NVIDIA takes precedence: the edge case for this
    // machine expects __NV_PRIME_RENDER_OFFLOAD=1 and no DRI_PRIME, though the AMD card is listed
    // as well.
    if (gpu == "nvidia+hybrid") {
        return std::string{IntelLine} + std::string{AmdLine} + std::string{NvidiaLine};
    }
    // RunCase takes nothing as a sign to add no fake lspci and to leave out its check on the
    // number of calls.
    return std::nullopt;
}

// The files MakeBase lays out under the case's temporary folder. The defaults give a base with the
// input library and no icons. The library's path lies under bin, so cases that turn bin off turn
// library off too.
struct BaseLayout {
    std::string folder = "base"; // may hold ":" or bytes that are not UTF-8
    bool bin = true;
    bool library = true; // bin/lib/libzyrninput.so
    bool bmp = false;
    bool png = false;
};

// One launch. Launcher variables and expected values may name "{base}" and
// "{fake}" (the folder of the fake lspci).
struct EnvCase {
    // Shown through SCOPED_TRACE with each failure in RunCase, which is how a failure in a loop
    // over many cases is told apart.
    std::string name;
    // Runs on the result of TestConfig, so a case names just the settings it changes; the default
    // changes nothing.
    std::function<void(LauncherConfig&)> configure = [](LauncherConfig&) {};
    ZyrnTest::EnvChanges launcher_env; // over: every controlled variable unset, PATH={fake}
    BaseLayout layout;
    std::string gpu = "none";
    bool overlay = false;
    // Pairs given to the launch, in order. They may be unusable on purpose: "A=B" must not turn up
    // as a variable A, and a value holding a NUL must leave its variable absent. The launcher's
    // own settings win over them, so ZYRN_FPS_LIMIT=30 given here still ends as 60 in the "script
    // pairs" case.
    std::vector<std::pair<std::string, std::string>> launch_env;
    // Variables of the game's environment: a value, or nothing for absent.
    std::vector<std::pair<std::string, std::optional<std::string>>> expect;
};

// The starting point of every case. The thread count is set here so that results which depend on
// it do not vary; a case's configure runs afterwards and may replace either value.
LauncherConfig TestConfig() {
    LauncherConfig config;
    config.game_dir = "/games/Skarvald III";
    config.cached_hardware.cpu_threads = 8;
    return config;
}

// Paths reach the game as text, so "{base}" stands for the base folder's text.
std::string Expand(std::string text, const fs::path& base, const fs::path& fake) {
    for (const auto& [marker, value] :
         {std::pair<std::string, std::string>{"{base}", ReplaceInvalidUtf8(base.native())},
                                        {"{fake}", fake.native()}}) {
        // The search goes on behind the inserted value, so a value that itself held the marker
        // would not be expanded again and the loop is sure to end.
        for (std::size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + value.size())) {
            text.replace(at, marker.size(), value);
        }
    }
    return text;
}

// Builds the base folder from the layout and returns its path with the raw bytes of the folder
// name, even where these are not UTF-8. Expand is the one that turns the path into the text a game
// sees.
fs::path MakeBase(const fs::path& root, const BaseLayout& layout) {
    const fs::path base = root / layout.folder;
    fs::create_directories(base);
    if (layout.bin) {
        fs::create_directories(base / "bin");
    }
    if (layout.library) {
        WriteText(base / "bin/lib/libzyrninput.so", "");
    }
    if (layout.bmp) {
        WriteText(base / "zyrn.bmp", "BM");
    }
    if (layout.png) {
        WriteText(base / "zyrn.png", "PNG");
    }
    return base;
}

// Runs one case from start to end: lays out the files, writes the case as JSON, starts the child
// test under the case's environment and checks its result. The temporary folder and the fake tools
// are locals that live until the return, so the child finds them in place while it runs.
void RunCase(const EnvCase& env_case) {
    SCOPED_TRACE(env_case.name);
    const TempDir dir;
    const fs::path base = MakeBase(dir.Path(), env_case.layout);
    FakeTools tools;
    // Without output to give, no lspci is added, and the tools folder then stands for a machine
    // where the program cannot be found.
    if (const auto lspci = LspciOutput(env_case.gpu)) {
        tools.Add("lspci", *lspci);
    }
    LauncherConfig config = TestConfig();
    env_case.configure(config);
    // The child rebuilds the settings from this JSON, so a setting lost on the way would make it
    // test another case than the one named. A failure here returns from RunCase and skips just
    // this case.
    ASSERT_EQ(LauncherConfig::deserialize(config.serialize()), config);

    nlohmann::json launch_env = nlohmann::json::array();
    for (const auto& [name, value] : env_case.launch_env) {
        launch_env.push_back(nlohmann::json::array({Hex(name), Hex(value)}));
    }
    nlohmann::json expect = nlohmann::json::array();
    for (const auto& [name, value] : env_case.expect) {
        // The name stays readable, while the value is expanded first and then put in hex. A null
        // marks a variable that must be absent, which keeps it apart from an empty value, whose
        // hex is "".
        expect.push_back(nlohmann::json::array(
            {name, value ? nlohmann::json(Hex(Expand(*value, base, tools.Bin()))) : nullptr}));
    }
    // Both the child test and the Python model read this one file, so a changed key or encoding
    // has to be changed on both sides. The path in app0 is given even when overlay is false; the
    // "no overlay" case then expects MODS_DIR to be absent all the same.
    const nlohmann::json json{
        {"config", nlohmann::json::parse(config.serialize())},
        {"base", Hex(base.native())},
        {"patch_list", PatchList},
        {"app0", Hex((base / "out/overlay").native())},
        {"overlay", env_case.overlay},
        {"launch_env", launch_env},
        {"gpu", env_case.gpu},
        {"expect", expect},
    };
    const fs::path case_file = dir.Path() / "case.json";
    WriteText(case_file, json.dump());

    // The order matters, as later entries replace earlier ones: first all controlled variables are
    // removed, then PATH gets the fake tools, then the case's own values go on top and may replace
    // PATH too. The case file's variable comes last, so no case can displace it.
    ZyrnTest::EnvChanges env;
    for (const std::string& name : ControlledVariables) {
        env[name] = std::nullopt;
    }
    env["PATH"] = tools.Bin().native();
    for (const auto& [name, value] : env_case.launcher_env) {
        // Expand touches just the markers, so bytes such as 0xff in a launcher value reach the
        // child unchanged.
        env[name] = value ? std::optional{Expand(*value, base, tools.Bin())} : std::nullopt;
    }
    env[CaseVariable] = case_file.native();
    // The text must match the suite and test name of the child test below, or no test would run in
    // the child.
    const auto result = ZyrnTest::RunTestInChild("GameEnvironmentChild.MatchesTheModel", env);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // The exit code alone is not enough: a GoogleTest run whose filter matches nothing, or whose
    // test is skipped, can also end with 0. This line shows that one test really ran and passed.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;

    // lspci is asked on every launch, the hybrid test only without NVIDIA.
    if (LspciOutput(env_case.gpu)) {
        // "nvidia" and "nvidia+hybrid" both start this way and expect one call; "none" and
        // "hybrid" expect two. The count relies on these cases keeping the fake folder in their
        // PATH.
        const bool nvidia = env_case.gpu.starts_with("nvidia");
        EXPECT_EQ(tools.Calls().size(), nvidia ? 1u : 2u);
    }
}

// Makes one change readable in a failure message, as "NAME=value" or "NAME removed". PrintToString
// adds quotes and escapes unprintable bytes, so a value that is not UTF-8 does not garble the
// output.
std::string Describe(const EnvChanges::value_type& change) {
    const auto& [name, value] = change;
    return testing::PrintToString(value ? name + "=" + *value : name + " removed");
}

// Where two change lists part, or nothing when they are equal.
std::optional<std::string> FirstDifference(const EnvChanges& ours, const EnvChanges& model) {
    // Goes up to the longer length, so a list that is just the beginning of the other counts as
    // different: with 3 changes against 4, change 3 is reported as "none" on the short side. Order
    // counts too, as entries are compared by position.
    for (std::size_t at = 0; at < std::max(ours.size(), model.size()); ++at) {
        // The two size checks must come first, because they keep the comparison from indexing past
        // the shorter list.
        if (at >= ours.size() || at >= model.size() || ours[at] != model[at]) {
            return "change " + std::to_string(at) + ": ours " +
                   (at < ours.size() ? Describe(ours[at]) : "none") + ", the model's " +
                   (at < model.size() ? Describe(model[at]) : "none");
        }
    }
    return std::nullopt;
}

// The names whose values differ between two environments.
std::vector<std::string> DifferingNames(const std::map<std::string, std::string>& a,
                                        const std::map<std::string, std::string>& b) {
    // The first loop finds names that are missing from b or have another value there, the second
    // those that b alone has. No name can be added twice this way.
    std::vector<std::string> names;
    for (const auto& [name, value] : a) {
        if (!b.contains(name) || b.at(name) != value) {
            names.push_back(name);
        }
    }
    for (const auto& [name, value] : b) {
        if (!a.contains(name)) {
            names.push_back(name);
        }
    }
    return names;
}

// Reads what `env -0` prints, where a NUL ends each entry, so values holding newlines stay whole.
std::map<std::string, std::string> ParseEnvOutput(std::string_view output) {
    std::map<std::string, std::string> variables;
    while (!output.empty()) {
        const std::size_t end = output.find('\0');
        const std::string_view entry = output.substr(0, end);
        // The first equals sign ends the name and later ones belong to the value: "A=b=c" gives A
        // the value "b=c".
        const std::size_t equals = entry.find('=');
        variables[std::string{entry.substr(0, equals)}] = std::string{entry.substr(equals + 1)};
        // When no NUL is left, the rest was the last entry and is removed whole; otherwise end + 1
        // would wrap to 0 and the loop would never finish.
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    }
    return variables;
}

TEST(GameEnvironmentChild, MatchesTheModel) {
    // Has to stay ahead of the next line: std::getenv returns null for a variable that is not set,
    // and a std::string must not be built from null.
    ZYRN_CHILD_ONLY();
    const std::string case_file = std::getenv(CaseVariable);
    const auto json = nlohmann::json::parse(ReadText(case_file));
    const auto config = LauncherConfig::deserialize(json["config"].dump());
    ASSERT_TRUE(config);
    // The overlay path is in hex because it contains the base folder, whose name may hold bytes
    // that are not UTF-8.
    LaunchInputs inputs{.patch_list = json["patch_list"].get<std::string>(),
                        .app0 = Unhex(json["app0"].get<std::string>()),
                        .overlay = json["overlay"].get<bool>()};
    for (const auto& pair : json["launch_env"]) {
        inputs.launch_env.emplace_back(Unhex(pair[0].get<std::string>()),
                                       Unhex(pair[1].get<std::string>()));
    }
    const fs::path base = Unhex(json["base"].get<std::string>());
    // The launcher's variables are not among the arguments, so they can reach this call only
    // through the process itself. That is why a case needs a child of its own.
    const EnvChanges changes = game_environment(base, *config, inputs);

    // The model gets the same case file the child has read. The keyboard map is not in that file,
    // so it is computed here and handed over ready-made, in hex, as the last argument.
    const auto model =
        RunCaptured({.program = ZYRN_TEST_PYTHON,
                     .args = {ZyrnTest::SourcePath(
                                  "tests/launcher/runner/game_environment_model.py"),
                              case_file, Hex(Launcher::tuner::keyboard_map(*config))}});
    ASSERT_TRUE(model.Success()) << model.stderr_text;
    const auto expected = nlohmann::json::parse(model.stdout_text);
    EnvChanges model_changes;
    // The list is kept in the model's order, since FirstDifference compares by position. A null
    // value means that the variable is removed, as nullopt does on this side.
    for (const auto& change : expected["changes"]) {
        model_changes.emplace_back(Unhex(change[0].get<std::string>()),
                                   change[1].is_null()
                                       ? std::nullopt
                                       : std::optional{Unhex(change[1].get<std::string>())});
    }
    EXPECT_EQ(FirstDifference(changes, model_changes), std::nullopt);

    // The full path is needed because the case's own PATH may be empty, unset or hold just the
    // fake tools. Given no program to start, env prints the environment it received.
    const auto printed =
        RunCaptured({.program = "/usr/bin/env", .args = {"-0"}, .env_changes = changes});
    ASSERT_TRUE(printed.Success()) << printed.stderr_text;
    const auto game = ParseEnvOutput(printed.stdout_text);
    std::map<std::string, std::string> model_game;
    for (const auto& [name, value] : expected["environment"].items()) {
        model_game[Unhex(name)] = Unhex(value.get<std::string>());
    }
    // Compares the whole environment, so a variable that no change mentions has to match as well.
    // Only names are listed on failure; the values are found through the comparison of changes
    // above.
    EXPECT_EQ(DifferingNames(game, model_game), std::vector<std::string>{});

    // The case's hand-written expectations are checked on top of the model, so an error that the
    // code and the model shared would still show up in them.
    for (const auto& variable : json["expect"]) {
        const std::string name = variable[0];
        const auto found = game.find(name);
        if (variable[1].is_null()) {
            // The message reads found->second, which is not valid at the end of the map, but
            // GoogleTest evaluates it only when the check fails, and then found does point to an
            // entry.
            EXPECT_EQ(found, game.end()) << name << " is " << found->second;
        } else {
            // An ASSERT rather than an EXPECT, because the next line reads through found.
            ASSERT_NE(found, game.end()) << name;
            EXPECT_EQ(found->second, Unhex(variable[1].get<std::string>())) << name;
        }
    }
}

// Both prefixes of a setting with one value (nothing: absent).
std::vector<std::pair<std::string, std::optional<std::string>>> Both(
    std::initializer_list<std::pair<std::string, std::optional<std::string>>> settings) {
    // Turns {"FPS_LIMIT", "60"} into ZYRN_FPS_LIMIT and BRENVALE_FPS_LIMIT, both with the value
    // 60, so a case states a setting once and still checks both names.
    std::vector<std::pair<std::string, std::optional<std::string>>> both;
    for (const auto& [x, value] : settings) {
        both.emplace_back("ZYRN_" + x, value);
        both.emplace_back("BRENVALE_" + x, value);
    }
    return both;
}

// The hand-picked cases. Each small helper below returns a function for EnvCase::configure and
// captures its arguments by value, because that function is called long after the helper has
// returned.
std::vector<EnvCase> EdgeCases() {
    // A named size such as 720p must give 1280x720 plus separate width and height, over anything
    // the launcher had. "native" must instead remove all of these variables, including those from
    // the launcher and the launch pairs.
    const auto resolution = [](std::string name) {
        return [name](LauncherConfig& c) { c.render_resolution = name; };
    };
    // With a rate of 0 the limit itself is 0, but the engine rate and the vblank rate are expected
    // to be 60, not 0. Any other rate, such as 144, is expected in all of them.
    const auto fps = [](std::uint32_t rate) {
        return [rate](LauncherConfig& c) { c.target_fps = rate; };
    };
    // Memory and wanted budget, both in MB. With 16384 of memory a budget of 20000 is expected to
    // come down to 15360, while 6144 with 8192 stays as it is. A memory of 0 means unknown, and
    // the wanted 5120 is then kept.
    const auto budget = [](std::uint64_t vram, std::uint64_t configured) {
        return [vram, configured](LauncherConfig& c) {
            c.cached_hardware.vram_mb = vram;
            c.vram_gc_budget_mb = configured;
        };
    };
    // The expected counts step with the threads: 8 give 4 workers and 2 copy threads, 12 give 6
    // and 4, and 16 give 8 and again 4.
    const auto threads = [](std::uint64_t count) {
        return [count](LauncherConfig& c) { c.cached_hardware.cpu_threads = count; };
    };
    // A percentage of 32767, cut to a whole number: 2 gives 0.02 * 32767 = 655.34 and so 655, and
    // 100 gives 32767. With 0 the variable is not touched, so the launcher's 1000 must survive.
    const auto deadzone = [](std::uint32_t percent) {
        return [percent](LauncherConfig& c) { c.deadzone_left = percent; };
    };
    const ZyrnTest::EnvChanges offload_defined{{"__NV_PRIME_RENDER_OFFLOAD", "0"},
                                               {"__GLX_VENDOR_LIBRARY_NAME", "mesa"},
                                               {"__VK_LAYER_NV_optimus", "x"},
                                               {"DRI_PRIME", "0"}};
    // Adds the offload variables to a case whose PATH cannot lead to the fake lspci. Names that
    // the case already sets keep their own value, as insert does not replace them.
    const auto without_lspci = [&](ZyrnTest::EnvChanges env) {
        env.insert(offload_defined.begin(), offload_defined.end());
        return env;
    };
    // Fields must be named in the order EnvCase declares them; those left out keep their defaults.
    // Watch the pairs that differ by little: an empty PATH leaves "{base}/bin:" with its last
    // colon, an unset one gives no colon. A driver variable that is set but empty is kept, while
    // one that is not UTF-8 is treated as unset, so "\xff" becomes 10G. A base folder holding a
    // colon is left out of both search paths, because the colon would split it into two entries.
    std::vector<EnvCase> cases{
        {.name = "720p",
         .configure = resolution("720p"),
         .launcher_env = {{"ZYRN_RENDER_RES", "640x480"}},
         .expect = Both({{"RENDER_RES", "1280x720"},
                         {"INTERNAL_WIDTH", "1280"},
                         {"INTERNAL_HEIGHT", "720"}})},
        {.name = "native removes what the launcher and the script had",
         .configure = resolution("native"),
         .launcher_env = {{"ZYRN_RENDER_RES", "640x480"}, {"BRENVALE_INTERNAL_WIDTH", "640"}},
         .launch_env = {{"ZYRN_INTERNAL_HEIGHT", "480"}},
         .expect = Both({{"RENDER_RES", std::nullopt},
                         {"INTERNAL_WIDTH", std::nullopt},
                         {"INTERNAL_HEIGHT", std::nullopt}})},
        {.name = "FSR with native",
         .configure = [](LauncherConfig& c) { c.fsr_enabled = true; },
         .expect = Both({{"UPSCALER", "none"},
                         {"FSR1", "0"},
                         {"RCAS", "0"},
                         {"FSR_SHARPNESS", "0.0"}})},
        {.name = "FSR at 720p",
         .configure = [](LauncherConfig& c) { c.fsr_enabled = true; c.render_resolution = "720p"; },
         .expect = Both({{"UPSCALER", "fsr"},
                         {"FSR1", "1"},
                         {"RCAS", "1"},
                         {"FSR_SHARPNESS", "0.8"}})},
        {.name = "uncapped",
         .configure = fps(0),
         .expect = Both({{"FPS_LIMIT", "0"},
                         {"ENGINE_FPS", "60"},
                         {"DEFAULT_ENGINE_FPS", "60"},
                         {"VBLANK_HZ", "60"}})},
        {.name = "144 fps",
         .configure = fps(144),
         .expect = Both({{"FPS_LIMIT", "144"},
                         {"ENGINE_FPS", "144"},
                         {"DEFAULT_ENGINE_FPS", "144"},
                         {"VBLANK_HZ", "144"}})},
        {.name = "budget tier", .configure = budget(8192, 6144), .expect = Both({{"GC_BUDGET_MB", "6144"}})},
        {.name = "budget above the tiers",
         .configure = budget(16384, 20000),
         .expect = Both({{"GC_BUDGET_MB", "15360"}})},
        {.name = "budget of unknown memory",
         .configure = budget(0, 5120),
         .expect = Both({{"GC_BUDGET_MB", "5120"}})},
        {.name = "8 threads",
         .configure = threads(8),
         .expect = Both({{"PREP_WORKERS", "4"}, {"COPY_THREADS", "2"}})},
        {.name = "12 threads",
         .configure = threads(12),
         .expect = Both({{"PREP_WORKERS", "6"}, {"COPY_THREADS", "4"}})},
        {.name = "16 threads",
         .configure = threads(16),
         .expect = Both({{"PREP_WORKERS", "8"}, {"COPY_THREADS", "4"}})},
        {.name = "dead zone 2",
         .configure = deadzone(2),
         .expect = {{"SDL_LINUX_JOYSTICK_DEADZONE", "655"}}},
        {.name = "dead zone 100",
         .configure = deadzone(100),
         .expect = {{"SDL_LINUX_JOYSTICK_DEADZONE", "32767"}}},
        {.name = "dead zone 0",
         .configure = deadzone(0),
         .launcher_env = {{"SDL_LINUX_JOYSTICK_DEADZONE", "1000"}},
         .expect = {{"SDL_LINUX_JOYSTICK_DEADZONE", "1000"}}},
        {.name = "driver variables the launcher has",
         .launcher_env = {{"__GL_SHADER_DISK_CACHE_SIZE", "123"},
                          {"__GL_VRR_ALLOWED", ""},
                          {"MESA_SHADER_CACHE_MAX_SIZE", "\xff"},
                          {"__GL_YIELD", "USLEEP"}},
         .expect = {{"__GL_SHADER_DISK_CACHE_SIZE", "123"},
                    {"__GL_VRR_ALLOWED", ""},
                    {"MESA_SHADER_CACHE_MAX_SIZE", "10G"},
                    {"__GL_MaxFramesAllowed", "1"},
                    {"__GL_YIELD", std::nullopt}}},
        {.name = "NVIDIA",
         .launcher_env = {{"__GLX_VENDOR_LIBRARY_NAME", "mesa"}},
         .gpu = "nvidia",
         .expect = {{"__NV_PRIME_RENDER_OFFLOAD", "1"},
                    {"__GLX_VENDOR_LIBRARY_NAME", "mesa"},
                    {"__VK_LAYER_NV_optimus", "NVIDIA_only"},
                    {"DRI_PRIME", std::nullopt}}},
        {.name = "hybrid with NVIDIA",
         .gpu = "nvidia+hybrid",
         .expect = {{"__NV_PRIME_RENDER_OFFLOAD", "1"}, {"DRI_PRIME", std::nullopt}}},
        {.name = "hybrid",
         .gpu = "hybrid",
         .expect = {{"__NV_PRIME_RENDER_OFFLOAD", std::nullopt}, {"DRI_PRIME", "1"}}},
        {.name = "empty LD_PRELOAD",
         .launcher_env = {{"LD_PRELOAD", ""}},
         .expect = {{"LD_PRELOAD", "{base}/bin/lib/libzyrninput.so"}}},
        {.name = "LD_PRELOAD kept behind the library",
         .launcher_env = {{"LD_PRELOAD", "/nowhere/a.so"}},
         .expect = {{"LD_PRELOAD", "{base}/bin/lib/libzyrninput.so:/nowhere/a.so"}}},
        {.name = "LD_PRELOAD that is not UTF-8",
         .launcher_env = {{"LD_PRELOAD", "/nowhere/\xff.so"}},
         .expect = {{"LD_PRELOAD", "{base}/bin/lib/libzyrninput.so"}}},
        {.name = "no input library",
         .launcher_env = {{"LD_PRELOAD", "/nowhere/a.so"}},
         .layout = {.library = false},
         .expect = {{"LD_PRELOAD", "/nowhere/a.so"}}},
        {.name = "empty PATH and LD_LIBRARY_PATH",
         .launcher_env = without_lspci({{"PATH", ""}, {"LD_LIBRARY_PATH", ""}}),
         .gpu = "unknown",
         .expect = {{"PATH", "{base}/bin:"},
                    {"LD_LIBRARY_PATH", "{base}/bin/lib:{base}/bin/gpu:{base}/bin:"}}},
        {.name = "no PATH or LD_LIBRARY_PATH",
         .launcher_env = without_lspci({{"PATH", std::nullopt}}),
         .gpu = "unknown",
         .expect = {{"PATH", "{base}/bin"},
                    {"LD_LIBRARY_PATH", "{base}/bin/lib:{base}/bin/gpu:{base}/bin"}}},
        {.name = "search paths put in front",
         .launcher_env = {{"PATH", "{fake}::/usr/local/bin"}, {"LD_LIBRARY_PATH", "/opt/lib"}},
         .expect = {{"PATH", "{base}/bin:{fake}::/usr/local/bin"},
                    {"LD_LIBRARY_PATH", "{base}/bin/lib:{base}/bin/gpu:{base}/bin:/opt/lib"}}},
        {.name = "no bin folder",
         .launcher_env = {{"LD_LIBRARY_PATH", "/opt/lib"}},
         .layout = {.bin = false, .library = false},
         .expect = {{"PATH", "{fake}"},
                    {"LD_LIBRARY_PATH", "{base}/bin/lib:{base}/bin/gpu:{base}/bin:/opt/lib"}}},
        {.name = "base folder holding a colon",
         .launcher_env = {{"LD_LIBRARY_PATH", "/opt/lib"}},
         .layout = {.folder = "game:base", .library = false},
         .expect = {{"PATH", "{fake}"}, {"LD_LIBRARY_PATH", "/opt/lib"}}},
        {.name = "base folder that is not UTF-8",
         .layout = {.folder = "base\xff", .library = false, .bmp = true},
         .expect = {{"ZYRN_CONFIG", "{base}/zyrn.ini"}}},
        {.name = "script pairs",
         .launcher_env = {{"ZYRN_FPS_LIMIT", "240"}},
         .launch_env = {{"", "empty"},
                        {"A=B", "equals"},
                        {std::string{"N\0UL", 4}, "name"},
                        {"VALUE", std::string{"a\0b", 3}},
                        {"ZYRN_EXTRA", "kept"},
                        {"ZYRN_FPS_LIMIT", "30"}},
         .expect = {{"ZYRN_FPS_LIMIT", "60"},
                    {"ZYRN_EXTRA", "kept"},
                    {"A", std::nullopt},
                    {"VALUE", std::nullopt}}},
        {.name = "overlay",
         .overlay = true,
         .expect = Both({{"MODS_DIR", "{base}/out/overlay"}, {"GAME_DIR", "/games/Skarvald III"}})},
        {.name = "no overlay",
         .launcher_env = {{"ZYRN_MODS_DIR", "/old/mods"}},
         .expect = Both({{"MODS_DIR", std::nullopt}})},
        {.name = "both icons", .layout = {.bmp = true, .png = true},
         .expect = Both({{"WINDOW_ICON", "{base}/zyrn.bmp"}})},
        {.name = "PNG icon", .layout = {.png = true}, .expect = Both({{"WINDOW_ICON", "{base}/zyrn.png"}})},
        {.name = "no icon",
         .launcher_env = {{"ZYRN_WINDOW_ICON", "/old.png"}},
         .expect = {{"ZYRN_WINDOW_ICON", "/old.png"}, {"BRENVALE_WINDOW_ICON", std::nullopt}}},
    };
    return cases;
}

TEST(GameEnvironment, EdgeCasesMatchTheModel) {
    // A failed ASSERT inside RunCase returns from that function alone, so the remaining cases
    // still run.
    for (const EnvCase& env_case : EdgeCases()) {
        RunCase(env_case);
    }
}

// Random settings, machines and launcher environments from a fixed seed.
std::vector<EnvCase> GeneratedCases() {
    // The draws below share this one generator, so adding, removing or moving a draw changes all
    // the values after it. The distributions are not fixed by the C++ standard, so another
    // standard library may produce other cases from the same seed.
    std::mt19937 random{20260522};
    const auto pick = [&random](const auto& choices) {
        // Both ends of the range are included, hence the - 1. The list must not be empty, or its
        // size minus one would wrap around.
        return choices[std::uniform_int_distribution<std::size_t>{0, choices.size() - 1}(random)];
    };
    const auto coin = [&random] { return std::bernoulli_distribution{0.5}(random); };
    const std::vector<std::string> resolutions{"native", "480p", "720p", "800p", "1080p",
                                               "1440p",  "1800p", "2160p", "4K",  "5K"};
    const std::vector<std::uint32_t> rates{0, 30, 50, 60, 144, 240};
    // 0 stands for unknown memory, and 3000 lies between the common sizes around it.
    const std::vector<std::uint64_t> vram{0, 2048, 3000, 4096, 8192, 12288, 16384, 24576};
    const std::vector<std::uint64_t> budgets{1280, 6144, 20000};
    // Neighbours such as 4 and 5, 8 and 9, or 12 and 13 are there to catch a step in the worker
    // counts that is off by one.
    const std::vector<std::uint64_t> cpu_threads{1, 4, 5, 8, 9, 12, 13, 16, 64};
    // Values over 100 are not cut back to 32767: 250 gives 2.5 * 32767 = 81917.5 and so 81917. The
    // last one is the largest a 32-bit number can hold, and its result has to stop at 4294967295.
    const std::vector<std::uint32_t> deadzones{0, 1, 2, 7, 33, 100, 250, 13107200, 13107300,
                                               4294967295};
    const std::vector<DisplayMode> modes{DisplayMode::Borderless, DisplayMode::Fullscreen,
                                         DisplayMode::Windowed};
    const std::vector<std::string> gpus{"none", "nvidia", "hybrid", "nvidia+hybrid"};
    // The kinds of state a launcher variable can be in: absent, empty, ordinary text, bytes that
    // are not UTF-8, and a path.
    const std::vector<std::optional<std::string>> values{std::nullopt, "", "set", "\xff\xfe",
                                                         "/usr/lib/x.so"};
    // Each of these holds the fake folder, as RunCase counts the calls to the fake lspci. They
    // differ in empty entries and in what follows.
    const std::vector<std::string> paths{"{fake}", "{fake}:", ":{fake}", "{fake}:/usr/bin:/bin"};
    // Names that the launcher sets itself, a name with an equals sign and a value with a NUL. The
    // explicit length of 2 keeps that NUL, which would otherwise end the string.
    const std::vector<std::pair<std::string, std::string>> script_pairs{
        {"ZYRN_ASYNC_SHADERS", "0"}, {"ZYRN_FPS_LIMIT", "30"}, {"ZYRN_UPSCALER", "fsr"},
        {"MESA_SHADER_CACHE_MAX_SIZE", "1G"}, {"A=B", "x"}, {"LD_PRELOAD", "/script.so"},
        {"ZYRN_STALE_READBACK", std::string{"1\0", 2}}};

    std::vector<EnvCase> cases;
    for (int i = 0; i < 40; ++i) {
        EnvCase env_case{.name = "generated " + std::to_string(i)};
        // Settings that are not drawn below keep the values from TestConfig.
        LauncherConfig config = TestConfig();
        config.render_resolution = pick(resolutions);
        config.fsr_enabled = coin();
        config.disable_motion_blur = coin();
        config.patch_readbacks = coin();
        config.async_readbacks = coin();
        config.launch_while_compiling_shaders = coin();
        config.target_fps = pick(rates);
        config.vsync = coin();
        config.cached_hardware.vram_mb = pick(vram);
        config.vram_gc_budget_mb = pick(budgets);
        config.dmem_mb = coin() ? 9216 : 12288;
        config.cached_hardware.cpu_threads = pick(cpu_threads);
        config.display_mode = pick(modes);
        config.hide_mouse_cursor = coin();
        config.background_controller_input = coin();
        config.deadzone_left = pick(deadzones);
        config.game_dir = coin() ? "/games/Skarvald III" : "/oyunlar/Çağrı";
        // Captures a copy and replaces the whole configuration that RunCase prepared, so nothing
        // of the earlier one remains.
        env_case.configure = [config](LauncherConfig& c) { c = config; };
        env_case.layout = {.bin = coin(), .library = coin(), .bmp = coin(), .png = coin()};
        // Both flags were drawn independently, but the library lies inside bin and cannot exist
        // without it.
        env_case.layout.library = env_case.layout.library && env_case.layout.bin;
        env_case.gpu = pick(gpus);
        env_case.overlay = coin();
        for (const auto& pair : script_pairs) {
            if (coin()) {
                env_case.launch_env.push_back(pair);
            }
        }
        for (const std::string& name : ControlledVariables) {
            env_case.launcher_env[name] = pick(values);
        }
        // Must come after the loop, which has also drawn a value for PATH; with that value the
        // fake lspci could not be found.
        env_case.launcher_env["PATH"] = pick(paths);
        cases.push_back(std::move(env_case));
    }
    return cases;
}

TEST(GameEnvironment, GeneratedCasesMatchTheModel) {
    // These cases carry no expectations of their own, so the Python model is the only judge of
    // their results.
    for (const EnvCase& env_case : GeneratedCases()) {
        RunCase(env_case);
    }
}

// The dead zone in single precision, step by step, against Python's struct.
TEST(GameEnvironment, DeadzoneFollowsSinglePrecisionSteps) {
    std::vector<std::uint32_t> percents;
    for (std::uint32_t percent = 0; percent <= 3000; ++percent) {
        percents.push_back(percent);
    }
    // Around the largest value below 2^32 and the top of the input range.
    for (std::uint32_t percent = 13107100; percent <= 13107400; ++percent) {
        percents.push_back(percent);
    }
    std::mt19937 random{7};
    for (int i = 0; i < 2000; ++i) {
        // The generator yields full 32-bit numbers, so most of these lie far beyond any real
        // percentage and test the upper limit.
        percents.push_back(random());
    }
    percents.push_back(4294967295u);

    std::string input;
    for (const std::uint32_t percent : percents) {
        input += std::to_string(percent) + "\n";
    }
    const TempDir dir;
    WriteText(dir.Path() / "percents.txt", input);
    // Python calculates in double precision, so packing into four bytes and back rounds each step
    // to single precision. int() then cuts off the fraction. 4294967040 is the largest
    // single-precision value below 2^32, and anything above it is given as 4294967295. One Python
    // process handles the whole list, as starting one for each number would be slow.
    const auto output = RunCaptured(
        {.program = ZYRN_TEST_PYTHON,
         .args = {"-c",
                  "import struct, sys\n"
                  "f32 = lambda x: struct.unpack('<f', struct.pack('<f', x))[0]\n"
                  "for line in open(sys.argv[1]):\n"
                  "    d = f32(f32(f32(int(line)) / f32(100.0)) * f32(32767.0))\n"
                  "    print(4294967295 if d > 4294967040.0 else max(0, int(d)))\n",
                  (dir.Path() / "percents.txt").string()}});
    ASSERT_TRUE(output.Success()) << output.stderr_text;
    std::istringstream expected{output.stdout_text};
    for (const std::uint32_t percent : percents) {
        std::uint64_t value = 0;
        // Results are matched to the percentages by order alone, so the test stops as soon as a
        // number is missing.
        ASSERT_TRUE(expected >> value);
        EXPECT_EQ(joystick_deadzone(percent), value) << percent;
    }
}

} // namespace
