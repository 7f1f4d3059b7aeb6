// The Vulkan back end of the layer: what a caller builds before it creates
// an effect (the device, the back-end interface over scratch memory) and
// what it builds for each call (command lists, resources and their
// descriptions, surface formats).
#pragma once

#include <optional>

#include "video_core/renderer_vulkan/ffx/ffx_types.h"

namespace Vulkan::Ffx {

// Bytes of scratch memory a back end with room for `context_count` effect
// contexts needs; the memory must be aligned to 32 bytes.
std::size_t ScratchMemorySize(u32 context_count);

Device MakeDevice(VkDevice device, VkPhysicalDevice physical_device,
                  PFN_vkGetDeviceProcAddr get_device_proc_addr,
                  const VkPhysicalDeviceMemoryProperties& memory_properties,
                  const std::array<u32, DeviceValueCount>& values);

// Fills `backend` with the layer's entry points over `scratch`, which must
// hold ScratchMemorySize(max_contexts) bytes and outlive every context made
// through it. Loads the device's functions through its vkGetDeviceProcAddr.
Status MakeBackend(Backend* backend, const Device& device, void* scratch, std::size_t scratch_size,
                   u32 max_contexts);

CommandList MakeCommandList(VkCommandBuffer command_buffer);

// `name` must live as long as the call that gets the resource.
Resource MakeResource(VkImage image, const ResourceDescription& description, const char* name,
                      ResourceState state);

// The description of an image made with `info`; the surface format is
// Unknown for a format the layer does not handle.
ResourceDescription DescribeImage(const VkImageCreateInfo& info);

SurfaceFormat SurfaceFormatOf(VkFormat format);
// VK_FORMAT_UNDEFINED for Unknown.
VkFormat VkFormatOf(SurfaceFormat format);

// The memory type for a resource that allows `type_bits`: the first
// device-local one, else the first allowed one; protected types only with
// `allow_protected`.
std::optional<u32> ChooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties,
                                    u32 type_bits, bool allow_protected);

// The back-end context in `slot` of `backend`; null when the slot is free
// or out of range.
BackendContext* ContextAt(const Backend& backend, u32 slot);

} // namespace Vulkan::Ffx
