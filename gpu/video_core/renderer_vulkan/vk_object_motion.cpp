/*
 * Gives a moving draw a record that tells its vertex shader where to store this frame's clip
 * positions and where last frame's lie, and manages the image that receives the motion.
 * OnFrameStart has to run before a frame's draws: it swaps the tables together with the half of
 * the positions buffer and waits until the record slot is free. PrepareDraw then matches a draw to
 * its earlier capture by identity and occurrence. Attach and PrepareRead share image_layout and
 * written_this_frame, which decide barriers, clearing and validity. While enabled is false,
 * OnFrameStart and PrepareDraw do nothing.
 */
#include "video_core/renderer_vulkan/vk_object_motion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/assert.h"
#include "common/zyrn_stats.h"
#include "core/runtime.h"
#include "shader_recompiler/motion_vectors.h"
#include "shim/zyrn_settings.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {
namespace vk_object_motion {

constexpr u64 GoldenRatio = 0x9E3779B97F4A7C15ULL;
// The tags leave bit 0 free for the restart flag, so the four combinations give 4, 5, 8 and 9.
constexpr u64 WideIndexTag = 8;
constexpr u64 NarrowIndexTag = 4;
constexpr u64 MaxFirstVertexSpan = std::numeric_limits<s32>::max();
constexpr u64 MaxInstanceSpan = std::numeric_limits<u32>::max();

// Folds one more value into a running hash. The shifted copies of h make the result depend on the
// order of the values.
constexpr u64 Mix(u64 h, u64 value) {
    return h ^ ((h << 6) + (h >> 2) + value);
}

constexpr vk::BufferUsageFlags BufferUsage =
    vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress;
constexpr vk::ImageSubresourceRange ColorRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

void PrintLine(const char* line) {
    std::printf("%s", line);
    std::fflush(stdout);
}

// Withdraws `address` (0: none) from `global` unless another owner has
// published since.
void Withdraw(std::atomic<u64>& global, u64 address) {
    // A failed exchange overwrites its first argument with the value found, hence the local copy.
    u64 expected = address;
    if (address != 0) {
        global.compare_exchange_strong(expected, 0);
    }
}

} // namespace vk_object_motion

bool ObjectMotionAll() {
    // The static initialiser runs on the first call only, so a later change of the environment has
    // no effect.
    static const bool on = [] {
        const char* value = std::getenv("ZYRN_OBJECT_MOTION_ALL");
        return value != nullptr && value[0] == '1';
    }();
    return on;
}

namespace Motion {

// Folds every Draw field but not the occurrence. Order and fields must stay the same from frame to
// frame, as this frame's hash looks up entries stored under last frame's.
KeyFold CaptureKey::FoldFields() const {
    return KeyFold{}(draw.vs_hash)(draw.vb_hash)(draw.index_address)(draw.index_hash)(
        draw.index_count)(draw.instance_count)(draw.first_instance)(draw.first_vertex)(
        draw.vertex_count);
}

// A StillKey has no index hash or vertex range, because the still test runs before the index data
// is scanned.
KeyFold StillKey::FoldFields() const {
    return KeyFold{}(vs_hash)(vb_hash)(index_address)(index_count)(instance_count)(
        first_instance);
}

std::size_t IndexRangeCache::KeyHash::operator()(const Key& key) const noexcept {
    using namespace vk_object_motion;
    // The multiplier is odd, so different addresses still give different products modulo 2^64.
    // Count and offset then go in as one 64-bit value without overlapping.
    u64 h = key.address * GoldenRatio;
    h = Mix(h, (u64{key.count} << 32) | key.vertex_offset);
    h = Mix(h, u64{key.restart} | (key.index_size == 4 ? WideIndexTag : NarrowIndexTag));
    return static_cast<std::size_t>(h);
}

// The age is added to used_frame rather than subtracted from frame, which would wrap for early
// frames. With age 600 at frame 1200, an entry last used in frame 600 stays and one from frame 599
// goes.
void IndexRangeCache::Purge(u64 frame, u64 age) {
    std::erase_if(entries, [frame, age](const auto& item) {
        return item.second.used_frame + age < frame;
    });
}

} // namespace Motion

ObjectMotion::ObjectMotion(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_},
      record_buffer{instance_.GetDevice(), instance_.GetAllocator()},
      positions_buffer{instance_.GetDevice(), instance_.GetAllocator()},
      image{std::make_unique<VideoCore::UniqueImage>(instance_.GetDevice(),
                                                     instance_.GetAllocator())} {
    using namespace vk_object_motion;
    const ZyrnSettings& settings = *ZyrnSettings::Get();
    // The settings are read here once; switching the feature on later takes a new ObjectMotion.
    if (!settings.object_motion.load() || settings.upscaler.load() == ZyrnSettings::UpscalerOff) {
        PrintLine("Object motion: off (enable in menu or ZYRN_OBJECT_MOTION=1)\n");
        return;
    }
    if (!instance.GetFeatures().vertexPipelineStoresAndAtomics) {
        PrintLine("Object motion: vertexPipelineStoresAndAtomics unsupported, off\n");
        return;
    }
    if (!CreateBuffers()) {
        PrintLine("Object motion: buffer creation failed, off\n");
        return;
    }
    // Index 0 means no record, so it is zeroed once and PrepareDraw hands out indices from 1 up.
    records[0] = {};
    enabled = true;
    // Published last, when both buffers exist and record 0 is written, so that a reader of a
    // non-zero address finds them ready.
    Shader::MotionVectors::params_address.store(record_buffer.DeviceAddress());
    Shader::MotionVectors::positions_address.store(positions_buffer.DeviceAddress());
    std::printf("Object motion: on (%u vertices per frame)\n", VertexCapacity);
    std::fflush(stdout);
}

ObjectMotion::~ObjectMotion() {
    using namespace vk_object_motion;
    // Waits before the members are destroyed, as submitted work may still use the buffers, the
    // image and its view.
    scheduler.Finish();
    // A later renderer must not build pipelines that write these buffers.
    Withdraw(Shader::MotionVectors::params_address, record_buffer.DeviceAddress());
    // If the constructor gave up early, nothing of this object's was published; the exchange then
    // finds a different value and changes nothing.
    Withdraw(Shader::MotionVectors::positions_address, positions_buffer.DeviceAddress());
}

bool ObjectMotion::CreateBuffers() {
    using namespace vk_object_motion;
    // Records are written by plain assignment with no flush, which needs host-coherent memory.
    // Sequential-write access means the mapping is for writing only, so do not read records back
    // through it.
    const AllocationCreateInfo record_memory{
        .flags = AllocationCreateMapped | AllocationCreateHostAccessSequentialWrite,
        .usage = MemoryUsage::Auto,
        .required_flags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
    };
    AllocationInfo mapped{};
    // An address of 0 counts as failure because 0 stands for "none" in the published addresses.
    // The size is 32 * (1 + 4 * 8192) = 1048608 bytes.
    if (record_buffer.TryCreate({{}, RecordBufferBytes, BufferUsage}, record_memory, &mapped) !=
            vk::Result::eSuccess ||
        record_buffer.DeviceAddress() == 0 || mapped.mapped_data == nullptr) {
        return false;
    }
    records = static_cast<Motion::DrawParams*>(mapped.mapped_data);
    // Not mapped: the positions are written and read by shaders, so device memory is preferred.
    const AllocationCreateInfo positions_memory{.usage = MemoryUsage::AutoPreferDevice};
    return positions_buffer.TryCreate({{}, PositionsBufferBytes, BufferUsage}, positions_memory,
                                      nullptr) == vk::Result::eSuccess &&
           positions_buffer.DeviceAddress() != 0;
}

void ObjectMotion::OnFrameStart() {
    if (!enabled) {
        return;
    }
    // Printed before the counters below are cleared, so vertices_used still holds the last frame's
    // total.
    if (ZyrnStats::enabled && frame % StatisticsPeriod == 0 && draw_stats.draws != 0) {
        PrintStatistics();
        draw_stats = {};
        range_stats = {};
    }
    // The flip must come before the clears: it turns last frame's tables into the previous ones,
    // and the clears then empty the older pair. serial changes parity in the same step, so tables
    // and positions half stay paired.
    current ^= 1;
    CurrentCaptures().Clear();
    CurrentSignatures().Clear();
    occurrences.Clear();
    still_occurrences.Clear();
    ++serial;
    vertices_used = 0;
    ++frame;
    if (frame % RangePurgePeriod == 0) {
        index_ranges.Purge(frame, RangePurgePeriod);
    }
    // The GPU may still read this slot's records of four frames ago.
    u64& tick = slot_ticks[frame % FrameSlots];
    if (tick != 0) {
        scheduler.Wait(tick);
        tick = 0;
    }
    // Reset only after the wait, since the next PrepareDraw overwrites this slot's records from
    // its start.
    draw_count = 0;
    written_this_frame = false;
    // Positions the last frame's vertex shaders wrote are read by this one's.
    constexpr auto VertexAccess =
        vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite;
    RecordBarrier(vk::MemoryBarrier2{vk::PipelineStageFlagBits2::eVertexShader, VertexAccess,
                                     vk::PipelineStageFlagBits2::eVertexShader, VertexAccess});
}

void ObjectMotion::PrintStatistics() const {
    // %llu needs unsigned long long, which u64 need not be on every platform.
    const auto n = [](u64 value) { return static_cast<unsigned long long>(value); };
    const DrawCounters& d = draw_stats;
    std::printf("Object motion: %llu draws, %llu stored, %llu with history, %llu unmatched, "
                "%llu capacity skips, %llu invalid, %llu still (600 frames); last frame %u/%u "
                "vertices; index ranges %llu reused, %llu scanned (%llu found changed), %zu "
                "cached\n",
                n(d.draws), n(d.stored), n(d.with_history), n(d.unmatched), n(d.capacity_skips),
                n(d.invalid), n(d.still), vertices_used, VertexCapacity, n(range_stats.reused),
                n(range_stats.scanned), n(range_stats.changed), index_ranges.Size());
    std::fflush(stdout);
}

void ObjectMotion::Reset() {
    for (u32 i = 0; i < 2; ++i) {
        captures[i].Clear();
        signatures[i].Clear();
    }
    occurrences.Clear();
    still_occurrences.Clear();
    vertices_used = 0;
    // Adding 2 keeps the low bit that selects the half, so serial stays in step with current,
    // which is not flipped here.
    serial += 2;
}

// Numbers the draw among its equals, checks its ranges, looks for its capture of the previous
// frame, reserves room in the current half and writes the record. A return of 0 means that no
// record was written.
u32 ObjectMotion::PrepareDraw(const Motion::Draw& draw) {
    using namespace vk_object_motion;
    if (!enabled || Core::IsOptimizationDisabled(Core::DisabledOptimization::ObjectMotion) ||
        draw_count >= MaxDrawsPerFrame) {
        return 0;
    }
    ++draw_stats.draws;
    Motion::CaptureKey key{draw, 0};
    const Motion::KeyFold fields = key.FoldFields();
    // Entries with occurrence 0 serve as counters here. The third identical draw of a frame finds
    // 2, takes occurrence 2 and leaves 3 behind.
    u32& seen = occurrences.FindOrInsert(key, Motion::HashWithOccurrence(fields, 0)).first->value;
    key.occurrence = seen++;

    // The game's values: checked in 64 bits before they size anything.
    const u64 need = u64{draw.vertex_count} * draw.instance_count;
    // A need of 0 is tested first, or vertex_count - 1 would go wrong for an empty range. It also
    // catches indexed draws whose range could not be found, as they arrive with vertex_count 0.
    if (need == 0 || u64{draw.first_vertex} + draw.vertex_count - 1 > MaxFirstVertexSpan ||
        u64{draw.first_instance} + draw.instance_count > MaxInstanceSpan) {
        ++draw_stats.invalid;
        return 0;
    }

    const u64 hash = Motion::HashWithOccurrence(fields, key.occurrence);
    // The initial mode survives only for a draw that has history but no room to store; the storing
    // branch replaces it.
    Motion::DrawParams params{
        .store_base = 0,
        .history_base = 0,
        .vertex_count = draw.vertex_count,
        .mode = Motion::ReadPrevious,
        .first_vertex = draw.first_vertex,
        .first_instance = draw.first_instance,
        .instance_count = draw.instance_count,
        .reserved = 0,
    };
    if (const auto* previous = PreviousCaptures().Find(key, hash)) {
        params.history_base = previous->value;
        ++draw_stats.with_history;
    } else {
        ++draw_stats.unmatched;
    }
    // vertices_used never exceeds the capacity, so the subtraction cannot wrap. A draw that
    // doesn't fit can still read its history, but leaves no capture and so has none in the next
    // frame.
    if (u64{VertexCapacity} - vertices_used < need) {
        ++draw_stats.capacity_skips;
        if (params.history_base == 0) {
            return 0;
        }
    } else {
        // The 1 skips entry 0, which means none. With 100 vertices used, an even serial gives 101
        // and an odd one 4194304 + 100 + 1 = 4194405.
        const u32 base = ((serial & 1) != 0 ? VertexCapacity : 0) + vertices_used + 1;
        vertices_used += static_cast<u32>(need);
        // The capture is what the next frame's lookup returns as history_base.
        const auto [entry, inserted] = CurrentCaptures().FindOrInsert(key, hash);
        if (inserted) {
            entry->value = base;
        }
        ++draw_stats.stored;
        params.store_base = base;
        params.mode = params.history_base != 0 ? Motion::StoreCurrent | Motion::ReadPrevious
                                               : Motion::StoreCurrent;
    }

    ++draw_count;
    const u32 slot = static_cast<u32>(frame % FrameSlots);
    // draw_count is already raised, so it runs from 1 to 8192 and the slots do not overlap. In
    // frame 5 the third record gets 1 * 8192 + 3 = 8195; the highest index, 4 * 8192, is the
    // buffer's last.
    const u32 index = slot * MaxDrawsPerFrame + draw_count;
    records[index] = params;
    // Each record moves the slot's tick forward, so the wait on the slot's reuse covers its last
    // draw.
    slot_ticks[slot] = scheduler.CurrentTick();
    return index;
}

void ObjectMotion::EnsureImage(u32 width, u32 height) {
    if (image->Handle() && image_width == width && image_height == height) {
        return;
    }
    if (image->Handle()) {
        // The GPU may still use the old image, so it has to finish before the view and then the
        // image go. The layout returns to undefined because the new image starts there.
        scheduler.Finish();
        image_view.reset();
        image_layout = vk::ImageLayout::eUndefined;
        image->Destroy();
    }
    image->Create(vk::ImageCreateInfo{
        {},
        vk::ImageType::e2D,
        ImageFormat,
        vk::Extent3D{width, height, 1},
        1,
        1,
        vk::SampleCountFlagBits::e1,
        vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
            vk::ImageUsageFlagBits::eColorAttachment,
        vk::SharingMode::eExclusive,
        {},
        vk::ImageLayout::eUndefined,
    });
    ASSERT_MSG(image->Handle(), "Object-motion image of {}x{} not created", width, height);
    auto [result, view] = instance.GetDevice().createImageViewUnique(vk::ImageViewCreateInfo{
        {}, image->Handle(), vk::ImageViewType::e2D, ImageFormat, {},
        vk_object_motion::ColorRange});
    Check(result);
    image_view = std::move(view);
    // A new image holds no motion yet: the next Attach clears it, and PrepareRead reports it as
    // not valid until then.
    written_this_frame = false;
    image_width = width;
    image_height = height;
}

void ObjectMotion::Attach(RenderState& state, u32 width, u32 height) {
    EnsureImage(width, height);
    RenderState::ColorAttachment& slot = state.color_attachments[7];
    slot.image_view = *image_view;
    slot.image_layout = static_cast<u32>(vk::ImageLayout::eColorAttachmentOptimal);
    slot.clear_value = vk::ClearValue{};
    slot.clear = 0;
    // Skipped while the image stays a colour attachment within the frame, since recording the
    // barrier ends the open rendering scope. After PrepareRead the layout is eGeneral, so a later
    // pass of the same frame gets a barrier but no clear.
    if (!written_this_frame || image_layout != vk::ImageLayout::eColorAttachmentOptimal) {
        RecordBarrier(vk::ImageMemoryBarrier2{
            vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite,
            image_layout,
            vk::ImageLayout::eColorAttachmentOptimal,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image->Handle(),
            vk_object_motion::ColorRange,
        });
        // The frame's first motion pass clears the image, later ones add to it.
        slot.clear = written_this_frame ? 0 : 1;
        image_layout = vk::ImageLayout::eColorAttachmentOptimal;
        // Set only after slot.clear was derived from it; set earlier, the first pass would load
        // old contents.
        written_this_frame = true;
    }
    // The count must reach 8 for slot 7 to be included.
    state.num_color_attachments = std::max<u16>(state.num_color_attachments, 8);
}

vk::ImageView ObjectMotion::PrepareRead(vk::CommandBuffer cmdbuf, u32 width, u32 height,
                                        bool& valid) {
    // An existing image keeps its size, whatever the caller asked for. Without one, a 1x1 image is
    // made so that there is a view to return, and valid comes out false even for a 1x1 request
    // because nothing was written.
    if (image->Handle()) {
        EnsureImage(image_width, image_height);
    } else {
        EnsureImage(1, 1);
    }
    valid = written_this_frame && image_width == width && image_height == height;
    const vk::ImageMemoryBarrier2 barrier{
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eComputeShader,
        vk::AccessFlagBits2::eShaderRead,
        image_layout,
        vk::ImageLayout::eGeneral,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        image->Handle(),
        vk_object_motion::ColorRange,
    };
    // Goes straight into cmdbuf without ending a rendering scope, so the caller must be outside
    // one. The layout is tracked as of recording, which needs cmdbuf to execute in the same order
    // as the scheduler's work.
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    image_layout = vk::ImageLayout::eGeneral;
    return *image_view;
}

// Captures the barrier by value, as callers pass temporaries that may be gone when the lambda
// runs.
void ObjectMotion::RecordBarrier(const vk::MemoryBarrier2& barrier) {
    scheduler.EndRendering();
    scheduler.Record([barrier](vk::CommandBuffer cmdbuf) {
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, barrier, {}, {}});
    });
}

void ObjectMotion::RecordBarrier(const vk::ImageMemoryBarrier2& barrier) {
    // A layout transition is not allowed inside a rendering scope, so any open one ends first.
    scheduler.EndRendering();
    scheduler.Record([barrier](vk::CommandBuffer cmdbuf) {
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    });
}

} // namespace Vulkan
