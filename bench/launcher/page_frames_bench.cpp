// One frame of the launcher's main window per page (LauncherApp::update,
// without GL: the toolkit's frame and draw lists only) beside the same
// recorded items painted straight into a draw list in a frame of their own.
// The update should cost at most 1.5 times the straight painting and stay
// under 2 ms. Also reports how long building the launcher's font atlas takes.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include "app/emoji_atlas.h"
#include "app/font_families.h"
#include "app/settings_tab.h"
#include "app/headless_ui.h"
#include "app/launcher_app.h"
#include "app/launcher_fonts.h"
#include "fake_tools.h"
#include "temp_dir.h"

namespace {

using namespace Launcher;

// The benchmarks' page arguments of the settings page's other tabs (the
// settings page itself opens on the graphics tab).
constexpr std::int64_t ControlsTabArgument = 3;
constexpr std::int64_t ShadersTabArgument = 4;
constexpr std::int64_t ModsTabArgument = 5;
constexpr std::int64_t SystemSpecsTabArgument = 6;
constexpr std::int64_t GameLocationTabArgument = 7;

constexpr std::size_t BenchModCount = 200;

// The settings tab of a page argument, none for the pages themselves.
std::optional<std::uint8_t> TabOf(std::int64_t page) {
    switch (page) {
    case ControlsTabArgument:
        return app::SettingsTabControls;
    case ShadersTabArgument:
        return app::SettingsTabShaders;
    case ModsTabArgument:
        return app::SettingsTabMods;
    case SystemSpecsTabArgument:
        return app::SettingsTabSystemSpecs;
    case GameLocationTabArgument:
        return app::SettingsTabGameLocation;
    default:
        return std::nullopt;
    }
}

// A started launcher in a base folder of its own, fake tools on PATH and no
// jobs, past its first launch (no first-launch dialog over the pages), with
// a few trophies unlocked and BenchModCount mods, every third one switched
// off.
struct StartedLauncher {
    StartedLauncher() {
        std::filesystem::create_directories(base);
        app = std::make_unique<app::LauncherApp>(
            gui, base,
            app::JobBodies{.game_scan = [](auto) {},
                           .update_check = [](auto, auto, auto) {},
                           .engine_download = [](auto) {},
                           .release_fetch = [](auto) {}});
        app->show_first_launch = false;
        for (const std::uint32_t id : {0u, 3u, 12u, 21u, 33u}) {
            app->trophy_state->database.trophies[id].unlocked = true;
        }
        for (std::size_t index = 0; index < BenchModCount; ++index) {
            mods::ModInfo mod;
            mod.folder = fmt::format("mod_{:03}_{}", index, index % 4 == 0 ? "blade" : "skin");
            mod.name = fmt::format("Mod {}", index);
            mod.description = "A description of the mod that spans a few words.";
            mod.sample_files = {"a.bin", "b.bin", "c.bin"};
            mod.file_count = index;
            mod.enabled = index % 3 != 0;
            app->mods.push_back(std::move(mod));
        }
    }

    LauncherTest::TempDir dir;
    std::filesystem::path base = dir.Path() / "base";
    LauncherTest::FakeTools tools;
    LauncherTest::ScopedPath path{tools.Bin().string()};
    LauncherTest::HeadlessGui gui;
    std::unique_ptr<app::LauncherApp> app;
};

// A few frames of the page the benchmark's argument names, so that layout
// and animations have settled; the items of the last one.
std::vector<ui::DrawnItem> Settle(benchmark::State& state, StartedLauncher& launcher,
                                  LauncherTest::HeadlessUi& headless) {
    const std::int64_t page = state.range(0);
    const std::optional<std::uint8_t> tab = TabOf(page);
    launcher.app->page = tab ? app::LauncherPage::Settings : static_cast<app::LauncherPage>(page);
    launcher.app->settings_tab = tab.value_or(app::SettingsTabGraphics);
    for (int warm = 0; warm < 3; ++warm) {
        headless.RawFrame([&] { launcher.app->Update(launcher.gui); });
    }
    state.counters["items"] = static_cast<double>(headless.items.size());
    return headless.items;
}

void Update(benchmark::State& state) {
    StartedLauncher launcher;
    LauncherTest::HeadlessUi headless;
    Settle(state, launcher, headless);
    for (auto _ : state) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        launcher.app->Update(launcher.gui);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
}

void StraightPainting(benchmark::State& state) {
    StartedLauncher launcher;
    LauncherTest::HeadlessUi headless;
    const std::vector<ui::DrawnItem> items = Settle(state, launcher, headless);
    for (auto _ : state) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        for (const ui::DrawnItem& item : items) {
            ui::Paint(list, item.View());
        }
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
}

// Building the atlas as the window does: every launcher font family at the
// window's size, every text style at each size it is baked at, and the
// colour emoji in each; the atlas's size in pixels as counters.
void AtlasBuild(benchmark::State& state) {
    const app::FontDefinitions definitions = app::LauncherFontDefinitions();
    const std::vector<ui::EmojiGlyph> emoji = app::TranslationEmoji();
    const std::optional<std::string> emoji_font = app::FindColourEmojiFont();
    int width = 0;
    int height = 0;
    for (auto _ : state) {
        ImFontAtlas atlas;
        const auto families = app::BuildFontFamilies(atlas, definitions, 16.0f);
        const ui::TextFonts text = app::BuildTextFonts(atlas, definitions);
        app::EmojiAtlas glyphs{emoji, emoji_font};
        glyphs.Reserve(atlas, families.at(std::string{app::ProportionalFamily}), 16.0f);
        for (const auto& style : text.by_style) {
            for (const auto& [size, font] : style) {
                glyphs.Reserve(atlas, font, size);
            }
        }
        benchmark::DoNotOptimize(atlas.Build());
        glyphs.Paint(atlas);
        width = atlas.TexWidth;
        height = atlas.TexHeight;
    }
    ui::SetEmojiGlyphs({});
    state.counters["width"] = width;
    state.counters["height"] = height;
}

} // namespace

// Pages: 0 main, 1 settings (graphics tab), 2 trophies, then the settings
// page's tabs: 3 controls, 4 shaders, 5 mods, 6 system specifications, 7
// game location.
BENCHMARK(Update)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);
BENCHMARK(StraightPainting)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);
BENCHMARK(AtlasBuild)->Unit(benchmark::kMillisecond);
