// The system specifications tab: its ratings, advice and budget against a
// Python model written from the rules, the cards as drawn, detection with a
// fake probe tool, and the order of the left-over-process button's steps.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/settings_page_fixture.h"
#include "app/system_specs_tab.h"
#include "platform/child_process.h"
#include "support/tree_paths.h"
#include "system/cpu_grade.h"
#include "test_files.h"
#include "tuner/presets.h"

namespace system_specs_tab_test {

namespace fs = std::filesystem;
using namespace Launcher;
using config::CachedHardware;

// One row of input, given both to the Python model and to the C++ functions, whose answers must
// agree.
struct Case {
    std::string cpu_name;
    std::uint64_t cores;
    std::uint64_t threads;
    std::uint64_t vram_mb;
    std::uint64_t ram_mb;
    std::uint32_t hz;
    // The configured budget, before it is fitted to the card's memory.
    std::uint64_t budget;
    // The configured language code that cpu_rating takes as a string, "auto" included; the other
    // ratings do not use it.
    std::string code;
};

// The rules' edges: the cleaning examples, each class boundary, every row
// of the GPU/VRAM, RAM and refresh tables on both sides, the budget tiers
// and each CPU-line language.
const std::vector<Case> Cases{
    {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", 6, 12, 8192, 16384, 144, 9000, "en"},
    {"Intel(R) Core(TM) i7-8700 CPU", 6, 12, 8191, 8192, 120, 9000, "tr"},
    {"AMD Ryzen 7 5800X 8-Core Processor", 8, 16, 6144, 8191, 119, 9000, "de"},
    {"AMD FX-8350", 8, 8, 6143, 4096, 60, 9000, "es"},
    {"  Weird   CPU   name  ", 6, 6, 4096, 0, 0, 9000, "auto"},
    {"Generic", 4, 8, 4095, 32768, 240, 9000, "en"},
    {"Generic", 4, 4, 0, 8192, 60, 9000, "en"},
    {"Generic", 0, 0, 12288, 8192, 60, 9000, "tr"},
    {"Generic 12-Core", 6, 10, 12289, 8192, 60, 9000, "tr"},
    {"NoSpace-Core", 5, 9, 16384, 8192, 60, 9000, "de"},
    {"Intel Celeron N4000", 16, 32, 2048, 8192, 60, 9000, "es"},
    {"AMD A4-5000 APU", 8, 16, 2049, 8192, 60, 9000, "en"},
    {"Generic", 7, 11, 3072, 8192, 60, 9000, "en"},
    {"Generic", 5, 9, 3073, 8192, 60, 1000, "en"},
};

// Asks the Python model for its answers: the cases go into a JSON file in `scratch`, the script
// gets that file's path, and its standard output is parsed. The caller relies on one answer per
// case, in the same order.
nlohmann::json Model(const std::vector<Case>& cases, const fs::path& scratch) {
    nlohmann::json input = nlohmann::json::array();
    for (const Case& c : cases) {
        // Each inner pair begins with a string, so nlohmann::json builds an object from the list
        // and not an array of arrays. The keys are the names the script reads.
        input.push_back({{"cpu_name", c.cpu_name},
                         {"cpu_cores", c.cores},
                         {"cpu_threads", c.threads},
                         {"vram_mb", c.vram_mb},
                         {"ram_mb", c.ram_mb},
                         {"refresh_rate_hz", c.hz},
                         {"vram_gc_budget_mb", c.budget},
                         {"language_code", c.code}});
    }
    const fs::path file = scratch / "specs_cases.json";
    LauncherTest::WriteText(file, input.dump());
    const auto run = Platform::RunCaptured(
        {.program = ZYRN_TEST_PYTHON,
         .args = {ZyrnTest::SourcePath("tests/launcher/app/system_specs_model.py"),
                  file.string()}});
    // An ASSERT cannot be used in a function that returns a value. After a failed run the parse
    // below throws if the output is not JSON, which also fails the test.
    EXPECT_TRUE(run.Success()) << run.stderr_text;
    return nlohmann::json::parse(run.stdout_text);
}

// A model line: its text (the bulleted translation for a key) and colour.
app::RatingLine Expected(const nlohmann::json& line, i18n::Language language) {
    // `language` matters only for a line with a key; a line with a text is compared exactly as the
    // model wrote it.
    const std::string text = line.contains("key")
                                 ? fmt::format("• {}", i18n::tr(language, line["key"].get<std::string>()))
                                 : line["text"].get<std::string>();
    const auto& rgb = line["colour"];
    return {text, ui::Opaque(rgb[0], rgb[1], rgb[2])};
}

TEST(SystemSpecsRatings, MatchTheModelAtEveryEdge) {
    LauncherTest::TempDir scratch;
    const nlohmann::json expected = Model(Cases, scratch.Path());
    // Stops here on a mismatch, since the loop reads expected[i] without a bounds check.
    ASSERT_EQ(expected.size(), Cases.size());
    for (std::size_t i = 0; i < Cases.size(); ++i) {
        const Case& c = Cases[i];
        const nlohmann::json& model = expected[i];
        // The EXPECTs below let the loop run on after a failure, so each message has to name its
        // case.
        SCOPED_TRACE(fmt::format("{} {}C/{}T vram {} ram {} {} Hz", c.cpu_name, c.cores, c.threads,
                                 c.vram_mb, c.ram_mb, c.hz));
        const CachedHardware hardware{.ram_mb = c.ram_mb,
                                      .cpu_name = c.cpu_name,
                                      .cpu_cores = c.cores,
                                      .cpu_threads = c.threads};
        const system::CpuGrade grade = system::grade_cpu(c.cpu_name, c.cores, c.threads);
        // The model gives the class as a number, so reordering the CpuGrade enumerators breaks
        // this comparison.
        EXPECT_EQ(static_cast<int>(grade), model["class"].get<int>());
        EXPECT_EQ(app::cpu_value_text(hardware), model["cpu_value"].get<std::string>());
        EXPECT_EQ(app::cpu_rating(grade, c.code), Expected(model["cpu_line"], i18n::Language::English));
        EXPECT_EQ(app::gpu_rating(c.vram_mb), Expected(model["gpu_line"], i18n::Language::English));
        EXPECT_EQ(tuner::gc_budget_mb(c.vram_mb, c.budget), model["budget"].get<std::uint64_t>());
        EXPECT_EQ(app::refresh_rating(c.hz), Expected(model["refresh_line"], i18n::Language::English));
        // Only the VRAM and RAM ratings take a UI language; two are tried, so a text fixed in one
        // language would fail.
        for (const i18n::Language language : {i18n::Language::Turkish, i18n::Language::Spanish}) {
            EXPECT_EQ(app::vram_rating(c.vram_mb, language), Expected(model["vram_line"], language));
            EXPECT_EQ(app::ram_rating(c.ram_mb, language), Expected(model["ram_line"], language));
        }
    }
}

class SystemSpecsTab : public LauncherTest::SettingsPageTest {
protected:
    // Puts a known hardware record on the open tab, so that the tests do not depend on the machine
    // they run on. The base SetUp comes first because the lines after it use `app`.
    void SetUp() override {
        SettingsPageTest::SetUp();
        app->settings_tab = app::SettingsTabSystemSpecs;
        // Markup and braces in the name show that it is drawn as it stands, neither interpreted
        // nor used as a format string.
        app->config.cached_hardware = {.gpu_name = "Test GPU <b>{}</b>",
                                       .vram_mb = 12288,
                                       .ram_mb = 16384,
                                       .refresh_rate_hz = 144,
                                       .cpu_name = "Intel(R) Core(TM) i7-8700 CPU",
                                       .cpu_cores = 6,
                                       .cpu_threads = 12};
        app->config.vram_gc_budget_mb = 9000;
        Frame();
        // Dear ImGui takes some sizes from the frame before, so a second frame gives the tests a
        // settled layout.
        Frame();
    }
};

TEST_F(SystemSpecsTab, CardsShowTheRecordWithTheCpuLineInTheConfiguredLanguage) {
    // The two languages differ on purpose: the CPU line must come out in English from
    // config.language while the labels around it are Turkish.
    app->ui_language = i18n::Language::Turkish;
    app->config.language = "en";
    Frame();
    for (const std::string_view text :
         {std::string_view{"Intel Core i7-8700 (6C / 12T)"}, std::string_view{"• Strong (60 FPS Ideal)"},
          std::string_view{"Test GPU <b>{}</b>"}, std::string_view{"• Üst Seviye (Yüksek FPS)"},
          std::string_view{"VRAM Kapasitesi"}, std::string_view{"12288 MB (~12 GB)"},
          std::string_view{"16384 MB (~16 GB)"}, std::string_view{"144 Hz"},
          std::string_view{"• Yüksek Tazeleme (Ultra Akıcı)"},
          std::string_view{"Aktif Güvenli VRAM Bütçesi: 8192 MB (Donanım Limiti: 12288 MB)"},
          app::hardware_advice_text(system::CpuGrade::Good)}) {
        // Exactly one, so a card drawn twice fails as well as a missing one. The sizes in GB are
        // the MB divided by 1024: 12288 gives 12 and 16384 gives 16.
        EXPECT_EQ(TextCount(text), 1u) << text;
    }
    // The other labels follow the UI language.
    EXPECT_EQ(TextCount(tr("cpu")), 1u);
    EXPECT_EQ(TextCount(fmt::format("• {}", tr("ram_safe"))), 1u);
    app->ui_language = i18n::Language::English;
    Frame();
    EXPECT_EQ(TextCount("VRAM Capacity"), 1u);
}

TEST_F(SystemSpecsTab, DetectionStoresAndSavesTheProbedRecord) {
    // The fake probe prints a name and a size in MB separated by a comma; both differ from the
    // record set in SetUp, so old values cannot pass for detected ones.
    tools.Add("nvidia-smi", "Probe Card 9000, 16384\n");
    ClickText("🔄 Donanımı Yeniden Algıla");
    EXPECT_EQ(app->status_message, "Donanım özellikleri başarıyla güncellendi.");
    EXPECT_FALSE(app->status_is_error);
    // Python reads the saved file, so the check does not lean on the launcher's own loader. print
    // puts a space between its two values, hence "Probe Card 9000 16384".
    const auto run = Platform::RunCaptured(
        {.program = ZYRN_TEST_PYTHON,
         .args = {"-c",
                  "import json,sys; h=json.load(open(sys.argv[1],encoding='utf-8'))['cached_hardware']; "
                  "print(h['gpu_name'], h['vram_mb'])",
                  (base / "launcher_config.json").string()}});
    ASSERT_TRUE(run.Success()) << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "Probe Card 9000 16384\n");
    EXPECT_EQ(app->config.cached_hardware.gpu_name, "Probe Card 9000");
    // The next frame shows it.
    Frame();
    EXPECT_EQ(TextCount("Probe Card 9000"), 1u);
}

TEST_F(SystemSpecsTab, DetectionThatCannotBeSavedSaysSo) {
    tools.Add("nvidia-smi", "Probe Card 9000, 16384\n");
    fs::remove(base / "launcher_config.json");
    // A folder under the config file's name makes the save fail whatever the user's permissions,
    // which a read-only file would not do for root.
    fs::create_directory(base / "launcher_config.json");
    ClickText("🔄 Donanımı Yeniden Algıla");
    // Must stop the test when empty, as the next line dereferences the optional.
    ASSERT_TRUE(app->status_message);
    EXPECT_TRUE(app->status_message->starts_with("Error: ")) << *app->status_message;
    EXPECT_TRUE(app->status_is_error);
    EXPECT_EQ(app->config.cached_hardware.gpu_name, "Probe Card 9000"); // kept in memory
}

TEST_F(SystemSpecsTab, LeftoverButtonRestoresTheWindowThenKillsThenEndsTheLoadingScreen) {
    // A copy of the window commands taken at the moment of the kill. Looking at gui.commands only
    // afterwards could not show that the window was restored first.
    std::vector<std::string> commands_at_kill;
    app->kill_game = [&](std::uint32_t pid) {
        killed.push_back(pid);
        commands_at_kill = gui.commands;
    };
    // `sender` lives until the test ends, so the receiver can only be gone because the button
    // dropped it, not because the channel closed.
    auto [sender, receiver] = Platform::MakeChannel<runner::LaunchProgress>();
    app->launch_progress_rx.emplace(std::move(receiver));
    gui.commands.clear();
    // The page as it stands under the loading screen.
    const auto page = [&] { app->draw_page_frame(gui); };
    // The first frame lays the button out so that TextRect can find it. The move, the press and
    // the release then each get a frame of their own, because a Dear ImGui button fires on a
    // release over the item that took the press.
    headless.RawFrame(page);
    headless.MoveTo(TextRect("🛑 Kalan Süreçleri Kapat").Centre());
    headless.RawFrame(page);
    headless.Press(true);
    headless.RawFrame(page);
    headless.Press(false);
    headless.RawFrame(page);
    // One call with pid 0, and no second one from the later frames.
    EXPECT_EQ(killed, std::vector<std::uint32_t>{0});
    EXPECT_EQ(commands_at_kill, (std::vector<std::string>{"normal level", "windowed"}));
    EXPECT_FALSE(app->launch_progress_rx);
    EXPECT_EQ(app->status_message, tr("force_quit_status"));
    EXPECT_FALSE(app->status_is_error);
}

TEST_F(SystemSpecsTab, UpdateButtonStartsACheck) {
    // Clears any check begun earlier; a flag that was already set would let the test pass without
    // the click.
    app->update_check_running = false;
    app->update_check_rx.reset();
    ClickText(tr("check_updates"));
    EXPECT_TRUE(app->update_check_running);
    // A check the user asked for must not be marked silent.
    EXPECT_FALSE(app->update_check_silent);
}

} // namespace system_specs_tab_test
