/*
 * Defines two small enums with name tables and checks lookup and formatting through them. The
 * tables specialise a template of Common, so they stand outside the unnamed namespace, which is
 * closed before them and reopened for the tests.
 */
#include <array>
#include <utility>

#include <gtest/gtest.h>

#include "common/enum_names.h"

namespace {
enum class Dense { A, B, C };
// A negative value and a wide gap, so a value cannot simply serve as an index into the table.
enum class Sparse : int { Low = -1, High = 0x40 };
} // namespace

template <>
struct Common::EnumNameTable<Dense> {
    static constexpr std::array entries{std::pair{Dense::A, std::string_view{"A"}},
                                        std::pair{Dense::B, std::string_view{"B"}},
                                        std::pair{Dense::C, std::string_view{"C"}}};
};
template <>
struct Common::EnumNameTable<Sparse> {
    static constexpr std::array entries{std::pair{Sparse::Low, std::string_view{"Low"}},
                                        std::pair{Sparse::High, std::string_view{"High"}}};
};

namespace {

TEST(EnumNames, LooksUpDenseAndSparseTables) {
    // The lookup must also work in a constant expression.
    static_assert(Common::EnumName(Dense::C) == "C");
    EXPECT_EQ(Common::EnumName(Dense::B), "B");
    EXPECT_EQ(Common::EnumName(Sparse::High), "High");
    EXPECT_EQ(Common::EnumName(Sparse::Low), "Low");
    EXPECT_EQ(Common::EnumName(static_cast<Dense>(7)), "");
}

TEST(EnumNames, FormatAsNameOrNumber) {
    EXPECT_EQ(fmt::format("{} {}", Dense::A, Sparse::High), "A High");
    // 5 has no entry, so the number is printed instead of an empty name.
    EXPECT_EQ(fmt::format("{}", static_cast<Sparse>(5)), "5");
    // The width applies to the name: three spaces and one letter.
    EXPECT_EQ(fmt::format("[{:>4}]", Dense::B), "[   B]");
}

} // namespace
