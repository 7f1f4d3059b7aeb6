// The launcher's colour theme: the toolkit's dark style with the launcher's
// looks per interaction state, window and panel fills, selection and scroll
// bars.
#pragma once

struct ImGuiStyle;

namespace Launcher::app {

// Resets `style`'s colours to the dark defaults and writes the theme.
void ApplyTheme(ImGuiStyle& style);

} // namespace Launcher::app
