#include "video_core/renderer_vulkan/vk_mapped_ranges.h"

#include <boost/icl/interval_set.hpp>

#include "common/recursive_lock.h"

namespace Vulkan {

using Common::Detail::DecrementRecursiveLock;
using Common::Detail::IncrementRecursiveLock;
using Common::Detail::RecursiveLockType;

struct MappedRanges::Set {
    using Interval = boost::icl::discrete_interval<u64>;
    boost::icl::interval_set<u64> intervals;
};

MappedRanges::MappedRanges() : set{std::make_unique<Set>()} {}

MappedRanges::~MappedRanges() = default;

void MappedRanges::LockShared() {
    if (!IncrementRecursiveLock(this, RecursiveLockType::Shared)) {
        return;
    }
    readers.fetch_add(1);
    if (!writer.load()) {
        return;
    }
    // A writer holds the set or is trying to: step back and wait for it.
    DropReader();
    std::unique_lock lock{mutex};
    changed.wait(lock, [this] { return !writer.load(); });
    // No writer can raise its flag while the mutex is held, and the one that
    // raises it next sees this reader.
    readers.fetch_add(1);
}

void MappedRanges::UnlockShared() {
    if (DecrementRecursiveLock(this, RecursiveLockType::Shared)) {
        DropReader();
    }
}

void MappedRanges::DropReader() {
    if (readers.fetch_sub(1) == 1 && waiting_writers.load() != 0) {
        // Taking the mutex once orders this wake after the writer's check of
        // the count, or before it.
        { std::scoped_lock lock{mutex}; }
        changed.notify_all();
    }
}

void MappedRanges::LockExclusive() {
    std::unique_lock lock{mutex};
    waiting_writers.fetch_add(1);
    for (;;) {
        changed.wait(lock, [this] { return !writer.load() && readers.load() == 0; });
        writer.store(true);
        if (readers.load() == 0) {
            break;
        }
        // A reader came in before the flag was seen: readers never wait for
        // readers, so let it and any that stepped back go on, and wait again.
        writer.store(false);
        changed.notify_all();
    }
    waiting_writers.fetch_sub(1);
}

void MappedRanges::UnlockExclusive() {
    {
        std::scoped_lock lock{mutex};
        writer.store(false);
    }
    changed.notify_all();
}

void MappedRanges::Map(u64 address, u64 size) {
    Change(address, size, true);
}

void MappedRanges::Unmap(u64 address, u64 size) {
    Change(address, size, false);
}

void MappedRanges::Change(u64 address, u64 size, bool add) {
    if (size == 0 || address + size < address) {
        return;
    }
    const auto interval = Set::Interval::right_open(address, address + size);
    LockExclusive();
    if (add) {
        set->intervals.add(interval);
    } else {
        set->intervals.subtract(interval);
    }
    UnlockExclusive();
}

bool MappedRanges::Contains(u64 address, u64 size) {
    if (size == 0 || address + size < address) {
        return false;
    }
    LockShared();
    // Touching intervals are joined, so a range without a gap lies in the
    // one interval that holds its first byte.
    const auto it = set->intervals.find(address);
    const bool contained =
        it != set->intervals.end() &&
        boost::icl::contains(*it, Set::Interval::right_open(address, address + size));
    UnlockShared();
    return contained;
}

} // namespace Vulkan
