// The dialogs and the trophy pop-up's own window in real windows under an X
// server with an EWMH window manager: screenshots of every dialog in Turkish
// and English, the copied error report read back with xclip, and the pop-up
// window as xwininfo and xprop see it, its corners read back (transparent)
// from its own framebuffer and a click at its place reaching the window
// below.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/error_dialog.h"
#include "app/launcher_app.h"
#include "app/quiet_app.h"
#include "app/screenshot_harness.h"
#include "app/windowed_app_test.h"
#include "fake_tools.h"
#include "i18n/i18n.h"
#include "platform/child_process.h"
#include "platform/read_file.h"
#include "temp_dir.h"
#include "test_log.h"

namespace {

using namespace Launcher;
using namespace LauncherTest;
using namespace std::chrono_literals;

// The application with the pointer-button presses of its window counted,
// and the trophy pop-up kept on screen while `hold_popup` is set.
class CountingApp final : public app::GuiApp {
public:
    explicit CountingApp(std::unique_ptr<app::LauncherApp> inner_) : inner{std::move(inner_)} {}
    void Update(app::GuiContext& gui) override {
        for (const ui::InputEvent& event : gui.FrameEvents()) {
            presses += event.kind == ui::InputEvent::Kind::Button && event.pressed ? 1 : 0;
        }
        if (hold_popup) {
            const trophy::TrophyLock lock{*inner->trophy_state};
            if (inner->trophy_state->active_popup) {
                inner->trophy_state->active_popup->shown_at = std::chrono::steady_clock::now() - 1s;
            }
        }
        inner->Update(gui);
    }
    std::unique_ptr<app::LauncherApp> inner;
    int presses = 0;
    bool hold_popup = false;
};

class DialogWindows : public WindowedAppTest {
protected:
    static std::string Tool(const std::string& program, std::vector<std::string> args) {
        return Platform::RunCaptured({.program = program, .args = std::move(args)}, 10s).stdout_text;
    }

    // The top-level window that the X server routes the pointer to at
    // (x, y), found by moving the pointer there.
    static std::string TopLevelAt(int x, int y) {
        const std::string location = Tool(
            "/usr/bin/xdotool",
            {"mousemove", std::to_string(x), std::to_string(y), "getmouselocation", "--shell"});
        std::smatch match;
        return std::regex_search(location, match, std::regex{R"(WINDOW=(\d+))"}) ? match[1].str()
                                                                                   : std::string{};
    }

    // Starts xclip writing the X clipboard's text into `pasted`. It asks the
    // window for the text, so frames must keep running while it waits.
    static Step PasteClipboardInto(const std::filesystem::path& pasted,
                                   Platform::ChildProcess& xclip) {
        return Steps::Call{[&pasted, &xclip] {
            const int out = ::open(pasted.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            auto [child, start_error] = Platform::Start(
                {.program = "/usr/bin/xclip",
                 .args = {"-o", "-selection", "clipboard"},
                 .stdout_stream = Platform::Stream::File(out)});
            ::close(out);
            ASSERT_FALSE(start_error);
            xclip = std::move(child);
        }};
    }

    app::AppFactory Factory() {
        return [this](app::GuiContext& gui) {
            auto made = MakeQuietApp(gui, base);
            made->kill_game = [](std::uint32_t) {};
            made->open_url = [](const std::string&) {};
            app = made.get();
            context = &gui;
            auto counting = std::make_unique<CountingApp>(std::move(made));
            counter = counting.get();
            return counting;
        };
    }

    app::LauncherApp* app = nullptr;      // lives while RunScripted runs
    app::GuiContext* context = nullptr;   // likewise
    CountingApp* counter = nullptr;       // likewise
};

// The mean brightness of the main menu's buttons at the lower left, which no
// dialog covers.
int MenuBrightness(const app::CapturedFrame& frame) {
    int sum = 0;
    for (int y = 490; y < 620; ++y) {
        for (int x = 30; x < 150; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * frame.width + x) * 4;
            sum += frame.rgba[at] + frame.rgba[at + 1] + frame.rgba[at + 2];
        }
    }
    return sum / (130 * 120 * 3);
}

TEST_F(DialogWindows, EveryDialogUnderTheVeilInTurkishAndEnglish) {
    const std::vector<std::pair<const char*, std::function<void(app::LauncherApp&)>>> dialogs{
        {"candidates", [](auto& a) { a.scan_candidates.emplace(std::vector<scanner::GameCandidate>{{.path = "/games/Skarvald III"}}); }},
        {"game_not_found", [](auto& a) { a.game_not_found_open = true; }},
        {"first_launch", [](auto& a) { a.show_first_launch = true; }},
        {"crash_diagnosis",
         [](auto& a) {
             a.crash_diagnosis.emplace(crash_analyzer::CrashDiagnosis{
                 "Vulkan device lost", "The GPU stopped answering.", "Update the driver.",
                 "[Render] device lost\n[Core] exiting"});
         }},
        {"game_log", [](auto& a) { a.game_log_open = true; a.game_log_text = "[Core] started\n[Render] ready\n"; }},
        {"launcher_log", [](auto& a) { a.launcher_log_open = true; a.launcher_log_text = "Skarvald III Launcher Log\n"; }},
        {"error",
         [](auto& a) {
             a.error_modal = app::ErrorModal{"Launch failed", "The engine exited at once.",
                                             "exit status 127\nlibfoo.so: not found", "Reinstall the engine."};
         }},
        {"update", [](auto& a) { a.update_notice.emplace(updater::UpdateInfo{.latest_commit = "0123456789abcdef", .summary = "Faster start", .commit_date = "2026-12-01", .latest_tag = "v2.3", .is_new = true}); }},
        {"key_bind", [](auto& a) { a.binding_capture = 12; }},
        {"release_notes",
         [](auto& a) {
             a.release_notes_open = true;
             a.release_list.emplace(std::vector<updater::ReleaseInfo>{
                 {.tag_name = "v1.9", .name = "Winter", .published_at = "2026-01-02T10:00:00Z", .body = "Fixes."}});
         }},
    };
    for (const i18n::Language language : {i18n::Language::Turkish, i18n::Language::English}) {
        for (const auto& [name, open] : dialogs) {
            SCOPED_TRACE(name);
            std::optional<Shot> plain;
            std::optional<Shot> shown;
            const auto error = RunScripted(
                1024, 640, Factory(),
                {Steps::Call{[&] { app->ui_language = language; }}, Steps::Frames{3},
                 Steps::Capture{[&](const Shot& shot) { plain = shot; }},
                 Steps::Call{[&] { open(*app); }}, Steps::Frames{4},
                 Steps::Capture{[&](const Shot& shot) { shown = shot; }}});
            ASSERT_FALSE(error) << *error;
            ASSERT_TRUE(plain && shown);
            // The veil darkens the page around the dialog.
            EXPECT_LT(MenuBrightness(shown->pixels) * 2, MenuBrightness(plain->pixels));
            EXPECT_GT(DistinctColours(shown->pixels, {{200.0f, 90.0f}, {824.0f, 560.0f}}), 8u);
            EXPECT_TRUE(WritePng(fmt::format("dialog_{}_{}.png", name, i18n::LanguageCode(language)),
                                 shown->pixels));
        }
    }
}

// The report as the copy button hands it to the toolkit (the click itself
// is covered without a window), read back from the X clipboard.
TEST_F(DialogWindows, CopiedReportIsOnTheClipboard) {
    const std::filesystem::path pasted = dir.Path() / "pasted.txt";
    const std::string report =
        "Skarvald III Launcher Hata Raporu:\nLaunch failed\n\nÖzet:\nSummary\n\n"
        "Detaylar:\ndetails {}\n\nİpucu:\n-";
    Platform::ChildProcess xclip;
    const auto error = RunScripted(
        1024, 640, Factory(),
        {Steps::Frames{2},
         Steps::Call{[&] {
             ImGui::SetClipboardText(
                 app::ErrorReportText({"Launch failed", "Summary", "details {}", ""}).c_str());
         }},
         Steps::Frames{2},
         PasteClipboardInto(pasted, xclip),
         // Under load xclip may take seconds to be answered: the window
         // stays until the text has arrived.
         Steps::Until{[&] { return Platform::ReadUtf8File(pasted).value_or("") == report; },
                      30.0}});
    ASSERT_FALSE(error) << *error;
    static_cast<void>(xclip.Wait());
    EXPECT_EQ(Platform::ReadUtf8File(pasted).value_or(""), report);
}

// A key going down or up with the modifiers `mods` held, through SDL's queue.
void PushKey(Uint32 type, SDL_Keycode key, SDL_Keymod mods) {
    SDL_SetModState(mods);
    SDL_Event event{};
    event.type = type;
    event.key.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    event.key.keysym.mod = static_cast<Uint16>(mods);
    SDL_PushEvent(&event);
}

// The painted pieces of the error details, in the order drawn.
std::vector<const ui::DrawnItem*> DetailPieces(const Shot& shot) {
    std::vector<const ui::DrawnItem*> pieces;
    for (const ui::DrawnItem& item : shot.items) {
        if (item.kind == ui::ItemKind::Text && item.colour == ui::Opaque(235, 200, 150)) {
            pieces.push_back(&item);
        }
    }
    return pieces;
}

// The details box: the frame's fill around the pieces.
std::optional<ui::Rect> DetailsBox(const Shot& shot) {
    for (const ui::DrawnItem& item : shot.items) {
        if (item.kind == ui::ItemKind::Fill && item.colour == ui::Opaque(18, 19, 24)) {
            return item.rect;
        }
    }
    return std::nullopt;
}

// Details far wider than the box, as a missing trusted key gives them:
// every line of them inside the box, and the whole text selected with the
// pointer and copied with Ctrl+C, read back from the X clipboard. (Events go
// through SDL's queue, which holds no button down across frames: dragging
// is covered without a window.)
TEST_F(DialogWindows, ErrorDetailsWrapInsideTheirBoxAndCanBeSelectedAndCopied) {
    const std::string details =
        "zyrn-engine.AppImage.sig could not be verified against /opt/games/Skarvald/config/"
        "trusted_signers: no key there belongs to the publisher. Add the publisher's key to "
        "config/trusted_signers as one allowed-signers line, then press retry.\n"
        "ssh-keygen: Could not verify signature.";
    const std::filesystem::path pasted = dir.Path() / "pasted.txt";
    std::optional<Shot> shown;
    Platform::ChildProcess xclip;
    const auto piece_at = [&](bool last) {
        const std::vector<const ui::DrawnItem*> pieces =
            shown ? DetailPieces(*shown) : std::vector<const ui::DrawnItem*>{};
        if (pieces.empty()) {
            return ImVec2{}; // the test fails below
        }
        const ui::Rect& rect = (last ? pieces.back() : pieces.front())->rect;
        // On the first character's left edge, just after the last.
        return ImVec2{last ? rect.max.x + 3.0f : rect.min.x + 1.0f, rect.Centre().y};
    };
    const auto error = RunScripted(
        1024, 640, Factory(),
        {Steps::Frames{2},
         Steps::Call{[&] {
             app->ui_language = i18n::Language::English;
             app->error_modal = app::ErrorModal{"Engine download failed",
                                                "The package was not installed.", details,
                                                "Add the key."};
         }},
         Steps::Frames{4}, Steps::Capture{[&](const Shot& shot) { shown = shot; }},
         // The shot is taken once the frame after the capture step is painted.
         Steps::Frames{1},
         // A press on the first character, then a shift-press past the
         // last: the whole text is selected.
         Steps::Click{[&] { return piece_at(false); }},
         Steps::Call{[] { PushKey(SDL_KEYDOWN, SDLK_LSHIFT, KMOD_LSHIFT); }}, Steps::Frames{2},
         Steps::Click{[&] { return piece_at(true); }},
         Steps::Call{[] { PushKey(SDL_KEYUP, SDLK_LSHIFT, KMOD_NONE); }},
         // Ctrl+C held over frames, as a hand presses it: the toolkit sees
         // a key only while it is down at a frame's start.
         Steps::Frames{2}, Steps::Call{[] { PushKey(SDL_KEYDOWN, SDLK_c, KMOD_CTRL); }},
         Steps::Frames{3}, Steps::Call{[] { PushKey(SDL_KEYUP, SDLK_c, KMOD_NONE); }},
         PasteClipboardInto(pasted, xclip),
         Steps::Until{[&] { return Platform::ReadUtf8File(pasted).value_or("") == details; },
                      30.0}});
    ASSERT_FALSE(error) << *error;
    static_cast<void>(xclip.Wait());
    ASSERT_TRUE(shown);
    const auto box = DetailsBox(*shown);
    ASSERT_TRUE(box);
    const std::vector<const ui::DrawnItem*> pieces = DetailPieces(*shown);
    ASSERT_GE(pieces.size(), 3u) << "the long line is broken into lines";
    std::size_t from = 0;
    for (const ui::DrawnItem* piece : pieces) {
        EXPECT_GE(piece->rect.min.x, box->min.x) << piece->text;
        EXPECT_LE(piece->rect.max.x, box->max.x) << piece->text;
        // Pieces of the text, in its order, none left out.
        const std::size_t at = details.find(piece->text, from);
        ASSERT_NE(at, std::string::npos) << piece->text;
        EXPECT_EQ(details.substr(from, at - from).find_first_not_of(" \n"), std::string::npos)
            << details.substr(from, at - from);
        from = at + piece->text.size();
    }
    EXPECT_EQ(from, details.size());
    EXPECT_EQ(Platform::ReadUtf8File(pasted).value_or(""), details);
}

// The window manager copies the pop-up's empty input region to the frame it
// puts around the window only after it has taken the window on, so the click
// is made once the pointer at the pop-up's place is routed to the launcher
// window (and that window has the focus: SDL drops a click that comes just
// after a focus change).
TEST_F(DialogWindows, PopupWindowStandsAboveAndLetsClicksThrough) {
    std::string info;
    std::string properties;
    std::optional<app::CapturedFrame> toast;
    int presses_before = 0;
    int presses_after = 0;
    std::string focused;
    std::string toast_window;
    bool settled = false;
    std::string map_state_after;
    const auto routed_to_launcher = [&] {
        if (SDL_GetKeyboardFocus() != SDL_GL_GetCurrentWindow()) {
            return false;
        }
        const std::string at_popup = TopLevelAt(1100, 60);
        settled = !at_popup.empty() && at_popup == TopLevelAt(1100, 300);
        return settled;
    };
    // The watcher thread advances the pop-up queue too; with it gone, the pop-up
    // held from the GUI thread stays on screen however slow the frames are.
    const auto watcher_ended = [] {
        std::error_code error;
        for (std::filesystem::directory_iterator task{"/proc/self/task", error}, end;
             !error && task != end; task.increment(error)) {
            std::string name; // a thread may end while it is looked at
            static_cast<void>(Platform::ReadWholeFile(task->path() / "comm", name));
            if (name.starts_with("zyrn-trophy-wat")) {
                return false;
            }
        }
        return true;
    };
    bool watcher_gone = false;
    // A click at the pop-up's place. SDL drops a click that it handles right
    // after a focus change, which a slow frame can bring about however long
    // the focus has been settled: the click is made again every two seconds
    // until the launcher has seen a press.
    std::chrono::steady_clock::time_point clicked;
    const auto click_through = [&] {
        Tool("/usr/bin/xdotool", {"mousemove", "1100", "60", "click", "1"});
        clicked = std::chrono::steady_clock::now();
    };
    const auto press_seen = [&] {
        if (counter->presses > presses_before) {
            return true;
        }
        if (std::chrono::steady_clock::now() - clicked > 2s) {
            click_through();
        }
        return false;
    };
    const auto error = RunScripted(
        1280, 1024, Factory(),
        {Steps::Call{[&] { app->trophy_watcher->stop->store(true); }},
         Steps::Until{[&] { return watcher_gone = watcher_ended(); }, 30.0},
         Steps::Call{[&] {
             app->game_running = true;
             const trophy::TrophyLock lock{*app->trophy_state};
             app->trophy_state->active_popup = trophy::ActivePopup{
                 "Wolf Pack", std::chrono::steady_clock::now() - 1s, 6, trophy::TrophyGrade::Gold};
             counter->hold_popup = true;
         }},
         Steps::Frames{4},
         Steps::Until{routed_to_launcher, 30.0},
         Steps::Call{[&] {
             info = Tool("/usr/bin/xwininfo", {"-name", "Skarvald III Trophy Toast"});
             properties = Tool("/usr/bin/xprop", {"-name", "Skarvald III Trophy Toast"});
             context->CaptureOverlay([&](const app::CapturedFrame& frame) { toast = frame; });
             presses_before = counter->presses;
             focused = Tool("/usr/bin/xdotool", {"getwindowfocus", "-f"});
             toast_window = Tool("/usr/bin/xdotool", {"search", "--name", "Skarvald III Trophy Toast"});
             click_through();
         }},
         Steps::Until{press_seen, 30.0},
         Steps::Call{[&] {
             map_state_after = Tool("/usr/bin/xwininfo", {"-name", "Skarvald III Trophy Toast"});
             presses_after = counter->presses;
             counter->hold_popup = false;
         }}});
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(watcher_gone);
    const auto field = [&](const char* name) {
        std::smatch match;
        return std::regex_search(info, match, std::regex{std::string{name} + R"(:\s+(-?\d+))"})
                   ? std::stoi(match[1])
                   : -1;
    };
    // Xvfb's screen is 1280 wide.
    EXPECT_EQ(field("Absolute upper-left X"), 1280 - 390) << info;
    EXPECT_EQ(field("Absolute upper-left Y"), 24) << info;
    EXPECT_EQ(field("Width"), 380);
    EXPECT_EQ(field("Height"), 88);
    EXPECT_NE(properties.find("_NET_WM_STATE_ABOVE"), std::string::npos) << properties;
    // No title bar or borders from the window manager.
    EXPECT_NE(properties.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
        << properties;
    // Showing the pop-up left the keyboard focus where it was.
    EXPECT_FALSE(toast_window.empty());
    EXPECT_NE(focused, toast_window);
    // The pointer at the pop-up's place reached the launcher window below,
    // and so did the click, while the pop-up was still shown.
    EXPECT_TRUE(settled) << "the pop-up's window keeps the pointer";
    EXPECT_GT(presses_after, presses_before);
    EXPECT_NE(map_state_after.find("IsViewable"), std::string::npos) << map_state_after;
    ASSERT_TRUE(toast);
    ASSERT_EQ(toast->width, 380);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{379, 0}, std::pair{0, 87}, std::pair{379, 87}}) {
        EXPECT_EQ(toast->rgba[(static_cast<std::size_t>(y) * toast->width + x) * 4 + 3], 0)
            << x << "," << y;
    }
    EXPECT_GT(DistinctColours(*toast, {{40.0f, 20.0f}, {300.0f, 70.0f}}), 8u);
    EXPECT_TRUE(WritePng("trophy_toast_window.png", *toast));
}

} // namespace
