// A mapped host buffer for the uploads and readbacks of Vulkan tests.
#pragma once

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace ZyrnTest {

// Transfer source and destination, mapped for its whole life.
class HostBuffer {
public:
    // EXPECT_EQ records a failed creation without leaving the constructor, where gtest's ASSERT
    // macros can't be used, so a test may still run with a buffer that was not created.
    HostBuffer(Vulkan::MemoryAllocator* allocator_, u64 size) : allocator{allocator_} {
        const VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                      nullptr,
                                      0,
                                      size,
                                      VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                          VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      VK_SHARING_MODE_EXCLUSIVE,
                                      0,
                                      nullptr};
        const Vulkan::AllocationCreateInfo create{
            .flags = Vulkan::AllocationCreateMapped | Vulkan::AllocationCreateHostAccessRandom,
            .usage = Vulkan::MemoryUsage::AutoPreferHost,
        };
        Vulkan::AllocationInfo out{};
        EXPECT_EQ(allocator->CreateBuffer(info, create, &buffer, &allocation, &out), VK_SUCCESS);
        // AllocationCreateMapped makes the allocator hand back the pointer at creation, so no map
        // and unmap calls have to be paired later.
        data = static_cast<u8*>(out.mapped_data);
    }
    ~HostBuffer() {
        allocator->DestroyBuffer(buffer, allocation);
    }
    // Call after writing through data and before submitting the GPU work that reads it.
    void Flush() {
        allocator->FlushAllocation(allocation, 0, VK_WHOLE_SIZE);
    }
    // Call once the GPU work has finished and before reading data.
    void Invalidate() {
        allocator->InvalidateAllocation(allocation, 0, VK_WHOLE_SIZE);
    }

    // Borrowed, and used again by the destructor, so it must outlive the buffer.
    Vulkan::MemoryAllocator* allocator;
    VkBuffer buffer = VK_NULL_HANDLE;
    Vulkan::Allocation* allocation = nullptr;
    u8* data = nullptr;
};

} // namespace ZyrnTest
