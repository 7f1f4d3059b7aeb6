/*
 * Runs a compute shader on a real Vulkan device and hands its results back to the test.
 * RunOnBuffers is the whole path: it copies the caller's words into mapped storage buffers, binds
 * them in one descriptor set, has MakePipeline build the pipeline and RunCommands record, submit
 * and wait, then copies the buffers back over the input. The reading back relies on that wait and
 * on the barrier recorded after the dispatch.
 */
#include <cstring>
#include <limits>
#include <utility>

#include "shader_recompiler/backend/spirv/compute_on_device.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace ZyrnTest {

// Bit i of bits says whether memory type i is allowed, so with bits 0b0110 only types 1 and 2 are
// looked at. The first allowed type that has every requested flag wins; further flags on it don't
// matter.
u32 ComputeOnDeviceTest::MemoryType(u32 bits, vk::MemoryPropertyFlags flags) {
    const auto properties = GetInstance().GetPhysicalDevice().getMemoryProperties();
    for (u32 i = 0; i < properties.memoryTypeCount; ++i) {
        if ((bits >> i & 1) != 0 && (properties.memoryTypes[i].propertyFlags & flags) == flags) {
            return i;
        }
    }
    // GoogleTest's ASSERT_ macros need a function returning void, so the failure is recorded here
    // and an index is still returned.
    ADD_FAILURE() << "no memory type";
    return 0;
}

vk::UniqueDeviceMemory ComputeOnDeviceTest::Allocate(vk::MemoryRequirements requirements,
                                                     vk::MemoryPropertyFlags flags) {
    auto [result, memory] = GetInstance().GetDevice().allocateMemoryUnique(
        {requirements.size, MemoryType(requirements.memoryTypeBits, flags)});
    EXPECT_EQ(result, vk::Result::eSuccess);
    // A structured binding is not moved implicitly on return, and the unique handle can't be
    // copied, so the move has to be written out.
    return std::move(memory);
}

ComputeOnDeviceTest::ComputePipeline
ComputeOnDeviceTest::MakePipeline(std::span<const u32> code, vk::DescriptorSetLayout set_layout,
                                  bool push_data) {
    const vk::Device device = GetInstance().GetDevice();
    // 128 bytes is the smallest push constant limit Vulkan lets a device report, so the range fits
    // on every device. It leaves room for up to 32 words of push data.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, 128};
    auto [layout_result, layout] = device.createPipelineLayoutUnique(
        {{}, 1, &set_layout, push_data ? 1u : 0u, push_data ? &push_range : nullptr});
    EXPECT_EQ(layout_result, vk::Result::eSuccess);
    const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
    EXPECT_TRUE(module);
    auto [pipeline_result, pipeline] = device.createComputePipelineUnique(
        {}, {{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *layout});
    // Vulkan needs the module only while the pipeline is being created. The handle is a plain one
    // that doesn't free itself, so it is destroyed here by hand.
    device.destroyShaderModule(module);
    EXPECT_EQ(pipeline_result, vk::Result::eSuccess);
    // The layout is returned with the pipeline because binding descriptor sets and pushing
    // constants both need it while recording.
    return {std::move(layout), std::move(pipeline)};
}

void ComputeOnDeviceTest::RunCommands(const std::function<void(vk::CommandBuffer)>& record) {
    const vk::Device device = GetInstance().GetDevice();
    // The pool must belong to the family of the queue the commands are submitted to, here the
    // graphics queue.
    auto [command_pool_result, command_pool] =
        device.createCommandPoolUnique({{}, GetInstance().GetGraphicsQueueFamilyIndex()});
    ASSERT_EQ(command_pool_result, vk::Result::eSuccess);
    auto [commands_result, commands] =
        device.allocateCommandBuffersUnique({*command_pool, vk::CommandBufferLevel::ePrimary, 1});
    ASSERT_EQ(commands_result, vk::Result::eSuccess);
    const vk::CommandBuffer cmdbuf = *commands[0];
    ASSERT_EQ(
        cmdbuf.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}),
        vk::Result::eSuccess);
    record(cmdbuf);
    ASSERT_EQ(cmdbuf.end(), vk::Result::eSuccess);
    auto [fence_result, fence] = device.createFenceUnique({});
    ASSERT_EQ(fence_result, vk::Result::eSuccess);
    ASSERT_EQ(GetInstance().GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmdbuf}, *fence),
              vk::Result::eSuccess);
    // Waits without a time limit. The fence, command buffer and pool are destroyed on return,
    // which is only allowed once the device has finished with them, and callers may then read
    // results.
    ASSERT_EQ(device.waitForFences(*fence, true, std::numeric_limits<u64>::max()),
              vk::Result::eSuccess);
}

// buffers is both input and output: entry i is bound at binding i of set 0 and overwritten with
// what the shader leaves there, its size unchanged. There must be at least one entry and none may
// be empty, as Vulkan allows no buffer of size zero. push_data may be empty.
void ComputeOnDeviceTest::RunOnBuffers(std::span<const u32> code,
                                       std::vector<std::vector<u32>>& buffers,
                                       std::span<const u32> push_data) {
    const vk::Device device = GetInstance().GetDevice();
    struct HostBuffer {
        vk::UniqueBuffer buffer;
        vk::UniqueDeviceMemory memory;
        u32* data;
    };
    std::vector<HostBuffer> host;
    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    for (u32 i = 0; i < buffers.size(); ++i) {
        const u64 bytes = buffers[i].size() * sizeof(u32);
        auto [result, buffer] =
            device.createBufferUnique({{}, bytes, vk::BufferUsageFlagBits::eStorageBuffer});
        ASSERT_EQ(result, vk::Result::eSuccess);
        // Host-visible memory can be mapped, and coherent memory needs no explicit flush or
        // invalidate around the copies.
        vk::UniqueDeviceMemory memory = Allocate(device.getBufferMemoryRequirements(*buffer),
                                                 vk::MemoryPropertyFlagBits::eHostVisible |
                                                     vk::MemoryPropertyFlagBits::eHostCoherent);
        ASSERT_EQ(device.bindBufferMemory(*buffer, *memory, 0), vk::Result::eSuccess);
        auto [map_result, mapped] = device.mapMemory(*memory, 0, bytes);
        ASSERT_EQ(map_result, vk::Result::eSuccess);
        std::memcpy(mapped, buffers[i].data(), bytes);
        host.push_back({std::move(buffer), std::move(memory), static_cast<u32*>(mapped)});
        layout_bindings.push_back(
            {i, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute});
    }
    auto [set_layout_result, set_layout] =
        device.createDescriptorSetLayoutUnique({{}, layout_bindings});
    ASSERT_EQ(set_layout_result, vk::Result::eSuccess);
    const vk::DescriptorPoolSize pool_size{vk::DescriptorType::eStorageBuffer,
                                           static_cast<u32>(buffers.size())};
    // The unique handle frees its descriptor set one by one, which Vulkan permits only for a pool
    // created with this flag.
    auto [pool_result, pool] = device.createDescriptorPoolUnique(
        {vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, pool_size});
    ASSERT_EQ(pool_result, vk::Result::eSuccess);
    auto [sets_result, sets] = device.allocateDescriptorSetsUnique({*pool, *set_layout});
    ASSERT_EQ(sets_result, vk::Result::eSuccess);
    std::vector<vk::DescriptorBufferInfo> infos;
    for (const HostBuffer& buffer : host) {
        infos.push_back({*buffer.buffer, 0, VK_WHOLE_SIZE});
    }
    for (u32 i = 0; i < infos.size(); ++i) {
        device.updateDescriptorSets(
            vk::WriteDescriptorSet{
                *sets[0], i, 0, vk::DescriptorType::eStorageBuffer, {}, infos[i]},
            {});
    }
    const ComputePipeline pipeline = MakePipeline(code, *set_layout, !push_data.empty());
    RunCommands([&](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.pipeline);
        cmdbuf.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline.layout, 0, *sets[0],
                                  {});
        // Without push data the layout has no push constant range, and a push of zero bytes isn't
        // valid either, so the call is left out.
        if (!push_data.empty()) {
            cmdbuf.pushConstants(*pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0,
                                 static_cast<u32>(push_data.size_bytes()), push_data.data());
        }
        cmdbuf.dispatch(1, 1, 1);
        // Waiting for the fence doesn't by itself make shader writes visible to the host; this
        // barrier does, even for coherent memory.
        const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite,
                                        vk::AccessFlagBits::eHostRead};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                               vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    });
    // The mappings stayed open during the dispatch, so the results are read through the same
    // pointers before they are unmapped.
    for (u32 i = 0; i < buffers.size(); ++i) {
        std::memcpy(buffers[i].data(), host[i].data, buffers[i].size() * sizeof(u32));
        device.unmapMemory(*host[i].memory);
    }
}

} // namespace ZyrnTest
