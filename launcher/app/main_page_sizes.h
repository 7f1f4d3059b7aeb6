// Sizes of the main page's play button and of the loading screen that
// depend on what is shown.
#pragma once

namespace Launcher::app {

// The Play button's width for a label `text_width` wide: 48 points of room,
// 210 at least.
float PlayButtonWidth(float text_width);

// The loading screen's scale for a window `width` wide: 1 up to 800 points,
// then width / 720 within 1 to 1.8.
float LoadingScale(float width);

} // namespace Launcher::app
