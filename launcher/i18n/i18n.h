// The window's language and its texts: the language value with its
// two-letter code, the rules that pick a language from the stored code or the
// locale, and the translation lookup that every caption goes through.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Launcher::i18n {

enum class Language : std::uint8_t {
    Turkish = 0,
    English = 1,
    German = 2,
    Spanish = 3,
};

inline constexpr std::size_t LanguageCount = 4;

// "tr", "en", "de" or "es".
std::string_view LanguageCode(Language language);

// The language of an exact two-letter code.
std::optional<Language> LanguageFromCode(std::string_view code);

// The text of `key` in `language`: constant text that lives as long as the
// program; empty for a key the table does not hold or that has no text in
// that language. Allocates nothing; callable from any thread.
std::string_view tr(Language language, std::string_view key);

// The language named by one locale variable (its first two letters after
// lower-casing), or nothing when it is unset, not UTF-8 or names none of the
// four.
std::optional<Language> language_from_locale(const char* variable);

// The first of LC_ALL, LC_MESSAGES and LANG that names a language, else
// Turkish.
Language DetectLocaleLanguage();

// The stored code trimmed and lower-cased when it is one of the four codes;
// otherwise (empty, "auto", anything else) the locale's language.
Language detect_language(std::string_view configured);

} // namespace Launcher::i18n
