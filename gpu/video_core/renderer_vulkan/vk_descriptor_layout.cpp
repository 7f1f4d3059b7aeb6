/*
 * Turns the resources of a pipeline's shader stages into one Vulkan descriptor set layout.
 * GatherDescSetBindings walks the stages and gives each resource a binding number, and
 * CreateDescSetLayout builds the layout from that list and decides by the descriptor count whether
 * the set is pushed.
 */
#include "video_core/renderer_vulkan/vk_descriptor_layout.h"

#include <array>

#include "common/assert.h"
#include "shader_recompiler/image_bindings.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/resource.h"

namespace Vulkan {

namespace {

// Indexed by Shader::SwStage.
constexpr std::array<vk::ShaderStageFlagBits, 6> StageBits{
    vk::ShaderStageFlagBits::eFragment,
    vk::ShaderStageFlagBits::eTessellationControl,
    vk::ShaderStageFlagBits::eTessellationEvaluation,
    vk::ShaderStageFlagBits::eVertex,
    vk::ShaderStageFlagBits::eGeometry,
    vk::ShaderStageFlagBits::eCompute,
};

} // namespace

DescSetBindings GatherDescSetBindings(std::span<const Shader::Info* const> infos) {
    DescSetBindings result;
    // The binding number is the count of descriptors before it, so an array of 4 at binding 2
    // makes the next binding 6. Code that declares or writes these descriptors has to number them
    // the same way.
    const auto add = [&result](vk::DescriptorType type, u32 count, vk::ShaderStageFlagBits stage) {
        result.bindings.emplace_back(result.num_descriptors, type, count, stage);
        result.num_descriptors += count;
    };
    for (const Shader::Info* info : infos) {
        if (info == nullptr) {
            continue;
        }
        const vk::ShaderStageFlagBits stage = StageBits[static_cast<u32>(info->sw_stage)];
        // Within a stage the order is buffers, images, then samplers; changing it renumbers the
        // bindings that follow.
        for (std::size_t i = 0; i < info->buffers.size(); ++i) {
            add(vk::DescriptorType::eStorageBuffer, 1, stage);
        }
        for (const Shader::ImageResource& image : info->images) {
            // Only a per-mip-level image needs its descriptor read.
            const u32 count = image.mip_mode == Shader::MipMode::Dynamic
                                  ? Shader::ImageBindingCount(image.mip_mode, image.GetSharp(*info))
                                  : 1;
            add(image.is_written ? vk::DescriptorType::eStorageImage
                                 : vk::DescriptorType::eSampledImage,
                count, stage);
        }
        for (std::size_t i = 0; i < info->samplers.size(); ++i) {
            add(vk::DescriptorType::eSampler, 1, stage);
        }
    }
    return result;
}

DescSetLayout CreateDescSetLayout(vk::Device device, std::span<const Shader::Info* const> infos,
                                  std::string_view kind, u32 max_push_descriptors) {
    const DescSetBindings gathered = GatherDescSetBindings(infos);
    // The comparison is strict: with a limit of 32, 31 descriptors are pushed and 32 are not. A
    // limit of 0 never selects pushing, even for an empty set.
    const bool push = gathered.num_descriptors < max_push_descriptors;
    vk::DescriptorSetLayoutCreateInfo create_info;
    if (push) {
        create_info.flags = vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR;
    }
    create_info.bindingCount = static_cast<u32>(gathered.bindings.size());
    // The create info only borrows this array, so gathered has to live until the create call
    // returns.
    create_info.pBindings = gathered.bindings.data();
    auto [result, layout] = device.createDescriptorSetLayoutUnique(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create {} descriptor set layout: {}",
               kind, vk::to_string(result));
    return {std::move(layout), push};
}

} // namespace Vulkan
