#include "i18n/i18n.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "i18n/translation_table.h"
#include "text/unicode.h"

namespace Launcher::i18n {
namespace {

constexpr std::array<std::string_view, LanguageCount> LanguageCodes{"tr", "en", "de", "es"};

// Tried in this order; the first that names a language decides.
constexpr std::array<const char*, 3> LocaleVariables{"LC_ALL", "LC_MESSAGES", "LANG"};

constexpr std::size_t LocalePrefixBytes = 2;

} // namespace

std::string_view LanguageCode(Language language) {
    return LanguageCodes[static_cast<std::size_t>(language)];
}

std::optional<Language> LanguageFromCode(std::string_view code) {
    const auto found = std::ranges::find(LanguageCodes, code);
    if (found == LanguageCodes.end()) {
        return std::nullopt;
    }
    return static_cast<Language>(found - LanguageCodes.begin());
}

std::string_view tr(Language language, std::string_view key) {
    const auto rows = TranslationRows();
    const auto row = std::ranges::lower_bound(rows, key, {}, &TranslationRow::key);
    if (row == rows.end() || row->key != key) {
        return {};
    }
    return row->texts[static_cast<std::size_t>(language)];
}

std::optional<Language> language_from_locale(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || !Text::IsValidUtf8(value)) {
        return std::nullopt;
    }
    const std::string lowered = Text::ToLowerUnicode(value);
    if (lowered.size() < LocalePrefixBytes) {
        return std::nullopt;
    }
    return LanguageFromCode(std::string_view{lowered}.substr(0, LocalePrefixBytes));
}

Language DetectLocaleLanguage() {
    for (const char* variable : LocaleVariables) {
        if (const auto language = language_from_locale(variable)) {
            return *language;
        }
    }
    return Language::Turkish;
}

Language detect_language(std::string_view configured) {
    const std::string code = Text::ToLowerUnicode(Text::TrimUnicodeWhitespace(configured));
    if (const auto language = LanguageFromCode(code)) {
        return *language;
    }
    return DetectLocaleLanguage();
}

} // namespace Launcher::i18n
