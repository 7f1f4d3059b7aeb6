// One GPU-profiler timestamp per newly begun render pass, under a label id
// that stands for the pass's shape; the label's text is built once.
#include <algorithm>

#include <fmt/format.h>
#include <xxhash.h>

#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pass_marking.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {

// Hashes the whole key array, so passes whose words are all equal share one label.
u64 PassLabel(const PassKey& key) {
    return XXH3_64bits(key.words.data(), sizeof(key.words));
}

std::string FormatName(vk::Format format) {
    return vk::to_string(format);
}

// Must run before the new pass begins, because it compares state with the pass still open in the
// scheduler. The pipeline must not be null; its stages may be, and then count as hash 0.
void VulkanRasterizer::MarkPass(const GraphicsPipeline* pipeline, const RenderState& state) {
    GpuProfiler* const profiler = GpuProfiler::instance_ptr;
    if (profiler == nullptr) {
        return;
    }
    // A draw that continues the open pass: the begin keeps its scope.
    if (scheduler.IsRendering() && scheduler.CurrentRenderState() == state) {
        return;
    }
    const Shader::Info* vertex = pipeline->infos[static_cast<u32>(Shader::SwStage::Vertex)];
    const Shader::Info* fragment = pipeline->infos[static_cast<u32>(Shader::SwStage::Fragment)];

    PassKey key;
    // Width fills the low 32 bits and height the high 32.
    key.words[0] = u64{state.width} | u64{state.height} << 32;
    key.words[1] = vertex != nullptr ? vertex->pgm_hash : 0;
    key.words[2] = fragment != nullptr ? fragment->pgm_hash : 0;
    const auto format_of = [&](Common::SlotId id) {
        VideoCore::Image& image = texture_cache.GetImage(id);
        texture_cache.TouchImage(image);
        return static_cast<s64>(static_cast<s32>(image.info.pixel_format));
    };
    if (depth_target.image_id) {
        key.words[3] = static_cast<u64>(format_of(depth_target.image_id));
    }
    const u32 count = std::min<u32>(state.num_color_attachments, MaxColorTargets);
    for (u32 i = 0; i < count; ++i) {
        if (color_targets[i].image_id) {
            // The 1 added keeps a format whose value is 0 from being stored as 0. eR8G8B8A8Unorm,
            // value 37, becomes 38.
            key.words[4 + i] = static_cast<u64>(format_of(color_targets[i].image_id) + 1);
        }
    }

    const u64 label = PassLabel(key);
    // try_emplace adds an empty text only for a new label, so the formatting below runs once per
    // shape and later passes cost just a lookup.
    const auto [it, inserted] = profiler->names.try_emplace(label);
    if (inserted) {
        it->second = DescribePass(state, vertex, fragment);
    }
    profiler->WriteTimestamp(label);
}

// The text is kept for every later pass with the same label, so it may show only what the key
// covers: size, formats and shader hashes. Anything else would be right just for the first such
// pass.
std::string VulkanRasterizer::DescribePass(const RenderState& state, const Shader::Info* vertex,
                                           const Shader::Info* fragment) {
    const auto name_of = [&](Common::SlotId id) -> std::string {
        if (!id) {
            return "-";
        }
        VideoCore::Image& image = texture_cache.GetImage(id);
        texture_cache.TouchImage(image);
        return FormatName(image.info.pixel_format);
    };
    std::string colors;
    const u32 count = std::min<u32>(state.num_color_attachments, MaxColorTargets);
    for (u32 i = 0; i < count; ++i) {
        // Missing targets appear as "-", so a name's position tells its slot. Each name is
        // followed by a space, the last one too, as in "[R8G8B8A8Unorm - ]".
        colors += name_of(color_targets[i].image_id);
        colors += ' ';
    }
    return fmt::format("pass {}x{} [{}] depth {} vs {:016x} ps {:016x}", state.width, state.height,
                       colors, name_of(depth_target.image_id),
                       vertex != nullptr ? vertex->pgm_hash : 0,
                       fragment != nullptr ? fragment->pgm_hash : 0);
}

// Unlike the pass text this includes the guest address, which tells apart images of equal size and
// format.
std::string VulkanRasterizer::DescribeTargetImage(Common::SlotId image_id) {
    if (!image_id) {
        return "-";
    }
    VideoCore::Image& image = texture_cache.GetImage(image_id);
    texture_cache.TouchImage(image);
    return fmt::format("{:#x} {}x{} {}", image.info.guest_address, image.info.size.width,
                       image.info.size.height, FormatName(image.info.pixel_format));
}

} // namespace Vulkan
