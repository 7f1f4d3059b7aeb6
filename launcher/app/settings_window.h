// The settings page's middle band: a vertical scroll area holding the open
// tab, which slides in from 6 points lower after each page or tab change.
// GUI thread only.
#pragma once

#include <chrono>

#include "ui/geometry.h"

namespace Launcher::app {

class GuiContext;
class LauncherApp;

// How far below its place a tab is drawn `elapsed` after it was opened: 6
// points easing to 0 over 0.18 seconds, in steps of 1/32 point.
float SlideInOffset(std::chrono::steady_clock::duration elapsed);

// The scroll area over the middle band `band`, with settings_content
// inside.
void settings_scroll(LauncherApp& app, GuiContext& gui, const ui::Rect& band);

// The open tab, after the slide-in's space; asks for frames while it moves.
void settings_content(LauncherApp& app, GuiContext& gui);

} // namespace Launcher::app
