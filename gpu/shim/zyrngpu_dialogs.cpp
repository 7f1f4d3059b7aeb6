/*
 * Bridges plain C calls to the window's text prompt and the overlay's choice list. A begin call
 * opens a dialog and a poll call reports its state, so the caller polls until the result is no
 * longer the open one. Prompts go through g_window, choices through ZyrnOverlay.
 */
#include "shim/zyrngpu_dialogs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/logging/log.h"
#include "shim/window.h"
#include "shim/zyrn_overlay.h"
#include "shim/zyrn_png.h"

extern "C" s32 zyrngpu_overlay_captures_input() {
    return ZyrnOverlay::CapturesInput() ? 1 : 0;
}

extern "C" s32 zyrngpu_text_input_begin(const char* initial_text, const char* prompt) {
    Frontend::WindowSDL* window = g_window.load();
    if (window == nullptr) {
        return 0;
    }
    window->BeginTextInput(initial_text != nullptr ? initial_text : "",
                           prompt != nullptr ? prompt : "Text");
    return 1;
}

extern "C" s32 zyrngpu_text_input_poll(char* destination, u64 size) {
    Frontend::WindowSDL* window = g_window.load();
    if (window == nullptr) {
        // On this path destination is not written, not even with a terminator.
        return Frontend::TextInputCancelled;
    }
    std::string answer;
    const s32 result = window->PollTextInput(answer);
    // With size 0, size - 1 would wrap and the terminator would land outside the buffer. With size
    // 4, "hello" becomes "hel" plus the terminator.
    if (size != 0) {
        // The cut may fall inside a multi-byte character.
        const std::size_t length = std::min<u64>(answer.size(), size - 1);
        std::memcpy(destination, answer.data(), length);
        destination[length] = '\0';
    }
    return result;
}

extern "C" s32 zyrngpu_choice_begin(const char* title, const char* const* labels,
                                    const char* const* picture_paths, s32 count,
                                    s32 initial_index) {
    if (g_window.load() == nullptr || count < 1) {
        return 0;
    }
    const auto entries = static_cast<std::size_t>(count);
    // One slot per entry, so a null path or a failed load does not shift later pictures against
    // their labels.
    std::vector<ZyrnPng::Image> pictures(entries);
    if (picture_paths != nullptr) {
        for (std::size_t i = 0; i < entries; ++i) {
            if (picture_paths[i] != nullptr && !ZyrnPng::LoadRgba(picture_paths[i], pictures[i])) {
                LOG_WARNING(Lib_SaveDataDialog, "save list: no picture from {}", picture_paths[i]);
            }
        }
    }
    // Each of the count labels must be non-null, since a std::string is built from it.
    std::vector<std::string> label_texts(labels, labels + entries);
    ZyrnOverlay::BeginChoice(title != nullptr ? title : "", std::move(label_texts),
                             std::move(pictures), initial_index);
    return 1;
}

extern "C" s32 zyrngpu_choice_poll() {
    return ZyrnOverlay::PollChoice();
}
