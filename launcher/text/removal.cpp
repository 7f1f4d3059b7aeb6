/*
 * Rebuilds the text once per piece, so a later piece also matches where an earlier removal joined
 * its halves.
 */
#include "text/removal.h"

namespace Launcher::Text {

std::string RemoveOccurrences(std::string_view text, std::span<const std::string_view> pieces) {
    std::string result{text};
    for (const std::string_view piece : pieces) {
        // An empty piece is found at every offset without moving `from`, so the search below would
        // never end.
        if (piece.empty()) {
            continue;
        }
        std::string kept;
        kept.reserve(result.size());
        std::size_t from = 0;
        for (std::size_t at = result.find(piece); at != std::string::npos;
             at = result.find(piece, from)) {
            kept.append(result, from, at - from);
            from = at + piece.size();
        }
        kept.append(result, from);
        result = std::move(kept);
    }
    return result;
}

} // namespace Launcher::Text
