// Rules that texture binding and the texture-bind helper share: which
// descriptors bind null and which images can be bound without the cache.
#pragma once

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

// Guest addresses lie below 2^40.
constexpr u64 GuestAddressEnd = u64{1} << 40;

// An image is bound as it stands only when of these flags it carries just
// `Registered`.
constexpr u32 ImageDirtyAndPlacement = VideoCore::MaybeCpuDirty | VideoCore::CpuDirty |
                                       VideoCore::GpuDirty | VideoCore::Registered |
                                       VideoCore::Aliased;

// Formats a texture can never be: reserved data formats, and number formats
// without a meaning for images.
constexpr bool IsRejectedTextureFormat(AmdGpu::DataFormat data_format,
                                       AmdGpu::NumberFormat number_format) {
    const u32 data = static_cast<u32>(data_format);
    const u32 number = static_cast<u32>(number_format);
    return data == 15 || (data >= 23 && data <= 31) || data == 42 || data == 43 || number == 8 ||
           number == 14 || number == 15;
}

} // namespace Vulkan
