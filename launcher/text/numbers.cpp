#include "text/numbers.h"

#include <cmath>
#include <cstdint>

namespace Launcher::Text {
namespace {

// Whether a number in valid decimal syntax that lies outside the float's
// range is at least 1 in magnitude (so too large) rather than too small.
bool AtLeastOne(std::string_view text) {
    const std::size_t exponent_at = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, exponent_at);
    std::int64_t exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = text.substr(exponent_at + 1);
        const bool negative = digits.starts_with('-');
        if (digits.starts_with('+') || digits.starts_with('-')) {
            digits.remove_prefix(1);
        }
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
        if (error == std::errc::result_out_of_range) {
            return !negative;
        }
        exponent = negative ? -exponent : exponent;
    }
    // The power of ten of the first non-zero digit.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) {
        return false;
    }
    const std::int64_t order = first < point ? static_cast<std::int64_t>(point - first - 1)
                                             : -static_cast<std::int64_t>(first - point);
    return order >= -exponent;
}

} // namespace

std::optional<float> ParseFloat(std::string_view text) {
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes no sign of its own here, and a "nan(...)" payload is
    // not part of the usual syntax.
    if (text.empty() || text.front() == '+' || text.front() == '-' ||
        text.find('(') != std::string_view::npos) {
        return std::nullopt;
    }
    float value = 0.0f;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (stop != end) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        value = AtLeastOne(text) ? INFINITY : 0.0f;
    } else if (error != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace Launcher::Text
