/*
 * Hands out staging space by two paths that share a frame counter and the scheduler's ticks. Small
 * requests that are not held go to the ring of their memory type, which looks for room from its
 * cursor onwards and appends a buffer when none has any. The others search a list of dedicated
 * buffers for the best fit that the GPU has finished with. Every use stamps an entry with the
 * frame, and a dedicated one with the tick too, so that TickFrame can release what is both idle
 * and passed by the GPU.
 */
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace Vulkan {

using VideoCore::MemoryType;

namespace {

// Whole 16 MiB buffers in ZYRN_STAGING_KEEP_MB; text that is no number gives 0.
u64 ReadKeepCount() {
    const char* const value = std::getenv("ZYRN_STAGING_KEEP_MB");
    if (value == nullptr) {
        return StagingBufferPool::DefaultKeepCount;
    }
    char* end = nullptr;
    const unsigned long long mib = std::strtoull(value, &end, 10);
    // strtoull turns a leading minus into a huge unsigned value instead of failing, so that sign
    // is tested separately.
    if (end == value || *end != '\0' || value[0] == '-') {
        return 0;
    }
    // The division rounds down: 100 MiB keeps 6 buffers, and 15 MiB keeps 0, which lets a trim
    // empty a ring.
    return static_cast<u64>(mib) * 1_MiB / StagingBufferPool::RingBufferBytes;
}

} // namespace

// The enumerator's value is the array index, so a served type must have a value from 0 to 2;
// another would reach past the end of `rings` and `large`.
std::size_t StagingBufferPool::Index(MemoryType memory) {
    const auto index = static_cast<std::size_t>(memory);
    ASSERT_MSG(index < NumMemoryTypes, "Staging memory type {} is not served",
               VideoCore::BufferTypeName(memory));
    return index;
}

StagingBufferPool::StagingBufferPool(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_}, keep_count{ReadKeepCount()} {
    // Only the upload ring is filled ahead, with 8 buffers or 128 MiB; the other rings start empty
    // and grow on their first request.
    Ring& upload = rings[Index(MemoryType::HostUncached)];
    for (u64 i = 0; i < InitialUploadBuffers; ++i) {
        auto buffer = std::make_unique<VideoCore::StreamBuffer>(
            instance, scheduler, MemoryType::HostUncached, RingBufferBytes);
        // Touching every page now keeps first-use faults out of frames.
        const std::span<u8> mapping = buffer->MappedData();
        if (!mapping.empty()) {
            std::memset(mapping.data(), 0, mapping.size());
        }
        upload.buffers.push_back({std::move(buffer), 0});
    }
}

// Ticks and holds are not consulted here: every buffer goes, and the pointers in references handed
// out earlier dangle afterwards.
StagingBufferPool::~StagingBufferPool() {
    for (std::size_t i = NumMemoryTypes; i-- > 0;) {
        large[i].clear();
    }
    for (std::size_t i = NumMemoryTypes; i-- > 0;) {
        rings[i].buffers.clear();
    }
}

bool StagingBufferPool::Reached(u64 tick) const {
    Semaphore& semaphore = *scheduler.GetMasterSemaphore();
    if (semaphore.IsFree(tick)) {
        return true;
    }
    semaphore.Refresh();
    return semaphore.IsFree(tick);
}

StagingBufferRef StagingBufferPool::Request(u64 size, MemoryType memory, u64 alignment,
                                            bool hold) {
    // A request of exactly 16 MiB still fits a ring. The dedicated path needs no alignment,
    // because its space starts at offset 0, a multiple of any alignment.
    if (size > RingBufferBytes || hold) {
        return RequestLarge(size, memory, hold);
    }
    return RequestFromRing(rings[Index(memory)], size, alignment, memory);
}

StagingBufferRef StagingBufferPool::RequestFromRing(Ring& ring, u64 size, u64 alignment,
                                                    MemoryType memory) {
    const u64 count = ring.buffers.size();
    u64 served = count;
    std::optional<u64> offset;
    // Begins with the buffer that served last and wraps round: with 4 buffers and the cursor at 2
    // the order is 2, 3, 0, 1.
    for (u64 i = 0; i < count && !offset; ++i) {
        served = (ring.cursor + i) % count;
        offset = ring.buffers[served].buffer->Reserve(size, alignment, false);
    }
    if (!offset) {
        ring.buffers.push_back(
            {std::make_unique<VideoCore::StreamBuffer>(instance, scheduler, memory,
                                                       RingBufferBytes),
             frame});
        served = ring.buffers.size() - 1;
        // A new ring has never wrapped, so it never waits.
        offset = ring.buffers.back().buffer->Reserve(size, alignment, false);
        ASSERT(offset.has_value());
    }
    ring.cursor = served;
    RingEntry& entry = ring.buffers[served];
    entry.last_frame = frame;
    const std::span<u8> mapping = entry.buffer->MappedData();
    return {entry.buffer.get(), *offset, size,
            mapping.empty() ? nullptr : mapping.data() + *offset, memory};
}

StagingBufferRef StagingBufferPool::RequestLarge(u64 size, MemoryType memory, bool hold) {
    // A held request of 0 bytes gets the smallest dedicated buffer.
    const u64 wanted = std::max<u64>(size, 1);
    // The granule is a quarter of the largest power of two within the request, but at least 64
    // KiB. For 21 MiB that is 16 / 4 = 4 MiB, so 24 MiB are allocated.
    const u64 granule = std::max(std::bit_floor(wanted) / 4, MinGranuleBytes);
    const u64 allocation_size = (wanted + granule - 1) / granule * granule;
    // Up to a quarter more than wanted is accepted, 26.25 MiB for 21 MiB. The rounded size is the
    // floor of this limit: without it a 1-byte request could not reuse the 64 KiB buffer made for
    // it.
    const u64 largest_reusable = std::max(wanted + wanted / 4, allocation_size);

    auto& array = large[Index(memory)];
    LargeBuffer* chosen = nullptr;
    for (LargeBuffer& entry : array) {
        const u64 entry_size = entry.buffer->SizeBytes();
        if (entry.held || entry_size < wanted || entry_size > largest_reusable) {
            continue;
        }
        // Comparing sizes first means the semaphore is asked only about entries that would improve
        // the fit; among equal sizes the earlier one stays.
        if (chosen != nullptr && entry_size >= chosen->buffer->SizeBytes()) {
            continue;
        }
        if (Reached(entry.tick)) {
            chosen = &entry;
        }
    }
    if (chosen == nullptr) {
        array.push_back({std::make_unique<VideoCore::Buffer>(instance, 0, allocation_size, memory,
                                                             "StagingBufferPool:Dedicated"),
                         0, frame, false});
        // Taken after the insertion, which may have moved the array's elements.
        chosen = &array.back();
    }
    chosen->tick = scheduler.CurrentTick();
    chosen->last_frame = frame;
    chosen->held = hold;
    const std::span<u8> mapping = chosen->buffer->MappedData();
    return {chosen->buffer.get(), 0, size, mapping.empty() ? nullptr : mapping.data(), memory};
}

void StagingBufferPool::FreeDeferred(const StagingBufferRef& ref) {
    auto& array = large[Index(ref.memory)];
    // Entries are matched by buffer address, so the reference must be the one Request returned.
    // Releasing it twice without a new hold in between trips the assertion below.
    const auto it = std::ranges::find_if(
        array, [&](const LargeBuffer& entry) { return entry.buffer.get() == ref.buffer; });
    ASSERT_MSG(it != array.end() && it->held, "FreeDeferred on an allocation that is not held");
    it->held = false;
    // Replaces the tick from Request, since work recorded during the hold may use the space as
    // well.
    it->tick = scheduler.CurrentTick();
    it->last_frame = frame;
}

void StagingBufferPool::TickFrame() {
    ++frame;
    for (Ring& ring : rings) {
        TrimRing(ring);
    }
    for (auto& array : large) {
        TrimLarge(array);
    }
    PublishStats();
}

void StagingBufferPool::TrimRing(Ring& ring) {
    if (ring.buffers.empty()) {
        ring.cursor = 0;
        return;
    }
    // Going from back to front keeps the indices still to be visited valid after an erase.
    for (u64 i = ring.buffers.size(); i-- > 0 && ring.buffers.size() > keep_count;) {
        const RingEntry& entry = ring.buffers[i];
        if (frame - entry.last_frame < IdleFrames || !Reached(entry.buffer->RecordedTick())) {
            continue;
        }
        ring.buffers.erase(ring.buffers.begin() + static_cast<std::ptrdiff_t>(i));
        // Erasing below the cursor shifts its buffer down by one, so the cursor follows: at 5,
        // after buffer 2 goes, it becomes 4.
        if (i < ring.cursor) {
            --ring.cursor;
        } else if (i == ring.cursor) {
            ring.cursor = 0;
        }
    }
    if (ring.cursor >= ring.buffers.size()) {
        ring.cursor = 0;
    }
}

// Unlike a ring, this list has no count to keep, so it can become empty; a held buffer stays
// however old its last use.
void StagingBufferPool::TrimLarge(std::vector<LargeBuffer>& array) {
    std::erase_if(array, [&](const LargeBuffer& entry) {
        return !entry.held && frame - entry.last_frame >= IdleFrames && Reached(entry.tick);
    });
}

// Reports allocated sizes, rounded up from the requests, and includes held buffers.
std::vector<u64> StagingBufferPool::DedicatedSizes(MemoryType memory) const {
    std::vector<u64> sizes;
    for (const LargeBuffer& entry : large[Index(memory)]) {
        sizes.push_back(entry.buffer->SizeBytes());
    }
    return sizes;
}

} // namespace Vulkan
