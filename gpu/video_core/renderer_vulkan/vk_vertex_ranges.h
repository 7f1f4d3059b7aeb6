// The guest memory a draw's vertex buffers cover, as few ranges as possible:
// interleaved and neighbouring buffers share one range, so they cost one
// buffer-cache lookup.
#pragma once

#include <algorithm>
#include <array>
#include <span>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"

namespace Vulkan {

using VertexRange = std::array<u64, 2>; // [start, end) guest addresses

// The bytes of the buffer behind `sharp`: records times stride, or the
// records alone without a stride.
constexpr u32 VertexBufferBytes(const AmdGpu::Buffer& sharp) {
    const u32 records = static_cast<u32>(sharp.num_records);
    return sharp.stride != 0 ? static_cast<u32>(sharp.stride) * records : records;
}

// Whether the buffer reads guest memory at all.
constexpr bool HasVertexMemory(const AmdGpu::Buffer& sharp) {
    return sharp.base_address != 0 && VertexBufferBytes(sharp) != 0;
}

// Merges the ranges of the buffers with memory into `merged`, ascending;
// overlapping or touching ranges merge. `range_index` receives, for each
// buffer with memory in order, the index of its merged range. `scratch`
// holds the unsorted ranges. The containers are emptied first and must
// hold one entry per buffer.
template <typename Ranges, typename Indices>
void MergeVertexRanges(std::span<const AmdGpu::Buffer> sharps, Ranges& scratch, Ranges& merged,
                       Indices& range_index) {
    scratch.clear();
    merged.clear();
    range_index.clear();
    for (const AmdGpu::Buffer& sharp : sharps) {
        if (HasVertexMemory(sharp)) {
            const u64 base = sharp.base_address;
            scratch.push_back({base, base + VertexBufferBytes(sharp)});
        }
    }
    std::ranges::sort(scratch, {}, [](const VertexRange& range) {
        return range[0];
    });
    for (const VertexRange& range : scratch) {
        if (merged.empty() || range[0] > merged.back()[1]) {
            merged.push_back(range);
        } else {
            merged.back()[1] = std::max(merged.back()[1], range[1]);
        }
    }
    for (const AmdGpu::Buffer& sharp : sharps) {
        if (!HasVertexMemory(sharp)) {
            continue;
        }
        const u64 base = sharp.base_address;
        const auto found = std::ranges::find_if(merged, [base](const VertexRange& range) {
            return range[0] <= base && base < range[1];
        });
        range_index.push_back(static_cast<u8>(found - merged.begin()));
    }
}

} // namespace Vulkan
