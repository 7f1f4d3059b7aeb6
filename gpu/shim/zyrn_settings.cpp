#include "shim/zyrn_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include "shim/zyrn_graphics.h"

namespace ZyrnSettings {
namespace {

constexpr const char* DefaultPath = "zyrn.ini";
constexpr const char* HeaderLine = "# zyrn settings (in-game menu: Insert / R3+L2)";
// One read takes at most 255 characters; a longer line arrives in pieces.
constexpr int LineBufferBytes = 256;
constexpr float MinMultiplier = 0.1f;
constexpr float MaxMultiplier = 100.0f;
constexpr s32 DefaultRcasStrength = 75;
constexpr s32 DefaultFramesQueued = 1;
constexpr s32 DefaultEngineFps = 120;
constexpr s32 DefaultOverlayCorner = 1;
constexpr const char* FsrFallbackNotice =
    "GPU does not support the selected FSR 4 shaders; using FSR 3.1";
constexpr const char* DlssMissing = "zyrn_dlss.dll or nvngx_dlss.dll missing";

Settings g_settings;

// A value text with its two conversions, taken before a key looks at it.
struct Value {
    explicit Value(std::string_view text_) : text{text_} {
        const std::string copy{text_};
        number = static_cast<float>(std::strtod(copy.c_str(), nullptr));
        integer = static_cast<s32>(std::strtol(copy.c_str(), nullptr, 10));
    }
    std::string_view text;
    float number;
    s32 integer;
};

template <typename T>
T ClampTo(T value, T low, T high) {
    return std::min(std::max(value, low), high);
}

// The index of the entry equal to `text`, or -1.
template <typename Table>
int IndexOf(const Table& table, std::string_view text) {
    for (std::size_t i = 0; i < std::size(table); ++i) {
        if (std::string_view{table[i]} == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Value kinds, each as an apply and a write over one field.
template <std::atomic<bool> Settings::*Field>
void ApplySwitch(Settings& s, const Value& v) {
    (s.*Field).exchange(v.integer != 0);
}
template <std::atomic<bool> Settings::*Field>
std::string WriteSwitch(const Settings& s) {
    return (s.*Field).load() ? "1" : "0";
}

template <std::atomic<s32> Settings::*Field, s32 Low, s32 High>
void ApplyClampedInt(Settings& s, const Value& v) {
    (s.*Field).exchange(ClampTo(v.integer, Low, High));
}
template <std::atomic<s32> Settings::*Field>
std::string WriteInt(const Settings& s) {
    return std::to_string((s.*Field).load());
}

// A value that is not a number takes the low end.
template <std::atomic<float> Settings::*Field, int Low, int High>
void ApplyClampedNumber(Settings& s, const Value& v) {
    const float low = static_cast<float>(Low);
    (s.*Field).exchange(std::isnan(v.number) ? low
                                             : ClampTo(v.number, low, static_cast<float>(High)));
}
template <std::atomic<float> Settings::*Field>
std::string WriteTwoPlaces(const Settings& s) {
    return Format("%.2f", (s.*Field).load());
}

template <std::atomic<float> Settings::*Field>
void ApplyMultiplier(Settings& s, const Value& v) {
    (s.*Field).exchange(std::isfinite(v.number) ? ClampTo(v.number, MinMultiplier, MaxMultiplier)
                                                : 1.0f);
}
template <std::atomic<float> Settings::*Field>
std::string WriteThreePlaces(const Settings& s) {
    return Format("%.3f", (s.*Field).load());
}

template <std::size_t Index>
void ApplyCheat(Settings& s, const Value& v) {
    s.cheats[Index].exchange(v.integer != 0);
}
template <std::size_t Index>
std::string WriteCheat(const Settings& s) {
    return s.cheats[Index].load() ? "1" : "0";
}

template <u32 Bit>
void ApplyOverlayItem(Settings& s, const Value& v) {
    if (v.integer != 0) {
        s.overlay_items.fetch_or(1u << Bit);
    } else {
        s.overlay_items.fetch_and(~(1u << Bit));
    }
}
template <u32 Bit>
std::string WriteOverlayItem(const Settings& s) {
    return (s.overlay_items.load() >> Bit) & 1 ? "1" : "0";
}

// A value kept when it is one of `Allowed`, else the fallback.
template <std::atomic<s32> Settings::*Field, s32 Fallback, s32... Allowed>
void ApplyOneOf(Settings& s, const Value& v) {
    const bool allowed = ((v.integer == Allowed) || ...);
    (s.*Field).exchange(allowed ? v.integer : Fallback);
}

// A value kept when it lies in Low..High, else the fallback; an empty text
// takes the fallback too.
template <std::atomic<s32> Settings::*Field, s32 Low, s32 High, s32 Fallback>
void ApplyRangeOr(Settings& s, const Value& v) {
    const bool inside = !v.text.empty() && v.integer >= Low && v.integer <= High;
    (s.*Field).exchange(inside ? v.integer : Fallback);
}

void ApplyUpscaler(Settings& s, const Value& v) {
    if (const int index = IndexOf(UpscalerNames, v.text); index >= 0) {
        s.upscaler.exchange(index);
    }
}
std::string WriteUpscaler(const Settings& s) {
    return UpscalerName(s.upscaler.load());
}

void ApplyOutputRes(Settings& s, const Value& v) {
    for (std::size_t i = 0; i < OutputWidths.size(); ++i) {
        if (v.text == std::to_string(OutputWidths[i]) + "x" + std::to_string(OutputHeights[i])) {
            s.output_res.exchange(static_cast<s32>(i));
        }
    }
}
std::string WriteOutputRes(const Settings& s) {
    const auto index = static_cast<std::size_t>(
        ClampTo(s.output_res.load(), 0, static_cast<s32>(OutputWidths.size()) - 1));
    return std::to_string(OutputWidths[index]) + "x" + std::to_string(OutputHeights[index]);
}

template <std::atomic<s32> Settings::*Field, const auto& Keys>
void ApplyKey(Settings& s, const Value& v) {
    (s.*Field).exchange(std::max(IndexOf(Keys, v.text), 0));
}
template <std::atomic<s32> Settings::*Field, const auto& Keys>
std::string WriteKey(const Settings& s) {
    const auto last = static_cast<s32>(std::size(Keys)) - 1;
    return std::string{Keys[static_cast<std::size_t>(ClampTo((s.*Field).load(), 0, last))]};
}

void ApplyFpsLimit(Settings& s, const Value& v) {
    const bool listed = std::find(ZyrnGraphics::FpsLimits.begin(), ZyrnGraphics::FpsLimits.end(),
                                  v.integer) != ZyrnGraphics::FpsLimits.end();
    s.fps_limit.exchange(listed ? v.integer : 0);
}

void ApplyLiveResolution(Settings& s, const Value& v) {
    s.live_resolution.exchange(v.text == "auto" ? -1 : (v.integer > 0 ? 1 : 0));
}
std::string WriteLiveResolution(const Settings& s) {
    const s32 value = s.live_resolution.load();
    return value < 0 ? "auto" : (value != 0 ? "1" : "0");
}

struct KeyRule {
    std::string_view key;
    void (*apply)(Settings&, const Value&);
    std::string (*write)(const Settings&);
};

using S = Settings;
// Every key of the file, in the order Save writes them.
constexpr KeyRule KeyRules[] = {
    {"upscaler", ApplyUpscaler, WriteUpscaler},
    {"preset", ApplyClampedInt<&S::preset, 0, 4>, WriteInt<&S::preset>},
    {"sharpen", ApplySwitch<&S::sharpen>, WriteSwitch<&S::sharpen>},
    {"sharpness", ApplyClampedNumber<&S::sharpness, 0, 2>, WriteTwoPlaces<&S::sharpness>},
    {"jitter", ApplySwitch<&S::jitter>, WriteSwitch<&S::jitter>},
    {"reactive", ApplySwitch<&S::reactive>, WriteSwitch<&S::reactive>},
    {"object_motion", ApplySwitch<&S::object_motion>, WriteSwitch<&S::object_motion>},
    {"reactive_scale", ApplyClampedNumber<&S::reactive_scale, 0, 16>,
     WriteTwoPlaces<&S::reactive_scale>},
    {"reactive_threshold", ApplyClampedNumber<&S::reactive_threshold, 0, 1>,
     WriteTwoPlaces<&S::reactive_threshold>},
    {"reactive_max", ApplyClampedNumber<&S::reactive_max, 0, 1>, WriteTwoPlaces<&S::reactive_max>},
    {"debug_view", ApplyClampedInt<&S::debug_view, 0, 2>, WriteInt<&S::debug_view>},
    {"show_fps", ApplySwitch<&S::show_fps>, WriteSwitch<&S::show_fps>},
    {"fsr4_auto_exposure", ApplySwitch<&S::fsr4_auto_exposure>,
     WriteSwitch<&S::fsr4_auto_exposure>},
    {"fsr4_invert_jitter", ApplySwitch<&S::fsr4_invert_jitter>,
     WriteSwitch<&S::fsr4_invert_jitter>},
    {"output_res", ApplyOutputRes, WriteOutputRes},
    {"red_orb_multiplier", ApplyMultiplier<&S::red_orb_multiplier>,
     WriteThreePlaces<&S::red_orb_multiplier>},
    {"damage_dealt", ApplyMultiplier<&S::damage_dealt>, WriteThreePlaces<&S::damage_dealt>},
    {"damage_taken", ApplyMultiplier<&S::damage_taken>, WriteThreePlaces<&S::damage_taken>},
    {"green_orb_multiplier", ApplyMultiplier<&S::green_orb_multiplier>,
     WriteThreePlaces<&S::green_orb_multiplier>},
    {"blue_orb_multiplier", ApplyMultiplier<&S::blue_orb_multiplier>,
     WriteThreePlaces<&S::blue_orb_multiplier>},
    {"gold_orb_multiplier", ApplyMultiplier<&S::gold_orb_multiplier>,
     WriteThreePlaces<&S::gold_orb_multiplier>},
    {"cheat_health", ApplyCheat<0>, WriteCheat<0>},
    {"cheat_magic", ApplyCheat<1>, WriteCheat<1>},
    {"cheat_item", ApplyCheat<2>, WriteCheat<2>},
    {"cheat_rage", ApplyCheat<3>, WriteCheat<3>},
    {"cheat_orbs", ApplyCheat<4>, WriteCheat<4>},
    {"cheat_very_hard", ApplyCheat<5>, WriteCheat<5>},
    {"cheat_double_jumps", ApplyCheat<6>, WriteCheat<6>},
    {"enemy_health_bar", ApplySwitch<&S::enemy_health_bar>, WriteSwitch<&S::enemy_health_bar>},
    {"overlay_fps", ApplyOverlayItem<0>, WriteOverlayItem<0>},
    {"overlay_frametime", ApplyOverlayItem<1>, WriteOverlayItem<1>},
    {"overlay_upscaler", ApplyOverlayItem<2>, WriteOverlayItem<2>},
    {"overlay_gpu", ApplyOverlayItem<3>, WriteOverlayItem<3>},
    {"overlay_cpu", ApplyOverlayItem<4>, WriteOverlayItem<4>},
    {"overlay_ram", ApplyOverlayItem<5>, WriteOverlayItem<5>},
    {"overlay_vram", ApplyOverlayItem<6>, WriteOverlayItem<6>},
    {"overlay_scale", ApplyClampedInt<&S::overlay_scale, 50, 300>, WriteInt<&S::overlay_scale>},
    {"overlay_corner", ApplyOneOf<&S::overlay_corner, DefaultOverlayCorner, 0, 1, 2, 3>,
     WriteInt<&S::overlay_corner>},
    {"overlay_opacity", ApplyClampedInt<&S::overlay_opacity, 0, 100>,
     WriteInt<&S::overlay_opacity>},
    {"overlay_layout", ApplyOneOf<&S::overlay_layout, 0, 1>, WriteInt<&S::overlay_layout>},
    {"menu_tab", ApplyOneOf<&S::menu_tab, 0, 0, 1, 2, 3>, WriteInt<&S::menu_tab>},
    {"display_mode", ApplyKey<&S::display_mode, ZyrnGraphics::DisplayModeKeys>,
     WriteKey<&S::display_mode, ZyrnGraphics::DisplayModeKeys>},
    {"vsync", ApplySwitch<&S::vsync>, WriteSwitch<&S::vsync>},
    {"fps_limit", ApplyFpsLimit, WriteInt<&S::fps_limit>},
    {"async_shaders", ApplySwitch<&S::async_shaders>, WriteSwitch<&S::async_shaders>},
    {"fsr1", ApplySwitch<&S::fsr1>, WriteSwitch<&S::fsr1>},
    {"rcas", ApplySwitch<&S::rcas>, WriteSwitch<&S::rcas>},
    {"rcas_strength", ApplyRangeOr<&S::rcas_strength, 0, 100, DefaultRcasStrength>,
     WriteInt<&S::rcas_strength>},
    {"frames_queued", ApplyRangeOr<&S::frames_queued, 0, 2, DefaultFramesQueued>,
     WriteInt<&S::frames_queued>},
    {"render_resolution", ApplyKey<&S::render_resolution, ZyrnGraphics::Resolutions>,
     WriteKey<&S::render_resolution, ZyrnGraphics::Resolutions>},
    {"engine_fps", ApplyOneOf<&S::engine_fps, DefaultEngineFps, 60, 240>,
     WriteInt<&S::engine_fps>},
    {"deferred_readback", ApplySwitch<&S::deferred_readback>, WriteSwitch<&S::deferred_readback>},
    {"stale_readback", ApplySwitch<&S::stale_readback>, WriteSwitch<&S::stale_readback>},
    {"restart_unconfirmed", ApplySwitch<&S::restart_unconfirmed>,
     WriteSwitch<&S::restart_unconfirmed>},
    {"live_resolution", ApplyLiveResolution, WriteLiveResolution},
};
static_assert(std::size(KeyRules) == 55);

// Environment overrides, applied in this order as key=value lines.
constexpr std::pair<const char*, std::string_view> EnvironmentOverrides[] = {
    {"ZYRN_FSR_SHARPNESS", "sharpness"},
    {"ZYRN_JITTER", "jitter"},
    {"ZYRN_REACTIVE", "reactive"},
    {"ZYRN_REACTIVE_SCALE", "reactive_scale"},
    {"ZYRN_REACTIVE_THRESHOLD", "reactive_threshold"},
    {"ZYRN_REACTIVE_MAX", "reactive_max"},
    {"ZYRN_UPSCALE_PRESET", "preset"},
    {"ZYRN_OBJECT_MOTION", "object_motion"},
    {"ZYRN_ASYNC_SHADERS", "async_shaders"},
    {"ZYRN_DEFERRED_READBACK", "deferred_readback"},
    {"ZYRN_STALE_READBACK", "stale_readback"},
    {"ZYRN_FSR1", "fsr1"},
    {"ZYRN_RCAS", "rcas"},
    {"ZYRN_FRAMES_AHEAD", "frames_queued"},
};

void ApplyKeyValue(std::string_view key, std::string_view text) {
    for (const KeyRule& rule : KeyRules) {
        if (rule.key == key) {
            rule.apply(g_settings, Value{text});
            return;
        }
    }
}

std::string ConfigPath() {
    const char* path = std::getenv("ZYRN_CONFIG");
    return path != nullptr && path[0] != '\0' ? path : DefaultPath;
}

void ReadFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return;
    }
    char buffer[LineBufferBytes];
    while (std::fgets(buffer, sizeof(buffer), file) != nullptr) {
        std::string_view line{buffer};
        while (!line.empty() && std::strchr("\t\n\r ", line.back()) != nullptr) {
            line.remove_suffix(1);
        }
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) {
            continue;
        }
        ApplyKeyValue(line.substr(0, equals), line.substr(equals + 1));
    }
    std::fclose(file);
    std::printf("Settings: %s\n", path.c_str());
}

void ApplyEnvironment() {
    if (const char* upscaler = std::getenv("ZYRN_UPSCALER")) {
        g_settings.upscaler.exchange(std::max(IndexOf(UpscalerNames, upscaler), UpscalerOff));
    }
    for (const auto& [variable, key] : EnvironmentOverrides) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            ApplyKeyValue(key, value);
        }
    }
}

void TakeStartValues(Settings& s) {
    s.start_preset = s.preset.load();
    s.start_upscaler = s.upscaler.load();
    s.start_output_res = s.output_res.load();
    s.start_render_resolution = s.render_resolution.load();
    s.start_engine_fps = s.engine_fps.load();
    s.start_deferred_readback = s.deferred_readback.load();
    s.start_stale_readback = s.stale_readback.load();
}

std::string FileText() {
    std::string text = std::string{HeaderLine} + "\n";
    for (const KeyRule& rule : KeyRules) {
        text.append(rule.key).append("=").append(rule.write(g_settings)).append("\n");
    }
    return text;
}

// Whole-file writes that replace the old file only once the new one is
// complete, so that a crash or a full disk never leaves it empty or cut.
bool WriteReplacing(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Saves from the window thread and the present thread must not interleave.
std::mutex g_save_lock;
std::string g_dlss_problem;

} // namespace

Settings* Get() {
    return &g_settings;
}

void Load() {
    ReadFile(ConfigPath());
    ApplyEnvironment();
    TakeStartValues(g_settings);
}

void Save() {
    std::scoped_lock lock{g_save_lock};
    const std::string path = ConfigPath();
    if (!WriteReplacing(path, FileText())) {
        std::printf("Settings: cannot write %s\n", path.c_str());
    }
}

bool GraphicsNeedRestart() {
    const Settings& s = g_settings;
    return s.render_resolution.load() != s.start_render_resolution ||
           s.engine_fps.load() != s.start_engine_fps ||
           s.deferred_readback.load() != s.start_deferred_readback ||
           s.stale_readback.load() != s.start_stale_readback;
}

bool FixedRenderSession() {
    static const bool fixed = [] {
        const char* value = std::getenv("ZYRN_RENDER_RES");
        return value != nullptr && value[0] != '\0';
    }();
    return fixed;
}

bool ResolutionNeedsRestart() {
    if (!FixedRenderSession()) {
        return false;
    }
    const Settings& s = g_settings;
    const s32 upscaler = s.upscaler.load();
    return s.preset.load() != s.start_preset || s.output_res.load() != s.start_output_res ||
           (upscaler == UpscalerOff) != (s.start_upscaler == UpscalerOff) ||
           (upscaler == UpscalerTaa) != (s.start_upscaler == UpscalerTaa);
}

s32 RenderPreset() {
    if (FixedRenderSession()) {
        return g_settings.start_preset;
    }
    return g_settings.upscaler.load() == UpscalerTaa ? 0 : g_settings.preset.load();
}

float PresetScale(int index) {
    return PresetScales[static_cast<std::size_t>(ClampTo(index, 0, 4))];
}

const char* PresetName(int index) {
    return PresetNames[static_cast<std::size_t>(ClampTo(index, 0, 4))];
}

const char* UpscalerName(int index) {
    return UpscalerNames[static_cast<std::size_t>(ClampTo(index, 0, 5))];
}

void ConfigureUpscalerSupport(bool fsr4_shaders, bool fsr411_shaders) {
    Settings& s = g_settings;
    s.fsr4_supported.exchange(fsr4_shaders);
    s.fsr411_supported.exchange(fsr4_shaders && fsr411_shaders);
    const s32 upscaler = s.upscaler.load();
    if ((upscaler == UpscalerFsr4 && !s.fsr4_supported.load()) ||
        (upscaler == UpscalerFsr411 && !s.fsr411_supported.load())) {
        s.upscaler_notice.exchange(FsrFallbackNotice);
        std::printf(
            "Upscaler: %s unsupported on this GPU; falling back to FSR 3.1 before the first frame\n",
            UpscalerName(upscaler));
        s.upscaler.exchange(UpscalerFsr3);
    }
}

void ConfigureDlssSupport(bool available, const char* problem) {
    Settings& s = g_settings;
    s.dlss_available.exchange(available);
    g_dlss_problem = problem != nullptr ? problem : "";
    s.dlss_problem.exchange(available || g_dlss_problem.empty() ? nullptr : g_dlss_problem.c_str());
    if (s.upscaler.load() == UpscalerDlss && !available) {
        std::printf("Upscaler: DLSS unavailable (%s); falling back to FSR 3.1\n",
                    g_dlss_problem.empty() ? DlssMissing : g_dlss_problem.c_str());
        s.upscaler.exchange(UpscalerFsr3);
    }
}

} // namespace ZyrnSettings
