// Vulkan::ObjectMotion: motion the camera cannot explain. For each draw the
// draw recording classifies as moving, the vertex shader of its motion
// pipeline stores every vertex's clip position in the positions buffer and
// reads the same vertex's position of the previous frame, as the draw's
// record in the record buffer says; the draw writes the per-pixel motion into
// the object-motion image (colour attachment 7), which the camera-motion pass
// reads. Vulkan::Motion::SelectDraw is that classification.
//
// Threads: everything here belongs to the thread that records draws.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <unordered_map>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_generational_table.h"
#include "video_core/renderer_vulkan/vk_render_state.h"

namespace AmdGpu {
struct Regs;
}
namespace Shader {
struct Info;
}
namespace VideoCore {
class UniqueImage;
}

namespace Vulkan {

class Instance;
class Scheduler;

// ZYRN_OBJECT_MOTION_ALL begins with '1': every eligible draw gets object
// motion. Read once per process.
bool ObjectMotionAll();

namespace Motion {

// One draw handed to the tracker; all fields are its identity.
struct Draw {
    u64 vs_hash;        // program hash of the vertex shader
    u64 vb_hash;        // of the vertex-buffer descriptors; never 0 for an eligible draw
    u64 index_address;  // of the first index used; 0 when not indexed
    u64 index_hash;     // XXH3 of the index data; 0 when not indexed or unknown
    u32 index_count;    // indices, or vertices when not indexed
    u32 instance_count; // at least 1
    u32 first_instance;
    u32 first_vertex; // lowest vertex index read
    u32 vertex_count; // from first_vertex on; 0 when unknown

    bool operator==(const Draw&) const = default;
};

// Bits of DrawParams::mode.
constexpr u32 StoreCurrent = 1;
constexpr u32 ReadPrevious = 2;

// A draw's record as its vertex shader reads it. Positions entries are
// numbered from 1; 0 means none.
struct DrawParams {
    u32 store_base;   // first positions entry this draw writes
    u32 history_base; // first entry of the same draw in the previous frame
    u32 vertex_count;
    u32 mode;
    u32 first_vertex;
    u32 first_instance;
    u32 instance_count;
    u32 reserved;
};
static_assert(sizeof(DrawParams) == 32);

// The keys' hash of `fields`, the fold of every field but the occurrence,
// continued with the occurrence: a draw's lookups with occurrence 0 and with
// its own occurrence share the first part.
inline u64 HashWithOccurrence(KeyFold fields, u32 occurrence) {
    return fields(occurrence).Finish();
}

// A draw and its occurrence number in the frame (its n-th time: n - 1).
struct CaptureKey {
    Draw draw;
    u32 occurrence;

    bool operator==(const CaptureKey&) const = default;
    KeyFold FoldFields() const;
    u64 Hash() const {
        return HashWithOccurrence(FoldFields(), occurrence);
    }
};

// What the still test follows from frame to frame.
struct StillKey {
    u64 vs_hash;
    u64 vb_hash;
    u64 index_address;
    u32 index_count;
    u32 instance_count;
    u32 first_instance;
    u32 occurrence;

    bool operator==(const StillKey&) const = default;
    KeyFold FoldFields() const;
    u64 Hash() const {
        return HashWithOccurrence(FoldFields(), occurrence);
    }
};

// Capture key -> the store_base the draw had; occurrence 0 -> times seen.
using CaptureTable = GenerationTable<CaptureKey, u32>;
// Still key -> the constant hash seen with it; occurrence 0 -> times seen.
using StillTable = GenerationTable<StillKey, u64>;
using StillOccurrenceTable = GenerationTable<StillKey, u32>;

// The vertex range an indexed draw reads, kept per index range and
// rescanned when its validation is more than MaxAgeFrames old.
class IndexRangeCache {
public:
    static constexpr u64 MaxAgeFrames = 31;

    struct Key {
        u64 address;
        u32 count;
        u32 index_size; // 2 or 4
        u32 vertex_offset;
        bool restart;

        bool operator==(const Key&) const = default;
    };

    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    struct Entry {
        u32 first_vertex;
        u32 vertex_count;
        u64 content_hash;
        u64 validated_frame;
        u64 used_frame;
        bool valid;
    };

    // The key's entry, a zero one when it is new.
    Entry& Find(const Key& key) {
        return entries[key];
    }
    // Drops the entries last used more than `age` frames before `frame`.
    void Purge(u64 frame, u64 age);
    std::size_t Size() const {
        return entries.size();
    }

private:
    std::unordered_map<Key, Entry, KeyHash> entries;
};

} // namespace Motion

class ObjectMotion {
public:
    static constexpr u32 VertexCapacity = 0x400000; // per frame, in each half
    static constexpr u32 MaxDrawsPerFrame = 8192;
    static constexpr u32 FrameSlots = 4; // of the record buffer
    static constexpr u64 StatisticsPeriod = 600;
    static constexpr u64 RangePurgePeriod = 600; // also the age that is purged
    static constexpr u64 PositionBytes = 16;
    static constexpr u64 RecordBufferBytes =
        sizeof(Motion::DrawParams) * (1 + u64{FrameSlots} * MaxDrawsPerFrame);
    static constexpr u64 PositionsBufferBytes = PositionBytes * (1 + 2 * u64{VertexCapacity});
    static constexpr vk::Format ImageFormat = vk::Format::eR32G32B32A32Sfloat;

    // Counters of the statistics line, zeroed when it is printed.
    struct DrawCounters {
        u64 draws;
        u64 stored;
        u64 with_history;
        u64 unmatched;
        u64 capacity_skips;
        u64 invalid;
        u64 still;
    };
    struct RangeCounters {
        u64 reused;
        u64 scanned;
        u64 changed; // found changed by a scan
    };

    // Switched on when the settings want it, the device can store from
    // vertex shaders and both buffers exist; one line on standard output
    // tells which. Only an object switched on publishes the buffers'
    // addresses in Shader::MotionVectors.
    ObjectMotion(const Instance& instance, Scheduler& scheduler);
    // Finishes the scheduled GPU work, then releases everything; the
    // addresses it published are withdrawn.
    ~ObjectMotion();
    ObjectMotion(const ObjectMotion&) = delete;
    ObjectMotion& operator=(const ObjectMotion&) = delete;

    // Per displayed frame: this frame's captures and still draws become the
    // previous frame's, the other half of the positions is written, and
    // positions written so far become visible to the next vertex shaders.
    void OnFrameStart();
    // Forgets all history (the upscaler's configuration changed); the half
    // written stays the same.
    void Reset();
    // The record index for a moving draw's push data; 0 for none.
    u32 PrepareDraw(const Motion::Draw& draw);

    // Puts the object-motion image into colour slot 7 of `state`, cleared by
    // the frame's first motion pass and loaded by the later ones.
    void Attach(RenderState& state, u32 width, u32 height);
    // The image for the camera-motion pass, made shader-readable by a barrier
    // in `cmdbuf`; `valid` when this frame wrote it at width x height.
    vk::ImageView PrepareRead(vk::CommandBuffer cmdbuf, u32 width, u32 height, bool& valid);
    // Makes the image width x height, replacing one of another size.
    void EnsureImage(u32 width, u32 height);

    // The previous and the current frame's tables.
    Motion::CaptureTable& PreviousCaptures() {
        return captures[current ^ 1];
    }
    Motion::CaptureTable& CurrentCaptures() {
        return captures[current];
    }
    Motion::StillTable& PreviousSignatures() {
        return signatures[current ^ 1];
    }
    Motion::StillTable& CurrentSignatures() {
        return signatures[current];
    }

    const Instance& instance;
    Scheduler& scheduler;
    bool enabled = false;

    DrawCounters draw_stats{};
    u32 vertices_used = 0;
    u64 serial = 0; // half selector: 1 per frame start, 2 per reset
    Motion::CaptureTable occurrences; // draws seen this frame
    Motion::StillOccurrenceTable still_occurrences;
    RangeCounters range_stats{};
    Motion::IndexRangeCache index_ranges;
    std::array<u64, FrameSlots> slot_ticks{}; // 0: none

    VideoCore::UniqueBuffer record_buffer;
    Motion::DrawParams* records = nullptr; // the record buffer, mapped
    VideoCore::UniqueBuffer positions_buffer;

    u64 frame = 0;
    u32 draw_count = 0; // records used this frame

    std::unique_ptr<VideoCore::UniqueImage> image;
    vk::UniqueImageView image_view;
    u32 image_width = 0;
    u32 image_height = 0;
    bool written_this_frame = false;
    vk::ImageLayout image_layout = vk::ImageLayout::eUndefined;

private:
    bool CreateBuffers();
    void PrintStatistics() const;
    // Records `barrier` through the scheduler, outside any rendering scope.
    void RecordBarrier(const vk::MemoryBarrier2& barrier);
    void RecordBarrier(const vk::ImageMemoryBarrier2& barrier);

    std::array<Motion::CaptureTable, 2> captures;
    std::array<Motion::StillTable, 2> signatures;
    u32 current = 0; // index of this frame's capture and still tables
};

namespace Motion {

// What the classification reads of one draw.
struct SelectInput {
    const AmdGpu::Regs& regs;
    const Shader::Info& vertex;
    u32 vertex_offset; // the draw offsets
    u32 first_instance;
    u64 vb_hash;
    u32 index_offset;
    bool indexed;
};

// Classifies a draw of a motion pipeline whose vb_hash is not 0: moving when
// its small stride-16 constant buffers changed since the previous frame,
// when it uses a large one, or always with ZYRN_OBJECT_MOTION_ALL=1. Returns
// the push data's record index: PrepareDraw's for a moving draw, else 0.
u32 SelectDraw(ObjectMotion& tracker, const SelectInput& input);

} // namespace Motion
} // namespace Vulkan
