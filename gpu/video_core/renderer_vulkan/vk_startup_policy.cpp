/*
 * Turns environment switches and two facts from the caller into a start-up policy, and paces the
 * loading frames of a blocking warm-up. ReadStartupConditions gathers the inputs, and
 * ChooseStartupPolicy decides from them alone.
 */
#include <cstdlib>

#include "video_core/renderer_vulkan/vk_startup_policy.h"

namespace Vulkan {

namespace {

// Only the first character counts, in lower case: "yes" and "10" are true, "on" and "True" are
// false.
bool IsTrue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && (value[0] == '1' || value[0] == 'y' || value[0] == 't');
}

} // namespace

StartupPolicy ChooseStartupPolicy(const StartupConditions& c) {
    if (c.binaries_wanted && c.binaries_available && c.store_on && !c.isolated_capture) {
        return StartupPolicy::OnDemand;
    }
    return c.background_allowed ? StartupPolicy::BackgroundOrBlocking : StartupPolicy::Blocking;
}

StartupConditions ReadStartupConditions(bool binaries_available, bool store_on) {
    const char* binaries = std::getenv("ZYRN_PIPELINE_BINARIES");
    // IsTrue gives false for an unset variable, so the default of on needs its own test.
    const bool binaries_wanted = binaries == nullptr || IsTrue("ZYRN_PIPELINE_BINARIES");
    // The capture switch only counts together with the isolation switch.
    const bool isolated =
        IsTrue("ZYRN_PIPELINE_BINARY_ISOLATED") && IsTrue("ZYRN_PIPELINE_CAPTURE_ONLY");
    const char* background = std::getenv("ZYRN_BACKGROUND_WARMUP");
    return {
        .binaries_wanted = binaries_wanted,
        .binaries_available = binaries_available,
        .store_on = binaries_wanted && store_on,
        .isolated_capture = isolated,
        .background_allowed = background == nullptr || background[0] != '0',
    };
}

void BlockingWarmUp::Run(
    const std::function<void(const std::function<void(unsigned, unsigned)>&)>& warm_up) {
    set_loading(true, 0, 0);
    present_loading_frame();
    auto last_frame = now();
    warm_up([&](unsigned done, unsigned total) {
        const auto time = now();
        // With a frame at 0 ms, reports at 100 and 249 ms are dropped and one at 250 ms is shown.
        // The final counts may therefore never appear.
        if (time - last_frame < LoadingFrameSpacing) {
            return;
        }
        last_frame = time;
        set_loading(true, done, total);
        present_loading_frame();
    });
    set_loading(false, 0, 0);
}

} // namespace Vulkan
