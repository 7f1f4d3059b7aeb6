/*
 * Copies the text piece by piece and searches just what remains, so a "{}" inside `value` is never
 * itself filled.
 */
#include "text/placeholders.h"

namespace Launcher::Text {

std::string ReplacePlaceholders(std::string_view text, std::string_view value) {
    std::string replaced;
    for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}")) {
        replaced.append(text.substr(0, at)).append(value);
        text.remove_prefix(at + 2);
    }
    return replaced.append(text);
}

} // namespace Launcher::Text
