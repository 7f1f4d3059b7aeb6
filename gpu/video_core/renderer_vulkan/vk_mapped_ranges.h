// The guest ranges the engine has mapped for the GPU, as a set of joined
// half-open intervals under a reader/writer lock. Readers nest on one thread
// and never wait for other readers; a writer waits until no reader holds the
// set and changes it with the mutex released. A reader that meets no writer
// takes no mutex: the reader count and writer flag are atomics, and the
// mutex only serves waiting.
#pragma once

#include <atomic>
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
    // Gives up one read hold, waking writers when it was the last.
    void DropReader();

    std::unique_ptr<Set> set; // read under the shared side, changed under the writer flag
    std::mutex mutex;         // orders the waits on `changed`
    std::condition_variable changed;
    // Raised by readers without the mutex. A writer raises `writer` first and
    // then reads `readers`, a reader the other way round (all sequentially
    // consistent), so at least one of them sees the other.
    std::atomic<u32> readers{0};
    std::atomic<bool> writer{false};        // set and cleared under the mutex
    std::atomic<u32> waiting_writers{0};    // changed under the mutex
};

} // namespace Vulkan
