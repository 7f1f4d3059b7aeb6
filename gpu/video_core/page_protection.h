// The page manager's back ends. The base holds the page-state table and the
// block locks; a back end applies the protection the page manager asks for
// and turns the resulting CPU faults into calls on the rasterizer.
// SignalImpl protects through the engine and hears every fault through
// Core::SignalDispatch; UffdImpl write-protects with userfaultfd, whose
// faults its thread "zyrn:Uffd" receives, and keeps signals for read watching.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/adaptive_mutex.h"
#include "common/reserved_array.h"
#include "core/memory.h"
#include "video_core/page_manager.h"
#include "video_core/page_state.h"

namespace VideoCore {

class PageManager::Impl {
public:
    // Stores the rasterizer for the fault paths, then registers the fault
    // handler (at priority 0; once per process in effect).
    explicit Impl(Vulkan::Rasterizer* rasterizer_);
    // From here on the fault handler declines every fault, until another
    // back end is built.
    virtual ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    virtual void OnMap(u64 addr, u64 size);
    virtual void OnUnmap(u64 addr, u64 size);
    // Gives [addr, addr + size) this host protection. Called with the block
    // locks of the range held.
    virtual void Protect(u64 addr, u64 size, Core::MemoryPermission perms) = 0;

    // Guarded by the lock of its block.
    PageState& State(u64 page) {
        return page_states[page];
    }
    // The lock of each 4 MiB block, indexed by address >> 22.
    Common::AdaptiveMutex* BlockLocks() {
        return block_locks.get();
    }

    // The rasterizer of the live back end; null when none lives.
    static std::atomic<Vulkan::Rasterizer*> rasterizer;

private:
    Vulkan::Rasterizer* const own_rasterizer;
    // 2^28 records, committed as they are first written.
    Common::ReservedArray<PageState> page_states;
    std::unique_ptr<Common::AdaptiveMutex[]> block_locks;
};

// Host protection through the engine; faults reach the handler on the
// faulting thread.
class SignalImpl final : public PageManager::Impl {
public:
    explicit SignalImpl(Vulkan::Rasterizer* rasterizer_);

    void Protect(u64 addr, u64 size, Core::MemoryPermission perms) override;
};

// Write protection through userfaultfd; inaccessible pages (read watching)
// still through the engine's protection and signals.
class UffdImpl final : public PageManager::Impl {
public:
    // Throws std::runtime_error, after logging why, when the kernel refuses
    // userfaultfd or the features it needs.
    explicit UffdImpl(Vulkan::Rasterizer* rasterizer_);
    // Returns within about 100 ms: the fault thread looks for a stop request
    // between waits of that length.
    ~UffdImpl() override;

    // Registers the range for write protection; a refusal is logged and the
    // range stays unwatched.
    void OnMap(u64 addr, u64 size) override;
    void OnUnmap(u64 addr, u64 size) override;
    void Protect(u64 addr, u64 size, Core::MemoryPermission perms) override;

private:
    void FaultLoop(std::stop_token stop);

    std::jthread fault_thread;
    int uffd = -1;
    std::mutex read_protect_lock;
    // Pages this back end made inaccessible, one bit per page. A bitmap
    // rather than a hash set: Protect runs inside fault handlers (read faults
    // arrive as signals), where nothing may allocate. Guarded by read_protect_lock.
    Common::ReservedArray<u64> read_protected_pages;
    // How many bits are set, read without the lock as an emptiness hint.
    std::atomic<u64> num_read_protected{0};
};

} // namespace VideoCore
