/*
 * Checks the string helpers against fixed inputs: splitting, lowercasing, viewing UTF-8 text as
 * plain chars, and turning error numbers into text.
 */
#include <cerrno>
#include <cstring>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "common/string_util.h"

namespace {

TEST(StringUtil, SplitStringKeepsInnerEmptiesAndDropsTrailingOne) {
    using Pieces = std::vector<std::string>;
    const std::pair<std::string, Pieces> cases[] = {
        {"", {}},
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a"}},
        {",a", {"", "a"}},
        {",", {""}},
        {"abc", {"abc"}},
    };
    // At most one trailing empty piece is dropped: "," would split into two empties and keeps one.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Common::SplitString(text, ','), expected) << '"' << text << '"';
    }
}

TEST(StringUtil, ToLowerChangesOnlyAsciiLetters) {
    // The last two bytes are one UTF-8 letter outside ASCII and must pass through unchanged.
    EXPECT_EQ(Common::ToLower("MiXeD_Case-09 \xC3\x84"), "mixed_case-09 \xC3\x84");
    std::string text = "ZYRN.INI";
    Common::ToLowerInPlace(text);
    EXPECT_EQ(text, "zyrn.ini");
}

TEST(StringUtil, U8stringViewsSameBytes) {
    const std::u8string_view source = u8"gr\u00FC\u00DFe";
    const std::string_view view = Common::U8stringToString(source);
    // Equal addresses prove a view, not a copy, so the source must outlive it.
    EXPECT_EQ(static_cast<const void*>(view.data()), static_cast<const void*>(source.data()));
    EXPECT_EQ(view, "gr\xC3\xBC\xC3\x9F" "e");
}

TEST(StringUtil, ErrorTexts) {
    EXPECT_EQ(Common::NativeErrorToString(EACCES), std::strerror(EACCES));
    ASSERT_EQ(::open("/nonexistent/zyrn/missing", O_RDONLY), -1);
    // Reads the errno left by the failed open, so no other system call may come between.
    EXPECT_EQ(Common::GetLastErrorMsg(), std::strerror(ENOENT));
}

} // namespace
