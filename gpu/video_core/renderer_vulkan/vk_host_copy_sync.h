// What the command processor needs of the command scheduler that the
// rasterizer records into: waits for host copies and for signals deferred
// behind them. Vulkan::Scheduler implements it; the command processor's
// tests substitute their own.
#pragma once

#include <functional>

namespace Vulkan {

class HostCopySync {
public:
    virtual ~HostCopySync() = default;

    // Returns once every signal deferred to host copies so far has run
    // (at once when none is outstanding or the engine switched deferral off).
    virtual void WaitDeferredSignals() = 0;
    // Returns once every host copy queued on the scheduler has finished and
    // the host copy pool is idle.
    virtual void WaitHostCopies() = 0;
    // Runs `callback` after every host copy recorded before this call has
    // finished, in the order callbacks were handed over.
    virtual void SignalAfterHostCopies(std::function<void()> callback) = 0;
};

} // namespace Vulkan
