// The main window's dialogs on a started application without a window: the
// veil and the ten windows, the error dialog's requests and report, the
// update notice's states, the key-bind dialog, the release notes, the log
// viewers and the crash diagnosis, driven by pointer clicks.
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/error_dialog.h"
#include "app/headless_ui.h"
#include "app/log_viewer.h"
#include "app/pad_control.h"
#include "app/recording_gui.h"
#include "app/started_app.h"
#include "i18n/i18n.h"
#include "launcher_log.h"
#include "platform/read_file.h"
#include "trophy/trophy_state.h"
#include "ui/interaction.h"
#include "updater/service_addresses.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;
using namespace std::chrono_literals;
using app::CopiedNoticeTime;
using ui::ItemKind;

// VeilDrawn looks for exactly this colour on a fill of the full display size.
constexpr ui::Colour VeilFill = ui::Premultiplied(5, 5, 8, 195);

// Fixture for tests that work like a user: they set a member that opens a dialog, draw frames,
// look for painted texts and click on them. The clock stands still unless a test moves `now`, and
// links and started tools are recorded instead of opened.
class Dialogs : public LauncherTest::StartedAppTest {
protected:
    void SetUp() override {
        StartedAppTest::SetUp();
        app->clocks.monotonic = [this] { return now; };
        app->open_url = [this](const std::string& url) { opened_urls.push_back(url); };
        // Fixed, because many tests compare English titles and labels written out in full.
        app->ui_language = i18n::Language::English;
        tools.Add("xdg-open");
        // Keeps the pointer outside the window, so nothing is hovered until a test moves it.
        headless.MoveTo({-100.0f, -100.0f});
    }

    void Frame() {
        headless.RawFrame([&] { app->Update(gui); });
    }
    // Auto-sized windows and rows against the right edge settle over two
    // frames.
    void Settle() {
        Frame();
        Frame();
    }

    // The `nth` painted text reading `text`, or null.
    const ui::DrawnItem* Text(std::string_view text, std::size_t nth = 0) const {
        // `nth` goes down only at items that match, since the conditions are checked from left to
        // right; 1 therefore means the second match in painting order. The pointer leads into the
        // list of the last frame, so use it before drawing again.
        for (const ui::DrawnItem& item : headless.items) {
            if (item.kind == ItemKind::Text && item.text == text && nth-- == 0) {
                return &item;
            }
        }
        return nullptr;
    }
    bool Shows(std::string_view text) const { return Text(text) != nullptr; }

    void ClickAt(ImVec2 at) {
        headless.ClickThrough(at, [&] { Frame(); });
    }
    void ClickText(std::string_view text, std::size_t nth = 0) {
        // The position is read only after two frames, because a click aimed at a window that is
        // still changing its size could miss.
        Settle();
        const ui::DrawnItem* item = Text(text, nth);
        // ASSERT leaves only this function. The calling test goes on, and its next check will
        // usually fail as well.
        ASSERT_NE(item, nullptr) << "no text " << text;
        ClickAt(item->rect.Centre());
    }

    std::string tr(std::string_view key) const {
        return std::string{i18n::tr(app->ui_language, key)};
    }

    // A top-level window of the last frame other than the page and the veil.
    static bool IsDialog(const ImGuiWindow* window) {
        const std::string_view name = window->Name;
        // The toolkit keeps windows from earlier frames in its list, so Active picks out those of
        // the last one. The Debug prefix is that of the toolkit's own fallback window.
        return window->Active && !(window->Flags & ImGuiWindowFlags_ChildWindow) &&
               !(window->Flags & ImGuiWindowFlags_Tooltip) && name != "##launcher" &&
               name != "##modal_veil" && !name.starts_with("Debug##");
    }

    // The titles of the dialog windows drawn in the last frame, in the order
    // they began.
    static std::vector<std::string> DialogTitles() {
        std::vector<ImGuiWindow*> windows;
        for (ImGuiWindow* window : GImGui->Windows) {
            if (IsDialog(window)) {
                windows.push_back(window);
            }
        }
        // The toolkit's list is in display order, which focus can change. Sorting by the begin
        // order gives the order in which the application drew them.
        std::ranges::sort(windows, {}, &ImGuiWindow::BeginOrderWithinContext);
        std::vector<std::string> titles;
        for (const ImGuiWindow* window : windows) {
            titles.emplace_back(window->Name);
        }
        return titles;
    }

    bool VeilDrawn() const {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        return std::ranges::any_of(headless.items, [&](const ui::DrawnItem& item) {
            return item.kind == ItemKind::Fill && item.colour == VeilFill &&
                   item.rect == ui::Rect{{0.0f, 0.0f}, display};
        });
    }

    // Starts well above the clock's zero, so a test can set times that lie before `now`.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 100s;
    std::vector<std::string> opened_urls;
    LauncherTest::HeadlessUi headless{{1280.0f, 1000.0f}};
    LauncherTest::RecordingGui gui;
};

// Compares the line index with a plain split of the same text, over 200 random texts.
TEST(LogText, LinesMatchASplitOfTheText) {
    // The fixed seed gives the same texts in each run, so a failing round can be repeated.
    std::mt19937 random{7};
    for (int round = 0; round < 200; ++round) {
        // Short and empty lines around the index's 16-byte blocks and its
        // 64-line checkpoints, with or without a final line feed.
        std::string text;
        // From 0 to 299 lines, so an empty text can come up too, as can texts that cross several
        // checkpoints.
        const int lines = static_cast<int>(random() % 300);
        for (int line = 0; line < lines; ++line) {
            text.append(random() % 40, static_cast<char>('a' + line % 26));
            // Each line but the last gets its line feed; the last one gets it about half the time.
            if (line + 1 < lines || random() % 2 == 0) {
                text.push_back('\n');
            }
        }
        std::vector<std::string> expected;
        // The rule that is expected: a final line feed opens one more, empty line. So "a\nb" has
        // two lines, "a\n" has two as well, and an empty text has one.
        for (std::size_t start = 0;;) {
            const std::size_t end = text.find('\n', start);
            expected.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
        const app::LogText log{text};
        ASSERT_EQ(log.LineCount(), expected.size()) << text;
        for (std::size_t line = 0; line < expected.size(); ++line) {
            ASSERT_EQ(log.Line(line), expected[line]) << "line " << line << " of round " << round;
        }
    }
}

// The braces and the percent sign in the details would be changed or dropped if some step used the
// text as a format string.
app::ErrorModal Record(std::string hint) {
    return {.title = "Launch failed", .summary = "The engine stopped.",
            .details = "line 1\nline 2 {} %s", .hint = std::move(hint)};
}

TEST_F(Dialogs, EachMemberOpensItsWindowUnderTheVeil) {
    struct Case {
        const char* title;
        // Sets only the member that belongs to the dialog, so the window must follow from that
        // member alone.
        std::function<void(app::LauncherApp&)> open;
    };
    const std::vector<Case> cases{
        {"Game Folders Found (2 adet)",
         [](auto& a) { a.scan_candidates.emplace(2); }},
        {"Game Not Found", [](auto& a) { a.game_not_found_open = true; }},
        {"Welcome - Skarvald III Setup", [](auto& a) { a.show_first_launch = true; }},
        {"Crash & Error Diagnosis Report",
         [](auto& a) { a.crash_diagnosis.emplace(crash_analyzer::CrashDiagnosis{"t", "d", "s", "l"}); }},
        {"zyrn_log.txt (Skarvald III Engine Log)", [](auto& a) { a.game_log_open = true; }},
        {"launcher_log.txt (Skarvald III Launcher Protokolü)",
         [](auto& a) { a.launcher_log_open = true; }},
        {"An Error Occurred", [](auto& a) { a.error_modal = Record(""); }},
        {"Skarvald III - Dosya Onarımı",
         [](auto& a) { a.update_notice.emplace(updater::UpdateInfo{.is_new = true, .has_missing_files = true}); }},
        {"Launcher Update",
         [](auto& a) { a.update_notice.emplace(updater::UpdateInfo{.is_new = true}); }},
        {"System Up to Date", [](auto& a) { a.update_notice.emplace(); }},
        {"Assign Key / Mouse Button", [](auto& a) { a.binding_capture = 3; }},
        {"Release Notes", [](auto& a) { a.release_notes_open = true; }},
    };
    // Checks the starting point: with nothing open there is neither a veil nor a dialog, so what
    // the cases find comes from their own member.
    Settle();
    EXPECT_FALSE(VeilDrawn());
    EXPECT_TRUE(DialogTitles().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        c.open(*app);
        Settle();
        EXPECT_TRUE(VeilDrawn());
        const std::vector<std::string> titles = DialogTitles();
        // Exactly one window, and the next line needs it to exist.
        ASSERT_EQ(titles.size(), 1u);
        // Emoji are drawn through private characters: compare the words.
        EXPECT_TRUE(titles[0].ends_with(c.title)) << titles[0];
        // Close it again for the next case.
        app->scan_candidates.reset();
        // Closes every dialog whichever case has just run, so that the next one again expects a
        // single title.
        app->game_not_found_open = app->show_first_launch = false;
        app->crash_diagnosis.reset();
        app->game_log_open = app->launcher_log_open = app->release_notes_open = false;
        app->error_modal.reset();
        app->update_notice.reset();
        app->binding_capture = app::NoCapture;
    }
}

TEST_F(Dialogs, AllOpenDialogsAreDrawnInOrderAfterTheVeil) {
    // The members are set in a different order from the one expected below: the release notes are
    // opened first and drawn last. The drawing order is fixed and doesn't depend on what was
    // opened when.
    app->release_notes_open = true;
    app->binding_capture = 0;
    app->error_modal = Record("");
    app->game_log_open = true;
    app->scan_candidates.emplace(1);
    Settle();
    const std::vector<std::string> titles = DialogTitles();
    ASSERT_EQ(titles.size(), 5u);
    EXPECT_TRUE(titles[0].ends_with("Game Folders Found (1 adet)"));
    EXPECT_EQ(titles[1], "zyrn_log.txt (Skarvald III Engine Log)");
    EXPECT_TRUE(titles[2].ends_with("An Error Occurred"));
    EXPECT_TRUE(titles[3].ends_with("Assign Key / Mouse Button"));
    EXPECT_TRUE(titles[4].ends_with("Release Notes"));
    const ImGuiWindow* veil = ImGui::FindWindowByName("##modal_veil");
    ASSERT_NE(veil, nullptr);
    for (ImGuiWindow* window : GImGui->Windows) {
        if (IsDialog(window)) {
            // A later begin order means that each dialog is begun after the veil, not before it.
            EXPECT_GT(window->BeginOrderWithinContext, veil->BeginOrderWithinContext);
        }
    }
}

TEST_F(Dialogs, RetryClosesTheErrorBeforeTheDownloadSoANewFailureOpensItAgain) {
    // The retry button is offered only while the engine isn't available.
    app->engine_available = false;
    app->error_modal = Record("");
    ClickText(tr("retry_with_alt"));
    EXPECT_FALSE(app->error_modal);
    // The download job is handed over by another thread, so the test waits for it to arrive before
    // taking it.
    ASSERT_TRUE(threads->WaitFor([&] { return threads->engine.has_value(); }));
    // The lambda keeps the lock just long enough to move the job out. Sending the result and
    // drawing the next frame then happen without it.
    runner::EngineDownloadJob job = [&] {
        const std::lock_guard lock{threads->mutex};
        return std::move(*threads->engine);
    }();
    EXPECT_TRUE(job.alternative);
    std::move(job.sender).Send(runner::ProvisioningOutcome::Failure("mirror down"));
    Frame();
    // If the click cleared the error only after a new one had been set, this second failure would
    // be lost.
    ASSERT_TRUE(app->error_modal);
    EXPECT_EQ(app->error_modal->details, "mirror down");
}

TEST_F(Dialogs, RetryIsOfferedOnlyWithoutTheEngine) {
    app->error_modal = Record("");
    app->engine_available = true;
    Settle();
    EXPECT_TRUE(Shows(tr("open_log_file")));
    EXPECT_TRUE(Shows(tr("copy_error")));
    EXPECT_TRUE(Shows(tr("close")));
    EXPECT_FALSE(Shows(tr("retry_with_alt")));
}

TEST_F(Dialogs, OpenLogKeepsTheErrorAndOpensTheLauncherLogBesideIt) {
    app->error_modal = Record("");
    const fs::path log = base / "launcher_log.txt";
    // Removes the log, so that the file read below must have been created by the click.
    fs::remove(log);
    ClickText(tr("open_log_file"));
    EXPECT_TRUE(app->error_modal);
    EXPECT_TRUE(app->launcher_log_open);
    std::string content;
    // ReadWholeFile returns an error on failure, so false means that it was read.
    ASSERT_FALSE(Platform::ReadWholeFile(log, content));
    EXPECT_TRUE(content.starts_with("Skarvald III Launcher Log\n"));
    EXPECT_EQ(app->launcher_log_text, launcher_log::read_log(base));
    // xdg-open is started without waiting; give it a moment to record.
    for (int i = 0; i < 100 && tools.Calls().empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(tools.Calls(), std::vector<std::string>{"xdg-open|" + log.string()});
    Settle();
    // The error dialog stays open next to the log window, so two titles are expected.
    EXPECT_EQ(DialogTitles().size(), 2u);
}

TEST_F(Dialogs, CopyPutsTheReportOnTheClipboard) {
    struct Case {
        std::string hint;
        std::string_view ending;
    };
    // The report always has its hint section, and an empty hint is written there as a dash. The
    // dialog itself leaves the hint line out in that case, which the check after the clipboard
    // shows.
    for (const Case& c : {Case{"", "İpucu:\n-"}, Case{"Try again.", "İpucu:\nTry again."}}) {
        app->error_modal = Record(c.hint);
        ClickText(tr("copy_error"));
        const std::string expected = std::string{"Skarvald III Launcher Hata Raporu:\nLaunch failed\n\n"
                                                 "Özet:\nThe engine stopped.\n\n"
                                                 "Detaylar:\nline 1\nline 2 {} %s\n\n"} +
                                     std::string{c.ending};
        EXPECT_EQ(ImGui::GetClipboardText(), expected);
        EXPECT_EQ(Shows("💡 İpucu: Try again."), !c.hint.empty());
        app->error_modal.reset();
        // Lets the notice run out. Until then the button carries the notice's text, and the next
        // round wouldn't find it under its usual label.
        now += CopiedNoticeTime;
    }
}

TEST_F(Dialogs, SecondCopyRestartsTheThreeSecondNotice) {
    app->error_modal = Record("");
    ClickText(tr("copy_error"));
    // One more frame, so that the label is checked in a frame that began after the copy.
    Frame();
    EXPECT_TRUE(Shows(tr("copied_notice")));
    now += 2s;
    ClickText(tr("copied_notice"));
    // This is 4.9 s after the first copy and 2.9 s after the second. The notice is still there, so
    // the second copy must have restarted its time.
    now += 2900ms;
    Frame();
    EXPECT_TRUE(Shows(tr("copied_notice")));
    // At exactly three seconds the notice is already gone: the end of the period isn't part of it.
    now += 100ms; // three seconds after the second copy
    Frame();
    EXPECT_TRUE(Shows(tr("copy_error")));
    EXPECT_FALSE(Shows(tr("copied_notice")));
}

TEST_F(Dialogs, CloseEndsTheErrorDialog) {
    app->error_modal = Record("");
    ClickText(tr("close"));
    EXPECT_FALSE(app->error_modal);
}

// Two flags choose the state. With neither set the launcher is up to date, `is_new` alone offers
// the update, and both together offer the repair, which shows the current version even though a
// newer tag is known.
TEST_F(Dialogs, UpdateNoticeOffersTheButtonsOfItsState) {
    struct Case {
        const char* what;
        updater::UpdateInfo info;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    const std::string current = "🏷️ Mevcut Sürüm:";
    const std::string next = "🏷️ Yeni Sürüm:";
    const std::vector<Case> cases{
        {"missing files",
         {.missing_files = {"a.py", "b.py"}, .latest_tag = "v3.0", .is_new = true, .has_missing_files = true},
         {"Eksik Dosyaları İndir ve Onar", tr("remind_later"), tr("view_on_github"), current,
          "Eksik Dosyalar: a.py, b.py"},
         {tr("close"), tr("btn_update_now"), next}},
        {"up to date",
         {},
         {tr("force_sync"), tr("view_on_github"), tr("close"), current},
         {tr("remind_later"), next}},
        {"new",
         {.latest_tag = "v3.0", .is_new = true},
         {tr("btn_update_now"), tr("remind_later"), tr("view_on_github"), next, "v3.0"},
         {tr("close"), current, tr("force_sync")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the notice while its window is open, so the buttons have to follow the new
        // state without closing in between.
        app->update_notice = c.info;
        Settle();
        for (const std::string& text : c.shown) {
            EXPECT_TRUE(Shows(text)) << text;
        }
        for (const std::string& text : c.hidden) {
            EXPECT_FALSE(Shows(text)) << text;
        }
    }
}

TEST_F(Dialogs, UpdateNoticeShortensLongCommits) {
    // A full commit of 40 digits is cut to its first 7, while one that is already shorter, here 5,
    // is shown whole.
    for (const auto& [commit, shown] : {std::pair{"abcde", "abcde"},
                                        std::pair{"0123456789abcdef0123456789abcdef01234567", "0123456"}}) {
        app->update_notice.emplace(updater::UpdateInfo{.latest_commit = commit});
        Settle();
        EXPECT_TRUE(Shows(tr("latest_commit") + " " + shown)) << commit;
    }
}

TEST_F(Dialogs, UpdateButtonsStartTheSelfUpdateRemindAndOpenTheRepository) {
    const updater::UpdateInfo info{.latest_commit = "abc", .latest_tag = "v3.0", .is_new = true};
    app->update_notice = info;
    ClickText(tr("view_on_github"));
    // The address is built on the configured web base, so the test holds for whichever base is
    // set.
    EXPECT_EQ(opened_urls,
              std::vector<std::string>{updater::service_bases().web + "/halvex/zyrn_launcher"});

    ClickText(tr("btn_update_now"));
    EXPECT_TRUE(app->self_update_running);
    // The update's sender comes from another thread; it must have arrived before the test reads it
    // or sends through it.
    ASSERT_TRUE(threads->WaitFor([&] { return threads->self_update.has_value(); }));
    {
        const std::lock_guard lock{threads->mutex};
        // The job must get the whole notice that the user agreed to, not just its tag.
        EXPECT_EQ(threads->self_update_info, info);
    }
    Settle();
    EXPECT_TRUE(Shows(tr("updating_in_progress")));
    EXPECT_FALSE(Shows(tr("btn_update_now")));
    // The notice stays open during the update, with its button replaced by the progress text.
    EXPECT_TRUE(app->update_notice);

    {
        const std::lock_guard lock{threads->mutex};
        // A failed update ends the running state but leaves the notice open, so the user can still
        // put it off below.
        std::move(*threads->self_update).Send(updater::SelfUpdateOutcome{.success = false, .text = "failed"});
    }
    Settle();
    EXPECT_FALSE(app->self_update_running);
    ClickText(tr("remind_later"));
    EXPECT_FALSE(app->update_notice);
    EXPECT_TRUE(app->update_notice_dismissed);
}

TEST_F(Dialogs, KeyBindChoiceWritesTheBindingAndClosesInTheSameFrame) {
    // The capture holds the number of the control that waits for a key. NoCapture means that the
    // dialog is closed.
    app->binding_capture = static_cast<std::uint8_t>(app::PadControl::DpadUp);
    Settle();
    EXPECT_TRUE(Shows(tr("act_dpad_up")));
    // The label on the button differs from the name that is stored, which is "kpenter".
    const ui::DrawnItem* enter = Text("KP Enter");
    ASSERT_NE(enter, nullptr);
    // The steps of the click are written out here, so that the checks follow the releasing frame
    // directly. A dialog that needed one more frame to store or close would fail.
    headless.MoveTo(enter->rect.Centre());
    Frame();
    headless.Press(true);
    Frame();
    headless.Press(false);
    Frame(); // the release chooses
    EXPECT_EQ(app->config.keyboard_bindings.pad_up, "kpenter");
    EXPECT_EQ(app->binding_capture, app::NoCapture);

    // Every mouse choice stays inside the 540-wide window, the last one too.
    app->binding_capture = static_cast<std::uint8_t>(app::PadControl::DpadDown);
    Settle();
    // Only the key dialog is open, so the first window that passes IsDialog is the right one.
    const auto found = std::ranges::find_if(GImGui->Windows, IsDialog);
    ASSERT_NE(found, GImGui->Windows.end());
    const ImGuiWindow* window = *found;
    for (const std::string_view key : {"mouse_left_btn", "mouse_right_btn", "mouse_middle_btn",
                                       "mouse_side1_btn", "mouse_side2_btn", "mouse_wheel_up",
                                       "mouse_wheel_down"}) {
        const ui::DrawnItem* button = Text(tr(key));
        ASSERT_NE(button, nullptr) << key;
        // Compares the label's right edge with the window's, which catches a row that runs out of
        // the window instead of wrapping.
        EXPECT_LE(button->rect.max.x, window->Pos.x + window->Size.x) << key;
    }
    ClickText(tr("mouse_wheel_down"));
    EXPECT_EQ(app->config.keyboard_bindings.pad_down, "mousewheeldown");

    // Remembered so that cancelling can be shown to close the dialog without touching the binding.
    const std::string before = app->config.keyboard_bindings.triangle;
    app->binding_capture = 0;
    ClickText(std::string{"❌ "} + tr("cancel_btn"));
    EXPECT_EQ(app->binding_capture, app::NoCapture);
    EXPECT_EQ(app->config.keyboard_bindings.triangle, before);
}

TEST_F(Dialogs, ReleaseNotesListEarlierReleases) {
    app->release_notes_open = true;
    // A fetch that is running while there is no list yet shows the loading line instead of older
    // releases.
    app->release_fetch_running = true;
    Settle();
    EXPECT_TRUE(Shows("GitHub üzerinden geçmiş sürüm notları yükleniyor..."));
    EXPECT_TRUE(Shows("🚀 Skarvald III Launcher v2.0 (Güncel Sürüm)"));

    app->release_fetch_running = false;
    // The only release in the list is the one already shown as current. The heading still appears,
    // but the release isn't listed a second time.
    app->release_list.emplace(std::vector<updater::ReleaseInfo>{
        {.tag_name = "v2.0", .name = "Current", .published_at = "2025-01-01"}});
    Settle();
    EXPECT_TRUE(Shows("📦 Önceki GitHub Sürümleri"));
    EXPECT_FALSE(Shows("🏷️ v2.0"));

    // Covers two kinds of entry. A name equal to its tag isn't painted again beside it, and one
    // that differs is. A time of day is cut off the date, while a bare date stays as it is.
    app->release_list.emplace(std::vector<updater::ReleaseInfo>{
        {.tag_name = "v1.9", .name = "v1.9", .published_at = "2024-05-01T12:30:00Z", .body = "Fixes {}"},
        {.tag_name = "v1.8", .name = "Winter", .published_at = "2024-01-02"}});
    Settle();
    EXPECT_TRUE(Shows("🏷️ v1.9"));
    EXPECT_FALSE(Shows("v1.9"));
    EXPECT_TRUE(Shows("2024-05-01"));
    EXPECT_TRUE(Shows("Fixes {}"));
    EXPECT_TRUE(Shows("Winter"));
    EXPECT_TRUE(Shows("2024-01-02"));

    ClickText("🔄 Yenile");
    // Refreshing drops the old list at once and starts a new fetch, so the window goes back to its
    // loading state.
    EXPECT_FALSE(app->release_list);
    EXPECT_TRUE(app->release_fetch_running);
    ClickText(tr("close"));
    EXPECT_FALSE(app->release_notes_open);
}

TEST_F(Dialogs, LogViewersRefreshOpenAndCloseEachOnItsOwn) {
    tools.Add("xdg-open");
    app->game_log_open = true;
    app->game_log_text = "old";
    // The game log's buttons come first: its window is drawn first.
    ClickText(tr("refresh_log"));
    // With no log file to read, refreshing replaces the old text with the unreadable notice and
    // doesn't keep the stale content.
    EXPECT_EQ(app->game_log_text, app::GameLogUnreadable);
    EXPECT_TRUE(app->game_log_open);
    ClickText(tr("open_in_editor"));
    // A tool would be started in the background and recorded a little later, so checking at once
    // could pass too early.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(tools.Calls().empty()); // no zyrn_log.txt: nothing starts

    {
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before the click reads it.
        std::ofstream{base / "zyrn_log.txt"} << "first\nsecond\n";
    }
    ClickText(tr("refresh_log"));
    EXPECT_EQ(app->game_log_text, "first\nsecond\n");
    Frame();
    EXPECT_TRUE(Shows("first"));
    EXPECT_TRUE(Shows("second"));

    // The launcher log's window is drawn over the game log's.
    app->launcher_log_open = true;
    // Both viewers have a close button. The second one painted belongs to the launcher log, and
    // only that window may close.
    ClickText(tr("close"), 1);
    EXPECT_FALSE(app->launcher_log_open);
    EXPECT_TRUE(app->game_log_open);
}

TEST_F(Dialogs, HugeLogDrawsOnlyItsVisibleLines) {
    // 200 MiB. A line here has at most 78 bytes, so that makes well over two million lines, far
    // too many to draw in each frame.
    constexpr std::size_t Bytes = 200u << 20;
    std::string text;
    text.reserve(Bytes);
    for (std::size_t line = 0; text.size() < Bytes; ++line) {
        text.append("log line ").append(std::to_string(line)).append(" ").append(60, 'x').push_back('\n');
    }
    // The text ends with a line feed, so there is one more, empty line after the last one counted.
    const std::size_t lines = static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1;
    // Moved, because a copy would take up the 200 MiB a second time.
    app->game_log_text = std::move(text);
    EXPECT_EQ(app->game_log_text.LineCount(), lines);
    app->game_log_open = true;
    Settle();
    const auto drawn = std::ranges::count_if(headless.items, [](const ui::DrawnItem& item) {
        return item.kind == ItemKind::Text && item.text.starts_with("log line ");
    });
    // The lower limit rules out an empty view; the upper one shows that the number drawn depends
    // on the window's height and not on the length of the log.
    EXPECT_GT(drawn, 10);
    EXPECT_LT(drawn, 100);
    EXPECT_TRUE(Shows("log line 0 " + std::string(60, 'x')));
    // The button row stays below the text.
    const ui::DrawnItem* refresh = Text(tr("refresh_log"));
    ASSERT_NE(refresh, nullptr);
    for (const ui::DrawnItem& item : headless.items) {
        if (item.kind == ItemKind::Text && item.text.starts_with("log line ")) {
            EXPECT_LT(item.rect.min.y, refresh->rect.min.y);
        }
    }
}

TEST_F(Dialogs, CrashWindowShowsTheLogOnRequestAndEndsOnAcknowledge) {
    std::string excerpt;
    // Forty lines make the excerpt taller than the 140 units that its scrolling area may take up.
    for (int i = 0; i < 40; ++i) {
        excerpt.append("excerpt ").append(std::to_string(i)).append("\n");
    }
    app->crash_diagnosis.emplace(
        crash_analyzer::CrashDiagnosis{"Missing library", "A library {} is missing.", "Reinstall.", excerpt});
    Settle();
    EXPECT_TRUE(Shows("Missing library"));
    EXPECT_TRUE(Shows("A library {} is missing."));
    EXPECT_TRUE(Shows("Reinstall."));
    EXPECT_FALSE(Shows(excerpt)); // the section starts closed

    const std::string heading = tr("diagnosis_log");
    ImGuiWindow* window = nullptr;
    // Found by the end of its name, since an emoji drawn through private characters may stand in
    // front of it.
    for (ImGuiWindow* candidate : GImGui->Windows) {
        if (std::string_view{candidate->Name}.ends_with("Crash & Error Diagnosis Report")) {
            window = candidate;
        }
    }
    ASSERT_NE(window, nullptr);
    // The collapsing header is the toolkit's own widget: click it by the
    // text it draws, one line below the solution.
    const ui::DrawnItem* solution = Text("Reinstall.");
    // The header is drawn below the solution text. The offsets 8 + 4 + 10 go past the gap between
    // them and into the header's row.
    ClickAt({solution->rect.min.x + 20.0f, solution->rect.max.y + 8.0f + 4.0f + 10.0f});
    Settle();
    const ui::DrawnItem* shown = Text(excerpt);
    ASSERT_NE(shown, nullptr);
    const ImGuiWindow* scroll = nullptr;
    // The excerpt lies in a child window of the dialog. Active leaves out children that weren't
    // drawn in the last frame.
    for (ImGuiWindow* candidate : GImGui->Windows) {
        if (candidate->ParentWindow == window && candidate->Active &&
            (candidate->Flags & ImGuiWindowFlags_ChildWindow)) {
            scroll = candidate;
        }
    }
    ASSERT_NE(scroll, nullptr);
    EXPECT_LE(scroll->Size.y, 140.0f);
    // The whole excerpt is painted as one text that is taller than its child window, so the rest
    // is reached by scrolling.
    EXPECT_GT(shown->rect.Height(), 140.0f);

    ClickText(tr("diagnosis_ack"));
    EXPECT_FALSE(app->crash_diagnosis);
    Settle();
    EXPECT_TRUE(DialogTitles().empty());
}

// --- The trophy pop-up's own window -------------------------------------------

class TrophyToastWindow : public Dialogs {
protected:
    // The trophy watcher also ends pop-ups, by the real clock: the test's
    // starts from it.
    void SetUp() override {
        Dialogs::SetUp();
        // Replaces the value set by the base fixture. The application's clock reads the member at
        // each call, so it needn't be set up again.
        now = std::chrono::steady_clock::now();
    }

    // `shown_at` may lie in the past, which lets a test start in the middle of the pop-up's life.
    // The lock ends with the function, before a frame takes it.
    void Popup(std::chrono::steady_clock::time_point shown_at) {
        const trophy::TrophyLock lock{*app->trophy_state};
        app->trophy_state->active_popup =
            trophy::ActivePopup{"Wolf Pack", shown_at, 6, trophy::TrophyGrade::Gold};
    }
    // The vertices painted over everything in the main window.
    static int ForegroundVertices() { return ImGui::GetForegroundDrawList()->VtxBuffer.Size; }
};

TEST_F(TrophyToastWindow, StandsBesideTheMonitorsRightEdge) {
    struct Case {
        std::pair<int, int> monitor;
        int x;
    };
    // The window is 380 wide and keeps 10 from the right edge: 2560 - 380 - 10 = 2170 and 1920 -
    // 390 = 1530. A monitor size of zero is placed as if it were 1920 wide.
    for (const Case& c : {Case{{2560, 1440}, 2170}, Case{{1920, 1080}, 1530}, Case{{0, 0}, 1530}}) {
        gui.monitor = c.monitor;
        // The recorder collects overlays from all frames, so it is emptied before each case.
        gui.overlays.clear();
        Popup(now);
        Frame();
        ASSERT_EQ(gui.overlays.size(), 1u);
        const auto& [id, window] = gui.overlays.front();
        EXPECT_EQ(window.title, "Skarvald III Trophy Toast");
        EXPECT_EQ(window.x, c.x) << c.monitor.first;
        EXPECT_EQ(window.y, 24);
        EXPECT_EQ(window.width, 380);
        EXPECT_EQ(window.height, 88);
    }
}

TEST_F(TrophyToastWindow, WhileTheGameRunsOnlyItsOwnWindowShowsIt) {
    // One second in, the pop-up has some opacity, so it would leave vertices if it were painted
    // into the main window.
    Popup(now - 1s); // faded in
    app->game_running = true;
    Frame();
    EXPECT_EQ(gui.overlays.size(), 1u);
    EXPECT_EQ(ForegroundVertices(), 0);
    app->game_running = false;
    Frame();
    // The count runs on over both frames: each drew the pop-up's own window once, and only the
    // second painted it in the main window too.
    EXPECT_EQ(gui.overlays.size(), 2u);
    EXPECT_GT(ForegroundVertices(), 0);
}

TEST_F(TrophyToastWindow, PoisonedLockShowsNothingAndLeavesTheFrame) {
    // The pop-up must be set before the lock is poisoned, because Popup takes that lock itself.
    Popup(now - 1s);
    try {
        const trophy::TrophyLock lock{*app->trophy_state};
        throw std::runtime_error{"holder failed"};
    } catch (const std::runtime_error&) {
    }
    app->error_modal = Record("");
    Settle();
    EXPECT_TRUE(gui.overlays.empty());
    EXPECT_EQ(ForegroundVertices(), 0);
    EXPECT_TRUE(Shows(tr("copy_error"))); // the dialogs still draw
}

TEST_F(TrophyToastWindow, EndsAfterItsTimeAndStopsAskingForFrames) {
    app->page = app::LauncherPage::Trophies; // a page without animations of its own
    Popup(now);
    Frame();
    // Discards the request left by the first frame, so that the next check sees only what later
    // frames ask for.
    ui::TakeRepaintRequest();
    now += 4700ms;
    Frame();
    // After 4.7 s the pop-up is still drawn, for the second time in this test, and goes on asking
    // for frames.
    EXPECT_EQ(gui.overlays.size(), 2u);
    EXPECT_TRUE(ui::TakeRepaintRequest());
    now += 100ms;
    Frame();
    // After 4.8 s no third overlay is added, so this frame ended the pop-up without drawing it
    // once more.
    EXPECT_EQ(gui.overlays.size(), 2u);
    {
        const trophy::TrophyLock lock{*app->trophy_state};
        // The pop-up is removed from the shared state, not merely hidden, and that lets the window
        // come to rest in the next frame.
        EXPECT_FALSE(app->trophy_state->active_popup);
    }
    Frame();
    EXPECT_FALSE(ui::TakeRepaintRequest());
}

} // namespace
