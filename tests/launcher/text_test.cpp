/*
 * Checks the text helpers with literal inputs and outputs: splitting into lines, repairing,
 * splitting, trimming and replacing UTF-8 text, and parsing numbers. The helpers are called
 * directly and share no state, so the tests can run in any order. The number parsers answer with
 * an optional, so a rejected text is told apart from a parsed zero.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/lines.h"
#include "text/numbers.h"
#include "text/unicode.h"

namespace {

using namespace Launcher::Text;

TEST(TextLines, SplitAtLineFeedsDroppingOneCarriageReturn) {
    using Lines = std::vector<std::string_view>;
    // A line feed ends a line rather than starting another: the empty text gives no line, "a\n"
    // gives one, and a lone "\n" gives one empty line.
    EXPECT_EQ(SplitLines(""), Lines{});
    EXPECT_EQ(SplitLines("a"), Lines{"a"});
    EXPECT_EQ(SplitLines("a\n"), Lines{"a"});
    EXPECT_EQ(SplitLines("a\n\nb"), (Lines{"a", "", "b"}));
    // The second line ends in two carriage returns and keeps one of them. The last piece has no
    // line feed, yet its carriage return is dropped as well, which leaves an empty line.
    EXPECT_EQ(SplitLines("a\r\nb\r\r\n\r"), (Lines{"a", "b\r", ""}));
    EXPECT_EQ(SplitLines("\n"), Lines{""});
}

TEST(TextUnicode, ReplacesEveryByteOutsideAValidSequence) {
    EXPECT_EQ(ReplaceInvalidUtf8("plain İ"), "plain İ");
    // The literal is split before "b" because a hex escape takes every hex digit that follows, and
    // b is one.
    EXPECT_EQ(ReplaceInvalidUtf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    // A cut-short sequence, an overlong form and a surrogate.
    EXPECT_EQ(ReplaceInvalidUtf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(ReplaceInvalidUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(ReplaceInvalidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(IsValidUtf8(ReplaceInvalidUtf8("\x80\xfe\xf5\x80")));
}

TEST(TextUnicode, SplitsAtRunsOfUnicodeWhiteSpace) {
    using Tokens = std::vector<std::string_view>;
    EXPECT_EQ(SplitUnicodeWhitespace(""), Tokens{});
    EXPECT_EQ(SplitUnicodeWhitespace(" \t "), Tokens{});
    EXPECT_EQ(SplitUnicodeWhitespace("MemTotal:  \t 16 kB"), (Tokens{"MemTotal:", "16", "kB"}));
    // No-break space and ideographic space separate; a replacement character does not.
    EXPECT_EQ(SplitUnicodeWhitespace("a\xC2\xA0" "b\xE3\x80\x80\xEF\xBF\xBD"),
              (Tokens{"a", "b", "\xEF\xBF\xBD"}));
}

TEST(TextUnicode, TrimsWhiteSpaceButNoStrayBytes) {
    EXPECT_EQ(TrimUnicodeWhitespace("\xC2\xA0 key\t\xE3\x80\x80"), "key");
    // A continuation byte after a space belongs to no character: it stays.
    EXPECT_EQ(TrimUnicodeWhitespace("key \x85"), "key \x85");
    // The stray byte is not white space, so trimming from the left stops at once and the space
    // behind it stays too.
    EXPECT_EQ(TrimUnicodeWhitespace("\xff key"), "\xff key");
}

TEST(TextUnicode, LettersAndDigitsOfAnyScriptStay) {
    // "Çağ 3-٣!日" keeps its Latin and Han letters and its Arabic-Indic digit.
    EXPECT_EQ(ReplaceNonAlphanumeric("\xC3\x87" "a\xC4\x9F 3-\xD9\xA3!\xE6\x97\xA5", '_'),
              "\xC3\x87" "a\xC4\x9F_3_\xD9\xA3_\xE6\x97\xA5");
    // Each byte outside a well-formed sequence is replaced on its own.
    EXPECT_EQ(ReplaceNonAlphanumeric("a\xff\xE2\x82" "b", '_'), "a___b");
}

TEST(TextNumbers, UnsignedNeedsDigitsOnly) {
    EXPECT_EQ(ParseUnsigned<std::uint64_t>("0"), 0u);
    EXPECT_EQ(ParseUnsigned<std::uint64_t>("+42"), 42u);
    // The largest 64-bit value, 2^64 - 1, still parses; the list below holds the number one above
    // it, which must be refused and not wrap to 0.
    EXPECT_EQ(ParseUnsigned<std::uint64_t>("18446744073709551615"),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(ParseUnsigned<std::uint32_t>("4294967295"), 4294967295u);
    for (const char* bad : {"", "+", "-1", "+-1", "++1", " 1", "1 ", "1.0", "0x10", "12a",
                            "18446744073709551616"}) {
        EXPECT_EQ(ParseUnsigned<std::uint64_t>(bad), std::nullopt) << bad;
    }
    // The limit follows the type asked for: 2^32 fits 64 bits but is one too many for 32.
    EXPECT_EQ(ParseUnsigned<std::uint32_t>("4294967296"), std::nullopt);
}

TEST(TextNumbers, FloatInTheUsualSyntax) {
    EXPECT_EQ(ParseFloat("59.95"), 59.95f);
    EXPECT_EQ(ParseFloat("+1.5"), 1.5f);
    EXPECT_EQ(ParseFloat("-2"), -2.0f);
    EXPECT_EQ(ParseFloat("5."), 5.0f);
    EXPECT_EQ(ParseFloat(".5"), 0.5f);
    EXPECT_EQ(ParseFloat("1e2"), 100.0f);
    EXPECT_EQ(ParseFloat("inf"), INFINITY);
    EXPECT_EQ(ParseFloat("-Infinity"), -INFINITY);
    // NaN equals nothing, itself included, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
    // Beyond the float's range: infinity of its sign, or zero.
    EXPECT_EQ(ParseFloat("1e40"), INFINITY);
    // The exponent itself is too large for a 32-bit integer and must still count as an overflow,
    // not as a syntax error.
    EXPECT_EQ(ParseFloat("-123456789e999999999999999999"), -INFINITY);
    EXPECT_EQ(ParseFloat("1e-50"), 0.0f);
    EXPECT_EQ(ParseFloat("0.0000000000000000000000000000000000000000000000001"), 0.0f);
    // Size alone overflows too: 1 followed by 50 zeros is 1e50, and a float ends near 3.4e38.
    EXPECT_EQ(ParseFloat("1" + std::string(50, '0')), INFINITY);
    // The whole text has to be a number: "1e" is refused although it starts with a valid 1, and so
    // are the hexadecimal and "nan(1)" forms that strtof accepts.
    for (const char* bad : {"", "+", "-", "+-1", "1,5", " 1", "1 ", "0x1p3", "nan(1)", "1e", "Hz",
                            "."}) {
        EXPECT_EQ(ParseFloat(bad), std::nullopt) << bad;
    }
}

} // namespace
