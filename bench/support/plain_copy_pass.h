// A plain full-screen copy as a compute pass (support/plain_copy.comp), for
// benchmarks that put a GPU pass beside the cheapest pass of its size.
#pragma once

#include <cstdint>

#include "bench/plain_copy_comp.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace ZyrnBench {

// Owns the pipeline and a single descriptor set. Record rewrites that set on every call, so a
// command buffer recorded earlier must have finished executing before the next call, and the
// device must outlive the object.
class PlainCopyPass {
public:
    explicit PlainCopyPass(vk::Device device_) : device{device_} {
        sampler = device.createSamplerUnique({}).value;
        // The sampler is baked into binding 0 as an immutable one, which is why Record can leave
        // the sampler of its source descriptor null.
        const vk::DescriptorSetLayoutBinding bindings[] = {
            {0, vk::DescriptorType::eCombinedImageSampler, 1, vk::ShaderStageFlagBits::eCompute,
             &*sampler},
            {1, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
        };
        set_layout = device.createDescriptorSetLayoutUnique({{}, bindings}).value;
        layout = device.createPipelineLayoutUnique({{}, *set_layout}).value;
        const vk::ShaderModule module = Vulkan::CompileSPV(plain_copy_comp, device);
        pipeline =
            device
                .createComputePipelineUnique(
                    {}, {{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *layout})
                .value;
        // Pipeline creation is the module's only use, so it need not be kept.
        device.destroyShaderModule(module);
        const vk::DescriptorPoolSize sizes[] = {{vk::DescriptorType::eCombinedImageSampler, 1},
                                                {vk::DescriptorType::eStorageImage, 1}};
        // Room for exactly one set, which is freed together with the pool and therefore held as a
        // plain handle.
        pool = device.createDescriptorPoolUnique({{}, 1, sizes}).value;
        set = device.allocateDescriptorSets({*pool, *set_layout}).value[0];
    }

    // Copies `width` x `height` pixels from `source` (sampled) to
    // `destination` (storage), both in the general layout.
    void Record(vk::CommandBuffer cmd, vk::ImageView source, vk::ImageView destination, u32 width,
                u32 height) {
        // Records no barriers: the caller orders this pass against earlier writes and later reads
        // of both images.
        const vk::DescriptorImageInfo source_info{{}, source, vk::ImageLayout::eGeneral};
        const vk::DescriptorImageInfo destination_info{{}, destination, vk::ImageLayout::eGeneral};
        const vk::WriteDescriptorSet writes[] = {
            {set, 0, 0, vk::DescriptorType::eCombinedImageSampler, source_info},
            {set, 1, 0, vk::DescriptorType::eStorageImage, destination_info},
        };
        device.updateDescriptorSets(writes, {});
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *layout, 0, set, {});
        // Rounds up to whole blocks of 8 pixels, so a partial block at the edge is still covered:
        // 1920 x 1080 gives 240 x 135 groups, and a width of 1921 gives 241.
        cmd.dispatch((width + 7) / 8, (height + 7) / 8, 1);
    }

private:
    vk::Device device;
    vk::UniqueSampler sampler;
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
    vk::UniqueDescriptorPool pool;
    vk::DescriptorSet set;
};

} // namespace ZyrnBench
