// The buffer ranges read or written since the runtime last recorded a
// barrier, per buffer and kind of access, with overlapping ranges merged.
// Minimal form: the buffer cache may replace the container.
#pragma once

#include <map>
#include <utility>

#include "common/types.h"

namespace VideoCore {
class Buffer;
}

namespace Vulkan {

enum class Access : u32 {
    Read = 1,
    Write = 2,
};

struct AddressRange {
    const VideoCore::Buffer* buffer; // identity only
    u64 first;
    u64 last; // inclusive
};

class BarrierTracker {
public:
    BarrierTracker() = default;

    void Clear() {
        ranges.clear();
    }
    // True when a recorded range of the same buffer and kind overlaps `range`.
    bool FindRange(const AddressRange& range, Access access) const;
    // Records `range`, merging it with overlapping ranges of its buffer and kind.
    void InsertRange(const AddressRange& range, Access access);

private:
    using Key = std::pair<const VideoCore::Buffer*, Access>;
    std::map<Key, std::map<u64, u64>> ranges; // first byte -> last byte, disjoint
};

} // namespace Vulkan
