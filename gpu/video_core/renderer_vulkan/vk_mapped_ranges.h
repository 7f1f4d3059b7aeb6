// The guest ranges the engine has mapped for the GPU, as a set of joined
// half-open intervals under a reader/writer lock. Readers nest on one thread
// and never wait for other readers; a writer waits until no reader holds the
// set and changes it with the mutex released.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/types.h"

namespace Vulkan {

class MappedRanges {
public:
    MappedRanges();
    ~MappedRanges();
    MappedRanges(const MappedRanges&) = delete;
    MappedRanges& operator=(const MappedRanges&) = delete;

    // Adds [address, address + size), joining what it overlaps or touches.
    // Map and Unmap ignore an empty range and one that passes 2^64.
    void Map(u64 address, u64 size);
    // Removes [address, address + size); cut intervals keep their remainders.
    void Unmap(u64 address, u64 size);
    // Every byte of the range is mapped; false for size 0 or a range that
    // passes 2^64. Any thread, nested in another reader on the same thread.
    bool Contains(u64 address, u64 size);

    // The nested read side, for callers that look more than once.
    void LockShared();
    void UnlockShared();

private:
    struct Set;
    // Adds or removes the range under the write side.
    void Change(u64 address, u64 size, bool add);
    void LockExclusive();
    void UnlockExclusive();

    std::unique_ptr<Set> set; // read under the shared side, changed under the writer flag
    std::mutex mutex;
    std::condition_variable changed;
    u32 readers = 0;     // guarded by mutex
    bool writer = false; // guarded by mutex
};

} // namespace Vulkan
