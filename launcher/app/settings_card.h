// The look every settings tab is built from: the card frame and the grey
// description line under a row.
#pragma once

#include <string_view>

#include "ui/colour.h"
#include "ui/frame.h"

namespace Launcher::app {

inline constexpr ui::FrameStyle SettingsCard{.fill = ui::Premultiplied(13, 14, 21, 235),
                                             .stroke_width = 1.0f,
                                             .stroke = ui::Premultiplied(56, 10, 10, 65),
                                             .radius = 10.0f,
                                             .margins = {14.0f, 14.0f, 12.0f, 12.0f},
                                             .full_width = true};

inline constexpr float DescriptionSize = 12.5f;
inline constexpr ui::Colour DescriptionColour = ui::Opaque(190, 195, 210);

// A description line, wrapped to the card's width (settings_window.h).
void setting_description(std::string_view text);

} // namespace Launcher::app
