// VideoCore::FaultManager: makes resident the sparse pages that shaders
// needed and found without a page-table entry. Shaders set one bit per such
// page in the fault buffer; a small compute pass, the parser, turns the bits
// into a list of page addresses in a host-visible download slot, and once the
// GPU has run it a callback obtains every listed range from the buffer cache.
// Pages that faulted in one submission are resident for the following ones.
//
// Threads: everything runs on the thread that records GPU work.
#pragma once

#include <array>
#include <memory>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class BufferCache;
struct RangeSet;

class FaultManager {
public:
    static constexpr u32 DownloadSlots = 8;
    static constexpr u64 DownloadSlotBytes = 8_KiB;
    // Entries of a slot, the count word included.
    static constexpr u32 MaxPageFaults = DownloadSlotBytes / sizeof(u64);

    // `page_count` sparse pages of 1 << `page_bits` bytes: one fault bit each.
    FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                 BufferCache& buffer_cache, u32 page_bits, u64 page_count);
    // Runs the callbacks of passes still in flight, waiting for the GPU.
    ~FaultManager();
    FaultManager(const FaultManager&) = delete;
    FaultManager& operator=(const FaultManager&) = delete;

    // Records one parser pass over the fault buffer and queues the callback
    // that makes its pages resident once the GPU has run it. Waits when all
    // download slots are still in flight. Ends any open rendering scope.
    void ProcessFaultBuffer();

    const Buffer& GetFaultBuffer() const {
        return fault_buffer;
    }

private:
    // Obtains the pages listed in download slot `slot` and frees the slot.
    void ObtainFaultedPages(u32 slot);

    Vulkan::Scheduler& scheduler;
    BufferCache& buffer_cache;
    std::unique_ptr<RangeSet> fault_ranges;
    u64 page_size;
    u64 page_count;
    u64 fault_buffer_size;
    Buffer fault_buffer;
    Buffer download_buffer;
    // Tick of the pass that last used each slot; 0 while the slot is free.
    std::array<u64, DownloadSlots> slot_ticks{};
    u32 current_slot = 0;
    vk::UniqueDescriptorSetLayout parser_set_layout;
    vk::UniquePipeline parser_pipeline;
    vk::UniquePipelineLayout parser_layout;
};

} // namespace VideoCore
