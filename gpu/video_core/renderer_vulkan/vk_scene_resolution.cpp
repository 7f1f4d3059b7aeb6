// Which images get scene proxies, the proxies and their views, and how the
// proxies' states follow the uses of proxy and native image.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/assert.h"
#include "core/runtime.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace vk_scene_resolution {

using Core::DisabledOptimization;
using Core::IsOptimizationDisabled;

// An image gets a proxy only when its size matches one of these two pairs exactly; anything else,
// such as 1920 x 1088, stays native.
constexpr u32 FullWidth = 1920;
constexpr u32 FullHeight = 1080;
constexpr u32 HalfWidth = 960;
constexpr u32 HalfHeight = 540;
// Levels a key can hold.
constexpr u32 MaxProxyLevels = 1u << SceneTargets::LevelBits;
// Accesses after which the native level holds newer contents than its proxy.
constexpr vk::AccessFlags2 NativeWriteAccess =
    vk::AccessFlagBits2::eShaderWrite | vk::AccessFlagBits2::eColorAttachmentWrite |
    vk::AccessFlagBits2::eDepthStencilAttachmentWrite | vk::AccessFlagBits2::eTransferWrite |
    vk::AccessFlagBits2::eMemoryWrite;
// SetSize calls with an unchanged size between two sweeps of gone images.
constexpr u32 GoneEntrySweepCalls = 64;

// Decided by the image's guest properties, not by the Vulkan format of its backing.
inline bool IsDepth(const VideoCore::Image& image) {
    return image.info.properties.depth != 0;
}

// Looks at the first character alone, so "1" and "10" both switch it on; unset or empty means off.
// The constructor stores the answer, so changing the variable later has no effect on a live
// object.
inline bool StencilBitsWanted() {
    const char* value = std::getenv("ZYRN_SCENE_STENCIL_BITS");
    return value != nullptr && value[0] == '1';
}

} // namespace vk_scene_resolution

using namespace vk_scene_resolution;

// Delegates to the other constructor with a lookup over the cache's slots. The lambda holds a
// reference, so the texture cache has to outlive every lookup made through this object.
SceneTargets::SceneTargets(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                           VideoCore::TextureCache& texture_cache)
    : SceneTargets{instance_, scheduler_, runtime_,
                   [&texture_cache](Common::SlotId slot, u64 uid) -> VideoCore::Image* {
                       // Has to come before GetImage, since entries remember slots that may have
                       // been freed since.
                       if (!texture_cache.IsImageAllocated(slot)) {
                           return nullptr;
                       }
                       VideoCore::Image& image = texture_cache.GetImage(slot);
                       // A freed slot can be taken by a different image, so the slot alone does
                       // not identify one. Callers that have just been handed a slot pass 0 and
                       // accept whatever lives there; entries pass the uid they were made with.
                       if (uid != 0 && image.uid != uid) {
                           return nullptr;
                       }
                       // Every successful lookup touches the image, including those made by
                       // ResolveAll and ReleaseGoneEntries.
                       texture_cache.TouchImage(image);
                       return &image;
                   }} {}

SceneTargets::SceneTargets(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                           ImageLookup lookup_image_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_},
      lookup_image{std::move(lookup_image_)}, stencil_bits{StencilBitsWanted()} {
    // Registered last: a failure before leaves the runtime as it was.
    CreateResampleResources();
    runtime.scene_targets = this;
}

// The wait comes first because recorded commands may still use the proxies, views and pipelines
// released below. Clearing the runtime's pointer keeps it from calling into a destroyed object.
SceneTargets::~SceneTargets() {
    scheduler.Finish();
    runtime.scene_targets = nullptr;
    pipelines.clear();
    pipeline_layout.reset();
    set_layout.reset();
    vertex_module.reset();
    depth_module.reset();
    stencil_export_module.reset();
    stencil_bits_module.reset();
    format_features.clear();
    proxied_images.clear();
    entries.clear();
}

// Both raster dimensions must be even so that half of them is exact: 2560 x 1440 gives 1280 x 720,
// while with 1365 x 768 the 960 x 540 images stay native. The answer depends on raster_size, so it
// can change after SetSize.
bool SceneTargets::HalfSize(const VideoCore::Image& image) const {
    return image.info.size.width == HalfWidth && image.info.size.height == HalfHeight &&
           raster_size.width % 2 == 0 && raster_size.height % 2 == 0 &&
           !IsOptimizationDisabled(DisabledOptimization::HalfSizeSceneProxies);
}

// Accepts single-sampled, uncompressed 2D images of one layer whose contents can be copied both
// ways. With one level, a blit or the resampling draw will do; a mip chain is accepted just for
// half-size colour images that can be blitted.
bool SceneTargets::Eligible(const VideoCore::Image& image) {
    const VideoCore::ImageInfo& info = image.info;
    const bool full = info.size.width == FullWidth && info.size.height == FullHeight;
    if (!full && !HalfSize(image)) {
        return false;
    }
    if (info.size.depth != 1 || info.layers != 1 || info.samples != 1 ||
        info.properties.block_compressed) {
        return false;
    }
    // The guest info alone is not enough: the host image may be missing, or have another sample
    // count than the guest asked for.
    if (image.backing == nullptr ||
        image.backing->image.CreateInfo().samples != vk::SampleCountFlagBits::e1) {
        return false;
    }
    const vk::Format format = image.backing->image.CreateInfo().format;
    if (info.levels == 1) {
        return Blittable(format) || ShaderResampled(image);
    }
    // LevelBits is 4, so up to 16 levels fit into a key. A full-size image with more than one
    // level is refused here.
    return !full && !IsDepth(image) && info.levels <= MaxProxyLevels && Blittable(format);
}

bool SceneTargets::EligibleScene(const VideoCore::Image& image) {
    return image.info.size.width == FullWidth && image.info.size.height == FullHeight &&
           Eligible(image);
}

// With a raster of 2560 x 1440, level 2 of a 960 x 540 image starts from 1280 x 720 and yields 320
// x 180, packed as 180 << 32 | 320.
u64 SceneTargets::ProxySize(const VideoCore::Image& image, u32 level) const {
    u32 width = raster_size.width;
    u32 height = raster_size.height;
    if (HalfSize(image)) {
        width /= 2;
        height /= 2;
    }
    const auto shifted = [level](u32 value) {
        // Shifting a 32-bit value by 32 or more is undefined, hence the early 1. The floor of 1
        // keeps small levels valid: 720 >> 10 is 0 and becomes 1.
        return level >= 32 ? 1u : std::max<u32>(1, value >> level);
    };
    return u64{shifted(width)} | u64{shifted(height)} << 32;
}

// Core formats have small enum values and go through the arrays; extension formats have values far
// above 255 and go through the map.
vk::FormatFeatureFlags SceneTargets::Features(vk::Format format) {
    const auto value = static_cast<u32>(format);
    if (value < feature_cache.size()) {
        // A separate flag is needed because 0 is a valid answer, for a format without any
        // optimal-tiling feature.
        if (feature_known[value]) {
            return vk::FormatFeatureFlags{feature_cache[value]};
        }
    } else if (const auto found = format_features.find(format); found != format_features.end()) {
        return found->second;
    }
    const vk::FormatFeatureFlags features =
        instance.GetPhysicalDevice().getFormatProperties(format).optimalTilingFeatures;
    if (value < feature_cache.size()) {
        feature_cache[value] = static_cast<u32>(features);
        feature_known[value] = true;
    } else {
        format_features.emplace(format, features);
    }
    return features;
}

bool SceneTargets::Blittable(vk::Format format) {
    constexpr vk::FormatFeatureFlags blit =
        vk::FormatFeatureFlagBits::eBlitSrc | vk::FormatFeatureFlagBits::eBlitDst;
    // Both bits are required because copies run in both directions: native into proxy, and proxy
    // back into native.
    return (Features(format) & blit) == blit;
}

// Applies to depth images only. Eligible uses it to admit depth formats that the device cannot
// blit.
bool SceneTargets::ShaderResampled(const VideoCore::Image& image) {
    if (!IsDepth(image) || image.backing == nullptr) {
        return false;
    }
    const vk::Format format = image.backing->image.CreateInfo().format;
    // A depth format that can be blitted takes the blit, unless stencil_bits forces the draw.
    if (Blittable(format) && !stencil_bits) {
        return false;
    }
    constexpr vk::FormatFeatureFlags drawn =
        vk::FormatFeatureFlagBits::eSampledImage | vk::FormatFeatureFlagBits::eDepthStencilAttachment;
    // The draw samples its source and writes its destination as a depth-stencil attachment, and
    // either image can be in either role.
    if ((Features(format) & drawn) != drawn) {
        return false;
    }
    if (!(image.aspect_mask & vk::ImageAspectFlagBits::eStencil)) {
        return true;
    }
    // A fragment shader can write a stencil value directly only with stencil export; otherwise
    // stencil has to be drawn bit by bit, which stencil_bits turns on.
    return instance.IsShaderStencilExportSupported() || stencil_bits;
}

bool SceneTargets::ProxyCurrent(const VideoCore::Image& image, u32 level, u32 level_count) const {
    // While a copy runs, the native image itself has to be used. A proxy has a single level, so a
    // view of several cannot be served from it, and depth images are not sampled through this
    // path.
    if (copying || image.has_scene_proxy == 0 || level_count != 1 || IsDepth(image)) {
        return false;
    }
    // The level comes from the game: past the image's levels it would name
    // another image's key.
    if (level >= std::min(image.info.levels, MaxProxyLevels)) {
        // For example, uid 4 with level 16 gives 64 | 16 = 80, which is also the key of uid 5 with
        // level 0.
        return false;
    }
    // A plain lookup: asking whether a proxy can be sampled neither makes nor fills one.
    const auto found = entries.find(Key(image.uid, level));
    return found != entries.end() && found->second->current;
}

// Reached from Get when no recent slot has the key. A new entry starts with `current` false, which
// makes Get fill it right after. Entries are held by pointer, so references to them stay valid
// when the map moves its elements.
SceneTargets::Entry& SceneTargets::FindOrMake(VideoCore::Image& image, Common::SlotId slot,
                                              u32 level, u64 key) {
    auto [node, inserted] = entries.try_emplace(key);
    image.has_scene_proxy = 1;
    std::unique_ptr<Entry>& owned = node.value();
    if (!owned) {
        owned = std::make_unique<Entry>(slot, image.uid, level, instance.GetDevice(),
                                        instance.GetAllocator());
        // The proxy inherits the native format, usage and remaining parameters; only the extension
        // chain, the extent and the level count differ.
        vk::ImageCreateInfo create = image.backing->image.CreateInfo();
        create.pNext = nullptr;
        const u64 size = ProxySize(image, level);
        create.extent = vk::Extent3D{static_cast<u32>(size), static_cast<u32>(size >> 32), 1};
        create.mipLevels = 1;
        owned->proxy.Create(create);
        ASSERT_MSG(owned->proxy.Handle(), "Failed allocating a scene proxy of {}x{}",
                   create.extent.width, create.extent.height);
        // Keyed by image, not by level, so further levels of the same image add nothing.
        proxied_images.insert(image.uid);
    }
    // The slots form a ring of 8: the ninth write replaces the first. Get searches them before
    // calling here, so a key is not stored twice.
    recent[recent_next % recent.size()] = {key, owned.get()};
    ++recent_next;
    return *owned;
}

vk::ImageView SceneTargets::View(Entry& entry, const VideoCore::Image& image,
                                 const VideoCore::ImageViewInfo& view_info) {
    // Compares the whole view info, so views that differ in any compared field are kept apart,
    // even though they all cover the proxy's one level.
    for (const Entry::View& made : entry.views) {
        if (made.info == view_info) {
            return *made.view;
        }
    }
    const vk::ImageCreateInfo& proxy_ci = entry.proxy.CreateInfo();
    vk::Format format = proxy_ci.format;
    vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor;
    if (IsDepth(image)) {
        // `storage` doubles as the mark of an attachment view, set by Attachment. Such a view
        // needs all aspects, whereas a sampled view may name just one of depth and stencil, and
        // depth is taken.
        aspect = view_info.storage ? image.aspect_mask
                                   : vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth};
    } else {
        // As the native image's views: a format the device lacks has its stand-in.
        format = instance.GetSupportedFormat(view_info.format, image.format_features);
    }
    // The proxy may carry storage usage that the view's format lacks.
    vk::ImageUsageFlags usage = proxy_ci.usage;
    // Without an explicit usage the view would inherit all of the image's usage, and Vulkan
    // rejects a view whose format does not support its usage.
    if (!instance.IsFormatSupported(format, vk::FormatFeatureFlagBits2::eStorageImage)) {
        usage &= ~vk::ImageUsageFlags{vk::ImageUsageFlagBits::eStorage};
    }
    const vk::ImageViewUsageCreateInfo usage_info{usage};
    // The range is level 0 whatever base level the view info names, because the proxy of level 3,
    // say, is an image of its own with one level.
    const vk::ImageViewCreateInfo create{{},
                                         entry.proxy.Handle(),
                                         vk::ImageViewType::e2D,
                                         format,
                                         view_info.mapping,
                                         vk::ImageSubresourceRange{aspect, 0, 1, 0, 1},
                                         &usage_info};
    auto [result, view] = instance.GetDevice().createImageViewUnique(create);
    Check(result);
    return *entry.views.emplace_back(view_info, std::move(view)).view;
}

// The source side covers all commands and all memory access, so callers need not know how the
// proxy was last used.
void SceneTargets::Transition(Entry& entry, vk::ImageAspectFlags aspect, vk::ImageLayout layout,
                              vk::PipelineStageFlags2 stages, vk::AccessFlags2 access) {
    // Image layout barriers like this one do not belong inside a rendering pass, so an open pass
    // is closed first.
    scheduler.EndRendering();
    const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                          vk::AccessFlagBits2::eMemoryRead |
                                              vk::AccessFlagBits2::eMemoryWrite,
                                          stages,
                                          access,
                                          entry.layout,
                                          layout,
                                          0,
                                          0,
                                          entry.proxy.Handle(),
                                          vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}};
    // The barrier is captured by value because the command may run after this function has
    // returned.
    scheduler.Record([barrier](vk::CommandBuffer cmdbuf) {
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &barrier});
    });
    // Updated on recording, not on execution, so the next barrier starts from the layout this one
    // leaves.
    entry.layout = layout;
}

SceneTargets::ProxyAttachment SceneTargets::Attachment(Common::SlotId slot,
                                                       const VideoCore::ImageViewInfo& view_info) {
    VideoCore::Image& image = *lookup_image(slot, 0);
    // Get fills a stale proxy from the native level first, so a pass that loads its target finds
    // the existing picture.
    Entry& entry = Get(slot, view_info.base_level);
    if (IsDepth(image)) {
        // Skipping the transition when the layout already fits also avoids ending the current
        // rendering, so successive draws to the same target can share a pass.
        if (entry.layout != vk::ImageLayout::eDepthStencilAttachmentOptimal) {
            Transition(entry, image.aspect_mask, vk::ImageLayout::eDepthStencilAttachmentOptimal,
                       DepthTestStages, DepthAttachmentAccess);
        }
    } else if (entry.layout != vk::ImageLayout::eColorAttachmentOptimal) {
        Transition(entry, image.aspect_mask, vk::ImageLayout::eColorAttachmentOptimal,
                   vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                   vk::AccessFlagBits2::eColorAttachmentRead |
                       vk::AccessFlagBits2::eColorAttachmentWrite);
    }
    // The pass about to run renders into the proxy.
    entry.current = true;
    // From here on the native level is behind, and the next NativeAccess or ResolveAll copies the
    // proxy back.
    entry.dirty = true;
    VideoCore::ImageViewInfo written = view_info;
    // Selects the attachment variant in View, which covers depth and stencil together; it also
    // keeps this view apart from a sampled one with the same info.
    written.storage = true;
    const vk::ImageView view = View(entry, image, written);
    return {entry.proxy.Handle(), view, entry.layout, entry.proxy.CreateInfo().usage};
}

// Leaves `dirty` alone, so it suits reads: a write made through the returned view would not be
// copied back to the native image.
SceneTargets::ProxyView SceneTargets::Read(Common::SlotId slot,
                                           const VideoCore::ImageViewInfo& view_info,
                                           vk::PipelineStageFlags2 stages,
                                           vk::AccessFlags2 access) {
    VideoCore::Image& image = *lookup_image(slot, 0);
    Entry& entry = Get(slot, 0);
    // Recorded even when the proxy is already in GENERAL, since earlier writes must still be made
    // visible to the new stages.
    Transition(entry, image.aspect_mask, vk::ImageLayout::eGeneral, stages, access);
    const vk::ImageView view = View(entry, image, view_info);
    return {entry.proxy.Handle(), view, vk::ImageLayout::eGeneral, entry.proxy.CreateInfo().usage};
}

SceneTargets::Proxy SceneTargets::SampleProxy(VideoCore::Image& image,
                                              const VideoCore::ImageViewInfo& view_info) {
    // A proxy that is missing or stale is not filled here; `found` stays false and the caller has
    // to use the native image.
    if (!ProxyCurrent(image, view_info.base_level, view_info.level_count)) {
        return {};
    }
    // The lookup cannot miss, as ProxyCurrent has just found the same key.
    Entry& entry = *entries.find(Key(image.uid, view_info.base_level))->second;
    Proxy proxy{};
    proxy.layout = PrepareSample(image, view_info.base_level);
    proxy.image = entry.proxy.Handle();
    proxy.view = View(entry, image, view_info);
    proxy.usage = entry.proxy.CreateInfo().usage;
    proxy.found = true;
    return proxy;
}

vk::ImageLayout SceneTargets::PrepareSample(VideoCore::Image& image, u32 level) {
    const auto found = entries.find(Key(image.uid, level));
    ASSERT_MSG(found != entries.end(), "No scene proxy of level {} to sample", level);
    Entry& entry = *found->second;
    // The barrier names all three shader stages, so once it is recorded, later sampling from any
    // of them needs no further one.
    if (entry.layout != vk::ImageLayout::eShaderReadOnlyOptimal) {
        Transition(entry, image.aspect_mask, vk::ImageLayout::eShaderReadOnlyOptimal,
                   vk::PipelineStageFlagBits2::eVertexShader |
                       vk::PipelineStageFlagBits2::eFragmentShader |
                       vk::PipelineStageFlagBits2::eComputeShader,
                   vk::AccessFlagBits2::eShaderSampledRead);
    }
    return vk::ImageLayout::eShaderReadOnlyOptimal;
}

// Reached through NativeAccess, which filters out images without proxies and calls made while a
// copy runs.
void SceneTargets::BringNativeUpToDate(VideoCore::Image& image, vk::AccessFlags2 access) {
    const u32 levels = std::min(image.info.levels, MaxProxyLevels);
    for (u32 level = 0; level < levels; ++level) {
        const auto found = entries.find(Key(image.uid, level));
        if (found == entries.end()) {
            continue;
        }
        Entry& entry = *found->second;
        // Resolved ahead of a write as well, because the write may cover only part of the level
        // and the rest must hold the newest picture.
        if (entry.dirty) {
            Copy(entry, image, true);
        }
        // Both flags are cleared together, which keeps the rule that a dirty proxy is also
        // current.
        if (access & NativeWriteAccess) {
            // Refilled at the next use of the proxy.
            entry.current = false;
            entry.dirty = false;
        }
    }
}

// The entries stay in the map, so this can be called without dropping any proxy.
void SceneTargets::ResolveAll() {
    for (const auto& [key, entry] : entries) {
        if (!entry->dirty) {
            continue;
        }
        // The slot may be empty by now, or hold another image.
        if (VideoCore::Image* const image = lookup_image(entry->slot, entry->uid)) {
            Copy(*entry, *image, true);
        }
    }
}

// Moves the entries out of the map first and destroys them later, so lookups stop finding them at
// once while their images live on for the GPU.
void SceneTargets::ReleaseGoneEntries() {
    std::vector<std::unique_ptr<Entry>> gone;
    for (auto node = entries.begin(); node != entries.end();) {
        if (lookup_image(node->second->slot, node->second->uid) != nullptr) {
            ++node;
            continue;
        }
        // Taken out before the erase, which would otherwise destroy the proxy on the spot.
        gone.push_back(std::move(node.value()));
        node = entries.erase(node);
    }
    if (gone.empty()) {
        return;
    }
    for (const std::unique_ptr<Entry>& entry : gone) {
        proxied_images.erase(entry->uid);
        for (Recent& slot : recent) {
            // A recent slot holds a raw pointer, which would dangle once the entry is destroyed.
            if (slot.entry == entry.get()) {
                slot = {};
            }
        }
    }
    // Commands recorded so far may still use the proxies.
    scheduler.PushPendingOperation([gone = std::move(gone)]() mutable { gone.clear(); });
}

bool SceneTargets::SetSize(SceneResolution::Size size) {
    if (size == raster_size) {
        // The sweep runs on the 64th, 128th and so on of these calls; a call that changes the size
        // does not count.
        if (++size_calls % GoneEntrySweepCalls == 0) {
            ReleaseGoneEntries();
        }
        return false;
    }
    // Nothing rendered at the old size is lost.
    ResolveAll();
    // Runs the copies just recorded and waits for them, so the entries can be destroyed directly,
    // without a pending operation.
    scheduler.Finish();
    // Images keep has_scene_proxy set. That costs just a lookup that finds nothing, until a pass
    // asks for the level again and FindOrMake builds a proxy at the new size.
    entries.clear();
    proxied_images.clear();
    raster_size = size;
    ++generation;
    // The slots still point at the entries destroyed above, and Get would return them for a
    // matching key.
    recent.fill({});
    std::printf("Scene resolution: raster %ux%u, half-resolution targets %ux%u, UI 1920x1080 "
                "(live)\n",
                size.width, size.height, size.width >> 1, size.height >> 1);
    std::fflush(stdout);
    return true;
}

} // namespace Vulkan
