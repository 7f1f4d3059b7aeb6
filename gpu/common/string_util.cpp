/*
 * Turns errno values into text and handles case, UTF-8 views and splitting.
 */
#include "common/string_util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace Common {

std::string NativeErrorToString(int error) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    return std::string{::strerror_r(error, buffer, sizeof(buffer) - 1)};
}

std::string GetLastErrorMsg() {
    // errno is read only here, so call this before another library call can overwrite it.
    return NativeErrorToString(errno);
}

std::string ToLower(std::string_view text) {
    std::string result{text};
    ToLowerInPlace(result);
    return result;
}

void ToLowerInPlace(std::string& text) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::ranges::transform(text, text.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
}

std::string_view U8stringToString(std::u8string_view text) {
    // The view borrows the caller's bytes and must not outlive them.
    return std::string_view{reinterpret_cast<const char*>(text.data()), text.size()};
}

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
    std::istringstream stream{text};
    std::vector<std::string> pieces;
    std::string piece;
    // For "a,,b," and a comma this collects "a", an empty piece and "b".
    while (std::getline(stream, piece, delimiter)) {
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace Common
