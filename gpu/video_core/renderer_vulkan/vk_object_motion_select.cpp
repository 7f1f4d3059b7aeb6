// Which draws of an object-motion capable pipeline get per-object motion.
#include <algorithm>
#include <cstring>
#include <limits>

#include <xxhash.h>

#include "common/singleton.h"
#include "core/memory.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"

namespace Vulkan::Motion {
namespace vk_object_motion_select {

// Only stride-16 constant buffers (float4 records) are looked at; the
// 864-byte one is the camera block, which moves with the camera alone.
constexpr u64 ConstantStride = 16;
constexpr u64 CameraBlockBytes = 864;
constexpr u64 MaxConstantBytes = 16384;
// Sizes from here up to MaxConstantBytes, apart from the camera block, mark the draw as moving
// without being hashed.
constexpr u64 LargeConstantBytes = 640;
constexpr u64 SmallConstantBytes = 96;
// Hashed sizes are thus 96, 144, 192 and so on up to 624; a buffer of 112 bytes has no say in the
// result.
constexpr u64 ConstantGranule = 48;
constexpr u64 MaxGuestAddress = (u64{1} << 40) - 1;

// Smallest and largest index of `count` indices of type T at `data`.
template <typename T>
IndexRangeCache::Entry ScanIndices(const u8* data, u32 count, u32 vertex_offset, bool restart) {
    constexpr T RestartIndex = std::numeric_limits<T>::max();
    T smallest = std::numeric_limits<T>::max();
    T largest = 0;
    bool any = false;
    for (u32 i = 0; i < count; ++i) {
        T index;
        // Copied bytewise, so the data need not be aligned for T.
        std::memcpy(&index, data + u64{i} * sizeof(T), sizeof(T));
        if (restart && index == RestartIndex) {
            continue;
        }
        any = true;
        smallest = std::min(smallest, index);
        largest = std::max(largest, index);
    }
    IndexRangeCache::Entry range{};
    // The offset is read as signed: 0xFFFFFFFE means -2. Indices 5, 3 and 9 then give first_vertex
    // 1 and vertex_count 7.
    const s64 offset = static_cast<s32>(vertex_offset);
    // With no index left, or a range outside 0 to 2^31 - 1, the zero entry is returned; its
    // vertex_count of 0 makes PrepareDraw turn the draw down.
    if (!any || offset + s64{smallest} < 0 ||
        offset + s64{largest} > s64{std::numeric_limits<s32>::max()}) {
        return range;
    }
    range.first_vertex = static_cast<u32>(offset + s64{smallest});
    range.vertex_count = static_cast<u32>(largest - smallest) + 1;
    return range;
}

// Fills the draw's vertex range and index hash from the cache, scanning
// the index data on a miss.
void IndexedRange(ObjectMotion& tracker, Draw& draw, u32 index_size, u32 vertex_offset,
                  bool restart) {
    const u64 bytes = u64{draw.index_count} * index_size;
    const auto& memory = *Common::Singleton<Core::MemoryManager>::Instance();
    // Returning here leaves vertex_count at 0, which PrepareDraw counts as invalid. The whole
    // range must pass, because the scan and the hash read all of it.
    if (draw.index_address == 0 || draw.index_address > MaxGuestAddress ||
        memory.ClampRangeSize(draw.index_address, bytes) != bytes) {
        return;
    }
    const IndexRangeCache::Key key{draw.index_address, draw.index_count, index_size,
                                   vertex_offset, restart};
    IndexRangeCache::Entry& entry = tracker.index_ranges.Find(key);
    entry.used_frame = tracker.frame;
    // A range validated in frame 100 is reused through frame 131 and scanned again at its next use
    // from 132 on. A new entry has valid false and is scanned at once.
    if (entry.valid && tracker.frame - entry.validated_frame <= IndexRangeCache::MaxAgeFrames) {
        ++tracker.range_stats.reused;
    } else {
        ++tracker.range_stats.scanned;
        const auto* data = reinterpret_cast<const u8*>(draw.index_address);
        IndexRangeCache::Entry scanned =
            index_size == 4 ? ScanIndices<u32>(data, draw.index_count, vertex_offset, restart)
                            : ScanIndices<u16>(data, draw.index_count, vertex_offset, restart);
        scanned.content_hash = XXH3_64bits(data, bytes);
        // Compared before the entry is overwritten, and only if it held an earlier scan, so a
        // first scan does not count as a change.
        if (entry.valid && (scanned.content_hash != entry.content_hash ||
                            scanned.first_vertex != entry.first_vertex ||
                            scanned.vertex_count != entry.vertex_count)) {
            ++tracker.range_stats.changed;
        }
        entry.first_vertex = scanned.first_vertex;
        entry.vertex_count = scanned.vertex_count;
        entry.content_hash = scanned.content_hash;
        entry.validated_frame = tracker.frame;
        // Set for an empty result too, so an unusable range is not rescanned for every draw.
        entry.valid = true;
    }
    draw.first_vertex = entry.first_vertex;
    draw.vertex_count = entry.vertex_count;
    // The hash is part of the capture key: once a scan finds new index data, the draw no longer
    // matches its old capture and starts without history.
    draw.index_hash = entry.content_hash;
}

} // namespace vk_object_motion_select

// Gathers the draw's identity from the registers, decides from its constant buffers whether it
// moves, and only then pays for the index scan. Still draws return 0 before it.
u32 SelectDraw(ObjectMotion& tracker, const SelectInput& input) {
    using namespace vk_object_motion_select;
    const auto& r = input.regs.reg_array;
    const u32 index_size = (r[Reg::VgtDmaIndexType] & 3) != 0 ? 4 : 2;
    u64 index_address = 0;
    if (input.indexed) {
        // The high register gives address bits 32 to 39, and bit 0 of the low one is dropped. With
        // 16-bit indices, an index_offset of 6 adds 12 bytes.
        const u64 base = (u64{r[Reg::VgtDmaBaseHi] & 0xFF} << 32) | (r[Reg::VgtDmaBase] & ~1u);
        index_address = base + u64{input.index_offset} * index_size;
    }
    Draw draw{
        .vs_hash = input.vertex.pgm_hash,
        .vb_hash = input.vb_hash,
        .index_address = index_address,
        .index_hash = 0,
        .index_count = r[Reg::VgtNumIndices],
        .instance_count = std::max(r[Reg::VgtNumInstances], 1u),
        .first_instance = input.first_instance,
        .first_vertex = 0,
        .vertex_count = 0,
    };

    const auto& memory = *Common::Singleton<Core::MemoryManager>::Instance();
    u64 constant_hash = 0;
    bool large_constants = false;
    for (const Shader::BufferResource& resource : input.vertex.buffers) {
        if (resource.kind != Shader::BufferKind::Guest) {
            continue;
        }
        const AmdGpu::Buffer sharp = resource.GetSharp(input.vertex);
        std::array<u32, 4> words;
        std::memcpy(words.data(), &sharp, sizeof(words));
        if ((words[3] >> 30) != 0) {
            continue;
        }
        const u64 stride = sharp.stride;
        // With stride 16, 6 records make 96 bytes and are hashed, 40 make 640 and count as large,
        // and 54 make 864 and are skipped.
        const u64 size = stride != 0 ? stride * words[2] : words[2];
        if (stride != ConstantStride || size == CameraBlockBytes || size > MaxConstantBytes) {
            continue;
        }
        if (size >= LargeConstantBytes) {
            large_constants = true;
            // The answer is settled, so the unfinished constant_hash is never used.
            break;
        }
        if (size >= SmallConstantBytes && size % ConstantGranule == 0 &&
            memory.ClampRangeSize(sharp.base_address, size) == size) {
            // The hash so far seeds the next one, so a single value covers all hashed buffers in
            // their order. If none qualifies it stays 0 in every frame, and the draw counts as
            // still.
            constant_hash = XXH3_64bits_withSeed(reinterpret_cast<const void*>(sharp.base_address),
                                                 size, constant_hash);
        }
    }

    if (!large_constants && !ObjectMotionAll()) {
        // Still unless the constants changed since the same draw of the
        // previous frame; a draw seen for the first time is still too.
        StillKey still{draw.vs_hash,       draw.vb_hash,        draw.index_address,
                       draw.index_count,   draw.instance_count, draw.first_instance,
                       0};
        const KeyFold fields = still.FoldFields();
        // Equal draws are told apart by their order in the frame, with the same occurrence 0
        // counter as in PrepareDraw.
        still.occurrence =
            tracker.still_occurrences.FindOrInsert(still, HashWithOccurrence(fields, 0))
                .first->value++;
        const u64 hash = HashWithOccurrence(fields, still.occurrence);
        const auto* previous = tracker.PreviousSignatures().Find(still, hash);
        const bool seen = previous != nullptr;
        const u64 previous_hash = seen ? previous->value : 0;
        // Recorded before the test, for still draws too, or the next frame would have nothing to
        // compare with.
        const auto [entry, inserted] = tracker.CurrentSignatures().FindOrInsert(still, hash);
        if (inserted) {
            entry->value = constant_hash;
        }
        // With hashes A, A, B, B over four frames only the third is moving. That frame has no
        // capture from the second, so it stores positions without history.
        if (!seen || previous_hash == constant_hash) {
            ++tracker.draw_stats.still;
            return 0;
        }
    }

    // Without indices the vertices are consecutive: the range starts at the draw's offset and
    // index_count is its length.
    if (!input.indexed) {
        draw.first_vertex = input.vertex_offset;
        draw.vertex_count = draw.index_count;
    } else {
        IndexedRange(tracker, draw, index_size, input.vertex_offset,
                     r[Reg::VgtMultiPrimIbResetEn] != 0);
    }
    return tracker.PrepareDraw(draw);
}

} // namespace Vulkan::Motion
