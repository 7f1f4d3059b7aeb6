// ZyrnOverlay: the in-game overlay's interface to the game window, the
// dialog entry points and the renderer's progress reports. This unit holds
// the overlay's input side: the text prompt it mirrors and the choice dialog
// with its keyboard and gamepad handling. All functions take the overlay's
// lock where they touch its state; the window thread and the engine's
// threads may call them at once.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"
#include "shim/zyrn_png.h"

union SDL_Event;
struct SDL_Window;

namespace ZyrnOverlay {

// Choice results besides an accepted index.
inline constexpr s32 ChoiceOpen = -1;
inline constexpr s32 ChoiceCancelled = -2;

// True when the overlay consumed the event (the window then ignores it).
bool HandleEvent(const SDL_Event& event);

// Window thread, at every poll without a window prompt: starts SDL text
// input while an overlay widget wants text, stops it otherwise.
void UpdateTextInput(SDL_Window* window);

// The window's prompt, shown over the game image as well.
void SetTextEntry(bool active, const std::string& prompt, const std::string& text);

// True while the menu is open, a prompt is shown or a choice dialog is open.
bool CapturesInput();

// Replaces any open choice dialog. Selects `initial_index` when it is in
// range, entry 0 otherwise, and sets the result to ChoiceOpen.
void BeginChoice(std::string title, std::vector<std::string> labels,
                 std::vector<ZyrnPng::Image> pictures, s32 initial_index);

// ChoiceOpen while open and before any dialog, the chosen index after
// acceptance, ChoiceCancelled after cancellation. Read atomically.
s32 PollChoice();

// The blocking warm-up's progress for the loading screen, shown while
// `loading`; stores done, then total, then `loading`, without a lock. The
// input preload library replaces this export in the game process, so the
// library's own callers must bind it through the dynamic symbol table.
void SetLoading(bool loading, unsigned done, unsigned total);

// The background warm-up's progress for its indicator; total 0 hides it.
// Stores done, then total, without a lock.
void SetBackgroundLoading(unsigned done, unsigned total);

// True when Render would draw anything: something is shown or waits to be
// released. False before a successful Init. Lock-free.
bool Visible();

// Counts a rendered frame outside the loading screen towards confirming the
// settings applied through a restart; the 600th confirms and saves them.
// Render counts its own frames; the presenter calls this for frames it
// presents without the overlay.
void ConfirmRestart();

} // namespace ZyrnOverlay
