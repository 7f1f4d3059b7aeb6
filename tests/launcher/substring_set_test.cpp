#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "text/substring_set.h"
#include "text/unicode.h"

namespace {

using Launcher::Text::SubstringSet;

constexpr std::string_view ReadyNeedles[] = {
    "OPENINGCREDITS",
    "Starting video stream",
    "allocate a frame buffer",
    "my_decode_thread",
    "subtitle =",
    "WAD Shell",
    "WAD R_UI",
    "IT_SET_PREDICATION",
    "ProcessGraphics",
    "Entering original x86-64 code",
    "UserService initialized",
    "PlayGo initialized",
    "Vulkan presenter ready",
    "Overlay: menu ready",
};
constexpr SubstringSet ReadySet{
    "OPENINGCREDITS",
    "Starting video stream",
    "allocate a frame buffer",
    "my_decode_thread",
    "subtitle =",
    "WAD Shell",
    "WAD R_UI",
    "IT_SET_PREDICATION",
    "ProcessGraphics",
    "Entering original x86-64 code",
    "UserService initialized",
    "PlayGo initialized",
    "Vulkan presenter ready",
    "Overlay: menu ready",
};

// Short needles, shared prefixes, and bytes above 0x7F past the fingerprint.
constexpr std::string_view OddNeedles[] = {"ab", "abc", "zz", "b\n", "x\n\xc3\xa7", "yy\xff\xfe"};
constexpr SubstringSet OddSet{"ab", "abc", "zz", "b\n", "x\n\xc3\xa7", "yy\xff\xfe"};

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
    static constexpr std::string_view filler = "aOPSWVmxy_ \n\xc3\xa7\xff\xfe";
    std::string text;
    const std::size_t length = std::uniform_int_distribution<std::size_t>{0, 300}(random);
    while (text.size() < length) {
        if (random() % 16 == 0) {
            const std::string_view needle = needles[random() % needles.size()];
            // Whole, or cut short, or with its last byte changed.
            std::string piece{needle.substr(0, random() % (needle.size() + 1))};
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
    std::mt19937 random{7};
    for (int round = 0; round < 40000; ++round) {
        const bool odd = round % 2 == 1;
        const std::span<const std::string_view> needles =
            odd ? std::span<const std::string_view>{OddNeedles}
                : std::span<const std::string_view>{ReadyNeedles};
        const SubstringSet& set = odd ? OddSet : ReadySet;
        const std::string text = RandomText(random, needles);
        ASSERT_EQ(set.FindFirst(text), FirstByScanning(text, needles))
            << testing::PrintToString(text);
    }
}

TEST(SubstringSet, FindsNeedlesAtEveryPositionOfALongText) {
    const std::string filler(200, '.');
    for (const std::string_view needle : ReadyNeedles) {
        for (std::size_t at = 0; at + needle.size() <= filler.size(); ++at) {
            std::string text = filler;
            text.replace(at, needle.size(), needle);
            ASSERT_EQ(ReadySet.FindFirst(text), at) << needle << " at " << at;
        }
    }
    EXPECT_EQ(ReadySet.FindFirst(filler), std::string_view::npos);
    EXPECT_EQ(ReadySet.FindFirst(""), std::string_view::npos);
    EXPECT_FALSE(ReadySet.ContainedIn("[Render.Vulkan] Vulkan presenter read"));
    EXPECT_TRUE(ReadySet.ContainedIn("[Render.Vulkan] Vulkan presenter ready"));
}

TEST(SplitUnicodeWhitespace, SplitsAtRunsOfAnyUnicodeSpace) {
    using Launcher::Text::SplitUnicodeWhitespace;
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(SplitUnicodeWhitespace(""), Words{});
    EXPECT_EQ(SplitUnicodeWhitespace(" \t\r\n "), Words{});
    EXPECT_EQ(SplitUnicodeWhitespace(" 12  of\t40 "), (Words{"12", "of", "40"}));
    EXPECT_EQ(SplitUnicodeWhitespace("a\u00a0b\u3000c\u2029d"), (Words{"a", "b", "c", "d"}));
    // Not white space: the zero-width space and the information separators.
    EXPECT_EQ(SplitUnicodeWhitespace("a\u200bb\x1f"
                                     "c ç"),
              (Words{"a\u200bb\x1f"
                     "c",
                     "ç"}));
}

} // namespace
