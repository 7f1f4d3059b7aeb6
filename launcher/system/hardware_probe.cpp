/*
 * Fills one hardware record by asking several sources for each value and taking the first usable
 * answer. Each source function returns nothing, an empty list or an empty field when its tool or
 * file gives no answer, and the Probe functions or probe_hardware then move on to the next source
 * and finally to a default constant. Kernel files are read below a root folder passed down from
 * probe_hardware, while tools run from PATH whatever the root is. The tools run one after another,
 * so their time limits add up.
 */
#include "system/hardware_probe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/read_file.h"
#include "runner/cpu_count.h"
#include "text/lines.h"
#include "text/numbers.h"
#include "text/unicode.h"

namespace Launcher::system {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Text::ParseUnsigned;
using Text::SplitLines;
using Text::TrimUnicodeWhitespace;

constexpr std::string_view UnknownGpuName = "Bilinmeyen GPU (Genel)";
constexpr std::string_view KernelVramGpuName = "AMD/Intel Discrete GPU";
constexpr std::string_view UnknownCpuName = "Linux x86_64 İşlemci";
constexpr std::uint64_t DefaultVramMb = 4096;
constexpr std::uint64_t DefaultRamMb = 16384;
constexpr std::uint32_t DefaultRefreshHz = 60;
constexpr int DrmCards = 8;
// Shifting right by 20 divides by 1,048,576 and shifting by 10 divides by 1,024, both dropping the
// remainder.
constexpr int BytesToMbShift = 20;
constexpr int KbToMbShift = 10;

struct Gpu {
    std::string name;
    std::uint64_t vram_mb;
};

// The text after the first occurrence of `separator`, or nothing.
std::optional<std::string_view> After(std::string_view text, std::string_view separator) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return text.substr(at + separator.size());
}

// Gives at least one piece, even for an empty text, and keeps empty pieces, so "a,,b" gives three.
// The pieces are views into the text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

bool IsGpuLine(std::string_view line) {
    return line.find("VGA compatible controller") != std::string_view::npos ||
           line.find("3D controller") != std::string_view::npos;
}

// Only the first GPU's line counts; "name, memory" with the memory in MiB.
std::optional<Gpu> GpuFromNvidiaSmi(milliseconds time_limit) {
    const auto output = RunProbeTool(
        "nvidia-smi", {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"},
        time_limit);
    if (!output) {
        return std::nullopt;
    }
    const auto lines = SplitLines(*output);
    if (lines.empty()) {
        return std::nullopt;
    }
    const auto pieces = Split(lines.front(), ',');
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    // The line "Name, 8192" gives the name and 8192. A memory field that is not a number keeps the
    // name and takes the default size.
    return Gpu{std::string{TrimUnicodeWhitespace(pieces[0])},
               ParseUnsigned<std::uint64_t>(TrimUnicodeWhitespace(pieces[1])).value_or(DefaultVramMb)};
}

// The kernel's video-memory byte count of the first card that has one.
std::optional<Gpu> GpuFromDrm(const fs::path& root) {
    for (int card = 0; card < DrmCards; ++card) {
        const auto text = Platform::ReadTextLossy(
            root / fmt::format("sys/class/drm/card{}/device/mem_info_vram_total", card));
        if (!text) {
            continue;
        }
        // A missing file or one without a number moves on to the next card. A count of 8589934592
        // bytes becomes 8192.
        if (const auto bytes = ParseUnsigned<std::uint64_t>(TrimUnicodeWhitespace(*text))) {
            return Gpu{std::string{KernelVramGpuName}, *bytes >> BytesToMbShift};
        }
    }
    return std::nullopt;
}

// "<slot> <class>: <vendor and device>[: ...]": the text after the second ":".
std::optional<Gpu> GpuFromLspci(milliseconds time_limit) {
    const auto output = RunProbeTool("lspci", {}, time_limit);
    if (!output) {
        return std::nullopt;
    }
    for (const std::string_view line : SplitLines(*output)) {
        if (!IsGpuLine(line)) {
            continue;
        }
        const auto pieces = Split(line, ':');
        // The slot holds a colon of its own: "01:00.0 VGA compatible controller: Vendor Device"
        // splits into "01", "00.0 VGA compatible controller" and " Vendor Device", so the name is
        // the third piece. The line is not searched for a memory size, hence the default.
        if (pieces.size() >= 3) {
            return Gpu{std::string{TrimUnicodeWhitespace(pieces[2])}, DefaultVramMb};
        }
    }
    return std::nullopt;
}

// The order decides which answer wins. nvidia-smi supplies both name and memory, the kernel file
// only memory under a generic name, and lspci only a name, so the name from lspci is used just
// when the first two give nothing.
Gpu ProbeGpu(const fs::path& root, milliseconds time_limit) {
    if (auto gpu = GpuFromNvidiaSmi(time_limit)) {
        return *gpu;
    }
    if (auto gpu = GpuFromDrm(root)) {
        return *gpu;
    }
    if (auto gpu = GpuFromLspci(time_limit)) {
        return *gpu;
    }
    return Gpu{std::string{UnknownGpuName}, DefaultVramMb};
}

std::uint64_t ProbeRamMb(const fs::path& root) {
    // The joined paths have no leading slash on purpose: with an absolute right-hand path,
    // operator/ would discard root and read the real system's file.
    const auto text = Platform::ReadTextLossy(root / "proc/meminfo");
    if (!text) {
        return DefaultRamMb;
    }
    for (const std::string_view line : SplitLines(*text)) {
        if (!line.starts_with("MemTotal:")) {
            continue;
        }
        const auto tokens = Text::SplitUnicodeWhitespace(line);
        if (tokens.size() < 2) {
            continue;
        }
        // "MemTotal: 16303428 kB" splits into three tokens, and the second one, 16303428, becomes
        // 15921.
        if (const auto kib = ParseUnsigned<std::uint64_t>(tokens[1])) {
            return *kib >> KbToMbShift;
        }
    }
    return DefaultRamMb;
}

// Rounded to the nearest whole number, halves away from zero; negative and
// not-a-number rates become 0, rates beyond 32 bits the largest value.
std::uint32_t WholeHertz(float rate) {
    // Not-a-number needs its own test because each comparison with it is false, and converting it
    // to an integer would be undefined.
    if (std::isnan(rate) || rate <= 0.0f) {
        return 0;
    }
    const float rounded = std::round(rate);
    // The largest 32-bit value has no exact float and rounds up to 4294967296, so this test
    // catches every rate whose conversion would overflow.
    if (rounded >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(rounded);
}

// Every mode marked current ("*") on any monitor.
std::vector<std::uint32_t> RatesFromXrandr(std::string_view output) {
    std::vector<std::uint32_t> rates;
    for (const std::string_view line : SplitLines(output)) {
        if (line.find('*') == std::string_view::npos) {
            continue;
        }
        for (const std::string_view token : Text::SplitUnicodeWhitespace(line)) {
            if (token.find('*') == std::string_view::npos) {
                continue;
            }
            std::string number{token};
            // In "1920x1080 60.00*+ 50.00" only the token "60.00*+" is marked. It must lose its
            // marks before it parses, and gives 60; a token of marks alone does not parse and is
            // skipped.
            std::erase_if(number, [](char c) { return c == '*' || c == '+'; });
            if (const auto rate = Text::ParseFloat(number)) {
                rates.push_back(WholeHertz(*rate));
            }
        }
    }
    return rates;
}

// "...@<rate>Hz...": the rate between the first "@" and the "Hz" after it.
std::vector<std::uint32_t> RatesFromModeLines(std::string_view output) {
    std::vector<std::uint32_t> rates;
    for (const std::string_view line : SplitLines(output)) {
        if (line.find('@') == std::string_view::npos || line.find("Hz") == std::string_view::npos) {
            continue;
        }
        // The check above found an "@", so After has a value to dereference here.
        const std::string_view after_at = *After(line, "@");
        const std::size_t hz = after_at.find("Hz");
        if (hz == std::string_view::npos) {
            continue;
        }
        if (const auto rate = Text::ParseFloat(TrimUnicodeWhitespace(after_at.substr(0, hz)))) {
            rates.push_back(WholeHertz(*rate));
        }
    }
    return rates;
}

// Pairs a tool and its arguments with the parser for its output format; a new tool needs a parser
// that returns an empty list when it finds no rate.
struct DisplayTool {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::uint32_t> (*rates)(std::string_view);
};

std::uint32_t ProbeRefreshHz(milliseconds time_limit) {
    const std::array<DisplayTool, 3> tools{{
        {"xrandr", {}, RatesFromXrandr},
        {"hyprctl", {"monitors"}, RatesFromModeLines},
        {"kscreen-doctor", {"-o"}, RatesFromModeLines},
    }};
    for (const DisplayTool& tool : tools) {
        const auto output = RunProbeTool(tool.program, tool.args, time_limit);
        if (!output) {
            continue;
        }
        const auto rates = tool.rates(*output);
        // A tool that answers without a readable rate counts like one that did not answer, and the
        // next is asked. With monitors at 60 and 144 the result is 144; the check also keeps
        // max_element from returning an end iterator.
        if (!rates.empty()) {
            return *std::ranges::max_element(rates);
        }
    }
    return DefaultRefreshHz;
}

struct CpuInfo {
    std::string name; // empty when no source names the CPU
    std::uint64_t cores = 0; // 0 when unknown
};

// The text after the line's first ":", trimmed, for a line that begins with
// `label`.
std::optional<std::string_view> LabelledValue(std::string_view line, std::string_view label) {
    if (!line.starts_with(label)) {
        return std::nullopt;
    }
    const auto value = After(line, ":");
    if (!value) {
        return std::nullopt;
    }
    return TrimUnicodeWhitespace(*value);
}

// Takes name and cores independently, each from the first line with a usable value, and stops once
// both are known. An empty name or an unreadable core count leaves its field unset, so later lines
// can still fill it.
CpuInfo CpuFromCpuinfo(const fs::path& root) {
    CpuInfo cpu;
    const auto text = Platform::ReadTextLossy(root / "proc/cpuinfo");
    if (!text) {
        return cpu;
    }
    for (const std::string_view line : SplitLines(*text)) {
        if (!cpu.name.empty() && cpu.cores != 0) {
            break;
        }
        if (cpu.name.empty()) {
            const auto name = LabelledValue(line, "model name");
            if (const auto value = name ? name : LabelledValue(line, "Hardware")) {
                cpu.name = *value;
            }
        }
        if (cpu.cores == 0) {
            if (const auto value = LabelledValue(line, "cpu cores")) {
                cpu.cores = ParseUnsigned<std::uint64_t>(*value).value_or(0);
            }
        }
    }
    return cpu;
}

// Asked only when cpuinfo gave no name; an empty string means that lscpu gave none either.
std::string CpuNameFromLscpu(milliseconds time_limit) {
    const auto output = RunProbeTool("lscpu", {}, time_limit);
    if (!output) {
        return {};
    }
    constexpr std::string_view Label = "Model name:";
    for (const std::string_view line : SplitLines(*output)) {
        if (line.starts_with(Label)) {
            return std::string{TrimUnicodeWhitespace(line.substr(Label.size()))};
        }
    }
    return {};
}

} // namespace

config::CachedHardware probe_hardware() {
    return probe_hardware("/");
}

config::CachedHardware probe_hardware(const fs::path& root, milliseconds tool_time_limit) {
    config::CachedHardware hardware;
    Gpu gpu = ProbeGpu(root, tool_time_limit);
    hardware.gpu_name = std::move(gpu.name);
    hardware.vram_mb = gpu.vram_mb;
    hardware.ram_mb = ProbeRamMb(root);
    hardware.refresh_rate_hz = ProbeRefreshHz(tool_time_limit);
    // The thread count must be set before the core count below, which falls back on it.
    hardware.cpu_threads = runner::cpu_count(root);

    CpuInfo cpu = CpuFromCpuinfo(root);
    if (cpu.name.empty()) {
        cpu.name = CpuNameFromLscpu(tool_time_limit);
    }
    hardware.cpu_name = cpu.name.empty() ? std::string{UnknownCpuName} : std::move(cpu.name);
    // Without a known core count, two threads per core are assumed: 8 threads give 4 cores, and a
    // single thread gives 1 rather than 0.
    hardware.cpu_cores =
        cpu.cores != 0 ? cpu.cores : std::max<std::uint64_t>(hardware.cpu_threads / 2, 1);
    return hardware;
}

} // namespace Launcher::system
