// The allocator on lavapipe with validation on; run under AddressSanitizer
// in the sanitizer build.
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

using Vulkan::AllocationCreateInfo;
using Vulkan::MemoryUsage;

// Size of each buffer made by the fixture's CreateBuffer and also the length CopyOnGpu copies, so
// the two must stay in step. It holds 16384 u32 values.
constexpr VkDeviceSize BufferBytes = 64_KiB;

// Adds buffer creation and a blocking GPU copy to the shared Vulkan instance. The tests of pure
// functions further down use plain TEST and need no device.
class MemoryAllocatorTest : public ZyrnTest::VulkanInstanceTest {
protected:
    Vulkan::MemoryAllocator& Allocator() {
        return *GetInstance().GetAllocator();
    }

    // Has no destructor that frees anything: each test passes buffer and allocation back to
    // DestroyBuffer itself.
    struct Buffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        Vulkan::Allocation* allocation = nullptr;
        Vulkan::AllocationInfo info;
    };

    Buffer CreateBuffer(VkBufferUsageFlags usage, const AllocationCreateInfo& create) {
        const VkBufferCreateInfo buffer_info{
            .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
            .size = BufferBytes,
            .usage = usage,
            .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        };
        Buffer buffer;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function has to return a Buffer.
        EXPECT_EQ(Allocator().CreateBuffer(buffer_info, create, &buffer.buffer, &buffer.allocation,
                                           &buffer.info),
                  VK_SUCCESS);
        return buffer;
    }

    // Copies `source` into `destination` on the graphics queue and waits.
    void CopyOnGpu(VkBuffer source, VkBuffer destination) {
        const vk::Device device = GetInstance().GetDevice();
        // The unique pool is destroyed on return and takes its command buffer with it. That is
        // allowed only because the function waits for the queue before it returns.
        auto [pool_result, pool] = device.createCommandPoolUnique(
            {{}, GetInstance().GetGraphicsQueueFamilyIndex()});
        // A failing ASSERT leaves only this helper, so the calling test carries on and then
        // compares data that was not copied.
        ASSERT_EQ(pool_result, vk::Result::eSuccess);
        auto [alloc_result, commands] =
            device.allocateCommandBuffers({*pool, vk::CommandBufferLevel::ePrimary, 1});
        ASSERT_EQ(alloc_result, vk::Result::eSuccess);
        const vk::CommandBuffer cmd = commands[0];
        ASSERT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}),
                  vk::Result::eSuccess);
        // Covers the full BufferBytes from offset 0 on both sides, so neither buffer may be
        // smaller. They need the transfer source and transfer destination usage respectively.
        cmd.copyBuffer(source, destination, vk::BufferCopy{0, 0, BufferBytes});
        // Waiting for the queue shows that the copy has finished, but not that its writes are
        // visible to the CPU. This barrier makes them available to host reads; memory that is not
        // coherent still has to be invalidated by the caller.
        const vk::MemoryBarrier to_host{vk::AccessFlagBits::eTransferWrite,
                                        vk::AccessFlagBits::eHostRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost,
                            {}, to_host, {}, {});
        ASSERT_EQ(cmd.end(), vk::Result::eSuccess);
        const vk::SubmitInfo submit{{}, {}, cmd};
        ASSERT_EQ(GetInstance().GetGraphicsQueue().submit(submit), vk::Result::eSuccess);
        ASSERT_EQ(GetInstance().GetGraphicsQueue().waitIdle(), vk::Result::eSuccess);
    }
};

// Memory types of a typical discrete GPU.
VkPhysicalDeviceMemoryProperties DiscreteMemory() {
    constexpr VkMemoryPropertyFlags Local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    constexpr VkMemoryPropertyFlags Visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    constexpr VkMemoryPropertyFlags Coherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    constexpr VkMemoryPropertyFlags Cached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    VkPhysicalDeviceMemoryProperties memory{};
    // Type 0 can't be mapped, types 1 and 2 are system memory without and with CPU caching, and
    // type 3 is device memory the CPU can map. The second value of each entry is its heap, so
    // types 0 and 3 share the 8 GiB one.
    memory.memoryTypeCount = 4;
    memory.memoryTypes[0] = {Local, 0};
    memory.memoryTypes[1] = {Visible | Coherent, 1};
    memory.memoryTypes[2] = {Visible | Coherent | Cached, 1};
    memory.memoryTypes[3] = {Local | Visible | Coherent, 0};
    memory.memoryHeapCount = 2;
    memory.memoryHeaps[0] = {8_GiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    memory.memoryHeaps[1] = {16_GiB, 0};
    return memory;
}

TEST(MemoryTypeChoice, FollowsIntendedUse) {
    using Types = std::vector<u32>;
    const auto memory = DiscreteMemory();
    // Bit i allows memory type i, so 0xf admits all four types of DiscreteMemory.
    constexpr u32 AllTypes = 0xf;
    const auto rank = [&memory](u32 bits, AllocationCreateInfo create) {
        return Vulkan::RankMemoryTypes(memory, bits, create);
    };
    // The result lists type indices from best to worst. Both device-local types lead, and type 0
    // comes before type 3, which is host-visible without need.
    EXPECT_EQ(rank(AllTypes, {.usage = MemoryUsage::AutoPreferDevice}), (Types{0, 3, 1, 2}));
    // A mapped request drops type 0 altogether, as it is not host-visible. For sequential writes
    // the uncached type 1 beats the cached type 2, and device-local type 3 comes last because the
    // host is preferred.
    EXPECT_EQ(rank(AllTypes, {.flags = Vulkan::AllocationCreateMapped |
                                       Vulkan::AllocationCreateHostAccessSequentialWrite,
                              .usage = MemoryUsage::AutoPreferHost}),
              (Types{1, 2, 3}));
    // Random access includes reading, which is slow from uncached memory, so the cached type 2 now
    // moves ahead of type 1.
    EXPECT_EQ(rank(AllTypes, {.flags = Vulkan::AllocationCreateMapped |
                                       Vulkan::AllocationCreateHostAccessRandom,
                              .usage = MemoryUsage::AutoPreferHost}),
              (Types{2, 1, 3}));
    // The same flags as the first mapped case with the preference turned round: type 3 is both
    // device-local and mappable and so goes first.
    EXPECT_EQ(rank(AllTypes, {.flags = Vulkan::AllocationCreateMapped |
                                       Vulkan::AllocationCreateHostAccessSequentialWrite,
                              .usage = MemoryUsage::AutoPreferDevice}),
              (Types{3, 1, 2}));
    // A preferred flag affects only the order: type 0 lacks coherence and sinks to the end but
    // stays in the list.
    EXPECT_EQ(rank(AllTypes, {.usage = MemoryUsage::Unknown,
                              .preferred_flags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT}),
              (Types{1, 2, 3, 0}));
    // The mask leaves only type 0, which can't be mapped, so the list is empty. A required flag
    // that no type has gives the same result below.
    EXPECT_EQ(rank(0b0001, {.flags = Vulkan::AllocationCreateMapped}), Types{});
    EXPECT_EQ(rank(AllTypes, {.required_flags = VK_MEMORY_PROPERTY_PROTECTED_BIT}), Types{});
}

TEST(NonCoherentRange, WidensToAtomsInsideTheAllocation) {
    struct Case {
        VkDeviceSize offset, size, allocation, atom, expected_offset, expected_size;
    };
    // The start is rounded down and the end up to the atom, then the end is cut at the allocation.
    // In the first case 100 becomes 64 and 1100 becomes 1152, which gives 1088 bytes. In the
    // third, 4000 becomes 3968 and the end stops at 4100, so the size is 132 and no multiple of
    // 64, which Vulkan permits at the end of an allocation. A zero size or a start at the end
    // yields an empty range.
    const Case cases[]{
        {100, 1000, 4096, 64, 64, 1088},
        {0, VK_WHOLE_SIZE, 4096, 64, 0, 4096},
        {4000, 500, 4100, 64, 3968, 132},
        {128, 64, 4096, 64, 128, 64},
        {10, 0, 4096, 64, 0, 0},
        {4096, 16, 4096, 64, 0, 0},
        {7, 3, 100, 1, 7, 3},
    };
    for (const Case& test : cases) {
        const auto range =
            Vulkan::NonCoherentRange(test.offset, test.size, test.allocation, test.atom);
        EXPECT_EQ(range.offset, test.expected_offset) << test.offset << "+" << test.size;
        EXPECT_EQ(range.size, test.expected_size) << test.offset << "+" << test.size;
    }
}

TEST_F(MemoryAllocatorTest, MappedBuffersCarryDataThroughTheGpu) {
    const AllocationCreateInfo upload{
        .flags = Vulkan::AllocationCreateMapped | Vulkan::AllocationCreateHostAccessSequentialWrite,
        .usage = MemoryUsage::AutoPreferHost,
    };
    const AllocationCreateInfo readback{
        .flags = Vulkan::AllocationCreateMapped | Vulkan::AllocationCreateHostAccessRandom,
        .usage = MemoryUsage::AutoPreferHost,
    };
    Buffer source = CreateBuffer(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, upload);
    Buffer destination = CreateBuffer(VK_BUFFER_USAGE_TRANSFER_DST_BIT, readback);
    ASSERT_NE(source.info.mapped_data, nullptr);
    ASSERT_NE(destination.info.mapped_data, nullptr);
    // The allocation may be larger than the buffer, since the driver's memory requirements can
    // round the size up.
    EXPECT_GE(source.info.size, BufferBytes);
    EXPECT_TRUE(Allocator().GetAllocationMemoryProperties(source.allocation) &
                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);

    std::vector<u32> pattern(BufferBytes / sizeof(u32));
    // Each word gets its own value, from 0x1000 to 0x4fff, so data copied to the wrong offset
    // shows up as well as data not copied.
    std::iota(pattern.begin(), pattern.end(), 0x1000u);
    std::memcpy(source.info.mapped_data, pattern.data(), BufferBytes);
    // Has to come between the CPU write and the submit, or the GPU could read stale data from
    // memory that is not coherent.
    EXPECT_EQ(Allocator().FlushAllocation(source.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    CopyOnGpu(source.buffer, destination.buffer);
    EXPECT_EQ(Allocator().InvalidateAllocation(destination.allocation, 100, 1000), VK_SUCCESS);
    EXPECT_EQ(std::memcmp(destination.info.mapped_data, pattern.data(), BufferBytes), 0);

    Allocator().DestroyBuffer(source.buffer, source.allocation);
    Allocator().DestroyBuffer(destination.buffer, destination.allocation);
}

TEST_F(MemoryAllocatorTest, CountedMappingOfUnmappedMemory) {
    Buffer buffer = CreateBuffer(VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                 {.flags = Vulkan::AllocationCreateHostAccessRandom,
                                  .usage = MemoryUsage::Auto});
    // Host access was requested without AllocationCreateMapped, so the memory can be mapped but no
    // pointer is given until MapMemory is called.
    EXPECT_EQ(buffer.info.mapped_data, nullptr);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(Allocator().MapMemory(buffer.allocation, &first), VK_SUCCESS);
    // Mapping again while mapped has to succeed and return the same address. Vulkan itself forbids
    // mapping a memory object twice, so the allocator must count the calls.
    ASSERT_EQ(Allocator().MapMemory(buffer.allocation, &second), VK_SUCCESS);
    EXPECT_EQ(first, second);
    // Writing the last byte shows that the mapping reaches the end of the buffer.
    static_cast<u8*>(first)[BufferBytes - 1] = 0x5a;
    // One unmap for each of the two maps, so the count is back at zero before the buffer is
    // destroyed.
    Allocator().UnmapMemory(buffer.allocation);
    Allocator().UnmapMemory(buffer.allocation);
    Allocator().DestroyBuffer(buffer.buffer, buffer.allocation);
}

TEST_F(MemoryAllocatorTest, DeviceAddressBufferHasAnAddress) {
    // Asking for a buffer address is valid only with this feature enabled and the device address
    // usage set below. Vulkan also requires the bound memory to be allocated with the device
    // address flag, which is left to the allocator.
    ASSERT_TRUE(GetInstance().GetVulkan12Features().bufferDeviceAddress);
    Buffer buffer = CreateBuffer(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                     VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                                 {.usage = MemoryUsage::AutoPreferDevice});
    const vk::DeviceAddress address =
        GetInstance().GetDevice().getBufferAddress(vk::BufferDeviceAddressInfo{buffer.buffer});
    EXPECT_NE(address, 0u);
    Allocator().DestroyBuffer(buffer.buffer, buffer.allocation);
}

TEST_F(MemoryAllocatorTest, ImagesAreCreatedBoundAndDestroyed) {
    const VkImageCreateInfo image_info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .imageType = VK_IMAGE_TYPE_2D,
        .format = VK_FORMAT_R8G8B8A8_UNORM,
        .extent = {256, 128, 1},
        .mipLevels = 3,
        .arrayLayers = 2,
        .samples = VK_SAMPLE_COUNT_1_BIT,
        .tiling = VK_IMAGE_TILING_OPTIMAL,
        .usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
    };
    VkImage image = VK_NULL_HANDLE;
    Vulkan::Allocation* allocation = nullptr;
    Vulkan::AllocationInfo info;
    ASSERT_EQ(Allocator().CreateImage(image_info, {.usage = MemoryUsage::AutoPreferDevice}, &image,
                                      &allocation, &info),
              VK_SUCCESS);
    EXPECT_NE(info.device_memory, VK_NULL_HANDLE);
    // A lower bound from the largest mip level alone: 256 by 128 texels of 4 bytes in 2 layers
    // make 262144 bytes. The two smaller levels and any padding come on top.
    EXPECT_GE(info.size, 256u * 128 * 4 * 2);
    Allocator().DestroyImage(image, allocation);
}

TEST_F(MemoryAllocatorTest, HeapBudgetTracksAllocations) {
    const u32 heap = 0;
    // Taken as a baseline so that the checks do not depend on what else is already allocated from
    // the heap.
    const VkDeviceSize before = Allocator().GetHeapBudget(heap).allocation_bytes;
    Buffer buffer = CreateBuffer(VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                 {.flags = Vulkan::AllocationCreateWithinBudget,
                                  .usage = MemoryUsage::AutoPreferDevice});
    const Vulkan::HeapBudget during = Allocator().GetHeapBudget(heap);
    // Compares with the size the allocator reports and not with BufferBytes, as the two may differ
    // by rounding.
    EXPECT_EQ(during.allocation_bytes, before + buffer.info.size);
    // The budget is estimated here as 80 percent of the heap, for example 8 GiB of 10. The
    // multiplication comes first, and the test must round the same way to match exactly.
    EXPECT_EQ(during.budget, Allocator().Heaps()[heap].size * 8 / 10);
    Allocator().DestroyBuffer(buffer.buffer, buffer.allocation);
    EXPECT_EQ(Allocator().GetHeapBudget(heap).allocation_bytes, before);
}

TEST_F(MemoryAllocatorTest, WithinBudgetRefusesWhatWouldExceedIt) {
    // Nine tenths of the heap is above the eight tenths budget, so the request must be refused
    // even when nothing else is allocated.
    const VkBufferCreateInfo huge{
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .size = Allocator().Heaps()[0].size * 9 / 10,
        .usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
    };
    VkBuffer buffer = VK_NULL_HANDLE;
    Vulkan::Allocation* allocation = nullptr;
    EXPECT_EQ(Allocator().CreateBuffer(huge, {.flags = Vulkan::AllocationCreateWithinBudget},
                                       &buffer, &allocation, nullptr),
              VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // A refused request leaves both outputs null, so there is nothing for the caller to destroy.
    EXPECT_EQ(buffer, VK_NULL_HANDLE);
    EXPECT_EQ(allocation, nullptr);
}

TEST_F(MemoryAllocatorTest, DriverBudgetQueriesNeedTheExtension) {
    // The zeros below hold only on a device without the extension, where they mean that the driver
    // gives no figure. GetHeapBudget still answers there with its estimate.
    ASSERT_FALSE(GetInstance().IsMemoryBudgetSupported());
    EXPECT_EQ(GetInstance().GetDeviceMemoryUsage(), 0u);
    EXPECT_EQ(GetInstance().GetDeviceMemoryBudgetNow(), 0u);
}

} // namespace
