/*
 * Checks the number of CPUs a process may use from two sides: the affinity mask of the calling
 * thread and the CPU quotas of its control groups. The first test narrows the real mask, asks for
 * the count and puts the mask back. The second builds a small tree per case, with the two files
 * from proc and the quota files, and passes its root to cpu_count. What it expects is the smaller
 * of affinity and quota, so the table also holds on a machine with fewer CPUs than a case's quota.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sched.h>

#include <gtest/gtest.h>

#include "runner/cpu_count.h"
#include "temp_dir.h"

namespace {

using Launcher::runner::cpu_count;
using LauncherTest::TempDir;

// Pid 0 stands for the calling thread, so this gives the ceiling that the quota cases are measured
// against.
std::size_t AffinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    return static_cast<std::size_t>(CPU_COUNT(&set));
}

// The count follows this thread's mask, as it does a process's under taskset.
TEST(CpuCountAffinity, FollowsTheMask) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // A size the machine cannot offer is skipped: with one allowed CPU, just the first round does
    // any work.
    for (int cpus : {1, 2}) {
        if (CPU_COUNT(&allowed) < cpus) {
            continue;
        }
        cpu_set_t mask;
        CPU_ZERO(&mask);
        // Takes the lowest allowed CPU numbers, which need not start at 0: from an allowed set of
        // 2, 3 and 5, two CPUs give 2 and 3. The loop has no limit on cpu; it ends because the
        // check above made sure that enough bits are set.
        for (int cpu = 0, taken = 0; taken < cpus; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &mask);
                ++taken;
            }
        }
        ASSERT_EQ(::sched_setaffinity(0, sizeof mask, &mask), 0);
        const std::size_t counted = cpu_count();
        // The full mask is put back before the count is checked, so a wrong count does not leave
        // later tests with a narrowed mask.
        ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
        EXPECT_EQ(counted, static_cast<std::size_t>(cpus));
    }
}

constexpr const char* UnifiedMount = "30 22 0:26 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n";
// The cpu line carries an optional field, shared:9, before the lone dash, so the fields after the
// dash cannot be found by a fixed position.
constexpr const char* HybridMounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "33 31 0:30 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// One control group layout. A null cgroup or mountinfo means that the file is not created at all.
struct QuotaCase {
    const char* what;
    const char* cgroup;
    const char* mountinfo;
    std::vector<std::pair<const char*, const char*>> files; // under the root
    std::size_t quota; // 0: none applies
};

// Quotas are whole CPUs, quota divided by period: 250000 / 100000 = 2.5 counts as 2, while 50000 /
// 100000 = 0.5 is raised to 1. A "max" or -1 sets no limit at its own level, but a parent's limit
// still applies. Text that is no number, a zero period and a number too large for 64 bits count as
// no quota.
TEST(CpuCount, CapsTheAffinityByTheControlGroupQuota) {
    const std::vector<QuotaCase> cases{
        {"unified, quota above", "0::/a/b\n", UnifiedMount,
         {{"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}, {"sys/fs/cgroup/a/cpu.max", "250000 100000\n"}},
         2},
        {"unified, smallest level wins", "0::/a/b\n", UnifiedMount,
         {{"sys/fs/cgroup/a/b/cpu.max", "100000 100000\n"}, {"sys/fs/cgroup/cpu.max", "300000 100000\n"}},
         1},
        {"less than one CPU is one", "0::/\n", UnifiedMount,
         {{"sys/fs/cgroup/cpu.max", "50000 100000\n"}}, 1},
        {"no quota", "0::/a\n", UnifiedMount, {{"sys/fs/cgroup/a/cpu.max", "max 100000\n"}}, 0},
        {"v1 cpu controller", "4:cpu,cpuacct:/docker/x\n3:cpuset:/\n", HybridMounts,
         {{"sys/fs/cgroup/cpu,cpuacct/docker/x/cpu.cfs_quota_us", "200000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n"}},
         2},
        {"v1 without quota", "4:cpu,cpuacct:/\n", HybridMounts,
         {{"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1 group shown from its mount root", "4:cpu:/docker/x\n",
         "32 31 0:29 /docker/x /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
         {{"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000"}, {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}},
         1},
        {"hybrid: the smaller of both", "0::/\n1:cpu,cpuacct:/\n", HybridMounts,
         {{"sys/fs/cgroup/unified/cpu.max", "300000 100000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "200000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         2},
        {"parent steps stay inside the hierarchy", "0::/../../x\n", UnifiedMount,
         {{"sys/fs/cgroup/x/cpu.max", "100000 100000\n"}}, 1},
        {"unreadable quota texts", "0::/a\n", UnifiedMount,
         {{"sys/fs/cgroup/a/cpu.max", "abc 100000\n"},
          {"sys/fs/cgroup/cpu.max", "100000 0\n"}},
         0},
        {"numbers past 64 bits", "0::/\n", UnifiedMount,
         {{"sys/fs/cgroup/cpu.max", "99999999999999999999 100000\n"}}, 0},
        {"not UTF-8", "0::/\xff\n", UnifiedMount, {{"sys/fs/cgroup/cpu.max", "\xfe 1\n"}}, 0},
        {"no mount table", "0::/\n", nullptr, {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}}, 0},
        {"no colon in the group list", "garbage\n", UnifiedMount,
         {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}}, 0},
        {"no group list", nullptr, nullptr, {}, 0},
    };
    const std::size_t affinity = AffinityCpus();
    for (const QuotaCase& test : cases) {
        SCOPED_TRACE(test.what);
        const TempDir root;
        const auto write = [&](const std::string& relative, const std::string& content) {
            const auto path = root.Path() / relative;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream{path, std::ios::binary} << content;
        };
        if (test.cgroup != nullptr) {
            write("proc/self/cgroup", test.cgroup);
        }
        if (test.mountinfo != nullptr) {
            write("proc/self/mountinfo", test.mountinfo);
        }
        for (const auto& [relative, content] : test.files) {
            write(relative, content);
        }
        // For a quota of 2, an affinity of 8 gives 2 and an affinity of 1 stays 1.
        const std::size_t expected = test.quota == 0 ? affinity : std::min(affinity, test.quota);
        EXPECT_EQ(cpu_count(root.Path()), expected);
    }
}

} // namespace
