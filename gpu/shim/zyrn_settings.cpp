/*
 * Fills the settings record at start-up, writes it back to disk, and compares its present values
 * with those the run began with. Load layers its sources: the built-in defaults, then the file,
 * then the environment, and last copies some fields into the start values. The restart checks and
 * RenderPreset depend on those copies. The two Configure methods must come after Load, which could
 * otherwise overwrite the FSR 3.1 choice they make when the selected upscaler cannot run. Parsing
 * and writing the file are left to ZyrnSettingsFile.
 */
#include "shim/zyrn_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "shim/zyrn_settings_file.h"

// Constant-initialised, so code that runs during static initialisation already finds the defaults
// here, whatever the order of the translation units.
constinit ZyrnSettings ZyrnSettings::instance;

namespace {

constexpr const char* DefaultPath = "zyrn.ini";
constexpr const char* FsrFallbackNotice =
    "GPU does not support the selected FSR 4 shaders; using FSR 3.1";
constexpr const char* DlssMissingText = "zyrn_dlss.dll or nvngx_dlss.dll missing";

// Environment variables applied after the file, in this order, with the rule
// of the key they stand for. Each counts only when set and not empty.
struct Override {
    const char* variable;
    // Must equal a key of the file exactly: Apply ignores an unknown key without a message, so a
    // misspelt entry would have no effect.
    std::string_view key;
};
constexpr std::array<Override, 14> Overrides{{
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
}};

bool IsSetAndNotEmpty(const char* value) {
    return value != nullptr && *value != '\0';
}

// ZYRN_CONFIG when set and not empty, else zyrn.ini in the working
// directory; read once, so Load and every later Save use the same file.
const std::string& ConfigPath() {
    static const std::string path = [] {
        const char* config = std::getenv("ZYRN_CONFIG");
        return std::string{IsSetAndNotEmpty(config) ? config : DefaultPath};
    }();
    return path;
}

// Save may be reached from the window thread and the present thread at once.
std::mutex save_mutex;

template <typename T, std::size_t N>
const T& ClampedEntry(const std::array<T, N>& table, int index) {
    // With five entries, index -3 gives entry 0 and index 9 gives entry 4. The table must not be
    // empty, or the upper bound would fall below the lower one.
    return table[std::clamp(index, 0, static_cast<int>(N) - 1)];
}

} // namespace

void ZyrnSettings::Load() {
    ZyrnSettings& s = *Get();
    const std::string& path = ConfigPath();
    if (ZyrnSettingsFile::Read(s, path.c_str())) {
        std::printf("Settings: %s\n", path.c_str());
    }

    // Set but empty or unknown selects off.
    if (const char* upscaler = std::getenv("ZYRN_UPSCALER")) {
        // The match is whole and case-sensitive: "dlss" gives index 5, "DLSS" gives off. This
        // differs from the file's upscaler key, where an unknown name leaves the value as it was.
        const auto name = std::find(UpscalerNames.begin(), UpscalerNames.end(), upscaler);
        s.upscaler.exchange(name == UpscalerNames.end()
                                ? UpscalerOff
                                : static_cast<s32>(name - UpscalerNames.begin()));
    }
    for (const Override& entry : Overrides) {
        const char* value = std::getenv(entry.variable);
        if (IsSetAndNotEmpty(value)) {
            // The rule of the key still bounds the value, so ZYRN_FSR_SHARPNESS=5 stores 2.0. The
            // result lands in the record itself, and a later Save writes it to the file.
            ZyrnSettingsFile::Apply(s, entry.key, value);
        }
    }

    // Taken after the overrides, so that a value forced by the environment does not look like a
    // change that needs a restart.
    s.start_preset = s.preset.load();
    s.start_upscaler = s.upscaler.load();
    s.start_output_res = s.output_res.load();
    s.start_render_resolution = s.render_resolution.load();
    s.start_engine_fps = s.engine_fps.load();
    s.start_deferred_readback = s.deferred_readback.load();
    s.start_stale_readback = s.stale_readback.load();
}

void ZyrnSettings::Save() {
    const std::string& path = ConfigPath();
    // Held over both formatting and replacing; otherwise a thread with older text could rename its
    // file over a newer one.
    const std::scoped_lock lock{save_mutex};
    if (!ZyrnSettingsFile::Replace(path, ZyrnSettingsFile::Format(*Get()))) {
        std::printf("Settings: cannot write %s\n", path.c_str());
    }
}

bool ZyrnSettings::GraphicsNeedRestart() {
    const ZyrnSettings& s = *Get();
    // Setting a value back to what it was at the start makes the answer false again.
    return s.render_resolution.load() != s.start_render_resolution ||
           s.engine_fps.load() != s.start_engine_fps ||
           s.deferred_readback.load() != s.start_deferred_readback ||
           s.stale_readback.load() != s.start_stale_readback;
}

bool ZyrnSettings::ResolutionNeedsRestart() {
    if (!FixedRenderSession()) {
        return false;
    }
    const ZyrnSettings& s = *Get();
    const s32 upscaler = s.upscaler.load();
    // Among the upscalers, only a move into or out of off or TAA counts. From fsr3 to dlss both
    // comparisons agree and no restart is asked for; from off to fsr3 the first one differs.
    return s.preset.load() != s.start_preset || s.output_res.load() != s.start_output_res ||
           (upscaler == UpscalerOff) != (s.start_upscaler == UpscalerOff) ||
           (upscaler == UpscalerTaa) != (s.start_upscaler == UpscalerTaa);
}

bool ZyrnSettings::FixedRenderSession() {
    static const bool fixed = IsSetAndNotEmpty(std::getenv("ZYRN_RENDER_RES"));
    return fixed;
}

s32 ZyrnSettings::RenderPreset() {
    const ZyrnSettings& s = *Get();
    if (FixedRenderSession()) {
        return s.start_preset;
    }
    // The own TAA always renders at output size.
    return s.upscaler.load() == UpscalerTaa ? 0 : s.preset.load();
}

float ZyrnSettings::PresetScale(int index) {
    return ClampedEntry(PresetScales, index);
}

const char* ZyrnSettings::PresetName(int index) {
    return ClampedEntry(PresetNames, index);
}

const char* ZyrnSettings::UpscalerName(int index) {
    // The table's literals end in a terminator.
    return ClampedEntry(UpscalerNames, index).data();
}

void ZyrnSettings::ConfigureUpscalerSupport(bool fsr4_shaders, bool fsr411_shaders) {
    ZyrnSettings& s = *Get();
    // FSR 4.1.1 counts as supported only together with the FSR 4 set: with (true, false) an fsr4
    // choice stays and an fsr411 choice is replaced.
    const bool fsr411 = fsr4_shaders && fsr411_shaders;
    s.fsr4_supported.exchange(fsr4_shaders);
    s.fsr411_supported.exchange(fsr411);
    const s32 upscaler = s.upscaler.load();
    if ((upscaler == UpscalerFsr4 && !fsr4_shaders) || (upscaler == UpscalerFsr411 && !fsr411)) {
        s.upscaler_notice.exchange(FsrFallbackNotice);
        std::printf("Upscaler: %s unsupported on this GPU; falling back to FSR 3.1 before the "
                    "first frame\n",
                    UpscalerName(upscaler));
        // start_upscaler keeps the choice, so the fallback asks for no restart.
        s.upscaler.exchange(UpscalerFsr3);
    }
}

void ZyrnSettings::ConfigureDlssSupport(bool available, const char* problem) {
    ZyrnSettings& s = *Get();
    s.dlss_available.exchange(available);
    // Never destroyed: other threads may read dlss_problem while the process ends.
    static std::string* const problem_text = new std::string;
    // Assigned before c_str() is published below, because assigning may move the buffer. A second
    // call could leave readers with a stale pointer.
    problem_text->assign(problem != nullptr ? problem : "");
    s.dlss_problem.exchange(available || problem_text->empty() ? nullptr : problem_text->c_str());
    if (s.upscaler.load() == UpscalerDlss && !available) {
        std::printf("Upscaler: DLSS unavailable (%s); falling back to FSR 3.1\n",
                    problem_text->empty() ? DlssMissingText : problem_text->c_str());
        s.upscaler.exchange(UpscalerFsr3);
    }
}
