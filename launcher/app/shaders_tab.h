// The settings page's shaders tab: the installed-cache badge, the download
// button or the running download's status, the two compile-time switches
// and a preview of the loading screen they choose. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Launcher::app {

class LauncherApp;
class Texture;

// The cache counts as installed from this many files on.
inline constexpr std::uint64_t InstalledShaderCount = 20000;

// The badge's text for `files` cache files: the installed or missing text
// of the UI language with the count in every "{}".
std::string shader_badge_text(std::string_view translated, std::uint64_t files);

// The badge's text, bold, in the installed or the missing colour.
void shader_badge_label(std::string_view text, bool installed);

// What the game shows while its shaders compile: the rage-meter screen when
// `rage_meter` is set, else the console-style one, each with its picture
// when loaded.
void loading_screen_preview(bool rage_meter, const Texture* background,
                            const Texture* rage_full);

void shaders_tab(LauncherApp& app);

} // namespace Launcher::app
