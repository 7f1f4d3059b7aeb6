/*
 * Keeps one modal choice dialog and a copy of the window's text prompt, both under the overlay
 * mutex. BeginChoice fills the dialog and opens it, HandleEvent turns key and gamepad presses into
 * moves, acceptance or cancellation, and the outcome lands in an atomic that PollChoice reads
 * without the lock. Two atomics in the shared state repeat whether the dialog and the prompt are
 * shown, so that Visible can test them without locking.
 */
#include "shim/zyrn_overlay.h"
#include "shim/zyrn_overlay_state.h"

#include <atomic>
#include <mutex>
#include <utility>

#include <SDL.h>

namespace ZyrnOverlay {
namespace {

struct ChoiceDialog {
    bool open = false;
    std::string title;
    std::vector<std::string> labels;
    std::vector<ZyrnPng::Image> pictures;
    s32 selected = 0;
};

struct TextEntry {
    bool active = false;
    std::string prompt;
    std::string text;
};

ChoiceDialog g_choice;     // guarded by the overlay mutex
TextEntry g_text_entry;    // guarded by the overlay mutex
std::atomic<s32> g_choice_result{ChoiceOpen};

// With the overlay mutex held.
void SetChoiceOpen(bool open) {
    g_choice.open = open;
    State().choice_open.store(open);
}

enum class ChoiceKey { None, Previous, Next, Accept, Cancel };

// Only presses are classified; releases and other events give None, so HandleEvent leaves them to
// the window.
ChoiceKey ClassifyChoiceKey(const SDL_Event& event) {
    if (event.type == SDL_KEYDOWN) {
        switch (event.key.keysym.sym) {
        case SDLK_UP:
            return ChoiceKey::Previous;
        case SDLK_DOWN:
            return ChoiceKey::Next;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
            return ChoiceKey::Accept;
        case SDLK_BACKSPACE:
        case SDLK_ESCAPE:
            return ChoiceKey::Cancel;
        default:
            return ChoiceKey::None;
        }
    }
    if (event.type == SDL_CONTROLLERBUTTONDOWN) {
        switch (event.cbutton.button) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            return ChoiceKey::Previous;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            return ChoiceKey::Next;
        case SDL_CONTROLLER_BUTTON_A:
            return ChoiceKey::Accept;
        case SDL_CONTROLLER_BUTTON_B:
            return ChoiceKey::Cancel;
        default:
            return ChoiceKey::None;
        }
    }
    return ChoiceKey::None;
}

// With the lock held and a dialog open.
void HandleChoiceKey(ChoiceKey key) {
    // Never zero here, as the modulo below requires: BeginChoice opens a dialog only when it has
    // labels.
    const auto count = static_cast<s32>(g_choice.labels.size());
    switch (key) {
    case ChoiceKey::Previous:
        // Adding count before subtracting keeps the dividend from going negative: with 3 labels,
        // entry 0 gives (0 + 3 - 1) % 3 = 2, the last one.
        g_choice.selected = (g_choice.selected + count - 1) % count;
        break;
    case ChoiceKey::Next:
        g_choice.selected = (g_choice.selected + 1) % count;
        break;
    case ChoiceKey::Accept:
        // The dialog closes before its result is published, so a thread that polls the index finds
        // it already marked closed.
        SetChoiceOpen(false);
        g_choice_result.store(g_choice.selected);
        break;
    case ChoiceKey::Cancel:
        SetChoiceOpen(false);
        g_choice_result.store(ChoiceCancelled);
        break;
    case ChoiceKey::None:
        break;
    }
}

} // namespace

bool HandleEvent(const SDL_Event& event) {
    std::scoped_lock lock{State().mutex};
    if (!g_choice.open) {
        return false;
    }
    const ChoiceKey key = ClassifyChoiceKey(event);
    if (key == ChoiceKey::None) {
        return false;
    }
    HandleChoiceKey(key);
    return true;
}

void UpdateTextInput(SDL_Window*) {
    // No overlay widget takes text input here, so SDL text input stays off.
    if (SDL_IsTextInputActive()) {
        SDL_StopTextInput();
    }
}

void SetTextEntry(bool active, const std::string& prompt, const std::string& text) {
    std::scoped_lock lock{State().mutex};
    // Prompt and text are copied, so the caller may change or free its strings right after the
    // call.
    g_text_entry = {active, prompt, text};
    State().text_entry_open.store(active);
}

bool CapturesInput() {
    std::scoped_lock lock{State().mutex};
    return g_text_entry.active || g_choice.open;
}

void BeginChoice(std::string title, std::vector<std::string> labels,
                 std::vector<ZyrnPng::Image> pictures, s32 initial_index) {
    std::scoped_lock lock{State().mutex};
    // Counted before the move below, which would leave labels without a dependable size.
    const auto count = static_cast<s32>(labels.size());
    g_choice.title = std::move(title);
    g_choice.labels = std::move(labels);
    g_choice.pictures = std::move(pictures);
    g_choice.selected = initial_index >= 0 && initial_index < count ? initial_index : 0;
    SetChoiceOpen(count > 0);
    g_choice_result.store(ChoiceOpen);
}

s32 PollChoice() {
    return g_choice_result.load();
}

// Takes no lock, so progress reports do not wait while a frame holds the mutex.
void SetLoading(bool loading, unsigned done, unsigned total) {
    OverlayState& state = State();
    // Shown last: a reader that sees the screen up finds this call's counts.
    state.loading_done.store(done);
    state.loading_total.store(total);
    state.loading_shown.store(loading);
}

} // namespace ZyrnOverlay
