// The few Unicode text rules the launcher applies to names it reads from files
// and the environment: UTF-8 validity, white-space trimming and lower-casing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Launcher::Text {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values beyond U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The text without Unicode white space (the White_Space property) at either
// end. Expects valid UTF-8.
std::string_view TrimUnicodeWhitespace(std::string_view text);

// The pieces of the text between runs of Unicode white space, without empty
// ones. Expects valid UTF-8.
std::vector<std::string_view> SplitUnicodeWhitespace(std::string_view text);

// Full Unicode lower-casing of valid UTF-8 (U+0130 becomes "i" and a
// combining dot above, as the one lower-casing that changes length).
std::string ToLowerUnicode(std::string_view text);

} // namespace Launcher::Text
