// How many threads this process may run in parallel.
#pragma once

#include <cstddef>
#include <filesystem>

namespace Launcher::runner {

// The count when the system cannot tell.
inline constexpr std::size_t UnknownCpuCount = 4;

// The CPUs of the process's affinity mask, capped by the CPU quota of its
// control group and of every group above it (at least 1 when a quota is set);
// UnknownCpuCount when the affinity cannot be read.
std::size_t cpu_count();

// The same, with the control-group files read under `root` in place of "/".
std::size_t cpu_count(const std::filesystem::path& root);

} // namespace Launcher::runner
