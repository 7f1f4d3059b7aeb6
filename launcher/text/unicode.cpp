/*
 * Decodes UTF-8 strictly, one code point at a time, and builds validation, trimming, splitting,
 * case mapping and prefix cutting on that one decoder. The loops that keep ill-formed input step
 * over it a single byte at a time, so they go on to the end and pick up the next well-formed
 * sequence. Case mapping and the letter-or-digit test share one locale handle, made on first use,
 * and fall back to ASCII rules without it. Functions that return views point into the caller's
 * bytes, which must outlive the result.
 */
#include "text/unicode.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <locale.h>
#include <wctype.h>

namespace Launcher::Text {
namespace {

using CodePoint = char32_t;

constexpr CodePoint MaxCodePoint = 0x10FFFF;
constexpr CodePoint CapitalIWithDotAbove = 0x130;
// Two code points, U+0069 and U+0307, so it is appended as bytes; Encode writes just one code
// point.
constexpr std::string_view LowerIWithDotAbove = "i\xCC\x87";
// U+FFFD takes three bytes and stands for a single bad one, so a repaired text can outgrow its
// reserved size.
constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// Code points with the White_Space property.
constexpr std::array<std::pair<CodePoint, CodePoint>, 10> WhitespaceRanges{{
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

// `length` counts the bytes read, 1 to 4. It is never zero, which is what lets the loops below
// advance by it.
struct Decoded {
    CodePoint value;
    std::size_t length;
};

// The code point at the start of `text`, or nothing for an ill-formed
// sequence.
std::optional<Decoded> DecodeOne(std::string_view text) {
    // Empty text gives the same answer as an ill-formed sequence, so a caller that must tell them
    // apart checks for emptiness first.
    if (text.empty()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    std::size_t length = 0;
    CodePoint value = 0;
    // The smallest value that needs this many bytes. Anything lower is an overlong form: C0 80
    // decodes to 0, below 0x80, and is refused.
    CodePoint minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        // A continuation byte (80 to BF) or a byte from F8 up cannot start a sequence.
        return std::nullopt;
    }
    // Checked before the loop reads on, since a sequence cut off by the end of the view would
    // otherwise be read past it.
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits. For E2 80 A8 the value goes from 0x2 to 0x80 to
        // 0x2028.
        value = (value << 6) | (byte & 0x3F);
    }
    // The bit patterns alone admit too much: F4 90 80 80 gives 0x110000, past the last code point,
    // and ED A0 80 gives the surrogate 0xD800.
    if (value < minimum || value > MaxCodePoint || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{value, length};
}

// The reverse of DecodeOne, without its checks: a surrogate or an oversized value would be written
// as it comes. U+0130 becomes C4 B0.
void Encode(CodePoint value, std::string& out) {
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

bool IsWhitespace(CodePoint value) {
    return std::ranges::any_of(WhitespaceRanges, [value](const auto& range) {
        return value >= range.first && value <= range.second;
    });
}

// The case mappings and character classes of the C.UTF-8 locale, independent
// of the process locale. Nothing when the locale is not installed; both are
// then ASCII only.
locale_t CharacterLocale() {
    // Made once, on the first call, and kept for the life of the process. A failure is kept too,
    // so the ASCII fallback then holds until exit.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return locale;
}

// Maps one code point to exactly one other; mappings that need more are left to the caller. A
// value without a lower-case form comes back unchanged.
CodePoint LowerSimple(CodePoint value) {
    if (const locale_t locale = CharacterLocale()) {
        return static_cast<CodePoint>(towlower_l(static_cast<wint_t>(value), locale));
    }
    return value >= 'A' && value <= 'Z' ? value + ('a' - 'A') : value;
}

CodePoint UpperSimple(CodePoint value) {
    if (const locale_t locale = CharacterLocale()) {
        return static_cast<CodePoint>(towupper_l(static_cast<wint_t>(value), locale));
    }
    return value >= 'a' && value <= 'z' ? value - ('a' - 'A') : value;
}

// The locale's alnum class: the Alphabetic property and decimal digits.
bool IsAlphanumeric(CodePoint value) {
    if (const locale_t locale = CharacterLocale()) {
        return iswalnum_l(static_cast<wint_t>(value), locale) != 0;
    }
    return (value >= '0' && value <= '9') || (value >= 'a' && value <= 'z') ||
           (value >= 'A' && value <= 'Z');
}

// The text with each code point appended by `map`; bytes outside well-formed
// sequences are kept as they are.
template <typename Map>
std::string MapCodePoints(std::string_view text, Map&& map) {
    // `map` appends to the result itself rather than returning a code point, so it may write
    // several. The reserved size is thus an estimate.
    std::string mapped;
    mapped.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = DecodeOne(text);
        if (!decoded) {
            // Dropping one byte, not the length the lead byte announced, keeps what follows
            // intact: in E2 41 the "A" is still mapped.
            mapped.push_back(text[0]);
            text.remove_prefix(1);
            continue;
        }
        map(decoded->value, mapped);
        text.remove_prefix(decoded->length);
    }
    return mapped;
}

} // namespace

bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const auto decoded = DecodeOne(text);
        if (!decoded) {
            return false;
        }
        text.remove_prefix(decoded->length);
    }
    return true;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    while (!text.empty()) {
        if (const auto decoded = DecodeOne(text)) {
            valid += text.substr(0, decoded->length);
            text.remove_prefix(decoded->length);
        } else {
            // One mark per byte, not per broken sequence: a text ending in E2 82 gets two.
            valid += ReplacementCharacter;
            text.remove_prefix(1);
        }
    }
    return valid;
}

// `token_start` is where the current piece began and `at` the code point being looked at. For " a
// b" the space at 2 closes "a", the one at 3 finds nothing to close, and "b" is added after the
// loop.
std::vector<std::string_view> SplitUnicodeWhitespace(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t token_start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto decoded = DecodeOne(text.substr(at));
        // An ill-formed byte counts as part of a piece, never as a separator.
        const std::size_t length = decoded ? decoded->length : 1;
        if (decoded && IsWhitespace(decoded->value)) {
            if (at > token_start) {
                tokens.push_back(text.substr(token_start, at - token_start));
            }
            token_start = at + length;
        }
        at += length;
    }
    if (text.size() > token_start) {
        tokens.push_back(text.substr(token_start));
    }
    return tokens;
}

std::string_view TrimUnicodeWhitespace(std::string_view text) {
    // Ends on empty text, on an ill-formed start or at the first code point that is not white
    // space.
    while (const auto decoded = DecodeOne(text)) {
        if (!IsWhitespace(decoded->value)) {
            break;
        }
        text.remove_prefix(decoded->length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // The decoder reads forwards only, so step back over continuation bytes to the lead of the
        // last sequence. For U+3000 (E3 80 80) that is two steps.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto decoded = DecodeOne(text.substr(start));
        // Stray continuation bytes after a space are no part of it.
        if (!decoded || start + decoded->length != text.size() || !IsWhitespace(decoded->value)) {
            break;
        }
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string ToLowerUnicode(std::string_view text) {
    return MapCodePoints(text, [](CodePoint value, std::string& out) {
        // Handled apart because the locale's mapping can return just one code point.
        if (value == CapitalIWithDotAbove) {
            out += LowerIWithDotAbove;
        } else {
            Encode(LowerSimple(value), out);
        }
    });
}

std::string ToUpperUnicode(std::string_view text) {
    return MapCodePoints(text,
                         [](CodePoint value, std::string& out) { Encode(UpperSimple(value), out); });
}

// Replaces per code point, not per byte: "a€b" with '_' becomes "a_b" although the sign takes
// three bytes.
std::string ReplaceNonAlphanumeric(std::string_view text, char replacement) {
    std::string replaced;
    replaced.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = DecodeOne(text);
        const std::size_t length = decoded ? decoded->length : 1;
        if (decoded && IsAlphanumeric(decoded->value)) {
            replaced += text.substr(0, length);
        } else {
            replaced.push_back(replacement);
        }
        text.remove_prefix(length);
    }
    return replaced;
}

// Works on bytes and ignores the locale, so "Ä" and "ä" differ. Texts of different lengths are
// unequal.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// `count` is in code points and `length` in bytes: 2 of "Gümüş" gives 1 + 2 = 3 bytes, "Gü".
std::string_view PrefixCodePoints(std::string_view text, std::size_t count) {
    std::size_t length = 0;
    for (; count > 0 && length < text.size(); --count) {
        const auto decoded = DecodeOne(text.substr(length));
        length += decoded ? decoded->length : 1;
    }
    return text.substr(0, length);
}

} // namespace Launcher::Text
