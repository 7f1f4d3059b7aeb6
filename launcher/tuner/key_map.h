// How the player's key bindings reach the engine: the key-map text of the
// sixteen buttons, the engine's input configuration file, and the keyboard
// scancode of a key name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "config/launcher_config.h"

namespace Launcher::tuner {

// The engine's pad buttons as SDL game-controller names, the same for every
// configuration.
inline constexpr std::string_view PadMap =
    "cross=a,circle=b,square=x,triangle=y,l1=leftshoulder,r1=rightshoulder,l3=leftstick,"
    "r3=rightstick,options=start,touchpad=back,up=dpup,down=dpdown,left=dpleft,right=dpright";

// "triangle=...,square=...,...,right=..." with the engine's names of the
// sixteen button bindings (the stick bindings are not in it).
std::string keyboard_map(const config::LauncherConfig& config);

// The USB HID keyboard usage of a key name (trimmed, lower-cased); mouse
// names give the codes of F13 to F19. Nothing for a name without one.
std::optional<std::uint8_t> engine_scancode(std::string_view name);

// Writes <base>/user/input_config/default.ini with all 24 bindings as stored
// and the two stick dead zones, replacing any earlier file.
std::error_code write_input_config(const std::filesystem::path& base,
                                   const config::LauncherConfig& config);

} // namespace Launcher::tuner
