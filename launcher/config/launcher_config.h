// The launcher's persistent settings: the record, and its file
// "launcher_config.json" in the base folder. Loading always yields a complete
// record; saving rewrites the file whole and then the mods file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/keyboard_bindings.h"

namespace Launcher::config {

struct UnusableFile;

// The code of the locale's language ("tr" when none names one of the four):
// what a configuration gets when it has no `language` member.
std::string default_language();

// Result of the last hardware probe. A value-initialised record holds the
// defaults.
struct CachedHardware {
    std::string gpu_name = "Bilinmeyen GPU";
    std::uint64_t vram_mb = 4096;
    std::uint64_t ram_mb = 8192;
    std::uint32_t refresh_rate_hz = 60;
    std::string cpu_name = "Bilinmeyen CPU";
    std::uint64_t cpu_cores = 4;
    std::uint64_t cpu_threads = 4;

    // The default record (the record's `default`).
    static CachedHardware Default() { return {}; }

    bool operator==(const CachedHardware&) const = default;
};

enum class GraphicPreset : std::uint8_t {
    Balanced = 0,
    UltraLow = 1,
    Low = 2,
    SteamDeck = 3,
    Ultra = 4,
    Custom = 5,
};

enum class DisplayMode : std::uint8_t {
    Borderless = 0,
    Fullscreen = 1,
    Windowed = 2,
};

// The variant's name as the file stores it.
std::string_view EnumName(GraphicPreset preset);
std::string_view EnumName(DisplayMode mode);

inline constexpr std::string_view LauncherVersion = "v2.2.1";
inline constexpr std::string_view BuiltInGitCommit = "5d1f0c8e2a7b94c3e6f18a0b2d4c7e9f1a3b5c6d";
inline constexpr std::string_view BuiltInDiscordClientId = "1319287405561823314";

// The settings record. Member order is the order of the file. The member
// initialisers are the built-in record except `language`, which BuiltIn()
// takes from the locale.
struct LauncherConfig {
    bool first_launch_done = false;
    std::string language;
    std::string game_dir;
    std::uint32_t target_fps = 60; // 0: uncapped
    bool patch_delta_time = true;
    bool patch_readbacks = true;
    bool async_readbacks = false;
    bool launch_while_compiling_shaders = true;
    bool show_shader_compile_rage_meter = true;
    bool skip_cinematics = true;
    bool bonus_play_fix = true;
    bool use_gamemode = true;
    std::uint64_t vram_gc_budget_mb = 6144;
    std::uint64_t dmem_mb = 9216;
    CachedHardware cached_hardware;
    std::string last_git_commit{BuiltInGitCommit};
    std::string launcher_version{LauncherVersion};
    std::vector<std::string> disabled_mods;
    std::string render_resolution = "native";
    bool fsr_enabled = false;
    bool disable_motion_blur = false;
    bool disable_dof = false;
    GraphicPreset graphic_preset = GraphicPreset::Balanced;
    DisplayMode display_mode = DisplayMode::Borderless;
    bool vsync = true;
    bool background_controller_input = false;
    bool hide_mouse_cursor = true;
    bool is_motion_controls_enabled = true;
    std::uint32_t deadzone_left = 2;  // percent of full travel
    std::uint32_t deadzone_right = 2; // percent of full travel
    KeyboardBindings keyboard_bindings;
    bool discord_rpc_enabled = true;
    std::string discord_client_id{BuiltInDiscordClientId};

    // The record used when the file is missing or unusable.
    static LauncherConfig BuiltIn();

    // Reads "launcher_config.json" in the base folder. Never fails: a missing
    // or unusable file gives the built-in record, which is then saved; a file
    // that load-time fixes changed is saved again. Save failures are ignored.
    // An unusable file is first kept as "launcher_config.json.bad" with a WARN
    // line (one that cannot be read or kept aside is not replaced), and is
    // described in `unusable` when given.
    static LauncherConfig load(const std::filesystem::path& base_dir,
                               std::optional<UnusableFile>* unusable = nullptr);

    // Writes "launcher_config.json" (replacing it whole, never leaving a
    // partial file), then the mods file whatever that write's outcome. Returns
    // the first write's error, else the mods file's: the mod script reads
    // that one at launch.
    std::error_code save(const std::filesystem::path& base_dir) const;

    // The file's text: pretty JSON, two spaces per level, members in record
    // order, no final line feed.
    std::string serialize() const;

    // The record in `text`, or nothing when the text is unusable.
    static std::optional<LauncherConfig> deserialize(std::string_view text);
    // The same, with the reason in `reason` when the text is unusable.
    static std::optional<LauncherConfig> deserialize(std::string_view text, std::string& reason);

    bool operator==(const LauncherConfig&) const = default;
};

} // namespace Launcher::config
