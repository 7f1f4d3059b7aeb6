// Texture and sampler binding: image resources become views of texture-cache
// images in the layouts the shaders need, through the image-description
// cache and recorded texture sets; sampler resources become cached samplers.
#include <algorithm>
#include <bit>
#include <cstdlib>

#include <xxhash.h>

#include "common/logging/log.h"
#include "core/runtime.h"
#include "shader_recompiler/image_bindings.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_prepared_snapshot.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_texture_rules.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {

namespace {

using Core::DisabledOptimization;
using Core::IsOptimizationDisabled;
using VideoCore::Image;
using BindingType = VideoCore::TextureCache::BindingType;

// Index into the draw register array, not a byte address. BindSamplers builds the border colour
// buffer from the register found there.
constexpr u32 TaBcBaseAddr = 0xA020;
// Scene targets at this size need no proxies.
constexpr u32 NativeSceneWidth = 1920;
constexpr u32 NativeSceneHeight = 1080;

// Written wherever an element has no usable image, so that each resource still fills its full
// number of descriptors. Vulkan accepts a null view in a descriptor only with the nullDescriptor
// feature enabled.
constexpr vk::DescriptorImageInfo NullImage{VK_NULL_HANDLE, VK_NULL_HANDLE,
                                            vk::ImageLayout::eGeneral};
constexpr vk::AccessFlags2 ShaderReadWrite =
    vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite;

bool WarnMetaTexture() {
    // The environment is read once, on the first call, and only the presence of the variable
    // counts: setting it to an empty value turns the warning on as well.
    static const bool warn = std::getenv("ZYRN_WARN_META_TEXTURE") != nullptr;
    return warn;
}

// Tells apart resources that read the same eight descriptor words in different ways. An array
// depth image that is only read gives 4 | 2 | 0 = 6. The mip mode is not part of the tag;
// ResolveTextureElements applies the level to a copy of the cached description instead.
u32 DescriptorTag(const Shader::ImageResource& resource) {
    return u32{resource.is_array} << 2 | u32{resource.is_depth} << 1 | u32{resource.is_written};
}

VideoCore::SubresourceRange ViewRange(const VideoCore::ImageViewInfo& info) {
    return {{info.base_level, info.base_layer}, {info.level_count, info.layer_count}};
}

bool ViewFits(const Image& image, const VideoCore::ImageViewInfo& view) {
    // The first operand of each sum is widened so that a huge base cannot wrap round to a small
    // number and pass. With 10 levels, base 8 and count 2 fit (10 <= 10), while count 3 does not.
    const bool fits = u64{view.base_level} + view.level_count <= image.info.levels &&
                      u64{view.base_layer} + view.layer_count <= image.info.layers;
    if (!fits) {
        LOG_WARNING(Render_Vulkan,
                    "Texture view of levels {}+{}, layers {}+{} lies outside its image of {} "
                    "levels and {} layers: bound as null",
                    view.base_level, view.level_count, view.base_layer, view.layer_count,
                    image.info.levels, image.info.layers);
    }
    return fits;
}

// The layout the image's backing is in at the start of `range`.
vk::ImageLayout CurrentLayout(const Image& image, const VideoCore::SubresourceRange& range) {
    const Image::BackingImage& backing = *image.backing;
    // An empty list means that the whole image shares one state; otherwise each level and layer
    // has its own.
    if (backing.subresource_states.empty()) {
        return backing.state.layout;
    }
    // States are stored level by level. In an image of 6 layers, level 2 and layer 3 give 2 * 6 +
    // 3 = 15. Only the first subresource is read, so the range should already be in one layout, as
    // it is after a transition over that range.
    return backing.subresource_states[range.base.level * image.info.layers + range.base.layer]
        .layout;
}

} // namespace

// Looks the descriptor up in a small two-way cache: the hash picks a set, then the full key and
// tag decide, so two descriptors with the same hash cost a miss and never a wrong hit. A miss
// rebuilds one entry in place. Returns null, with binding_refused set, when there is no entry left
// that may be overwritten.
VulkanRasterizer::ImageDescEntry*
VulkanRasterizer::CachedImageDescEntry(const AmdGpu::Image& image,
                                       const Shader::ImageResource& resource, u64 hash) {
    const auto key = std::bit_cast<std::array<u32, 8>>(image);
    const u32 tag = DescriptorTag(resource);
    // The mask picks a set evenly only if ImageDescSets is a power of two.
    std::array<ImageDescEntry, 2>& ways = image_desc_sets[hash & (ImageDescSets - 1)];
    // With the optimization disabled only the lookup is skipped. An entry is still built below,
    // because the caller works from it either way.
    if (!IsOptimizationDisabled(DisabledOptimization::ImageDescCache)) {
        for (ImageDescEntry& way : ways) {
            if (way.tag == tag && way.key == key) {
                way.age = ++desc_cache_uses;
                return &way;
            }
        }
    }
    // A way a pair of this bind still points at is kept.
    ImageDescEntry* victim = ways[1].age < ways[0].age ? &ways[1] : &ways[0];
    // Only entries reused in ResolveTextureElements carry the current serial, since those pairs
    // point at the entry's resolved description and view memo. Overwriting such an entry would
    // change an element that is resolved but not yet bound.
    if (victim->bind_serial == bind_serial) {
        ImageDescEntry* const other = victim == &ways[0] ? &ways[1] : &ways[0];
        if (other->bind_serial != bind_serial) {
            // Pairs hold pointers into this list too, so it must not grow past its capacity and
            // move its elements.
            victim = other;
        } else if (overflow_entries.size() == overflow_entries.capacity()) {
            binding_refused = true;
            return nullptr;
        } else {
            victim = &overflow_entries.emplace_back();
        }
    }
    victim->age = ++desc_cache_uses;
    victim->built = {VideoCore::ImageInfo{image, resource},
                     VideoCore::ImageViewInfo{image, resource},
                     resource.is_written ? BindingType::Storage : BindingType::Texture};
    victim->tag = tag;
    victim->key = key;
    // No lookup result belongs to the new descriptor yet. The all-ones generation keeps the reuse
    // path from matching until FindImage has run, and the view memo is dropped because it was made
    // for the previous key.
    victim->resolved_generation = ~u64{0};
    victim->view_memo = {};
    return victim;
}

// Turns one image resource into texture pairs, one for each descriptor element, and a single entry
// in element_counts. BindTextures later reads element_counts[i] for resource i, so a path that
// goes on must append exactly one count, null resources included. The paths that return without a
// count are those where a list has run out of room.
void VulkanRasterizer::ResolveTextureElements(const Shader::Info& info,
                                              const Shader::ImageResource& resource,
                                              const PreparedStage* prepared, u32 index,
                                              bool scene_sampling) {
    const AmdGpu::Image image =
        prepared != nullptr ? prepared->images[index] : resource.GetSharp(info);
    const u64 address = image.Address();
    if (WarnMetaTexture() && texture_cache.FindSurfaceMeta(address)) {
        LOG_WARNING(Render_Vulkan, "Unexpected metadata read by a shader (texture)");
    }
    const AmdGpu::DataFormat data_format = AmdGpu::RemapDataFormat(image.GetDataFormat());
    const AmdGpu::NumberFormat number_format =
        AmdGpu::RemapNumberFormat(image.GetNumberFormat(), image.GetDataFormat());
    // A null resource takes one element whatever its mip mode, and keeps element_counts in step
    // with the resource list.
    const auto add_null = [&] {
        Append(texture_pairs, TexturePair{.storage = resource.is_written});
        Append(element_counts, 1u);
    };
    // These two cases bind null without a message; the rejected descriptors below are logged.
    if (address == 0 || data_format == AmdGpu::DataFormat::FormatInvalid) {
        add_null();
        return;
    }
    if (address >= GuestAddressEnd || IsRejectedTextureFormat(data_format, number_format)) {
        LOG_WARNING(Render_Vulkan,
                    "Rejecting invalid T# address={:#x}, pitch={}, width={}, data_format={}, "
                    "num_format={}",
                    address, static_cast<u32>(image.pitch), static_cast<u32>(image.width),
                    static_cast<u32>(data_format), static_cast<u32>(number_format));
        add_null();
        return;
    }
    // A per-level descriptor whose last level lies below its base binds one
    // element, at the base level.
    const u32 count = Shader::ImageBindingCount(resource.mip_mode, image);
    // With a base level of 2, a Dynamic resource of three elements views levels 2, 3 and 4, one in
    // each. An Immediate resource with mip_level 1 views level 3 alone. A None resource keeps the
    // view as the descriptor built it, and only that kind may reuse a resolved entry.
    const bool per_level = resource.mip_mode == Shader::MipMode::Dynamic;
    const bool at_offset = resource.mip_mode == Shader::MipMode::Immediate;
    const bool single_view = resource.mip_mode == Shader::MipMode::None;
    const bool scene_redirect =
        scene_sampling && single_view && resource.access_flag == 0 && !resource.is_written;
    const u64 hash =
        prepared != nullptr ? prepared->image_hashes[index] : ImageDescriptorHash(image, resource);
    ImageDescEntry* const entry = CachedImageDescEntry(image, resource, hash);
    if (entry == nullptr) {
        return;
    }
    for (u32 k = 0; k < count; ++k) {
        TexturePair pair{.scene_redirect = scene_redirect, .storage = resource.is_written};
        // While the generation is unchanged, the image found last time still answers this
        // descriptor, so FindImage is skipped. The other mip modes alter the description for each
        // element and so cannot share the one resolved result.
        if (single_view && entry->resolved_generation == texture_cache.Generation() &&
            !IsOptimizationDisabled(DisabledOptimization::CachedTextureIds)) {
            // Pins the entry for the rest of this bind, as the pair now points into it.
            entry->bind_serial = bind_serial;
            pair.image_id = entry->resolved_id;
            pair.desc = &entry->resolved;
            pair.entry = entry;
            if (pair.image_id) {
                // FindImage does not run on this path, so the tick of last use is set here.
                texture_cache.GetImage(pair.image_id).last_gpu_tick = scheduler.CurrentTick();
            }
        } else {
            // Earlier pairs point into temp_descs, so running out of room refuses the bind instead
            // of letting the list reallocate.
            if (temp_descs.size() == temp_descs.capacity()) {
                binding_refused = true;
                return;
            }
            VideoCore::TextureCache::ImageDesc& desc = temp_descs.emplace_back(entry->built);
            if (per_level || at_offset) {
                desc.view_info.base_level += per_level ? k : resource.mip_level;
                desc.view_info.level_count = 1;
            }
            // Read before the lookup, since FindImage may itself change the cache. The result is
            // kept only if the generation stayed the same and no pair of this bind points at the
            // entry; the entry can be pinned already when the same descriptor appears twice and
            // another lookup moved the generation in between.
            const u64 generation = texture_cache.Generation();
            pair.image_id = texture_cache.FindImage(desc, false);
            if (single_view && texture_cache.Generation() == generation &&
                entry->bind_serial != bind_serial) {
                entry->resolved_generation = generation;
                entry->resolved_id = pair.image_id;
                // Copied after the lookup, so that it carries whatever FindImage changed in the
                // description.
                entry->resolved = desc;
                entry->view_memo = {};
            }
            pair.desc = &desc;
        }
        // A description the texture cache refused binds the null descriptor.
        if (pair.image_id) {
            Image& found = texture_cache.GetImage(pair.image_id);
            texture_cache.TouchImage(found);
            // An image may name a depth image as its owner, which is then bound in its place. The
            // slot must be allocated before it can be read, and the uid is compared because the
            // same slot may by now hold another image. A link that fails a check is cleared, so
            // later binds do not follow it.
            const Common::SlotId owner_id = found.depth_owner_id;
            if (owner_id && texture_cache.IsImageAllocated(owner_id) &&
                (texture_cache.GetImage(owner_id).flags & VideoCore::Registered) != 0 &&
                texture_cache.GetImage(owner_id).uid == found.depth_owner_uid) {
                texture_cache.TouchImage(texture_cache.GetImage(owner_id));
                pair.image_id = owner_id;
            } else {
                found.depth_owner_id = {};
                found.depth_owner_uid = 0;
            }
            Image& bound = texture_cache.GetImage(pair.image_id);
            // Tested before the image is marked below, so a single storage element does not count
            // as a conflict with itself. A storage element on an image that some earlier element
            // bound does, and TransitTexture then picks a layout that serves both uses.
            if (bound.binding.texture_bound && resource.is_written) {
                bound.binding.written_while_bound = 1;
            }
            bound.binding.texture_bound = 1;
        }
        if (!Append(texture_pairs, pair)) {
            return;
        }
    }
    Append(element_counts, count);
}

// Queues the transition that lets a shader use the view, and returns the layout to put in the
// descriptor. That layout is read back from the image's tracked state after the transition.
// access_pending is only ever raised here, so a barrier queued for an earlier image is not
// forgotten.
vk::ImageLayout VulkanRasterizer::TransitTexture(Image& image, const VideoCore::ImageView& view,
                                                 bool storage, bool& access_pending) {
    const bool target = image.binding.target_bound != 0;
    const bool rebound = target || image.binding.written_while_bound != 0;
    const bool depth = image.info.properties.depth != 0;
    const VideoCore::SubresourceRange range = ViewRange(view.info);
    constexpr auto AllCommands = vk::PipelineStageFlagBits2::eAllCommands;
    bool queued = false;
    // A colour image used in two ways at once is moved as a whole, without a range, because its
    // other use may cover other levels or layers. The feedback loop layout applies only when the
    // image is also a render target; an image written while bound goes to the general layout,
    // which allows both reads and writes.
    if (rebound && !depth) {
        queued = target && instance.IsAttachmentFeedbackLoopSupported()
                     ? runtime.Transit(&image, vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT,
                                       vk::PipelineStageFlagBits2::eAllGraphics,
                                       vk::AccessFlagBits2::eShaderRead)
                     : runtime.Transit(&image, vk::ImageLayout::eGeneral, AllCommands,
                                       ShaderReadWrite);
    } else if (storage) {
        queued = runtime.Transit(&image, vk::ImageLayout::eGeneral, AllCommands, ShaderReadWrite,
                                 range);
    } else {
        queued = runtime.Transit(&image,
                                 depth ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                                       : vk::ImageLayout::eShaderReadOnlyOptimal,
                                 AllCommands, vk::AccessFlagBits2::eShaderRead, range);
    }
    access_pending |= queued;
    return CurrentLayout(image, range);
}

// Works in two passes. The first resolves each resource to an image and marks the bindings; the
// second makes views and transitions. They cannot be merged, because a later resource may flag an
// image an earlier one uses as written or as needing a rebind, and the layout depends on those
// flags. Descriptors are written last. If binding_refused is set on the way, it returns without
// writing them.
void VulkanRasterizer::BindTextures(const Shader::Info& info, const PreparedStage* prepared,
                                    Shader::Backend::Bindings& bindings, u32& write_index,
                                    bool& access_pending, bool on_helper) {
    // The list may already hold entries of earlier stages, so this stage's descriptors start here.
    // WriteDescriptor gets pointers into the list, which therefore must not move while more is
    // appended.
    const u32 first_index = static_cast<u32>(image_infos.size());
    TextureSet* set = nullptr;
    // The helper never touches texture sets: set stays null there, so nothing is replayed or
    // recorded.
    if (!on_helper && prepared != nullptr &&
        BindTexturesFromSet(info, *prepared, access_pending, &set)) {
        // A set holds only sampled images of one element each, so image i sits exactly i places
        // after the first.
        for (u32 i = 0; i < info.images.size(); ++i) {
            WriteDescriptor(write_index, bindings, vk::DescriptorType::eSampledImage, 1, nullptr,
                            &image_infos[first_index + i]);
        }
        BindSamplers(info, prepared, bindings, write_index);
        return;
    }

    // A new serial releases the cache entries pinned by the previous bind. The lists those pairs
    // pointed into are emptied along with the pairs.
    ++bind_serial;
    texture_pairs.clear();
    element_counts.clear();
    temp_descs.clear();
    overflow_entries.clear();
    const bool scene_sampling =
        !IsOptimizationDisabled(DisabledOptimization::SceneProxies) && !on_helper &&
        !(scene_targets->raster_size.width == NativeSceneWidth &&
          scene_targets->raster_size.height == NativeSceneHeight);
    for (u32 i = 0; i < info.images.size(); ++i) {
        ResolveTextureElements(info, info.images[i], prepared, i, scene_sampling);
        if (binding_refused) {
            return;
        }
    }

    // Set only when the lookup was eligible but found no usable set; this bind then fills the
    // slot.
    bool recording = set != nullptr;
    u32 recorded = 0;
    const auto record = [&](const TextureSetRecord& entry) {
        if (recording && recorded < MaxTextureSetImages) {
            set->records[recorded++] = entry;
        }
    };
    for (TexturePair& pair : texture_pairs) {
        if (!pair.image_id) {
            // Recorded too, so that a replay keeps every resource in its place.
            record({});
            if (!Append(image_infos, NullImage)) {
                return;
            }
            continue;
        }
        const VideoCore::TextureCache::ImageDesc* desc = pair.desc;
        VideoCore::TextureCache::ViewMemo* memo =
            pair.entry != nullptr ? &pair.entry->view_memo : nullptr;
        // The image was flagged after the pair was resolved, so it is looked up again. A copy of
        // the description is used, which leaves a cached one unchanged. The view memo belongs to
        // the old image and is dropped, and the set is not completed, because the result no longer
        // matches the first pass.
        if (texture_cache.GetImage(pair.image_id).binding.needs_rebind) {
            texture_cache.GetImage(pair.image_id).binding = {};
            if (temp_descs.size() == temp_descs.capacity()) {
                binding_refused = true;
                return;
            }
            VideoCore::TextureCache::ImageDesc& again = temp_descs.emplace_back(*desc);
            pair.image_id = texture_cache.FindImage(again, false);
            desc = &again;
            memo = nullptr;
            recording = false;
            if (!pair.image_id) {
                if (!Append(image_infos, NullImage)) {
                    return;
                }
                continue;
            }
        }
        // An image without memory has nothing to sample, and a view the
        // descriptor places outside its image cannot be made.
        if (!texture_cache.GetImage(pair.image_id).HasVulkanImage() ||
            !ViewFits(texture_cache.GetImage(pair.image_id), desc->view_info)) {
            record({});
            if (!Append(image_infos, NullImage)) {
                return;
            }
            continue;
        }
        // ResetBindings clears the binding flags of the images in this list, so an image has to be
        // on it before its view is bound.
        if (!AppendBoundImage(pair.image_id)) {
            binding_refused = true;
            return;
        }
        Image& image = texture_cache.GetImage(pair.image_id);
        texture_cache.TouchImage(image);
        const VideoCore::ImageView& view =
            texture_cache.FindTexture(pair.image_id, *desc, memo, !on_helper);
        // Vulkan requires storage usage on the view behind a storage image descriptor.
        if (pair.storage && !(view.usage & vk::ImageUsageFlagBits::eStorage)) {
            LOG_WARNING(Render_Vulkan,
                        "Storage texture at {:#x} has format {}, which shaders cannot write: "
                        "bound as null",
                        image.info.guest_address, vk::to_string(view.info.format));
            record({});
            if (!Append(image_infos, NullImage)) {
                return;
            }
            continue;
        }
        const bool target = image.binding.target_bound != 0;
        const bool rebound = target || image.binding.written_while_bound != 0;

        // A rebound image is left alone because this draw uses its own contents, and the
        // upscaler's scene image is handled by RedirectSampled below. When a proxy is found, the
        // image itself needs no transition: the proxy brings its own view and layout.
        if (pair.scene_redirect && !rebound &&
            !(upscaler->IsActive() && upscaler->SceneImage() == pair.image_id)) {
            const SceneTargets::Proxy proxy = scene_targets->SampleProxy(image, view.info);
            if (proxy.found) {
                image.usage.texture = 1;
                if (!Append(image_infos, vk::DescriptorImageInfo{{}, proxy.view, proxy.layout})) {
                    return;
                }
                record({pair.image_id, proxy.view, image.backing, ViewRange(view.info), 1});
                continue;
            }
        }
        vk::ImageLayout layout = TransitTexture(image, view, pair.storage, access_pending);
        if (pair.storage) {
            image.usage.storage = 1;
        } else {
            image.usage.texture = 1;
        }
        vk::ImageView handle = *view.handle;
        // Runs after the transition, since it may replace both the view and the layout that the
        // descriptor gets.
        if (upscaler->IsActive()) {
            upscaler->RedirectSampled(pair.image_id, view.info, handle, layout);
        }
        if (!Append(image_infos, vk::DescriptorImageInfo{{}, handle, layout})) {
            return;
        }
        record({pair.image_id, handle, image.backing, ViewRange(view.info), 0});
        // A replay uses only read-only layouts, which do not suit a rebound image. One such image
        // keeps the whole set from being completed.
        recording &= !rebound;
    }

    const bool single_elements =
        std::ranges::all_of(element_counts, [](u32 count) { return count == 1; });
    // The generations are stored last, after the lookups that could change them. Until then the
    // slot holds an all-ones generation, so a bind that stops halfway leaves nothing that can be
    // replayed.
    if (recording && single_elements) {
        set->generation = texture_cache.Generation();
        set->scene_generation = scene_targets->generation;
        set->count = static_cast<u32>(info.images.size());
    } else if (set != nullptr) {
        // Keys in use have their lowest bit set, so 0 matches no lookup.
        set->key = 0;
    }

    // Each resource owns a run of neighbouring infos. With first_index 4 and counts 1, 3 and 1,
    // the runs start at 4, 5 and 8.
    u32 info_index = first_index;
    for (u32 i = 0; i < info.images.size(); ++i) {
        const u32 count = element_counts[i];
        WriteDescriptor(write_index, bindings,
                        info.images[i].is_written ? vk::DescriptorType::eStorageImage
                                                  : vk::DescriptorType::eSampledImage,
                        count, nullptr, &image_infos[info_index]);
        info_index += count;
    }
    BindSamplers(info, prepared, bindings, write_index);
}

// Replays a recorded set of sampled images without resolving the descriptors again. It checks all
// records before it appends anything, so a false return leaves image_infos as it was and the
// caller can take the full path. On a miss or a stale set, slot points at the set to record into;
// for a stage that cannot use sets it stays null.
bool VulkanRasterizer::BindTexturesFromSet(const Shader::Info& info, const PreparedStage& prepared,
                                           bool& access_pending, TextureSet** slot) {
    *slot = nullptr;
    const u32 count = static_cast<u32>(info.images.size());
    if (count == 0 || count > MaxTextureSetImages) {
        return false;
    }
    if (IsOptimizationDisabled(DisabledOptimization::TextureSets) ||
        std::ranges::any_of(info.images, [](const Shader::ImageResource& resource) {
            return resource.is_written || resource.mip_mode != Shader::MipMode::None;
        })) {
        return false;
    }
    const std::span<const u64> hashes{prepared.image_hashes, count};
    // Seeded with the address of the shader info, so that equal descriptors under different
    // shaders get different hashes.
    const u64 h = XXH3_64bits_withSeed(hashes.data(), hashes.size_bytes(),
                                       reinterpret_cast<u64>(&info));
    TextureSet& set = texture_sets.get()[(h & (TextureSetSlots - 1)) | 1];
    *slot = &set;
    // The info pointer and all image hashes are compared too, so a collision of the combined hash
    // is a miss. The slot is then taken over for the new key and stays unusable until BindTextures
    // completes it.
    if (set.key != (h | 1) || set.info != &info || set.count != count ||
        set.generation != texture_cache.Generation() ||
        set.scene_generation != scene_targets->generation ||
        !std::ranges::equal(hashes, std::span{set.hashes.data(), count})) {
        set.key = h | 1;
        set.info = &info;
        set.count = 0;
        set.generation = ~u64{0};
        std::ranges::copy(hashes, set.hashes.begin());
        return false;
    }

    const bool proxies_off = IsOptimizationDisabled(DisabledOptimization::SceneProxies);
    for (u32 i = 0; i < count; ++i) {
        const TextureSetRecord& entry = set.records[i];
        if (!entry.image_id) {
            continue;
        }
        Image& image = texture_cache.GetImage(entry.image_id);
        texture_cache.TouchImage(image);
        // A record holds only while its view and read-only layout still suit the image: same
        // backing, not a target, registered with none of the other masked flags, and tracked over
        // its full guest range. A proxy record also needs its proxy to be current, and a plain
        // record goes stale once the image gains a proxy that should be sampled instead.
        const bool stale =
            image.backing != entry.backing || image.binding.needs_rebind ||
            image.binding.target_bound || (image.flags & ImageDirtyAndPlacement) !=
                                              VideoCore::Registered ||
            image.track_addr != image.guest_range_begin ||
            image.track_addr_end != image.guest_range_end ||
            image.tick_accessed_last != texture_cache.GcTick() ||
            (entry.proxy ? proxies_off || !scene_targets->ProxyCurrent(image, entry.range.base.level,
                                                                       entry.range.extent.levels)
                         : !proxies_off && image.has_scene_proxy) ||
            (upscaler->IsActive() && upscaler->SceneImage() == entry.image_id);
        if (stale) {
            set.generation = ~u64{0};
            return false;
        }
    }

    // Nothing can be refused past this point: the checks come first.
    if (image_infos.size() + count > image_infos.capacity() ||
        bound_images.size() + count > bound_images.capacity()) {
        binding_refused = true;
        return false;
    }
    *slot = nullptr;
    for (u32 i = 0; i < count; ++i) {
        const TextureSetRecord& entry = set.records[i];
        if (!entry.image_id) {
            image_infos.push_back(NullImage);
            continue;
        }
        Image& image = texture_cache.GetImage(entry.image_id);
        // The full path is skipped, so its bookkeeping is repeated here: use tick, binding mark,
        // usage, and the entry in bound_images that lets ResetBindings clear the mark.
        image.last_gpu_tick = scheduler.CurrentTick();
        texture_cache.TouchImage(image);
        image.binding.texture_bound = 1;
        bound_images.push_back(entry.image_id);
        image.usage.texture = 1;
        if (entry.proxy) {
            const vk::ImageLayout layout = scene_targets->PrepareSample(image, entry.range.base.level);
            image_infos.push_back({{}, entry.view, layout});
            continue;
        }
        // The same layouts TransitTexture picks for a sampled image that is not rebound; the
        // checks above have ruled out render targets.
        access_pending |= runtime.Transit(&image,
                                          image.info.properties.depth
                                              ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                                              : vk::ImageLayout::eShaderReadOnlyOptimal,
                                          vk::PipelineStageFlagBits2::eAllCommands,
                                          vk::AccessFlagBits2::eShaderRead, entry.range);
        image_infos.push_back({{}, entry.view, CurrentLayout(image, entry.range)});
    }
    return true;
}

// Appends one sampler descriptor per resource, after the stage's images, so the binding order is
// images first and samplers second.
void VulkanRasterizer::BindSamplers(const Shader::Info& info, const PreparedStage* prepared,
                                    Shader::Backend::Bindings& bindings, u32& write_index) {
    const AmdGpu::BorderColorBuffer border{DrawRegs().reg_array[TaBcBaseAddr]};
    for (u32 i = 0; i < info.samplers.size(); ++i) {
        const Shader::SamplerResource& resource = info.samplers[i];
        const AmdGpu::Sampler sharp =
            prepared != nullptr ? prepared->samplers[i] : resource.GetSharp(info);
        // Depth samplers keep a bias of 0; the scene bias applies to the others.
        const float lod_bias = resource.is_depth ? 0.0f : scene_lod_bias;
        const vk::Sampler handle =
            texture_cache.GetSampler(sharp, border, resource.is_depth, lod_bias);
        // For a sampler descriptor Vulkan reads only the sampler handle, so the layout given here
        // has no effect.
        if (!Append(image_infos, vk::DescriptorImageInfo{handle, {}, vk::ImageLayout::eGeneral})) {
            return;
        }
        WriteDescriptor(write_index, bindings, vk::DescriptorType::eSampler, 1, nullptr,
                        &image_infos.back());
    }
}

} // namespace Vulkan
