/*
 * Runs an application in a real window and plays a list of steps against it. RunScripted wraps the
 * application in a ScriptedApp, whose Update lets it draw, requests any picture due and then works
 * through steps until one has to wait for a later frame. Input steps go through SDL's event queue,
 * so the application receives them as it would a user's. When no step is left the window is
 * closed, which ends the run. The free functions then examine or save the shots the steps
 * collected.
 */
#include "app/screenshot_harness.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>

#include <stb_image_write.h>

#include "ui/interaction.h"

namespace LauncherTest {

namespace {

using Launcher::app::GuiApp;
using Launcher::app::GuiContext;

// Wraps the application: runs it each frame with a record kept, and works
// through the steps between frames.
class ScriptedApp final : public GuiApp {
public:
    // The steps go into a deque because they are used up from the front.
    ScriptedApp(std::unique_ptr<GuiApp> inner_, std::vector<Step> steps_)
        : inner{std::move(inner_)}, steps{steps_.begin(), steps_.end()} {}

    void Update(GuiContext& gui) override {
        {
            // The record lives only in this block, around the inner update, and its items are
            // taken out before it ends.
            Launcher::ui::DrawRecord record;
            inner->Update(gui);
            last_items = std::move(record.items);
        }
        // The Capture step ran in an earlier update, so the items just recorded and the pixels
        // about to be painted belong to the same frame. The callback gets its own copy of the
        // items, as last_items is replaced on the next update.
        if (pending_capture) {
            // The frame just described is painted after this call returns.
            gui.CaptureFrame([this, done = std::move(pending_capture),
                              items = last_items](const Launcher::app::CapturedFrame& pixels) {
                done(Shot{pixels, items});
            });
            // A moved-from std::function is in an unspecified state, so it is cleared explicitly
            // for the test above.
            pending_capture = nullptr;
        }
        // Steps advance only in Update, so frames must keep coming even when nothing on screen
        // changes.
        Launcher::ui::RequestRepaint();
        Advance(gui);
    }

private:
    // A return leaves the current step at the front for the next frame; reaching the end of the
    // loop body removes it and starts the next one in the same frame.
    void Advance(GuiContext& gui) {
        while (!steps.empty()) {
            Step& step = steps.front();
            if (auto* frames = std::get_if<Steps::Frames>(&step)) {
                // Frames{3} returns on three updates, counting the one that reaches it, and lets
                // the script go on in the fourth.
                if (frames->count-- > 0) {
                    return;
                }
            } else if (auto* wait = std::get_if<Steps::Seconds>(&step)) {
                if (!Waited(wait->seconds)) {
                    return;
                }
                // Cleared so that the next timed step sets a deadline of its own.
                wait_until.reset();
            } else if (auto* until = std::get_if<Steps::Until>(&step)) {
                // Waited comes first so that the deadline is set on the first pass. When time runs
                // out the script goes on just the same, so the test itself has to check the
                // outcome.
                if (!Waited(until->seconds) && !until->done()) {
                    return;
                }
                wait_until.reset();
            } else if (auto* click = std::get_if<Steps::Click>(&step)) {
                if (!Click(*click)) {
                    return;
                }
            } else if (auto* key = std::get_if<Steps::Key>(&step)) {
                PushKey(*key);
            } else if (auto* wheel = std::get_if<Steps::Wheel>(&step)) {
                SDL_Event event{};
                event.type = SDL_MOUSEWHEEL;
                event.wheel.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
                event.wheel.y = wheel->notches;
                event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
                SDL_PushEvent(&event);
            } else if (auto* capture = std::get_if<Steps::Capture>(&step)) {
                // Returns at once, so the picture is of the next frame and a second Capture cannot
                // overwrite this one.
                pending_capture = std::move(capture->done);
                steps.pop_front();
                return;
            } else if (auto* call = std::get_if<Steps::Call>(&step)) {
                call->call();
            }
            steps.pop_front();
        }
        gui.Close();
    }

    // Whether `seconds` have passed since the current step first asked.
    bool Waited(double seconds) {
        const auto now = std::chrono::steady_clock::now();
        // Only the first call for a step sets the deadline; later calls just compare against it.
        if (!wait_until) {
            wait_until = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(seconds));
        }
        return now >= *wait_until;
    }

    // Moves the pointer, then presses and releases over the next frames;
    // true when done.
    bool Click(const Steps::Click& click) {
        SDL_Window* window = SDL_GL_GetCurrentWindow();
        // One phase per update: move, hover, press, release. The target is asked for only in the
        // first, so it can depend on shots taken earlier in the script, and press and release
        // share that point.
        switch (click_phase++) {
        case 0:
            click_at = click.at();
            SDL_WarpMouseInWindow(window, static_cast<int>(click_at.x), static_cast<int>(click_at.y));
            return false;
        case 1:
            return false; // the toolkit sees the hover
        case 2:
            PushButton(window, SDL_MOUSEBUTTONDOWN, click_at);
            return false;
        default:
            PushButton(window, SDL_MOUSEBUTTONUP, click_at);
            click_phase = 0;
            return true;
        }
    }

    static void PushButton(SDL_Window* window, Uint32 type, ImVec2 at) {
        SDL_Event event{};
        event.type = type;
        event.button.windowID = SDL_GetWindowID(window);
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = static_cast<int>(at.x);
        event.button.y = static_cast<int>(at.y);
        SDL_PushEvent(&event);
    }

    static void PushKey(const Steps::Key& key) {
        SDL_Window* window = SDL_GL_GetCurrentWindow();
        // Press and release are queued together, so the key is not held across frames. Only the
        // press can be marked as a repeat.
        for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
            SDL_Event event{};
            event.type = type;
            event.key.windowID = SDL_GetWindowID(window);
            event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            event.key.repeat = key.repeat && type == SDL_KEYDOWN ? 1 : 0;
            event.key.keysym.sym = key.key;
            event.key.keysym.scancode = SDL_GetScancodeFromKey(key.key);
            SDL_PushEvent(&event);
        }
    }

    std::unique_ptr<GuiApp> inner;
    std::deque<Step> steps;
    std::vector<Launcher::ui::DrawnItem> last_items;
    std::function<void(const Shot&)> pending_capture;
    std::optional<std::chrono::steady_clock::time_point> wait_until;
    int click_phase = 0;
    ImVec2 click_at;
};

} // namespace

std::optional<std::string> RunScripted(int width, int height,
                                       const Launcher::app::AppFactory& factory,
                                       std::vector<Step> steps) {
    const Launcher::app::WindowOptions options{
        .title = "Zyrn Launcher", .app_id = "zyrn-launcher", .width = width, .height = height};
    return Launcher::app::RunGui(options, [&](GuiContext& gui) {
        // The steps are moved out here, so this factory can serve a single call.
        return std::make_unique<ScriptedApp>(factory(gui), std::move(steps));
    });
}

bool WritePng(const std::filesystem::path& path, const Launcher::app::CapturedFrame& frame) {
    // The last argument is the length of a row in bytes, so rows must be packed without padding.
    // The writer returns 0 on failure.
    return stbi_write_png(path.c_str(), frame.width, frame.height, 4, frame.rgba.data(),
                          frame.width * 4) != 0;
}

const Launcher::ui::DrawnItem* FindText(const Shot& shot, std::string_view text) {
    const auto found = std::ranges::find_if(shot.items, [text](const auto& item) {
        return item.kind == Launcher::ui::ItemKind::Text && item.text == text;
    });
    return found == shot.items.end() ? nullptr : &*found;
}

std::size_t DistinctColours(const Launcher::app::CapturedFrame& frame,
                            const Launcher::ui::Rect& rect) {
    std::set<std::uint32_t> colours;
    // Edges are cut to whole pixels and clamped to the frame, with the far edge left out: 10.6 to
    // 20.9 covers columns 10 to 19. A rectangle wholly outside gives 0 colours.
    const int x0 = std::clamp(static_cast<int>(rect.min.x), 0, frame.width);
    const int x1 = std::clamp(static_cast<int>(rect.max.x), 0, frame.width);
    const int y0 = std::clamp(static_cast<int>(rect.min.y), 0, frame.height);
    const int y1 = std::clamp(static_cast<int>(rect.max.y), 0, frame.height);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = &frame.rgba[(static_cast<std::size_t>(y) * frame.width + x) * 4];
            // Packs red, green and blue into one number and leaves alpha out, so pixels differing
            // only in alpha count as one colour.
            colours.insert(p[0] | (p[1] << 8) | (p[2] << 16));
        }
    }
    return colours.size();
}

} // namespace LauncherTest
