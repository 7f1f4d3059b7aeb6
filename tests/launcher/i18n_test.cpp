/*
 * Checks the launcher's translations from three sides: the table itself, the tr lookup over it,
 * and the choice of a language from the environment or a stored code. The table tests walk
 * TranslationRows and judge keys and texts by shared rules, so a new row is covered without a new
 * test. The allocation test relies on the global operator new replaced here, which counts per
 * thread. Tests that change locale variables derive from LocaleTest, which saves them before the
 * case and puts them back afterwards.
 */
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <new>

#include <gtest/gtest.h>

#include "config/keyboard_bindings.h"
#include "config/launcher_config.h"
#include "i18n/i18n.h"
#include "i18n/translation_table.h"
#include "text/unicode.h"

namespace {
// Counts this thread's allocations through the replaced global operator new.
thread_local std::size_t allocation_count = 0;
} // namespace

// malloc may return null for a size of 0, while operator new has to give a non-null pointer or
// throw, so 0 is asked for as 1 byte. The counter rises before the attempt, so a failed one counts
// too.
void* operator new(std::size_t size) {
    ++allocation_count;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc{};
}

// The replaced operator new takes its memory from malloc, so it has to go back through free.
void operator delete(void* memory) noexcept {
    std::free(memory);
}

// The compiler may call this sized form instead of the plain one, so the two are replaced
// together. free does not need the size.
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

using namespace Launcher::i18n;

constexpr std::array AllLanguages{Language::Turkish, Language::English, Language::German,
                                  Language::Spanish};

// Keys without a German and a Spanish text.
constexpr std::array<std::string_view, 2> TurkishEnglishOnlyKeys{"loading_shaders",
                                                                 "loading_shaders_sub"};

// Searching on from two bytes after a match steps over the pair just counted, so "Installed: {} |
// Active: {} | Disabled: {}" gives 3 and a text without a pair gives 0.
std::size_t CountPlaceholders(std::string_view text) {
    std::size_t count = 0;
    for (auto at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) {
        ++count;
    }
    return count;
}

TEST(TranslationTable, EveryKeyIsSnakeCaseOfThreeToTwentySevenBytes) {
    for (const auto& row : TranslationRows()) {
        EXPECT_GE(row.key.size(), 3u) << row.key;
        EXPECT_LE(row.key.size(), 27u) << row.key;
        EXPECT_TRUE(std::ranges::all_of(row.key, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        })) << row.key;
        EXPECT_NE(row.key.front(), '_') << row.key;
        EXPECT_NE(row.key.back(), '_') << row.key;
    }
}

TEST(TranslationTable, EveryKeyHasATextInEveryLanguageSaveTheTwoLoadingCaptions) {
    for (const auto& row : TranslationRows()) {
        const bool two_languages = std::ranges::find(TurkishEnglishOnlyKeys, row.key) !=
                                   TurkishEnglishOnlyKeys.end();
        for (const Language language : AllLanguages) {
            const bool expect_text = !two_languages || language == Language::Turkish ||
                                     language == Language::English;
            // Works in both directions: a missing text fails, and so does a German or Spanish text
            // that turns up for one of the two loading captions. Once such a caption is
            // translated, its key has to leave TurkishEnglishOnlyKeys.
            EXPECT_EQ(!tr(language, row.key).empty(), expect_text)
                << row.key << " in " << LanguageCode(language);
        }
    }
}

TEST(TranslationTable, TextsAreCleanUtf8WithoutStrayWhiteSpace) {
    for (const auto& row : TranslationRows()) {
        for (const auto text : row.texts) {
            // Empty means that the row has no text in this language, which the test above judges.
            // Calling front or back on an empty view would be undefined.
            if (text.empty()) {
                continue;
            }
            // Only a prefix for an appended detail ends in ": ".
            const bool prefix = text.ends_with(": ");
            EXPECT_FALSE(text.front() == ' ' || (text.back() == ' ' && !prefix)) << row.key;
            EXPECT_EQ(text.find('\t'), std::string_view::npos) << row.key;
            // Line feeds are not tested for, since game_not_found_desc separates its paragraphs
            // with them.
            EXPECT_EQ(text.find('\r'), std::string_view::npos) << row.key;
        }
    }
}

// A caller fills every "{}" with its values in order, and appends a detail to
// a prefix, whatever the language.
TEST(TranslationTable, TemplatesAndPrefixesAgreeAcrossLanguages) {
    std::size_t templates = 0;
    for (const auto& row : TranslationRows()) {
        // The texts of a row are indexed by the value of the Language enumerator, so the order of
        // the two has to stay the same. English has a text in every row and serves as the
        // reference.
        const auto english = row.texts[static_cast<std::size_t>(Language::English)];
        // The comparison adds 0 or 1, so this counts rows with a placeholder, not placeholders.
        templates += CountPlaceholders(english) > 0;
        for (const auto text : row.texts) {
            if (text.empty()) {
                continue;
            }
            EXPECT_EQ(CountPlaceholders(text), CountPlaceholders(english)) << row.key << ": " << text;
            EXPECT_EQ(text.ends_with(": "), english.ends_with(": ")) << row.key << ": " << text;
            // No other braces that a formatter would trip over.
            const auto braces = std::ranges::count(text, '{') + std::ranges::count(text, '}');
            // A text like "{0}" has two braces but no "{}", so 2 is compared with 2 * 0 and the
            // row fails.
            EXPECT_EQ(static_cast<std::size_t>(braces), 2 * CountPlaceholders(text)) << row.key;
        }
    }
    // Without a single template in the table, the comparisons above would hold as 0 == 0 and prove
    // nothing about placeholders.
    EXPECT_GT(templates, 0u);
}

// Characters (UTF-8 sequences) with one blank between letters and three
// between words.
bool IsSpacedOut(std::string_view text) {
    std::size_t i = 0;
    while (true) {
        // One character: a lead byte and its continuation bytes.
        if (i == text.size() || text[i] == ' ') {
            return false;
        }
        // Continuation bytes have the form 10xxxxxx. For "Ö", bytes C3 96, the first step passes
        // C3, and 96 & C0 is 80, so both bytes count as one character.
        for (++i; i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; ++i) {
        }
        if (i == text.size()) {
            return true;
        }
        std::size_t blanks = 0;
        for (; i < text.size() && text[i] == ' '; ++i) {
            ++blanks;
        }
        // A count of 0 means that two characters touch, as in "GAME". "G A M E   X" passes with
        // runs of 1, 1, 1 and 3, while a run of 2 is neither distance.
        if (blanks != 1 && blanks != 3) {
            return false;
        }
    }
}

TEST(TranslationTable, HeadingsAndNavigationFollowTheirTone) {
    for (const auto& row : TranslationRows()) {
        for (const auto text : row.texts) {
            if (row.key.starts_with("tag_")) {
                EXPECT_TRUE(IsSpacedOut(text)) << row.key << ": " << text;
                // Lower-casing has to change the text, so a tag needs at least one upper-case
                // letter.
                EXPECT_NE(Launcher::Text::ToLowerUnicode(text), text) << row.key << ": " << text;
            }
            if (row.key.starts_with("tag_") || row.key.starts_with("nav_") ||
                row.key == "menu_play" || row.key == "play_running") {
                // Sees only the ASCII letters a to z; a small "ü" is made of bytes outside that
                // range and would not be noticed here.
                EXPECT_TRUE(std::ranges::none_of(text, [](char c) { return c >= 'a' && c <= 'z'; }))
                    << row.key << ": " << text;
            }
        }
    }
    EXPECT_FALSE(IsSpacedOut("GAME"));
    EXPECT_FALSE(IsSpacedOut("G A M E  X"));
}

// Three paragraphs; the second and third are bullet lines.
TEST(TranslationTable, GameNotFoundTextHasThreeParagraphs) {
    for (const Language language : AllLanguages) {
        const std::string_view text = tr(language, "game_not_found_desc");
        std::vector<std::string_view> paragraphs;
        for (std::size_t start = 0;;) {
            const auto end = text.find("\n\n", start);
            // In the last round end is npos, and npos - start is at least as long as what is left,
            // so substr takes the rest of the text.
            paragraphs.push_back(text.substr(start, end - start));
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 2;
        }
        // Ends the test on another count, because the lines below index paragraphs 1 and 2.
        ASSERT_EQ(paragraphs.size(), 3u) << LanguageCode(language);
        EXPECT_FALSE(paragraphs[0].starts_with("• "));
        EXPECT_TRUE(paragraphs[1].starts_with("• ")) << LanguageCode(language);
        EXPECT_TRUE(paragraphs[2].starts_with("• ")) << LanguageCode(language);
    }
}

TEST(TranslationTable, KeysTheLauncherUsesExist) {
    for (const auto& field : Launcher::config::BindingFields) {
        // An unknown key gives an empty text and no error, so a mistyped label_key shows up only
        // through a check like this.
        EXPECT_FALSE(tr(Language::English, field.label_key).empty()) << field.label_key;
    }
    // Captions named by the window's neighbours.
    for (const std::string_view key :
         {"scan_not_found_inline", "diagnosis_title", "diagnosis_desc", "diagnosis_solution",
          "diagnosis_log", "diagnosis_ack"}) {
        // One language is enough here, since another test already holds every row to its full set
        // of texts.
        EXPECT_FALSE(tr(Language::Turkish, key).empty()) << key;
    }
}

TEST(Translate, PicksTheTextOfTheAskedLanguage) {
    EXPECT_EQ(tr(Language::Turkish, "mods_count_summary"), "Yüklü Mod: {} | Aktif: {} | Devre Dışı: {}");
    EXPECT_EQ(tr(Language::English, "mods_count_summary"), "Installed: {} | Active: {} | Disabled: {}");
    EXPECT_EQ(tr(Language::German, "mods_count_summary"),
              "Installiert: {} | Aktiv: {} | Deaktiviert: {}");
    EXPECT_EQ(tr(Language::Spanish, "mods_count_summary"),
              "Instalados: {} | Activos: {} | Desactivados: {}");
    EXPECT_EQ(tr(Language::English, "loading_shaders_sub"), "Compiling Vulkan pipelines...");
    // A missing text stays empty: tr does not fall back to another language.
    EXPECT_EQ(tr(Language::German, "loading_shaders"), "");
    EXPECT_EQ(tr(Language::Spanish, "loading_shaders_sub"), "");
}

// Every caption of every frame goes through the lookup.
TEST(Translate, AllocatesNothing) {
    const std::size_t before = allocation_count;
    std::size_t found = 0;
    // The loop adds up results instead of expecting inside it, which keeps the test framework's
    // own work out from between the two readings of the counter.
    for (const auto& row : TranslationRows()) {
        for (const Language language : AllLanguages) {
            found += !tr(language, row.key).empty();
        }
    }
    // A miss is measured as well as the hits. It adds 0 to found.
    found += tr(Language::English, "no_such_key").size();
    EXPECT_EQ(allocation_count, before);
    EXPECT_GT(found, 0u);
}

TEST(Translate, MatchesWholeKeysExactly) {
    EXPECT_EQ(tr(Language::English, "close"), "Close");
    // Other letter case, added blanks, a letter less and a letter more must all miss. "cl" with 2
    // bytes and the last key with 32 also lie outside the 3 to 27 bytes that table keys have.
    for (const std::string_view key : {"Close", "close ", " close", "clos", "closed", "", "cl",
                                       "act_move_left_and_then_some_more"}) {
        EXPECT_EQ(tr(Language::English, key), "") << key;
    }
    // A key that is a prefix of others still finds only itself.
    EXPECT_EQ(tr(Language::English, "display_mode"), "Display Mode");
}

TEST(Translate, LanguageCodesConvertBothWays) {
    for (const Language language : AllLanguages) {
        EXPECT_EQ(LanguageFromCode(LanguageCode(language)), language);
    }
    EXPECT_EQ(LanguageCode(Language::Turkish), "tr");
    EXPECT_EQ(LanguageCode(Language::Spanish), "es");
    // The code is compared as it stands. Trimming and lower-casing belong to detect_language,
    // which does accept " EN ".
    EXPECT_EQ(LanguageFromCode("EN"), std::nullopt);
}

// Sets the three locale variables for one case and restores them after.
class LocaleTest : public ::testing::Test {
protected:
    using Values = std::map<std::string, std::optional<std::string>>;

    void SetUp() override {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            // nullopt marks an unset variable, which differs from one set to "". The value is
            // copied because a later setenv may overwrite what getenv points to.
            saved[name] = value == nullptr ? std::nullopt : std::optional<std::string>{value};
        }
    }
    void TearDown() override { Apply(saved); }

    // Only names in the map are touched; nullopt removes the variable. The environment belongs to
    // the whole process, so a change would reach later tests if TearDown did not apply the saved
    // values.
    static void Apply(const Values& values) {
        for (const auto& [name, value] : values) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    Values saved;
};

TEST_F(LocaleTest, FirstVariableThatNamesALanguageDecides) {
    struct Case {
        std::optional<std::string> lc_all, lc_messages, lang;
        Language expected;
    };
    // A variable that names none of the four languages is passed over and does not end the search:
    // "fr_FR.UTF-8" in LC_ALL still lets "es_ES" in LC_MESSAGES give Spanish. The first two
    // letters decide in either case, so "EN_us" and "english" both give English, while "e" is too
    // short. Turkish remains when nothing matches.
    const Case cases[] = {
        {"C", std::nullopt, "de_DE.UTF-8", Language::German},
        {"fr_FR.UTF-8", "es_ES", std::nullopt, Language::Spanish},
        {std::nullopt, std::nullopt, "EN_us", Language::English},
        {std::nullopt, std::nullopt, "english", Language::English},
        {"en_GB.UTF-8", "de_DE", "es_ES", Language::English},
        {std::nullopt, std::nullopt, "e", Language::Turkish},
        {std::nullopt, std::nullopt, std::nullopt, Language::Turkish},
        {"C", "POSIX", "fr_FR", Language::Turkish},
        {"", "", "tr_TR.UTF-8", Language::Turkish},
        {"\xff\xfe", std::nullopt, "es", Language::Spanish}, // not UTF-8: as if unset
        {"DE", std::nullopt, std::nullopt, Language::German},
    };
    for (const auto& test : cases) {
        Apply({{"LC_ALL", test.lc_all}, {"LC_MESSAGES", test.lc_messages}, {"LANG", test.lang}});
        EXPECT_EQ(DetectLocaleLanguage(), test.expected)
            << test.lc_all.value_or("-") << " " << test.lc_messages.value_or("-") << " "
            << test.lang.value_or("-");
        EXPECT_EQ(Launcher::config::default_language(), LanguageCode(test.expected));
    }
}

TEST_F(LocaleTest, LanguageFromOneVariable) {
    // LC_ALL and LC_MESSAGES may hold anything here, since language_from_locale reads just the
    // variable it is given.
    Apply({{"LANG", std::nullopt}});
    EXPECT_EQ(language_from_locale("LANG"), std::nullopt);
    Apply({{"LANG", "Es_MX"}});
    EXPECT_EQ(language_from_locale("LANG"), Language::Spanish);
    Apply({{"LANG", "e"}});
    EXPECT_EQ(language_from_locale("LANG"), std::nullopt);
    // A lone lead byte is not valid UTF-8 and has to give nothing instead of failing.
    Apply({{"LANG", "\xc3"}});
    EXPECT_EQ(language_from_locale("LANG"), std::nullopt);
}

TEST_F(LocaleTest, StoredCodeWinsOverTheLocaleWhenItNamesALanguage) {
    Apply({{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "de_DE.UTF-8"}});
    struct Case {
        std::string_view configured;
        Language expected;
    };
    // A stored code has to match as a whole once trimmed and lower-cased. "english" is therefore
    // no match here, although the same text in LANG means English, and the German of LANG decides.
    // Blanks inside, as in "e n", are not removed.
    constexpr Case cases[] = {
        {"en", Language::English},      {" EN ", Language::English},
        {"\u00a0Es\u3000", Language::Spanish}, // Unicode white space is trimmed
        {"tr", Language::Turkish},      {"auto", Language::German},
        {"", Language::German},         {"fr", Language::German},
        {"e n", Language::German},      {"english", Language::German},
    };
    for (const auto& [configured, expected] : cases) {
        EXPECT_EQ(detect_language(configured), expected) << configured;
    }
}

} // namespace
