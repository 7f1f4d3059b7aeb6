#include "ui/emoji_text.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "launcher_log.h"

namespace Launcher::ui {

namespace {

constexpr char32_t EmojiSelector = 0xFE0F;
constexpr char32_t KeycapMark = 0x20E3;
constexpr char32_t Joiner = 0x200D;

// Characters of the Basic Multilingual Plane shown as emoji by default
// (Unicode's Emoji_Presentation property), as closed ranges.
constexpr std::array<std::pair<char32_t, char32_t>, 37> DefaultEmoji{{
    {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
    {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
    {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
    {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
    {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
    {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x3030, 0x3030}, {0x303D, 0x303D},
    {0x3297, 0x3297}, {0x3299, 0x3299},
}};

bool IsEmoji(char32_t point) {
    if (point > 0xFFFF) {
        return true;
    }
    return std::ranges::any_of(DefaultEmoji, [point](const auto& range) {
        return point >= range.first && point <= range.second;
    });
}

// The code point at `text[at]` and its length in bytes; a malformed byte
// counts as one character of its own.
std::pair<char32_t, std::size_t> Decode(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0x80 || at + length > text.size()) {
        return {lead, 1};
    }
    char32_t point = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        point = (point << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    return {point, length};
}

bool warned = false; // GUI thread only

} // namespace

std::string_view DrawableText(std::string_view text) {
    // Every emoji and mark starts with a byte of 0xE2 or above.
    if (std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0xE2; })) {
        return text;
    }
    static std::string drawn; // GUI thread only
    drawn.clear();
    std::size_t last_start = 0; // where the last kept character begins in `drawn`
    bool removed = false;
    bool joined = false; // the previous character was a joiner
    for (std::size_t at = 0; at < text.size();) {
        const auto [point, length] = Decode(text, at);
        const std::string_view bytes = text.substr(at, length);
        at += length;
        bool drop = joined || IsEmoji(point) || point == Joiner;
        if (point == EmojiSelector || point == KeycapMark) {
            // Makes the character before it an emoji (a no-op when that one
            // is gone already).
            drawn.resize(last_start);
            drop = true;
        }
        joined = point == Joiner;
        if (drop) {
            removed = true;
            last_start = drawn.size();
            // The blank that set the emoji apart goes with it.
            if (at < text.size() && text[at] == ' ' && (drawn.empty() || drawn.back() == ' ')) {
                ++at;
            }
            continue;
        }
        last_start = drawn.size();
        drawn.append(bytes);
    }
    if (!removed) {
        return text;
    }
    if (!warned) {
        warned = true;
        launcher_log::write_log_line("WARN", "Emoji in the window's texts are left out: no colour emoji font");
    }
    return drawn;
}

} // namespace Launcher::ui
