#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/signal_context.h"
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
    Core::SignalDispatch* dispatch = &Core::SignalDispatch::Instance();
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

// Handlers that note their priority in the dispatching thread's record.
thread_local std::vector<u32> t_dispatched;
template <u32 Priority>
bool NotePriority(void*, void*) {
    t_dispatched.push_back(Priority);
    return false;
}

// Registration may happen while another thread dispatches a fault: every
// dispatch sees a whole list, in priority order, that only grows.
TEST(SignalDispatch, RegistrationDuringDispatchShowsWholeOrderedLists) {
    Core::SignalDispatch dispatch;
    std::atomic<bool> done{false};
    std::thread dispatcher{[&] {
        std::size_t seen = 0;
        int context = 0;
        while (!done.load(std::memory_order_acquire)) {
            t_dispatched.clear();
            EXPECT_FALSE(dispatch.DispatchAccessViolation(&context, nullptr));
            ASSERT_TRUE(std::is_sorted(t_dispatched.begin(), t_dispatched.end()));
            ASSERT_GE(t_dispatched.size(), seen);
            seen = t_dispatched.size();
        }
    }};
    const std::array<std::pair<Core::AccessViolationHandler, u32>, 5> shuffled{{
        {&NotePriority<5>, 5}, {&NotePriority<2>, 2}, {&NotePriority<7>, 7},
        {&NotePriority<0>, 0}, {&NotePriority<3>, 3}}};
    for (const auto& [handler, priority] : shuffled) {
        dispatch.RegisterAccessViolationHandler(handler, priority);
        std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    dispatcher.join();
    int context = 0;
    t_dispatched.clear();
    dispatch.DispatchAccessViolation(&context, nullptr);
    EXPECT_EQ(t_dispatched, (std::vector<u32>{0, 2, 3, 5, 7}));
}

} // namespace
