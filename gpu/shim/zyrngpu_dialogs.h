// C entry points through which the engine shows the game's text prompts and
// choice lists in the library's window and overlay, and learns whether the
// overlay holds the keyboard and pad. Any engine thread may call them.
#pragma once

#include "common/types.h"

extern "C" {

// 1 while the overlay's menu, a text prompt or a choice dialog is open.
s32 zyrngpu_overlay_captures_input();

// Opens a text prompt ("Text" when `prompt` is null, an empty answer when
// `initial_text` is null); 0 before the window exists.
s32 zyrngpu_text_input_begin(const char* initial_text, const char* prompt);

// Copies the answer, cut to size - 1 bytes and NUL-terminated, unless size is
// 0; returns 0 editing, 1 accepted, 2 cancelled (2 before the window exists).
s32 zyrngpu_text_input_poll(char* destination, u64 size);

// Opens a choice list of `count` labels with optional pictures (host PNG
// paths; the array and its entries may be null); 0 before the window exists
// or for a count below 1.
s32 zyrngpu_choice_begin(const char* title, const char* const* labels,
                         const char* const* picture_paths, s32 count, s32 initial_index);

// -1 while open or before any list, the chosen index, or -2 when cancelled.
s32 zyrngpu_choice_poll();

} // extern "C"
