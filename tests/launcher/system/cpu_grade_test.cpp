/*
 * Feeds processor names with core and thread counts to the grading function and compares the
 * grade. The cases show that a weak family name decides first and that the counts matter after
 * that. The text form of each grade is checked as well.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "system/cpu_grade.h"

namespace {

using Launcher::system::CpuGrade;
using Launcher::system::grade_cpu;

struct GradeCase {
    const char* name;
    std::uint64_t cores;
    std::uint64_t threads;
    CpuGrade grade;
};

// Either count can lift the grade once both are high enough: 5 cores reach Ultra with 16 threads,
// and 8 cores reach it with 9. One large count does not make up for a low one: 16 cores with 5
// threads stay Medium.
TEST(CpuGrade, GradesByFamilyThenCounts) {
    const std::vector<GradeCase> cases{
        {"AMD FX-8350", 8, 8, CpuGrade::Weak},
        {"Intel Core i5-2400", 4, 4, CpuGrade::Weak},
        {"Intel Core i7-4770", 4, 8, CpuGrade::Medium},
        {"Intel Core i5-8400", 6, 6, CpuGrade::Medium},
        {"AMD Ryzen 5 3600", 6, 12, CpuGrade::Good},
        {"Intel Core i9-9900K", 8, 16, CpuGrade::Ultra},
        {"Example CPU", 5, 10, CpuGrade::Medium},
        // A weak family stays weak whatever its counts; names match in any case.
        {"Intel(R) CELERON(R) N5105", 32, 64, CpuGrade::Weak},
        {"Intel(R) Core(TM)2 Quad", 16, 16, CpuGrade::Weak},
        {"AMD A4-5000 APU", 16, 16, CpuGrade::Weak},
        {"AMD A8-7600", 16, 16, CpuGrade::Weak},
        // Boundaries of each count rule.
        {"Example", 16, 5, CpuGrade::Medium},
        {"Example", 4, 32, CpuGrade::Medium},
        {"Example", 5, 16, CpuGrade::Ultra},
        {"Example", 8, 9, CpuGrade::Ultra},
        {"Example", 5, 12, CpuGrade::Good},
        {"Example", 6, 9, CpuGrade::Good},
        {"Example", 7, 11, CpuGrade::Good},
        {"", 5, 11, CpuGrade::Medium},
        // Lower-casing is Unicode's: the dotted capital I does not make "pentium".
        {"PENT\xC4\xB0UM", 8, 16, CpuGrade::Ultra},
    };
    for (const GradeCase& test : cases) {
        // Many cases share the name "Example", so the trace needs the counts to tell them apart.
        SCOPED_TRACE(testing::Message() << test.name << " " << test.cores << " " << test.threads);
        EXPECT_EQ(grade_cpu(test.name, test.cores, test.threads), test.grade);
    }
}

// Renaming a grade would change the text in the log, and this test would show it.
TEST(CpuGrade, NamesForTheLog) {
    EXPECT_EQ(EnumName(CpuGrade::Weak), "Weak");
    EXPECT_EQ(EnumName(CpuGrade::Medium), "Medium");
    EXPECT_EQ(EnumName(CpuGrade::Good), "Good");
    EXPECT_EQ(EnumName(CpuGrade::Ultra), "Ultra");
}

} // namespace
