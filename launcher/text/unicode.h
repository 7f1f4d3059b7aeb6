// The few Unicode text rules the launcher applies to names it reads from files
// and the environment: UTF-8 validity, white-space trimming, lower-casing and
// the letters and digits of any script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Launcher::Text {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values beyond U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The text without Unicode white space (the White_Space property) at either
// end. Bytes outside well-formed sequences are no white space and stay.
std::string_view TrimUnicodeWhitespace(std::string_view text);

// The text with every byte that does not belong to a well-formed sequence
// replaced by U+FFFD, for reading outside output and file names (which need
// not be UTF-8) as text.
std::string ReplaceInvalidUtf8(std::string_view text);

// The non-empty pieces between runs of Unicode white space. Expects valid
// UTF-8.
std::vector<std::string_view> SplitUnicodeWhitespace(std::string_view text);

// Full Unicode lower-casing of valid UTF-8 (U+0130 becomes "i" and a
// combining dot above, as the one lower-casing that changes length).
std::string ToLowerUnicode(std::string_view text);

// Simple (one-to-one) Unicode upper-casing of valid UTF-8; bytes outside
// well-formed sequences stay.
std::string ToUpperUnicode(std::string_view text);

// The text with every code point that is no letter or digit of any script
// (neither Alphabetic nor a decimal digit) replaced by `replacement`, and
// likewise every byte outside a well-formed sequence.
std::string ReplaceNonAlphanumeric(std::string_view text, char replacement);

// True when the two byte strings are equal once ASCII letters are lower-cased.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The first `count` code points of valid UTF-8 (all of it when shorter);
// never cuts a code point.
std::string_view PrefixCodePoints(std::string_view text, std::size_t count);

} // namespace Launcher::Text
