// Scene passes rendered at the scene's raster size into scene-resolution
// proxies, and targets handed over to the temporal upscaler: the steps the
// render-pass begin runs at its fixed points.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "common/zyrn_stats.h"
#include "core/runtime.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pass_marking.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace vk_scene_pass {

using Core::DisabledOptimization;
using Core::IsOptimizationDisabled;

constexpr u32 SceneWidth = 1920;
constexpr u32 SceneHeight = 1080;
// A pass needs this many colour targets among slots 0-6 to be the scene pass.
constexpr u32 SceneTargetCount = 5;
constexpr u32 MaxUnredirectedReports = 8;

// The Y scale sits two registers after the X scale, as each axis stores its scale followed by its
// offset.
constexpr u32 PaClVportYscale0 = Reg::PaClVportXscale0 + 2;
// PA_CL_CLIP_CNTL and PA_CL_VTE_CNTL bits.
constexpr u32 ClipCntlClipDisable = 16;
constexpr u32 VteXScaleEnable = 0;
constexpr u32 VteYScaleEnable = 2;

const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

// The view's level comes from the game: a proxy key holds levels 0 to 15,
// and a level past the image's would name another image's proxy.
bool ProxyLevel(const VideoCore::Image& image, u32 level) {
    // A five-level image accepts levels 0 to 4; a zero level count accepts none.
    return level < std::min<u32>(image.info.levels, VideoCore::MaxImageLevels);
}

// The register array stores floats as raw bits, so they are reinterpreted; a numeric conversion
// would turn the bit pattern into a huge value.
float RegisterFloat(const AmdGpu::Regs& regs, u32 reg) {
    return std::bit_cast<float>(regs.reg_array[reg]);
}

} // namespace vk_scene_pass

using namespace vk_scene_pass;

// Decides whether the pass can be drawn at raster size into proxies. `build.reduced` starts from
// the pass-wide conditions, and every later check can only clear it. `build.proxy_found` is not
// reset here, so the caller must pass in a fresh build.
void VulkanRasterizer::DecideScenePass(const GraphicsPipeline& pipeline, PassBuild& build) {
    const GraphicsPipelineKey& key = pipeline.GetKey();
    const u32 mask = key.mrt_mask;
    const Common::SlotId depth_id = depth_target.image_id;
    // Slot 7 is masked out of the count: 0x1F has five targets and can qualify, while 0x8F leaves
    // four and cannot. A depth target is required as well.
    if (static_cast<u32>(std::popcount(mask & 0x7F)) >= SceneTargetCount && depth_id) {
        VideoCore::Image& depth = texture_cache.GetImage(depth_id);
        texture_cache.TouchImage(depth);
        if (scene_targets->EligibleScene(depth)) {
            // This function sets the flag but never clears it, so a value left from an earlier
            // pass would carry over.
            scene_pass = true;
        }
    }

    bool diagnostics = false;
    build.reduced = false;
    if (scene_pass) {
        build.reduced = upscaler->RasterScaling() && key.num_samples == 1;
        diagnostics = scene_diagnostics;
    }

    const Shader::Info* vertex = pipeline.infos[static_cast<u32>(Shader::SwStage::Vertex)];
    const Shader::Info* fragment = pipeline.infos[static_cast<u32>(Shader::SwStage::Fragment)];
    std::string text;
    // The text is built only for diagnostics, which spares ordinary passes the formatting.
    if (diagnostics) {
        text = fmt::format("pass vs {:08x} ps {:08x} mrt {:#x} samples {} raster_scaling {}:",
                           vertex != nullptr ? vertex->pgm_hash : 0,
                           mask != 0 && fragment != nullptr ? fragment->pgm_hash : 0, mask,
                           key.num_samples, upscaler->RasterScaling());
    }

    // The first qualifying target sets the proxy size the others must share.
    const auto same_proxy = [&](u64 size) {
        // The size is packed with the width in the low half and the height in the high half:
        // 0x0000043800000780 is 1920 by 1080.
        const u32 width = static_cast<u32>(size);
        const u32 height = static_cast<u32>(size >> 32);
        if (!build.proxy_found) {
            build.proxy_found = true;
            build.proxy_width = width;
            build.proxy_height = height;
            return true;
        }
        return build.proxy_width == width && build.proxy_height == height;
    };

    // Walks up to the highest bound slot: mask 0x5 gives a bit width of 3, so slot 1 is examined
    // too if its record names an image. An empty mask walks nothing. With the optimization
    // disabled, all slots are walked.
    const u32 walked = IsOptimizationDisabled(DisabledOptimization::SceneEligibilityAllSlots)
                           ? MaxColorTargets
                           : (mask == 0 ? 0 : std::min<u32>(std::bit_width(mask), MaxColorTargets));
    for (u32 i = 0; i < walked; ++i) {
        const RenderTargetSlot& record = color_targets[i];
        // Records beyond the pipeline's count may name images freed since.
        if (!record.image_id || !texture_cache.IsImageAllocated(record.image_id)) {
            continue;
        }
        VideoCore::Image& image = texture_cache.GetImage(record.image_id);
        texture_cache.TouchImage(image);
        const VideoCore::ImageViewInfo& view = record.desc.view_info;
        const bool eligible = scene_targets->Eligible(image);
        // The size test comes last because its first call records the proxy size; the short
        // circuit keeps a target that fails an earlier test from setting it.
        const bool qualifies = eligible && !image.binding.texture_bound &&
                               !image.binding.needs_rebind && view.base_layer == 0 &&
                               ProxyLevel(image, view.base_level) &&
                               same_proxy(scene_targets->ProxySize(image, view.base_level));
        // The loop goes on after a failure, so the diagnostics still list the remaining targets.
        if (!qualifies) {
            build.reduced = false;
        }
        if (diagnostics) {
            text += fmt::format(" [{} {}x{} eligible {} bound {} rebind {} level {} layer {}]",
                                FormatName(image.info.pixel_format), image.info.size.width,
                                image.info.size.height, scene_targets->Eligible(image),
                                u32{image.binding.texture_bound}, u32{image.binding.needs_rebind},
                                view.base_level, view.base_layer);
        }
    }

    // Depth has to share the colour targets' proxy size. If none of them recorded one, depth is
    // the first caller and sets it.
    if (depth_id) {
        VideoCore::Image& depth = texture_cache.GetImage(depth_id);
        texture_cache.TouchImage(depth);
        if (!scene_targets->Eligible(depth) ||
            !ProxyLevel(depth, depth_target.desc.view_info.base_level) ||
            !same_proxy(scene_targets->ProxySize(depth, 0))) {
            build.reduced = false;
        }
        if (diagnostics) {
            text += fmt::format(" depth [{} {}x{} eligible {}]",
                                FormatName(depth.info.pixel_format), depth.info.size.width,
                                depth.info.size.height, scene_targets->Eligible(depth));
        }
    }

    // The render area travels in 16 bits per side.
    const u32 raster_width = scene_targets->raster_size.width;
    const u32 raster_height = scene_targets->raster_size.height;
    if (raster_width > 0xFFFF || raster_height > 0xFFFF) {
        build.reduced = false;
    }
    if (diagnostics) {
        std::printf("Scene pass: reduced %d %s\n", build.reduced ? 1 : 0, text.c_str());
        std::fflush(stdout);
    }
    // Written for both outcomes, so no size lingers from an earlier pass. A 1280 by 720 raster
    // gives 0x02D00500, and 0 means the pass is not reduced.
    push_data.words[Shader::PushData::SceneSizeWord] =
        build.reduced ? (raster_width & 0xFFFF) | (raster_height << 16) : 0;
    // The counters are independent tallies that order no other memory, so relaxed increments
    // suffice. A reduced draw is counted as a scene draw too.
    if (ZyrnStats::enabled) {
        if (build.reduced) {
            ZyrnStats::reduced_draws.fetch_add(1, std::memory_order_relaxed);
        }
        if (scene_pass) {
            ZyrnStats::scene_draws.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// Swaps slot 0 to the upscaler's target and saves the replaced view and layout, which
// ResolveRedirection needs to undo it. Each early return leaves both the state and the build
// untouched.
void VulkanRasterizer::RedirectColorTarget(RenderState& state, PassBuild& build) {
    const RenderTargetSlot& record = color_targets[0];
    if (!upscaler->enabled || !record.image_id) {
        return;
    }
    TemporalUpscaler::Target target{};
    if (!upscaler->RedirectColor(record.image_id, record.desc.view_info, target)) {
        return;
    }
    RenderState::ColorAttachment& entry = state.color_attachments[0];
    build.color_redirected = true;
    build.saved_color_view = entry.image_view;
    build.saved_color_layout = entry.image_layout;
    const VideoCore::Image& image = texture_cache.GetImage(record.image_id);
    // The guest image's own size is kept as the divisor for the raster scale in
    // ResolveRedirection.
    build.redirected_width = image.info.size.width;
    build.redirected_height = image.info.size.height;
    build.target = target;
    entry.image_view = target.view;
    entry.image_layout = static_cast<u32>(target.layout);
}

// Does for depth what RedirectColorTarget does for colour. The two share `build.target` and the
// redirected size, so when both succeed the later call supplies the values used.
void VulkanRasterizer::RedirectDepthTarget(RenderState& state, PassBuild& build) {
    const Common::SlotId id = depth_target.image_id;
    if (!upscaler->enabled || !id) {
        return;
    }
    TemporalUpscaler::Target target{};
    if (!upscaler->RedirectDepth(id, target)) {
        return;
    }
    build.depth_redirected = true;
    build.saved_depth_view = state.depth_stencil_view;
    build.saved_depth_layout = state.depth_stencil_layout;
    const VideoCore::Image& image = texture_cache.GetImage(id);
    build.redirected_width = image.info.size.width;
    build.redirected_height = image.info.size.height;
    build.target = target;
    state.depth_stencil_view = target.view;
    state.depth_stencil_layout = static_cast<u32>(target.layout);
}

// Runs after the redirect attempts and settles them together: it either adopts the target's size
// and scale or puts the original attachments back. The accepted path reads `build.target`, so it
// expects at least one redirect to have succeeded.
void VulkanRasterizer::ResolveRedirection(RenderState& state, PassBuild& build) {
    u32 attached = 0;
    for (u32 i = 0; i < state.num_color_attachments && i < MaxColorTargets; ++i) {
        if (state.color_attachments[i].image_view) {
            ++attached;
        }
    }
    // Accepts a depth-only pass, or one whose single colour view was redirected. A further colour
    // target would still have its guest size and not match the upscaler's target.
    const bool accepted = attached == 0 || (attached == 1 && build.color_redirected);
    if (accepted) {
        const TemporalUpscaler::Target& target = build.target;
        state.width = static_cast<u16>(target.width);
        state.height = static_cast<u16>(target.height);
        const AmdGpu::Regs& regs = DrawRegs();
        const auto& r = regs.reg_array;
        const float x_scale = RegisterFloat(regs, Reg::PaClVportXscale0);
        const float y_scale = RegisterFloat(regs, PaClVportYscale0);
        // A viewport scale is half the extent and negative when the axis is flipped: 960 and -540
        // give 1920 and 1080. The half-pixel tolerance absorbs rounding.
        const bool full_hd_viewport = std::fabs(std::fabs(2.0f * x_scale) - 1920.0f) < 0.5f &&
                                      std::fabs(std::fabs(2.0f * y_scale) - 1080.0f) < 0.5f;
        const u32 vte = r[Reg::PaClVteCntl];
        const bool unclipped = Bit(r[Reg::PaClClipCntl], ClipCntlClipDisable) ||
                               r[Reg::VgtPrimitiveType] == PrimRectList;
        // With clipping off and both viewport scales disabled, positions are already in pixels and
        // the scale registers say nothing about the covered area.
        const bool bypass = unclipped && !Bit(vte, VteXScaleEnable) && !Bit(vte, VteYScaleEnable);
        u32 width = build.redirected_width;
        u32 height = build.redirected_height;
        // Such draws cover 1920 by 1080 even if the image is padded. For a 720-line target on a
        // 1088-line image, the vertical scale is 720 / 1080, about 0.667, instead of 720 / 1088,
        // about 0.662.
        if (target.scene != 0 && (full_hd_viewport || bypass)) {
            width = SceneWidth;
            height = SceneHeight;
        }
        // A zero size would divide by zero; the previous `raster_scale` is kept instead.
        if (width != 0 && height != 0) {
            raster_scale = {static_cast<float>(target.width) / static_cast<float>(width),
                            static_cast<float>(target.height) / static_cast<float>(height)};
        }
        return;
    }

    // The cap keeps a pass that is refused repeatedly from flooding the output.
    if (unredirected_reports < MaxUnredirectedReports) {
        ++unredirected_reports;
        const std::string color = DescribeTargetImage(color_targets[0].image_id);
        const std::string depth = DescribeTargetImage(depth_target.image_id);
        std::printf("Upscaler: pass not redirected (color %s: %s, depth %s: %s, %u targets)\n",
                    YesNo(build.color_redirected), color.c_str(), YesNo(build.depth_redirected),
                    depth.c_str(), static_cast<unsigned>(state.num_color_attachments));
        std::fflush(stdout);
    }
    if (build.color_redirected) {
        state.color_attachments[0].image_view = build.saved_color_view;
        state.color_attachments[0].image_layout = build.saved_color_layout;
    }
    if (build.depth_redirected) {
        if (build.reduced) {
            // The colour entries are proxies: depth stays the proxy too, at their scale.
            state.depth_stencil_view = build.saved_depth_view;
            state.depth_stencil_layout = build.saved_depth_layout;
        } else {
            // Outside a reduced pass the depth view is looked up again from the guest target, and
            // its layout is taken from the image's tracked state, so the saved pair is not used.
            const Common::SlotId id = depth_target.image_id;
            texture_cache.TouchImage(texture_cache.GetImage(id));
            const VideoCore::ImageView& view = texture_cache.FindDepthTarget(id, depth_target.desc);
            const vk::ImageView handle = *view.handle;
            state.depth_stencil_view = handle;
            state.depth_stencil_layout = static_cast<u32>(
                LayoutAtView(texture_cache.GetImage(id), depth_target.desc.view_info));
        }
    }
}

// Render area and scale are set separately. The area follows the attachments' proxy size, or the
// raster size if no target recorded one, while the scale is measured against 1920 by 1080: a 1280
// by 720 raster gives about 0.667 on both axes, even for a smaller proxy.
void VulkanRasterizer::FinishReducedPass(RenderState& state, const PassBuild& build) {
    const u32 raster_width = scene_targets->raster_size.width;
    const u32 raster_height = scene_targets->raster_size.height;
    // DecideScenePass refuses raster sides above 0xFFFF, so the raster size fits the 16-bit fields
    // in a pass it left reduced.
    state.width = static_cast<u16>(build.proxy_found ? build.proxy_width : raster_width);
    state.height = static_cast<u16>(build.proxy_found ? build.proxy_height : raster_height);
    raster_scale = {static_cast<float>(raster_width) / static_cast<float>(SceneWidth),
                    static_cast<float>(raster_height) / static_cast<float>(SceneHeight)};
}

} // namespace Vulkan
