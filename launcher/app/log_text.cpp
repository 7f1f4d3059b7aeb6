#include "app/log_text.h"

#include <cstring>

namespace Launcher::app {

void IndexLineStarts(std::string_view text, std::vector<std::size_t>& starts) {
    starts.clear();
    starts.push_back(0);
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin;
    while (at < end) {
        const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (found == nullptr) {
            break;
        }
        at = static_cast<const char*>(found) + 1;
        starts.push_back(static_cast<std::size_t>(at - begin));
    }
}

void LogText::Index() {
    IndexLineStarts(text, starts);
}

std::string_view LogText::Line(std::size_t index) const {
    const std::size_t begin = starts[index];
    const std::size_t end = index + 1 < starts.size() ? starts[index + 1] - 1 : text.size();
    return std::string_view{text}.substr(begin, end - begin);
}

} // namespace Launcher::app
