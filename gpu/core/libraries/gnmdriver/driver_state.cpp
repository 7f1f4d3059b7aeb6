/*
 * Holds the submission gate's locks and flag beside the SDK version, which reads as 0 until
 * registration stores it.
 */
#include "core/libraries/gnmdriver/driver_state.h"
#include "core/libraries/gnmdriver/gnmdriver.h"

namespace Libraries::GnmDriver {

std::mutex m_submit_lock;
std::mutex m_wait_idle;
std::condition_variable cv_lock;
std::atomic<u32> submits_suspended{0};
u32 compiled_sdk_version = 0;

u32 CompiledSdkVersion() {
    return compiled_sdk_version;
}

} // namespace Libraries::GnmDriver
