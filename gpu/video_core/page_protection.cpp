/*
 * Routes CPU faults on watched guest pages to the rasterizer and holds what the back ends share.
 * Building a back end publishes its rasterizer in a static atomic, then registers HandleFault,
 * which loads that pointer on the faulting thread and passes writes to OnWriteFault and other
 * faults to ReadMemory. Destroying the back end clears the pointer if it is still its own, and
 * HandleFault then returns false.
 */
#include "video_core/page_protection.h"

#include "common/signal_context.h"
#include "common/zyrn_stats.h"
#include "core/signal_dispatch.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"

namespace VideoCore {
namespace {

constexpr u64 PageCount = GuestAddressLimit >> TrackedPageBits;
// 2^40 >> 22 gives 2^18, so 262,144 locks.
constexpr u64 BlockCount = GuestAddressLimit >> TrackedBlockBits;
constexpr u32 FaultHandlerPriority = 0;

// Runs on the faulting thread, inside the engine's signal handler.
bool HandleFault(void* context, void* fault_address) {
    Vulkan::Rasterizer* rasterizer =
        PageManager::Impl::rasterizer.load(std::memory_order_acquire);
    if (rasterizer == nullptr) {
        return false;
    }
    const bool gpu_side = rasterizer->IsGpuSideThread();
    if (gpu_side) {
        ZyrnStats::gpu_signal_faults.fetch_add(1, std::memory_order_relaxed);
    }
    const auto address = reinterpret_cast<u64>(fault_address);
    if (Common::IsWriteError(context)) {
        const ZyrnStats::ScopedTimer timer{ZyrnStats::t_write_faults};
        return rasterizer->OnWriteFault(address, gpu_side);
    }
    // Only pages without any access fault on reads: read-watched ones.
    ZyrnStats::read_faults.fetch_add(1, std::memory_order_relaxed);
    const ZyrnStats::ScopedTimer timer{ZyrnStats::t_read_faults};
    return rasterizer->ReadMemory(address, 8, gpu_side);
}

} // namespace

std::atomic<Vulkan::Rasterizer*> PageManager::Impl::rasterizer{nullptr};

PageManager::Impl::Impl(Vulkan::Rasterizer* rasterizer_)
    : own_rasterizer{rasterizer_}, page_states{PageCount},
      block_locks{std::make_unique<Common::AdaptiveMutex[]>(BlockCount)} {
    // Stored before registration, because the handler can run as soon as it is registered and
    // declines faults while the pointer is null.
    rasterizer.store(rasterizer_, std::memory_order_release);
    Core::SignalDispatch::Instance().RegisterAccessViolationHandler(HandleFault,
                                                                    FaultHandlerPriority);
}

PageManager::Impl::~Impl() {
    // The handler outlives every back end; a later one takes it over.
    Vulkan::Rasterizer* expected = own_rasterizer;
    // Clears only its own pointer: if B was built after A, destroying A leaves B's rasterizer in
    // place.
    rasterizer.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void PageManager::Impl::OnMap(u64, u64) {}

void PageManager::Impl::OnUnmap(u64, u64) {}

SignalImpl::SignalImpl(Vulkan::Rasterizer* rasterizer_) : Impl{rasterizer_} {}

void SignalImpl::Protect(u64 addr, u64 size, Core::MemoryPermission perms) {
    // PageState::Perms yields None, Read or ReadWrite, so its results pass this check.
    ASSERT_MSG(perms != Core::MemoryPermission::Write,
               "Attempted to protect region as write-only which is not a valid permission");
    Core::AddressSpace{}.Protect(addr, size, perms);
}

} // namespace VideoCore
