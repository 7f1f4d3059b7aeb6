/*
 * Brings zyrn.ini in line with the launcher's configuration. The file's present text, or a
 * built-in default when there is no regular file, is loaded into one string; a table of keys and
 * values is worked out from the configuration, and each pair is applied to that string in turn.
 * The disk is written once, at the end.
 */
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "text/unicode.h"
#include "tuner/presets.h"
#include "tuner/settings_editors.h"
#include "tuner/settings_file.h"
#include "tuner/tuning_steps.h"

namespace Launcher::tuner {
namespace {

// Each key here also stands in the table of tune_settings_ini, so a new file gets configured
// values over these; a key added here alone would keep its default.
constexpr std::string_view DefaultSettingsIni = "# Skarvald III Remastered settings (auto-tuned)\n"
                                                "render_resolution=native\n"
                                                "engine_fps=60\n"
                                                "fps_limit=60\n"
                                                "upscaler=off\n"
                                                "fsr1=0\n"
                                                "rcas=0\n"
                                                "display_mode=windowed\n"
                                                "vsync=1\n"
                                                "deferred_readback=0\n"
                                                "stale_readback=0\n"
                                                "async_shaders=1\n"
                                                "frames_queued=2\n"
                                                "readbacks=true\n"
                                                "readbackLinearImages=true\n"
                                                "budget=6144\n";

} // namespace

std::error_code tune_settings_ini(const std::filesystem::path& base,
                                  const config::LauncherConfig& config) {
    const std::filesystem::path path = base / "zyrn.ini";
    std::string text = ReadTextToEdit(path, DefaultSettingsIni);
    const bool fsr = fsr_upscaling(config);
    const ResolutionSize size = resolution_size(config.render_resolution);
    // The size must match the rows: a larger one would add pairs with empty keys, a smaller one
    // does not compile. The values own their strings because many are built from temporaries. One
    // FSR flag drives five rows: when on, upscaler=fsr, fsr1=1, rcas=1, sharpen=1 and
    // sharpness=0.80; when off, they are off, 0, 0, 0 and 0.00. object_motion is the inverse of
    // its option, so disabling motion blur writes 0.
    const std::array<std::pair<std::string_view, std::string>, 21> values{{
        {"readbacks", std::string{TrueFalse(config.patch_readbacks)}},
        {"readbackLinearImages", std::string{TrueFalse(config.patch_readbacks)}},
        {"deferred_readback", std::string{OneZero(config.async_readbacks)}},
        {"stale_readback", std::string{OneZero(config.async_readbacks)}},
        {"async_shaders", "1"},
        {"render_resolution", config.render_resolution},
        {"internal_width", fmt::format("{}", size.width)},
        {"internal_height", fmt::format("{}", size.height)},
        {"upscaler", fsr ? "fsr" : "off"},
        {"fsr1", std::string{OneZero(fsr)}},
        {"rcas", std::string{OneZero(fsr)}},
        {"sharpen", std::string{OneZero(fsr)}},
        {"sharpness", fsr ? "0.80" : "0.00"},
        {"rcas_strength", "250"},
        {"object_motion", std::string{OneZero(!config.disable_motion_blur)}},
        {"budget", fmt::format("{}", gc_budget_mb(config.cached_hardware.vram_mb,
                                                  config.vram_gc_budget_mb))},
        {"engine_fps", fmt::format("{}", engine_fps(config.target_fps))},
        {"fps_limit", fmt::format("{}", config.target_fps)},
        {"frames_queued", "2"},
        {"vsync", std::string{OneZero(config.vsync)}},
        {"display_mode", Text::ToLowerUnicode(config::EnumName(config.display_mode))},
    }};
    // The edits build on one another in memory, so nothing reaches the disk until the last pair is
    // in.
    for (const auto& [key, value] : values) {
        set_ini_value(text, key, value);
    }
    // The caller gets the result of the write alone.
    return Platform::WriteFileAtomically(path, text);
}

} // namespace Launcher::tuner
