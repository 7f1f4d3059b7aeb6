// The main page's language buttons and running controls, and the settings
// page (tab bar, footer, graphics and shaders tabs and their rows) driven by
// pointer clicks on a started application without a window. The graphics
// rows' effects are checked against a Python model of their tables.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/headless_ui.h"
#include "app/recording_gui.h"
#include "app/setting_rows.h"
#include "app/settings_page_fixture.h"
#include "app/settings_tab.h"
#include "app/settings_window.h"
#include "app/shaders_tab.h"
#include "app/started_app.h"
#include "discord_rpc/main_menu.h"
#include "i18n/i18n.h"
#include "launcher_log.h"
#include "platform/child_process.h"
#include "support/tree_paths.h"
#include "test_files.h"
#include "ui/interaction.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;
using namespace std::chrono_literals;
using config::GraphicPreset;
using ui::ItemKind;
using ui::Opaque;

using SettingsPage = LauncherTest::SettingsPageTest;

// --- Main page ---------------------------------------------------------------

std::string JsonLanguage(const fs::path& file) {
    // Reads the language with Python's own JSON parser, so the check does not depend on the
    // launcher's reader. print ends the line, which is why callers compare with "de\n" and not
    // "de".
    const auto run = Platform::RunCaptured(
        {.program = ZYRN_TEST_PYTHON,
         .args = {"-c", "import json,sys; print(json.load(open(sys.argv[1], encoding='utf-8'))['language'])",
                  file.string()}});
    EXPECT_TRUE(run.Success()) << run.stderr_text;
    return run.stdout_text;
}

// Follows one click on DE through everything it changes: the application's language, the saved
// file, the presence commands in their order, and the code shared with the trophy watcher.
TEST_F(SettingsPage, LanguageButtonSavesTellsPresenceAndWatcherInOrder) {
    app->page = app::LauncherPage::Main;
    app->ui_language = i18n::Language::Turkish;
    Frame();
    // Each click runs the whole change, also for the language already shown;
    // without a watcher the rest still happens.
    for (const bool with_watcher : {true, true, false}) {
        // The first round changes Turkish to German, the second clicks DE while German is already
        // shown, and the third does so with the watcher gone.
        SCOPED_TRACE(with_watcher);
        if (!with_watcher) {
            // Stopped first: a dropped handle would leave the thread running
            // past the test.
            app->trophy_watcher->stop->store(true);
            app->trophy_watcher.reset();
        }
        // The file and the queued commands of the round before are cleared, so what is found after
        // the click was written or sent by that click.
        fs::remove(base / "launcher_config.json");
        Posted();
        ClickText("DE");

        EXPECT_EQ(app->ui_language, i18n::Language::German);
        EXPECT_EQ(app->config.language, "de");
        EXPECT_EQ(JsonLanguage(base / "launcher_config.json"), "de\n");
        const auto posted = Posted();
        // The expected tail is produced by calling show_main_menu on a channel of its own. The
        // test then follows that function's commands without repeating the activity's contents
        // here.
        auto [menu_sender, menu_receiver] = Platform::MakeChannel<discord_rpc::PresenceCommand>();
        discord_rpc::show_main_menu(menu_sender, "de");
        std::vector<discord_rpc::PresenceCommand> expected{discord_rpc::SetLanguage{"de"}};
        while (auto command = menu_receiver.TryReceive()) {
            expected.push_back(std::move(*command));
        }
        // Checked before indexing: the lines below read elements 0 to 2 of both lists.
        ASSERT_EQ(expected.size(), 3u); // SetLanguage, GameStopped, the menu activity
        ASSERT_EQ(posted.size(), expected.size());
        EXPECT_EQ(std::get<discord_rpc::SetLanguage>(posted[0]).language, "de");
        EXPECT_TRUE(std::holds_alternative<discord_rpc::GameStopped>(posted[1]));
        EXPECT_EQ(std::get<discord_rpc::SetActivity>(posted[2]).activity,
                  std::get<discord_rpc::SetActivity>(expected[2]).activity);
        if (with_watcher) {
            // The code is shared with the watcher's thread, so it is read under its mutex. The
            // guard lives to the end of this block.
            const std::lock_guard lock{app->trophy_watcher->language->mutex};
            EXPECT_EQ(app->trophy_watcher->language->code, "de");
        }
        // The next frame is German.
        EXPECT_EQ(TextCount(i18n::tr(i18n::Language::German, "menu_options")) +
                      TextCount(std::string{"⚙️ "} + std::string{i18n::tr(i18n::Language::German, "menu_options")}),
                  1u);
    }
}

TEST_F(SettingsPage, LanguageButtonsShowTheCurrentLanguageAndFlags) {
    app->page = app::LauncherPage::Main;
    app->ui_language = i18n::Language::English;
    Frame();
    // English was set before the frame was painted, so EN is the one label expected in white; the
    // other three use the dimmer grey.
    for (const auto& [label, current] :
         {std::pair{"TR", false}, std::pair{"EN", true}, std::pair{"DE", false}, std::pair{"ES", false}}) {
        SCOPED_TRACE(label);
        const auto text = std::ranges::find_if(headless.items, [label](const auto& item) {
            return item.kind == ItemKind::Text && item.text == label;
        });
        ASSERT_NE(text, headless.items.end());
        EXPECT_EQ(text->colour, current ? Opaque(255, 255, 255) : Opaque(190, 195, 210));
        EXPECT_EQ(text->width, 12.0f);
    }
    // Flag rectangles: 9 in from the button, 16 x 11, centred on it.
    const ui::Rect en = TextRect("EN");
    // The flag is found by the blue of its field. find_if returns the first such fill in paint
    // order, so another item painted earlier in the same colour would be measured instead.
    const auto field = std::ranges::find_if(headless.items, [&](const auto& item) {
        return item.kind == ItemKind::Fill && item.colour == Opaque(1, 33, 105);
    });
    ASSERT_NE(field, headless.items.end());
    EXPECT_EQ(field->rect.Width(), 16.0f);
    EXPECT_EQ(field->rect.Height(), 11.0f);
    EXPECT_EQ(en.min.x - field->rect.min.x, 23.0f); // label 32 in, flag 9 in
    // Half a point of slack, because the flag and the text have different heights and their
    // centres need not fall on the same position.
    EXPECT_NEAR(field->rect.Centre().y, en.Centre().y, 0.5f);
}

// The fixture's kill_game records the process number instead of ending anything, so 4321 need not
// exist. The first click must leave the game running and post no command; the second must end it
// with exactly one kill.
TEST_F(SettingsPage, RunningButtonIgnoresClicksAndForceQuitEndsTheGame) {
    app->page = app::LauncherPage::Main;
    app->game_running = true;
    app->game_pid->store(4321);
    Frame();
    ClickText(tr("play_running"));
    EXPECT_TRUE(app->game_running);
    EXPECT_TRUE(killed.empty());
    EXPECT_TRUE(gui.commands.empty());
    // Drawn dimmed: the text colour scaled by the disabled alpha.
    const auto running = std::ranges::find_if(headless.items, [&](const auto& item) {
        return item.kind == ItemKind::Text && item.text == tr("play_running");
    });
    ASSERT_NE(running, headless.items.end());
    // An enabled text is opaque, with an alpha of 255, so a lower alpha is enough to show the
    // dimming without fixing its amount.
    EXPECT_LT(running->colour.a, 255);

    ClickText(tr("force_quit_btn"));
    EXPECT_FALSE(app->game_running);
    EXPECT_EQ(killed, (std::vector<std::uint32_t>{4321}));
    EXPECT_EQ(app->status_message, tr("force_quit_status"));
}

// --- Tab bar and footer ----------------------------------------------------

TEST_F(SettingsPage, TabButtonsOpenTheirTabAndRestartTheSlideIn) {
    // One button: the icon and the translated key together make its painted text, and `tab` is the
    // value settings_tab must hold after the click. The icon alone does not identify a tab, as
    // three entries share the same one.
    struct Tab {
        std::string_view icon;
        std::string_view key;
        std::uint8_t tab;
    };
    const Tab tabs[] = {{"🎨", "nav_graphics", 0},     {"📦", "nav_mods", 1},
                        {"⚡", "system_specs_title", 2}, {"📁", "nav_game_location", 3},
                        {"🎮", "nav_controls", 4},      {"⚡", "nav_shaders", 5},
                        {"⚡", "nav_shaders", 5}}; // the open tab again
    for (const Tab& tab : tabs) {
        SCOPED_TRACE(tab.key);
        // The clock moves on before each click, so the stamp can equal `now` only if this click
        // set it. That also covers the last entry, where the tab is already open and settings_tab
        // cannot show a change.
        now += 7s;
        ClickText(std::string{tab.icon} + " " + tr(tab.key));
        EXPECT_EQ(app->settings_tab, tab.tab);
        EXPECT_EQ(app->page_changed_at, now);
    }
    now += 1s;
    // Leaving the page must set the stamp too, so the main page gets its own slide-in.
    ClickText("◀  " + tr("menu_back"));
    EXPECT_EQ(app->page, app::LauncherPage::Main);
    EXPECT_EQ(app->page_changed_at, now);
}

TEST_F(SettingsPage, FooterStatusLineVariants) {
    const std::string save = "💾 " + tr("save_apply");
    // The footer is painted after the tab's content, so its save text is the last of them.
    // TextRect counts from 0, which makes the last of n number n - 1.
    const ui::Rect save_text = TextRect(save, TextCount(save) - 1); // the footer's
    struct Case {
        std::optional<std::string> status;
        bool error;
        std::string shown;
        ui::Colour colour;
    };
    // No message, a success and an error. The two shown lines differ in both prefix and colour,
    // and status_is_error chooses between them, not the wording of the message.
    const Case cases[] = {{std::nullopt, false, "", {}},
                          {"Kaydedildi", false, "✅ Kaydedildi", Opaque(134, 239, 172)},
                          {"Error: disk", true, "⚠️ Error: disk", Opaque(255, 140, 140)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        app->status_message = c.status;
        app->status_is_error = c.error;
        Frame();
        // Looks for either prefix, so the empty case also fails on a line that shows a mark
        // without a message.
        const bool any_status = std::ranges::any_of(headless.items, [](const auto& item) {
            return item.kind == ItemKind::Text &&
                   (item.text.starts_with("✅") || item.text.starts_with("⚠️"));
        });
        if (!c.status) {
            EXPECT_FALSE(any_status);
            continue;
        }
        const auto line = std::ranges::find_if(headless.items, [&](const auto& item) {
            return item.kind == ItemKind::Text && item.text == c.shown;
        });
        ASSERT_NE(line, headless.items.end());
        EXPECT_EQ(line->colour, c.colour);
        EXPECT_EQ(line->width, 12.0f);
        // 16 points after the apply button (220 wide at least).
        EXPECT_GT(line->rect.min.x, save_text.max.x + 16.0f);
    }
}

// Opens both log viewers and starts an update check from the footer. Each click goes through the
// painted button, so the texts must be on screen when they are looked up.
TEST_F(SettingsPage, LogButtonsLoadTheirTextsAndOpenTheViewers) {
    struct Case {
        std::optional<std::string> content;
        std::string shown;
    };
    // A missing file and one that is not valid UTF-8 (the byte 0xff never occurs in it) give the
    // same notice. The third text holds %s and {} and must come back unchanged, so it may not pass
    // through a formatter.
    const Case cases[] = {{std::nullopt, "Log dosyası bulunamadı."},
                          {std::string{"bad \xff\xfe bytes"}, "Log dosyası bulunamadı."},
                          {std::string{"[Zyrn] %s {} started\n"}, "[Zyrn] %s {} started\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // Removed in each round, so the first case has no file and the later ones start from their
        // own contents. Removing an absent file is not an error.
        fs::remove(base / "zyrn_log.txt");
        if (c.content) {
            LauncherTest::WriteText(base / "zyrn_log.txt", *c.content);
        }
        ClickText("📝 Oyun Logu");
        EXPECT_TRUE(app->game_log_open);
        EXPECT_EQ(app->game_log_text, c.shown);
        // The viewer's veil keeps the page's buttons from the next click.
        app->game_log_open = false;
    }
    ClickText("📋 Launcher Logu");
    EXPECT_TRUE(app->launcher_log_open);
    // The expected text is read after the click, so the two agree as long as nothing is logged in
    // between.
    EXPECT_EQ(app->launcher_log_text, launcher_log::read_log(base));
    app->launcher_log_open = false;
    ClickText(tr("check_updates"));
    EXPECT_TRUE(app->update_check_running);
}

TEST_F(SettingsPage, AnOpenDialogsVeilKeepsClicksFromThePage) {
    app->game_log_open = true;
    Frame();
    ClickText("📋 Launcher Logu");
    EXPECT_FALSE(app->launcher_log_open);
    // Closing the viewer is enough for the same click to work. The button's text is still among
    // the painted items while the veil covers it, so the lookup succeeds both times and just the
    // effect differs.
    app->game_log_open = false;
    ClickText("📋 Launcher Logu");
    EXPECT_TRUE(app->launcher_log_open);
}

// With s the seconds since the stamp, held between 0 and 0.18, the offset is 6·(1 − s/0.18)².
// Halfway, at 0.09, that is 6·0.25 = 1.5.
TEST(SlideIn, EasesSixPointsAwayOverAFifthOfASecond) {
    using std::chrono::duration_cast;
    using std::chrono::steady_clock;
    // The cast cuts the fraction to whole clock ticks, so the function gets the same type that
    // subtracting two steady_clock times gives.
    const auto at = [](double seconds) {
        return duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds));
    };
    EXPECT_EQ(app::SlideInOffset(at(-1.0)), 6.0f); // a clock before the stamp counts as 0
    EXPECT_EQ(app::SlideInOffset(at(0.0)), 6.0f);
    EXPECT_EQ(app::SlideInOffset(at(0.09)), 1.5f);
    EXPECT_EQ(app::SlideInOffset(at(0.06)), 2.65625f); // 6·(2/3)² = 2.667, in 1/32 steps
    EXPECT_EQ(app::SlideInOffset(at(0.18)), 0.0f);
    EXPECT_EQ(app::SlideInOffset(at(5.0)), 0.0f);
}

TEST_F(SettingsPage, TabContentSlidesInAfterATabChange) {
    // The fixture set the stamp one second back, so this first position is the settled one. With
    // the stamp 90 ms back the same text must stand 1.5 points lower.
    const std::string tag = tr("graphics_header");
    const float settled = TextRect(tag).min.y;
    app->page_changed_at = now - 90ms;
    Frame();
    EXPECT_FLOAT_EQ(TextRect(tag).min.y - settled, 1.5f);
    // The slide needs further frames to finish, so a frame painted during it must ask for a
    // repaint even without input.
    EXPECT_TRUE(ui::TakeRepaintRequest());
}

// --- Graphics tab rows -------------------------------------------------------

TEST(VramProtectionNote, CapsByVideoMemoryTier) {
    // Builds the expected sentence from the card's memory and the cap. The wording is fixed
    // Turkish text and takes no language.
    const auto note = [](std::uint64_t vram, std::uint64_t cap) {
        return fmt::format("🛡️ Donanım Koruması Devrede: Ekran kartınızın kapasitesine ({} MB) göre "
                           "aktif VRAM bütçesi {} MB olarak güvenli şekilde sınırlandırıldı.",
                           vram, cap);
    };
    struct Case {
        std::uint64_t vram;
        std::uint64_t budget;
        std::optional<std::string> shown;
    };
    // Each row is memory, budget and the expected note. The cap is 1280 for 2048, 3072 for 4096,
    // 6144 for 8192 and 8192 for 12288; one megabyte more, 12289, gives 12289 − 1024 = 11265. A
    // budget equal to the cap or below it needs no note, and neither does a card whose memory is
    // recorded as 0.
    const Case cases[] = {
        {4096, 6144, note(4096, 3072)},   {4096, 3072, std::nullopt},
        {4096, 2048, std::nullopt},       {0, 6144, std::nullopt},
        {12289, 20000, note(12289, 11265)}, {12288, 20000, note(12288, 8192)},
        {2048, 1280, std::nullopt},       {1024, 1280, std::nullopt},
        {2048, 2048, note(2048, 1280)},   {8192, 8192, note(8192, 6144)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} / {}", c.vram, c.budget));
        EXPECT_EQ(app::VramProtectionNote(c.vram, c.budget), c.shown);
    }
}

// Uses the pair 4096 and 6144, for which the note is known to exist; the result is dereferenced
// without a check on that account.
TEST_F(SettingsPage, ProtectionNoteIsDrawnUnderTheBudgetRow) {
    app->config.cached_hardware.vram_mb = 4096;
    app->config.vram_gc_budget_mb = 6144;
    Frame();
    const std::string note = *app::VramProtectionNote(4096, 6144);
    const auto drawn = std::ranges::find_if(headless.items, [&](const auto& item) {
        // The note may be broken into several lines, each painted as its own item, so the match is
        // an item that the note starts with. Empty items would match any text and are left out.
        return item.kind == ItemKind::Text && note.starts_with(item.text) && !item.text.empty();
    });
    ASSERT_NE(drawn, headless.items.end());
    EXPECT_EQ(drawn->colour, Opaque(102, 225, 106));
    // The vertical position is bounded by the rows on both sides, so the test holds for any row
    // spacing.
    EXPECT_GT(drawn->rect.min.y, TextRect(tr("vram_budget")).max.y);
    EXPECT_LT(drawn->rect.min.y, TextRect(tr("display_mode")).min.y);
    EXPECT_EQ(app->config.vram_gc_budget_mb, 6144u); // the note changes nothing
}

// The part of the configuration that the model works on. The same function makes the model's input
// and the results compared with its output, so a field left out here is not checked at all.
nlohmann::json ConfigJson(const config::LauncherConfig& config) {
    return {{"render_resolution", config.render_resolution},
            {"fsr_enabled", config.fsr_enabled},
            {"disable_motion_blur", config.disable_motion_blur},
            {"disable_dof", config.disable_dof},
            {"vram_gc_budget_mb", config.vram_gc_budget_mb},
            {"target_fps", config.target_fps},
            {"graphic_preset", config::EnumName(config.graphic_preset)}};
}

// One case for the model: a starting configuration and what the user does.
struct RowCase {
    config::LauncherConfig start;
    // An array whose first element names the action; "preset" and "resolution" carry the chosen
    // value as a second element.
    nlohmann::json action;
};

// Plays 40 cases through the page and collects the configuration after each. The model then works
// out all of them in one run, and the two lists are compared by index.
TEST_F(SettingsPage, PresetResolutionAndFsrRowsFollowTheirTables) {
    const auto with = [](std::string resolution, bool fsr, bool blur_off, bool dof_off,
                         GraphicPreset preset) {
        config::LauncherConfig config;
        config.render_resolution = std::move(resolution);
        config.fsr_enabled = fsr;
        config.disable_motion_blur = blur_off;
        config.disable_dof = dof_off;
        // The budget and the rate are the same in each case, but both are among the compared
        // fields, so an action that changes them, or wrongly leaves them alone, is seen.
        config.vram_gc_budget_mb = 5120;
        config.target_fps = 144;
        config.graphic_preset = preset;
        return config;
    };
    std::vector<RowCase> cases;
    const std::string presets[] = {"UltraLow", "Low", "SteamDeck", "Balanced", "Ultra", "Custom"};
    for (const std::string& preset : presets) {
        // Starting from Custom makes each preset but the last a real change. The other fields
        // start from values chosen here, so what the preset overwrites shows in the result.
        cases.push_back({with("4K", true, false, true, GraphicPreset::Custom), {"preset", preset}});
    }
    // The current preset's entry applies it again.
    cases.push_back({with("4K", false, false, true, GraphicPreset::Low), {"preset", "Low"}});
    for (const std::string resolution : {"480p", "720p", "800p", "native", "1440p", "4K"}) {
        // `off` sets the blur and depth-of-field switches together, which gives four starting
        // states per resolution. The case after this loop adds a fifth in which the two differ,
        // for 6 · 5 = 30 cases in all.
        for (const auto& [fsr, off] : {std::pair{false, false}, std::pair{false, true},
                                       std::pair{true, true}, std::pair{true, false}}) {
            cases.push_back({with("native", fsr, off, off, GraphicPreset::Custom),
                             {"resolution", resolution}});
        }
        cases.push_back({with("native", false, true, false, GraphicPreset::Custom),
                         {"resolution", resolution}});
    }
    // After Low: the switch keeps the preset, the label derives Custom.
    cases.push_back({with("720p", true, true, true, GraphicPreset::Low), {"fsr_switch"}});
    cases.push_back({with("720p", true, true, true, GraphicPreset::Low), {"fsr_label"}});
    cases.push_back({with("480p", true, true, true, GraphicPreset::Custom), {"fsr_label"}});

    // Goes from the enum's name, as used in the cases and returned by EnumName, to the translation
    // key of the entry on screen.
    const std::map<std::string, std::string, std::less<>> preset_keys{
        {"UltraLow", "preset_ultra_low"}, {"Low", "preset_low"}, {"SteamDeck", "preset_steam_deck"},
        {"Balanced", "preset_balanced"},  {"Ultra", "preset_ultra"}, {"Custom", "preset_custom"}};
    // The entries' exact texts. They are clicked by text, so a changed label fails the lookup in
    // ClickText.
    const std::map<std::string, std::string, std::less<>> resolution_entries{
        {"480p", "480p (854x480)"},      {"720p", "720p (1280x720)"},
        {"800p", "800p (1280x800)"},     {"native", "Native 1080p (1920x1080)"},
        {"1440p", "1440p (2560x1440)"},  {"4K", "4K (3840x2160)"}};

    nlohmann::json model_input = nlohmann::json::array();
    std::vector<nlohmann::json> results;
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.action.dump());
        model_input.push_back({{"config", ConfigJson(c.start)}, {"action", c.action}});
        // Replaces the whole configuration, so nothing carries over from the case before. The
        // frame has to follow, because Choose and the click helpers look texts up among the items
        // last painted.
        app->config = c.start;
        Frame();
        const std::string kind = c.action[0];
        if (kind == "preset") {
            Choose(tr("graphic_preset"), tr(preset_keys.at(c.action[1].get<std::string>())));
        } else if (kind == "resolution") {
            Choose(tr("render_resolution"), resolution_entries.at(c.action[1].get<std::string>()));
        } else if (kind == "fsr_label") {
            // The label and the switch are clicked separately because they have different effects
            // on the preset; see the cases above.
            ClickText(tr("fsr_toggle"));
        } else {
            ClickSwitchOf(tr("fsr_toggle"));
        }
        results.push_back(ConfigJson(app->config));
        // The closed preset box shows the preset now held.
        const auto name = std::string{config::EnumName(app->config.graphic_preset)};
        // At least one and not exactly one, since the same words may also be painted elsewhere on
        // the page.
        EXPECT_GE(TextCount(tr(preset_keys.at(name))), 1u);
    }
    const fs::path input = root / "row_cases.json";
    LauncherTest::WriteText(input, model_input.dump());
    // All cases go to Python in one file and one process; starting an interpreter for each of them
    // would be far slower.
    const auto run = Platform::RunCaptured(
        {.program = ZYRN_TEST_PYTHON,
         .args = {ZyrnTest::SourcePath("tests/launcher/app/setting_rows_model.py"),
                  input.string()}});
    ASSERT_TRUE(run.Success()) << run.stderr_text;
    const nlohmann::json model = nlohmann::json::parse(run.stdout_text);
    // An ASSERT, because the loop below indexes the model's answer by the results' size.
    ASSERT_EQ(model.size(), results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], model[i]) << model_input[i].dump();
    }
}

// Changes the rate, budget, blur, depth-of-field and display rows after applying a preset, and
// expects the preset's name to stay. Both labels and switches are clicked, as either can flip a
// row.
TEST_F(SettingsPage, OtherRowsLeaveThePresetAlone) {
    app::apply_graphic_preset(app->config, GraphicPreset::SteamDeck);
    Frame();
    Choose(tr("target_fps"), "120 FPS (120Hz Ultra Akıcı)");
    Choose(tr("vram_budget"), "8192 MB (12-16 GB+ GPU / Yüksek)");
    ClickText(tr("disable_motion_blur"));
    ClickSwitchOf(tr("disable_dof"));
    EXPECT_EQ(app->config.target_fps, 120u);
    EXPECT_EQ(app->config.vram_gc_budget_mb, 8192u);
    EXPECT_FALSE(app->config.disable_motion_blur);
    EXPECT_FALSE(app->config.disable_dof);
    EXPECT_EQ(app->config.graphic_preset, GraphicPreset::SteamDeck);
    Choose(tr("display_mode"), tr("display_windowed"));
    EXPECT_EQ(app->config.display_mode, config::DisplayMode::Windowed);
    // Nothing reached the file.
    EXPECT_FALSE(fs::exists(base / "launcher_config.json") &&
                 config::LauncherConfig::load(base).target_fps == 120u);
}

// A combo box's face is a stock control's: the theme's open look while its
// list is open, the inactive one again once an entry closed it.
TEST_F(SettingsPage, ComboFaceShowsTheOpenLookWhileItsListIsOpen) {
    const Launcher::ui::Rect label = TextRect(tr("graphic_preset"));
    // The same point Choose clicks: 60 to the right of the label's end, at the height of its
    // centre.
    const ImVec2 on_face{label.max.x + 60.0f, label.Centre().y};
    // Finds the box again on each call, because every frame records new items. When no fill with
    // radius 2 lies under the point, an empty item is returned and the colour checks fail.
    const auto face = [&] {
        for (const Launcher::ui::DrawnItem& fill : headless.Of(Launcher::ui::ItemKind::Fill)) {
            if (fill.rect.min.x <= on_face.x && fill.rect.max.x >= on_face.x &&
                fill.rect.min.y <= on_face.y && fill.rect.max.y >= on_face.y && fill.radius == 2.0f) {
                return fill;
            }
        }
        return Launcher::ui::DrawnItem{};
    };
    EXPECT_EQ(face().colour, Launcher::ui::Opaque(22, 24, 34));
    ClickAt(on_face);
    EXPECT_EQ(face().colour, Launcher::ui::Opaque(27, 27, 27));
    // The open look also has a one-point outline. It must lie exactly on the face, and there must
    // be one of it, so an outline drawn twice fails too.
    const auto outlined = std::ranges::count_if(
        headless.Of(Launcher::ui::ItemKind::Stroke), [&](const Launcher::ui::DrawnItem& stroke) {
            return stroke.rect == face().rect && stroke.width == 1.0f &&
                   stroke.colour == Launcher::ui::Opaque(60, 60, 60);
        });
    EXPECT_EQ(outlined, 1);
    // Picking an entry both applies the preset and closes the list, so the face must be back to
    // the first colour without a further click.
    ClickText(tr("preset_low"));
    EXPECT_EQ(app->config.graphic_preset, Launcher::config::GraphicPreset::Low);
    EXPECT_EQ(face().colour, Launcher::ui::Opaque(22, 24, 34));
}

// A value no entry offers, such as one typed into the file by hand, must be shown and kept.
// Drawing the row may not replace it with the nearest entry.
TEST_F(SettingsPage, ValuesNoEntryOffersShowTheirFallbackAndStay) {
    struct Case {
        std::string resolution;
        std::uint32_t fps;
        std::uint64_t budget;
        std::string resolution_text;
        std::string fps_text;
        std::string budget_text;
    };
    // The first row has no matching entry for any value, so 75 is shown as "75 FPS" and 7000 as
    // "7000 MB". In the last, "4k" misses the "4K" entry because case counts, and falls back to
    // the native text, while a rate of 0 is the uncapped entry.
    const Case cases[] = {
        {"1080p", 75, 7000, "Native 1080p (1920x1080)", "75 FPS", "7000 MB"},
        {"native", 30, 1280, "Native 1080p (1920x1080 - Orijinal Kalite)",
         "30 FPS (Konsol Kilidi & Düşük Sistem - Maksimum Kararlılık)",
         "1280 MB (2 GB GPU / Düşük Sistem - PCIe Taşma Korumalı)"},
        {"4k", 0, 8192, "Native 1080p (1920x1080)", "Sınırsız (Uncapped)",
         "8192 MB (12-16 GB+ GPU / Yüksek)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        app->config.render_resolution = c.resolution;
        app->config.target_fps = c.fps;
        app->config.vram_gc_budget_mb = c.budget;
        Frame();
        // Rows aligned to the right take their width from the frame before, so a second frame is
        // needed after the texts have changed.
        Frame();
        for (const std::string& text : {c.resolution_text, c.fps_text, c.budget_text}) {
            EXPECT_EQ(TextCount(text), 1u) << text;
        }
        EXPECT_EQ(app->config.render_resolution, c.resolution);
        EXPECT_EQ(app->config.target_fps, c.fps);
        EXPECT_EQ(app->config.vram_gc_budget_mb, c.budget);
    }
}

// The hint appears only when the wrapper was not found, but the switch has to work in both states.
// The setting is reset in each round, so true always means that this click flipped it.
TEST_F(SettingsPage, GamemodeRowWorksWithoutTheWrapper) {
    for (const bool found : {false, true}) {
        SCOPED_TRACE(found);
        app->gamemode_found = found;
        app->config.use_gamemode = false;
        Frame();
        EXPECT_EQ(TextCount("(Sistemde Gamemode Bulunamadı)"), found ? 0u : 1u);
        ClickSwitchOf(tr("gamemode_toggle"));
        EXPECT_TRUE(app->config.use_gamemode);
    }
}

TEST_F(SettingsPage, BothHideCursorRowsEditOneSetting) {
    const std::string label = tr("hide_mouse_cursor");
    app->config.hide_mouse_cursor = false;
    Frame();
    ASSERT_EQ(TextCount(label), 2u);
    for (const std::size_t row : {0u, 1u}) {
        SCOPED_TRACE(row);
        const bool before = app->config.hide_mouse_cursor;
        // The switch of one row changes the value and the label of the other changes it back. In
        // the second round the rows trade places, so the switch and the label of both rows are
        // tried.
        ClickSwitchOf(label, row);
        EXPECT_NE(app->config.hide_mouse_cursor, before);
        ClickText(label, 1 - row);
        EXPECT_EQ(app->config.hide_mouse_cursor, before);
    }
}

TEST_F(SettingsPage, PresenceLineFollowsTheToggleAndTellsTheWorker) {
    const std::string line =
        fmt::format("🔒 Discord App: Skarvald III: Remastered ({})", config::BuiltInDiscordClientId);
    app->config.discord_rpc_enabled = true;
    Frame();
    EXPECT_EQ(TextCount(line), 1u);
    // Empties the queue, so the size check below counts just the commands of the next click.
    Posted();
    ClickSwitchOf(tr("discord_rpc_toggle"));
    // Counted without painting another frame: the frames ClickThrough ran must already show the
    // change.
    EXPECT_EQ(TextCount(line), 0u);
    auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FALSE(std::get<discord_rpc::SetEnabled>(posted[0]).enabled);
    ClickText(tr("discord_rpc_toggle"));
    EXPECT_EQ(TextCount(line), 1u);
    posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(std::get<discord_rpc::SetEnabled>(posted[0]).enabled);
}

// The first save must reach the file. The second is blocked by a directory in place of the
// settings file, and must then leave the configuration file as it was.
TEST_F(SettingsPage, SaveButtonsSaveOrReportAFailedTuning) {
    const std::string save = "💾 " + tr("save_apply");
    // The graphics tab has two save rows, the footer one more.
    ASSERT_EQ(TextCount(save), 3u);
    app->config.target_fps = 90;
    ClickText(save, 0);
    EXPECT_FALSE(app->status_is_error);
    EXPECT_EQ(config::LauncherConfig::load(base).target_fps, 90u);

    // Read after the successful save, so it holds the rate of 90. An equal text later proves that
    // 144 was not written.
    const std::string before = LauncherTest::ReadText(base / "launcher_config.json");
    fs::remove(base / "zyrn.ini");
    fs::create_directories(base / "zyrn.ini"); // the game's settings cannot be written
    app->config.target_fps = 144;
    ClickText(save, 1);
    ASSERT_TRUE(app->status_message);
    EXPECT_TRUE(app->status_message->starts_with("Error: "));
    EXPECT_TRUE(app->status_is_error);
    EXPECT_EQ(LauncherTest::ReadText(base / "launcher_config.json"), before);
    EXPECT_EQ(app->config.target_fps, 144u); // kept for a later save
    // The message also has to reach the footer, with its warning mark, in the frames of the same
    // click.
    EXPECT_EQ(TextCount("⚠️ " + *app->status_message), 1u);
}

// --- Shaders tab -------------------------------------------------------------

TEST(ShaderBadge, EveryPlaceholderGetsTheCount) {
    // The template repeats its placeholder, and each occurrence takes the same number; a template
    // without one comes back unchanged.
    EXPECT_EQ(app::shader_badge_text("{} of {} ready", 20000), "20000 of 20000 ready");
    EXPECT_EQ(app::shader_badge_text("none", 7), "none");
}

TEST_F(SettingsPage, BadgeAndButtonFollowTheInstalledCount) {
    app->settings_tab = app::SettingsTabShaders;
    // The two counts lie on either side of the limit: 19999 still counts as missing, 20000 as
    // installed.
    for (const std::uint64_t files : {19999u, 20000u}) {
        SCOPED_TRACE(files);
        app->shader_cache_count = files;
        Frame();
        const bool installed = files == 20000;
        const std::string badge = app::shader_badge_text(
            tr(installed ? "shader_installed_badge" : "shader_missing_badge"), files);
        const auto drawn = std::ranges::find_if(headless.items, [&](const auto& item) {
            return item.kind == ItemKind::Text && item.text == badge;
        });
        ASSERT_NE(drawn, headless.items.end());
        EXPECT_EQ(drawn->colour, installed ? Opaque(134, 239, 172) : Opaque(254, 240, 138));
        EXPECT_EQ(TextCount(tr(installed ? "shader_download_btn_update" : "shader_download_btn")), 1u);
        // The other label must be absent, so a page that drew both buttons fails.
        EXPECT_EQ(TextCount(tr(installed ? "shader_download_btn" : "shader_download_btn_update")), 0u);
    }
}

// Follows a download from the click to the new count. The test plays the job's part: it takes the
// sender the started thread handed over and answers with a number.
TEST_F(SettingsPage, DownloadStartsOneJobAndComesBackWithTheNewCount) {
    app->settings_tab = app::SettingsTabShaders;
    app->shader_cache_count = 12;
    Frame();
    const ui::Rect button = TextRect(tr("shader_download_btn"));
    ClickAt(button.Centre());
    ASSERT_TRUE(app->shader_cache_download_running);
    {
        std::unique_lock lock{threads->mutex};
        // The job arrives from another thread, so the test waits for it, for at most five seconds.
        // The predicate also covers a job that arrived before the wait began.
        ASSERT_TRUE(threads->arrived.wait_for(lock, 5s, [&] { return threads->shader_cache.has_value(); }));
        EXPECT_EQ(threads->shader_cache_base, base);
    }
    // The status row replaces the button; a click where it stood does nothing.
    EXPECT_EQ(TextCount(tr("shader_download_btn")), 0u);
    EXPECT_EQ(TextCount(tr("shader_downloading")), 1u);
    // Uses the position kept from before, as the button's text is no longer painted and could not
    // be looked up.
    ClickAt(button.Centre());
    {
        const std::lock_guard lock{threads->mutex};
        // Still one job after the second click. The count is shared with the job's thread and is
        // read under the lock.
        EXPECT_EQ(threads->shader_cache_jobs, 1);
        // Sending uses the sender up, hence the move; the empty optional then shows that no job is
        // waiting.
        std::move(*threads->shader_cache).Send(std::uint64_t{20000});
        threads->shader_cache.reset();
    }
    // This frame takes the result from the channel. One more is painted before the texts are
    // looked up, so they reflect the new count.
    Frame();
    EXPECT_FALSE(app->shader_cache_download_running);
    EXPECT_EQ(app->shader_cache_count, 20000u);
    Frame();
    EXPECT_EQ(TextCount(tr("shader_download_btn_update")), 1u);
    EXPECT_EQ(TextCount(tr("shader_downloading")), 0u);
}

TEST_F(SettingsPage, DownloadWhoseThreadCannotStartLeavesTheJobIdle) {
    app->settings_tab = app::SettingsTabShaders;
    Frame();
    const ui::Rect button = TextRect(tr("shader_download_btn"));
    {
        // Held just for the click. Its destructor puts the default thread attributes back before
        // the checks, so threads started later are not affected.
        const LauncherTest::ThreadsCannotStart no_threads;
        ClickAt(button.Centre());
    }

    EXPECT_FALSE(app->shader_cache_download_running);
    // Neither the running flag nor the receiver may remain. Either one left behind would make the
    // page wait for a job that never began.
    EXPECT_FALSE(app->shader_cache_download_rx);
    ASSERT_TRUE(app->status_message);
    // This path uses the Turkish prefix, unlike the failed saves, which start with "Error: ".
    EXPECT_TRUE(app->status_message->starts_with("Hata: "));
    EXPECT_TRUE(app->status_is_error);
    {
        const std::lock_guard lock{threads->mutex};
        EXPECT_EQ(threads->shader_cache_jobs, 0);
    }
    // Takes the pointer off the button, so the next frame is painted without hover.
    headless.MoveTo({-100.0f, -100.0f});
    Frame();
    EXPECT_EQ(TextCount(tr("shader_download_btn")), 1u); // the button is back
}

// Flips the preview with one switch, then checks the second switch's label in each language by
// clicking it.
TEST_F(SettingsPage, RageMeterSwitchChangesThePreviewInTheSameFrame) {
    app->settings_tab = app::SettingsTabShaders;
    app->config.show_shader_compile_rage_meter = false;
    Frame();
    EXPECT_EQ(TextCount("🎮 Konsol Tarzı Açılış Ekranı (pic1.png)"), 1u);
    ClickSwitchOf(tr("show_shader_rage_meter"));
    EXPECT_TRUE(app->config.show_shader_compile_rage_meter);
    // No frame is painted between the click and this check, so the old preview must already be
    // gone in the frames the click ran.
    EXPECT_EQ(TextCount("🎮 Konsol Tarzı Açılış Ekranı (pic1.png)"), 0u);
    EXPECT_TRUE(std::ranges::any_of(headless.items, [](const auto& item) {
        // The start and a phrase are matched separately, which leaves the text between them open.
        return item.kind == ItemKind::Text && item.text.starts_with("⚔️") &&
               item.text.find("Shader Yükleme Ekranı (Aktif)") != std::string::npos;
    }));
    for (const auto language : {i18n::Language::Turkish, i18n::Language::English,
                                i18n::Language::German, i18n::Language::Spanish}) {
        app->ui_language = language;
        Frame();
        const std::string label = language == i18n::Language::Turkish   ? "Shader'lar Derlenirken Oyun Açılsın"
                                  : language == i18n::Language::English ? "Launch Game While Compiling Shaders"
                                  : language == i18n::Language::German
                                      ? "Spiel während Shader-Kompilierung starten"
                                      : "Iniciar Juego Mientras se Compilan los Shaders";
        // The value is not reset between languages, so each round compares with what it found.
        // After four clicks the setting is back where it began.
        const bool before = app->config.launch_while_compiling_shaders;
        ClickText(label);
        EXPECT_NE(app->config.launch_while_compiling_shaders, before);
    }
}

} // namespace
