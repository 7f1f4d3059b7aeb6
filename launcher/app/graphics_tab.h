// The settings page's graphics tab: the graphics card (preset, resolution,
// FSR, readbacks, VRAM budget with the hardware-protection note, display
// mode, cursor) and the patches card (frame rate, cinematics, gamemode,
// game patches, rich presence). GUI thread only.
#pragma once

namespace Launcher::app {

class LauncherApp;

void graphics_tab(LauncherApp& app);

} // namespace Launcher::app
