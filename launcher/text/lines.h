// Splitting a text into its lines.
#pragma once

#include <string_view>
#include <vector>

namespace Launcher::Text {

// The pieces of `text` between line feeds, each without one carriage return
// at its end; a final line feed ends the last line rather than starting an
// empty one.
std::vector<std::string_view> SplitLines(std::string_view text);

} // namespace Launcher::Text
