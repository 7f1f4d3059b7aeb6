/*
 * Checks how one line of text becomes a trophy id, for log lines and for lines of the engine's XML
 * files. Tables pair each line with the id it must give. The search for the word itself is checked
 * separately against std::string::find on random text.
 */
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "trophy/unlock_sources.h"

namespace {

using Launcher::trophy::engine_file_unlock;
using Launcher::trophy::FindTrophyWord;
using Launcher::trophy::log_line_unlock;

// An id of nullopt means the line must not count as an unlock.
struct LineCase {
    std::string_view line;
    std::optional<std::uint32_t> id;
};

TEST(TrophyLogLine, RecognisesTheUnlockShapes) {
    // Ids run from 0 to 34, so 40 is refused. 4294967303 is 2^32 + 7 and must not wrap round to
    // trophy 7. When a line names two trophies the first one wins.
    const LineCase cases[] = {
        {"[Trophy] Unlocked trophy 12", 12},
        {"TROPHY 5 UNLOCKED", 5},
        {"trophy unlocked: 7", 7},
        {"sceNpTrophyUnlockTrophy(handle=1, id=7)", 7},
        {"sceNpTrophyUnlockTrophy 9", 9},
        {"Trophy unlocked +3", 3},
        {"Trophy unlocked 34", 34},
        {"trophy\tunlocked\u3000 0\r", 0},
        {"[trophy]'unlocked'=\"21\"", 21},
        {"trophy 3 unlocked trophy 4 unlocked", 3},
        // Full Unicode lower-casing: the Kelvin sign reads as "k".
        {"Trophy unloc\u212Aed 8", 8},
        {"Trophy unlocked 40", std::nullopt},
        {"Trophy unlocked -3", std::nullopt},
        {"Trophy unlocked +", std::nullopt},
        {"Trophy unlocked 4294967303", std::nullopt},
        {"trophy_unlocked 3", std::nullopt},
        {"Patch trophy unlocked 3", std::nullopt},
        {"Trophy 3 unlocked (created)", std::nullopt},
        {"trophy unlocked", std::nullopt},
        {"unlocked trophy", std::nullopt},
        // The id argument counts only in a line naming the unlock call.
        {"trophy unlocked id=7", std::nullopt},
        {"trophy 12", std::nullopt},
        // A stray byte is a replacement character, not the end of the line.
        {"\xff trophy 6 unlocked \xfe", 6},
    };
    for (const auto& [line, id] : cases) {
        EXPECT_EQ(log_line_unlock(line), id) << line;
    }
}

TEST(TrophyLogLine, FindsTheWordInAnyCaseAtEveryOffset) {
    // Against a plain search over random text, with the word dropped at
    // random places and cases, across the sixteen-byte steps.
    std::mt19937 random{7};
    // Made mostly of the word's own letters, so partial matches are frequent. The last two bytes
    // are one UTF-8 character, but they are drawn singly and so often form broken sequences.
    const std::string_view alphabet = "tropyhTROPYH \n\xc3\xa7";
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 80, ' ');
        for (char& c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        if (random() % 2) {
            std::string word = "trophy";
            for (char& c : word) {
                // ASCII capitals lie 32 below the small letters: 't' is 116 and 'T' is 84.
                c = random() % 2 ? static_cast<char>(c - 32) : c;
            }
            // The + 1 lets the word land at the very end of the text as well.
            text.insert(random() % (text.size() + 1), word);
        }
        // `from` may equal the length, where no match is possible and both searches must return
        // npos.
        const std::size_t from = random() % (text.size() + 1);
        std::string lowered = text;
        for (char& c : lowered) {
            // Lowers ASCII only, byte for byte, so offsets in the copy equal those in the original
            // text.
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        EXPECT_EQ(FindTrophyWord(text, from), lowered.find("trophy", from)) << text;
    }
}

TEST(TrophyEngineFile, TakesUnlockedTrophyElements) {
    // Attributes are matched as plain text: pid="2" supplies the id when it comes first, and a
    // space before the equals sign hides an attribute. The element name is case-sensitive, unlike
    // the word in log lines.
    const LineCase cases[] = {
        {R"(<trophy id="7" hidden="false" unlockstate="true" timestamp="1700000000">)", 7},
        {R"(  <trophy pid="2" id="5" unlockstate="true"/>)", 2},
        {R"(<trophy id="+4" unlockstate="true">)", 4},
        {R"(<trophy id="7" unlockstate="false">)", std::nullopt},
        {R"(<trophy id = "7" unlockstate="true">)", std::nullopt},
        {R"(<trophy id="7" unlockstate = "true">)", std::nullopt},
        {R"(<group id="7" unlockstate="true">)", std::nullopt},
        {R"(<trophy id="35" unlockstate="true">)", std::nullopt},
        {R"(<trophy id="" unlockstate="true">)", std::nullopt},
        {R"(<TROPHY id="7" unlockstate="true">)", std::nullopt},
    };
    for (const auto& [line, id] : cases) {
        EXPECT_EQ(engine_file_unlock(line), id) << line;
    }
}

} // namespace
