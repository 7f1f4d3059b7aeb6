// Debug markers: labelled regions and labels in the command stream for a
// graphics debugger, recorded only while ZYRN_VK_MARKERS switches them on.
// Every marker call drains the draw pipe first, switched on or not, so that
// on the command-processor thread it lands after every posted packet.
#include <algorithm>
#include <array>

#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace vk_rasterizer_markers {

// Labels from the game carry no terminator and no length limit of their
// own; the driver wants a terminated string.
constexpr std::size_t MaxLabelBytes = 256;

std::array<char, MaxLabelBytes> Terminated(std::string_view label) {
    std::array<char, MaxLabelBytes> text;
    const std::size_t length = std::min(label.size(), MaxLabelBytes - 1);
    std::copy_n(label.data(), length, text.data());
    text[length] = '\0';
    return text;
}

// 0xAARRGGBB as the label's (R, G, B, A).
std::array<float, 4> LabelColor(u32 color) {
    const auto channel = [color](u32 shift) {
        return static_cast<float>((color >> shift) & 0xFF) / 255.0f;
    };
    return {channel(16), channel(8), channel(0), channel(24)};
}

} // namespace vk_rasterizer_markers

void VulkanRasterizer::ScopeMarkerBegin(std::string_view label, bool from_guest) {
    using namespace vk_rasterizer_markers;
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "ScopeMarkerBegin");
    if (!(from_guest ? guest_markers : host_markers) ||
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginDebugUtilsLabelEXT == nullptr) {
        return;
    }
    const std::array<char, MaxLabelBytes> text = Terminated(label);
    scheduler.CommandBuffer().beginDebugUtilsLabelEXT(
        vk::DebugUtilsLabelEXT{text.data(), std::array<float, 4>{}});
}

void VulkanRasterizer::ScopeMarkerEnd(bool from_guest) {
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "ScopeMarkerEnd");
    if (!(from_guest ? guest_markers : host_markers) ||
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdEndDebugUtilsLabelEXT == nullptr) {
        return;
    }
    scheduler.CommandBuffer().endDebugUtilsLabelEXT();
}

void VulkanRasterizer::ScopedMarkerInsert(std::string_view label, bool from_guest) {
    using namespace vk_rasterizer_markers;
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "ScopedMarkerInsert");
    if (!(from_guest ? guest_markers : host_markers) ||
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdInsertDebugUtilsLabelEXT == nullptr) {
        return;
    }
    const std::array<char, MaxLabelBytes> text = Terminated(label);
    scheduler.CommandBuffer().insertDebugUtilsLabelEXT(
        vk::DebugUtilsLabelEXT{text.data(), std::array<float, 4>{}});
}

void VulkanRasterizer::ScopedMarkerInsertColor(std::string_view label, u32 color,
                                               bool from_guest) {
    using namespace vk_rasterizer_markers;
    DrainDrawPipe(DrainReasonRasterizer, __LINE__, "ScopedMarkerInsertColor");
    if (!(from_guest ? guest_markers : host_markers) ||
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdInsertDebugUtilsLabelEXT == nullptr) {
        return;
    }
    const std::array<char, MaxLabelBytes> text = Terminated(label);
    scheduler.CommandBuffer().insertDebugUtilsLabelEXT(
        vk::DebugUtilsLabelEXT{text.data(), LabelColor(color)});
}

} // namespace Vulkan
