/*
 * Translates a guest sampler descriptor into a Vulkan sampler in two steps. MakeSamplerParams
 * turns the guest's fields into a create info held within the device limits that SamplerLimits::Of
 * gathered, reading a custom border colour out of guest memory if one is asked for. The Sampler
 * constructor then chains that colour to the create info and creates the handle. A border colour
 * that cannot be had costs a log line and becomes opaque black, while a failed creation stops at
 * an assertion.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/texture_cache/sampler.h"

namespace VideoCore {

namespace {

// Four 32-bit floats, the same size as the array ReadCustomBorderColor copies into, so its range
// check covers exactly the bytes it reads.
constexpr u64 BorderColorEntryBytes = 16;

bool IsAnisotropic(AmdGpu::Filter filter) {
    return filter == AmdGpu::Filter::AnisoPoint || filter == AmdGpu::Filter::AnisoLinear;
}

u64 BorderColorEntry(const AmdGpu::Sampler& sampler, AmdGpu::BorderColorBuffer base) {
    // The index is widened before the multiplication, so the offset is computed in 64 bits. Index
    // 3 gives base + 48.
    return base.Address() + u64{sampler.border_color_index} * BorderColorEntryBytes;
}

} // namespace

bool ReadCustomBorderColor(const AmdGpu::Sampler& sampler,
                           AmdGpu::BorderColorBuffer border_color_base,
                           std::array<float, 4>& color) {
    const u64 entry = BorderColorEntry(sampler, border_color_base);
    const auto* memory = Common::Singleton<Core::MemoryManager>::Instance();
    // An entry that is mapped only in part comes back shorter than 16 bytes and is refused as a
    // whole; `color` is then left unwritten.
    if (memory->ClampRangeSize(entry, BorderColorEntryBytes) != BorderColorEntryBytes) {
        return false;
    }
    std::memcpy(color.data(), reinterpret_cast<const void*>(entry), sizeof(color));
    return true;
}

SamplerLimits SamplerLimits::Of(const Vulkan::Instance& instance) {
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    return {
        .anisotropy = instance.GetFeatures().samplerAnisotropy == VK_TRUE,
        .max_anisotropy = limits.maxSamplerAnisotropy,
        .max_lod_bias = limits.maxSamplerLodBias,
        .custom_border_color = instance.IsCustomBorderColorSupported(),
    };
}

SamplerParams MakeSamplerParams(const SamplerLimits& limits, const AmdGpu::Sampler& sampler,
                                AmdGpu::BorderColorBuffer border_color_base, bool compare,
                                float extra_lod_bias) {
    using namespace Vulkan::LiverpoolToVK;
    SamplerParams params{};
    vk::SamplerCreateInfo& create = params.create;

    const bool anisotropic =
        IsAnisotropic(sampler.MagFilter()) || IsAnisotropic(sampler.MinFilter());
    create.anisotropyEnable = limits.anisotropy && anisotropic;
    // The guest's ratio is capped by the device: 16 asked for on a device with a limit of 8 gives
    // 8. With anisotropy off the value is the neutral 1.0.
    create.maxAnisotropy =
        create.anisotropyEnable ? std::min(limits.max_anisotropy, sampler.MaxAniso()) : 1.0f;

    create.borderColor = BorderColor(sampler.BorderColorType());
    if (create.borderColor == vk::BorderColor::eFloatCustomEXT) {
        std::array<float, 4> color;
        if (!limits.custom_border_color) {
            LOG_WARNING(Render_Vulkan,
                        "Custom border color is not supported, falling back to black");
            create.borderColor = vk::BorderColor::eFloatOpaqueBlack;
        } else if (!ReadCustomBorderColor(sampler, border_color_base, color)) {
            // The table register comes from the game: its entry may lie anywhere.
            LOG_ERROR(Render_Vulkan,
                      "Custom border color entry {} at {:#x} is not in guest memory, using black",
                      sampler.border_color_index, BorderColorEntry(sampler, border_color_base));
            create.borderColor = vk::BorderColor::eFloatOpaqueBlack;
        } else {
            // The colour is not chained to `create` here: `params` is returned by value, and a
            // pointer to its own member could be left pointing at the old object.
            params.border = vk::SamplerCustomBorderColorCreateInfoEXT{
                vk::ClearColorValue{color}, vk::Format::eR32G32B32A32Sfloat};
            params.custom_border = true;
        }
    }

    create.magFilter = Filter(sampler.MagFilter());
    create.minFilter = Filter(sampler.MinFilter());
    create.mipmapMode = MipFilter(sampler.GetMipFilter());
    create.addressModeU = ClampMode(sampler.ClampX());
    create.addressModeV = ClampMode(sampler.ClampY());
    create.addressModeW = ClampMode(sampler.ClampZ());

    // Vulkan requires the bias to lie within the device limit on both sides. With a limit of 15, a
    // guest bias of 12 plus an extra 5 becomes 15.
    create.mipLodBias = std::clamp(sampler.LodBias() + extra_lod_bias, -limits.max_lod_bias,
                                   limits.max_lod_bias);
    create.minLod = sampler.MinLod();
    // Vulkan wants the range the right way round; the game's fields need not be.
    create.maxLod = std::max(sampler.MaxLod(), create.minLod);

    // The compare operation is filled in either way; Vulkan ignores it while comparison is
    // disabled.
    create.compareEnable = compare;
    create.compareOp = DepthCompare(sampler.DepthCompareFunc());
    create.unnormalizedCoordinates = false;
    return params;
}

Sampler::Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler,
                 AmdGpu::BorderColorBuffer border_color_base, bool compare, float extra_lod_bias) {
    SamplerParams params = MakeSamplerParams(SamplerLimits::Of(instance), sampler,
                                             border_color_base, compare, extra_lod_bias);
    // `params` now stays in place until the sampler is created, so the pointer to its border
    // member holds for the call.
    if (params.custom_border) {
        params.create.pNext = &params.border;
    }
    auto [result, sampler_handle] = instance.GetDevice().createSamplerUnique(params.create);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create sampler: {}",
               vk::to_string(result));
    handle = std::move(sampler_handle);
}

Sampler::~Sampler() = default;
Sampler::Sampler(Sampler&&) noexcept = default;
Sampler& Sampler::operator=(Sampler&&) noexcept = default;

} // namespace VideoCore
