// Fenced pools on lavapipe: slot reuse by tick, growth, command buffers,
// descriptor sets and shader modules.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/assertion.h"
#include "support/child_process.h"

#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_semaphore.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

using ZyrnTest::VulkanInstanceTest;

// Slot bookkeeping without resources: records what it was asked to create.
class SlotPool final : public Vulkan::ResourcePool {
public:
    explicit SlotPool(Vulkan::Semaphore* semaphore) : ResourcePool{semaphore, 4} {}
    using ResourcePool::CommitResource;
    std::vector<std::pair<u64, u64>> allocations;

private:
    void Allocate(u64 begin, u64 end) override {
        allocations.emplace_back(begin, end);
    }
};

TEST_F(VulkanInstanceTest, SlotsAreReusedOnceTheGpuReachesTheirTick) {
    Vulkan::Semaphore semaphore{GetInstance()};
    SlotPool pool{&semaphore};
    // A fresh pool grows to four slots; new slots are free.
    EXPECT_EQ(pool.CommitResource(), 0u);
    EXPECT_EQ(pool.allocations, (std::vector<std::pair<u64, u64>>{{0, 4}}));
    for (u64 slot = 1; slot < 4; ++slot) {
        semaphore.NextTick();
        EXPECT_EQ(pool.CommitResource(), slot);
    }
    // Slots 0..3 carry ticks 1..4. The device reaches 2 behind the cache's back.
    const vk::SemaphoreSignalInfo signal{semaphore.Handle(), 2};
    ASSERT_EQ(GetInstance().GetDevice().signalSemaphore(signal), vk::Result::eSuccess);
    semaphore.NextTick(); // current tick 5
    EXPECT_EQ(pool.CommitResource(), 0u); // found after one refresh, from the hint (0)
    EXPECT_EQ(semaphore.KnownGpuTick(), 2u);
    EXPECT_EQ(pool.CommitResource(), 1u); // tick equal to the GPU tick is free
    // Slots 2 and 3 are busy and 0, 1 now carry tick 5: the pool grows.
    EXPECT_EQ(pool.CommitResource(), 4u);
    EXPECT_EQ(pool.allocations.back(), (std::pair<u64, u64>{4, 8}));
    EXPECT_EQ(pool.CommitResource(), 5u); // the hint moved past the new slot
}

TEST_F(VulkanInstanceTest, WaitingForATickNeverSubmittedStops) {
    Vulkan::Semaphore semaphore{GetInstance()};
    semaphore.Wait(0);
    EXPECT_ASSERTION_STOP(semaphore.Wait(1), "Tick 1 was never submitted");
    // Known complete, though never submitted through this object: no wait.
    const vk::SemaphoreSignalInfo signal{semaphore.Handle(), 1};
    ASSERT_EQ(GetInstance().GetDevice().signalSemaphore(signal), vk::Result::eSuccess);
    semaphore.Refresh();
    semaphore.Wait(1);
}

TEST_F(VulkanInstanceTest, CommandPoolHandsOutDistinctBuffersInBatchesOfFour) {
    Vulkan::Semaphore semaphore{GetInstance()};
    Vulkan::CommandPool pool{GetInstance(), &semaphore};
    std::set<VkCommandBuffer> buffers;
    for (int i = 0; i < 9; ++i) {
        buffers.insert(pool.Commit());
    }
    EXPECT_EQ(buffers.size(), 9u);
    EXPECT_FALSE(buffers.contains(VK_NULL_HANDLE));
}

TEST_F(VulkanInstanceTest, DescriptorHeapServesDistinctSetsPerLayout) {
    const vk::Device device = GetInstance().GetDevice();
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                 vk::ShaderStageFlagBits::eCompute};
    std::array<vk::UniqueDescriptorSetLayout, 2> layouts;
    for (auto& layout : layouts) {
        auto [result, created] = device.createDescriptorSetLayoutUnique({{}, binding});
        ASSERT_EQ(result, vk::Result::eSuccess);
        layout = std::move(created);
    }
    static constexpr std::array PoolSizes{vk::DescriptorPoolSize{vk::DescriptorType::eStorageBuffer, 64}};
    Vulkan::Scheduler scheduler{GetInstance(), false};
    {
        Vulkan::DescriptorHeap heap{GetInstance(), scheduler.GetMasterSemaphore(), PoolSizes, 64};
        std::set<VkDescriptorSet> sets;
        for (int i = 0; i < 33; ++i) {
            sets.insert(heap.Commit(*layouts[0]));
            sets.insert(heap.Commit(*layouts[1]));
        }
        // Each layout took two batches of 32 from its own list.
        EXPECT_EQ(sets.size(), 66u);
    }
}

// The child: one layout's sets from pools of 32 sets, with a driver that
// refuses sets past a pool's size. The heap's pool traffic is reported by the
// test layer around the marker lines.
TEST(DescriptorHeapChild, PoolRecycling) {
    ZYRN_CHILD_ONLY();
    Vulkan::Instance instance{-1, true};
    const vk::Device device = instance.GetDevice();
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                 vk::ShaderStageFlagBits::eCompute};
    auto [result, layout] = device.createDescriptorSetLayoutUnique({{}, binding});
    ASSERT_EQ(result, vk::Result::eSuccess);
    static constexpr std::array PoolSizes{vk::DescriptorPoolSize{vk::DescriptorType::eStorageBuffer, 32}};
    Vulkan::Scheduler scheduler{instance, false};
    {
        Vulkan::DescriptorHeap heap{instance, scheduler.GetMasterSemaphore(), PoolSizes, 32};
        const auto commit = [&](int count, const char* marker) {
            for (int i = 0; i < count; ++i) {
                EXPECT_TRUE(heap.Commit(*layout));
            }
            std::fprintf(stderr, "%s\n", marker);
        };
        commit(32, "32 sets");
        commit(1, "33 sets"); // first pool exhausted, waits for tick 1: a new pool
        scheduler.Finish();
        commit(32, "65 sets"); // second exhausted, the first one's tick is done: reset
        commit(32, "97 sets"); // exhausted again, the second one's tick 2 is not: a new pool
        std::fprintf(stderr, "destroying\n");
        // Both queued pools wait for tick 2, never submitted: no wait for them.
    }
    std::fprintf(stderr, "destroyed\n");
}

TEST(DescriptorHeap, ExhaustedPoolsAreReusedInRetirementOrderOnceTheirTickIsDone) {
    const char* layer_dir = std::getenv("ZYRN_TEST_LAYER_DIR");
    const auto child = ZyrnTest::RunTestInChild(
        "DescriptorHeapChild.PoolRecycling",
        {{"VK_LAYER_PATH", std::string{layer_dir ? layer_dir : ""} + ":/usr/share/vulkan/explicit_layer.d"},
         {"VK_INSTANCE_LAYERS", "VK_LAYER_ZYRN_test"},
         {"ZYRN_TEST_LAYER_POOL_LIMITS", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_FALSE(ZyrnTest::HasValidationError(child.output)) << child.output;
    std::string traffic;
    std::istringstream lines{child.output};
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("test layer: descriptor pool ")) {
            traffic += line.substr(28) + " ";
        } else if (line.find(" sets") != std::string::npos || line.starts_with("destroy")) {
            traffic += "| " + line + " ";
        }
    }
    EXPECT_EQ(traffic, "created | 32 sets created | 33 sets reset | 65 sets created | 97 sets "
                       "| destroying destroyed destroyed destroyed | destroyed ");
}

// A compute shader that returns at once, as 32-bit words.
constexpr std::array<u32, 35> EmptyComputeShader{
    0x07230203, 0x00010600, 0x00070000, 0x00000005, 0x00000000, 0x00020011, 0x00000001,
    0x0003000e, 0x00000000, 0x00000001, 0x0005000f, 0x00000005, 0x00000001, 0x6e69616d,
    0x00000000, 0x00060010, 0x00000001, 0x00000011, 0x00000001, 0x00000001, 0x00000001,
    0x00020013, 0x00000002, 0x00030021, 0x00000003, 0x00000002, 0x00050036, 0x00000002,
    0x00000001, 0x00000000, 0x00000003, 0x000200f8, 0x00000004, 0x000100fd, 0x00010038,
};

TEST(ShaderWords, PassSpirvVal) {
    char path[] = "/tmp/zyrn-spirv-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const auto bytes = sizeof(EmptyComputeShader);
    ASSERT_EQ(::write(fd, EmptyComputeShader.data(), bytes), static_cast<ssize_t>(bytes));
    ::close(fd);
    const std::string command = std::string{"spirv-val --target-env vulkan1.3 "} + path;
    const int status = std::system(command.c_str());
    ::unlink(path);
    EXPECT_EQ(status, 0);
}

TEST_F(VulkanInstanceTest, CompiledModuleBuildsAComputePipeline) {
    const vk::Device device = GetInstance().GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(EmptyComputeShader, device);
    ASSERT_TRUE(module);
    auto [layout_result, layout] = device.createPipelineLayoutUnique({});
    ASSERT_EQ(layout_result, vk::Result::eSuccess);
    const vk::ComputePipelineCreateInfo info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *layout};
    auto [result, pipeline] = device.createComputePipelineUnique({}, info);
    EXPECT_EQ(result, vk::Result::eSuccess);
    device.destroyShaderModule(module);
}

} // namespace
