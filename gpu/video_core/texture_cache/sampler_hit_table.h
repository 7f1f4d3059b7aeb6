// VideoCore::SamplerHitTable: the sampler cache's lock-free front. A
// direct-mapped table of (key, handle, collection tick) slots that lookups
// read without the sampler lock. The cache fills a slot under its lock when
// it hands a sampler out in a collection tick, and a slot answers only in
// that tick, so every sampler's first use per tick still goes through the
// cache and its use order, and a sampler about to be collected (idle for
// many ticks) is never answered from here.
//
// Threads: one writer at a time (the sampler lock's holder), any number of
// readers. Each slot is a sequence lock: a reader that sees the sequence
// odd or changed treats the slot as a miss.
#pragma once

#include <array>
#include <atomic>
#include <bit>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

class SamplerHitTable {
public:
    static constexpr std::size_t Slots = 1024;

    // The handle filled for `key` in collection tick `tick`, or a null handle.
    vk::Sampler Find(u64 key, u64 tick) const {
        const Slot& slot = slots[Index(key)];
        const u32 sequence = slot.sequence.load(std::memory_order_acquire);
        if ((sequence & 1) != 0) {
            return {};
        }
        // Acquire loads keep the second sequence read after them.
        const u64 slot_key = slot.key.load(std::memory_order_acquire);
        const u64 slot_tick = slot.tick.load(std::memory_order_acquire);
        const u64 handle = slot.handle.load(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != sequence || slot_key != key ||
            slot_tick != tick) {
            return {};
        }
        return vk::Sampler{std::bit_cast<VkSampler>(handle)};
    }

    // Answers `key` with `handle` for the rest of `tick`. Sampler lock held.
    void Fill(u64 key, u64 tick, vk::Sampler handle) {
        Write(slots[Index(key)], key, tick, std::bit_cast<u64>(static_cast<VkSampler>(handle)));
    }

    // Stops answering `key`. Sampler lock held.
    void Forget(u64 key) {
        Slot& slot = slots[Index(key)];
        if (slot.key.load(std::memory_order_relaxed) == key) {
            Write(slot, 0, NoTick, 0);
        }
    }

private:
    // No collection tick reaches it.
    static constexpr u64 NoTick = ~u64{0};

    struct Slot {
        std::atomic<u32> sequence{0};
        std::atomic<u64> key{0};
        std::atomic<u64> tick{NoTick};
        std::atomic<u64> handle{0};
    };

    static std::size_t Index(u64 key) {
        return static_cast<std::size_t>(key) & (Slots - 1);
    }

    static void Write(Slot& slot, u64 key, u64 tick, u64 handle) {
        const u32 sequence = slot.sequence.load(std::memory_order_relaxed);
        slot.sequence.store(sequence + 1, std::memory_order_relaxed);
        // Release stores keep the odd sequence before them: a reader that
        // sees any of the new values sees the sequence changed.
        slot.key.store(key, std::memory_order_release);
        slot.tick.store(tick, std::memory_order_release);
        slot.handle.store(handle, std::memory_order_release);
        slot.sequence.store(sequence + 2, std::memory_order_release);
    }

    std::array<Slot, Slots> slots{};
};

} // namespace VideoCore
