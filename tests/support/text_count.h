// How often a text occurs in captured output.
#pragma once

#include <cstddef>
#include <string_view>

namespace ZyrnTest {

// Non-overlapping occurrences of `needle` (not empty) in `text`.
inline std::size_t CountOf(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

} // namespace ZyrnTest
