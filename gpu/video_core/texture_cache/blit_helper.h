// VideoCore::BlitHelper: the copies between images that transfer commands
// cannot do because the sample counts or the aspects differ. Each draws one
// full-screen triangle with a small pipeline that reads the source through a
// pushed sampled-image descriptor and writes the destination as a colour or
// depth attachment, straight into the scheduler's current command buffer.
//
// Threads: no lock; used only from the thread recording into the scheduler.
#pragma once

#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class Scheduler;
struct RenderState;
} // namespace Vulkan

namespace VideoCore {

class BlitHelper {
public:
    BlitHelper(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler);
    ~BlitHelper();
    BlitHelper(const BlitHelper&) = delete;
    BlitHelper& operator=(const BlitHelper&) = delete;

    // Draws level 0, array layer `layer` of `source` (multisampled when
    // `src_msaa`) into the same subresource of `dest`, a colour image whose
    // Vulkan image has `num_samples` samples, over width x height, both viewed
    // with `format`. Sample i of a multisampled source lands in sample i; a
    // single-sampled source covers every sample. On entry `source` is in
    // SHADER_READ_ONLY_OPTIMAL, readable by fragment shaders, and `dest` in
    // COLOR_ATTACHMENT_OPTIMAL; the caller tracks the state `dest` is left in.
    void CopyBetweenMsImages(u32 width, u32 height, u32 num_samples, vk::Format format,
                             bool src_msaa, vk::Image source, vk::Image dest, u32 layer = 0);

    // Writes the depth of sample i of `dest` (a depth image whose Vulkan image
    // has `num_samples` samples, viewed with `dst_format`) from channel i of
    // the single-sampled colour image `source` (viewed with `src_format`),
    // over width x height. On entry `source` is in SHADER_READ_ONLY_OPTIMAL,
    // readable by fragment shaders, and `dest` in
    // DEPTH_STENCIL_ATTACHMENT_OPTIMAL, ready for depth writes.
    void ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples, vk::Format src_format,
                                   vk::Format dst_format, vk::Image source, vk::Image dest);

    // Pipelines made so far, each made once per key.
    std::size_t NumCopyPipelines() const {
        return copy_pipelines.size();
    }
    std::size_t NumDepthPipelines() const {
        return depth_pipelines.size();
    }

private:
    struct MsPipelineKey {
        u32 num_samples;
        vk::Format attachment_format;
        bool src_msaa; // always false for depth pipelines

        bool operator==(const MsPipelineKey&) const = default;
    };
    using PipelineCache = std::vector<std::pair<MsPipelineKey, vk::UniquePipeline>>;

    vk::Pipeline FindOrCreate(PipelineCache& cache, const MsPipelineKey& key, bool depth);
    vk::UniquePipeline CreatePipeline(const MsPipelineKey& key, bool depth);
    // Level 0 of `layer` as a 2D view of `aspect`, usable only for `usage`.
    vk::ImageView MakeView(vk::Image image, vk::Format format, vk::ImageAspectFlags aspect,
                           vk::ImageUsageFlags usage, u32 layer);
    // Destroys both views once the GPU has passed the work recorded now.
    void DestroyLater(vk::ImageView first, vk::ImageView second);
    // Begins rendering to the attachments of `state` over width x height,
    // pushes the source view, binds the pipeline for `key` (made on first
    // use), draws the triangle and closes the rendering scope.
    void Draw(Vulkan::RenderState& state, vk::ImageView source, PipelineCache& cache,
              const MsPipelineKey& key, bool depth, u32 width, u32 height);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    vk::UniqueDescriptorSetLayout texture_set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    vk::ShaderModule fullscreen_vs;
    vk::ShaderModule color_to_ms_depth_fs;
    vk::ShaderModule ms_to_ms_fs;
    vk::ShaderModule single_to_ms_fs;
    PipelineCache depth_pipelines;
    PipelineCache copy_pipelines;
};

} // namespace VideoCore
