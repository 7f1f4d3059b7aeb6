/*
 * Drives an SDL window through its event queue and checks what it reports. Events take effect when
 * PollEvents runs, so the tests poll between pushing and checking. An open prompt takes keys ahead
 * of the overlay's dialogs, which are fed from the same queue. The display mode cases depend on
 * environment variables and on printed lines, so they run in child processes whose output the
 * parent compares.
 */
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>

#include "sdl_keys.h"
#include "shim/window.h"
#include "shim/zyrn_overlay.h"
#include "shim/zyrn_settings.h"
#include "support/child_process.h"

namespace {

constexpr const char* Suffix = "_  (Enter = OK, Esc = cancel)";
constexpr const char* Dash = " \xE2\x80\x94 ";

using ShimTest::PushKey;

void PushText(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // The event starts zeroed and the last byte is never written, so the text stays terminated
    // even when cut to fit.
    std::strncpy(event.text.text, text, sizeof(event.text.text) - 1);
    SDL_PushEvent(&event);
}

void PushButton(u8 button) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.button = button;
    SDL_PushEvent(&event);
}

void PushType(u32 type) {
    SDL_Event event{};
    event.type = type;
    SDL_PushEvent(&event);
}

// The test thread plays the window thread.
class WindowTest : public ::testing::Test {
protected:
    Frontend::WindowSDL window{640, 480, "Base"};

    // What SDL shows, which the window reports alike.
    std::string Title() {
        const std::string shown = SDL_GetWindowTitle(window.GetSdlWindow());
        EXPECT_EQ(window.ShownTitle(), shown);
        return shown;
    }
    // Polling reads the prompt and does not end it: a finished result can be read again.
    std::string Answer(s32* result = nullptr) {
        std::string text;
        const s32 state = window.PollTextInput(text);
        if (result != nullptr) {
            *result = state;
        }
        return text;
    }
};

TEST_F(WindowTest, PromptOpensAtTheNextPollAndShowsInTheTitle) {
    EXPECT_TRUE(window.PollEvents());
    EXPECT_EQ(Title(), "Base");
    window.BeginTextInput("abc", "Save name");
    EXPECT_EQ(Title(), "Base");
    EXPECT_TRUE(window.PollEvents());
    EXPECT_EQ(Title(), std::string{"Base"} + Dash + "Save name: abc" + Suffix);
    s32 result = -1;
    EXPECT_EQ(Answer(&result), "abc");
    EXPECT_EQ(result, Frontend::TextInputEditing);
    EXPECT_TRUE(ZyrnOverlay::CapturesInput());

    PushText("d\xC3\xA9"); // d, e with acute accent
    window.PollEvents();
    EXPECT_EQ(Answer(), "abcd\xC3\xA9");
    EXPECT_EQ(Title(), std::string{"Base"} + Dash + "Save name: abcd\xC3\xA9" + Suffix);
    PushKey(SDLK_BACKSPACE); // both bytes of the accented letter go
    window.PollEvents();
    EXPECT_EQ(Answer(), "abcd");
    // Two more than the four letters left, so the last ones meet an empty text and must leave it
    // empty.
    for (int i = 0; i < 6; ++i) {
        PushKey(SDLK_BACKSPACE);
    }
    PushKey(SDLK_a); // any other key changes nothing
    window.PollEvents();
    EXPECT_EQ(Answer(), "");

    PushKey(SDLK_RETURN);
    window.PollEvents();
    EXPECT_EQ(Answer(&result), "");
    EXPECT_EQ(result, Frontend::TextInputAccepted);
    EXPECT_EQ(Title(), "Base");
    EXPECT_FALSE(ZyrnOverlay::CapturesInput());
}

TEST_F(WindowTest, KeysAndButtonsEndThePrompt) {
    struct Case {
        bool is_key;
        s32 code;
        s32 result;
    };
    const Case cases[] = {
        {true, SDLK_RETURN, Frontend::TextInputAccepted},
        {true, SDLK_KP_ENTER, Frontend::TextInputAccepted},
        {true, SDLK_ESCAPE, Frontend::TextInputCancelled},
        {false, SDL_CONTROLLER_BUTTON_A, Frontend::TextInputAccepted},
        {false, SDL_CONTROLLER_BUTTON_B, Frontend::TextInputCancelled},
    };
    for (const Case& c : cases) {
        window.BeginTextInput("x", "Name");
        window.PollEvents();
        // Button 2 is not the prompt's: it takes the ordinary path.
        PushButton(SDL_CONTROLLER_BUTTON_X);
        // Queued behind the other button and handled in the same poll, so the unchanged "x" also
        // shows that the other button left the text alone.
        c.is_key ? PushKey(c.code) : PushButton(static_cast<u8>(c.code));
        window.PollEvents();
        s32 result = -1;
        EXPECT_EQ(Answer(&result), "x");
        EXPECT_EQ(result, c.result) << c.code;
    }
    // The result stays until the next prompt.
    window.PollEvents();
    s32 result = -1;
    Answer(&result);
    EXPECT_EQ(result, Frontend::TextInputCancelled);
}

// Keys typed into an open prompt never reach the overlay's dialogs.
TEST_F(WindowTest, PromptKeepsKeysFromTheOverlay) {
    ZyrnOverlay::BeginChoice("Saves", {"one", "two"}, {}, 1);
    window.BeginTextInput("", "Name");
    window.PollEvents();
    PushKey(SDLK_RETURN);
    window.PollEvents();
    // The Return accepted the prompt and went no further, so the dialog is still open. The prompt
    // is now closed, and the next Return gets through.
    EXPECT_EQ(ZyrnOverlay::PollChoice(), ZyrnOverlay::ChoiceOpen);
    // Without a prompt the overlay gets the key.
    PushKey(SDLK_RETURN);
    window.PollEvents();
    EXPECT_EQ(ZyrnOverlay::PollChoice(), 1);
}

TEST_F(WindowTest, QuitAndCloseEndTheWindow) {
    window.BeginTextInput("", "Name"); // an open prompt does not keep it open
    window.PollEvents();
    PushType(SDL_QUIT);
    EXPECT_FALSE(window.PollEvents());
    EXPECT_FALSE(window.IsOpen());

    Frontend::WindowSDL second{320, 240, "Second"};
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    // The id addresses the close to the second window; the first has already been ended by the
    // quit.
    close.window.windowID = SDL_GetWindowID(second.GetSdlWindow());
    SDL_PushEvent(&close);
    EXPECT_FALSE(second.PollEvents());
}

TEST_F(WindowTest, SizeFollowsTheWindow) {
    EXPECT_EQ(window.GetWidth(), 640);
    EXPECT_EQ(window.GetHeight(), 480);
    EXPECT_EQ(window.GetWindowInfo().type, Frontend::WindowSystemType::X11);
    EXPECT_NE(window.GetWindowInfo().native_display, nullptr);
    EXPECT_NE(window.GetWindowInfo().native_window, nullptr);
    SDL_SetWindowSize(window.GetSdlWindow(), 800, 600);
    // X11 resizes take effect asynchronously, so the test polls until the width arrives, for at
    // most 5 seconds; a timeout then shows in the expectations.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{5};
    while (window.GetWidth() != 800 && std::chrono::steady_clock::now() < deadline) {
        window.PollEvents();
        SDL_Delay(2);
    }
    EXPECT_EQ(window.GetWidth(), 800);
    EXPECT_EQ(window.GetHeight(), 600);
}

// Display modes: the parent checks what the child printed.
TEST(WindowModeChild, ChangeFromAnotherThreadAppliesAtThePoll) {
    ZYRN_CHILD_ONLY();
    auto& mode = ZyrnSettings::Get()->display_mode;
    const s32 initial = std::atoi(std::getenv("INITIAL_MODE"));
    // Stored before the window exists because constructing it can change the mode: with
    // ZYRN_FULLSCREEN at "1", mode 0 becomes 1 while 2 stays 2.
    mode.store(initial);
    Frontend::WindowSDL window{640, 480, "Modes"};
    EXPECT_EQ(mode.load(), std::atoi(std::getenv("EXPECTED_MODE")));
    window.PollEvents(); // nothing changed: no line
    // Joined at once, so the new mode is surely stored before the poll. The first poll applies it
    // on this thread; the second has nothing left to do and must print no line.
    std::thread{[&mode] { mode.exchange(1); }}.join();
    window.PollEvents();
    window.PollEvents();
}

TEST(WindowMode, StartsAndChangesAsTheSettingsSay) {
    struct Case {
        std::optional<std::string> fullscreen;
        const char* initial;
        const char* expected;
        const char* output;
    };
    // The child ends by asking for mode 1 in every case. A window that starts there prints a
    // single line, as in the second case, where "1" turns the initial 0 into 1; "y" has no such
    // effect in the third.
    const Case cases[] = {
        {std::nullopt, "0", "0", "Window: Windowed\nWindow: Borderless\n"},
        {"1", "0", "1", "Window: Borderless\n"},
        {"y", "0", "0", "Window: Windowed\nWindow: Borderless\n"},
        {"1", "2", "2", "Window: Fullscreen\nWindow: Borderless\n"},
    };
    for (const Case& c : cases) {
        // A window icon that cannot be loaded is ignored.
        const auto result = ZyrnTest::RunTestInChild(
            "WindowModeChild.ChangeFromAnotherThreadAppliesAtThePoll",
            {{"ZYRN_FULLSCREEN", c.fullscreen}, {"INITIAL_MODE", c.initial},
             {"EXPECTED_MODE", c.expected}, {"ZYRN_WINDOW_ICON", "/no/such/icon.bmp"}});
        EXPECT_EQ(result.exit_code, 0) << result.output;
        std::string lines;
        for (std::size_t at = result.output.find("Window: "); at != std::string::npos;
             at = result.output.find("Window: ", at + 1)) {
            // The length runs through the line break: a "Window: Windowed" at 10 has its break at
            // 26 and gives 26 + 1 - 10 = 17 characters. With no break left, npos + 1 wraps to 0
            // and the rest of the output is taken.
            lines += result.output.substr(at, result.output.find('\n', at) + 1 - at);
        }
        EXPECT_EQ(lines, c.output) << c.fullscreen.value_or("unset") << " " << c.initial;
    }
}

} // namespace
