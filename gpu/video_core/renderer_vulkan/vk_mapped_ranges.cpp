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
    std::unique_lock lock{mutex};
    changed.wait(lock, [this] { return !writer; });
    ++readers;
}

void MappedRanges::UnlockShared() {
    if (!DecrementRecursiveLock(this, RecursiveLockType::Shared)) {
        return;
    }
    std::scoped_lock lock{mutex};
    if (--readers == 0) {
        changed.notify_all();
    }
}

void MappedRanges::LockExclusive() {
    std::unique_lock lock{mutex};
    changed.wait(lock, [this] { return !writer && readers == 0; });
    writer = true;
}

void MappedRanges::UnlockExclusive() {
    std::scoped_lock lock{mutex};
    writer = false;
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
    const bool contained =
        boost::icl::contains(set->intervals, Set::Interval::right_open(address, address + size));
    UnlockShared();
    return contained;
}

} // namespace Vulkan
