/*
 * Turns a surface's reported formats, present modes and capabilities, together with the vsync
 * setting and the requested size, into the values a swapchain is created with. Each function works
 * on its arguments alone, keeps no state and calls none of the others, so they can run in any
 * order. Only the SDR format can come back empty.
 */
#include <algorithm>

#include "video_core/renderer_vulkan/vk_swapchain_choice.h"

namespace Vulkan {

namespace {

// The surface lets the swapchain decide its size.
constexpr u32 ExtentFromSwapchain = 0xFFFFFFFF;

} // namespace

std::optional<vk::SurfaceFormatKHR> ChooseSdrFormat(std::span<const vk::SurfaceFormatKHR> formats) {
    // The empty check guards front(); an empty list falls through to the search and yields none.
    if (!formats.empty() && formats.front().format == vk::Format::eUndefined) {
        return vk::SurfaceFormatKHR{vk::Format::eR8G8B8A8Unorm, vk::ColorSpaceKHR::eSrgbNonlinear};
    }
    // The driver's order decides: B8G8R8A8_UNORM listed before R8G8B8A8_UNORM is the one taken.
    const auto it = std::ranges::find_if(formats, [](const vk::SurfaceFormatKHR& entry) {
        return entry.format == vk::Format::eR8G8B8A8Unorm ||
               entry.format == vk::Format::eB8G8R8A8Unorm;
    });
    if (it == formats.end()) {
        return std::nullopt;
    }
    return *it;
}

bool OffersHdr10(std::span<const vk::SurfaceFormatKHR> formats) {
    // Both halves must match in the same entry: the HDR format paired with sRGB, beside another
    // format with the HDR10 colour space, does not count.
    return std::ranges::any_of(formats, [](const vk::SurfaceFormatKHR& entry) {
        return entry.format == HdrFormat && entry.colorSpace == HdrColorSpace;
    });
}

PresentModeChoice ChoosePresentMode(std::span<const vk::PresentModeKHR> modes, bool vsync) {
    const auto offered = [modes](vk::PresentModeKHR mode) {
        return std::ranges::find(modes, mode) != modes.end();
    };
    // Mailbox goes first because it neither blocks on a full queue nor tears, while immediate can
    // tear.
    if (!vsync && offered(vk::PresentModeKHR::eMailbox)) {
        return {vk::PresentModeKHR::eMailbox, "Mailbox"};
    }
    if (!vsync && offered(vk::PresentModeKHR::eImmediate)) {
        return {vk::PresentModeKHR::eImmediate, "Immediate"};
    }
    return {vk::PresentModeKHR::eFifo, "Fifo"};
}

vk::Extent2D ChooseExtent(const vk::SurfaceCapabilitiesKHR& caps, u32 width, u32 height) {
    if (caps.currentExtent.width != ExtentFromSwapchain) {
        return caps.currentExtent;
    }
    // Lowered to the maximum first, then raised to the minimum, so the
    // minimum wins when a driver reports them crossed.
    const auto fit = [](u32 value, u32 min, u32 max) { return std::max(std::min(value, max), min); };
    // With limits of 200 to 4096 on both axes, a request for 5000x100 becomes 4096x200.
    return {fit(width, caps.minImageExtent.width, caps.maxImageExtent.width),
            fit(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

u32 ChooseImageCount(const vk::SurfaceCapabilitiesKHR& caps) {
    // The extra image lets the application acquire one while the driver holds its minimum. A
    // maximum of 0 means no limit: minimum 2 gives 3 with maximum 0, but 2 with maximum 2.
    const u32 count = caps.minImageCount + 1;
    return caps.maxImageCount != 0 ? std::min(count, caps.maxImageCount) : count;
}

vk::SurfaceTransformFlagBitsKHR ChooseTransform(const vk::SurfaceCapabilitiesKHR& caps) {
    return caps.supportedTransforms & vk::SurfaceTransformFlagBitsKHR::eIdentity
               ? vk::SurfaceTransformFlagBitsKHR::eIdentity
               : caps.currentTransform;
}

vk::CompositeAlphaFlagBitsKHR ChooseCompositeAlpha(const vk::SurfaceCapabilitiesKHR& caps) {
    return caps.supportedCompositeAlpha & vk::CompositeAlphaFlagBitsKHR::eOpaque
               ? vk::CompositeAlphaFlagBitsKHR::eOpaque
               : vk::CompositeAlphaFlagBitsKHR::eInherit;
}

} // namespace Vulkan
