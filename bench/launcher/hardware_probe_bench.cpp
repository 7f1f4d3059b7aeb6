// The hardware probe against fake tools that answer at once (copies of
// /bin/true), beside starting /bin/true as often: what the probe adds to the
// six process starts it cannot avoid. Aim: at most 1.5 times the starts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/child_process.h"
#include "system/hardware_probe.h"

namespace {

namespace fs = std::filesystem;

constexpr int ProbeToolStarts = 6;

// A fake root whose cpuinfo names no CPU (so lscpu runs too) and a PATH of
// tools that print nothing: every fall-back of the probe is taken.
class FakeMachine {
public:
    FakeMachine() {
        std::string pattern = (fs::temp_directory_path() / "zyrn-probe-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        fs::create_directories(folder / "root/proc");
        std::ofstream{folder / "root/proc/meminfo"} << "MemTotal:       16318412 kB\n"
                                                       "MemFree:         1000000 kB\n";
        std::ofstream{folder / "root/proc/cpuinfo"} << "processor\t: 0\ncpu cores\t: 4\n";
        fs::create_directories(folder / "bin");
        for (const char* tool : {"nvidia-smi", "lspci", "xrandr", "hyprctl", "kscreen-doctor", "lscpu"}) {
            fs::copy_file("/bin/true", folder / "bin" / tool);
        }
        if (const char* path = std::getenv("PATH")) {
            saved_path = path;
        }
        ::setenv("PATH", (folder / "bin").c_str(), 1);
    }
    ~FakeMachine() {
        ::setenv("PATH", saved_path.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path Root() const { return folder / "root"; }

private:
    fs::path folder;
    std::string saved_path;
};

void ProbeHardwareWithFakeTools(benchmark::State& state) {
    const FakeMachine machine;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Launcher::system::probe_hardware(machine.Root()));
    }
}
BENCHMARK(ProbeHardwareWithFakeTools)->Unit(benchmark::kMillisecond)->UseRealTime();

void StartTrueAsOften(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < ProbeToolStarts; ++i) {
            benchmark::DoNotOptimize(
                Launcher::Platform::RunCaptured(Launcher::Platform::Command{.program = "/bin/true"}));
        }
    }
}
BENCHMARK(StartTrueAsOften)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
