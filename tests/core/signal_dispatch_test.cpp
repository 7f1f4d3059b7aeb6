#include <array>
#include <atomic>
#include <csetjmp>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/signal_context.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "core/signal_dispatch.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "support/child_process.h"

namespace {

constexpr u64 GuestPage = StandinEngine::GuestBase + 0x400'0000;
constexpr u64 PageBytes = 4096;

// What the handlers saw, in call order. Handlers run inside a signal
// handler: they record into fixed storage, never allocating.
struct Calls {
    std::array<int, 8> order{};
    std::size_t count = 0;
    void Push(int handler) {
        order[count++] = handler;
    }
    std::vector<int> Seen() const {
        return {order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count)};
    }
};
Calls g_calls;
bool g_last_was_write = false;

bool FirstHandler(void* context, void* address) {
    g_calls.Push(0);
    g_last_was_write = Common::IsWriteError(context);
    if (reinterpret_cast<u64>(address) != GuestPage + 8) {
        return false;
    }
    // Lift the protection so that the write can be retried.
    Core::AddressSpace{}.Protect(GuestPage, PageBytes, Core::MemoryPermission::ReadWrite);
    return true;
}

bool SecondHandler(void*, void*) {
    g_calls.Push(1);
    return false;
}

bool IgnoredHandler(void*, void*) {
    g_calls.Push(99);
    return true;
}

TEST(SignalDispatchChild, EmptyDispatcherDeclines) {
    ZYRN_CHILD_ONLY();
    int context = 0;
    EXPECT_EQ(zyrngpu_handle_fault(&context, nullptr), 0);
}

TEST(SignalDispatch, FirstUseLeavesAnEmptyDispatcher) {
    const auto result = ZyrnTest::RunTestInChild("SignalDispatchChild.EmptyDispatcherDeclines");
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// A real write to a protected guest page travels from the engine's SIGSEGV
// handler through zyrngpu_handle_fault to the handlers in priority order.
TEST(SignalDispatch, RealWriteFaultReachesHandlersInPriorityOrder) {
    auto* dispatch = Common::Singleton<Core::SignalDispatch>::Instance();
    dispatch->RegisterAccessViolationHandler(SecondHandler, 1);
    dispatch->RegisterAccessViolationHandler(FirstHandler, 0);
    dispatch->RegisterAccessViolationHandler(IgnoredHandler, 0); // priority taken: ignored
    ASSERT_TRUE(StandinEngine::MapGuest(GuestPage, PageBytes, true));
    StandinEngine::InstallFaultHandler();

    Core::AddressSpace{}.Protect(GuestPage, PageBytes, Core::MemoryPermission::Read);
    auto* words = reinterpret_cast<volatile u64*>(GuestPage);
    words[1] = 0x1234;
    EXPECT_EQ(words[1], 0x1234u);
    EXPECT_EQ(g_calls.Seen(), (std::vector<int>{0}));
    EXPECT_TRUE(g_last_was_write);

    // A fault the first handler declines goes on to the second; nobody takes
    // it, and the engine resumes at the thread's recovery point.
    g_calls.count = 0;
    Core::AddressSpace{}.Protect(GuestPage, PageBytes, Core::MemoryPermission::None);
    sigjmp_buf recover;
    bool recovered = false;
    if (sigsetjmp(recover, 0) == 0) {
        runtime_fault_recover = &recover;
        // The engine must see the recovery point before the access faults.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        [[maybe_unused]] const u64 value = words[0];
    } else {
        recovered = true;
    }
    runtime_fault_recover = nullptr;
    EXPECT_TRUE(recovered);
    EXPECT_EQ(g_calls.Seen(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(g_last_was_write);
    StandinEngine::UnmapAllGuest();
}

} // namespace
