// Small string helpers: error texts, case changes and splitting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Common {

// The system's text for an error number.
std::string NativeErrorToString(int error);
// The system's text for the current errno.
std::string GetLastErrorMsg();

// Every byte through tolower in the current locale.
std::string ToLower(std::string_view text);
void ToLowerInPlace(std::string& text);

// The same bytes seen as chars; no copy, no validation.
std::string_view U8stringToString(std::u8string_view text);

// Pieces between delimiters. An empty text gives no pieces and a trailing
// delimiter gives no empty last piece; empty pieces elsewhere are kept.
std::vector<std::string> SplitString(const std::string& text, char delimiter);

} // namespace Common
