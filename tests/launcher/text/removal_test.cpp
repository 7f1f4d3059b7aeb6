#include <string_view>

#include <gtest/gtest.h>

#include "text/removal.h"

namespace {

using Launcher::Text::RemoveOccurrences;

TEST(RemoveOccurrences, RemovesEachPieceInTurn) {
    const struct {
        std::string_view text;
        std::vector<std::string_view> pieces;
        std::string_view expected;
    } cases[] = {
        {"a-b-c", {"-"}, "abc"},      {"", {"-"}, ""},
        {"abc", {}, "abc"},           {"abc", {""}, "abc"},
        {"aaa", {"aa"}, "a"},         // left to right, without overlaps
        {"xaby", {"ab", "xy"}, ""},   // a later piece sees what the earlier left
        {"xaby", {"xy", "ab"}, "xy"}, // so the order counts
        {"ababab", {"ab"}, ""},       {"Zorluk: Zorluk: Zor", {"Zorluk: "}, "Zor"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(RemoveOccurrences(test.text, test.pieces), test.expected) << test.text;
    }
}

} // namespace
