// The graphics driver's process-wide state, shared by its units: the
// submission locks and throttle flag, and the game's SDK version.
// `liverpool` and `presenter` live in the global namespace (driver.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/types.h"

namespace Libraries::GnmDriver {

// Serialises submissions, ding-dongs and frame ends, with their wait at the gate.
extern std::mutex m_submit_lock;
// Guards the waits on submits_suspended.
extern std::mutex m_wait_idle;
// Notified (to all) when submits_suspended returns to 0.
extern std::condition_variable cv_lock;
// 1 from a frame end with work outstanding until the GPU-idle interrupt.
extern std::atomic<u32> submits_suspended;
// Written once by RegisterLib, before any driver function is reachable.
extern u32 compiled_sdk_version;

} // namespace Libraries::GnmDriver
