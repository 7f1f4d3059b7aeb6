/*
 * Runs the hardware probe against fake command-line tools and a fake root folder for kernel files,
 * so that the answers do not depend on the machine. The CPU affinity is the exception: it is read
 * from the real process, and expected thread counts are computed from it. Tables go through the
 * sources for GPU, memory, refresh rate and processor in their order of preference, with the fixed
 * values used when none answers. The last test checks that a tool that hangs is ended and passed
 * over.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <sched.h>

#include <gtest/gtest.h>

#include "fake_tools.h"
#include "system/hardware_probe.h"
#include "temp_dir.h"

namespace hardware_probe_test {

using namespace std::chrono_literals;
using Launcher::config::CachedHardware;
using LauncherTest::FakeTools;
using LauncherTest::ScopedPath;
using LauncherTest::TempDir;

// Counts the CPUs this process may run on, which can be fewer than the machine has. A failed call
// is reported with EXPECT because ASSERT cannot be used in a function that returns a value.
std::uint64_t AffinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    return static_cast<std::uint64_t>(CPU_COUNT(&set));
}

// Fake tools as the whole PATH and a fake root for the kernel files.
class HardwareProbe : public testing::Test {
protected:
    void WriteRootFile(const std::string& relative, const std::string& content) {
        const auto path = root.Path() / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the content is complete
        // before a probe reads it. Opening it also empties a file left by an earlier case.
        std::ofstream{path, std::ios::binary} << content;
    }

    // The second argument limits how long a tool may take; two seconds are ample for fakes that
    // print and exit.
    CachedHardware Probe() { return Launcher::system::probe_hardware(root.Path(), 2s); }

    FakeTools tools;
    TempDir root;
    // Initialised from tools, which therefore has to be declared before it.
    ScopedPath path{tools.Bin().string()};
};

// One mix of GPU sources and the name and memory expected from it. Several sources may be filled
// at once to show which one wins.
struct GpuCase {
    const char* what;
    // An empty string means installed but printing nothing, and the probe then moves on to the
    // next source.
    const char* nvidia_smi; // nullptr: not installed
    int nvidia_status;
    std::vector<std::pair<int, const char*>> cards; // card number, vram file content
    const char* lspci;
    const char* name;
    std::uint64_t vram_mb;
};

// The order is nvidia-smi, then the memory files of cards 0 to 7, then lspci, then a fixed name. A
// source that fails or cannot be parsed hands over to the next, but a name without readable memory
// is kept and given 4096 MB.
TEST_F(HardwareProbe, GpuComesFromTheFirstSourceThatNamesOne) {
    // nvidia-smi already reports MB, while the card files hold bytes: 8573157376 / 1048576 = 8176.
    // In the case with three cards, 0 is not a number and 2 overflows, so card 7 answers with
    // 2147483648 bytes, or 2048 MB, after its spaces are trimmed.
    const std::vector<GpuCase> cases{
        {"first of two nvidia-smi lines", "NVIDIA GeForce RTX 3070, 8192\nNVIDIA Other, 4096\n", 0,
         {{0, "1073741824"}}, nullptr, "NVIDIA GeForce RTX 3070", 8192},
        {"memory not a number", "NVIDIA Foo, [N/A]\n", 0, {}, nullptr, "NVIDIA Foo", 4096},
        {"memory past 64 bits", "NVIDIA Foo, 18446744073709551616\n", 0, {}, nullptr, "NVIDIA Foo", 4096},
        {"names trimmed, invalid UTF-8 replaced", "  Bad \xff Name ,\t512 \n", 0, {}, nullptr,
         "Bad \xEF\xBF\xBD Name", 512},
        {"nvidia-smi line without comma", "no comma\n", 0, {{1, "8573157376\n"}}, nullptr,
         "AMD/Intel Discrete GPU", 8176},
        {"nvidia-smi empty", "", 0, {{1, "8573157376"}}, nullptr, "AMD/Intel Discrete GPU", 8176},
        {"nvidia-smi failing", "NVIDIA Foo, 8192\n", 9, {{0, "8573157376"}}, nullptr,
         "AMD/Intel Discrete GPU", 8176},
        {"unreadable cards passed over", nullptr, 0,
         {{0, "garbage"}, {2, "99999999999999999999999"}, {7, " 2147483648 "}}, nullptr,
         "AMD/Intel Discrete GPU", 2048},
        {"card 8 is not looked at", nullptr, 0, {{8, "8573157376"}}, nullptr,
         "Bilinmeyen GPU (Genel)", 4096},
        {"lspci", nullptr, 0, {},
         "00:1f.3 Audio device: Intel Corporation Device\n"
         "00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 630 (rev 02)\n",
         "Intel Corporation UHD Graphics 630 (rev 02)", 4096},
        {"lspci text between second and third colon", nullptr, 0, {},
         "01:00.0 3D controller: NVIDIA Corporation: GA107M\n", "NVIDIA Corporation", 4096},
        {"lspci line with too few colons passed over", nullptr, 0, {},
         "VGA compatible controller without slot\n"
         "03:00.0 VGA compatible controller: Second GPU\n",
         "Second GPU", 4096},
        {"nothing names a GPU", nullptr, 0, {}, "00:00.0 Host bridge: Something\n",
         "Bilinmeyen GPU (Genel)", 4096},
    };
    for (const GpuCase& test : cases) {
        SCOPED_TRACE(test.what);
        FakeTools case_tools;
        // A fresh root for each case, so that card files from one do not answer for the next.
        TempDir case_root;
        ScopedPath case_path{case_tools.Bin().string()};
        if (test.nvidia_smi != nullptr) {
            case_tools.Add("nvidia-smi", test.nvidia_smi, test.nvidia_status);
        }
        if (test.lspci != nullptr) {
            case_tools.Add("lspci", test.lspci);
        }
        for (const auto& [card, content] : test.cards) {
            const auto file = case_root.Path() /
                              ("sys/class/drm/card" + std::to_string(card) + "/device/mem_info_vram_total");
            std::filesystem::create_directories(file.parent_path());
            std::ofstream{file, std::ios::binary} << content;
        }
        // Called directly because Probe() would read the root of the fixture instead of the one
        // made for this case.
        const CachedHardware hardware = Launcher::system::probe_hardware(case_root.Path(), 2s);
        EXPECT_EQ(hardware.gpu_name, test.name);
        EXPECT_EQ(hardware.vram_mb, test.vram_mb);
    }
}

TEST_F(HardwareProbe, RunsNvidiaSmiWithItsQueryArguments) {
    tools.Add("nvidia-smi", "NVIDIA A, 1\n");
    Probe();
    const auto calls = tools.Calls();
    // front() on an empty list is undefined, so the test must stop here if nothing was recorded.
    ASSERT_FALSE(calls.empty());
    // A recorded call is the tool's name and its arguments joined by bars. No other tool is
    // installed, so the first entry has to be this one.
    EXPECT_EQ(calls.front(), "nvidia-smi|--query-gpu=name,memory.total|--format=csv,noheader,nounits");
}

// The value is in kB and is divided by 1024, dropping the remainder: 16318412 gives 15935, and
// 1023 gives 0. The label must start the line, match in case and be followed by white space. A
// line whose number cannot be read is passed over for a later one, and 16384 is used if none is
// left.
TEST_F(HardwareProbe, SystemMemoryFromMemTotal) {
    const std::vector<std::pair<const char*, std::uint64_t>> cases{
        {"MemTotal:       16318412 kB\nMemFree: 1 kB\n", 15935},
        {"MemFree: 1 kB\nMemTotal:\t2048 kB\n", 2},
        {"MemTotal: 1023 kB\n", 0},
        {"MemTotal: abc kB\nMemTotal: 4096 kB\n", 4},
        {"MemTotal:16318412 kB\n", 16384},
        {"memtotal: 2048 kB\n", 16384},
        {"MemTotal:\n", 16384},
        {"MemTotal: 99999999999999999999 kB\n", 16384},
        {"MemTotal: -2048 kB\n", 16384},
        {"\xff\xfe MemTotal: 2048 kB\n", 16384},
        {"MemTotal: +3072 kB \xff\n", 3},
    };
    for (const auto& [content, ram_mb] : cases) {
        SCOPED_TRACE(content);
        // Replaces the file of the previous case; the tools and the root stay the same throughout.
        WriteRootFile("proc/meminfo", content);
        EXPECT_EQ(Probe().ram_mb, ram_mb);
    }
    // A file that is missing altogether must give the same value as one that cannot be parsed.
    std::filesystem::remove(root.Path() / "proc/meminfo");
    EXPECT_EQ(Probe().ram_mb, 16384u);
}

// Output of the three display tools in the order they are asked; a null pointer means the tool is
// not installed.
struct DisplayCase {
    const char* what;
    const char* xrandr;
    const char* hyprctl;
    const char* kscreen;
    std::uint32_t hz;
};

// A tool that offers a candidate ends the search even if its rate is useless: "nan*" gives 0
// although hyprctl reports 165. A star without a number, as in "* weird", is no candidate, so the
// next tool is asked. Among several rates the larger is expected, wherever it stands: 59.95 then
// 143.97 gives 144, and 165 then 144 gives 165.
TEST_F(HardwareProbe, RefreshRateFromTheFirstDisplayToolWithACandidate) {
    // Rates too large for the 32-bit result, such as 1e40, are expected to stop at this value.
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    const std::vector<DisplayCase> cases{
        {"two monitors", "   1920x1080     59.95*+  50.00\n   2560x1440    143.97*\n", nullptr,
         nullptr, 144},
        {"plus sign removed", "   1920x1080     60.00*+\n", nullptr, nullptr, 60},
        {"half rounds away from zero", "   800x600     74.5*\n", nullptr, nullptr, 75},
        {"not a number is 0", "   800x600     nan*\n", "x@165.00Hz\n", nullptr, 0},
        {"beyond 32 bits saturates", "   800x600     1e40*\n", nullptr, nullptr, max},
        {"negative is 0", "   800x600     -5*\n", nullptr, nullptr, 0},
        {"xrandr without a current mode", "   1920x1080     59.95  50.00\n",
         "availableModes: 2560x1440@165.00Hz 2560x1440@144.00Hz\n", nullptr, 165},
        {"star token that is no number", "Screen 0: * weird\n", "mode 1920x1080@75Hz\n", nullptr, 75},
        {"hyprctl line needs both @ and Hz", nullptr, "1920x1080@144.00 at 0x0\n",
         "Modes: 0:1920x1080@120Hz\n", 120},
        {"hyprctl rate text not a number", nullptr, "1920x1080@fast Hz\n",
         "  Modes:  1:2560x1440@143.6Hz!  2:1920x1080@60Hz\n", 144},
        {"no display tool", nullptr, nullptr, nullptr, 60},
    };
    for (const DisplayCase& test : cases) {
        SCOPED_TRACE(test.what);
        FakeTools case_tools;
        ScopedPath case_path{case_tools.Bin().string()};
        if (test.xrandr != nullptr) {
            case_tools.Add("xrandr", test.xrandr);
        }
        if (test.hyprctl != nullptr) {
            case_tools.Add("hyprctl", test.hyprctl);
        }
        if (test.kscreen != nullptr) {
            case_tools.Add("kscreen-doctor", test.kscreen);
        }
        EXPECT_EQ(Probe().refresh_rate_hz, test.hz);
    }
}

// The fakes print nothing, so each one fails to give a rate and the probe goes on to the next.
// That is why all three calls are recorded in a single run.
TEST_F(HardwareProbe, DisplayToolsGetTheirArguments) {
    tools.Add("xrandr");
    tools.Add("hyprctl");
    tools.Add("kscreen-doctor");
    Probe();
    const auto calls = tools.Calls();
    EXPECT_NE(std::ranges::find(calls, "xrandr"), calls.end());
    EXPECT_NE(std::ranges::find(calls, "hyprctl|monitors"), calls.end());
    EXPECT_NE(std::ranges::find(calls, "kscreen-doctor|-o"), calls.end());
}

// What the two processor sources say and the result expected. Name and core count are looked up
// separately, so they may come from different sources.
struct CpuCase {
    const char* what;
    const char* cpuinfo; // nullptr: no file
    const char* lscpu;   // nullptr: not installed
    const char* name;
    std::uint64_t cores; // 0: half the threads
};

// When cpuinfo has no usable name, lscpu supplies it, while the "cpu cores: 4" line from cpuinfo
// still counts. An empty name or a core count of 0 does not end the search: a later line can still
// fill it in.
TEST_F(HardwareProbe, CpuNameAndCores) {
    const std::vector<CpuCase> cases{
        {"x86", "processor\t: 0\nmodel name\t: AMD Ryzen 7 5800X 8-Core Processor\ncpu cores\t: 8\n",
         "Model name: ignored\n", "AMD Ryzen 7 5800X 8-Core Processor", 8},
        {"ARM", "Hardware\t: BCM2835\n", "Model name: ignored\n", "BCM2835", 0},
        {"empty name waits for a later line", "model name\t:\nmodel name\t: Second\n", nullptr,
         "Second", 0},
        {"label without colon", "model name Foo\n", nullptr, "Linux x86_64 İşlemci", 0},
        {"core count not a number", "model name: X\ncpu cores: 99999999999999999999\n", nullptr,
         "X", 0},
        {"zero cores count as unknown", "model name: X\ncpu cores: 0\ncpu cores: 6\n", nullptr, "X", 6},
        {"lscpu when cpuinfo names none", "cpu cores: 4\n",
         "Architecture: x86_64\nModel name:   Intel(R) Xeon(R) CPU  \nModel name: second\n",
         "Intel(R) Xeon(R) CPU", 4},
        {"lscpu with an empty name", nullptr, "Model name:\n", "Linux x86_64 İşlemci", 0},
        {"no source", nullptr, nullptr, "Linux x86_64 İşlemci", 0},
    };
    for (const CpuCase& test : cases) {
        SCOPED_TRACE(test.what);
        FakeTools case_tools;
        ScopedPath case_path{case_tools.Bin().string()};
        // The root is shared by all cases, so the file of the previous one has to go first.
        // Removing a file that does not exist is not an error.
        std::filesystem::remove(root.Path() / "proc/cpuinfo");
        if (test.cpuinfo != nullptr) {
            WriteRootFile("proc/cpuinfo", test.cpuinfo);
        }
        if (test.lscpu != nullptr) {
            case_tools.Add("lscpu", test.lscpu);
        }
        const CachedHardware hardware = Probe();
        EXPECT_EQ(hardware.cpu_name, test.name);
        // The thread count depends on the machine, so half of it is computed from the probed
        // value. A single thread would give 0, which is raised to 1.
        const std::uint64_t half = std::max<std::uint64_t>(hardware.cpu_threads / 2, 1);
        EXPECT_EQ(hardware.cpu_cores, test.cores != 0 ? test.cores : half);
    }
}

// The thread count honours the control group's quota under the given root.
TEST_F(HardwareProbe, ThreadsFollowAffinityAndQuota) {
    // The three files form a chain: the process belongs to group /game, the mount table places the
    // group tree at /sys/fs/cgroup, and the quota is then read from game/cpu.max below it.
    WriteRootFile("proc/self/cgroup", "0::/game\n");
    WriteRootFile("proc/self/mountinfo", "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    // 300000 microseconds of CPU time in each period of 100000 amount to three CPUs.
    WriteRootFile("sys/fs/cgroup/game/cpu.max", "300000 100000\n");
    const CachedHardware hardware = Probe();
    // A machine that allows fewer than three CPUs keeps its smaller number, hence the minimum.
    EXPECT_EQ(hardware.cpu_threads, std::min<std::uint64_t>(AffinityCpus(), 3));
    EXPECT_EQ(hardware.cpu_cores, std::max<std::uint64_t>(hardware.cpu_threads / 2, 1));
}

// No tools are added and the root is empty, so the fixed values must appear. The thread count is
// still a real one, since affinity does not come from a file below the root.
TEST_F(HardwareProbe, NothingAnsweringGivesTheFallBacks) {
    const CachedHardware hardware = Probe();
    EXPECT_EQ(hardware.gpu_name, "Bilinmeyen GPU (Genel)");
    EXPECT_EQ(hardware.vram_mb, 4096u);
    EXPECT_EQ(hardware.ram_mb, 16384u);
    EXPECT_EQ(hardware.refresh_rate_hz, 60u);
    EXPECT_EQ(hardware.cpu_name, "Linux x86_64 İşlemci");
    EXPECT_EQ(hardware.cpu_threads, AffinityCpus());
}

// A tool stuck past the limit is killed, with what it started, and counts as
// not answering, even though it printed a usable answer first.
TEST_F(HardwareProbe, StuckToolIsKilledAndPassedOver) {
    // With exec the sleeping program takes the place of the script, so the tool's own process is
    // the one that hangs. The full path is needed because PATH holds nothing but the fakes.
    tools.Add("nvidia-smi", "NVIDIA Stuck, 8192\n", 0, "exec /bin/sleep 100");
    // Here the sleeper is a child of the script. Ending the script alone would leave it running,
    // possibly with the output still open.
    tools.Add("lspci", "01:00.0 VGA compatible controller: Stuck: x\n", 0, "/bin/sleep 100 & wait");
    // Answers at once, which shows that the probe carries on after the stuck tools.
    tools.Add("xrandr", "   1920x1080     74.98*+\n");
    const auto started = std::chrono::steady_clock::now();
    // A short limit, as the test has to wait it out for each stuck tool.
    const CachedHardware hardware = Launcher::system::probe_hardware(root.Path(), 300ms);
    EXPECT_EQ(hardware.gpu_name, "Bilinmeyen GPU (Genel)");
    EXPECT_EQ(hardware.refresh_rate_hz, 75u);
    // Half of the 100 seconds the tools would sleep: a probe that waited for one of them fails,
    // while a slow machine still has plenty of room.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 50s);
}

} // namespace hardware_probe_test
