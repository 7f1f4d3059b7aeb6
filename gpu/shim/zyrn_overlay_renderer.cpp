#include "shim/zyrn_overlay_renderer.h"

namespace ZyrnOverlay {

void Init(const Vulkan::Instance& /*instance*/, vk::Format /*format*/, unsigned /*image_count*/) {}

void Render(vk::CommandBuffer /*cmdbuf*/, vk::ImageView /*view*/, vk::Extent2D /*extent*/) {}

bool Visible() {
    return false;
}

} // namespace ZyrnOverlay
