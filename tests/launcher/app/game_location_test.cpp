// The game location tab and its three dialogs, in the main window's own
// dialog windows, on a started application: the folder line, the scan with
// its spinner and results, the not-found note, fake zenity answering and
// cancelling (and the own picker without it), the Python and engine rows in
// each state, and both first-launch answers. Python's json reads what was
// saved.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/settings_page_fixture.h"
#include "platform/child_process.h"
#include "test_files.h"

namespace game_location_test {

namespace fs = std::filesystem;
using namespace Launcher;
using LauncherTest::WriteText;
using scanner::GameCandidate;

// A folder the game-folder test accepts.
void MakeGame(const fs::path& folder) {
    // Missing parent folders are created too, so a nested path such as home/Games/Skarvald needs
    // no preparation.
    fs::create_directories(folder / "sce_sys");
    fs::create_directories(folder / "sce_module");
    WriteText(folder / "eboot.bin", std::string(1000000, 'e'));
    WriteText(folder / "sce_sys" / "param.sfo", std::string(100, 'p'));
}

// Opens the game location tab and gives the tests their shared steps. Background jobs do not
// finish by themselves here: a started job leaves its sender in threads, and the test decides when
// and with what result to answer. A test therefore waits for the sender, sends under the mutex,
// clears the slot and runs a frame so that the application takes the result.
class GameLocation : public LauncherTest::SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        app->settings_tab = app::SettingsTabGameLocation;
        // The tab is chosen before these frames, so the first click of a test finds this page
        // already painted.
        Frame();
        Frame();
    }

    // Frames until what is painted stops moving: a dialog window opened or
    // changed takes a few frames to fit its wrapped texts and come to rest
    // at the centre.
    void Settle() {
        // Compares each frame with the one before, by the number of items, their kinds and their
        // rectangles. Texts are not compared, so a new text in an unchanged rectangle counts as
        // settled. After ten frames without a match the test is marked as failed but goes on.
        for (int frame = 0; frame < 10; ++frame) {
            const std::vector<ui::DrawnItem> before = headless.items;
            Frame();
            if (std::ranges::equal(before, headless.items, [](const auto& a, const auto& b) {
                    return a.kind == b.kind && a.rect.min.x == b.rect.min.x &&
                           a.rect.min.y == b.rect.min.y && a.rect.max.x == b.rect.max.x &&
                           a.rect.max.y == b.rect.max.y;
                })) {
                return;
            }
        }
        ADD_FAILURE() << "the frame did not settle";
    }

    // A key of launcher_config.json as Python's json reads it.
    std::string Saved(std::string_view key) {
        // The value comes back as JSON with the newline print adds: a string keeps its quotes and
        // true reads "true\n". ensure_ascii=False leaves letters outside ASCII as they are instead
        // of escaping them.
        const auto run = Platform::RunCaptured(
            {.program = ZYRN_TEST_PYTHON,
             .args = {"-c",
                      "import json,sys; print(json.dumps(json.load(open(sys.argv[1], "
                      "encoding='utf-8'))[sys.argv[2]], ensure_ascii=False))",
                      (base / "launcher_config.json").string(), std::string{key}}});
        EXPECT_TRUE(run.Success()) << run.stderr_text;
        return run.stdout_text;
    }

    // Sends the scan's result and lets a frame take it.
    void FinishScan(std::vector<GameCandidate> found) {
        // The scan job runs on another thread, so its sender may not be there yet right after the
        // click. A failed wait leaves this helper but not the calling test.
        ASSERT_TRUE(threads->WaitFor([&] { return threads->scan.has_value(); }));
        {
            const std::lock_guard lock{threads->mutex};
            // Sending uses up the one-shot sender. The slot is emptied afterwards so that a later
            // wait sees a new job and not this spent one.
            std::move(*threads->scan).Send(std::move(found));
            threads->scan.reset();
        }
        Frame();
    }

    // The marker is painted by the note on the page and not by the dialog, which lets a test tell
    // the two apart.
    bool NoteShown() const { return TextCount("[ ! ]") > 0; }
};

TEST_F(GameLocation, EmptyFolderShowsTheNoFolderText) {
    app->config.game_dir.clear();
    // The folder is changed behind the application's back, so the validity flag is set by hand to
    // match.
    app->game_dir_valid = false;
    Frame();
    EXPECT_EQ(TextCount(tr("no_folder_selected")), 1u);
    EXPECT_EQ(TextCount(tr("game_invalid")), 1u);
    // The braces must be painted as they are; a path used as a format string would lose them or
    // fail.
    app->config.game_dir = "/games/Skarvald {} III";
    Frame();
    EXPECT_EQ(TextCount("/games/Skarvald {} III"), 1u);
}

TEST_F(GameLocation, ScanShowsTheSpinnerThenTheSecondOfTwoCandidatesIsChosen) {
    ClickText(tr("auto_scan"));
    EXPECT_TRUE(app->scan_running);
    // While the scan runs, the scanning text takes the place of the button, so a second scan
    // cannot be started from here.
    EXPECT_EQ(TextCount(tr("auto_scan")), 0u);
    EXPECT_EQ(TextCount(tr("scanning")), 1u);

    const fs::path first = root / "first";
    const fs::path second = root / "second game";
    // The first candidate's folder is never created, since just the second one is chosen and
    // checked as a game.
    MakeGame(second);
    FinishScan({{.path = first, .title = "First", .size_mb = 11.776f},
                {.path = second, .title = "Second {} copy", .title_id = "CUSA10000", .size_mb = 40.0f}});
    EXPECT_FALSE(app->scan_running);
    ASSERT_TRUE(app->scan_candidates);
    ASSERT_EQ(app->scan_candidates->size(), 2u);
    EXPECT_EQ(TextCount(tr("auto_scan")), 1u);

    Settle();
    EXPECT_EQ(TextCount("#1:"), 1u);
    // The first candidate gives no ID or version, so those shown are the defaults, and 11.776 is
    // rounded to 11.78. The second has another ID and size and does not match, hence a count of
    // one.
    EXPECT_EQ(TextCount("ID: CUSA20000 | Sürüm: 01.00 | eboot.bin: 11.78 MB"), 1u);
    EXPECT_EQ(TextCount("Second {} copy"), 1u);
    // Each candidate has its own button with this text. Index 1 is the second, counting from 0.
    ClickText(tr("select_this"), 1);
    EXPECT_FALSE(app->scan_candidates);
    EXPECT_EQ(app->config.game_dir, second.string());
    EXPECT_TRUE(app->game_dir_valid);
    EXPECT_EQ(app->status_message, "Second {} copy seçildi ve kaydedildi!");
    EXPECT_FALSE(app->status_is_error);
    // Reading the file back shows that the choice was saved and not just kept in memory.
    EXPECT_EQ(Saved("game_dir"), fmt::format("\"{}\"\n", second.string()));
}

TEST_F(GameLocation, CandidateDialogCloseButtonClosesIt) {
    app->scan_candidates = std::vector<GameCandidate>{{.path = root / "g"}};
    Settle();
    ClickText(tr("close"));
    EXPECT_FALSE(app->scan_candidates);
    // Closing the dialog chooses nothing, even with a single candidate on offer.
    EXPECT_TRUE(app->config.game_dir.empty());
}

TEST_F(GameLocation, NotFoundNoteStaysAfterTheDialogUntilAFolderIsApplied) {
    ClickText(tr("auto_scan"));
    FinishScan({});
    EXPECT_TRUE(app->game_not_found_open);
    EXPECT_TRUE(app->scan_found_nothing);
    EXPECT_EQ(app->status_message, tr("scan_not_found_inline"));
    EXPECT_TRUE(app->status_is_error);
    Frame();
    // The note is painted on the page while the dialog is open; closing the dialog below must not
    // take it away.
    EXPECT_TRUE(NoteShown());

    Settle();
    EXPECT_EQ(TextCount(tr("game_not_found_title")), 1u);
    ClickText(tr("close"));
    EXPECT_FALSE(app->game_not_found_open);
    EXPECT_TRUE(NoteShown());

    const fs::path game = root / "game";
    MakeGame(game);
    // The fake prints the path with a newline, as a command line tool does. The comparison below
    // has none, so it must be cut off before the path is stored.
    tools.Add("zenity", game.string() + "\n");
    ClickText(tr("manual_select"));
    EXPECT_EQ(app->config.game_dir, game.string());
    EXPECT_FALSE(app->scan_found_nothing);
    EXPECT_FALSE(NoteShown());
    EXPECT_EQ(app->status_message, tr("game_valid"));
}

TEST_F(GameLocation, ZenityAnswerIsAppliedAndACancelChangesNothing) {
    const fs::path chosen = root / "not a game";
    fs::create_directories(chosen);
    // Exit code 1 with no output is how zenity reports a cancel. The status set beforehand shows
    // that a cancel does not write one either.
    tools.Add("zenity", {}, 1);
    app->status_message = "before";
    ClickText(tr("manual_select"));
    EXPECT_TRUE(app->config.game_dir.empty());
    EXPECT_EQ(app->status_message, "before");

    tools.Add("zenity", chosen.string() + "\n");
    ClickText(tr("manual_select"));
    // The folder is taken over although it is no game; the status is what tells the user so.
    EXPECT_EQ(app->config.game_dir, chosen.string());
    EXPECT_EQ(app->status_message, tr("game_invalid"));
    EXPECT_TRUE(app->status_is_error);
    // One call for each click: the cancelled question is not asked again.
    EXPECT_EQ(tools.Calls(), (std::vector<std::string>{"zenity|--file-selection|--directory",
                                                       "zenity|--file-selection|--directory"}));
}

TEST_F(GameLocation, NotFoundDialogStaysOnCancelAndClosesOnAnyFolder) {
    app->game_not_found_open = true;
    Settle();
    tools.Add("zenity", {}, 1);
    // The dialog's button is the second "manual_select" (the tab's is first).
    ClickText(tr("manual_select"), 1);
    EXPECT_TRUE(app->game_not_found_open);
    const fs::path chosen = root / "empty folder";
    // The folder is empty and so not a valid game, which shows that the dialog closes on any
    // answer and does not wait for a good one.
    fs::create_directories(chosen);
    tools.Add("zenity", chosen.string() + "\n");
    ClickText(tr("manual_select"), 1);
    EXPECT_FALSE(app->game_not_found_open);
    EXPECT_EQ(app->config.game_dir, chosen.string());
    EXPECT_EQ(app->status_message, tr("game_invalid"));
}

TEST_F(GameLocation, WithoutZenityTheOwnPickerChoosesAFolder) {
    const fs::path home = root / "home";
    MakeGame(home / "Games" / "Skarvald");
    fs::create_directories(home / ".hidden");
    // Has to be set before the click, because the picker starts in the home folder. No fake zenity
    // is added in this test, which is what brings up the launcher's own picker.
    LauncherTest::ScopedVariable home_variable{"HOME", home.string()};
    ClickText(tr("manual_select"));
    EXPECT_TRUE(app->folder_dialog.PickerOpen());
    EXPECT_EQ(TextCount(".hidden"), 0u);
    // A click on a name enters that folder, and the button then takes the folder one is in. Seeing
    // sce_sys listed confirms that the picker stands inside Skarvald and not next to it.
    ClickText("Games");
    EXPECT_EQ(TextCount("Skarvald"), 1u);
    ClickText("Skarvald");
    EXPECT_EQ(TextCount("sce_sys"), 1u);
    ClickText(tr("select_this"));
    EXPECT_FALSE(app->folder_dialog.PickerOpen());
    EXPECT_EQ(app->config.game_dir, (home / "Games" / "Skarvald").string());
    EXPECT_TRUE(app->game_dir_valid);
}

TEST_F(GameLocation, PythonRowInEachState) {
    app->python_available = true;
    Frame();
    EXPECT_EQ(TextCount("✅ Sistemde Hazır"), 1u);
    EXPECT_EQ(TextCount("Python Ortamını İndir"), 0u);

    app->python_available = false;
    Frame();
    EXPECT_EQ(TextCount("Python Ortamını İndir"), 1u);
    ClickText("Python Ortamını İndir");
    EXPECT_TRUE(app->python_download_running);
    EXPECT_EQ(TextCount("Python Ortamını İndir"), 0u);
    EXPECT_EQ(TextCount("İndiriliyor..."), 1u);
    ASSERT_TRUE(threads->WaitFor([&] { return threads->python.has_value(); }));
    // The job must be given the launcher's base folder.
    EXPECT_EQ(threads->python_base, base);

    // A failure opens the error dialog and brings the button back.
    {
        const std::lock_guard lock{threads->mutex};
        std::move(*threads->python).Send(runner::ProvisioningOutcome::Failure("no network"));
        threads->python.reset();
    }
    Frame();
    EXPECT_FALSE(app->python_download_running);
    EXPECT_TRUE(app->error_modal);
    EXPECT_TRUE(app->status_is_error);
    EXPECT_EQ(TextCount("Python Ortamını İndir"), 1u);
    // The error dialog's veil keeps the page's buttons until it closes.
    Settle();
    // The button is back already, but a click would not reach it through the open dialog. Settling
    // first makes sure the close button is clicked where it comes to rest.
    ClickText(tr("close"));
    EXPECT_FALSE(app->error_modal);

    ClickText("Python Ortamını İndir");
    ASSERT_TRUE(threads->WaitFor([&] { return threads->python.has_value(); }));
    {
        const std::lock_guard lock{threads->mutex};
        std::move(*threads->python).Send(runner::ProvisioningOutcome::Success("ok"));
        threads->python.reset();
    }
    // Two frames pass before the row is read, so it is painted from the state the outcome left
    // behind.
    Frame();
    Frame();
    EXPECT_TRUE(app->python_available);
    EXPECT_EQ(TextCount("✅ Sistemde Hazır"), 1u);
    EXPECT_EQ(app->status_message, tr("python_download_success"));
    // One job for each of the two clicks: the failure did not start a retry by itself.
    EXPECT_EQ(threads->python_jobs, 2);
}

TEST_F(GameLocation, PythonDownloadWhoseThreadCannotStartLeavesTheRowIdle) {
    app->python_available = false;
    Frame();
    // The position is taken beforehand so that the block below holds nothing but the click while
    // threads cannot start.
    const ui::Rect button = TextRect("Python Ortamını İndir");
    {
        const LauncherTest::ThreadsCannotStart no_threads;
        ClickAt(button.Centre());
    }
    EXPECT_FALSE(app->python_download_running);
    // The receiver has to go along with the running flag, as no thread will ever answer on it.
    EXPECT_FALSE(app->python_download_rx);
    ASSERT_TRUE(app->status_message);
    EXPECT_TRUE(app->status_message->starts_with("Hata: "));
    EXPECT_TRUE(app->status_is_error);
    EXPECT_EQ(TextCount("Python Ortamını İndir"), 1u);
}

TEST_F(GameLocation, EngineRowInEachState) {
    app->engine_available = false;
    Frame();
    EXPECT_EQ(TextCount("Motoru İndir"), 1u);
    ClickText("Alternatif İndir");
    EXPECT_TRUE(app->engine_download_running);
    EXPECT_EQ(TextCount("Alternatif İndir"), 0u);
    EXPECT_EQ(TextCount("İndiriliyor..."), 1u);
    ASSERT_TRUE(threads->WaitFor([&] { return threads->engine.has_value(); }));
    {
        const std::lock_guard lock{threads->mutex};
        // Both buttons start the same kind of job and differ in this flag. It is read under the
        // mutex and before the slot is cleared, since it lives in the same entry as the sender.
        EXPECT_TRUE(threads->engine->alternative);
        std::move(threads->engine->sender).Send(runner::ProvisioningOutcome::Failure("gone"));
        threads->engine.reset();
    }
    Frame();
    EXPECT_TRUE(app->error_modal);
    EXPECT_EQ(TextCount("Motoru İndir"), 1u);
    // The dialog of the failed download has to be closed before the other button can be clicked.
    Settle();
    ClickText(tr("close"));
    EXPECT_FALSE(app->error_modal);
    ClickText("Motoru İndir");
    ASSERT_TRUE(threads->WaitFor([&] { return threads->engine.has_value(); }));
    {
        const std::lock_guard lock{threads->mutex};
        EXPECT_FALSE(threads->engine->alternative);
        std::move(threads->engine->sender).Send(runner::ProvisioningOutcome::Success("ok"));
        threads->engine.reset();
    }
    Frame();
    Frame();
    EXPECT_TRUE(app->engine_available);
    EXPECT_EQ(TextCount("✅ Motor Hazır"), 1u);
    EXPECT_EQ(app->status_message, tr("engine_download_success"));
}

TEST_F(GameLocation, FirstLaunchAnswers) {
    // A button's text key, and whether that answer is expected to start a scan.
    struct Answer {
        std::string_view key;
        bool scans;
    };
    for (const Answer answer : {Answer{"first_launch_auto", true}, Answer{"first_launch_manual", false}}) {
        SCOPED_TRACE(answer.key);
        app->config.first_launch_done = false;
        app->show_first_launch = true;
        // Saves the flag as false in each round, so the "true" read back below can only come from
        // this round's click and not from the round before.
        ASSERT_TRUE(app->config.save(base) == std::error_code{});
        const int scans_before = threads->scan_jobs;
        // Cleared so that a status found below was set by this answer.
        app->status_message.reset();
        Settle();
        EXPECT_EQ(TextCount(tr("first_launch_prompt")), 1u);
        ClickText(tr(answer.key));
        EXPECT_TRUE(app->config.first_launch_done);
        EXPECT_FALSE(app->show_first_launch);
        EXPECT_EQ(Saved("first_launch_done"), "true\n");
        if (answer.scans) {
            // The counter is raised on the job's thread, so the test waits for it; it is compared
            // with the count from before the click.
            EXPECT_TRUE(threads->WaitFor([&] { return threads->scan_jobs == scans_before + 1; }));
        } else {
            const std::lock_guard lock{threads->mutex};
            EXPECT_EQ(threads->scan_jobs, scans_before);
        }
        EXPECT_EQ(app->scan_running, answer.scans);
        // Only the automatic answer also saves and applies the settings.
        EXPECT_EQ(app->status_message.has_value(), answer.scans);
        EXPECT_FALSE(app->status_is_error);
        // The scan is never answered, so its state is cleared by hand. Otherwise the manual answer
        // in the next round would find scan_running still set and fail its check.
        app->scan_running = false;
        app->scan_rx.reset();
    }
}

} // namespace game_location_test
