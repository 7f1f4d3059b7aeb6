// The launcher's fonts: the default families with the carried display font
// "Skarvald" as a family of its own and as the first choice of the
// proportional family, so that every character it lacks (Turkish, German and
// Spanish letters among them) comes from the default fonts; and each text
// style baked at the sizes the pages set it at.
#pragma once

#include <string_view>

#include "app/font_families.h"

namespace Launcher::app {

inline constexpr std::string_view DisplayFontName = "Skarvald";

// With the sizes the pages set their texts at baked for each text style.
FontDefinitions LauncherFontDefinitions();

} // namespace Launcher::app
