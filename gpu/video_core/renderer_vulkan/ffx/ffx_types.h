// The vocabulary of the upscaling and frame-generation layer that stands
// under the portable wrapper: status codes, surface formats, resource
// states, resources and the back end's interface. Every type here is plain
// data, copied freely; none owns a Vulkan object.
#pragma once

#include <array>
#include <cstddef>

#include <vulkan/vulkan_core.h>

#include "common/types.h"

namespace Vulkan::Ffx {

// What every status-returning entry point answers. The values are fixed:
// callers map them to their own codes.
enum class Status : u32 {
    Ok = 0,
    InvalidPointer = 0x80000000,
    Failed = 0x80000001, // a Vulkan call failed for another reason
    InvalidArgument = 0x80000002,
    OutOfHostMemory = 0x80000007,
    InvalidEnum = 0x80000009,
    InvalidSize = 0x8000000A,
    OutOfRange = 0x8000000B,
    NullDevice = 0x8000000C,
    OutOfDeviceMemory = 0x8000000E,
};

// Formats of the layer's resources. X(name, value, VkFormat); the values are
// fixed, as callers turn the shared resources' formats into Vulkan formats.
#define ZYRN_FFX_SURFACE_FORMATS(X)                                                                \
    X(Rgba32Float, 2, VK_FORMAT_R32G32B32A32_SFLOAT)                                               \
    X(Rgba16Float, 3, VK_FORMAT_R16G16B16A16_SFLOAT)                                               \
    X(Rg32Float, 4, VK_FORMAT_R32G32_SFLOAT)                                                       \
    X(R32Uint, 8, VK_FORMAT_R32_UINT)                                                              \
    X(Rgba8Unorm, 10, VK_FORMAT_R8G8B8A8_UNORM)                                                    \
    X(Rgba8Srgb, 11, VK_FORMAT_R8G8B8A8_SRGB)                                                      \
    X(Bgra8Unorm, 12, VK_FORMAT_B8G8R8A8_UNORM)                                                    \
    X(Bgra8Srgb, 13, VK_FORMAT_B8G8R8A8_SRGB)                                                      \
    X(Rg11B10Float, 14, VK_FORMAT_B10G11R11_UFLOAT_PACK32)                                         \
    X(Rgb10A2Unorm, 15, VK_FORMAT_A2B10G10R10_UNORM_PACK32)                                        \
    X(Bgr10A2Unorm, 16, VK_FORMAT_A2R10G10B10_UNORM_PACK32)                                        \
    X(Rg16Float, 18, VK_FORMAT_R16G16_SFLOAT)                                                      \
    X(Rg16Sint, 20, VK_FORMAT_R16G16_SINT)                                                         \
    X(Rg16Unorm, 21, VK_FORMAT_R16G16_UNORM)                                                       \
    X(R16Float, 22, VK_FORMAT_R16_SFLOAT)                                                          \
    X(R16Unorm, 23, VK_FORMAT_R16_UNORM)                                                           \
    X(R16Snorm, 24, VK_FORMAT_R16_SNORM)                                                           \
    X(R8Unorm, 25, VK_FORMAT_R8_UNORM)                                                             \
    X(Rg8Unorm, 26, VK_FORMAT_R8G8_UNORM)                                                          \
    X(R32Float, 28, VK_FORMAT_R32_SFLOAT)                                                          \
    X(R8Uint, 29, VK_FORMAT_R8_UINT)                                                               \
    X(Depth32Float, 30, VK_FORMAT_D32_SFLOAT)                                                      \
    X(Depth32FloatStencil8, 31, VK_FORMAT_D32_SFLOAT_S8_UINT)                                      \
    X(Depth24Stencil8, 32, VK_FORMAT_D24_UNORM_S8_UINT)                                            \
    X(Depth16Unorm, 33, VK_FORMAT_D16_UNORM)

enum class SurfaceFormat : u32 {
    Unknown = 0,
#define ZYRN_FFX_SURFACE_FORMAT_ENUM(name, value, vk_format) name = value,
    ZYRN_FFX_SURFACE_FORMATS(ZYRN_FFX_SURFACE_FORMAT_ENUM)
#undef ZYRN_FFX_SURFACE_FORMAT_ENUM
};

// How a resource was used just before the layer sees it. The layer keeps
// every resource in the general layout whatever its state; a state with
// ContentsUndefined lets the layer discard what the resource holds.
using ResourceState = u32;
inline constexpr ResourceState ContentsUndefined = 1u << 1;

// What a resource may be bound as.
enum ResourceUsageBits : u32 {
    ResourceUsageRead = 0,               // sampled only
    ResourceUsageRenderTarget = 1u << 0, // also a colour attachment
    ResourceUsageStorage = 1u << 1,      // also a storage image
    ResourceUsageDepthTarget = 1u << 2,
};

enum ResourceFlagBits : u32 {
    ResourceFlagNone = 0,
    // The caller named no state: the resource is taken as it is found, in
    // the general layout.
    ResourceFlagNoState = 1u << 2,
};

// A two-dimensional image as the layer sees it.
struct ResourceDescription {
    SurfaceFormat format = SurfaceFormat::Unknown;
    u32 width = 0;
    u32 height = 0;
    u32 mip_count = 0;
    u32 layer_count = 0;
    u32 usage = 0; // ResourceUsageBits
    u32 flags = 0; // ResourceFlagBits
};

// One image handed to an effect for one call. A null image means absent.
struct Resource {
    VkImage image = VK_NULL_HANDLE;
    ResourceDescription description;
    ResourceState state = 0;
    const char* name = "";
};

// A resource the caller creates once and hands to every dispatch of an
// effect, in `initial_state` at its first use.
struct SharedResourceDescription {
    ResourceDescription description;
    ResourceState initial_state = 0;
    const char* name = "";
};

// The images the caller makes at the maximum render size and hands to every
// dispatch of the upscaler or every preparation of frame interpolation.
struct DilationSharedResources {
    SharedResourceDescription dilated_depth;
    SharedResourceDescription dilated_motion_vectors;
    SharedResourceDescription reconstructed_previous_depth;
};

// The command buffer an effect records into; recording is the caller's.
struct CommandList {
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
};

// The caller's device: its handles, its memory types (the layer chooses the
// memory of its own images among them) and nine values describing how it
// was created.
inline constexpr std::size_t DeviceValueCount = 9;
// Index of the value that allows protected memory types (1) for the layer's
// images; 16-bit float shaders and subgroup size control follow it.
inline constexpr std::size_t AnyMemoryTypeValue = 0;

struct Device {
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
    VkPhysicalDeviceMemoryProperties memory_properties{};
    std::array<u32, DeviceValueCount> values{};
};

// The effects a back end serves.
enum class Effect : u32 {
    Upscaler,
    OpticalFlow,
    FrameInterpolation,
};

class BackendContext;

// The back end an effect records through: its device, entry points and the
// caller's scratch memory, which holds the back-end contexts. A caller may
// replace an entry point with its own that calls the original.
struct Backend {
    // Makes a back-end context for `effect`; `*context` is its slot.
    Status (*create_backend_context)(Backend* backend, Effect effect, u32* context) = nullptr;
    Status (*destroy_backend_context)(Backend* backend, u32 context) = nullptr;
    std::byte* scratch = nullptr;
    std::size_t scratch_size = 0;
    u32 max_contexts = 0;
};

// GPU memory an effect holds, in bytes.
struct MemoryUsage {
    u64 total = 0;
    u64 aliasable = 0;
};

// Where an effect's messages go when its creation asks for them.
enum class MessageKind : u32 {
    Error,
    Warning,
};
using MessageCallback = void (*)(MessageKind kind, const wchar_t* message);

} // namespace Vulkan::Ffx
