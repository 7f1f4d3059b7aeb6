// The overlay's drawing side, as the presenter drives it: set up once for
// the swapchain's format, told the scheduler it records for and the format
// of the views it draws into, recorded into a swapchain image for each frame
// that shows it, and released with the presenter's device.
#pragma once

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace ZyrnOverlay {

// Creates the GUI context and its renderer for views of `format`; a second
// call changes nothing while the device objects exist. On failure the
// overlay stays inert. The renderer keeps no per-image objects, so
// `image_count` is not used.
void Init(const Vulkan::Instance& instance, vk::Format format, unsigned image_count);

// The scheduler whose command buffers Render records into (their uses of the
// overlay's buffers and textures are fenced by its timeline; it stays the
// same until ReleaseDevice) and the format of the views Render is given from
// now on. Render draws nothing before the first call.
void SetTarget(Vulkan::Scheduler& scheduler, vk::Format format);

// Builds this frame's GUI and records it onto `view`, which is in
// colour-attachment optimal layout and stays so. Records nothing when the
// overlay is not visible.
void Render(vk::CommandBuffer cmdbuf, vk::ImageView view, vk::Extent2D extent);

// Destroys the overlay's device objects, once the device has finished
// everything recorded; the overlay is inert until the next Init rebuilds them.
void ReleaseDevice();

} // namespace ZyrnOverlay
