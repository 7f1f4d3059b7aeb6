// The process-wide settings record behind zyrn.ini: graphics, overlay, cheat
// and multiplier settings, plus status values that components publish for
// each other (frame sizes, upscaler support, installed game hooks).
//
// Every field that changes while the game runs is an atomic of its own; a
// writer stores with a sequentially consistent exchange, a reader loads
// without a lock. The start values are written by Load alone, before any
// other library thread exists, and only read afterwards.
#pragma once

#include <array>
#include <atomic>
#include <string_view>

#include "common/types.h"

struct ZyrnSettings {
    // Values of `upscaler`, indices into UpscalerNames.
    enum Upscaler : s32 {
        UpscalerOff = 0,
        UpscalerFsr3 = 1,
        UpscalerFsr4 = 2,
        UpscalerFsr411 = 3,
        UpscalerTaa = 4,
        UpscalerDlss = 5,
    };

    // Cheat switches, in the order of their keys in zyrn.ini.
    static constexpr std::size_t NumCheats = 7;
    static constexpr u32 CheatMaxRedOrbs = 4;

    // Bounds of the gameplay multipliers.
    static constexpr float MinMultiplier = 0.1f;
    static constexpr float MaxMultiplier = 100.0f;

    static constexpr std::array<std::string_view, 6> UpscalerNames{"off",    "fsr3", "fsr4",
                                                                   "fsr411", "taa",  "dlss"};
    static constexpr std::array<const char*, 5> PresetNames{
        "Native AA", "Quality", "Balanced", "Performance", "Ultra Performance"};
    // Output size divided by render size, per preset.
    static constexpr std::array<float, 5> PresetScales{1.0f, 1.5f, 1.7f, 2.0f, 3.0f};
    // Output sizes selected by `output_res`.
    static constexpr std::array<u32, 4> OutputWidths{1280, 1920, 2560, 3840};
    static constexpr std::array<u32, 4> OutputHeights{720, 1080, 1440, 2160};

    std::atomic<s32> upscaler{UpscalerFsr3};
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
    // Bits 0..6: FPS, frame time, upscaler, GPU, CPU, RAM, VRAM.
    std::atomic<u32> overlay_items{0b0000111};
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
    std::array<std::atomic<bool>, NumCheats> cheats{};
    // Bit i set once the game hook of cheat i is installed; never cleared.
    std::atomic<u32> cheats_hooked{0};
    std::atomic<bool> enemy_health_bar{false};
    std::atomic<bool> actor_hooked{false};
    std::atomic<s32> display_mode{0};
    std::atomic<bool> vsync{true};
    std::atomic<s32> fps_limit{0};
    std::atomic<bool> async_shaders{true};
    std::atomic<bool> fsr1{false};
    std::atomic<bool> rcas{true};
    std::atomic<s32> rcas_strength{75};
    // Frame status, written by the presenter for every prepared frame.
    std::atomic<bool> rcas_active{false};
    std::atomic<s32> game_image_width{0};
    std::atomic<s32> game_image_height{0};
    std::atomic<s32> window_width{0};
    std::atomic<s32> window_height{0};
    std::atomic<s32> frames_queued{1};
    // The launcher applies these four at the next start of the game.
    std::atomic<s32> render_resolution{0};
    std::atomic<s32> engine_fps{120};
    std::atomic<bool> deferred_readback{true};
    std::atomic<bool> stale_readback{true};
    std::atomic<bool> restart_unconfirmed{false};
    s32 start_render_resolution = 0;
    s32 start_engine_fps = 120;
    bool start_deferred_readback = true;
    bool start_stale_readback = true;
    std::atomic<bool> fsr4_auto_exposure{true};
    std::atomic<bool> fsr4_invert_jitter{false};
    // Scene render size of the current frame, written by the temporal upscaler.
    std::atomic<s32> render_width{1920};
    std::atomic<s32> render_height{1080};
    std::atomic<s32> output_res{1};
    // -1 auto, 0 or 1; carried from file to file.
    std::atomic<s32> live_resolution{0};
    // Text of the last automatic upscaler fallback; a static string.
    std::atomic<const char*> upscaler_notice{nullptr};
    std::atomic<bool> fsr4_supported{false};
    std::atomic<bool> fsr411_supported{false};
    std::atomic<bool> dlss_available{false};
    // Why DLSS is unavailable; null when it is available or no reason is known.
    std::atomic<const char*> dlss_problem{nullptr};
    s32 start_preset = 0;
    s32 start_upscaler = UpscalerFsr3;
    s32 start_output_res = 1;

    // The process's record; never null, valid (with the defaults) before Load.
    static ZyrnSettings* Get() {
        return &instance;
    }

    // Fills the record from the file, then from the environment, and takes the
    // start values. Called once, before any other library thread exists.
    static void Load();
    // Rewrites the whole file from the record. Overlapping calls are
    // serialised, and the old file stays whole when writing fails.
    static void Save();

    // Some value applied only at the next start differs from its start value.
    static bool GraphicsNeedRestart();
    // In a run with a fixed render resolution, a scaling change needs a restart.
    static bool ResolutionNeedsRestart();
    // The launcher fixed the scene render resolution for this run
    // (ZYRN_RENDER_RES set and not empty; read once).
    static bool FixedRenderSession();
    // The preset the temporal upscaler is to use now.
    static s32 RenderPreset();

    // Table entries; the index is clamped to the table.
    static float PresetScale(int index);
    static const char* PresetName(int index);
    static const char* UpscalerName(int index);

    // Records which FSR 4 shader sets the GPU runs and replaces an
    // unsupported FSR 4 choice by FSR 3.1. Called once by the temporal upscaler.
    static void ConfigureUpscalerSupport(bool fsr4_shaders, bool fsr411_shaders);
    // Records whether DLSS is available and why not, and replaces an
    // unavailable DLSS choice by FSR 3.1. Called once by the temporal upscaler.
    static void ConfigureDlssSupport(bool available, const char* problem);

private:
    static ZyrnSettings instance;
};
