// VideoCore::Image: one host image standing for one guest surface described
// by an ImageInfo. It owns one backing Vulkan image per guest sample count
// the surface has been used with, records the layout, stage and access each
// backing (or each of its levels and layers) was last left in, and finds or
// makes the views of the current backing. The texture cache constructs
// images in its slot vector and names them by slot id.
//
// Threads: no lock of its own; the texture cache's lock and the order of
// draw preparation serialise access.
#pragma once

#include <atomic>
#include <list>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/container/static_vector.hpp>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace Vulkan {
class Instance;
class Runtime;
struct Allocation;
class MemoryAllocator;
} // namespace Vulkan

namespace VideoCore {

struct SubresourceRange {
    struct Base {
        u32 level = 0;
        u32 layer = 0;
    };
    struct Extent {
        u32 levels = 1;
        u32 layers = 1;
    };

    Base base;
    Extent extent;

    bool operator==(const SubresourceRange&) const = default;
};

// Image::flags. The three low bits together are the dirty state: any set
// means the next refresh looks at guest memory.
enum ImageFlagBits : u32 {
    MaybeCpuDirty = 1 << 0, // a CPU write hit one of its pages, maybe not its range
    CpuDirty = 1 << 1,      // a CPU write hit its range
    GpuDirty = 1 << 2,      // GPU-side writes overwrote its guest memory
    GpuModified = 1 << 3,   // the GPU wrote it: a target, storage, clear or copy
    Registered = 1 << 6,    // in the page table
    Picked = 1 << 7,        // visited by the current page-table walk
    Aliased = 1 << 8,       // shares its guest address with another image
};
constexpr u32 ImageDirtyBits = MaybeCpuDirty | CpuDirty | GpuDirty;

// Per-draw binding marks; the rasterizer clears them after every draw.
struct ImageBinding {
    u32 texture_bound : 1 = 0;
    u32 target_bound : 1 = 0;
    u32 needs_rebind : 1 = 0;        // replaced by a larger image while bound
    u32 written_while_bound : 1 = 0; // bound again, as a shader-written resource
};

// Roles the image has served; bits are only added.
struct ImageUsage {
    u32 texture : 1 = 0;
    u32 storage : 1 = 0;
    u32 render_target : 1 = 0;
    u32 depth_target : 1 = 0;
    u32 video_out : 1 = 0;
};

// Owner of one Vulkan image and its memory, and of the create info it was
// made with. Empty (no image) until Create succeeds.
class UniqueImage {
public:
    UniqueImage(vk::Device device, Vulkan::MemoryAllocator* allocator);
    ~UniqueImage();
    UniqueImage(UniqueImage&& other) noexcept;
    UniqueImage& operator=(UniqueImage&& other) noexcept;
    UniqueImage(const UniqueImage&) = delete;
    UniqueImage& operator=(const UniqueImage&) = delete;

    // Creates the image with memory within the device's budget. On failure
    // logs the critical "Failed allocating image" line and stays empty.
    // Calling it on a wrapper that holds an image is a broken invariant.
    void Create(const vk::ImageCreateInfo& image_ci);
    // Destroys the image and its memory; the wrapper is empty afterwards.
    void Destroy();

    vk::Image Handle() const {
        return image;
    }
    const vk::ImageCreateInfo& CreateInfo() const {
        return image_ci;
    }
    // Bytes of the allocation, as the allocator reports them.
    u64 AllocationSize() const {
        return allocation_size;
    }

private:
    vk::Device device;
    Vulkan::MemoryAllocator* allocator;
    Vulkan::Allocation* allocation = nullptr;
    vk::Image image;
    vk::ImageCreateInfo image_ci{};
    u64 allocation_size = 0;
};

using BarrierList = boost::container::small_vector<vk::ImageMemoryBarrier2, 32>;

class Image {
public:
    // Layout, stage and access an image or subresource was last left in.
    struct State {
        vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eAllCommands;
        vk::AccessFlags2 access{};
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
    };

    // The Vulkan image standing for the surface at one guest sample count.
    struct BackingImage {
        BackingImage(vk::Device device, Vulkan::MemoryAllocator* allocator)
            : image{device, allocator} {}

        UniqueImage image;
        State state;
        // Empty while the image moves as a whole; else one entry per level
        // and layer, at level * info.layers + layer.
        std::vector<State> subresource_states;
        boost::container::small_vector<ImageViewInfo, 4> view_infos;
        boost::container::small_vector<Common::SlotId, 4> view_ids; // beside view_infos
        u32 last_view_index = 0;
        u32 num_samples = 1; // the guest's count; the Vulkan image may have fewer
    };

    // Builds the image and its first backing. A description of undefined
    // format (or a refused one) gets no Vulkan image, uid or backing; one
    // whose memory cannot be allocated keeps its uid but no backing either.
    Image(const Vulkan::Instance& instance, Vulkan::Runtime& runtime,
          Common::SlotVector<ImageView>& image_views, const ImageInfo& info);
    ~Image();
    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) = delete;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Whether a Vulkan image stands for the surface.
    bool HasVulkanImage() const {
        return backing != nullptr;
    }

    // Appends the barriers that move the current backing (all of it, or
    // `range` of it) from its recorded state to the given one, and records
    // that state. Records no command. The range must lie within the image.
    void GetBarriers(BarrierList& barriers, vk::ImageLayout layout, vk::AccessFlags2 access,
                     vk::PipelineStageFlags2 stage, const std::optional<SubresourceRange>& range);

    // The view of the current backing that `view_info` describes, made on a
    // miss. With `ensure_guest_samples` the image first moves to a backing
    // as multisampled as the guest's surface. Valid until the view store grows.
    ImageView& FindView(const ImageViewInfo& view_info, bool ensure_guest_samples);

    // Ids given to images with a defined format, from 1, never repeated.
    static std::atomic<u64> global_image_uid;

    u32 flags = ImageDirtyBits;
    ImageBinding binding{};
    ImageUsage usage{};
    u8 has_scene_proxy = 0;
    u64 track_addr = 0;
    u64 track_addr_end = 0;
    u64 guest_range_begin = 0;
    u64 guest_range_end = 0;
    BackingImage* backing = nullptr;
    u64 tick_accessed_last = ~u64{0};
    u64 last_gpu_tick = 0;
    Common::SlotId depth_owner_id{};
    u64 depth_owner_uid = 0;
    u64 uid = 0;
    u64 alias_version = 0;
    ImageInfo info;
    Vulkan::Runtime& runtime;
    Common::SlotVector<ImageView>& image_views;
    vk::ImageAspectFlags aspect_mask = vk::ImageAspectFlagBits::eColor;
    vk::SampleCountFlags supported_samples = vk::SampleCountFlagBits::e1;
    vk::ImageUsageFlags usage_flags{};
    vk::FormatFeatureFlags2 format_features{};
    // Nodes, so that `backing` stays put as backings are added and the image
    // moves; no allocation until the first backing.
    std::list<BackingImage> backing_images;
    boost::container::static_vector<u64, MaxImageLevels> mip_hashes;
    u64 lru_id = 0;
    u64 hash = 0;
};

// The copy of all layers of level `level` between the image and its bytes in
// guest layout, with the buffer offset relative to the surface's start.
vk::BufferImageCopy GuestLevelCopy(const Image& image, u32 level);

} // namespace VideoCore
