/*
 * Watches CPU writes with userfaultfd and CPU reads with inaccessible pages. The constructor opens
 * the descriptor, agrees on features and starts a thread; OnMap must register a range before
 * Protect can write-protect it. A blocked write reaches FaultLoop as a message, which calls the
 * rasterizer and then wakes the writer, while accesses to inaccessible pages go through the base
 * class's signal handler. Protect joins the two: a bitmap remembers which pages were made
 * inaccessible, so that later calls know where host access has to be restored.
 */
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "common/thread.h"
#include "common/zyrn_stats.h"
#include "video_core/page_protection.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"

// Newer than the kernel headers this builds against: write protection of
// pages that were never touched.
#ifndef UFFD_FEATURE_WP_UNPOPULATED
#define UFFD_FEATURE_WP_UNPOPULATED (1 << 13)
#endif

namespace VideoCore {
namespace {

constexpr int PollTimeoutMs = 100;
// The thread id feature fills the ptid that FaultLoop reads. UFFDIO_API fails if the kernel lacks
// a requested feature, and construction then throws.
constexpr u64 Features =
    UFFD_FEATURE_THREAD_ID | UFFD_FEATURE_WP_HUGETLBFS_SHMEM | UFFD_FEATURE_WP_UNPOPULATED;

// Each page number of [addr, addr + size), partial pages included.
template <typename Func>
void ForEachPage(u64 addr, u64 size, Func&& func) {
    // The end is rounded up: 0x1800 + 0x1000 ends at 0x2800, which gives end 3 and visits pages 1
    // and 2.
    const u64 end = (addr + size + TrackedPageBytes - 1) >> TrackedPageBits;
    for (u64 page = addr >> TrackedPageBits; page < end; ++page) {
        func(page);
    }
}

} // namespace

UffdImpl::UffdImpl(Vulkan::Rasterizer* rasterizer_)
    : Impl{rasterizer_}, read_protected_pages{(GuestAddressLimit >> TrackedPageBits) / 64} {
    // Polling a userfaultfd needs O_NONBLOCK, otherwise poll reports an error. UFFD_USER_MODE_ONLY
    // limits handling to faults raised by user-mode code.
    uffd = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY));
    if (uffd == -1) {
        LOG_ERROR(Common_Memory, "userfaultfd syscall failed: {}, falling back to signal implementation",
                  Common::GetLastErrorMsg());
        throw std::runtime_error{"userfaultfd"};
    }
    uffdio_api api{.api = UFFD_API, .features = Features, .ioctls = 0};
    if (ioctl(uffd, UFFDIO_API, &api) != 0) {
        LOG_ERROR(Common_Memory, "uffdio_api call failed: {}, falling back to signal implementation",
                  Common::GetLastErrorMsg());
        // Closed by hand, since the destructor does not run for a constructor that throws.
        close(uffd);
        throw std::runtime_error{"uffdio_api"};
    }
    // Started last, as the loop uses the descriptor at once.
    fault_thread = std::jthread{[this](std::stop_token stop) { FaultLoop(stop); }};
    std::printf("GPU: memory tracking with userfaultfd write-protection\n");
}

UffdImpl::~UffdImpl() {
    // The thread has to end before the descriptor closes and before the base destructor clears the
    // rasterizer pointer, both of which the loop uses.
    fault_thread.request_stop();
    fault_thread.join();
    close(uffd);
}

void UffdImpl::OnMap(u64 addr, u64 size) {
    uffdio_register reg{.range = {.start = addr, .len = size},
                        .mode = UFFDIO_REGISTER_MODE_WP,
                        .ioctls = 0};
    if (ioctl(uffd, UFFDIO_REGISTER, &reg) == -1) {
        LOG_ERROR(Common_Memory, "Uffdio register {:#x}+{:#x} failed: {}", addr, size,
                  Common::GetLastErrorMsg());
    }
}

void UffdImpl::OnUnmap(u64 addr, u64 size) {
    uffdio_range range{.start = addr, .len = size};
    ioctl(uffd, UFFDIO_UNREGISTER, &range);
}

void UffdImpl::Protect(u64 addr, u64 size, Core::MemoryPermission perms) {
    const auto bits = static_cast<u32>(perms);
    if ((bits & static_cast<u32>(Core::MemoryPermission::Read)) == 0) {
        Core::AddressSpace{}.Protect(addr, size, Core::MemoryPermission::None);
        std::scoped_lock lock{read_protect_lock};
        // Counts only bits that were clear: with page 5 already set, protecting pages 5 and 6 adds
        // 1. This keeps the counter equal to the number of set bits.
        u64 added = 0;
        ForEachPage(addr, size, [&](u64 page) {
            u64& word = read_protected_pages[page / 64];
            const u64 bit = u64{1} << (page % 64);
            added += (word & bit) == 0 ? 1 : 0;
            word |= bit;
        });
        num_read_protected.store(num_read_protected.load(std::memory_order_relaxed) + added,
                                 std::memory_order_relaxed);
        return;
    }
    // The kernel rejects WP combined with DONTWAKE, so each direction uses one mode. Lifting
    // protection wakes nobody here; FaultLoop wakes the writer itself once the rasterizer returns.
    const bool write_protect = perms == Core::MemoryPermission::Read;
    uffdio_writeprotect protect{
        .range = {.start = addr, .len = size},
        .mode = write_protect ? UFFDIO_WRITEPROTECT_MODE_WP : UFFDIO_WRITEPROTECT_MODE_DONTWAKE};
    // Write protection goes on before host access comes back, so that no
    // write slips through unseen in between.
    if (write_protect && ioctl(uffd, UFFDIO_WRITEPROTECT, &protect) == -1) {
        LOG_ERROR(Common_Memory, "Uffdio writeprotect {:#x}+{:#x} failed: {}", addr, size,
                  Common::GetLastErrorMsg());
    }
    // Other blocks' pages can enter the set meanwhile, but not this range's:
    // the caller holds its block locks.
    if (num_read_protected.load(std::memory_order_relaxed) != 0) {
        std::scoped_lock lock{read_protect_lock};
        u64 erased = 0;
        ForEachPage(addr, size, [&](u64 page) {
            u64& word = read_protected_pages[page / 64];
            const u64 bit = u64{1} << (page % 64);
            erased += (word & bit) != 0 ? 1 : 0;
            word &= ~bit;
        });
        num_read_protected.store(num_read_protected.load(std::memory_order_relaxed) - erased,
                                 std::memory_order_relaxed);
        if (erased != 0) {
            // ReadWrite even when Read was asked for: the write protection applied above still
            // catches writes.
            Core::AddressSpace{}.Protect(addr, size, Core::MemoryPermission::ReadWrite);
        }
    }
    if (!write_protect && ioctl(uffd, UFFDIO_WRITEPROTECT, &protect) == -1) {
        LOG_ERROR(Common_Memory, "Uffdio writeprotect {:#x}+{:#x} failed: {}", addr, size,
                  Common::GetLastErrorMsg());
    }
}

void UffdImpl::FaultLoop(std::stop_token stop) {
    Common::SetCurrentThreadName("zyrn:Uffd");
    while (!stop.stop_requested()) {
        pollfd descriptor{.fd = uffd, .events = POLLIN, .revents = 0};
        // A timeout or an error goes back to the loop condition, so a stop request is noticed.
        if (poll(&descriptor, 1, PollTimeoutMs) <= 0 || (descriptor.revents & POLLIN) == 0) {
            continue;
        }
        uffd_msg message{};
        if (read(uffd, &message, sizeof(message)) != static_cast<ssize_t>(sizeof(message)) ||
            message.event != UFFD_EVENT_PAGEFAULT) {
            continue;
        }
        // Only write protection is registered, so every fault is a write.
        const u64 address = message.arg.pagefault.address;
        {
            const ZyrnStats::ScopedTimer timer{ZyrnStats::t_write_faults};
            Vulkan::Rasterizer* target = rasterizer.load(std::memory_order_acquire);
            // This is not the faulting thread, so the thread's identity has to come from the
            // message.
            const bool gpu_side = target->IsGpuSideThreadId(message.arg.pagefault.feat.ptid);
            target->OnWriteFault(address, gpu_side);
        }
        // Whatever the handler did: the write is retried, and faults again
        // if the page is still protected.
        uffdio_range page{.start = address & ~(TrackedPageBytes - 1), .len = TrackedPageBytes};
        ioctl(uffd, UFFDIO_WAKE, &page);
    }
}

} // namespace VideoCore
