#include "runner/cpu_count.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sched.h>

#include "platform/read_file.h"
#include "text/lines.h"
#include "text/numbers.h"
#include "text/unicode.h"

namespace Launcher::runner {
namespace {

namespace fs = std::filesystem;
using Text::ParseUnsigned;

// Large enough for every CPU number the kernel supports.
constexpr int MaxCpus = 8192;

std::optional<std::size_t> AffinityCount() {
    cpu_set_t* const set = CPU_ALLOC(MaxCpus);
    if (set == nullptr) {
        return std::nullopt;
    }
    const std::size_t bytes = CPU_ALLOC_SIZE(MaxCpus);
    CPU_ZERO_S(bytes, set);
    std::optional<std::size_t> count;
    if (::sched_getaffinity(0, bytes, set) == 0) {
        count = static_cast<std::size_t>(CPU_COUNT_S(bytes, set));
    }
    CPU_FREE(set);
    return count;
}

// Whole CPUs a quota of `quota` per `period` allows, at least 1.
std::size_t QuotaCpus(std::uint64_t quota, std::uint64_t period) {
    return static_cast<std::size_t>(std::max<std::uint64_t>(quota / period, 1));
}

// cgroup v2: "cpu.max" holds "<quota> <period>" or "max <period>".
std::optional<std::size_t> CpuMaxLimit(const fs::path& group) {
    const auto text = Platform::ReadTextLossy(group / "cpu.max");
    if (!text) {
        return std::nullopt;
    }
    const auto fields = Text::SplitUnicodeWhitespace(*text);
    if (fields.size() != 2) {
        return std::nullopt;
    }
    const auto quota = ParseUnsigned<std::uint64_t>(fields[0]);
    const auto period = ParseUnsigned<std::uint64_t>(fields[1]);
    if (!quota || !period || *period == 0) {
        return std::nullopt;
    }
    return QuotaCpus(*quota, *period);
}

// cgroup v1: "cpu.cfs_quota_us" (-1 for none) and "cpu.cfs_period_us".
std::optional<std::size_t> CfsLimit(const fs::path& group) {
    const auto quota_text = Platform::ReadTextLossy(group / "cpu.cfs_quota_us");
    const auto period_text = Platform::ReadTextLossy(group / "cpu.cfs_period_us");
    if (!quota_text || !period_text) {
        return std::nullopt;
    }
    const auto quota = ParseUnsigned<std::uint64_t>(Text::TrimUnicodeWhitespace(*quota_text));
    const auto period = ParseUnsigned<std::uint64_t>(Text::TrimUnicodeWhitespace(*period_text));
    if (!quota || !period || *period == 0) {
        return std::nullopt;
    }
    return QuotaCpus(*quota, *period);
}

// The smallest limit of the group at `group` below the hierarchy's folder
// `top` and of the groups above it.
std::optional<std::size_t> HierarchyLimit(const fs::path& top, const fs::path& group,
                                          std::optional<std::size_t> (*limit_of)(const fs::path&)) {
    std::optional<std::size_t> smallest;
    fs::path below = group;
    while (true) {
        const bool at_top = below.empty() || below == ".";
        if (const auto limit = limit_of(at_top ? top : top / below)) {
            smallest = std::min(smallest.value_or(*limit), *limit);
        }
        if (at_top) {
            return smallest;
        }
        below = below.parent_path();
    }
}

// Whether a comma-separated list holds `item`.
bool ListHas(std::string_view list, std::string_view item) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == item) {
            return true;
        }
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return false;
}

// A cgroup path as the kernel prints it, made relative and kept inside the
// hierarchy ("..", which a crafted file might hold, is dropped).
fs::path InsideHierarchy(std::string_view path) {
    fs::path relative;
    for (const auto& part : fs::path{path}.relative_path()) {
        if (part != ".." && part != ".") {
            relative /= part;
        }
    }
    return relative;
}

// Where a control-group hierarchy is mounted: its mount point and the
// hierarchy's folder shown there (its mount root).
struct HierarchyMount {
    fs::path mount_point;
    fs::path mount_root;
};

// The mount of the unified hierarchy (cgroup2), or of the v1 hierarchy that
// has the "cpu" controller, from /proc/self/mountinfo.
std::optional<HierarchyMount> FindMount(const fs::path& root, bool unified) {
    const auto text = Platform::ReadTextLossy(root / "proc/self/mountinfo");
    if (!text) {
        return std::nullopt;
    }
    for (const std::string_view line : Text::SplitLines(*text)) {
        // "<id> <parent> <dev> <root> <mount point> <options> [optional...] - <type> <source> <super options>"
        const auto fields = Text::SplitUnicodeWhitespace(line);
        const auto separator = std::find(fields.begin(), fields.end(), "-");
        if (separator - fields.begin() < 6 || fields.end() - separator < 4) {
            continue;
        }
        const bool wanted = unified ? separator[1] == "cgroup2"
                                    : separator[1] == "cgroup" && ListHas(separator[3], "cpu");
        if (wanted) {
            return HierarchyMount{fs::path{fields[4]}, fs::path{fields[3]}};
        }
    }
    return std::nullopt;
}

// The limit of the process's group `group` (its path from the hierarchy's
// root) in the hierarchy with the given mount.
std::optional<std::size_t> MountedGroupLimit(const fs::path& root, const fs::path& group,
                                             bool unified) {
    const auto mount = FindMount(root, unified);
    if (!mount) {
        return std::nullopt;
    }
    const fs::path below = group.lexically_relative(InsideHierarchy(mount->mount_root.string()));
    // A group outside what the mount shows is read from the mount's top.
    const bool inside = !below.empty() && *below.begin() != "..";
    return HierarchyLimit(root / InsideHierarchy(mount->mount_point.string()),
                          inside ? below : fs::path{}, unified ? CpuMaxLimit : CfsLimit);
}

// The CPU quota of the process's control groups, from /proc/self/cgroup:
// the smaller of the unified hierarchy's and the v1 "cpu" hierarchy's.
std::optional<std::size_t> CgroupLimit(const fs::path& root) {
    const auto text = Platform::ReadTextLossy(root / "proc/self/cgroup");
    if (!text) {
        return std::nullopt;
    }
    std::optional<std::size_t> smallest;
    for (const std::string_view line : Text::SplitLines(*text)) {
        // "<id>:<controllers>:<path>"; the unified hierarchy has id 0 and no controllers.
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool unified = line.substr(0, first) == "0" && controllers.empty();
        if (!unified && !ListHas(controllers, "cpu")) {
            continue;
        }
        const fs::path group = InsideHierarchy(line.substr(second + 1));
        if (const auto limit = MountedGroupLimit(root, group, unified)) {
            smallest = std::min(smallest.value_or(*limit), *limit);
        }
    }
    return smallest;
}

} // namespace

std::size_t cpu_count() {
    return cpu_count("/");
}

std::size_t cpu_count(const fs::path& root) {
    const auto affinity = AffinityCount();
    if (!affinity || *affinity == 0) {
        return UnknownCpuCount;
    }
    if (const auto quota = CgroupLimit(root)) {
        return std::min(*affinity, *quota);
    }
    return *affinity;
}

} // namespace Launcher::runner
