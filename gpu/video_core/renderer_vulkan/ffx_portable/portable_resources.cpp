/*
 * Turns a caller's image record into a layer resource. The record's fields are put into a Vulkan
 * image creation structure, which the layer's own helper describes, and the result is paired with
 * the state found from the state index.
 */
#include "video_core/renderer_vulkan/ffx_portable/portable_resources.h"

#include <iterator>

#include "video_core/renderer_vulkan/ffx/ffx_backend.h"

namespace Vulkan::FfxPortable {
namespace {

// The layer's state of each state index; 0 is the caller naming none.
constexpr Vulkan::Ffx::ResourceState StatesByIndex[] = {1, 20, 4, 2, 16, 32, 256, 512, 128};
constexpr Vulkan::Ffx::ResourceState UnknownIndexState = 1;

} // namespace

Vulkan::Ffx::ResourceState StateOf(u32 state_index) {
    // The table has nine entries, so index 2 gives state 4, while index 9 is past the end and
    // falls back to state 1.
    return state_index < std::size(StatesByIndex) ? StatesByIndex[state_index]
                                                  : UnknownIndexState;
}

Vulkan::Ffx::Resource ResourceOf(const FfxVkPortableResourceDescription& resource,
                                 const char* name) {
    if (resource.image == VK_NULL_HANDLE) {
        return Vulkan::Ffx::Resource{};
    }
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = static_cast<VkFormat>(resource.format);
    info.extent = {resource.width, resource.height, 1};
    info.mipLevels = resource.mip_level_count;
    info.arrayLayers = resource.array_layer_count;
    info.usage = resource.usage;
    Vulkan::Ffx::ResourceDescription description = Vulkan::Ffx::DescribeImage(info);
    // Index 0 also maps to state 1, so this flag is what tells a caller naming no state from one
    // whose index fell back to that state.
    if (resource.state_index == 0) {
        description.flags |= Vulkan::Ffx::ResourceFlagNoState;
    }
    return Vulkan::Ffx::MakeResource(resource.image, description, name,
                                     StateOf(resource.state_index));
}

} // namespace Vulkan::FfxPortable
