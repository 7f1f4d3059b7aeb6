/*
 * Keeps inclusive byte spans disjoint per buffer and kind of access, so that lookup and insertion
 * can both search backwards from the last span starting at or before the range's end.
 */
#include <algorithm>
#include <iterator>

#include "video_core/buffer_cache/barrier_tracker.h"

namespace Vulkan {

bool BarrierTracker::FindRange(const AddressRange& range, Access access) const {
    const auto buffer_it = ranges.find({range.buffer, access});
    if (buffer_it == ranges.end()) {
        return false;
    }
    const auto& spans = buffer_it->second;
    // The only candidate is the last span starting at or before range.last.
    auto it = spans.upper_bound(range.last);
    if (it == spans.begin()) {
        return false;
    }
    --it;
    return it->second >= range.first;
}

void BarrierTracker::InsertRange(const AddressRange& range, Access access) {
    auto& spans = ranges[{range.buffer, access}];
    u64 first = range.first;
    u64 last = range.last;
    auto it = spans.upper_bound(last);
    // Absorbs overlapping spans from the back: with 0-9 and 20-29 stored, inserting 5-22 leaves
    // 0-29. Spans that merely touch, like 0-9 and 10-19, stay separate.
    while (it != spans.begin()) {
        const auto previous = std::prev(it);
        if (previous->second < first) {
            break;
        }
        first = std::min(first, previous->first);
        last = std::max(last, previous->second);
        it = spans.erase(previous);
    }
    spans.emplace(first, last);
}

} // namespace Vulkan
