// The mods tab on a started application: counts and the empty state, the
// switches and name clicks with what they write (read back by Python's
// json), the kind icons, the replaced-files line, refresh and the folder
// button's detached xdg-open.
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/mods_tab.h"
#include "app/settings_page_fixture.h"
#include "platform/child_process.h"
#include "test_files.h"

namespace mods_tab_test {

namespace fs = std::filesystem;
using namespace Launcher;
using LauncherTest::WriteText;

// Drives the mods tab on a live application object. A test writes mod folders under base, has them
// scanned by Rescan or the refresh button, clicks, and then compares the drawn items in
// headless.items, the fields of app and the JSON on disk. Order matters: a folder from AddMod is
// unknown to app->mods until a scan, and a field set by hand is drawn only by a later frame. The
// functions that build icons and texts are tested without the fixture.
class ModsTab : public LauncherTest::SettingsPageTest {
protected:
    void SetUp() override {
        // The base set-up comes first because app is used right after it. The frame at the end
        // lets a test look up the tab's texts straight away.
        SettingsPageTest::SetUp();
        app->settings_tab = app::SettingsTabMods;
        Frame();
    }

    // A mod folder with mod.json and `files` content files.
    void AddMod(const std::string& folder, const std::string& name, int files) {
        const fs::path dir = base / "mods" / folder;
        fs::create_directories(dir);
        // Doubled braces come out as single JSON braces. The name goes in unescaped, so it must
        // hold no quote or backslash.
        WriteText(dir / "mod.json",
                  fmt::format(R"({{"name":"{}","author":"Ayla","version":"v2.1"}})", name));
        for (int i = 0; i < files; ++i) {
            WriteText(dir / fmt::format("file{}.bin", i), "x");
        }
    }

    // Bypasses the refresh button, so no click is involved. Each mod's enabled state comes from
    // config.disabled_mods, which a test must therefore set before calling this.
    void Rescan() {
        app->mods = mods::scan_mods(base, app->config.disabled_mods);
        Frame();
        Frame();
    }

    // The "disabled" list of mods_config.json, as Python's json reads it.
    std::string SavedDisabled() {
        // The path travels as sys.argv[1], so it needs no quoting inside the Python code. A
        // missing 'disabled' key or broken JSON ends Python with an error, which the check on
        // Success reports. json.dumps separates with a comma and a space and print adds a newline,
        // hence expected texts such as ["beta", "zeta"] plus \n.
        const auto run = Platform::RunCaptured(
            {.program = ZYRN_TEST_PYTHON,
             .args = {"-c",
                      "import json,sys; print(json.dumps(json.load(open(sys.argv[1], "
                      "encoding='utf-8'))['disabled']))",
                      (base / "mods_config.json").string()}});
        EXPECT_TRUE(run.Success()) << run.stderr_text;
        return run.stdout_text;
    }

    // The icon is chosen from the folder and not from the displayed name, so both are needed to
    // rebuild the drawn label.
    std::string NameLabel(std::string_view folder, std::string_view name) {
        return fmt::format("{} {}", app::mod_kind_icon(folder), name);
    }
};

TEST_F(ModsTab, NoModsShowsZeroCountsTheEmptyStateAndTheNote) {
    const ui::Rect summary = TextRect(app::mods_summary_text(tr("mods_count_summary"), 0, 0, 0));
    // The literal pins the finished Turkish line, which the lookup above, built from tr itself,
    // cannot do.
    EXPECT_EQ(TextCount("Yüklü Mod: 0 | Aktif: 0 | Devre Dışı: 0"), 1u);
    const ui::Rect empty = TextRect(fmt::format("📦 {}", tr("mods_empty_title")));
    const ui::Rect desc = TextRect(tr("mods_empty_desc"));
    // y grows downwards, so a top edge greater than the other's bottom edge means wholly below it.
    EXPECT_GT(empty.min.y, summary.max.y);
    EXPECT_GT(desc.min.y, empty.max.y);
    bool note_below = false;
    for (const ui::DrawnItem& item : headless.items) {
        note_below |= item.kind == ui::ItemKind::Text && item.text.starts_with("💡 Bilgi:") &&
                      item.rect.min.y > desc.max.y;
    }
    EXPECT_TRUE(note_below);
}

TEST_F(ModsTab, CountsAndRefreshStatus) {
    AddMod("alpha", "Alpha", 1);
    AddMod("beta", "Beta", 1);
    AddMod("gamma", "Gamma", 1);
    // Set before the click so that the refresh has to apply it: 3 installed less 1 disabled leaves
    // 2 active.
    app->config.disabled_mods = {"beta"};
    ClickText(tr("mods_refresh"));
    ASSERT_EQ(app->mods.size(), 3u);
    EXPECT_EQ(app->status_message, fmt::format("{} (3 mod)", tr("mods_refresh")));
    EXPECT_EQ(app->status_message, "🔄 Yenile (3 mod)");
    EXPECT_FALSE(app->status_is_error);
    EXPECT_EQ(TextCount("Yüklü Mod: 3 | Aktif: 2 | Devre Dışı: 1"), 1u);
    EXPECT_EQ(TextCount(tr("mods_status_active")), 2u);
    EXPECT_EQ(TextCount(tr("mods_status_disabled")), 1u);
}

TEST_F(ModsTab, OffOnOffKeepsOneCopyAndEnableRemovesHandWrittenDuplicates) {
    AddMod("alpha", "Alpha", 1);
    AddMod("beta", "Beta", 1);
    Rescan();
    const std::string alpha = NameLabel("alpha", "Alpha");
    ClickSwitchOf(alpha);
    EXPECT_EQ(SavedDisabled(), "[\"alpha\"]\n");
    EXPECT_EQ(app->status_message, "'alpha' modu devre dışı bırakıldı");
    ClickSwitchOf(alpha);
    EXPECT_EQ(SavedDisabled(), "[]\n");
    EXPECT_EQ(app->status_message, "'alpha' modu aktif edildi");
    ClickSwitchOf(alpha);
    EXPECT_EQ(SavedDisabled(), "[\"alpha\"]\n");
    // The list in memory must match the file after off, on, off; a second "alpha" here would mean
    // that disabling had piled up entries.
    EXPECT_EQ(app->config.disabled_mods, std::vector<std::string>{"alpha"});

    // Copies written into the file by hand all go on enable; the others keep
    // their order.
    app->config.disabled_mods = {"alpha", "beta", "alpha", "zeta", "alpha"};
    // The switch flips the state the mod has now, so the scan must first mark alpha as disabled
    // for the click to mean enable.
    Rescan();
    ClickSwitchOf(alpha);
    // All three copies of alpha are gone. zeta has no folder under mods, yet its entry stays.
    EXPECT_EQ(SavedDisabled(), "[\"beta\", \"zeta\"]\n");
    EXPECT_TRUE(app->mods[0].enabled);
}

TEST_F(ModsTab, NameClickActsLikeTheSwitchInTheSameFrame) {
    AddMod("alpha", "Alpha", 1);
    Rescan();
    const std::string label = NameLabel("alpha", "Alpha");
    const ui::Rect name = TextRect(label);
    const auto colour_of_name = [&] {
        for (const ui::DrawnItem& item : headless.items) {
            if (item.kind == ui::ItemKind::Text && item.text == label) {
                return item.colour;
            }
        }
        return ui::Colour{};
    };
    EXPECT_EQ(colour_of_name(), ui::Opaque(255, 255, 255));
    // Move, press and release each get their own frame by hand, so the test can inspect the very
    // frame in which the click takes effect.
    headless.MoveTo(name.Centre());
    Frame();
    headless.Press(true);
    Frame();
    headless.Press(false);
    Frame(); // the click lands here
    EXPECT_EQ(SavedDisabled(), "[\"alpha\"]\n");
    EXPECT_EQ(app->status_message, "'alpha' modu devre dışı bırakıldı");
    EXPECT_FALSE(app->mods[0].enabled);
    // That frame still drew the state it started with; the next one follows.
    EXPECT_EQ(colour_of_name(), ui::Opaque(255, 255, 255));
    EXPECT_EQ(TextCount(tr("mods_status_active")), 1u);
    Frame();
    EXPECT_EQ(colour_of_name(), ui::Opaque(160, 165, 175));
    EXPECT_EQ(TextCount(tr("mods_status_disabled")), 1u);
}

TEST_F(ModsTab, SwitchThatCannotBeSavedIsReportedAsAnError) {
    AddMod("alpha", "Alpha", 1);
    Rescan();
    for (const char* file : {"mods_config.json", "launcher_config.json"}) {
        SCOPED_TRACE(file);
        fs::remove(base / file);
        // A directory in the file's place makes the save fail. Whatever file was there is removed
        // first, as its name must be free. Either of the two files failing alone has to be
        // reported.
        fs::create_directory(base / file);
        ClickSwitchOf(NameLabel("alpha", "Alpha"));
        ASSERT_TRUE(app->status_message);
        EXPECT_TRUE(app->status_message->starts_with("Error: ")) << *app->status_message;
        EXPECT_TRUE(app->status_is_error);
        // Clears the path again, so the second round fails through its own file alone.
        fs::remove(base / file);
    }
}

TEST_F(ModsTab, CardsOutOfSightAreSkippedButKeepTheirPlace) {
    constexpr int Count = 60;
    for (int i = 0; i < Count; ++i) {
        AddMod(fmt::format("mod{:02}", i), fmt::format("Mod {:02}", i), 0);
    }
    Rescan();
    // Each enabled card that is drawn shows this label once, so the count stands for the cards
    // drawn.
    const std::size_t drawn = TextCount(tr("mods_status_active"));
    EXPECT_GT(drawn, 5u);
    EXPECT_LT(drawn, static_cast<std::size_t>(Count));
    EXPECT_EQ(TextCount(NameLabel("mod59", "Mod 59")), 0u);
    // The window is found by part of its name, as ImGui builds a child window's full name from its
    // parent's. The new position takes effect in a following frame and is clamped to the content,
    // so 100000 simply means the end.
    const auto scroll_to = [](float y) {
        for (ImGuiWindow* window : GImGui->Windows) {
            if (std::string_view{window->Name}.find("settings_scroll") != std::string_view::npos) {
                ImGui::SetScrollY(window, y);
            }
        }
    };
    scroll_to(100000.0f);
    Frame();
    Frame();
    // The last card is drawn at the bottom and still answers its switch.
    ClickSwitchOf(NameLabel("mod59", "Mod 59"));
    EXPECT_EQ(SavedDisabled(), "[\"mod59\"]\n");
    // Back at the top the first card is where it was.
    const ui::Rect first_before = [&] {
        scroll_to(0.0f);
        Frame();
        Frame();
        return TextRect(NameLabel("mod00", "Mod 00"));
    }();
    scroll_to(100000.0f);
    Frame();
    scroll_to(0.0f);
    Frame();
    Frame();
    // Compared exactly: going to the end and back must not shift the first card, so skipped cards
    // have to take up the same height as drawn ones.
    EXPECT_EQ(TextRect(NameLabel("mod00", "Mod 00")).min.y, first_before.min.y);
}

TEST(ModKindIcon, FirstMarkerWinsAfterLowerCasing) {
    // The first row contains both "cj" and "blade" and gets the icon of "cJ", not that of
    // "BladeMaster". A folder with no marker, such as "textures", gets the box.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Blade_CJ_pack", "🦸♂️"}, {"cJ", "🦸♂️"},      {"BladeMaster", "⚔️"},
        {"Costume-Skin", "🎭"},    {"red_SKIN", "🎭"}, {"textures", "📦"},
    };
    for (const auto& [folder, icon] : cases) {
        EXPECT_EQ(app::mod_kind_icon(folder), icon) << folder;
    }
}

TEST(ModFilesText, CountThenExamplesWhenThereAreAny) {
    mods::ModInfo mod;
    mod.file_count = 12;
    // The braces in "b {}.bin" must come out as they are, not be taken for a placeholder. The 12
    // comes from file_count, not from the three samples.
    mod.sample_files = {"a.bin", "b {}.bin", "c.bin"};
    EXPECT_EQ(app::mod_files_text("Değiştirilen dosyalar", mod),
              "🎯 Değiştirilen dosyalar: 12 (örn. a.bin, b {}.bin, c.bin)");
    mod.sample_files.clear();
    EXPECT_EQ(app::mod_files_text("Files replaced", mod), "🎯 Files replaced: 12");
}

TEST(ModsSummaryText, FillsPlaceholdersInOrderAndKeepsFewer) {
    EXPECT_EQ(app::mods_summary_text("{} | {} | {}", 7, 5, 2), "7 | 5 | 2");
    // A text with fewer placeholders is no error: 7 and 5 are filled in and the 2 is dropped.
    EXPECT_EQ(app::mods_summary_text("{} of {}", 7, 5, 2), "7 of 5");
    EXPECT_EQ(app::mods_summary_text("none", 7, 5, 2), "none");
}

TEST_F(ModsTab, OpenFolderCreatesItAndDoesNotWaitForXdgOpen) {
    // The fake holds on until the test lets it go (or a few seconds pass).
    const fs::path release = root / "release";
    const fs::path finished = root / "finished";
    // The script polls for the release file and creates the finished file as its last act. The
    // limit of 3000000 passes ends it even if the test stops before releasing it.
    tools.Add("xdg-open", {}, 0,
              fmt::format("i=0; while [ ! -e '{}' ] && [ $i -lt 3000000 ]; do i=$((i+1)); done; : > '{}'",
                          release.string(), finished.string()));
    ClickText(fmt::format("📂 {}", tr("mods_open_folder")));
    EXPECT_FALSE(fs::exists(finished)); // the click came back while it still ran
    EXPECT_TRUE(fs::is_directory(base / "mods"));
    WriteText(release, "");
    // Waits at most 500 x 10 ms, about 5 s, and stops as soon as the fake has finished.
    for (int i = 0; i < 500 && !fs::exists(finished); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_EQ(tools.Calls(), std::vector<std::string>{"xdg-open|" + (base / "mods").string()});
}

} // namespace mods_tab_test
