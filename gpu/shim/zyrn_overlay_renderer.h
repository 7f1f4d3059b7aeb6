// The overlay's drawing side, as the presenter drives it: set up once for the
// swapchain's format and image count, recorded into a swapchain image each
// present. Nothing is drawn yet and the menu is never shown.
#pragma once

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace ZyrnOverlay {

void Init(const Vulkan::Instance& instance, vk::Format format, unsigned image_count);

// Records the overlay into `view`, in colour-attachment optimal layout.
void Render(vk::CommandBuffer cmdbuf, vk::ImageView view, vk::Extent2D extent);

// True while the overlay's menu is shown.
bool Visible();

} // namespace ZyrnOverlay
