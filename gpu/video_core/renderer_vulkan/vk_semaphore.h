// The timeline semaphore that numbers one scheduler's submissions. The
// current tick is the value the command buffer being recorded will signal;
// the GPU tick is the highest value the device has been seen to reach.
// Readers compare against the cached GPU tick and refresh only when needed.
#pragma once

#include <atomic>
#include <chrono>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;

class Semaphore {
public:
    // Stops the process when the semaphore cannot be created.
    explicit Semaphore(const Instance& instance);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    vk::Semaphore Handle() const {
        return *semaphore;
    }
    u64 CurrentTick() const {
        return current_tick.load(std::memory_order_acquire);
    }
    u64 KnownGpuTick() const {
        return gpu_tick.load(std::memory_order_acquire);
    }
    bool IsFree(u64 tick) const {
        return KnownGpuTick() >= tick;
    }

    // Submission only, under the submit lock: takes the tick to signal and
    // moves the current tick on; `Unsubmit` gives it back after a failed submit.
    u64 NextTick() {
        return current_tick.fetch_add(1, std::memory_order_acq_rel);
    }
    void Unsubmit(u64 tick) {
        current_tick.store(tick, std::memory_order_release);
    }

    // Reads the device's counter into the GPU tick, which never decreases.
    void Refresh();

    // Returns once the GPU has reached `tick`. Waiting for a tick that was
    // never submitted, or a device error while waiting, stops the process.
    void Wait(u64 tick);

    // As Wait, but gives up after `timeout`; true when the tick was reached.
    bool WaitFor(u64 tick, std::chrono::nanoseconds timeout);

private:
    const Instance& instance;
    vk::UniqueSemaphore semaphore;
    std::atomic<u64> gpu_tick{0};
    std::atomic<u64> current_tick{1};
};

} // namespace Vulkan
