// The launcher's fonts: the default families with the carried display font
// "Skarvald" as a family of its own and as the first choice of the
// proportional family, so that every character it lacks (Turkish, German and
// Spanish letters among them) comes from the default fonts.
#pragma once

#include <string_view>

#include "app/font_families.h"

namespace Launcher::app {

inline constexpr std::string_view DisplayFontName = "Skarvald";

FontDefinitions LauncherFontDefinitions();

} // namespace Launcher::app
