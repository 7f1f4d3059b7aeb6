// A test fixture that runs compute shaders on the Vulkan test device (with
// validation) over host-visible storage buffers.
#pragma once

#include <functional>
#include <span>
#include <vector>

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
};

} // namespace ZyrnTest
