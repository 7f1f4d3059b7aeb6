// Removing fixed pieces from a text.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace Launcher::Text {

// The text with every occurrence of each piece removed, one piece after the
// other in the given order; each piece is found left to right without
// overlaps, as one pass of a replace-all would.
std::string RemoveOccurrences(std::string_view text, std::span<const std::string_view> pieces);

} // namespace Launcher::Text
