// Filling the "{}" places of a translated text.
#pragma once

#include <string>
#include <string_view>

namespace Launcher::Text {

// `text` with every "{}" replaced by `value`.
std::string ReplacePlaceholders(std::string_view text, std::string_view value);

} // namespace Launcher::Text
