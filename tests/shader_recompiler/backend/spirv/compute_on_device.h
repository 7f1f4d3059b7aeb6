// A test fixture that runs compute shaders on the Vulkan test device (with
// validation) over host-visible storage buffers, with the images, descriptor
// sets and transfers around them.
#pragma once

#include <functional>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace ZyrnTest {

class ComputeOnDeviceTest : public VulkanInstanceTest {
protected:
    // The first memory type among `bits` with `flags`.
    u32 MemoryType(u32 bits, vk::MemoryPropertyFlags flags);

    vk::UniqueDeviceMemory Allocate(vk::MemoryRequirements requirements,
                                    vk::MemoryPropertyFlags flags);

    struct ComputePipeline {
        vk::UniquePipelineLayout layout;
        vk::UniquePipeline pipeline;
    };

    // A compute pipeline of `code` over one descriptor set of `set_layout`,
    // with the 128 bytes of push data when `push_data` is set.
    ComputePipeline MakePipeline(std::span<const u32> code, vk::DescriptorSetLayout set_layout,
                                 bool push_data = false);

    // Records commands with `record`, runs them and waits for them.
    void RunCommands(const std::function<void(vk::CommandBuffer)>& record);

    // Runs one workgroup of `code`, whose bindings 0.. are the storage
    // buffers holding `buffers`, with the 128 bytes of `push_data` when
    // given, and reads the buffers back.
    void RunOnBuffers(std::span<const u32> code, std::vector<std::vector<u32>>& buffers,
                      std::span<const u32> push_data = {});

    struct MappedBuffer {
        vk::UniqueBuffer buffer;
        vk::UniqueDeviceMemory memory;
        u32* data; // mapped while the memory lives
    };
    // A host-visible storage and transfer buffer of `words` words.
    MappedBuffer MakeMappedBuffer(u64 words) {
        const vk::Device device = GetInstance().GetDevice();
        const u64 bytes = words * sizeof(u32);
        auto [result, buffer] = device.createBufferUnique(
            {{}, bytes,
             vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferSrc |
                 vk::BufferUsageFlagBits::eTransferDst});
        EXPECT_EQ(result, vk::Result::eSuccess);
        vk::UniqueDeviceMemory memory = Allocate(device.getBufferMemoryRequirements(*buffer),
                                                 vk::MemoryPropertyFlagBits::eHostVisible |
                                                     vk::MemoryPropertyFlagBits::eHostCoherent);
        EXPECT_EQ(device.bindBufferMemory(*buffer, *memory, 0), vk::Result::eSuccess);
        auto [map_result, mapped] = device.mapMemory(*memory, 0, bytes);
        EXPECT_EQ(map_result, vk::Result::eSuccess);
        return {std::move(buffer), std::move(memory), static_cast<u32*>(mapped)};
    }

    struct DeviceImage {
        vk::UniqueImage image;
        vk::UniqueDeviceMemory memory;
        vk::UniqueImageView view;
    };
    // A 2D image with `levels` levels that transfers can fill and read, and
    // a view of all its levels.
    DeviceImage MakeImage(vk::Format format, u32 width, u32 height, u32 levels,
                          vk::ImageUsageFlags usage) {
        return MakeImage({{}, vk::ImageType::e2D, format, {width, height, 1}, levels, 1,
                          vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, usage},
                         vk::ImageViewType::e2D);
    }
    // The image of `create` (transfers added to its usage) and a view of
    // `view_type` over all its levels and layers.
    DeviceImage MakeImage(vk::ImageCreateInfo create, vk::ImageViewType view_type) {
        const vk::Device device = GetInstance().GetDevice();
        DeviceImage made;
        create.usage |= vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst;
        auto [result, image] = device.createImageUnique(create);
        EXPECT_EQ(result, vk::Result::eSuccess);
        made.image = std::move(image);
        made.memory = Allocate(device.getImageMemoryRequirements(*made.image), {});
        EXPECT_EQ(device.bindImageMemory(*made.image, *made.memory, 0), vk::Result::eSuccess);
        auto [view_result, view] = device.createImageViewUnique(
            {{}, *made.image, view_type, create.format, {},
             {vk::ImageAspectFlagBits::eColor, 0, create.mipLevels, 0, create.arrayLayers}});
        EXPECT_EQ(view_result, vk::Result::eSuccess);
        made.view = std::move(view);
        return made;
    }

    struct DescriptorSet {
        vk::UniqueDescriptorSetLayout layout;
        vk::UniqueDescriptorPool pool;
        vk::UniqueDescriptorSet set;
    };
    // One set with a descriptor of each type, at bindings 0, 1, ...
    DescriptorSet MakeDescriptorSet(std::span<const vk::DescriptorType> types) {
        const vk::Device device = GetInstance().GetDevice();
        std::vector<vk::DescriptorSetLayoutBinding> bindings;
        std::vector<vk::DescriptorPoolSize> sizes;
        for (u32 i = 0; i < types.size(); ++i) {
            bindings.push_back({i, types[i], 1, vk::ShaderStageFlagBits::eCompute});
            sizes.push_back({types[i], 1});
        }
        DescriptorSet made;
        auto [layout_result, layout] = device.createDescriptorSetLayoutUnique({{}, bindings});
        EXPECT_EQ(layout_result, vk::Result::eSuccess);
        made.layout = std::move(layout);
        auto [pool_result, pool] = device.createDescriptorPoolUnique(
            {vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, sizes});
        EXPECT_EQ(pool_result, vk::Result::eSuccess);
        made.pool = std::move(pool);
        auto [sets_result, sets] = device.allocateDescriptorSetsUnique({*made.pool, *made.layout});
        EXPECT_EQ(sets_result, vk::Result::eSuccess);
        made.set = std::move(sets[0]);
        return made;
    }

    static void Transition(vk::CommandBuffer cmdbuf, vk::Image image, u32 levels,
                           vk::ImageLayout from, vk::ImageLayout to,
                           vk::PipelineStageFlags src_stage, vk::AccessFlags src_access,
                           vk::PipelineStageFlags dst_stage, vk::AccessFlags dst_access) {
        const vk::ImageMemoryBarrier barrier{
            src_access,
            dst_access,
            from,
            to,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            {vk::ImageAspectFlagBits::eColor, 0, levels, 0, VK_REMAINING_ARRAY_LAYERS}};
        cmdbuf.pipelineBarrier(src_stage, dst_stage, {}, {}, {}, barrier);
    }

    // Fills the image from the buffer and makes it ready for the shader, in
    // the general layout.
    static void Upload(vk::CommandBuffer cmdbuf, vk::Buffer buffer, vk::Image image, u32 levels,
                       std::span<const vk::BufferImageCopy> copies) {
        Transition(cmdbuf, image, levels, vk::ImageLayout::eUndefined,
                   vk::ImageLayout::eTransferDstOptimal, vk::PipelineStageFlagBits::eTopOfPipe, {},
                   vk::PipelineStageFlagBits::eTransfer, vk::AccessFlagBits::eTransferWrite);
        cmdbuf.copyBufferToImage(buffer, image, vk::ImageLayout::eTransferDstOptimal, copies);
        Transition(cmdbuf, image, levels, vk::ImageLayout::eTransferDstOptimal,
                   vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits::eTransfer,
                   vk::AccessFlagBits::eTransferWrite, vk::PipelineStageFlagBits::eComputeShader,
                   vk::AccessFlagBits::eShaderRead | vk::AccessFlagBits::eShaderWrite);
    }
    static void Upload(vk::CommandBuffer cmdbuf, vk::Buffer buffer, vk::Image image, u32 levels,
                       const vk::BufferImageCopy& copy) {
        Upload(cmdbuf, buffer, image, levels, std::span{&copy, 1});
    }

    static void Dispatch(vk::CommandBuffer cmdbuf, const ComputePipeline& pipeline,
                         vk::DescriptorSet set) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.pipeline);
        cmdbuf.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline.layout, 0, set, {});
        cmdbuf.dispatch(1, 1, 1);
    }

    // After the shader: copies the image written by it into the buffer,
    // after the shader's own buffer writes, and makes both visible to the
    // host.
    static void Download(vk::CommandBuffer cmdbuf, vk::Image image, u32 levels, vk::Buffer buffer,
                         const vk::BufferImageCopy& copy) {
        Transition(cmdbuf, image, levels, vk::ImageLayout::eGeneral,
                   vk::ImageLayout::eTransferSrcOptimal, vk::PipelineStageFlagBits::eComputeShader,
                   vk::AccessFlagBits::eShaderWrite, vk::PipelineStageFlagBits::eTransfer,
                   vk::AccessFlagBits::eTransferRead);
        const vk::MemoryBarrier before_copy{vk::AccessFlagBits::eShaderWrite,
                                            vk::AccessFlagBits::eTransferWrite};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                               vk::PipelineStageFlagBits::eTransfer, {}, before_copy, {}, {});
        cmdbuf.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, buffer, copy);
        const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite |
                                            vk::AccessFlagBits::eTransferWrite,
                                        vk::AccessFlagBits::eHostRead};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader |
                                   vk::PipelineStageFlagBits::eTransfer,
                               vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    }
};

} // namespace ZyrnTest
