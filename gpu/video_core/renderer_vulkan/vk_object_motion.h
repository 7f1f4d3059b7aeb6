// Vulkan::ObjectMotion: the object-motion tracker that the draw recording
// hands moving draws to, with its per-frame draw tables and its index-range
// cache. Until motion-vector generation is built it only numbers and keeps
// the draws it is given. Vulkan::Motion::SelectDraw decides which draws of
// an object-motion capable pipeline reach it.
//
// Threads: everything here belongs to the thread that records draws.
#pragma once

#include <array>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_generational_table.h"
#include "video_core/renderer_vulkan/vk_render_state.h"

namespace AmdGpu {
struct Regs;
}
namespace Shader {
struct Info;
}

namespace Vulkan {

// ZYRN_OBJECT_MOTION_ALL begins with '1': every eligible draw gets object
// motion. Read once per process.
bool ObjectMotionAll();

namespace Motion {

// A draw handed to the tracker.
struct Draw {
    u64 program_hash;     // of the vertex stage
    u64 position_address; // guest address of the position stream
    u64 index_address;    // of the first index used; 0 when not indexed
    u64 index_hash;       // XXH3 of the index data; 0 when not indexed or unknown
    u32 count;            // indices, or vertices when not indexed
    u32 instance_count;   // at least 1
    u32 first_instance;
    u32 first_vertex; // lowest vertex index read
    u32 vertex_count; // from first_vertex on; 0 when unknown
};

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
    std::size_t Size() const {
        return entries.size();
    }

private:
    std::unordered_map<Key, Entry, KeyHash> entries;
};

// The signature table's hash of a draw shape, before masking.
u64 SignatureHash(u64 program_hash, u64 position_address, u64 index_address, u32 count,
                  u32 instance_count, u32 first_instance, u32 occurrence);

// A signature key: wide = program hash, position address, index address;
// narrow = count, instance count, first instance, occurrence number.
struct SignatureHasher {
    std::size_t operator()(const GenerationalKey& key) const {
        return SignatureHash(key.wide[0], key.wide[1], key.wide[2], key.narrow[0], key.narrow[1],
                             key.narrow[2], key.narrow[3]);
    }
};
using SignatureTable = GenerationalTable<u64, SignatureHasher>;

} // namespace Motion

class ObjectMotion {
public:
    static constexpr u32 MaxDrawsPerFrame = 8192;
    static constexpr std::size_t InitialTableSlots = 1024;

    ObjectMotion();

    // Per displayed frame: this frame's signatures become the previous
    // frame's and the frame's tables start empty.
    void OnFrameStart();
    // Forgets every per-frame table (the upscaler's configuration changed).
    void Reset();
    // Registers a moving draw; its index (from 1), or 0 when object motion
    // is off or the frame already has MaxDrawsPerFrame draws.
    u32 PrepareDraw(const Motion::Draw& draw);

    // Puts the motion-vector view into colour slot 7 of `state` and makes
    // the pass use all eight slots. Without a motion-vector image (none is
    // made yet) the slot stays empty.
    void Attach(RenderState& state, u32 width, u32 height) {
        attach_width = width;
        attach_height = height;
        RenderState::ColorAttachment& slot = state.color_attachments[7];
        slot.image_view = motion_view;
        slot.image_layout = static_cast<u32>(vk::ImageLayout::eColorAttachmentOptimal);
        slot.clear_value = vk::ClearValue{};
        slot.clear = motion_view && clear_motion ? 1 : 0;
        state.num_color_attachments = 8;
    }

    Motion::SignatureTable& PreviousSignatures() {
        return signatures[current ^ 1];
    }
    Motion::SignatureTable& CurrentSignatures() {
        return signatures[current];
    }

    bool enabled = true;
    u64 frame = 0;  // advanced at each frame start
    u64 serial = 0; // 1 per frame start, 2 per reset
    u32 draw_count = 0;
    // Draws of one shape seen so far in the frame.
    GenerationalTable<u32> occurrences;
    // This frame's prepared draws, in index order.
    std::vector<Motion::Draw> prepared;
    Motion::IndexRangeCache index_ranges;

    vk::ImageView motion_view{};
    bool clear_motion = false;
    u32 attach_width = 0;
    u32 attach_height = 0;

    u64 skipped_draws = 0;
    u64 range_hits = 0;
    u64 range_misses = 0;
    u64 ranges_changed = 0;

private:
    // Signature -> constant hash, this frame's and the previous one's.
    std::array<Motion::SignatureTable, 2> signatures;
    u32 current = 0;
};

namespace Motion {

// What the selection reads of one draw.
struct SelectInput {
    const AmdGpu::Regs& regs;
    const Shader::Info& vertex;
    u32 vertex_offset; // the draw offsets
    u32 first_instance;
    u64 position_address;
    u32 index_offset;
    bool indexed;
};

// Decides whether a draw of an object-motion capable pipeline is handed to
// the tracker: when its small stride-16 constant buffers changed since the
// previous frame, when it uses a large one, or always with
// ZYRN_OBJECT_MOTION_ALL=1. Returns the push data's object-motion draw
// index (0: not prepared).
u32 SelectDraw(ObjectMotion& tracker, const SelectInput& input);
} // namespace Motion
} // namespace Vulkan
