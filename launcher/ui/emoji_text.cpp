#include "ui/emoji_text.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "launcher_log.h"
#include "ui/painter.h"

namespace Launcher::ui {

namespace {

constexpr char32_t EmojiSelector = 0xFE0F;
constexpr char32_t KeycapMark = 0x20E3;
constexpr char32_t Joiner = 0x200D;
constexpr char32_t FirstPrivateUse = 0xE000;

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
    return point > 0xFFFF || std::ranges::any_of(DefaultEmoji, [point](const auto& range) {
               return point >= range.first && point <= range.second;
           });
}

bool IsMark(char32_t point) {
    return point == EmojiSelector || point == KeycapMark || point == Joiner;
}

// The code point at `text[at]` and its length in bytes (0, 0 past the end);
// a malformed byte counts as one character of its own.
std::pair<char32_t, std::size_t> Decode(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return {0, 0};
    }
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

void AppendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// Walks `text`, handing plain stretches to `plain(bytes)` and each emoji
// sequence to `emoji(key, end)`, `key` being its code points without U+FE0F
// and `end` the offset after it. A stray mark is a sequence of its own.
template <typename Plain, typename Emoji>
void Segment(std::string_view text, std::string& key, Plain&& plain, Emoji&& emoji) {
    std::size_t plain_start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [point, length] = Decode(text, at);
        const char32_t next = Decode(text, at + length).first;
        if (!IsEmoji(point) && !IsMark(point) && next != EmojiSelector && next != KeycapMark) {
            at += length;
            continue;
        }
        plain(text.substr(plain_start, at - plain_start));
        key.clear();
        std::size_t end = at;
        bool take = true; // the next code point belongs to the sequence
        while (end < text.size()) {
            const auto [part, part_length] = Decode(text, end);
            if (!take && part != EmojiSelector && part != KeycapMark && part != Joiner) {
                break;
            }
            if (part != EmojiSelector) {
                AppendUtf8(key, part);
            }
            take = part == Joiner;
            end += part_length;
        }
        emoji(std::string_view{key}, end);
        at = plain_start = end;
    }
    plain(text.substr(plain_start));
}

std::vector<EmojiGlyph> glyphs; // sorted by sequence; GUI thread only
bool warned = false;           // GUI thread only

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Texts with marks as drawn (nothing: drawn as they are), kept until the
// glyphs change or too many different ones have been seen. GUI thread only.
std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>> drawn_texts;
constexpr std::size_t DrawnTextsKept = 1024;

// `text` as drawn, segmented afresh, in a buffer the next call reuses.
std::string_view SegmentedText(std::string_view text);

} // namespace

std::vector<EmojiGlyph> CollectEmoji(const std::vector<std::string_view>& texts) {
    std::vector<EmojiGlyph> found;
    std::string key;
    for (const std::string_view text : texts) {
        Segment(
            text, key, [](std::string_view) {},
            [&](std::string_view sequence, std::size_t) {
                const bool mark_only =
                    sequence.empty() || IsMark(Decode(sequence, 0).first);
                if (!mark_only && std::ranges::none_of(found, [&](const EmojiGlyph& glyph) {
                        return glyph.sequence == sequence;
                    })) {
                    found.push_back({std::string{sequence},
                                     FirstPrivateUse + static_cast<char32_t>(found.size())});
                }
            });
    }
    return found;
}

void SetEmojiGlyphs(std::vector<EmojiGlyph> new_glyphs) {
    glyphs = std::move(new_glyphs);
    std::ranges::sort(glyphs, {}, &EmojiGlyph::sequence);
    drawn_texts.clear();
    // Texts with emoji measure differently now.
    ForgetTextSizes();
}

std::string_view DrawableText(std::string_view text) {
    // Every emoji and mark starts with a byte of 0xE2 or above.
    if (std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0xE2; })) {
        return text;
    }
    // The pages measure and paint the same texts every frame.
    if (const auto found = drawn_texts.find(text); found != drawn_texts.end()) {
        return found->second ? std::string_view{*found->second} : text;
    }
    if (drawn_texts.size() >= DrawnTextsKept) {
        drawn_texts.clear();
    }
    const std::string_view drawn = SegmentedText(text);
    std::optional<std::string> changed;
    if (drawn.data() != text.data()) {
        changed.emplace(drawn);
    }
    const auto& kept = drawn_texts.emplace(std::string{text}, std::move(changed)).first->second;
    return kept ? std::string_view{*kept} : text;
}

namespace {

std::string_view SegmentedText(std::string_view text) {
    static std::string drawn; // GUI thread only
    static std::string key;   // GUI thread only
    drawn.clear();
    bool changed = false;
    bool left_out = false;
    std::size_t skip_blank_at = std::string_view::npos;
    Segment(
        text, key,
        [&](std::string_view plain) {
            // The blank that set a left-out emoji apart goes with it.
            if (!plain.empty() && plain.data() == text.data() + skip_blank_at && plain[0] == ' ' &&
                (drawn.empty() || drawn.back() == ' ')) {
                plain.remove_prefix(1);
            }
            drawn.append(plain);
        },
        [&](std::string_view sequence, std::size_t end) {
            changed = true;
            const auto found = std::ranges::lower_bound(glyphs, sequence, {},
                                                        [](const EmojiGlyph& glyph) {
                                                            return std::string_view{glyph.sequence};
                                                        });
            if (found != glyphs.end() && found->sequence == sequence) {
                AppendUtf8(drawn, found->character);
            } else {
                left_out = true;
                skip_blank_at = end;
            }
        });
    if (!changed) {
        return text;
    }
    if (left_out && !warned) {
        warned = true;
        launcher_log::write_log_line("WARN",
                                     "Emoji without a colour glyph are left out of the window's texts");
    }
    return drawn;
}

} // namespace

} // namespace Launcher::ui
