// How the renderer starts its pipelines: compiled when first needed, rebuilt
// by a background warm-up, or rebuilt by a warm-up that blocks start-up while
// loading frames are shown. A pure decision over the start-up conditions, and
// the blocking warm-up's pacing of loading frames.
#pragma once

#include <chrono>
#include <functional>

#include "common/types.h"

namespace Vulkan {

struct StartupConditions {
    bool binaries_wanted;     // ZYRN_PIPELINE_BINARIES unset or true
    bool binaries_available;  // the device offers pipeline binaries
    bool store_on;            // the on-disk pipeline store is in use
    bool isolated_capture;    // ZYRN_PIPELINE_BINARY_ISOLATED and ZYRN_PIPELINE_CAPTURE_ONLY
    bool background_allowed;  // ZYRN_BACKGROUND_WARMUP does not begin with "0"
};

enum class StartupPolicy {
    OnDemand,
    // Try the background warm-up; block when it cannot start.
    BackgroundOrBlocking,
    Blocking,
};

StartupPolicy ChooseStartupPolicy(const StartupConditions& conditions);

// The conditions from the environment, read afresh at each call;
// `binaries_available` and `store_on` come from the device and the store.
StartupConditions ReadStartupConditions(bool binaries_available, bool store_on);

// Loading frames come at most this often during a blocking warm-up.
inline constexpr std::chrono::nanoseconds LoadingFrameSpacing{250'000'000};

// The blocking warm-up: shows the loading screen with one loading frame, runs
// `warm_up` with a progress callback that shows the counts and presents a
// loading frame once at least LoadingFrameSpacing has passed since the last
// one, then hides the loading screen. `now` is the steady clock, or a fake.
struct BlockingWarmUp {
    std::function<void(bool shown, unsigned done, unsigned total)> set_loading;
    std::function<void()> present_loading_frame;
    std::function<std::chrono::steady_clock::time_point()> now;

    void Run(const std::function<void(const std::function<void(unsigned, unsigned)>&)>& warm_up);
};

} // namespace Vulkan
