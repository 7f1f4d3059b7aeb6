/*
 * Grades a CPU through a chain of tests in which the first match decides: name parts first, then
 * thread and core counts from the lowest class upwards.
 */
#include "system/cpu_grade.h"

#include <algorithm>
#include <array>
#include <string>

#include "text/unicode.h"

namespace Launcher::system {
namespace {

// Families weak enough that no core count lifts them.
constexpr std::array<std::string_view, 11> WeakFamilies{
    "celeron", "pentium", "core 2", "core(tm)2", "athlon", "sempron",
    "phenom",  "fx-",     "a10-",   "a8-",       "a6-"};
constexpr std::string_view LowEndApu = "a4-";

} // namespace

std::string_view EnumName(CpuGrade grade) {
    switch (grade) {
    case CpuGrade::Weak:
        return "Weak";
    case CpuGrade::Medium:
        return "Medium";
    case CpuGrade::Good:
        return "Good";
    case CpuGrade::Ultra:
        return "Ultra";
    }
    return "Weak";
}

CpuGrade grade_cpu(std::string_view cpu_name, std::uint64_t cpu_cores, std::uint64_t cpu_threads) {
    // The name parts are written in lower case, so the name has to be lowered before the substring
    // search.
    const std::string name = Text::ToLowerUnicode(cpu_name);
    const auto contains = [&name](std::string_view part) {
        return name.find(part) != std::string::npos;
    };
    if (std::ranges::any_of(WeakFamilies, contains)) {
        return CpuGrade::Weak;
    }
    if (cpu_threads < 5 || contains(LowEndApu)) {
        return CpuGrade::Weak;
    }
    // Either low count is enough and is tested before Ultra, so 8 cores with 8 threads are Medium.
    if (cpu_threads < 9 || cpu_cores < 5) {
        return CpuGrade::Medium;
    }
    if (cpu_threads >= 16 || cpu_cores >= 8) {
        return CpuGrade::Ultra;
    }
    if (cpu_threads >= 12 || cpu_cores >= 6) {
        return CpuGrade::Good;
    }
    // Reached with exactly 5 cores and 9 to 11 threads, such as 5 cores with 10 threads.
    return CpuGrade::Medium;
}

} // namespace Launcher::system
