#include "shim/zyrn_settings.h"

namespace ZyrnSettings {
namespace {
Settings g_settings;

void TakeStartValues(Settings& s) {
    s.start_preset = s.preset.load();
    s.start_upscaler = s.upscaler.load();
    s.start_output_res = s.output_res.load();
    s.start_render_resolution = s.render_resolution.load();
    s.start_engine_fps = s.engine_fps.load();
    s.start_deferred_readback = s.deferred_readback.load();
    s.start_stale_readback = s.stale_readback.load();
}
} // namespace

Settings* Get() {
    return &g_settings;
}

void Load() {
    TakeStartValues(g_settings);
}

} // namespace ZyrnSettings
