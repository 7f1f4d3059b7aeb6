// The render-pass begin: the dynamic-rendering state of a draw's colour and
// depth targets, built in full or taken from a one-entry memo while the pass
// it began is still open and nothing it was built from has changed.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/logging/log.h"
#include "common/zyrn_stats.h"
#include "core/runtime.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace vk_rasterizer_render_pass {

using Core::DisabledOptimization;
using Core::IsOptimizationDisabled;

constexpr u32 DbStencilClear = 0xA00A;
constexpr u32 DbDepthClear = 0xA00B;
// DB_RENDER_CONTROL.
constexpr u32 RenderDepthClear = 0;
constexpr u32 RenderStencilClear = 1;

// The memo report comes when hits plus misses have these bits all set.
constexpr u64 ReportMask = 0x3FFFF;

// Flags of the image state that say it is registered and clean.
constexpr u32 CurrencyMask = VideoCore::MaybeCpuDirty | VideoCore::CpuDirty |
                             VideoCore::GpuDirty | VideoCore::Registered | VideoCore::Aliased;

constexpr vk::PipelineStageFlags2 ColorStage = vk::PipelineStageFlagBits2::eColorAttachmentOutput;
constexpr vk::AccessFlags2 ColorAccess =
    vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite;
// Depth and stencil tests may run before or after the fragment shader, so a barrier on the depth
// target has to name both stages.
constexpr vk::PipelineStageFlags2 DepthStages = vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                                                vk::PipelineStageFlagBits2::eLateFragmentTests;
constexpr vk::AccessFlags2 DepthAccess = vk::AccessFlagBits2::eDepthStencilAttachmentRead |
                                         vk::AccessFlagBits2::eDepthStencilAttachmentWrite;

// Both pairs are ordered level first, then layer: the first subresource of the view, then how many
// levels and layers follow it.
VideoCore::SubresourceRange ViewRange(const VideoCore::ImageViewInfo& info) {
    return {{info.base_level, info.base_layer}, {info.level_count, info.layer_count}};
}

// Whether the pass clears any of its attachments when it begins.
bool RequestsClear(const RenderState& state) {
    // BeginRenderingFull writes 1 into a load op to clear and 0 to load, so nonzero means a clear
    // here.
    if (state.depth_load_op != 0 || state.stencil_load_op != 0) {
        return true;
    }
    // Walks the slots the state counts, at most 8. An entry left zero for an empty slot has clear
    // at 0 and does not count.
    for (u32 i = 0; i < state.num_color_attachments && i < 8; ++i) {
        if (state.color_attachments[i].clear != 0) {
            return true;
        }
    }
    return false;
}

// Consumes the pending fast clear of `layer` under `key`; true when it was pending.
bool TakePendingClear(tsl::robin_map<u64, u32>& pending, u64 key, u32 layer) {
    const auto it = pending.find(key);
    if (it == pending.end()) {
        return false;
    }
    // A map value holds one bit per layer: layer 3 tests and clears 0x8. A second begin on that
    // layer then gets false and loads what the first one left. The entry stays in the map even
    // when its last bit is gone.
    const u32 bit = 1u << (layer % 32);
    const bool set = (it->second & bit) != 0;
    // Iterators of tsl::robin_map give only const access through the arrow, so changing the value
    // in place goes through value().
    it.value() &= ~bit;
    return set;
}

// Picks the narrowest layout that still allows the writes of the draw. Depth writes decide first;
// with depth read-only, an enabled stencil test keeps the stencil aspect writable. Without a
// stencil aspect, stencil_test is ignored.
vk::ImageLayout DepthLayout(bool has_stencil, bool stencil_test, bool depth_writes) {
    if (!has_stencil) {
        return depth_writes ? vk::ImageLayout::eDepthAttachmentOptimal
                            : vk::ImageLayout::eDepthReadOnlyOptimal;
    }
    if (depth_writes) {
        return vk::ImageLayout::eDepthStencilAttachmentOptimal;
    }
    return stencil_test ? vk::ImageLayout::eDepthReadOnlyStencilAttachmentOptimal
                        : vk::ImageLayout::eDepthStencilReadOnlyOptimal;
}

} // namespace vk_rasterizer_render_pass

using namespace vk_rasterizer_render_pass;

// Looks up the tracked layout of the first subresource of the view and lets it speak for the whole
// view. An image without a Vulkan image yields eUndefined.
vk::ImageLayout VulkanRasterizer::LayoutAtView(const VideoCore::Image& image,
                                               const VideoCore::ImageViewInfo& view) {
    if (!image.HasVulkanImage()) {
        return vk::ImageLayout::eUndefined;
    }
    const VideoCore::Image::BackingImage& backing = *image.backing;
    // States are stored level by level, with all layers of a level together: with 6 layers, level
    // 2 and layer 3 give 2 * 6 + 3 = 15. If there is no per-subresource list, or the index lies
    // past its end, the state of the whole image applies.
    const u64 index = u64{view.base_level} * image.info.layers + view.base_layer;
    if (backing.subresource_states.empty() || index >= backing.subresource_states.size()) {
        return backing.state.layout;
    }
    return backing.subresource_states[index].layout;
}

// Serves a draw from the memo when hit() finds the same pass still open, and otherwise runs
// BeginRenderingFull and stores its result if it can be reused. Besides the returned state, both
// paths leave raster_scale, the scene size push constant, memo_veto and pass_refused set for this
// draw.
RenderState VulkanRasterizer::BeginRendering(const GraphicsPipeline* pipeline) {
    // A running frame capture turns the memo off, because a hit returns without reaching
    // FrameCapture::BeginPass and that pass would be absent from the capture.
    const bool memo_on =
        !IsOptimizationDisabled(DisabledOptimization::RenderStateMemo) && FrameCapture::state == 0;

    // The sum is tested before this call is counted, so the report comes on the begin after 262143
    // counted ones. The counters then restart at zero, which makes each report cover its own
    // interval. Begins with the memo off are not counted.
    if (ZyrnStats::enabled && ((memo_hits + memo_misses) & ReportMask) == ReportMask) {
        const TextureSetStats& t = texture_set_stats;
        std::printf("Render state memo: %llu hits, %llu misses; texture sets: %llu hits, %llu "
                    "misses\n",
                    static_cast<unsigned long long>(memo_hits),
                    static_cast<unsigned long long>(memo_misses),
                    static_cast<unsigned long long>(t.hits),
                    static_cast<unsigned long long>(t.misses));
        std::printf("  texture set misses: other key %llu, generation %llu, image check %llu, "
                    "other %llu\n",
                    static_cast<unsigned long long>(t.miss_other_key),
                    static_cast<unsigned long long>(t.miss_generation),
                    static_cast<unsigned long long>(t.miss_image_check),
                    static_cast<unsigned long long>(t.miss_other));
        std::printf("  scene proxies sampled directly: %llu bindings\n",
                    static_cast<unsigned long long>(t.scene_proxies_sampled));
        std::fflush(stdout);
        memo_hits = 0;
        memo_misses = 0;
        texture_set_stats = {};
    }

    if (!memo_on) {
        // The entry is dropped so that a state from before the memo went off cannot be served once
        // it is on again.
        render_memo.valid = false;
        return BeginRenderingFull(pipeline);
    }

    const BeginSignature signature = MakeBeginSignature(*pipeline);
    const auto hit = [&] {
        // The memo only continues a pass that is still open with exactly the stored state. Once
        // the scheduler has left that pass or begun another, the transitions of the full path have
        // to run again.
        if (!render_memo.valid || !scheduler.IsRendering() ||
            !(scheduler.CurrentRenderState() == render_memo.state)) {
            return false;
        }
        // A stored state has no clears in it, so a draw whose registers ask for a depth or stencil
        // clear must take the full path to get one.
        const u32 render_control = DrawRegs().reg_array[Reg::DbRenderControl];
        if (Bit(render_control, RenderDepthClear) || Bit(render_control, RenderStencilClear)) {
            return false;
        }
        if (!(signature == render_memo.signature)) {
            return false;
        }
        // An invalid id means the slot has no target and cannot spoil a hit. An image that is also
        // bound as a texture needs the feedback-loop handling of the full path, and one marked for
        // rebinding needs a new lookup. The touch happens here because a hit skips the one in
        // BeginRenderingFull.
        const auto usable = [&](s32 id) {
            if (id == static_cast<s32>(Common::SlotId::InvalidIndex)) {
                return true;
            }
            VideoCore::Image& image = texture_cache.GetImage(Common::SlotId{static_cast<u32>(id)});
            texture_cache.TouchImage(image);
            return !image.binding.texture_bound && !image.binding.needs_rebind;
        };
        for (const s32 id : signature.color_ids) {
            if (!usable(id)) {
                return false;
            }
        }
        return usable(signature.depth_id);
    };
    if (hit()) {
        ++memo_hits;
        // A full begin resets these flags and writes the scale and scene size itself. A hit has to
        // do the same from the memo, or values from another draw would stay in force.
        memo_veto = false;
        pass_refused = false;
        push_data.words[Shader::PushData::SceneSizeWord] = render_memo.scene_size;
        raster_scale = render_memo.raster_scale;
        return render_memo.state;
    }

    ++memo_misses;
    // Invalidated before the full begin, so a result that fails the test below leaves no older
    // entry behind.
    render_memo.valid = false;
    const RenderState state = BeginRenderingFull(pipeline);
    // A state with a clear is not kept, since handing it out again would hand out the clear too. A
    // refused pass is only an empty state, and memo_veto marks a pass that depends on more than
    // the signature records.
    if (!memo_veto && !pass_refused && !RequestsClear(state)) {
        // Built again rather than reusing the signature from above: BeginRenderingFull may have
        // replaced or emptied a slot's image id, and the next draw compares against the ids as
        // they are now.
        render_memo.signature = MakeBeginSignature(*pipeline);
        render_memo.state = state;
        render_memo.scene_size = push_data.words[Shader::PushData::SceneSizeWord];
        render_memo.raster_scale = raster_scale;
        render_memo.valid = true;
    }
    return state;
}

// Builds the state in a fixed order: scene decision, colour slots, depth target, redirection,
// reduced-pass finish, capture, motion attachment. Width, height and layers start at their largest
// and shrink to the smallest attachment. A refusal returns an all-zero state with pass_refused
// set.
RenderState VulkanRasterizer::BeginRenderingFull(const GraphicsPipeline* pipeline) {
    const GraphicsPipelineKey& key = pipeline->GetKey();
    const AmdGpu::Regs& regs = DrawRegs();
    const auto& r = regs.reg_array;
    memo_veto = false;
    pass_refused = false;

    PassBuild build{};
    DecideScenePass(*pipeline, build);

    // Every byte, padding included, takes part in comparisons.
    RenderState state;
    std::memset(static_cast<void*>(&state), 0, sizeof(state));
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    state.width = static_cast<u16>(limits.maxFramebufferWidth);
    state.height = static_cast<u16>(limits.maxFramebufferHeight);
    // Stands for "no attachment seen yet". Each target lowers it through std::min, and if it
    // survives to the end it becomes one layer.
    state.layers = 0xFFFF;
    const u32 mrt_mask = key.mrt_mask & 0xFF;
    // Counts slots up to the highest set bit, not the set bits: mask 0b1011 gives 4. Slot 2 is
    // then visited as well and keeps a zero entry if it has no image, so attachment indices still
    // match the shader outputs.
    const u32 count = mrt_mask == 0 ? 0 : std::bit_width(mrt_mask);
    state.num_color_attachments = static_cast<u16>(count);

    // A draw the system cannot render: its state is not begun.
    const auto refuse = [&] {
        pass_refused = true;
        memo_veto = true;
        raster_scale = {1.0f, 1.0f};
        push_data.words[Shader::PushData::SceneSizeWord] = 0;
        RenderState empty;
        std::memset(static_cast<void*>(&empty), 0, sizeof(empty));
        return empty;
    };

    const bool always_refresh =
        IsOptimizationDisabled(DisabledOptimization::LockFreePreparationCheck);
    for (u32 i = 0; i < count; ++i) {
        RenderTargetSlot& record = color_targets[i];
        if (!record.image_id) {
            continue;
        }
        VideoCore::Image* image = &texture_cache.GetImage(record.image_id);
        texture_cache.TouchImage(*image);
        if (image->binding.needs_rebind) {
            // Replaced since the draw looked it up: find it again.
            target_memos[i].generation = ~u64{0};
            const Common::SlotId found = texture_cache.FindImage(record.desc, false);
            if (!found) {
                record.image_id = {};
                continue;
            }
            if (!AppendBoundImage(found)) {
                return refuse();
            }
            record.image_id = found;
            image = &texture_cache.GetImage(found);
            image->binding.target_bound = 1;
            texture_cache.TouchImage(*image);
        }
        const Common::SlotId id = record.image_id;

        // These fields are read without the cache mutex, hence the atomic loads. The image counts
        // as current only if it is registered with no dirty or alias flag, its tracked range
        // equals its guest range, and it was already accessed in this GC tick. Anything else goes
        // through the locked refresh.
        const u32 flags = std::atomic_ref{image->flags}.load(std::memory_order_relaxed);
        const bool current =
            (flags & CurrencyMask) == VideoCore::Registered &&
            image->track_addr == image->guest_range_begin &&
            image->track_addr_end == image->guest_range_end &&
            std::atomic_ref{image->tick_accessed_last}.load(std::memory_order_relaxed) ==
                texture_cache.GcTick();
        if (always_refresh || !current) {
            std::scoped_lock lock{texture_cache.GetMutex()};
            texture_cache.TrackImage(id);
            texture_cache.TouchImage(*image);
            texture_cache.RefreshImage(*image);
            texture_cache.SynchronizeAlias(id);
        }
        // A sample count of zero in the key is taken as one.
        runtime.SetBackingSamples(image, std::max<u32>(1, key.color_samples[i]), true);

        const VideoCore::ImageView& view = texture_cache.FindRenderTarget(id, record.desc);
        // The handle and layer are copied out before the image is fetched again by id, so nothing
        // below depends on the view reference.
        const vk::ImageView view_handle = *view.handle;
        const u32 view_layer = view.info.base_layer;
        image = &texture_cache.GetImage(id);
        const bool clears =
            TakePendingClear(pending_fast_clears, regs.color_buffers[i].CmaskAddress(), view_layer);

        const VideoCore::ImageViewInfo& view_info = record.desc.view_info;
        // A reduced pass renders into proxies whose view and layout are filled in further down, so
        // the image itself is not moved to an attachment layout here. Otherwise there are three
        // cases: a plain target, a target also written as storage, which is refused, and a target
        // the draw samples.
        if (!build.reduced) {
            if (!image->binding.texture_bound) {
                buffer_access_pending |=
                    runtime.Transit(image, vk::ImageLayout::eColorAttachmentOptimal, ColorStage,
                                    ColorAccess, ViewRange(view_info));
            } else if (image->binding.written_while_bound) {
                LOG_CRITICAL(Debug,
                             "Having image both as storage and render target is unsupported");
                return refuse();
            } else {
                // The draw samples its own target.
                runtime.FlushBarriers();
                const vk::ImageLayout loop =
                    instance.IsAttachmentFeedbackLoopSupported()
                        ? vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT
                        : vk::ImageLayout::eGeneral;
                buffer_access_pending |=
                    runtime.Transit(image, loop, ColorStage, ColorAccess, std::nullopt);
                // The loop layout holds for this draw's bindings only, so the next draw must work
                // out its pass afresh.
                memo_veto = true;
            }
        }

        const u32 level = view_info.base_level;
        // Mip size, never below one: 1920 at level 3 gives 240, and 5 at level 3 gives 1 instead
        // of 0. Levels of 32 and up are caught first because shifting a u32 that far is undefined.
        const auto at_level = [level](u32 size) {
            return static_cast<u16>(level >= 32 ? 1u : std::max<u32>(1, size >> level));
        };
        state.width = std::min<u16>(state.width, at_level(image->info.size.width));
        state.height = std::min<u16>(state.height, at_level(image->info.size.height));
        state.layers = std::min<u16>(state.layers, static_cast<u16>(view_info.layer_count));

        RenderState::ColorAttachment& entry = state.color_attachments[i];
        entry.image_view = view_handle;
        // Read from the tracked state because the branches above ask for different layouts.
        entry.image_layout = static_cast<u32>(LayoutAtView(*image, view_info));
        if (clears) {
            entry.clear_value.color = LiverpoolToVK::ColorBufferClearValue(regs.color_buffers[i]);
        }
        entry.clear = clears ? 1 : 0;
        if (build.reduced) {
            const SceneTargets::ProxyAttachment proxy = scene_targets->Attachment(id, view_info);
            entry.image_view = proxy.view;
            entry.image_layout = static_cast<u32>(proxy.layout);
        }
        image->usage.render_target = 1;
        if (i == 0) {
            RedirectColorTarget(state, build);
        }
    }

    if (depth_target.image_id) {
        const Common::SlotId id = depth_target.image_id;
        const VideoCore::ImageViewInfo& view_info = depth_target.desc.view_info;
        const VideoCore::ImageView& view = texture_cache.FindDepthTarget(id, depth_target.desc);
        const vk::ImageView view_handle = *view.handle;
        const u32 view_layer = view.info.base_layer;
        VideoCore::Image& image = texture_cache.GetImage(id);
        texture_cache.TouchImage(image);

        const u32 render_control = r[Reg::DbRenderControl];
        const u32 depth_control = r[Reg::DbDepthControl];
        using namespace DepthControlBit;
        // The clear bit alone is not enough; depth test and depth writes must be on as well.
        const bool clear_enabled = Bit(render_control, RenderDepthClear) &&
                                   Bit(depth_control, ZEnable) && Bit(depth_control, ZWriteEnable);
        // Taken in a statement of its own so that the pending bit is used up even when the
        // registers already ask for a clear. The base is widened before the shift because the
        // address can exceed 32 bits: 0x01234567 becomes 0x123456700.
        const bool pending = TakePendingClear(
            pending_fast_clears, u64{r[Reg::DbHtileDataBase]} << 8, view_layer);
        const bool depth_clears = clear_enabled || pending;

        // Unlike a colour slot, a depth target marked for rebinding is not looked up again; the
        // draw is refused.
        if (view_info.level_count != 1 || image.binding.needs_rebind) {
            LOG_CRITICAL(Debug, "Assertion Failed!");
            return refuse();
        }
        const vk::ImageLayout layout = DepthLayout(image.info.properties.stencil != 0,
                                                   Bit(depth_control, StencilEnable),
                                                   view_info.storage);
        if (!build.reduced) {
            buffer_access_pending |=
                runtime.Transit(&image, layout, DepthStages, DepthAccess, ViewRange(view_info));
        }
        state.width = std::min<u16>(state.width, static_cast<u16>(image.info.size.width));
        state.height = std::min<u16>(state.height, static_cast<u16>(image.info.size.height));
        state.layers = std::min<u16>(state.layers, static_cast<u16>(view_info.layer_count));

        state.depth_stencil_view = view_handle;
        state.depth_stencil_layout = static_cast<u32>(LayoutAtView(image, view_info));
        const DepthStencilUse use = DepthStencilUse::From(regs);
        if (use.depth_present) {
            state.has_depth = true;
            state.depth_load_op = depth_clears ? 1 : 0;
            // The register holds the bits of a float, so they are reinterpreted, not converted:
            // 0x3F800000 is 1.0.
            state.depth_clear_value = depth_clears ? std::bit_cast<float>(r[DbDepthClear]) : 0.0f;
        }
        if (use.stencil_present) {
            // The stencil clear follows its register bit alone; a pending fast clear affects only
            // depth.
            const bool stencil_clears = Bit(render_control, RenderStencilClear);
            state.has_stencil = true;
            state.stencil_load_op = stencil_clears ? 1 : 0;
            state.stencil_clear_value = stencil_clears ? r[DbStencilClear] : 0;
        }
        if (build.reduced) {
            const SceneTargets::ProxyAttachment proxy = scene_targets->Attachment(id, view_info);
            state.depth_stencil_view = proxy.view;
            state.depth_stencil_layout = static_cast<u32>(proxy.layout);
        }
        image.usage.depth_target = 1;
        RedirectDepthTarget(state, build);
    }
    // Every begin that gets this far starts again from a scale of one, so that of an earlier pass
    // cannot carry over. It has to come before the redirection and reduced-pass steps, and
    // BeginRendering stores whatever they leave.
    raster_scale = {1.0f, 1.0f};

    if (build.color_redirected || build.depth_redirected) {
        ResolveRedirection(state, build);
    }
    if (state.layers == 0xFFFF) {
        state.layers = 1;
    }
    if (build.reduced) {
        FinishReducedPass(state, build);
    }
    if (FrameCapture::state != 0) {
        // Slots without an image stay null, so the array index remains the slot number.
        std::array<const VideoCore::ImageInfo*, MaxColorTargets> infos{};
        for (u32 i = 0; i < count; ++i) {
            if (color_targets[i].image_id) {
                VideoCore::Image& image = texture_cache.GetImage(color_targets[i].image_id);
                texture_cache.TouchImage(image);
                infos[i] = &image.info;
            }
        }
        const VideoCore::ImageInfo* depth_info = nullptr;
        if (depth_target.image_id) {
            VideoCore::Image& image = texture_cache.GetImage(depth_target.image_id);
            texture_cache.TouchImage(image);
            depth_info = &image.info;
        }
        FrameCapture::BeginPass(infos.data(), count, depth_info);
    }
    // Comes last because it takes the width and height as all the steps above have left them.
    if (key.motion_target != 0) {
        object_motion->Attach(state, state.width, state.height);
    }
    return state;
}

} // namespace Vulkan
