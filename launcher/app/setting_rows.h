// The rows of the settings page's graphics, patches, controls and shaders
// cards: each edits members of the held configuration in place (the
// rich-presence row also tells the presence worker); only the save rows
// write anything. Called once per frame on the GUI thread, each on a
// horizontal line of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/launcher_config.h"

namespace Launcher::app {

class LauncherApp;

// Sets `graphic_preset` and, for every preset but Custom, the resolution,
// FSR, motion blur, depth of field, VRAM budget and frame rate it stands for.
void apply_graphic_preset(config::LauncherConfig& config, config::GraphicPreset preset);

// The hardware-protection note for the probed video memory and the
// configured budget: shown while the budget the launch will hand the game
// is smaller than the configured one; nothing for unknown video memory.
std::optional<std::string> VramProtectionNote(std::uint64_t vram_mb, std::uint64_t budget_mb);

// What a toggle row did this frame.
struct ToggleChange {
    bool changed = false;       // the switch or the label flipped the value
    bool label_clicked = false; // the label did
};

// A switch on `value`, then `label` as clickable text that flips it too.
// `id` tells the row apart from others on the same member.
ToggleChange toggle_row(std::string_view id, std::string_view label, bool& value);

// Graphics card.
void graphic_preset_row(LauncherApp& app);
void render_resolution_row(LauncherApp& app);
void fsr_row(LauncherApp& app);
void vram_budget_row(LauncherApp& app);
void display_mode_row(LauncherApp& app);
// Patches card (and the first card's hide-cursor row, under its own id).
void target_fps_row(LauncherApp& app);
void gamemode_row(LauncherApp& app);
void hide_mouse_cursor_row(LauncherApp& app, std::string_view id);
void rich_presence_row(LauncherApp& app);
// The chat-client application line under the rich-presence row.
void presence_line();
// Controls card.
void motion_controls_row(LauncherApp& app);
// Shaders card.
void shader_status_row(const LauncherApp& app);
void launch_while_compiling_row(LauncherApp& app);

// A save button of a card: saves and applies the whole configuration.
void save_row(LauncherApp& app, std::string_view id);

} // namespace Launcher::app
