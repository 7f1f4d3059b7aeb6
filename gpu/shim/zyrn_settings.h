// ZyrnSettings: the game's graphics, overlay, cheat and multiplier settings
// behind zyrn.ini, plus status values components publish for each other.
// One statically initialised record holds the defaults before Load runs.
// Every changeable field is an atomic of its own: writers exchange, readers
// load, without a lock; a reader of several fields may see a mix of older
// and newer values while a writer is active.
#pragma once

#include <array>
#include <atomic>

#include "common/types.h"

namespace ZyrnSettings {

inline constexpr std::size_t CheatCount = 7;

struct Settings {
    std::atomic<s32> upscaler{1}; // index into the upscaler names
    std::atomic<s32> preset{0};
    std::atomic<bool> sharpen{true};
    std::atomic<float> sharpness{0.30f};
    std::atomic<bool> jitter{true};
    std::atomic<bool> reactive{false};
    std::atomic<bool> object_motion{true};
    std::atomic<float> reactive_scale{1.0f};
    std::atomic<float> reactive_threshold{0.2f};
    std::atomic<float> reactive_max{0.9f};
    std::atomic<s32> debug_view{0};
    std::atomic<bool> show_fps{false};
    // Bits: 0 FPS, 1 frame time, 2 upscaler, 3 GPU, 4 CPU, 5 RAM, 6 VRAM.
    std::atomic<u32> overlay_items{7};
    std::atomic<s32> overlay_scale{100};
    std::atomic<s32> overlay_corner{1};
    std::atomic<s32> overlay_opacity{50};
    std::atomic<s32> overlay_layout{0};
    std::atomic<s32> menu_tab{0};
    std::atomic<float> red_orb_multiplier{1.0f};
    std::atomic<bool> orbs_hooked{false};
    std::atomic<float> damage_dealt{1.0f};
    std::atomic<float> damage_taken{1.0f};
    std::atomic<float> green_orb_multiplier{1.0f};
    std::atomic<float> blue_orb_multiplier{1.0f};
    std::atomic<float> gold_orb_multiplier{1.0f};
    std::atomic<bool> damage_hooked{false};
    std::atomic<bool> pickups_hooked{false};
    // Health, magic, item meter, rage meter, red orbs, Very Hard, double jumps.
    std::array<std::atomic<bool>, CheatCount> cheats{};
    std::atomic<u32> cheats_hooked{0}; // bit i: the hook of cheat i is installed
    std::atomic<bool> enemy_health_bar{false};
    std::atomic<bool> actor_hooked{false};
    std::atomic<s32> display_mode{0}; // 0 windowed, 1 borderless, 2 fullscreen
    std::atomic<bool> vsync{true};
    std::atomic<s32> fps_limit{0};
    std::atomic<bool> async_shaders{true};
    std::atomic<bool> fsr1{false};
    std::atomic<bool> rcas{true};
    std::atomic<s32> rcas_strength{75};
    std::atomic<bool> rcas_active{false};
    std::atomic<s32> game_image_width{0};
    std::atomic<s32> game_image_height{0};
    std::atomic<s32> window_width{0};
    std::atomic<s32> window_height{0};
    std::atomic<s32> frames_queued{1};
    std::atomic<s32> render_resolution{0};
    std::atomic<s32> engine_fps{120};
    std::atomic<bool> deferred_readback{true};
    std::atomic<bool> stale_readback{true};
    std::atomic<bool> restart_unconfirmed{false};
    // Restart-relevant values as this process started; written only by Load.
    s32 start_render_resolution = 0;
    s32 start_engine_fps = 120;
    bool start_deferred_readback = true;
    bool start_stale_readback = true;
    std::atomic<bool> fsr4_auto_exposure{true};
    std::atomic<bool> fsr4_invert_jitter{false};
    std::atomic<s32> render_width{1920};
    std::atomic<s32> render_height{1080};
    std::atomic<s32> output_res{1};
    std::atomic<s32> live_resolution{0}; // -1 auto, 0, 1
    std::atomic<const char*> upscaler_notice{nullptr};
    std::atomic<bool> fsr4_supported{false};
    std::atomic<bool> fsr411_supported{false};
    std::atomic<bool> dlss_available{false};
    std::atomic<const char*> dlss_problem{nullptr};
    s32 start_preset = 0;
    s32 start_upscaler = 1;
    s32 start_output_res = 1;
};

inline constexpr std::array<const char*, 6> UpscalerNames{"off", "fsr3", "fsr4",
                                                         "fsr411", "taa", "dlss"};
inline constexpr s32 UpscalerOff = 0;
inline constexpr s32 UpscalerFsr3 = 1;
inline constexpr s32 UpscalerFsr4 = 2;
inline constexpr s32 UpscalerFsr411 = 3;
inline constexpr s32 UpscalerTaa = 4;
inline constexpr s32 UpscalerDlss = 5;
inline constexpr std::array<const char*, 5> PresetNames{"Native AA", "Quality", "Balanced",
                                                        "Performance", "Ultra Performance"};
// Output size divided by render size.
inline constexpr std::array<float, 5> PresetScales{1.0f, 1.5f, 1.7f, 2.0f, 3.0f};
inline constexpr std::array<s32, 4> OutputWidths{1280, 1920, 2560, 3840};
inline constexpr std::array<s32, 4> OutputHeights{720, 1080, 1440, 2160};

// The record; never null, no initialisation check.
Settings* Get();

// Reads zyrn.ini (ZYRN_CONFIG when set and not empty), applies the
// environment overrides and takes the start values. Called once by
// zyrngpu_init before any other library thread exists. A missing file
// leaves the defaults.
void Load();

// Rewrites the whole file in its fixed key order. The new text goes to a
// temporary file that replaces the old one only when it was written whole.
void Save();

// A value that takes effect only at the next start differs from its start value.
bool GraphicsNeedRestart();
// In a run with a fixed render resolution, the upscaling change needs a restart.
bool ResolutionNeedsRestart();
// ZYRN_RENDER_RES is set and not empty: the launcher fixed the render resolution.
bool FixedRenderSession();
// The preset the temporal upscaler is to use now.
s32 RenderPreset();

// Table look-ups with the index clamped to the table.
float PresetScale(int index);
const char* PresetName(int index);
const char* UpscalerName(int index);

// Records which FSR 4 shader sets the GPU runs; an unsupported FSR 4 choice
// falls back to FSR 3.1 with a notice.
void ConfigureUpscalerSupport(bool fsr4_shaders, bool fsr411_shaders);
// Records whether DLSS is available and why not; an unavailable DLSS choice
// falls back to FSR 3.1.
void ConfigureDlssSupport(bool available, const char* problem);

} // namespace ZyrnSettings
