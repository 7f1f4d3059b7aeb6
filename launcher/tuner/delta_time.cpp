#include <array>
#include <bit>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "text/lines.h"
#include "text/unicode.h"
#include "tuner/presets.h"
#include "tuner/settings_file.h"
#include "tuner/tuning_steps.h"

namespace Launcher::tuner {
namespace {

namespace fs = std::filesystem;

// The game's patch files, under the base folder, in the order rewritten.
constexpr std::array<std::string_view, 5> PatchFiles{
    ".runtime/patches/Skarvald_III_Remastered.xml", "patches/Skarvald_III_Remastered.xml",
    "CUSA10000-patch/patches/patch.xml", "patches/CUSA10000.xml", "patches/CUSA20000.xml"};

// A line naming one of these (exact case) is a frame-rate line; "60 FPS"
// also catches "160 FPS".
constexpr std::array<std::string_view, 6> FrameRateMarkers{
    "Delta-Time", "120 FPS", "144 FPS", "165 FPS", "240 FPS", "60 FPS"};

// Written "Value=" by the patch files; matched in any letter case.
constexpr std::string_view ValueAttribute = "value=\"";

bool IsFrameRateLine(std::string_view line) {
    for (const std::string_view marker : FrameRateMarkers) {
        if (line.find(marker) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Where the value of the first value attribute starts, in any letter case.
std::size_t ValueStart(std::string_view line) {
    for (std::size_t at = 0; at + ValueAttribute.size() <= line.size(); ++at) {
        if (Text::EqualsIgnoringAsciiCase(line.substr(at, ValueAttribute.size()), ValueAttribute)) {
            return at + ValueAttribute.size();
        }
    }
    return std::string_view::npos;
}

// The line with the value of its value attribute replaced by `hex`, when it
// is a frame-rate line whose value is closed by a quote.
std::string RewriteLine(std::string_view line, std::string_view hex) {
    if (!IsFrameRateLine(line)) {
        return std::string{line};
    }
    const std::size_t start = ValueStart(line);
    const std::size_t end = start == std::string_view::npos ? start : line.find('"', start);
    if (end == std::string_view::npos) {
        return std::string{line};
    }
    return fmt::format("{}{}{}", line.substr(0, start), hex, line.substr(end));
}

} // namespace

std::string delta_time_hex(std::uint32_t fps) {
    const float delta = 1.0f / static_cast<float>(fps);
    const auto bits = std::bit_cast<std::uint32_t>(delta);
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", bits & 0xff, (bits >> 8) & 0xff,
                       (bits >> 16) & 0xff, bits >> 24);
}

void rewrite_delta_time(const fs::path& base, const config::LauncherConfig& config) {
    // An uncapped target keeps the engine at its own rate, never a delta
    // time of infinity.
    const std::string hex = delta_time_hex(engine_fps(config.target_fps));
    for (const std::string_view name : PatchFiles) {
        const fs::path path = base / name;
        const SettingsFile file = ReadSettingsFile(path);
        if (!file.regular || file.error) {
            continue;
        }
        std::vector<std::string> lines;
        for (const std::string_view line : Text::SplitLines(file.text)) {
            lines.push_back(RewriteLine(line, hex));
        }
        const std::string text = fmt::format("{}", fmt::join(lines, "\n"));
        static_cast<void>(Platform::WriteFileAtomically(path, text));
    }
}

} // namespace Launcher::tuner
