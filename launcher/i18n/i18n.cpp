#include "i18n/i18n.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "i18n/translation_table.h"
#include "text/unicode.h"

namespace Launcher::i18n {
namespace {

constexpr std::array<std::string_view, LanguageCount> LanguageCodes{"tr", "en", "de", "es"};

// Tried in this order; the first that names a language decides.
constexpr std::array<const char*, 3> LocaleVariables{"LC_ALL", "LC_MESSAGES", "LANG"};

constexpr std::size_t LocalePrefixBytes = 2;

// Every caption of every frame is looked up by key: the rows are indexed by
// their keys' hashes (open addressing) in static storage, so a lookup never
// allocates.
class RowIndex {
public:
    RowIndex() {
        for (const TranslationRow& row : TranslationRows()) {
            std::size_t slot = Slot(row.key);
            while (slots[slot] != nullptr) {
                slot = (slot + 1) & (Slots - 1);
            }
            slots[slot] = &row;
        }
    }

    // The row of `key`, or null. At most a quarter of the slots is taken, so
    // a free slot always ends the probe.
    const TranslationRow* Find(std::string_view key) const {
        for (std::size_t slot = Slot(key);; slot = (slot + 1) & (Slots - 1)) {
            const TranslationRow* row = slots[slot];
            if (row == nullptr || row->key == key) {
                return row;
            }
        }
    }

private:
    static constexpr std::size_t Slots = std::bit_ceil(4 * MaxTranslationRows); // short probes

    // Keys are short snake-case words: their length and first and last
    // eight bytes tell them apart well enough for a probe, cheaply.
    static std::size_t Slot(std::string_view key) {
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        if (key.size() >= 8) {
            std::memcpy(&head, key.data(), 8);
            std::memcpy(&tail, key.data() + key.size() - 8, 8);
        } else {
            for (const char c : key) {
                head = head << 8 | static_cast<unsigned char>(c);
            }
        }
        std::uint64_t hash = (head * 0x9E3779B97F4A7C15ull) ^ (tail + key.size());
        hash *= 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(hash >> 32) & (Slots - 1);
    }

    std::array<const TranslationRow*, Slots> slots{};
};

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
    static const RowIndex index; // built on first use, thread-safe
    const TranslationRow* row = index.Find(key);
    if (row == nullptr) {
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
