// VideoCore::Sampler: the Vulkan sampler made from a guest sampler
// descriptor. Samplers are created and cached by the texture cache's sampler
// cache.
#pragma once

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

// The device's sampler capabilities and limits.
struct SamplerLimits {
    bool anisotropy;          // samplerAnisotropy enabled
    float max_anisotropy;     // maxSamplerAnisotropy
    float max_lod_bias;       // maxSamplerLodBias
    bool custom_border_color; // VK_EXT_custom_border_color enabled

    static SamplerLimits Of(const Vulkan::Instance& instance);
};

// What a sampler is created with: the create info, and the custom border
// colour to chain when `custom_border` is set.
struct SamplerParams {
    vk::SamplerCreateInfo create;
    vk::SamplerCustomBorderColorCreateInfoEXT border;
    bool custom_border;
};

// The custom border colour of `sampler`, an entry of the guest's border-
// colour table; false when that entry is not mapped guest memory.
bool ReadCustomBorderColor(const AmdGpu::Sampler& sampler,
                           AmdGpu::BorderColorBuffer border_color_base,
                           std::array<float, 4>& color);

// Reads the custom border colour from the guest's border-colour table, so
// the table's entry must be mapped guest memory; an entry outside it is
// logged and read as opaque black.
SamplerParams MakeSamplerParams(const SamplerLimits& limits, const AmdGpu::Sampler& sampler,
                                AmdGpu::BorderColorBuffer border_color_base, bool compare,
                                float extra_lod_bias);

class Sampler {
public:
    Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler,
            AmdGpu::BorderColorBuffer border_color_base, bool compare, float extra_lod_bias);
    ~Sampler();
    Sampler(Sampler&&) noexcept;
    Sampler& operator=(Sampler&&) noexcept;

    u64 lru_id = 0; // entry in the sampler cache's LRU list
    vk::UniqueSampler handle;
};

} // namespace VideoCore
