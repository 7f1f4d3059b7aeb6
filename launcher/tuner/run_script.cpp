/*
 * Rewrites the exports in run.sh to match the launcher configuration. The script is read whole,
 * edited as one string by a fixed series of set and remove calls, and written back in one step, so
 * a failed read leaves the file alone. Values come either straight from the configuration or
 * through the rules for presets, key maps and patch names. The patch list is built by a function
 * of its own, which callers can also use without touching the script.
 */
#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/keyboard_bindings.h"
#include "platform/atomic_file.h"
#include "runner/patch_list.h"
#include "runner/preload_library.h"
#include "runner/runtime_dir.h"
#include "text/unicode.h"
#include "tuner/key_map.h"
#include "tuner/presets.h"
#include "tuner/settings_editors.h"
#include "tuner/settings_file.h"
#include "tuner/tuning_steps.h"

namespace Launcher::tuner {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> FixedPatches{
    "Bug Fix - Startup Black Screen", "Bug Fix - Intro Crash Fix", "Skip Any Video With X Button"};

// Exports taken out of the script whenever it is tuned.
constexpr std::array<std::string_view, 8> RemovedExports{
    "ZYRN_STAGING_KEEP_MB", "ZYRN_COPY_MERGE_KB", "ZYRN_HOT_PAGES",    "ZYRN_TEXTURE_HELPER",
    "ZYRN_DRAW_PIPE",       "__GL_YIELD",         "ZYRN_FRAMES_AHEAD", "radv_zero_vram"};

// Paths go into run.sh as text; bytes that are not UTF-8 would make the next
// read of the script fail.
std::string PathText(const fs::path& path) {
    return Text::ReplaceInvalidUtf8(path.native());
}

// One mouse binding anywhere in `config::BindingFields` is enough, even when the cursor stays
// visible. This only says the library is wanted; `EditRunScript` also checks that it is there.
bool WantsInputLibrary(const config::LauncherConfig& config) {
    return config.hide_mouse_cursor ||
           std::ranges::any_of(config::BindingFields,
                               [&config](const config::BindingField& field) {
                                   return config::is_mouse_binding(
                                       config.keyboard_bindings.*field.member);
                               });
}

void SetAll(std::string& text, std::initializer_list<std::string_view> names,
            std::string_view value) {
    for (const std::string_view name : names) {
        set_export(text, name, value);
    }
}

// Existing exports are rewritten where they stand. Missing ones go in before the first "exec ",
// each after the one added before it, so new lines follow the order of the calls here.
void EditRunScript(std::string& text, const fs::path& base, const config::LauncherConfig& config) {
    const bool fsr = fsr_upscaling(config);
    if (const auto render_res = render_res_value(config.render_resolution)) {
        const ResolutionSize size = resolution_size(config.render_resolution);
        set_export(text, "ZYRN_RENDER_RES", *render_res);
        set_export(text, "ZYRN_INTERNAL_WIDTH", fmt::format("{}", size.width));
        set_export(text, "ZYRN_INTERNAL_HEIGHT", fmt::format("{}", size.height));
    } else {
        // All three go together, so a size from an earlier tuning does not linger once the
        // resolution is "native".
        for (const std::string_view name :
             {"ZYRN_RENDER_RES", "ZYRN_INTERNAL_WIDTH", "ZYRN_INTERNAL_HEIGHT"}) {
            remove_export(text, name);
        }
    }
    set_export(text, "ZYRN_UPSCALER", fsr ? "fsr" : "none");
    // `fsr` is already false at "native" resolution, even with FSR switched on in the
    // configuration, so the upscaler, these two switches and the sharpness agree with each other.
    SetAll(text, {"ZYRN_FSR1", "ZYRN_RCAS"}, OneZero(fsr));
    set_export(text, "ZYRN_FSR_SHARPNESS", fsr ? "0.8" : "0.0");
    // The setting says what to disable and the export what to enable, hence the negation.
    set_export(text, "ZYRN_OBJECT_MOTION", OneZero(!config.disable_motion_blur));
    set_export(text, "ZYRN_GC_BUDGET_MB",
               fmt::format("{}", gc_budget_mb(config.cached_hardware.vram_mb,
                                              config.vram_gc_budget_mb)));
    SetAll(text, {"ZYRN_DMEM_POOL_MB", "ZYRN_DMEM_MB"}, fmt::format("{}", config.dmem_mb));
    // For a target of 0 this and ZYRN_VBLANK_HZ get 60, while ZYRN_FPS_LIMIT below gets the plain
    // 0. With a target of 90 all three get 90.
    set_export(text, "ZYRN_DEFAULT_ENGINE_FPS", fmt::format("{}", engine_fps(config.target_fps)));
    SetAll(text, {"ZYRN_FORCE_READBACK", "ZYRN_READBACKS", "ZYRN_READBACK_LINEAR"},
           OneZero(config.patch_readbacks));
    SetAll(text, {"ZYRN_DEFERRED_READBACK", "ZYRN_STALE_READBACK"},
           OneZero(config.async_readbacks));
    remove_export(text, "ZYRN_COPY_GPU_BUFFERS");
    // A cached thread count of 0 makes `worker_counts` ask the system instead.
    const WorkerCounts workers = worker_counts(config.cached_hardware.cpu_threads);
    set_export(text, "ZYRN_PREP_WORKERS", fmt::format("{}", workers.prep_workers));
    set_export(text, "ZYRN_COPY_THREADS", fmt::format("{}", workers.copy_threads));
    SetAll(text,
           {"ZYRN_INTERP_INT_FIX", "ZYRN_DIRECT_MEMORY_ACCESS", "ZYRN_PIPELINE_CACHE",
            "ZYRN_PIPELINE_BINARIES", "ZYRN_PARALLEL_WARMUP"},
           "1");
    set_export(text, "ZYRN_BACKGROUND_WARMUP", "0");
    SetAll(text,
           {"ZYRN_VK_RECORD_THREAD", "ZYRN_PRESENT_THREAD", "ZYRN_ASYNC_FENCES",
            "ZYRN_ASYNC_SHADERS"},
           "1");
    set_export(text, "ZYRN_FPS_LIMIT", fmt::format("{}", config.target_fps));
    for (const std::string_view name : RemovedExports) {
        remove_export(text, name);
    }
    set_export(text, "__GL_SHADER_DISK_CACHE", "1");
    // In bytes: 10 x 1024 x 1024 x 1024. The Mesa limit below takes a unit suffix instead.
    set_export(text, "__GL_SHADER_DISK_CACHE_SIZE", "10737418240");
    SetAll(text,
           {"__GL_SHADER_DISK_CACHE_SKIP_CLEANUP", "__GL_THREADED_OPTIMIZATIONS",
            "__GL_VRR_ALLOWED", "__GL_MaxFramesAllowed"},
           "1");
    set_export(text, "MESA_SHADER_CACHE_MAX_SIZE", "10G");
    SetAll(text, {"ZYRN_FULL_BARRIERS", "ZYRN_FORCE_PATCHES", "ZYRN_PREBUILT"}, "1");
    set_export(text, "ZYRN_STREAM_MEMORY", "cached");
    set_export(text, "ZYRN_PATCHES", tuning_patch_list(config));
    set_export(text, "ZYRN_PATCHES_ONLY", "1");
    set_export(text, "ZYRN_VBLANK_HZ", fmt::format("{}", engine_fps(config.target_fps)));
    set_export(text, "ZYRN_FULLSCREEN",
               OneZero(config.display_mode != config::DisplayMode::Windowed));
    set_export(text, "ZYRN_KEY_MAP", keyboard_map(config));
    set_export(text, "ZYRN_PAD_MAP", PadMap);
    set_export(text, "ZYRN_HIDE_CURSOR", OneZero(config.hide_mouse_cursor));
    // Set in place rather than removed and added again, which would move the
    // line on every call.
    const fs::path input_library = base / "bin" / "lib" / "libzyrninput.so";
    std::error_code ignored;
    // The error-code overload returns false instead of throwing when the path cannot be examined,
    // which leads to the removal below. A preload entry for an absent library would make the
    // dynamic loader complain at each program start.
    if (WantsInputLibrary(config) && fs::is_regular_file(input_library, ignored)) {
        set_export(text, "LD_PRELOAD",
                   PathText(runner::preload_library_path(base).value_or(input_library)));
    } else {
        remove_export(text, "LD_PRELOAD");
    }
    set_export(text, "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS",
               OneZero(config.background_controller_input));
    if (const auto icon = runner::window_icon(base)) {
        set_export(text, "ZYRN_WINDOW_ICON", PathText(*icon));
    }
}

} // namespace

// The order is fixed: the resolution patch, the three fixed ones, the frame-rate patch if there is
// one, then the effect patches. Names are joined by ";" with none at the end, so a patch name must
// not contain that character.
std::string tuning_patch_list(const config::LauncherConfig& config) {
    std::vector<std::string> patches{runner::resolution_patch(config.render_resolution)};
    patches.insert(patches.end(), FixedPatches.begin(), FixedPatches.end());
    // An uncapped target has no frame-rate patch: the engine keeps its rate.
    if (config.patch_delta_time && config.target_fps != 0) {
        patches.push_back(runner::frame_rate_patch(config.target_fps));
    }
    std::ranges::move(runner::effect_patches(config), std::back_inserter(patches));
    return fmt::format("{}", fmt::join(patches, ";"));
}

std::error_code tune_run_script(const fs::path& base, const config::LauncherConfig& config) {
    const fs::path path = base / "run.sh";
    SettingsFile file = ReadSettingsFile(path);
    // A run.sh that is not a regular file counts as success with nothing to do. This test comes
    // before the error test, so an error that goes with such a file is not reported.
    if (!file.regular) {
        return {};
    }
    if (file.error) {
        return file.error;
    }
    EditRunScript(file.text, base, config);
    return Platform::WriteFileAtomically(path, file.text);
}

} // namespace Launcher::tuner
