// Allocating space for a widget in the current layout and reading how the
// pointer and keyboard treat it; per-id boolean animation; repaint requests.
#pragma once

#include <string_view>

#include <imgui.h>

#include "ui/geometry.h"

namespace Launcher::ui {

// How the style ramps a boolean animation from 0 to 1, in seconds.
inline constexpr float AnimationTime = 0.1f;

enum class Sense : std::uint8_t { Hover, Click };

// What a widget's space did this frame.
struct Response {
    ImGuiID id = 0;
    Rect rect;
    bool hovered = false;
    bool pressed = false; // the primary button is held down on it
    bool clicked = false; // primary release on it, or activation from the keyboard
    bool changed = false; // the widget changed the value it is bound to
};

// Takes exactly `size` at the layout's cursor. `id` is pushed on the
// toolkit's id stack, so it only has to be distinct in its container. A
// clickable hovered widget shows the pointing hand.
Response Allocate(std::string_view id, ImVec2 size, Sense sense);

// The linear 0..1 ramp of `value` kept under `id`: it starts at the value
// and moves towards it by the frame's time over AnimationTime, asking for
// repaints while it moves.
float AnimateBool(ImGuiID id, bool value);

// An id derived from `base`, for a second animation of one widget.
ImGuiID SubId(ImGuiID base, std::string_view salt);

// `key` as an id in the current id scope (the toolkit's id stack). Widgets
// of every frame come here, so the id is mixed from the key's bytes
// directly rather than through the toolkit's byte-wise string hash.
ImGuiID ScopedId(std::string_view key);
ImGuiID ScopedId(const void* key);
ImGuiID ScopedId(int key);

// Makes `id` the scope of the ids made while it lives, as pushing it on
// the toolkit's id stack does.
class IdScope {
public:
    explicit IdScope(ImGuiID id);
    ~IdScope();
    IdScope(const IdScope&) = delete;
    IdScope& operator=(const IdScope&) = delete;
};

// Empty space of `amount` along the layout direction (downwards).
void Space(float amount);

// Asks for another frame at once after this one.
void RequestRepaint();
// True once after a frame that asked for a repaint.
bool TakeRepaintRequest();

} // namespace Launcher::ui
