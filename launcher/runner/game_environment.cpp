/*
 * Builds the ordered list of environment changes for a game launch: an entry with a value sets a
 * variable, one without takes it away. The launch pairs come first, then driver defaults, settings
 * drawn from the configuration, removals, the preload library, controller variables and search
 * paths. Engine settings pass through push_env_pair and push_env_removal, which write each one
 * under two prefixes. The launcher's own environment is read for inherited values, not changed.
 * Launch pairs are not compared with the later groups, so a name can occur more than once in the
 * list.
 */
#include "runner/game_environment.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "launcher_log.h"
#include "runner/preload_library.h"
#include "runner/runtime_dir.h"
#include "system/gpu_kind.h"
#include "text/unicode.h"
#include "tuner/key_map.h"
#include "tuner/presets.h"
#include "tuner/settings_file.h"

namespace Launcher::runner {
namespace {

namespace fs = std::filesystem;
using tuner::OneZero;

constexpr std::string_view SettingPrefix = "ZYRN_";
constexpr std::string_view TwinPrefix = "BRENVALE_";
constexpr std::string_view SearchPathSeparator = ":";

// Which machines a driver variable is meant for.
enum class GpuCondition {
    Any,
    Nvidia,
    // Holds only when has_nvidia_gpu says no, so the DRI_PRIME row and the NVIDIA rows are never
    // added together.
    HybridWithoutNvidia,
};

// Driver variables the game gets only when the launcher's own environment
// lacks them, in the order they are set.
struct DriverDefault {
    std::string_view name;
    std::string_view value;
    GpuCondition condition;
};

// The size is written out by hand: a row too many does not compile, but a row too few leaves an
// entry with an empty name and the condition Any.
constexpr std::array<DriverDefault, 12> DriverDefaults{{
    {"VK_LOADER_LAYERS_DISABLE", "*lsfg*", GpuCondition::Any},
    {"__NV_PRIME_RENDER_OFFLOAD", "1", GpuCondition::Nvidia},
    {"__GLX_VENDOR_LIBRARY_NAME", "nvidia", GpuCondition::Nvidia},
    {"__VK_LAYER_NV_optimus", "NVIDIA_only", GpuCondition::Nvidia},
    {"DRI_PRIME", "1", GpuCondition::HybridWithoutNvidia},
    {"__GL_SHADER_DISK_CACHE", "1", GpuCondition::Any},
    {"__GL_SHADER_DISK_CACHE_SIZE", "10737418240", GpuCondition::Any},
    {"__GL_SHADER_DISK_CACHE_SKIP_CLEANUP", "1", GpuCondition::Any},
    {"__GL_THREADED_OPTIMIZATIONS", "1", GpuCondition::Any},
    {"__GL_VRR_ALLOWED", "1", GpuCondition::Any},
    {"__GL_MaxFramesAllowed", "1", GpuCondition::Any},
    {"MESA_SHADER_CACHE_MAX_SIZE", "10G", GpuCondition::Any},
}};

// Settings always taken away, so that none reaches the game from the
// launcher's own environment.
constexpr std::array<std::string_view, 5> RetiredSettings{
    "STAGING_KEEP_MB", "COPY_MERGE_KB", "HOT_PAGES", "TEXTURE_HELPER", "DRAW_PIPE"};

// The largest signed 16-bit value, which 100 percent maps to.
constexpr float DeadzoneFullTravel = 32767.0f;
// 2^32: every float from here on is beyond the 32-bit range.
constexpr float DeadzoneSaturation = 4294967296.0f;

std::string PathText(const fs::path& path) {
    return Text::ReplaceInvalidUtf8(path.native());
}

std::string Number(std::uint64_t value) {
    return fmt::format("{}", value);
}

// The launcher's own value of the variable, when it is set to UTF-8 text.
std::optional<std::string_view> TextVariable(const char* name) {
    const char* const value = std::getenv(name);
    if (value == nullptr || !Text::IsValidUtf8(value)) {
        return std::nullopt;
    }
    // The view points into the environment's own storage, so it must be used before the variable
    // is changed.
    return value;
}

// An environment entry is "name=value" ended by a NUL, so the name must not be empty or hold "="
// or NUL. The value may hold "=" but no NUL.
bool IsUsableLaunchPair(std::string_view name, std::string_view value) {
    // The length is given because the text itself holds a NUL: measured from the pointer alone,
    // the view would end after "=".
    constexpr std::string_view NameBreakers{"=\0", 2};
    return !name.empty() && name.find_first_of(NameBreakers) == std::string_view::npos &&
           value.find('\0') == std::string_view::npos;
}

// Passes the pairs on in their given order; an unusable one is logged and skipped without stopping
// the rest.
void AddLaunchPairs(EnvChanges& changes,
                    const std::vector<std::pair<std::string, std::string>>& launch_env) {
    for (const auto& [name, value] : launch_env) {
        if (IsUsableLaunchPair(name, value)) {
            changes.emplace_back(name, value);
            continue;
        }
        std::string shown = Text::ReplaceInvalidUtf8(name);
        // NUL is valid UTF-8 and so outlasts the replacement above; "?" keeps it out of the log
        // line.
        std::ranges::replace(shown, '\0', '?');
        launcher_log::write_log_line(
            "WARN", fmt::format("Launch environment: {} skipped, its name or value cannot be "
                                "passed to the game",
                                shown));
    }
}

// Goes through the rows in table order. With an NVIDIA GPU and none of these variables set, eleven
// pairs are added: the eight for any machine and the three for NVIDIA.
void AddDriverDefaults(EnvChanges& changes) {
    // Asked on every launch, and the hybrid test only without NVIDIA.
    const bool nvidia = system::has_nvidia_gpu();
    const bool other_hybrid = !nvidia && system::has_hybrid_gpu();
    for (const DriverDefault& row : DriverDefaults) {
        const bool meant = row.condition == GpuCondition::Any ||
                           (row.condition == GpuCondition::Nvidia && nvidia) ||
                           (row.condition == GpuCondition::HybridWithoutNvidia && other_hybrid);
        // A value that is not UTF-8 counts as none and is replaced.
        if (meant && !TextVariable(std::string{row.name}.c_str())) {
            changes.emplace_back(row.name, row.value);
        }
    }
}

// Gives several settings one value; three settings make six pairs, since each goes out under both
// prefixes.
void PushAll(EnvChanges& changes, std::initializer_list<std::string_view> settings,
             std::string_view value) {
    for (const std::string_view x : settings) {
        push_env_pair(changes, x, value);
    }
}

// The render size settings and MODS_DIR are left out under the same conditions that Removals
// tests. Change both places together, or a setting could be given and then taken away, or neither.
void AddSettings(EnvChanges& changes, const fs::path& base, const config::LauncherConfig& config,
                 const LaunchInputs& inputs) {
    PushAll(changes, {"PREBUILT", "FORCE_PATCHES"}, "1");
    push_env_pair(changes, "STREAM_MEMORY", "cached");
    push_env_pair(changes, "FULL_BARRIERS", "1");
    if (const auto render_res = tuner::render_res_value(config.render_resolution)) {
        const tuner::ResolutionSize size = tuner::resolution_size(config.render_resolution);
        push_env_pair(changes, "RENDER_RES", *render_res);
        push_env_pair(changes, "INTERNAL_WIDTH", Number(size.width));
        push_env_pair(changes, "INTERNAL_HEIGHT", Number(size.height));
    }
    // One answer drives four settings, so the upscaler and its sharpening agree: "fsr", 1, 1 and
    // 0.8 when on, "none", 0, 0 and 0.0 when off.
    const bool fsr = tuner::fsr_upscaling(config);
    push_env_pair(changes, "UPSCALER", fsr ? "fsr" : "none");
    PushAll(changes, {"FSR1", "RCAS"}, OneZero(fsr));
    push_env_pair(changes, "FSR_SHARPNESS", fsr ? "0.8" : "0.0");
    // Inverted, because the option says what to disable and the setting what to enable.
    push_env_pair(changes, "OBJECT_MOTION", OneZero(!config.disable_motion_blur));
    PushAll(changes, {"READBACKS", "READBACK_LINEAR", "FORCE_READBACK"},
            OneZero(config.patch_readbacks));
    PushAll(changes, {"DEFERRED_READBACK", "STALE_READBACK"}, OneZero(config.async_readbacks));
    const tuner::WorkerCounts workers = tuner::worker_counts(config.cached_hardware.cpu_threads);
    push_env_pair(changes, "PREP_WORKERS", Number(workers.prep_workers));
    push_env_pair(changes, "COPY_THREADS", Number(workers.copy_threads));
    PushAll(changes,
            {"INTERP_INT_FIX", "DIRECT_MEMORY_ACCESS", "PIPELINE_CACHE", "PIPELINE_BINARIES",
             "PARALLEL_WARMUP"},
            "1");
    // These two are opposites of one option: launching during compilation gives 1 and 0, otherwise
    // 0 and 1.
    push_env_pair(changes, "BACKGROUND_WARMUP", OneZero(config.launch_while_compiling_shaders));
    push_env_pair(changes, "WAIT_WARMUP", OneZero(!config.launch_while_compiling_shaders));
    PushAll(changes, {"VK_RECORD_THREAD", "PRESENT_THREAD", "ASYNC_FENCES", "ASYNC_SHADERS"}, "1");
    // The limit is the configured number as it stands, while the three rates below share what
    // engine_fps makes of it.
    push_env_pair(changes, "FPS_LIMIT", Number(config.target_fps));
    PushAll(changes, {"ENGINE_FPS", "DEFAULT_ENGINE_FPS", "VBLANK_HZ"},
            Number(tuner::engine_fps(config.target_fps)));
    push_env_pair(changes, "VSYNC", OneZero(config.vsync));
    push_env_pair(changes, "GC_BUDGET_MB",
                  Number(tuner::gc_budget_mb(config.cached_hardware.vram_mb,
                                             config.vram_gc_budget_mb)));
    PushAll(changes, {"DMEM_POOL_MB", "DMEM_MB"}, Number(config.dmem_mb));
    push_env_pair(changes, "PATCHES", inputs.patch_list);
    push_env_pair(changes, "PATCHES_ONLY", "1");
    push_env_pair(changes, "CONFIG", PathText(base / "zyrn.ini"));
    push_env_pair(changes, "GAME_DIR", config.game_dir);
    if (inputs.overlay) {
        push_env_pair(changes, "MODS_DIR", PathText(inputs.app0));
    }
    push_env_pair(changes, "MOD_TRACE", "1");
    if (const auto icon = window_icon(base)) {
        push_env_pair(changes, "WINDOW_ICON", PathText(*icon));
    }
    // Every mode but Windowed counts as fullscreen, so a display mode added later does too unless
    // it is handled here.
    push_env_pair(changes, "FULLSCREEN",
                  OneZero(config.display_mode != config::DisplayMode::Windowed));
    push_env_pair(changes, "KEY_MAP", tuner::keyboard_map(config));
    push_env_pair(changes, "PAD_MAP", tuner::PadMap);
    push_env_pair(changes, "HIDE_CURSOR", OneZero(config.hide_mouse_cursor));
}

// Settings taken away so that an inherited value cannot reach the game.
std::vector<std::string> Removals(const config::LauncherConfig& config,
                                  const LaunchInputs& inputs) {
    std::vector<std::string> removals;
    if (!tuner::render_res_value(config.render_resolution)) {
        for (const std::string_view x : {"RENDER_RES", "INTERNAL_WIDTH", "INTERNAL_HEIGHT"}) {
            push_env_removal(removals, x);
        }
    }
    // AddSettings must not set any of these names: the removals come after the settings in the
    // list.
    for (const std::string_view x : RetiredSettings) {
        push_env_removal(removals, x);
    }
    if (!inputs.overlay) {
        push_env_removal(removals, "MODS_DIR");
    }
    return removals;
}

// Puts the library before an inherited list: /a/x.so with an inherited /b/y.so gives
// "/a/x.so:/b/y.so". Without a library no pair is added.
void AddPreload(EnvChanges& changes, const fs::path& base) {
    const auto library = preload_library_path(base);
    if (!library) {
        return;
    }
    std::string value = PathText(*library);
    // An inherited value that is empty or not UTF-8 is left out, so the colon is written only when
    // something follows it.
    if (const auto inherited = TextVariable("LD_PRELOAD"); inherited && !inherited->empty()) {
        value = fmt::format("{}:{}", value, *inherited);
    }
    changes.emplace_back("LD_PRELOAD", std::move(value));
}

// `folders`, then the launcher's own value of `variable` when it has one, as
// one search path; nothing when one of the folders holds ":" and would split.
// The launcher's value goes on whole: split at ":" and joined again it stays
// what it was, an empty value being one empty entry.
std::optional<std::string> SearchPath(std::initializer_list<fs::path> folders,
                                      const char* variable) {
    std::vector<std::string> entries;
    for (const fs::path& folder : folders) {
        entries.push_back(PathText(folder));
        if (entries.back().find(SearchPathSeparator) != std::string::npos) {
            return std::nullopt;
        }
    }
    // Read directly and not through TextVariable, so an inherited path that is not UTF-8 is kept
    // byte for byte.
    if (const char* const inherited = std::getenv(variable)) {
        entries.emplace_back(inherited);
    }
    // With /g/bin as the only folder and an inherited "/usr/bin:/bin", the result is
    // "/g/bin:/usr/bin:/bin", so the launcher's folder is searched first.
    return fmt::format("{}", fmt::join(entries, SearchPathSeparator));
}

// When SearchPath gives nothing, no pair is added, so this step neither shortens nor clears the
// variable.
void AddSearchPaths(EnvChanges& changes, const fs::path& base) {
    const fs::path bin = base / "bin";
    std::error_code ignored;
    if (fs::is_directory(bin, ignored)) {
        if (auto path = SearchPath({bin}, "PATH")) {
            changes.emplace_back("PATH", std::move(*path));
        }
    }
    // Unlike PATH, this is set whether or not the folders exist. The loader searches in list
    // order, so a library in bin/lib is found before one of the same name in bin/gpu or bin.
    if (auto library_path = SearchPath({bin / "lib", bin / "gpu", bin}, "LD_LIBRARY_PATH")) {
        changes.emplace_back("LD_LIBRARY_PATH", std::move(*library_path));
    }
}

} // namespace

// Callers give the name without a prefix: VSYNC with "1" becomes ZYRN_VSYNC=1 and
// BRENVALE_VSYNC=1.
void push_env_pair(EnvChanges& pairs, std::string_view x, std::string_view value) {
    pairs.emplace_back(fmt::format("{}{}", SettingPrefix, x), std::string{value});
    pairs.emplace_back(fmt::format("{}{}", TwinPrefix, x), std::string{value});
}

// Must cover the same two prefixes as push_env_pair, or an inherited value could still reach the
// game under the other name.
void push_env_removal(std::vector<std::string>& removals, std::string_view x) {
    removals.push_back(fmt::format("{}{}", SettingPrefix, x));
    removals.push_back(fmt::format("{}{}", TwinPrefix, x));
}

// Scales a percentage to stick travel and drops the fraction: 10 gives 3276.7 and so 3276, 100
// gives 32767. Values above 100 are not capped at full travel.
std::uint32_t joystick_deadzone(std::uint32_t percent) {
    const float travel = static_cast<float>(percent) / 100.0f * DeadzoneFullTravel;
    // Converting a float outside the target's range is undefined in C++, so the largest value is
    // returned instead. This takes a percentage of about 13.1 million or more.
    if (travel >= DeadzoneSaturation) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(travel);
}

EnvChanges game_environment(const fs::path& base, const config::LauncherConfig& config,
                            const LaunchInputs& inputs) {
    EnvChanges changes;
    AddLaunchPairs(changes, inputs.launch_env);
    AddDriverDefaults(changes);
    // A driver variable goes by its bare name, so it is removed directly; push_env_removal would
    // put the engine prefixes on it.
    changes.emplace_back("__GL_YIELD", std::nullopt);
    AddSettings(changes, base, config, inputs);
    for (std::string& name : Removals(config, inputs)) {
        changes.emplace_back(std::move(name), std::nullopt);
    }
    AddPreload(changes, base);
    changes.emplace_back("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS",
                         std::string{OneZero(config.background_controller_input)});
    // Zero adds no pair at all, which leaves an inherited deadzone alone instead of setting it to
    // 0.
    if (config.deadzone_left != 0) {
        changes.emplace_back("SDL_LINUX_JOYSTICK_DEADZONE",
                             Number(joystick_deadzone(config.deadzone_left)));
    }
    AddSearchPaths(changes, base);
    return changes;
}

} // namespace Launcher::runner
