// The draw pipe's progress as other threads see it: draws and in-order
// operations are published as records into a ring that the draw thread
// executes later. The two positions only grow; the pipe holds unexecuted
// records while they differ.
#pragma once

#include <atomic>

#include "common/types.h"

namespace Vulkan {

class DrawPipe {
public:
    // True on the draw thread, false everywhere else.
    static thread_local bool on_stage_b;

    // Bytes of records published so far.
    u64 WritePosition() const {
        return write_position.load(std::memory_order_acquire);
    }
    // Bytes of records the draw thread has finished.
    u64 CompletedPosition() const {
        return completed_position.load(std::memory_order_acquire);
    }
    bool HasPendingRecords() const {
        return CompletedPosition() != WritePosition();
    }

protected:
    std::atomic<u64> write_position{0};
    std::atomic<u64> completed_position{0};
};

} // namespace Vulkan
