// The swapchain's choices, as functions over what the surface reports: the
// SDR format, HDR10 support, the present mode for the vsync setting, and the
// extent, image count, pre-transform and composite alpha of a creation.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// HDR output: 10-bit colour with the PQ transfer of HDR10.
inline constexpr vk::Format HdrFormat = vk::Format::eA2B10G10R10UnormPack32;
inline constexpr vk::ColorSpaceKHR HdrColorSpace = vk::ColorSpaceKHR::eHdr10St2084EXT;

// The first 8-bit UNORM RGBA or BGRA entry with its own colour space;
// R8G8B8A8_UNORM with sRGB-nonlinear when the driver leaves the format open
// (first entry UNDEFINED). sRGB formats are never taken. None when no entry fits.
std::optional<vk::SurfaceFormatKHR> ChooseSdrFormat(std::span<const vk::SurfaceFormatKHR> formats);

// One entry pairs the HDR format with the HDR10 colour space.
bool OffersHdr10(std::span<const vk::SurfaceFormatKHR> formats);

struct PresentModeChoice {
    vk::PresentModeKHR mode;
    std::string_view word; // for the marker line
};

// FIFO with vsync; without, MAILBOX when offered, else IMMEDIATE when
// offered, else FIFO (which every surface supports).
PresentModeChoice ChoosePresentMode(std::span<const vk::PresentModeKHR> modes, bool vsync);

// The surface's own extent, or the requested size within its limits when the
// surface leaves the size to the swapchain.
vk::Extent2D ChooseExtent(const vk::SurfaceCapabilitiesKHR& caps, u32 width, u32 height);

// One more than the minimum, within a non-zero maximum.
u32 ChooseImageCount(const vk::SurfaceCapabilitiesKHR& caps);

// Identity when supported, else the current transform.
vk::SurfaceTransformFlagBitsKHR ChooseTransform(const vk::SurfaceCapabilitiesKHR& caps);

// Opaque when supported, else inherit.
vk::CompositeAlphaFlagBitsKHR ChooseCompositeAlpha(const vk::SurfaceCapabilitiesKHR& caps);

} // namespace Vulkan
