// Numbers read from outside text (tool output, kernel files, logs), where
// anything that is not exactly a number fails rather than reading partly.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace Launcher::Text {

// Decimal digits with an optional leading "+", the whole text; an empty text,
// a sign alone, any other character or a value beyond T fails.
template <std::unsigned_integral T>
std::optional<T> ParseUnsigned(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A decimal floating-point number in the usual syntax (optional sign,
// exponent, "inf", "infinity" and "nan" in any case), the whole text. A value
// beyond the float's range reads as infinity of its sign, one below its
// smallest step as zero.
std::optional<float> ParseFloat(std::string_view text);

} // namespace Launcher::Text
