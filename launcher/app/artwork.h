// The launcher's pictures as textures in the application's seven artwork
// slots: the background (the game's own title picture when one is found),
// the title logo, the icon, two platform badges and the two meter images.
// Files on disk replace the carried pictures.
#pragma once

#include <optional>
#include <string_view>

#include "app/texture.h"

namespace Launcher::app {

class LauncherApp;

// Fills or refreshes the slots from the base folder and the configured game
// folder. Never fails and logs nothing: a picture that cannot be read or
// decoded leaves its slot as it was. Runs on the GUI thread.
void load_artwork(LauncherApp& app, TextureFactory& gui);

// Decodes `encoded` (PNG and the other formats of the image decoder) into a
// texture named `name`; nothing when it does not decode.
std::unique_ptr<Texture> DecodeTexture(TextureFactory& gui, std::string_view name,
                                       std::string_view encoded);

} // namespace Launcher::app
