// One video-out port: the display-buffer labels the GPU and video out write,
// with the lock and condition variable that announce label changes.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>

#include "common/types.h"

namespace Libraries::VideoOut {

struct VideoOutPort {
    static constexpr u32 NumDisplayBuffers = 16;

    // One per display buffer; the GPU sets the low 32 bits to 1 when it
    // reaches a flip request, video out clears them when the buffer leaves
    // the screen. Guarded by port_mutex for waiters; written in place.
    std::array<u64, NumDisplayBuffers> buffer_labels{};
    std::mutex port_mutex;
    // Notified whenever video out changes a label.
    std::condition_variable label_cv;
};

} // namespace Libraries::VideoOut
