// Render-state preparation: the colour and depth targets of a draw, found
// through per-slot memos and a small shared table before the texture cache,
// the G-buffer and scene hooks, the render-pass begin signature and the
// squaring-pass decision.
#include "common/assert.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {

thread_local const AmdGpu::Regs* VulkanRasterizer::stage_regs = nullptr;

const AmdGpu::Regs& VulkanRasterizer::DrawRegs() const {
    if (stage_regs != nullptr) {
        return *stage_regs;
    }
    ASSERT(liverpool != nullptr);
    return liverpool->RegisterFile();
}

} // namespace Vulkan
