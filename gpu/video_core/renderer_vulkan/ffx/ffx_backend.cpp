/*
 * Sets up the interface through which effects obtain their contexts, and converts between Vulkan's
 * and the layer's descriptions. The back end's state sits in the caller's scratch memory: a
 * header, then equally sized context slots. A caller sizes the memory with ScratchMemorySize and
 * passes it to MakeBackend, which checks it, writes the header and hands out the create and
 * destroy functions. Those build and destroy a BackendContext in a slot, and ContextAt turns a
 * slot number back into a pointer. No lock guards the slot mask, so calls that create or destroy
 * contexts on one back end must not overlap.
 */
#include "video_core/renderer_vulkan/ffx/ffx_backend.h"

#include <new>

#include "video_core/renderer_vulkan/ffx/ffx_backend_context.h"
#include "video_core/renderer_vulkan/ffx/ffx_fault_injection.h"

namespace Vulkan::Ffx {
namespace {

constexpr std::size_t ScratchAlignment = 32;

constexpr std::size_t AlignUp(std::size_t value) {
    // Rounds up to a multiple of 32: 33 becomes 64 and 64 stays 64. The mask works only while the
    // alignment is a power of two.
    return (value + ScratchAlignment - 1) & ~(ScratchAlignment - 1);
}

// The start of the scratch memory: the device, its functions and which
// context slots are taken; the slots follow.
struct ScratchHeader {
    Device device;
    DeviceFunctions functions;
    u32 max_contexts;
    u32 used_slots; // bit per slot
};

// Both sizes are rounded up so that, with scratch memory aligned to 32 bytes, the header and every
// slot start on a 32-byte boundary.
constexpr std::size_t HeaderBytes = AlignUp(sizeof(ScratchHeader));
constexpr std::size_t SlotBytes = AlignUp(sizeof(BackendContext));
// The taken-slot set is one 32-bit mask.
constexpr u32 MaxContexts = 32;
static_assert(alignof(ScratchHeader) <= ScratchAlignment &&
              alignof(BackendContext) <= ScratchAlignment);

ScratchHeader* HeaderOf(const Backend& backend) {
    // The header was created by placement new in raw bytes, hence the launder. Valid only after
    // MakeBackend has written it.
    return std::launder(reinterpret_cast<ScratchHeader*>(backend.scratch));
}

std::byte* SlotAddress(const Backend& backend, u32 slot) {
    return backend.scratch + HeaderBytes + std::size_t{slot} * SlotBytes;
}

Status CreateBackendContext(Backend* backend, Effect effect, u32* context) {
    if (backend == nullptr || backend->scratch == nullptr || context == nullptr) {
        return Status::InvalidPointer;
    }
    ScratchHeader* header = HeaderOf(*backend);
    // Takes the lowest free slot: with used_slots 0b0101 and four slots, slot 1 is chosen and the
    // mask becomes 0b0111.
    for (u32 slot = 0; slot < header->max_contexts; ++slot) {
        if ((header->used_slots & (1u << slot)) == 0) {
            new (SlotAddress(*backend, slot))
                BackendContext(header->device, header->functions, effect);
            // Marked only after construction, so a constructor that throws leaves the slot free.
            header->used_slots |= 1u << slot;
            *context = slot;
            return Status::Ok;
        }
    }
    return Status::OutOfRange;
}

Status DestroyBackendContext(Backend* backend, u32 context) {
    if (backend == nullptr || backend->scratch == nullptr) {
        return Status::InvalidPointer;
    }
    // ContextAt rejects free and out-of-range slots, so destroying a context twice returns
    // InvalidArgument, and the shift below stays under 32.
    BackendContext* made = ContextAt(*backend, context);
    if (made == nullptr) {
        return Status::InvalidArgument;
    }
    made->~BackendContext();
    HeaderOf(*backend)->used_slots &= ~(1u << context);
    return Status::Ok;
}

struct FormatEntry {
    SurfaceFormat surface;
    VkFormat vk;
};

// Expanded from the layer's format list, so both conversion directions read the same pairs.
constexpr FormatEntry FormatTable[] = {
#define ZYRN_FFX_SURFACE_FORMAT_ENTRY(name, value, vk_format) {SurfaceFormat::name, vk_format},
    ZYRN_FFX_SURFACE_FORMATS(ZYRN_FFX_SURFACE_FORMAT_ENTRY)
#undef ZYRN_FFX_SURFACE_FORMAT_ENTRY
};

} // namespace

std::size_t ScratchMemorySize(u32 context_count) {
    // An injected result replaces the computed size.
    if (const auto injected = InjectedResult(EntryPoint::ScratchMemorySize)) {
        return static_cast<std::size_t>(*injected);
    }
    return HeaderBytes + std::size_t{context_count} * SlotBytes;
}

Device MakeDevice(VkDevice device, VkPhysicalDevice physical_device,
                  PFN_vkGetDeviceProcAddr get_device_proc_addr,
                  const VkPhysicalDeviceMemoryProperties& memory_properties,
                  const std::array<u32, DeviceValueCount>& values) {
    return Device{device, physical_device, get_device_proc_addr, memory_properties, values};
}

Status MakeBackend(Backend* backend, const Device& device, void* scratch, std::size_t scratch_size,
                   u32 max_contexts) {
    if (const auto injected = InjectedResult(EntryPoint::MakeBackend)) {
        return static_cast<Status>(*injected);
    }
    if (backend == nullptr || scratch == nullptr || device.get_device_proc_addr == nullptr) {
        return Status::InvalidPointer;
    }
    if (device.device == VK_NULL_HANDLE || device.physical_device == VK_NULL_HANDLE) {
        return Status::NullDevice;
    }
    if (reinterpret_cast<uptr>(scratch) % ScratchAlignment != 0) {
        return Status::InvalidArgument;
    }
    // Checked before the size test, which multiplies by this count, and before any slot number is
    // used as a bit index in the 32-bit mask.
    if (max_contexts == 0 || max_contexts > MaxContexts) {
        return Status::OutOfRange;
    }
    if (scratch_size < HeaderBytes + std::size_t{max_contexts} * SlotBytes) {
        return Status::InvalidSize;
    }
    // Loaded into a local first, so a failure leaves both the scratch memory and the caller's
    // Backend untouched.
    DeviceFunctions functions;
    if (!LoadDeviceFunctions(device, functions)) {
        return Status::NullDevice;
    }
    // Starts with every slot free. Contexts still alive in this memory would be forgotten without
    // being destroyed, so destroy them before reusing it.
    new (scratch) ScratchHeader{device, functions, max_contexts, 0};
    *backend = Backend{
        .create_backend_context = CreateBackendContext,
        .destroy_backend_context = DestroyBackendContext,
        .scratch = static_cast<std::byte*>(scratch),
        .scratch_size = scratch_size,
        .max_contexts = max_contexts,
    };
    return Status::Ok;
}

BackendContext* ContextAt(const Backend& backend, u32 slot) {
    // The order matters: the scratch test guards the header read, and the slot bound keeps the
    // shift within the mask.
    if (backend.scratch == nullptr || slot >= backend.max_contexts ||
        (HeaderOf(backend)->used_slots & (1u << slot)) == 0) {
        return nullptr;
    }
    return std::launder(reinterpret_cast<BackendContext*>(SlotAddress(backend, slot)));
}

CommandList MakeCommandList(VkCommandBuffer command_buffer) {
    return CommandList{command_buffer};
}

Resource MakeResource(VkImage image, const ResourceDescription& description, const char* name,
                      ResourceState state) {
    // A null name becomes an empty string, so readers of the resource get a valid pointer.
    return Resource{image, description, state, name != nullptr ? name : ""};
}

ResourceDescription DescribeImage(const VkImageCreateInfo& info) {
    // Read is reported for every image; the other bits follow the Vulkan usage. Storage plus
    // sampled gives Read and Storage.
    u32 usage = ResourceUsageRead;
    if (info.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) {
        usage |= ResourceUsageRenderTarget;
    }
    if (info.usage & VK_IMAGE_USAGE_STORAGE_BIT) {
        usage |= ResourceUsageStorage;
    }
    if (info.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) {
        usage |= ResourceUsageDepthTarget;
    }
    return ResourceDescription{
        .format = SurfaceFormatOf(info.format),
        .width = info.extent.width,
        .height = info.extent.height,
        .mip_count = info.mipLevels,
        .layer_count = info.arrayLayers,
        .usage = usage,
        .flags = ResourceFlagNone,
    };
}

SurfaceFormat SurfaceFormatOf(VkFormat format) {
    if (const auto injected = InjectedResult(EntryPoint::SurfaceFormatOf)) {
        return static_cast<SurfaceFormat>(*injected);
    }
    // The first match wins, so if two surface formats shared one VkFormat, the earlier entry would
    // be returned.
    for (const FormatEntry& entry : FormatTable) {
        if (entry.vk == format) {
            return entry.surface;
        }
    }
    return SurfaceFormat::Unknown;
}

VkFormat VkFormatOf(SurfaceFormat format) {
    for (const FormatEntry& entry : FormatTable) {
        if (entry.surface == format) {
            return entry.vk;
        }
    }
    return VK_FORMAT_UNDEFINED;
}

std::optional<u32> ChooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties,
                                    u32 type_bits, bool allow_protected) {
    std::optional<u32> first_allowed;
    for (u32 type = 0; type < properties.memoryTypeCount; ++type) {
        const VkMemoryPropertyFlags flags = properties.memoryTypes[type].propertyFlags;
        // Bit n of type_bits permits memory type n.
        if ((type_bits & (1u << type)) == 0 ||
            (!allow_protected && (flags & VK_MEMORY_PROPERTY_PROTECTED_BIT))) {
            continue;
        }
        if (flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) {
            return type;
        }
        // Remembered as the fallback while the search for a device-local type goes on. With
        // type_bits 0b110, type 1 host-only and type 2 device-local, the result is 2; were neither
        // device-local, it would be 1. No permitted type gives an empty result.
        if (!first_allowed) {
            first_allowed = type;
        }
    }
    return first_allowed;
}

} // namespace Vulkan::Ffx
