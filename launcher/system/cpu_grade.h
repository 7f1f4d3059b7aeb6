// A coarse class of the CPU, from its name and counts, that presets and the
// start-up log use.
#pragma once

#include <cstdint>
#include <string_view>

namespace Launcher::system {

enum class CpuGrade : std::uint8_t {
    Weak = 0,
    Medium = 1,
    Good = 2,
    Ultra = 3,
};

// "Weak", "Medium", "Good" or "Ultra".
std::string_view EnumName(CpuGrade grade);

// Old families by name are Weak whatever their counts; otherwise the thread
// and core counts decide.
CpuGrade grade_cpu(std::string_view cpu_name, std::uint64_t cpu_cores, std::uint64_t cpu_threads);

} // namespace Launcher::system
