// Vulkan::SceneTargets: lets the scene be rasterized at another size than the
// game's 1920 x 1080 (and 960 x 540) targets without changing the images the
// guest and the texture cache see. Each eligible image level that is asked
// for gets a proxy image at the raster size; passes render into the proxy,
// shaders sample it while it holds the newest picture, and every other use
// of the native image first receives the proxy's newer contents, resampled.
//
// Threads: no lock; every call comes from the thread that records the
// rasterizer's commands (Runtime::Transit calls NativeAccess on it too).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include "common/assert.h"
#include "common/slot_vector.h"
#include "common/types.h"
#include "common/unique_function.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {
class TextureCache;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class Runtime;
class Scheduler;

namespace SceneResolution {
// The size the scene is rasterized at, in pixels.
struct Size {
    u32 width;
    u32 height;

    bool operator==(const Size&) const = default;
};
} // namespace SceneResolution

class SceneTargets {
public:
    // The image in `slot` when the slot holds a live image whose unique id is
    // `uid` (any id for 0); null otherwise.
    using ImageLookup = Common::UniqueFunction<VideoCore::Image*, Common::SlotId, u64>;

    // A proxy as a pass or a shader is to use it.
    struct ProxyView {
        vk::Image image;
        vk::ImageView view;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined; // after the call
        vk::ImageUsageFlags usage;
    };
    using ProxyAttachment = ProxyView;
    // The answer of SampleProxy: nothing unless `found`.
    struct Proxy : ProxyView {
        bool found = false;
    };

    // The proxy of one image level and what it holds.
    struct Entry {
        Entry(Common::SlotId slot_, u64 uid_, u32 level_, vk::Device device,
              MemoryAllocator* allocator)
            : slot{slot_}, uid{uid_}, level{level_}, proxy{device, allocator} {}

        struct View {
            VideoCore::ImageViewInfo info;
            vk::UniqueImageView view;
        };

        Common::SlotId slot;
        u64 uid;
        u32 level;
        VideoCore::UniqueImage proxy;
        std::vector<View> views; // destroyed before the proxy
        vk::ImageLayout layout = vk::ImageLayout::eUndefined; // as recorded so far
        bool current = false; // holds the newest contents of the level
        bool dirty = false;   // newer than the native level; never without `current`
    };

    // Over the texture cache's image slots.
    SceneTargets(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                 VideoCore::TextureCache& texture_cache);
    SceneTargets(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                 ImageLookup lookup_image);
    // Waits for the GPU; dirty proxies are not resolved.
    ~SceneTargets();
    SceneTargets(const SceneTargets&) = delete;
    SceneTargets& operator=(const SceneTargets&) = delete;

    // The image may get proxies.
    bool Eligible(const VideoCore::Image& image);
    // An eligible full-size scene target.
    bool EligibleScene(const VideoCore::Image& image);
    // The proxy size of the image's `level`: width in bits 0-31, height above.
    u64 ProxySize(const VideoCore::Image& image, u32 level) const;
    // The device's optimal-tiling features of `format`, asked once.
    vk::FormatFeatureFlags Features(vk::Format format);
    // Copies of the format go by blit.
    bool Blittable(vk::Format format);
    // Copies of the image go by the resampling draw.
    bool ShaderResampled(const VideoCore::Image& image);
    // A sampled view of `level_count` levels from `level` may read the proxy.
    bool ProxyCurrent(const VideoCore::Image& image, u32 level, u32 level_count) const;

    // The entry of the level, made and filled from the native level as needed.
    // The slot holds a live image. A pass asks for the same few targets again
    // and again: the recent slots answer before the map is hashed.
    Entry& Get(Common::SlotId slot, u32 level) {
        VideoCore::Image* const image = lookup_image(slot, 0);
        ASSERT(image != nullptr);
        const u64 key = Key(image->uid, level);
        Entry* entry = nullptr;
        for (const Recent& recent_entry : recent) {
            if (recent_entry.entry != nullptr && recent_entry.key == key) {
                entry = recent_entry.entry;
                break;
            }
        }
        if (entry == nullptr) [[unlikely]] {
            entry = &FindOrMake(*image, slot, level, key);
        }
        if (!entry->current) [[unlikely]] {
            Copy(*entry, *image, false);
        }
        return *entry;
    }
    // What to render into instead of the view's base level; the proxy is ahead after it.
    ProxyAttachment Attachment(Common::SlotId slot, const VideoCore::ImageViewInfo& view_info);
    // The level-0 proxy, whatever the view's level, in GENERAL and visible to
    // `stages` and `access`.
    ProxyView Read(Common::SlotId slot, const VideoCore::ImageViewInfo& view_info,
                   vk::PipelineStageFlags2 stages, vk::AccessFlags2 access);
    // The proxy to sample instead of the image, when it is current.
    Proxy SampleProxy(VideoCore::Image& image, const VideoCore::ImageViewInfo& view_info);
    // The layout to sample an existing proxy of the level in, recorded as needed.
    vk::ImageLayout PrepareSample(VideoCore::Image& image, u32 level);
    // The proxy's view for `view_info`, made once.
    vk::ImageView View(Entry& entry, const VideoCore::Image& image,
                       const VideoCore::ImageViewInfo& view_info);
    // Records a barrier moving the proxy to `layout`, even when it is there.
    void Transition(Entry& entry, vk::ImageAspectFlags aspect, vk::ImageLayout layout,
                    vk::PipelineStageFlags2 stages, vk::AccessFlags2 access);

    // Called before every transition of a native image: on return the image
    // holds the newest contents, and a write leaves its proxies stale.
    void NativeAccess(VideoCore::Image& image, vk::AccessFlags2 access) {
        if (copying || image.has_scene_proxy == 0) {
            return;
        }
        BringNativeUpToDate(image, access);
    }
    // Resolves every ahead proxy whose image is still there.
    void ResolveAll();
    // A new raster size drops every proxy, after resolving; false when it is
    // the size already.
    bool SetSize(SceneResolution::Size size);

    // Records the copy of the entry's level: native into proxy, or back with `resolve`.
    void Copy(Entry& entry, VideoCore::Image& image, bool resolve);
    // Records the resampling draw from level 0 of `source` into level 0 of
    // `destination` (in SHADER_READ_ONLY_OPTIMAL and DEPTH_STENCIL_ATTACHMENT_OPTIMAL).
    void Resample(vk::Image source, vk::Image destination, const VideoCore::Image& image,
                  vk::Extent2D extent);
    // The resampling pipeline of the format, made on first use.
    vk::Pipeline ResamplePipeline(vk::Format format, bool stencil);

    // Scene debugging for the current frame: every copy prints a line.
    bool debug_frame = false;

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;

    ImageLookup lookup_image;
    SceneResolution::Size raster_size{1920, 1080};
    // By Key.
    tsl::robin_map<u64, std::unique_ptr<Entry>> entries;
    // Unique ids of images with a proxy since the last size change; their
    // textures are bound on the recording thread only.
    tsl::robin_set<u64> proxied_images;
    bool copying = false; // a copy between proxy and native runs
    bool stencil_bits;    // ZYRN_SCENE_STENCIL_BITS: stencil one bit per draw
    u64 generation = 0;   // incremented by every size change

    tsl::robin_map<vk::Format, vk::FormatFeatureFlags> format_features; // values from 256
    std::array<u32, 256> feature_cache{};
    std::array<bool, 256> feature_known{};

    struct Recent {
        u64 key;
        Entry* entry; // null when empty
    };
    std::array<Recent, 8> recent{};
    u32 recent_next = 0; // slots written so far

    struct Pipeline {
        vk::Format format;
        bool stencil;
        vk::UniquePipeline pipeline;
    };
    vk::UniqueShaderModule vertex_module;
    vk::UniqueShaderModule depth_module;
    vk::UniqueShaderModule stencil_export_module; // exactly one of these two exists
    vk::UniqueShaderModule stencil_bits_module;
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    std::vector<Pipeline> pipelines;

    u32 size_calls = 0; // SetSize calls with the current size, for the sweep of gone images

    // The key of an image's level in `entries`.
    static constexpr u64 Key(u64 uid, u32 level) {
        return level | uid << LevelBits;
    }
    static constexpr u32 LevelBits = 4;

private:
    // How a depth proxy or native image is used as an attachment.
    static constexpr vk::PipelineStageFlags2 DepthTestStages =
        vk::PipelineStageFlagBits2::eEarlyFragmentTests |
        vk::PipelineStageFlagBits2::eLateFragmentTests;
    static constexpr vk::AccessFlags2 DepthAttachmentAccess =
        vk::AccessFlagBits2::eDepthStencilAttachmentRead |
        vk::AccessFlagBits2::eDepthStencilAttachmentWrite;

    void BringNativeUpToDate(VideoCore::Image& image, vk::AccessFlags2 access);
    // Get past the recent slots: the entry of the map, made when missing.
    Entry& FindOrMake(VideoCore::Image& image, Common::SlotId slot, u32 level, u64 key);
    // Builds the resampling shader modules and layouts.
    void CreateResampleResources();
    // Releases, once the GPU is done with them, the entries whose image is gone.
    void ReleaseGoneEntries();
    // Half the raster size serves the image.
    bool HalfSize(const VideoCore::Image& image) const;
};

} // namespace Vulkan
