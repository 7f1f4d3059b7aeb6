// Buffers and stream buffers on lavapipe under the validation layer: what
// each memory kind asks for and gets, device addresses, mappings, names
// (recorded by wrapping the naming entry point), and the stream buffer's
// pacing by a real timeline semaphore.
#include <atomic>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/assertion.h"
#include "support/child_process.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_semaphore.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

using VideoCore::Buffer;
using VideoCore::MemoryType;
using VideoCore::StreamBuffer;

// Records what reaches the driver for buffers while it lives: buffer
// creations, memory allocations, destructions, flushes and invalidations,
// and debug names. Every call is passed on.
class BufferCallLog {
public:
    // Filled from the create info the code under test passes, with the handle the driver gave
    // back, so a test can match the entry to its buffer.
    struct Creation {
        VkBuffer buffer;
        VkBufferCreateFlags flags;
        VkBufferUsageFlags usage;
        VkSharingMode sharing;
    };
    struct Allocation {
        u32 memory_type;
        VkBuffer dedicated_buffer; // null without a dedicated-allocation record
        bool device_address;
    };
    // The text is copied into a string because the caller's pointer need only stay valid during
    // the naming call.
    struct Name {
        VkObjectType type;
        u64 handle;
        std::string name;
    };

    // Saves the dispatcher's six entry points, then puts the wrappers in their place. Only one log
    // may live at a time: a second would save these same wrappers as its `next`, and each wrapper
    // would then call itself without end. Create the log after the dispatcher is loaded, since
    // what it holds at this moment is what gets called on.
    BufferCallLog() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        next = {d.vkCreateBuffer, d.vkAllocateMemory, d.vkDestroyBuffer,
                d.vkFlushMappedMemoryRanges, d.vkInvalidateMappedMemoryRanges,
                d.vkSetDebugUtilsObjectNameEXT};
        log = this;
        d.vkCreateBuffer = &CreateBuffer;
        d.vkAllocateMemory = &AllocateMemory;
        d.vkDestroyBuffer = &DestroyBuffer;
        d.vkFlushMappedMemoryRanges = &Flush;
        d.vkInvalidateMappedMemoryRanges = &Invalidate;
        d.vkSetDebugUtilsObjectNameEXT = &SetName;
    }
    // Puts the saved entry points back through a tuple of references. Objects destroyed after the
    // log therefore go straight to the driver and are not counted, so declaration order in a test
    // decides what is seen.
    ~BufferCallLog() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        std::tie(d.vkCreateBuffer, d.vkAllocateMemory, d.vkDestroyBuffer,
                 d.vkFlushMappedMemoryRanges, d.vkInvalidateMappedMemoryRanges,
                 d.vkSetDebugUtilsObjectNameEXT) = next;
        log = nullptr;
    }
    BufferCallLog(const BufferCallLog&) = delete;
    BufferCallLog& operator=(const BufferCallLog&) = delete;

    // The last name given to `buffer`, or "" when it has none.
    std::string NameOf(vk::Buffer buffer) const {
        // Walks the entire record and lets later entries overwrite earlier ones. The type is
        // compared as well as the handle, because handles of different object types may share a
        // value.
        std::string last;
        for (const Name& entry : names) {
            if (entry.type == VK_OBJECT_TYPE_BUFFER &&
                entry.handle == reinterpret_cast<u64>(static_cast<VkBuffer>(buffer))) {
                last = entry.name;
            }
        }
        return last;
    }

    std::vector<Creation> creations;
    std::vector<Allocation> allocations;
    std::vector<Name> names;
    u32 destroyed = 0;
    u32 flushes = 0;
    u32 invalidations = 0;
    // The result the naming entry point reports instead of calling on.
    std::optional<VkResult> name_result;

private:
    // The driver is called first because the handle is its output; the other fields could be read
    // at either time.
    static VKAPI_ATTR VkResult VKAPI_CALL CreateBuffer(VkDevice device,
                                                        const VkBufferCreateInfo* info,
                                                        const VkAllocationCallbacks* callbacks,
                                                        VkBuffer* buffer) {
        const VkResult result = std::get<0>(log->next)(device, info, callbacks, buffer);
        log->creations.push_back({*buffer, info->flags, info->usage, info->sharingMode});
        return result;
    }
    static VKAPI_ATTR VkResult VKAPI_CALL AllocateMemory(VkDevice device,
                                                          const VkMemoryAllocateInfo* info,
                                                          const VkAllocationCallbacks* callbacks,
                                                          VkDeviceMemory* memory) {
        // Starts from "no dedicated buffer, no device address" and lets the pNext chain fill these
        // in. The local `next` is the cursor along that chain; the saved entry points are reached
        // as `log->next`.
        Allocation allocation{info->memoryTypeIndex, VK_NULL_HANDLE, false};
        for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next != nullptr;
             next = next->pNext) {
            // Only the structure type tells what a chain element is, so each cast is made after
            // its type has been checked. Other structures are stepped over, and the two may come
            // in either order.
            if (next->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO) {
                allocation.dedicated_buffer =
                    reinterpret_cast<const VkMemoryDedicatedAllocateInfo*>(next)->buffer;
            } else if (next->sType == VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO) {
                allocation.device_address =
                    (reinterpret_cast<const VkMemoryAllocateFlagsInfo*>(next)->flags &
                     VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT) != 0;
            }
        }
        log->allocations.push_back(allocation);
        return std::get<1>(log->next)(device, info, callbacks, memory);
    }
    static VKAPI_ATTR void VKAPI_CALL DestroyBuffer(VkDevice device, VkBuffer buffer,
                                                    const VkAllocationCallbacks* callbacks) {
        // Counts calls, not live buffers: a call with a null handle would count too. A test
        // expecting 0 therefore shows that the entry point was not reached at all.
        ++log->destroyed;
        std::get<2>(log->next)(device, buffer, callbacks);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL Flush(VkDevice device, uint32_t count,
                                                const VkMappedMemoryRange* ranges) {
        ++log->flushes;
        return std::get<3>(log->next)(device, count, ranges);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL Invalidate(VkDevice device, uint32_t count,
                                                     const VkMappedMemoryRange* ranges) {
        ++log->invalidations;
        return std::get<4>(log->next)(device, count, ranges);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL SetName(VkDevice device,
                                                  const VkDebugUtilsObjectNameInfoEXT* info) {
        // Recorded before the result is chosen, so a naming attempt that is made to fail still
        // shows up in `names`.
        log->names.push_back({info->objectType, info->objectHandle, info->pObjectName});
        if (log->name_result) {
            return *log->name_result;
        }
        return std::get<5>(log->next)(device, info);
    }

    // The entry points are plain function pointers with no room for a user pointer, so the
    // wrappers find their log through this static.
    static inline BufferCallLog* log = nullptr;
    // The order is fixed in four places: here, in the constructor's list, in the destructor's tie
    // and in the indices 0 to 5 the wrappers pass to std::get. A new entry point has to be added
    // to all of them.
    std::tuple<PFN_vkCreateBuffer, PFN_vkAllocateMemory, PFN_vkDestroyBuffer,
               PFN_vkFlushMappedMemoryRanges, PFN_vkInvalidateMappedMemoryRanges,
               PFN_vkSetDebugUtilsObjectNameEXT>
        next;
};

using BufferTest = ZyrnTest::VulkanInstanceTest;

// Compared as a whole value below, so a usage bit added to or dropped from what Buffer asks for
// fails the test.
constexpr VkBufferUsageFlags AllUses = 0x201F3;

// Checks the four lookups on a memory kind without creating anything. Apart from the kind's name,
// the expected values are the raw flag numbers handed to the allocator, so a change in any bit is
// noticed.
TEST(MemoryTypePolicy, NamesAndAllocatorWishesPerKind) {
    using Vulkan::MemoryUsage;
    struct Case {
        // A raw byte rather than the enum, so that 5 and 255 can be tried as well. Both must end
        // in the fallback: the name "Invalid" and the usage Unknown.
        u8 type;
        std::string_view name;
        MemoryUsage usage;
        u32 flags;
        VkMemoryPropertyFlags preferred;
    };
    const Case cases[] = {
        {0, "DeviceLocal", MemoryUsage::AutoPreferDevice, 0, 0},
        {1, "HostUncached", MemoryUsage::AutoPreferHost, 0x404, 4},
        {2, "HostCached", MemoryUsage::AutoPreferHost, 0x804, 4},
        {3, "Stream", MemoryUsage::AutoPreferDevice, 0x404, 4},
        {4, "Sparse", MemoryUsage::Unknown, 0, 4},
        {5, "Invalid", MemoryUsage::Unknown, 0, 4},
        {255, "Invalid", MemoryUsage::Unknown, 0, 4},
    };
    for (const Case& c : cases) {
        const auto type = static_cast<MemoryType>(c.type);
        // The braces turn the byte into an int for the failure message; a u8 would be printed as a
        // character.
        EXPECT_EQ(VideoCore::BufferTypeName(type), c.name) << int{c.type};
        EXPECT_EQ(VideoCore::MemoryUsageVma(type), c.usage) << int{c.type};
        EXPECT_EQ(VideoCore::MemoryUsageVmaFlags(type), c.flags) << int{c.type};
        EXPECT_EQ(VideoCore::MemoryUsagePreferredVmaFlags(type), c.preferred) << int{c.type};
    }
}

// Sparse buffers need sparse binding, which lavapipe lacks: kinds 0 to 3 here.
TEST_F(BufferTest, EveryMemoryKindGetsDedicatedMemoryAnAddressAndItsName) {
    // The log only sees a memory type index; this table turns it into the property flags the
    // buffer's answers are checked against.
    const auto& memory_types = GetInstance().GetMemoryProperties().memoryTypes;
    struct Case {
        MemoryType type;
        u64 cpu_addr;
        std::string_view name;
        std::string expected_name;
        bool mapped;
    };
    // An empty name is replaced by one built from address and size: 0x12340000 with 64 KiB gives
    // "Buffer 0x12340000:0x10000". A given name is kept as it is, doubled braces included.
    const Case cases[] = {
        {MemoryType::DeviceLocal, 0x12340000, "", "Buffer 0x12340000:0x10000", false},
        {MemoryType::HostUncached, 0, "Upload {{0}}", "Upload {{0}}", true},
        {MemoryType::HostCached, 0xff000, "", "Buffer 0xff000:0x10000", true},
        {MemoryType::Stream, 0, "Vertex stream", "Vertex stream", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(VideoCore::BufferTypeName(c.type));
        // A fresh log per kind keeps the counts at one. It is declared before the buffer, so it is
        // in place for the whole construction and still there when the buffer is destroyed.
        BufferCallLog calls;
        const Buffer buffer{GetInstance(), c.cpu_addr, 64_KiB, c.type, c.name};

        // An assertion that ends the test, because the next lines index element 0.
        ASSERT_EQ(calls.creations.size(), 1u);
        EXPECT_EQ(calls.creations[0].usage, AllUses);
        EXPECT_EQ(calls.creations[0].flags, 0u);
        EXPECT_EQ(calls.creations[0].sharing, VK_SHARING_MODE_EXCLUSIVE);
        ASSERT_EQ(calls.allocations.size(), 1u);
        const auto& allocation = calls.allocations[0];
        // The memory must be dedicated to this very buffer, not merely carry a
        // dedicated-allocation record.
        EXPECT_EQ(allocation.dedicated_buffer, static_cast<VkBuffer>(buffer.Handle()));
        // Vulkan requires this allocate flag on memory bound to a buffer whose device address is
        // to be queried.
        EXPECT_TRUE(allocation.device_address);

        const VkMemoryPropertyFlags properties =
            static_cast<VkMemoryPropertyFlags>(memory_types[allocation.memory_type].propertyFlags);
        // Coherence depends on the memory type that was picked, not on the kind asked for, so the
        // expected value is read from the device's own table.
        EXPECT_EQ(buffer.IsCoherent(), (properties & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0);
        EXPECT_EQ(buffer.MappedData().size(), c.mapped ? 64_KiB : 0u);
        if (c.mapped) {
            EXPECT_NE(properties & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0u);
        }
        EXPECT_EQ(buffer.Type(), c.type);
        EXPECT_EQ(buffer.CpuAddr(), c.cpu_addr);
        EXPECT_EQ(calls.NameOf(buffer.Handle()), c.expected_name);
        EXPECT_NE(buffer.BufferDeviceAddress(), 0u);
    }
}

// Host bytes through every mapped kind and back, with Flush and Invalidate
// where each belongs; on coherent memory those reach no driver call.
TEST_F(BufferTest, MappedKindsCarryBytesThroughTheGpu) {
    // Declared before the log and the buffers, so it is destroyed after them.
    Vulkan::Scheduler scheduler{GetInstance(), false};
    BufferCallLog calls;
    constexpr u64 Size = 4096;
    // The bytes go upload to stream to readback, so one run covers a host write, a copy into and
    // out of the stream kind, and a host read.
    const Buffer upload{GetInstance(), 0, Size, MemoryType::HostUncached, "upload"};
    const Buffer stream{GetInstance(), 0, Size, MemoryType::Stream, "stream"};
    const Buffer readback{GetInstance(), 0, Size, MemoryType::HostCached, "readback"};
    std::vector<u8> bytes(Size);
    for (u64 i = 0; i < Size; ++i) {
        // 13 is odd, so the pattern runs through all 256 byte values before it repeats: 5, 18, 31
        // and so on, wrapping at i = 20 to 265 - 256 = 9. Untouched or shifted memory is unlikely
        // to match it.
        bytes[i] = static_cast<u8>(i * 13 + 5);
    }
    std::memcpy(upload.MappedData().data(), bytes.data(), Size);
    // Must come after the write and before the submission; on memory that is not coherent the GPU
    // could otherwise copy old bytes.
    upload.Flush(0, Size);
    scheduler.Record([&](vk::CommandBuffer cmdbuf) {
        const vk::BufferCopy region{0, 0, Size};
        cmdbuf.copyBuffer(upload.Handle(), stream.Handle(), region);
        // Both copies run in the same command buffer, which alone does not order their memory
        // accesses. Without this barrier the second copy could read `stream` before the first has
        // written it.
        const vk::MemoryBarrier2 between{
            vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &between});
        cmdbuf.copyBuffer(stream.Handle(), readback.Handle(), region);
        // Waiting for the GPU does not by itself make its writes visible to the host; this barrier
        // does that for the copy into `readback`.
        const vk::MemoryBarrier2 to_host{
            vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &to_host});
    });
    // The recorded function captures locals by reference and the host reads `readback` next, so
    // the work has to be complete here. Invalidate comes after it, or the host could keep data
    // from before the copy.
    scheduler.Finish();
    readback.Invalidate(0, Size);
    EXPECT_EQ(std::vector<u8>(readback.MappedData().begin(), readback.MappedData().end()), bytes);
    // The zero counts below are only expected on coherent memory, so that condition is checked
    // first.
    ASSERT_TRUE(upload.IsCoherent() && readback.IsCoherent());
    EXPECT_EQ(calls.flushes, 0u);
    EXPECT_EQ(calls.invalidations, 0u);
}

// Follows one buffer through empty, created, moved and destroyed. The count of driver destructions
// shows who owns it at each step.
TEST_F(BufferTest, UniqueBufferDestroysOnceAndMovesOwnership) {
    BufferCallLog calls;
    VideoCore::UniqueBuffer wrapper{GetInstance().GetDevice(), GetInstance().GetAllocator()};
    // Nothing has been created yet: Destroy on an empty wrapper must return without reaching the
    // driver, not even with a null handle.
    wrapper.Destroy();
    EXPECT_EQ(calls.destroyed, 0u);

    const vk::BufferCreateInfo info{{}, 256, vk::BufferUsageFlags{AllUses}};
    Vulkan::AllocationInfo allocation_info{};
    wrapper.Create(info, MemoryType::HostUncached, &allocation_info);
    EXPECT_NE(allocation_info.mapped_data, nullptr);
    const vk::Buffer handle = wrapper.Handle();
    const u64 address = wrapper.DeviceAddress();
    EXPECT_NE(address, 0u);

    // A move hands over both handle and address and leaves the source empty. If the source kept
    // its handle, the Destroy below would free the buffer under `moved`.
    VideoCore::UniqueBuffer moved{std::move(wrapper)};
    EXPECT_EQ(moved.Handle(), handle);
    EXPECT_EQ(moved.DeviceAddress(), address);
    EXPECT_FALSE(wrapper.Handle());
    EXPECT_EQ(wrapper.DeviceAddress(), 0u);
    wrapper.Destroy();
    EXPECT_EQ(calls.destroyed, 0u);

    moved.Destroy();
    // The first call clears the handle, so the second finds nothing to destroy and the count stays
    // at 1.
    moved.Destroy();
    EXPECT_EQ(calls.destroyed, 1u);
    EXPECT_FALSE(moved.Handle());
    EXPECT_EQ(moved.DeviceAddress(), 0u);
}

TEST_F(BufferTest, BufferNamesAreVerbatimOtherNamesAreFormatted) {
    const vk::Device device = GetInstance().GetDevice();
    const Buffer buffer{GetInstance(), 0, 256, MemoryType::DeviceLocal, "first"};
    auto [result, layout] = device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{});
    ASSERT_EQ(result, vk::Result::eSuccess);
    // Starts after the buffer and the layout exist, so the name "first" given at construction is
    // not recorded and exactly the three calls below are.
    BufferCallLog calls;
    // The same doubled braces go through both paths: a buffer's name keeps "{{x}}", while another
    // object's name is run through the formatter even without arguments and becomes "{x}".
    Vulkan::SetObjectName(device, buffer.Handle(), "Buffer {{x}}");
    Vulkan::SetObjectName(device, *layout, "Layout {{x}}");
    Vulkan::SetObjectName(device, *layout, "Layout {}", 7);
    ASSERT_EQ(calls.names.size(), 3u);
    EXPECT_EQ(calls.names[0].type, VK_OBJECT_TYPE_BUFFER);
    EXPECT_EQ(calls.names[0].name, "Buffer {{x}}");
    EXPECT_EQ(calls.names[1].type, VK_OBJECT_TYPE_PIPELINE_LAYOUT);
    EXPECT_EQ(calls.names[1].name, "Layout {x}");
    EXPECT_EQ(calls.names[2].name, "Layout 7");
}

// Runs with the log at debug level, without the validation fixture.
TEST(BufferNamingChild, FailureIsLoggedAndIgnored) {
    ZYRN_CHILD_ONLY();
    Vulkan::Instance instance{-1, false};
    // Declared between the instance and the buffer: the buffer is created and destroyed through
    // the wrappers, and the real entry points are back before the instance goes.
    BufferCallLog calls;
    // Set before the buffer is built, since the constructor is what names it.
    calls.name_result = VK_ERROR_OUT_OF_HOST_MEMORY;
    const Buffer buffer{instance, 0, 256, MemoryType::HostUncached, "named"};
    // The buffer must be usable although naming failed, and the single recorded name shows that
    // the attempt was not repeated.
    EXPECT_FALSE(buffer.MappedData().empty());
    EXPECT_EQ(calls.names.size(), 1u);
}

// Runs the test above in a process of its own with the log level set through the environment, then
// reads its output. Exit code 0 shows the failure was survived; the two searches show it was
// reported at debug level with the injected result's name.
TEST(BufferNaming, FailureIsOnlyADebugLine) {
    const auto child = ZyrnTest::RunTestInChild("BufferNamingChild.FailureIsLoggedAndIgnored",
                                                {{"ZYRN_GPU_LOG", "debug"}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_NE(child.output.find("[Render.Vulkan] <Debug>"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("Could not set object debug name: ErrorOutOfHostMemory"),
              std::string::npos)
        << child.output;
}

// Without the validation fixture: its capture of standard error would hide
// the stop message from the death test.
TEST(BufferDeathTest, BufferWithoutAddressStops) {
    // In this style GoogleTest starts the test program afresh for the death check instead of only
    // forking, which suits a process where the driver may have threads. The lines above the check
    // run again in that new process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Vulkan::Instance instance{-1, false};
    Buffer buffer{instance, 0, 256, MemoryType::DeviceLocal, ""};
    // Moving is how the test gets a Buffer without an address: `moved` takes it and `buffer` is
    // left with none, so asking `buffer` must stop the program.
    const Buffer moved{std::move(buffer)};
    EXPECT_NE(moved.BufferDeviceAddress(), 0u);
    EXPECT_ASSERTION_STOP(static_cast<void>(buffer.BufferDeviceAddress()),
                          ".*Assertion Failed!\nCan't get BDA from a non BDA buffer");
}

// A scheduler without a recorder thread beside the validation fixture.
class StreamBufferTest : public ZyrnTest::VulkanInstanceTest {
protected:
    static constexpr u64 Size = 4096;

    // The base goes first because the scheduler is built on its instance. TearDown runs the other
    // way round and finishes outstanding work before the scheduler is dropped.
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        scheduler.emplace(GetInstance(), false);
    }
    void TearDown() override {
        scheduler->Finish();
        scheduler.reset();
        VulkanInstanceTest::TearDown();
    }

    // Maps and commits; the offset, or nullopt when Map failed.
    static std::optional<u64> MapCommit(StreamBuffer& stream, u64 size, u64 alignment,
                                        bool allow_wait) {
        const auto [pointer, offset] = stream.Map(size, alignment, allow_wait);
        if (pointer == nullptr) {
            return std::nullopt;
        }
        // The pointer and the offset must describe the same place: callers write through one and
        // give the other to the GPU.
        EXPECT_EQ(pointer, stream.MappedData().data() + offset);
        std::memset(pointer, 0xab, size);
        stream.Commit();
        return offset;
    }

    // Optional because the instance is only taken in SetUp, after the fixture object has been
    // constructed.
    std::optional<Vulkan::Scheduler> scheduler;
};

// The size appears in hexadecimal bytes: 128 MiB is 0x8000000 and 16 MiB is 0x1000000. Both names
// sit in one log and are told apart by handle.
TEST_F(StreamBufferTest, NamedByKindAndSize) {
    BufferCallLog calls;
    const StreamBuffer large{GetInstance(), *scheduler, MemoryType::Stream, 128_MiB};
    EXPECT_EQ(calls.NameOf(large.Handle()), "StreamBuffer(Stream):0x8000000");
    const StreamBuffer ring{GetInstance(), *scheduler, MemoryType::HostCached, 16_MiB};
    EXPECT_EQ(calls.NameOf(ring.Handle()), "StreamBuffer(HostCached):0x1000000");
    EXPECT_EQ(large.CpuAddr(), 0u);
}

// Nothing is submitted, so any wait would fail these calls.
TEST_F(StreamBufferTest, FirstPassNeverWaitsAndFillsToTheLastByte) {
    StreamBuffer stream{GetInstance(), *scheduler, MemoryType::Stream, Size};
    // Alignment 0 means none. The spans run [0, 1000), then from 1000 rounded up to 256, [1024,
    // 2024), then [2024, 3024), which leaves 1072 bytes.
    EXPECT_EQ(MapCommit(stream, 1000, 0, false), 0u);
    EXPECT_EQ(MapCommit(stream, 1000, 256, false), 1024u);
    EXPECT_EQ(stream.Reserve(1000, 0, false), 2024u);
    // Ends exactly at the end: still fits.
    EXPECT_EQ(MapCommit(stream, Size - 3024, 0, false), 3024u);
    // One byte more wraps to 0, where the GPU has not passed the first pass.
    EXPECT_EQ(stream.Map(1, 0, false), std::make_pair(static_cast<u8*>(nullptr), u64{0}));
    EXPECT_EQ(stream.Reserve(1, 0, false), std::nullopt);
    // Submits the tick the first pass was written under and waits for it, so offset 0 may be
    // handed out again.
    scheduler->Finish();
    EXPECT_EQ(MapCommit(stream, 1, 0, false), 0u);
}

// A watch pairs a tick with the end of the last span written under it. Spans of 100 and 200 under
// one tick leave one watch ending at 300; after the flush the next 50 bytes open a second one
// ending at 350.
TEST_F(StreamBufferTest, CommitsUnderOneTickShareAWatch) {
    StreamBuffer stream{GetInstance(), *scheduler, MemoryType::Stream, Size};
    const u64 first_tick = scheduler->CurrentTick();
    MapCommit(stream, 100, 0, true);
    MapCommit(stream, 200, 0, true);
    ASSERT_EQ(stream.Watches().size(), 1u);
    EXPECT_EQ(stream.Watches()[0].tick, first_tick);
    EXPECT_EQ(stream.Watches()[0].upper_end, 300u);
    EXPECT_EQ(stream.RecordedTick(), first_tick);
    scheduler->Flush();
    // Reserve counts as written straight away: the watch appears without a Commit.
    stream.Reserve(50, 0, true);
    ASSERT_EQ(stream.Watches().size(), 2u);
    EXPECT_EQ(stream.Watches()[1].tick, first_tick + 1);
    EXPECT_EQ(stream.Watches()[1].upper_end, 350u);
    EXPECT_EQ(stream.RecordedTick(), first_tick + 1);
}

// No amount of waiting makes room for more than the whole buffer, so such a request is refused at
// once, whatever allow_wait says.
TEST_F(StreamBufferTest, RequestLargerThanTheBufferFailsEvenWithWaiting) {
    StreamBuffer stream{GetInstance(), *scheduler, MemoryType::HostUncached, Size};
    MapCommit(stream, 100, 0, true);
    EXPECT_EQ(stream.Map(Size + 1, 0, true).first, nullptr);
    EXPECT_EQ(stream.Reserve(Size + 1, 0, true), std::nullopt);
    // The largest u64 catches a check that adds before comparing: 100 + (2^64 - 1) wraps to 99 and
    // would seem to fit.
    EXPECT_EQ(stream.Reserve(~u64{0}, 0, true), std::nullopt);
    // The failures moved nothing.
    EXPECT_EQ(stream.Reserve(10, 0, false), 100u);
}

// A timeline semaphore that holds back the submissions waiting on it until
// the test opens it from the host. Opened at the latest when it goes, and
// kept until the GPU is past everything that waits on it.
class HostGate {
public:
    HostGate(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_)
        : semaphore{instance}, device{instance.GetDevice()}, scheduler{scheduler_} {}
    ~HostGate() {
        // The order matters: Finish waits for submissions that may themselves wait on the gate, so
        // finishing first would hang. The semaphore member is destroyed after this body, when the
        // GPU no longer uses it.
        Open();
        scheduler.Finish();
    }
    HostGate(const HostGate&) = delete;
    HostGate& operator=(const HostGate&) = delete;

    void Open() {
        // A timeline semaphore may only be signalled to a higher value, so the signal to 1 is sent
        // once even when a test has opened the gate before the destructor does.
        if (!open) {
            open = true;
            const vk::SemaphoreSignalInfo signal{semaphore.Handle(), 1};
            EXPECT_EQ(device.signalSemaphore(signal), vk::Result::eSuccess);
        }
    }
    // Submission extras that make the submission wait for the gate.
    Vulkan::SubmitInfo WaitingSubmission() const {
        // Waits for the value 1, the same one Open signals; the two must change together.
        Vulkan::SubmitInfo info{};
        info.wait_semas[0] = semaphore.Handle();
        info.wait_ticks[0] = 1;
        info.num_wait_semas = 1;
        return info;
    }

private:
    Vulkan::Semaphore semaphore;
    vk::Device device;
    Vulkan::Scheduler& scheduler;
    bool open = false;
};

// The first pass's tick is submitted but held back by the gate.
TEST_F(StreamBufferTest, WrappedSpansWaitForThePassBeforeInOrder) {
    HostGate gate{GetInstance(), *scheduler};
    StreamBuffer stream{GetInstance(), *scheduler, MemoryType::Stream, Size};

    const u64 gated_tick = scheduler->CurrentTick();
    // Leaves two spans under two ticks: [0, 3000) under the gated one and, after the flush, [3000,
    // 4000) under one that is not submitted yet. Only 96 bytes remain, so the next 2000 must wrap.
    EXPECT_EQ(MapCommit(stream, 3000, 0, false), 0u);
    Vulkan::SubmitInfo gated = gate.WaitingSubmission();
    scheduler->Flush(gated);
    const u64 open_tick = scheduler->CurrentTick();
    EXPECT_EQ(MapCommit(stream, 1000, 0, false), 3000u);

    // [0, 2000) is still the gated submission's: refused, twice.
    EXPECT_EQ(MapCommit(stream, 2000, 0, false), std::nullopt);
    EXPECT_EQ(stream.Reserve(2000, 0, false), std::nullopt);
    // Confirms that the gate really held the GPU back, so the refusals above are not a matter of
    // timing.
    EXPECT_FALSE(scheduler->IsFree(gated_tick));

    gate.Open();
    // Opening the gate only lets the submission start; the wait makes sure its tick has been
    // passed before the span is asked for again.
    scheduler->GetMasterSemaphore()->Wait(gated_tick);
    EXPECT_EQ(MapCommit(stream, 2000, 0, false), 0u);
    // [2000, 3500) reaches into what the unsubmitted tick wrote.
    EXPECT_EQ(stream.Reserve(1500, 0, false), std::nullopt);
    // Shows that the refused Reserve did not submit the tick on its own.
    EXPECT_FALSE(scheduler->IsFree(open_tick));
    // Waiting submits that tick and returns once the GPU has passed it.
    EXPECT_EQ(stream.Reserve(1500, 0, true), 2000u);
    EXPECT_TRUE(scheduler->IsFree(open_tick));
}

// The size is rounded up to whole atoms and the alignment becomes the least common multiple of
// alignment and atom: 100 bytes at 48 with atom 64 give 128 bytes at 192. Alignment 0 becomes the
// atom, and an atom of 1 changes nothing. Neighbouring spans then share no atom, so flushing one
// cannot touch another.
TEST(StreamBufferAtomSpan, NonCoherentSpansCoverWholeAtoms) {
    struct Case {
        u64 size;
        u64 alignment;
        u64 atom;
        u64 size_out;
        u64 alignment_out;
    };
    const Case cases[] = {
        {10, 16, 64, 64, 64},     {10, 0, 64, 64, 64},   {100, 48, 64, 128, 192},
        {64, 128, 64, 64, 128},   {0, 0, 64, 0, 64},     {10, 16, 1, 10, 16},
    };
    for (const Case& c : cases) {
        const auto shape = StreamBuffer::AtomSpan(c.size, c.alignment, c.atom);
        EXPECT_EQ(shape.size, c.size_out) << c.size << " " << c.alignment;
        EXPECT_EQ(shape.alignment, c.alignment_out) << c.size << " " << c.alignment;
    }
}

// Sizes and alignments as a game may hand them over: every span handed out
// lies inside the buffer at its alignment, waiting always succeeds, and a
// span only goes back below the previous one by starting a new pass.
TEST_F(StreamBufferTest, SpansNeverPassTheEnd) {
    StreamBuffer stream{GetInstance(), *scheduler, MemoryType::Stream, Size};
    // A fixed seed, so a failure comes back with the same sequence.
    std::mt19937_64 random{55};
    // Includes values that are not powers of two and some beyond the buffer's size, for which
    // offset 0 is the only multiple inside it.
    const u64 alignments[] = {0, 1, 3, 64, 256, 1000, Size, Size + 1, u64{1} << 63, ~u64{0}};
    u64 previous_end = 0;
    for (int i = 0; i < 4000; ++i) {
        // About one draw in eight is a full 64-bit number, nearly always too large; the rest lie
        // between 0 and 1364, so several spans fit in one pass.
        const u64 size = random() % 8 == 0 ? random() : random() % (Size / 3);
        const u64 alignment = alignments[random() % std::size(alignments)];
        const std::optional<u64> offset = stream.Reserve(size, alignment, true);
        if (size > Size) {
            EXPECT_EQ(offset, std::nullopt);
            // A refused request moves nothing, so `previous_end` stays as it was.
            continue;
        }
        ASSERT_TRUE(offset.has_value()) << size << " " << alignment;
        EXPECT_LE(*offset + size, Size);
        // Guards the modulo, since 0 is one of the alignments.
        if (alignment != 0) {
            EXPECT_EQ(*offset % alignment, 0u);
        }
        // A smaller offset can only mean a wrap, so it must be exactly 0, and the new pass must
        // hold just the watch this span opened.
        if (*offset < previous_end) {
            EXPECT_EQ(*offset, 0u);
            EXPECT_EQ(stream.Watches().size(), 1u) << "span at 0 without a new pass";
        }
        previous_end = *offset + size;
        // Moves on to a new tick now and then, so that a pass gathers several watches and later
        // wraps have to get past more than one tick.
        if (random() % 16 == 0) {
            scheduler->Flush();
        }
    }
}

} // namespace
