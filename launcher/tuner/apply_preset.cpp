#include "tuner/apply_preset.h"

#include <mutex>

#include "tuner/key_map.h"
#include "tuner/stick_keys.h"
#include "tuner/tuning_steps.h"

namespace Launcher::tuner {

std::error_code apply_preset(const std::filesystem::path& base,
                             const config::LauncherConfig& config) {
    // The window, the launch worker and the self-update job all call this;
    // one pass at a time keeps the files of one pass together.
    static std::mutex apply_mutex;
    std::scoped_lock lock{apply_mutex};

    if (config.patch_delta_time) {
        rewrite_delta_time(base, config);
    }
    for (const auto step :
         {tune_run_script, tune_settings_ini, tune_engine_config, write_input_config}) {
        if (const std::error_code error = step(base, config)) {
            return error;
        }
    }
    patch_engine_stick_keys(base, config);
    return {};
}

} // namespace Launcher::tuner
