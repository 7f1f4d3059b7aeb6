// A page-manager back end that records the protection calls it is asked for,
// and which block locks the caller holds at each; it changes no host
// protection unless told to pass the calls on to the engine.
#pragma once

#include <memory>
#include <vector>

#include "memory_side_rasterizer.h"
#include "video_core/page_protection.h"

namespace ZyrnTest {

struct ProtectCall {
    u64 addr;
    u64 size;
    Core::MemoryPermission perms;
    bool operator==(const ProtectCall&) const = default;
};

class RecordingProtection final : public VideoCore::PageManager::Impl {
public:
    explicit RecordingProtection(Vulkan::Rasterizer* rasterizer_, bool apply_ = false)
        : Impl{rasterizer_}, apply{apply_} {}

    void Protect(u64 addr, u64 size, Core::MemoryPermission perms) override {
        calls.push_back({addr, size, perms});
        held_locks.emplace_back();
        for (u64 block = (addr >> VideoCore::TrackedBlockBits) - 1;
             block <= ((addr + size) >> VideoCore::TrackedBlockBits) + 1; ++block) {
            // The owner's attempt fails as anyone else's would.
            Common::AdaptiveMutex& lock = BlockLocks()[block];
            if (lock.try_lock()) {
                lock.unlock();
            } else {
                held_locks.back().push_back(block);
            }
        }
        if (apply) {
            Core::AddressSpace{}.Protect(addr, size, perms);
        }
    }

    std::vector<ProtectCall> calls;
    // Per call, the blocks around its range whose locks were held.
    std::vector<std::vector<u64>> held_locks;

private:
    bool apply;
};

// A memory-side rasterizer whose page manager records (and applies, when
// asked); [base, base + bytes) is its window and GPU-mapped.
struct RecordingPageManager {
    RecordingPageManager(u64 base, u64 bytes, bool apply = false) : rasterizer{base, bytes} {
        auto impl = std::make_unique<RecordingProtection>(&rasterizer, apply);
        recorder = impl.get();
        manager = &rasterizer.StartPageManager(std::move(impl));
        rasterizer.RegisterMemory(base, bytes);
    }

    StandinEngine::MemorySideRasterizer rasterizer;
    RecordingProtection* recorder = nullptr;
    VideoCore::PageManager* manager = nullptr;
};

} // namespace ZyrnTest
