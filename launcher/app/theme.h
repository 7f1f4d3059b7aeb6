// The launcher's colour theme: the toolkit's dark style with the launcher's
// looks per interaction state, window and panel fills, selection and scroll
// bars. The toolkit's style holds one corner radius and one border for
// every state, so the launcher's own stock controls (buttons, combo boxes,
// sliders, text fields) paint their faces from the per-state looks here.
#pragma once

#include <cstdint>

#include "ui/colour.h"
#include "ui/geometry.h"

struct ImGuiStyle;

namespace Launcher::ui {
struct Response;
}

namespace Launcher::app {

// Resets `style`'s colours to the dark defaults and writes the theme.
void ApplyTheme(ImGuiStyle& style);

enum class WidgetState : std::uint8_t { NotInteractive, Inactive, Hovered, Active, Open };

// The looks of a control in one interaction state.
struct WidgetLook {
    ui::Colour background;
    ui::Colour weak_background;
    float border_width;
    ui::Colour border;
    ui::Colour foreground; // icons; texts take the theme's text colour
    float rounding;
    float expansion; // how far the face grows past the control's space
};

const WidgetLook& LookOf(WidgetState state);

// Active while pressed, else hovered, else inactive.
WidgetState StateOf(const ui::Response& response);

// A stock control's face over `rect` in `state`'s look: grown by the
// expansion, filled, and outlined inside its edge, with the state's corner
// radius unless `radius` is given (not negative). The rectangle painted.
ui::Rect PaintStockFace(const ui::Rect& rect, WidgetState state, float radius = -1.0f);

} // namespace Launcher::app
