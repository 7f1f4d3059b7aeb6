// The translation table: every caption key with its text in each language,
// constant data compiled into the program.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "i18n/i18n.h"

namespace Launcher::i18n {

struct TranslationRow {
    std::string_view key;
    // Indexed by Language; an empty text means the language has none.
    std::array<std::string_view, LanguageCount> texts;
};

// The table holds at most this many rows (checked where it is defined), so
// indexes over it can be sized at compile time.
inline constexpr std::size_t MaxTranslationRows = 256;

// All rows, sorted by key, each key once.
std::span<const TranslationRow> TranslationRows();

} // namespace Launcher::i18n
