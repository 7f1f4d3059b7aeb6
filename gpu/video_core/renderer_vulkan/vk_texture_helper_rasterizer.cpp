// The rasterizer's questions to the texture-bind helper.
#include "core/runtime.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {

bool VulkanRasterizer::HelperEligible(const Pipeline& pipeline) const {
    using Core::DisabledOptimization;
    if (pipeline.is_compute || !bind_helper.Enabled() || FrameCapture::state != 0 ||
        Core::IsOptimizationDisabled(DisabledOptimization::TextureHelper) ||
        Core::IsOptimizationDisabled(DisabledOptimization::RenderTargetMemo) ||
        Core::IsOptimizationDisabled(DisabledOptimization::LockFreePreparationCheck)) {
        return false;
    }
    for (const Shader::Info* info : pipeline.infos) {
        if (info == nullptr) {
            continue;
        }
        for (const Shader::ImageResource& image : info->images) {
            if (image.mip_mode != Shader::MipMode::None) {
                return false;
            }
        }
        for (const Shader::BufferResource& buffer : info->buffers) {
            if (buffer.kind == Shader::BufferKind::Guest && buffer.written) {
                return false;
            }
        }
    }
    return true;
}

} // namespace Vulkan
