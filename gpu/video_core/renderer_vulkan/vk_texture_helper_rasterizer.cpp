// The rasterizer's side of the texture-bind helper: which draws fork, which
// stages the helper may bind, the fork and the helper's task.
#include <algorithm>
#include <array>
#include <utility>

#include "core/runtime.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_prepared_snapshot.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_texture_rules.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {

bool VulkanRasterizer::HelperEligible(const Pipeline& pipeline) const {
    return HelperEligibleStages(pipeline.infos, pipeline.is_compute);
}

// Decides for the whole draw, before anything is bound, whether to fork at all;
// TexturesBindableOnHelper later decides stage by stage. Null entries are stages the pipeline
// lacks and do not count against it.
bool VulkanRasterizer::HelperEligibleStages(std::span<const Shader::Info* const> infos,
                                            bool is_compute) const {
    using Core::DisabledOptimization;
    if (is_compute || !bind_helper.Enabled() || FrameCapture::state != 0 ||
        Core::IsOptimizationDisabled(DisabledOptimization::TextureHelper) ||
        Core::IsOptimizationDisabled(DisabledOptimization::RenderTargetMemo) ||
        Core::IsOptimizationDisabled(DisabledOptimization::LockFreePreparationCheck)) {
        return false;
    }
    for (const Shader::Info* info : infos) {
        if (info == nullptr) {
            continue;
        }
        for (const Shader::ImageResource& image : info->images) {
            // BindStagesWithHelper counts one descriptor per image when it lays out the slots, so
            // a single image with a mip mode rules out the fork.
            if (image.mip_mode != Shader::MipMode::None) {
                return false;
            }
        }
        for (const Shader::BufferResource& buffer : info->buffers) {
            // One written guest buffer refuses the draw, as buffers and textures are bound at the
            // same time after the fork. Other buffer kinds may be written.
            if (buffer.kind == Shader::BufferKind::Guest && buffer.written) {
                return false;
            }
        }
    }
    return true;
}

// Checks that each image of the stage is either a null descriptor or already resolved in the
// texture cache and in a state that needs no further work. Any doubt returns false, which leaves
// this stage and those after it to the recording thread. It binds nothing itself, but it touches
// the images it looks at.
bool VulkanRasterizer::TexturesBindableOnHelper(const Shader::Info& info,
                                                 const PreparedStage* prepared) {
    for (u32 i = 0; i < info.images.size(); ++i) {
        const Shader::ImageResource& resource = info.images[i];
        if (resource.is_written) {
            return false;
        }
        // A prepared stage already holds the descriptors and their hashes by image index;
        // otherwise both are worked out here from the stage's info.
        const AmdGpu::Image image =
            prepared != nullptr ? prepared->images[i] : resource.GetSharp(info);
        const u64 address = image.Address();
        const AmdGpu::DataFormat data_format = AmdGpu::RemapDataFormat(image.GetDataFormat());
        const AmdGpu::NumberFormat number_format =
            AmdGpu::RemapNumberFormat(image.GetNumberFormat(), image.GetDataFormat());
        if (address == 0 || data_format == AmdGpu::DataFormat::FormatInvalid ||
            address >= GuestAddressEnd || IsRejectedTextureFormat(data_format, number_format)) {
            continue; // a null descriptor: no image
        }
        const u64 hash = prepared != nullptr ? prepared->image_hashes[i]
                                             : ImageDescriptorHash(image, resource);
        const ImageDescEntry* const entry = CachedImageDescEntry(image, resource, hash);
        // An id resolved under another cache generation may no longer name the right image, so
        // only an entry of the current generation is used.
        if (entry == nullptr || entry->resolved_generation != texture_cache.Generation()) {
            return false;
        }
        if (!entry->resolved_id) {
            continue; // the cache refused the description: a null descriptor
        }
        VideoCore::Image* found = &texture_cache.GetImage(entry->resolved_id);
        texture_cache.TouchImage(*found);
        Common::SlotId id = entry->resolved_id;
        const Common::SlotId owner_id = found->depth_owner_id;
        // The slot of the depth owner may have been freed or given to another image since the link
        // was made. The allocation check must come before GetImage, and the uid comparison tells
        // the linked owner from a newcomer in the same slot.
        if (owner_id && texture_cache.IsImageAllocated(owner_id) &&
            (texture_cache.GetImage(owner_id).flags & VideoCore::Registered) != 0 &&
            texture_cache.GetImage(owner_id).uid == found->depth_owner_uid) {
            id = owner_id;
            found = &texture_cache.GetImage(owner_id);
            texture_cache.TouchImage(*found);
        }
        const VideoCore::Image& bound = *found;
        // Of the masked flags only Registered may be set, so one dirty bit refuses the image. The
        // tracked range must cover the image exactly: address 0x10000 with size 0x4000 needs
        // tracking from 0x10000 to 0x14000.
        if (bound.binding.needs_rebind || (bound.flags & ImageDirtyAndPlacement) != VideoCore::Registered ||
            bound.track_addr != bound.info.guest_address ||
            bound.track_addr_end != bound.info.guest_address + bound.info.guest_size ||
            bound.tick_accessed_last != texture_cache.GcTick()) {
            return false;
        }
        // Scene stand-ins are the recording thread's.
        if (scene_targets->proxied_images.contains(bound.uid) ||
            (upscaler->IsActive() && upscaler->SceneImage() == id)) {
            return false;
        }
    }
    return true;
}

// Runs on the helper between Post and Join. It binds the stages in order and stops at the first
// one it may not bind, so bound is the length of a finished prefix, and the recording thread can
// resume at exactly that index.
void VulkanRasterizer::RunTextureTask(void* context) {
    auto& self = *static_cast<VulkanRasterizer*>(context);
    HelperWork& work = self.helper_work;
    stage_regs = work.regs;
    // Fills this thread's own snapshot copy, which reading descriptors from a stage's info depends
    // on; the pointer in work belongs to the recording thread, which stays inside the fork until
    // Join.
    std::copy_n(work.snapshots, work.num_snapshots, Shader::Info::ud_snapshots.begin());
    Shader::Info::num_ud_snapshots = work.num_snapshots;
    for (u32 k = 0; k < work.count; ++k) {
        const HelperStage& stage = work.stages[k];
        if (!self.TexturesBindableOnHelper(*stage.info, stage.prepared)) {
            break;
        }
        Shader::Backend::Bindings bindings = stage.bindings;
        u32 write_index = stage.write_index;
        self.BindTextures(*stage.info, stage.prepared, bindings, write_index, work.access_pending,
                          true);
        work.bound = k + 1;
    }
    // Cleared so that no later code on this thread reads registers or snapshots of a draw that is
    // over.
    stage_regs = nullptr;
    Shader::Info::num_ud_snapshots = 0;
}

// Uses the time before the join to resolve the draw's vertex and index buffers. It does nothing
// when no pipeline is set or a result is already there.
void VulkanRasterizer::ResolveEarly() {
    EarlyResolve& request = early_resolve;
    if (request.pipeline == nullptr || request.result ||
        Core::IsOptimizationDisabled(Core::DisabledOptimization::EarlyVertexResolve)) {
        return;
    }
    // Index buffers are tried only after the vertex buffers succeed, and a draw without indices
    // needs the vertex buffers alone.
    request.result = ResolveVertexBuffers(*request.pipeline, request.prepared) &&
                     (!request.indexed || ResolveIndexBuffer(request.index_offset));
}

// Lays out the descriptor slots of all stages first, then forks: the helper binds textures while
// this thread binds buffers, each writing to its own slots. After the join this thread binds what
// the helper left. At most six stages may be non-null, the size of own.
void VulkanRasterizer::BindStagesWithHelper(std::span<const Shader::Info* const> infos,
                                            Shader::Backend::Bindings& bindings,
                                            u32& write_index, bool& uses_dma) {
    helper_work.count = 0;
    helper_work.bound = 0;
    helper_work.access_pending = false;
    // Snapshots are thread-local: the helper sees this thread's.
    helper_work.regs = stage_regs;
    helper_work.snapshots = Shader::Info::ud_snapshots.data();
    helper_work.num_snapshots = Shader::Info::num_ud_snapshots;
    // Where this thread's buffers of each stage start.
    std::array<std::pair<Shader::Backend::Bindings, u32>, 6> own{};
    for (const Shader::Info* info : infos) {
        if (info == nullptr) {
            continue;
        }
        const u32 buffers = static_cast<u32>(info->buffers.size());
        const u32 total = buffers + static_cast<u32>(info->images.size()) +
                          static_cast<u32>(info->samplers.size());
        // Grown to its full size for all stages before the post, because a resize during the fork
        // could move the storage under the other thread.
        set_writes.resize(set_writes.size() + total);
        PushStageUserData(*info, bindings);
        Shader::Backend::Bindings textures = bindings;
        // Within a stage the buffers come first. With 2 buffers, 3 images and 1 sampler starting
        // at write index 4, the buffers take 4 and 5, the textures start at 6 and the next stage
        // at 10.
        textures.unified += buffers;
        textures.buffer += buffers;
        own[helper_work.count] = {bindings, write_index};
        helper_work.stages[helper_work.count++] =
            HelperStage{info, FindPreparedStage(*info), textures, write_index + buffers};
        // Mip-fallback images, the only ones with several descriptors per
        // resource, never fork: each resource takes one binding.
        write_index += total;
        bindings.unified += total;
        bindings.buffer += buffers;
        uses_dma |= info->uses_dma;
    }
    // From here until Join the helper owns bound and access_pending, and the stage list must not
    // change.
    bind_helper.Post(&VulkanRasterizer::RunTextureTask, this);
    for (u32 k = 0; k < helper_work.count; ++k) {
        const HelperStage& stage = helper_work.stages[k];
        BindBuffers(*stage.info, stage.prepared, own[k].first, push_data, own[k].second);
    }
    ResolveEarly();
    bind_helper.Join();
    // The helper reports through a flag of its own, so the two threads never write the same one;
    // it is merged once the helper is done.
    buffer_access_pending |= helper_work.access_pending;
    // Of three stages, 3 bound counts as parallel, 2 as partly and 0 as serial.
    if (helper_work.bound == helper_work.count) {
        ++bind_helper_stats.parallel;
    } else if (helper_work.bound == 0) {
        ++bind_helper_stats.serial;
    } else {
        ++bind_helper_stats.partly;
    }
    // Starts at the first stage the helper refused and ends early once a binding has been refused.
    // The slots are those laid out before the fork, so the order of binding does not affect where
    // descriptors land.
    for (u32 k = helper_work.bound; k < helper_work.count && !binding_refused; ++k) {
        const HelperStage& stage = helper_work.stages[k];
        Shader::Backend::Bindings textures = stage.bindings;
        u32 index = stage.write_index;
        BindTextures(*stage.info, stage.prepared, textures, index, buffer_access_pending, false);
    }
}

} // namespace Vulkan
