/*
 * Checks the search for the earliest of several needles against a plain scan on random texts, and
 * then with each needle at each possible position of a long text. The needle sets are the real log
 * markers plus an odd set made of awkward ones. A last test covers splitting text at Unicode white
 * space.
 */
#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "runner/game_log_markers.h"
#include "text/substring_set.h"
#include "text/unicode.h"

namespace {

using Launcher::Text::SubstringSet;

// Short needles, shared prefixes, and bytes above 0x7F past the fingerprint.
constexpr SubstringSet OddSet{"ab", "abc", "zz", "b\n", "x\n\xc3\xa7", "yy\xff\xfe"};

// The game log's marker sets, and the odd one.
const SubstringSet* const Sets[] = {
    &Launcher::runner::WarmupMarkers,
    &Launcher::runner::GameLogReadyMarkers,
    &Launcher::runner::EngineLogReadyMarkers,
    &OddSet,
};

// The slow reference. npos is the largest value of its type, so min drops needles that are absent,
// and the result stays npos if none occurs.
std::size_t FirstByScanning(std::string_view text, std::span<const std::string_view> needles) {
    std::size_t first = std::string_view::npos;
    for (const std::string_view needle : needles) {
        first = std::min(first, text.find(needle));
    }
    return first;
}

// Texts of every length around the 32-byte blocks, with needles and their
// near misses at random places, including across block edges and at the end.
std::string RandomText(std::mt19937& random, std::span<const std::string_view> needles) {
    // Holds letters and bytes that also occur in the odd needles, so partial matches arise by
    // chance, and the texts are often not valid UTF-8.
    static constexpr std::string_view filler = "aOPSWVmxy_ \n\xc3\xa7\xff\xfe";
    std::string text;
    // A minimum rather than an exact length: the last piece added may run past it.
    const std::size_t length = std::uniform_int_distribution<std::size_t>{0, 300}(random);
    while (text.size() < length) {
        if (random() % 16 == 0) {
            const std::string_view needle = needles[random() % needles.size()];
            // Whole, or cut short, or with its last byte changed.
            std::string piece{needle.substr(0, random() % (needle.size() + 1))};
            // Flipping the lowest bit turns "zz" into "z{", a miss that shows only in the last
            // byte.
            if (piece.size() == needle.size() && random() % 3 == 0) {
                piece.back() ^= 1;
            }
            text += piece;
        } else {
            text += filler[random() % filler.size()];
        }
    }
    return text;
}

TEST(SubstringSet, FindsTheEarliestOccurrenceLikeAScanForEachNeedle) {
    // A fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random{7};
    for (int round = 0; round < 40000; ++round) {
        // The rounds take the sets in turn, 10000 texts for each of the four.
        const SubstringSet& set = *Sets[round % std::size(Sets)];
        const std::string text = RandomText(random, set.Needles());
        ASSERT_EQ(set.FindFirst(text), FirstByScanning(text, set.Needles()))
            << testing::PrintToString(text);
    }
}

// The replacement keeps the length at 200, so the last position tried has the needle ending
// exactly at the end of the text. Writing "abc" also writes "ab", but at the same index, so the
// expected position holds.
TEST(SubstringSet, FindsNeedlesAtEveryPositionOfALongText) {
    const std::string filler(200, '.');
    for (const SubstringSet* set : Sets) {
        for (const std::string_view needle : set->Needles()) {
            for (std::size_t at = 0; at + needle.size() <= filler.size(); ++at) {
                std::string text = filler;
                text.replace(at, needle.size(), needle);
                ASSERT_EQ(set->FindFirst(text), at) << needle << " at " << at;
            }
        }
        EXPECT_EQ(set->FindFirst(filler), std::string_view::npos);
        EXPECT_EQ(set->FindFirst(""), std::string_view::npos);
    }
    // The first text lacks just the last letter of the second, so a match on a prefix would show.
    const SubstringSet& ready = Launcher::runner::GameLogReadyMarkers;
    EXPECT_FALSE(ready.ContainedIn("[Render.Vulkan] Vulkan presenter read"));
    EXPECT_TRUE(ready.ContainedIn("[Render.Vulkan] Vulkan presenter ready"));
}

// The literal is split after \x1f because c is a hexadecimal digit and would join the escape.
TEST(SplitUnicodeWhitespace, SplitsAtRunsOfAnyUnicodeSpace) {
    using Launcher::Text::SplitUnicodeWhitespace;
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(SplitUnicodeWhitespace(""), Words{});
    EXPECT_EQ(SplitUnicodeWhitespace(" \t\r\n "), Words{});
    EXPECT_EQ(SplitUnicodeWhitespace(" 12  of\t40 "), (Words{"12", "of", "40"}));
    // These spaces take two or three bytes in UTF-8, and none of those bytes may stay in a word.
    EXPECT_EQ(SplitUnicodeWhitespace("a\u00a0b\u3000c\u2029d"), (Words{"a", "b", "c", "d"}));
    // Not white space: the zero-width space and the information separators.
    EXPECT_EQ(SplitUnicodeWhitespace("a\u200bb\x1f"
                                     "c ç"),
              (Words{"a\u200bb\x1f"
                     "c",
                     "ç"}));
}

} // namespace
