/*
 * Brings user/config.toml into line with the launcher's settings by editing its text in memory and
 * writing it back once. tune_engine_config reads the text, or starts from a small default,
 * corrects the budget line, drops the present-mode line, and then sets a table of section, key and
 * value entries one after another. Lines that none of these steps touch are meant to survive,
 * which is why the text is edited and not generated anew.
 */
#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "tuner/presets.h"
#include "tuner/settings_editors.h"
#include "tuner/settings_file.h"
#include "tuner/tuning_steps.h"

namespace Launcher::tuner {
namespace {

namespace fs = std::filesystem;
using config::DisplayMode;

constexpr std::string_view DefaultEngineConfig = "[General]\n"
                                                 "[GPU]\n"
                                                 "Fullscreen = false\n"
                                                 "FullscreenMode = \"Windowed\"\n"
                                                 "[Input]\n";

// The engine's screen size of each render-resolution name, which knows
// "1800p" and falls back to 1920 x 1080 for the others.
struct EngineScreenSize {
    std::string_view name;
    ResolutionSize size;
};

// Names are compared exactly, case included; "1080p" has no entry and gets its size from the
// fallback.
constexpr std::array<EngineScreenSize, 6> EngineScreenSizes{{
    {"4K", {3840, 2160}},
    {"1440p", {2560, 1440}},
    {"1800p", {3200, 1800}},
    {"480p", {854, 480}},
    {"720p", {1280, 720}},
    {"800p", {1280, 800}},
}};
constexpr ResolutionSize EngineFallbackSize{1920, 1080};

// Both keys are searched for as plain text with exactly one space before the equals sign, so a
// line spaced in another way is not found.
constexpr std::string_view BudgetKey = "vulkan_gc_budget =";
constexpr std::string_view PresentModeKey = "presentMode =";

ResolutionSize EngineScreenSizeOf(std::string_view name) {
    const auto found = std::ranges::find(EngineScreenSizes, name, &EngineScreenSize::name);
    return found == EngineScreenSizes.end() ? EngineFallbackSize : found->size;
}

// The budget line holds the computed budget; a line that ends the text
// without a line end stays as it is.
void SetBudgetLine(std::string& text, std::uint64_t budget_mb) {
    // Only the first match is changed, from the key up to but not including the line feed: with a
    // budget of 2048, "vulkan_gc_budget = 512" becomes "vulkan_gc_budget = 2048". When the key is
    // absent, both offsets are npos and no line is added.
    const std::size_t start = text.find(BudgetKey);
    const std::size_t end = start == std::string::npos ? start : text.find('\n', start);
    if (end != std::string::npos) {
        text.replace(start, end - start, fmt::format("vulkan_gc_budget = {}", budget_mb));
    }
}

// Takes out the present-mode line with its line end; one that ends the text
// without a line end stays.
void RemovePresentModeLine(std::string& text) {
    const std::size_t found = text.find(PresentModeKey);
    const std::size_t end = found == std::string::npos ? found : text.find('\n', found);
    if (end != std::string::npos) {
        // Goes back to the start of the line so that any indentation goes too; with no earlier
        // line feed, that is the start of the text. In "[GPU]\npresentMode = 1\nx" the key is at 6
        // and the line end at 21, so 16 characters go and "[GPU]\nx" is left.
        const std::size_t line_start = text.rfind('\n', found);
        const std::size_t start = line_start == std::string::npos ? 0 : line_start + 1;
        text.erase(start, end + 1 - start);
    }
}

} // namespace

std::error_code tune_engine_config(const fs::path& base, const config::LauncherConfig& config) {
    const fs::path path = base / "user" / "config.toml";
    // Errors here are dropped on purpose: if the folder could not be made, the write at the end
    // fails and reports it.
    std::error_code ignored;
    if (!fs::is_regular_file(path, ignored)) {
        fs::create_directories(base / "user", ignored);
    }
    std::string text = ReadTextToEdit(path, DefaultEngineConfig);
    SetBudgetLine(text, gc_budget_mb(config.cached_hardware.vram_mb, config.vram_gc_budget_mb));
    RemovePresentModeLine(text);

    const ResolutionSize size = EngineScreenSizeOf(config.render_resolution);
    // Values are ready-made TOML text, so a string carries its own quotes, as FullscreenMode does,
    // while numbers and booleans stand bare. The array size must equal the number of rows: a
    // larger one would add entries with empty names to the loop below. vblankFrequency uses the
    // same engine_fps result as the patch files' delta time, and the two should change together.
    const std::array<std::tuple<std::string_view, std::string_view, std::string>, 14> values{{
        {"GPU", "Fullscreen", std::string{TrueFalse(config.display_mode != DisplayMode::Windowed)}},
        {"GPU", "FullscreenMode", fmt::format("\"{}\"", config::EnumName(config.display_mode))},
        {"GPU", "internalScreenWidth", fmt::format("{}", size.width)},
        {"GPU", "internalScreenHeight", fmt::format("{}", size.height)},
        {"GPU", "fsrEnabled", std::string{TrueFalse(config.fsr_enabled)}},
        {"GPU", "rcasEnabled", std::string{TrueFalse(config.fsr_enabled)}},
        {"GPU", "vblankFrequency", fmt::format("{}", engine_fps(config.target_fps))},
        {"GPU", "directMemoryAccess", "true"},
        {"GPU", "readbacks", std::string{TrueFalse(config.patch_readbacks)}},
        {"GPU", "readbackLinearImages", std::string{TrueFalse(config.patch_readbacks)}},
        {"Vulkan", "pipelineCacheEnable", "true"},
        {"Vulkan", "pipelineCacheArchive", "true"},
        {"Input", "backgroundControllerInput",
         std::string{TrueFalse(config.background_controller_input)}},
        {"Input", "isMotionControlsEnabled",
         std::string{TrueFalse(config.is_motion_controls_enabled)}},
    }};
    for (const auto& [section, key, value] : values) {
        set_toml_value(text, section, key, value);
    }
    // The single write comes after all edits, so the file never holds half of them; an error
    // returned here makes apply_preset stop before the input configuration.
    return Platform::WriteFileAtomically(path, text);
}

} // namespace Launcher::tuner
