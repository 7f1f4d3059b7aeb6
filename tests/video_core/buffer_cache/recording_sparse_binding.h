// A stand-in for the device's sparse calls that records them and checks each
// against what Vulkan allows: buffers are real but small and unbound (the
// logical size is only recorded), page memory is handles that never reach
// the driver, and each binding batch is copied, checked, and its timeline
// value signalled from the host so that submissions waiting for it proceed.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/sparse_binding.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace ZyrnTest {

// Keeps a ledger of sparse buffers, page memory and binding batches, which tests read through its
// public fields. CreateBuffer files each logical size under its buffer handle and AllocateMemory
// appends an entry with a made-up handle. BindSparse then looks both up to check every bind's
// bounds, so a buffer or allocation must be registered here before it is bound. Freed allocations
// stay in the ledger, marked, which lets a late bind, a second free or a leak show up as a test
// failure. Settings choose the limits reported and which calls fail.
class RecordingSparseBinding final : public VideoCore::SparseBinding {
public:
    // Owns its bind lists, because the arrays behind vk::BindSparseInfo belong to the caller and
    // need not outlive the call, while tests inspect batches afterwards.
    struct Batch {
        struct BufferBinds {
            vk::Buffer buffer;
            std::vector<vk::SparseMemoryBind> binds;
        };
        std::vector<BufferBinds> buffers;
        vk::Semaphore signal;
        u64 signal_value;
    };
    struct Settings {
        u64 max_buffer_size = 8_GiB;
        u64 alignment = 64_KiB;
        u32 memory_type_bits = 1;
        bool fail_allocations = false;
        vk::Result bind_result = vk::Result::eSuccess;
    };
    // Fake device addresses are spaced this far apart.
    static constexpr u64 AddressStride = u64{1} << 44;

    RecordingSparseBinding(const Vulkan::Instance& instance_, Settings settings_)
        : instance{instance_}, settings{settings_} {}
    // The owner frees every allocation before it lets the calls go.
    ~RecordingSparseBinding() override {
        for (const Allocation& allocation : allocations) {
            EXPECT_TRUE(allocation.freed) << "page memory leaked";
        }
    }

    u64 MaxBufferSize() const override {
        return settings.max_buffer_size;
    }

    // The size comes back unchanged, so arena sizes stay exact. Zero memory_type_bits leaves the
    // caller with no usable memory type.
    vk::MemoryRequirements Requirements(const vk::BufferCreateInfo& info) override {
        EXPECT_TRUE(info.flags & vk::BufferCreateFlagBits::eSparseBinding);
        EXPECT_TRUE(info.flags & vk::BufferCreateFlagBits::eSparseResidency);
        requirement_sizes.push_back(info.size);
        return {info.size, settings.alignment, settings.memory_type_bits};
    }

    std::optional<VideoCore::UniqueBuffer> CreateBuffer(const vk::BufferCreateInfo& info) override {
        EXPECT_TRUE(info.flags & vk::BufferCreateFlagBits::eSparseResidency);
        EXPECT_EQ(static_cast<u32>(info.usage), 0x201f3u);
        EXPECT_LE(info.size, settings.max_buffer_size);
        const vk::Device device = instance.GetDevice();
        // The real 4096-byte buffer supplies a genuine handle that can be destroyed normally;
        // info.size goes into the ledger instead.
        auto [result, buffer] = device.createBuffer(
            {{}, 4096, vk::BufferUsageFlagBits::eTransferSrc, vk::SharingMode::eExclusive});
        EXPECT_EQ(result, vk::Result::eSuccess);
        // Computed before the insertion below, so the first buffer gets 1 << 44 and the second 2
        // << 44. No address is zero, which keeps a resident page distinguishable from an empty
        // page-table entry.
        const u64 address = AddressStride * (sizes.size() + 1);
        sizes[static_cast<VkBuffer>(buffer)] = info.size;
        addresses.push_back(address);
        return VideoCore::UniqueBuffer{device, buffer, address};
    }

    vk::Result AllocateMemory(u64 size, u32 memory_type, vk::DeviceMemory& memory) override {
        // Fails before anything is recorded, and leaves the output handle untouched.
        if (settings.fail_allocations) {
            return vk::Result::eErrorOutOfDeviceMemory;
        }
        EXPECT_EQ(size % settings.alignment, 0u);
        // Entries are never erased, so the index makes each handle unique: the third allocation
        // gets 0x1002, even if the first was freed.
        memory = vk::DeviceMemory{reinterpret_cast<VkDeviceMemory>(0x1000 + allocations.size())};
        allocations.push_back({memory, size, memory_type});
        return vk::Result::eSuccess;
    }

    void FreeMemory(vk::DeviceMemory memory) override {
        const auto it = std::ranges::find(allocations, memory, &Allocation::memory);
        // ASSERT leaves the function here, since the lines below dereference the iterator. It is
        // possible because this method returns void; the methods that return a value use EXPECT.
        ASSERT_NE(it, allocations.end());
        EXPECT_FALSE(it->freed) << "freed twice";
        it->freed = true;
    }

    vk::Result BindSparse(const vk::BindSparseInfo& info) override {
        EXPECT_EQ(info.waitSemaphoreCount, 0u);
        EXPECT_EQ(info.imageBindCount + info.imageOpaqueBindCount, 0u);
        EXPECT_EQ(info.signalSemaphoreCount, 1u);
        // Takes the head of the pNext chain as the timeline structure, so the caller must put it
        // first.
        const auto* timeline = static_cast<const vk::TimelineSemaphoreSubmitInfo*>(info.pNext);
        EXPECT_NE(timeline, nullptr);
        EXPECT_EQ(timeline->signalSemaphoreValueCount, 1u);
        Batch batch{{}, info.pSignalSemaphores[0], timeline->pSignalSemaphoreValues[0]};
        for (u32 i = 0; i < info.bufferBindCount; ++i) {
            const vk::SparseBufferMemoryBindInfo& binds = info.pBufferBinds[i];
            // Vulkan requires at least one bind per buffer.
            EXPECT_GT(binds.bindCount, 0u);
            // This is the logical size, not the 4096 bytes of the real buffer. A handle that
            // CreateBuffer never recorded makes at() throw.
            const u64 buffer_size = sizes.at(static_cast<VkBuffer>(binds.buffer));
            for (u32 b = 0; b < binds.bindCount; ++b) {
                const vk::SparseMemoryBind& bind = binds.pBinds[b];
                EXPECT_EQ(bind.resourceOffset % settings.alignment, 0u);
                EXPECT_EQ(bind.size % settings.alignment, 0u);
                EXPECT_LE(bind.resourceOffset + bind.size, buffer_size);
                const auto memory = std::ranges::find(allocations, bind.memory, &Allocation::memory);
                EXPECT_NE(memory, allocations.end());
                if (memory != allocations.end()) {
                    EXPECT_LE(bind.memoryOffset + bind.size, memory->size);
                    EXPECT_FALSE(memory->freed);
                }
            }
            batch.buffers.push_back({binds.buffer, {binds.pBinds, binds.pBinds + binds.bindCount}});
        }
        // Recorded before the result is decided, so a test can also count batches that were
        // reported as failed.
        batches.push_back(batch);
        // No queue runs the batch, so the host signals in its place. With a failing result the
        // semaphore keeps its old value, and a submission waiting for the new one would not
        // proceed.
        if (settings.bind_result == vk::Result::eSuccess) {
            const vk::SemaphoreSignalInfo signal{batch.signal, batch.signal_value};
            EXPECT_EQ(instance.GetDevice().signalSemaphore(signal), vk::Result::eSuccess);
        }
        return settings.bind_result;
    }

    struct Allocation {
        vk::DeviceMemory memory;
        u64 size;
        u32 memory_type;
        bool freed = false;
    };

    const Vulkan::Instance& instance;
    Settings settings;
    std::vector<u64> requirement_sizes;
    std::map<VkBuffer, u64> sizes;
    std::vector<u64> addresses; // in creation order
    std::vector<Allocation> allocations;
    std::vector<Batch> batches;
};

} // namespace ZyrnTest
