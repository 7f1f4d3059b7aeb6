// Renders the README's pictures of the launcher: every page and settings tab
// in English, the main page, the graphics and controls tabs and the trophies
// page in Turkish too, and the widget sheet, as PNG files in the folder
// given.
// Run under an X server: launcher_pictures <folder>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/controls_tab.h"
#include "app/launcher_app.h"
#include "app/quiet_app.h"
#include "app/settings_tab.h"
#include "app/screenshot_harness.h"
#include "app/widget_sheet.h"
#include "i18n/i18n.h"

namespace {

using namespace Launcher;
using namespace LauncherTest;

// Returns whether the PNG was written, not whether the run ended well: `written` starts false and
// stays so if the script never gets to its capture step. An error from the run goes to stderr
// only.
bool Render(const std::filesystem::path& file, int width, int height,
            const app::AppFactory& factory) {
    bool written = false;
    const auto error = RunScripted(
        width, height, factory,
        {Steps::Frames{3}, Steps::Seconds{0.3}, Steps::Capture{[&](const Shot& shot) {
             written = WritePng(file, shot.pixels);
         }},
         Steps::Frames{1}});
    if (error) {
        std::fprintf(stderr, "%s\n", error->c_str());
    }
    return written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: launcher_pictures <folder>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    // The launcher starts in a base folder of its own, without its jobs.
    char base_template[] = "/tmp/zyrn-pictures-XXXXXX";
    // mkdtemp replaces the X's in place, so the name must be a writable array, and it holds the
    // real folder only after this call.
    if (::mkdtemp(base_template) == nullptr) {
        return 1;
    }
    const std::filesystem::path base = base_template;
    bool ok = true;
    const auto launcher = [&](i18n::Language language, app::LauncherPage page,
                              std::uint8_t tab = 0) {
        // Render calls this factory after `launcher` has returned, so the parameters are copied.
        // Only `base` is held by reference, which lives until main ends.
        return [&base, language, page, tab](app::GuiContext& gui) {
            auto made = MakeQuietApp(gui, base);
            made->ui_language = language;
            made->page = page;
            made->settings_tab = tab;
            return made;
        };
    };
    for (const auto language : {i18n::Language::Turkish, i18n::Language::English}) {
        const std::string code{i18n::LanguageCode(language)};
        // `&=` doesn't short-circuit: after a picture fails the later ones are still rendered, and
        // the exit code is 1 at the end.
        ok &= Render(out / ("main_page_" + code + ".png"), 1024, 576,
                     launcher(language, app::LauncherPage::Main));
        ok &= Render(out / ("settings_page_" + code + ".png"), 1024, 576,
                     launcher(language, app::LauncherPage::Settings));
        ok &= Render(out / ("controls_tab_" + code + ".png"), 1024, 576,
                     launcher(language, app::LauncherPage::Settings, app::ControlsTab));
        ok &= Render(out / ("trophies_page_" + code + ".png"), 1024, 576,
                     launcher(language, app::LauncherPage::Trophies));
    }
    for (const auto& [file, tab] : {std::pair{"mods_tab_en.png", app::SettingsTabMods},
                                    std::pair{"system_tab_en.png", app::SettingsTabSystemSpecs},
                                    std::pair{"game_location_tab_en.png",
                                              app::SettingsTabGameLocation},
                                    std::pair{"shaders_tab_en.png", app::SettingsTabShaders}}) {
        ok &= Render(out / file, 1024, 576,
                     launcher(i18n::Language::English, app::LauncherPage::Settings, tab));
    }
    ok &= Render(out / "widgets.png", 800, 600,
                 [](app::GuiContext&) { return std::make_unique<WidgetSheet>(); });
    // Must follow the last Render, since each launcher above is made on this folder.
    std::filesystem::remove_all(base);
    return ok ? 0 : 1;
}
