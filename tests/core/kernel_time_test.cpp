/*
 * Checks the kernel time calls, the errno pointer and the kernel service against the real system
 * clock and real threads. The time tests read the host clock on both sides of a call and accept a
 * range instead of an exact value. The sleep test keeps interrupting itself with signals from a
 * helper thread. The service test arms timers on the shared io_context, and each arming is
 * followed by KernelSignalRequest before its result is awaited.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <future>
#include <thread>

#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "common/thread.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/kernel/time.h"
#include "core/runtime.h"

namespace {

using namespace std::chrono_literals;
namespace Kernel = Libraries::Kernel;

u64 MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u64>(now.tv_sec) * 1'000'000'000 + static_cast<u64>(now.tv_nsec);
}

// Each counter reading is bracketed by clock_gettime reads, so a preempted
// test cannot fail it.
TEST(KernelTime, CountersAgreeWithTheSystemClock) {
    EXPECT_EQ(Kernel::sceKernelGetTscFrequency(), runtime_tsc_frequency());
    EXPECT_EQ(Kernel::sceKernelGetProcessTimeCounterFrequency(), 1'000'000'000u);
    const double frequency = static_cast<double>(Kernel::sceKernelGetTscFrequency());

    struct Reading {
        u64 before;
        u64 tsc;
        u64 counter;
        u64 us;
        u64 after;
    };
    const auto read = [] {
        Reading r{};
        r.before = MonotonicNs();
        r.tsc = Kernel::sceKernelReadTsc();
        r.counter = Kernel::sceKernelGetProcessTimeCounter();
        r.us = Kernel::sceKernelGetProcessTime();
        r.after = MonotonicNs();
        return r;
    };
    const Reading start = read();
    std::this_thread::sleep_for(50ms);
    const Reading end = read();
    // The gap between the inner host reads is the least time that can have passed between two
    // counter readings, and the gap between the outer reads is the most. A stall inside either
    // read only widens this range.
    const double shortest = static_cast<double>(end.before - start.after);
    const double longest = static_cast<double>(end.after - start.before);

    // The engine measured its counter frequency over a short window: 2 %.
    const double tsc_ns = static_cast<double>(end.tsc - start.tsc) * 1e9 / frequency;
    EXPECT_GE(tsc_ns, shortest * 0.98);
    EXPECT_LE(tsc_ns, longest * 1.02);
    const double counter = static_cast<double>(end.counter - start.counter);
    EXPECT_GE(counter, shortest);
    EXPECT_LE(counter, longest);
    const double us = static_cast<double>(end.us - start.us) * 1000.0;
    // The microsecond count has no finer steps, so a difference of two readings may be off by up
    // to 1 us, or 1000 ns, either way.
    EXPECT_GE(us, shortest - 1000.0);
    EXPECT_LE(us, longest + 1000.0);
}

TEST(KernelTime, ModelVersionAndErrno) {
    EXPECT_EQ(Kernel::sceKernelIsNeoMode(), 0);
    EXPECT_EQ(Kernel::sceKernelGetCompiledSdkVersion(nullptr), static_cast<s32>(0x80020016));
    Kernel::g_compiled_sdk_version = 0x05050001;
    s32 version = 0;
    EXPECT_EQ(Kernel::sceKernelGetCompiledSdkVersion(&version), 0);
    EXPECT_EQ(version, 0x05050001);

    s32* own = Kernel::__Error();
    EXPECT_EQ(own, runtime_errno());
    s32* other = nullptr;
    // The join makes the write to other visible here. The pointer is only compared and never
    // dereferenced, because its thread has already ended.
    std::thread{[&other] { other = Kernel::__Error(); }}.join();
    EXPECT_NE(own, other);
}

TEST(KernelTime, RefreshRateRounding) {
    // Rates round to the nearest integer, with 74.5 going up to 75, while zero and negative rates
    // fall back to 60.
    const std::pair<float, u32> cases[] = {{59.94f, 60}, {144.0f, 144}, {0.0f, 60},
                                           {50.0f, 50},  {74.5f, 75},   {-1.0f, 60}};
    for (const auto& [hz, expected] : cases) {
        EXPECT_EQ(Kernel::Detail::RefreshHzFromMode(hz), expected) << hz;
    }
    // Without SDL video the rate is unknown.
    EXPECT_EQ(ZyrnDisplayRefreshHz(), 60u);
}

extern "C" void IgnoreSignal(int) {}

TEST(KernelTime, UsleepSleepsThroughSignals) {
    EXPECT_EQ(Kernel::sceKernelUsleep(0), 0);

    struct sigaction action{};
    struct sigaction saved{};
    // A real handler is needed: an ignored signal would not interrupt the sleep, and the default
    // action of SIGUSR1 would end the process.
    action.sa_handler = IgnoreSignal;
    sigaction(SIGUSR1, &action, &saved);
    std::atomic<bool> done{false};
    // Taken here because pthread_self inside the lambda would name the signalling thread.
    const pthread_t sleeper = pthread_self();
    std::thread signals{[&] {
        while (!done) {
            std::this_thread::sleep_for(5ms);
            pthread_kill(sleeper, SIGUSR1);
        }
    }};
    const auto sleep_start = std::chrono::steady_clock::now();
    // With a signal about every 5 ms, this 150 ms sleep is interrupted up to some 30 times and
    // must still run its full length.
    EXPECT_EQ(Kernel::sceKernelUsleep(150'000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - sleep_start, 150ms);
    done = true;
    // The sender has to be finished before the old action returns, or a late SIGUSR1 would meet
    // that action instead of the empty handler.
    signals.join();
    sigaction(SIGUSR1, &saved, nullptr);
}

// Arms a timer on the kernel context and reports the thread its handler ran on.
std::future<std::string> ArmTimer(std::chrono::milliseconds delay) {
    auto timer = std::make_shared<boost::asio::steady_timer>(Kernel::io_context, delay);
    auto result = std::make_shared<std::promise<std::string>>();
    auto future = result->get_future();
    // The handler holds the timer itself, since destroying a steady_timer cancels its wait. The
    // error code is ignored, so a cancelled wait would also fulfil the promise.
    timer->async_wait([timer, result](const boost::system::error_code&) {
        result->set_value(Common::GetCurrentThreadName());
    });
    return future;
}

TEST(KernelService, TimersFireOnTheServiceThread) {
    Kernel::StartKernelService();
    auto fired = ArmTimer(10ms);
    Kernel::KernelSignalRequest();
    ASSERT_EQ(fired.wait_for(5s), std::future_status::ready);
    // Linux keeps at most 15 characters of a thread name, which is exactly the length of this
    // string.
    EXPECT_EQ(fired.get(), "zyrn:kernel_ser");

    // A timer armed while a pass is still running gets a pass of its own.
    std::promise<void> in_pass;
    std::promise<void> release;
    boost::asio::post(Kernel::io_context, [&] {
        in_pass.set_value();
        release.get_future().wait();
    });
    // The posted handler blocks until release is set. Waiting for in_pass first guarantees that
    // the late timer is armed and signalled while that pass is still running.
    Kernel::KernelSignalRequest();
    in_pass.get_future().wait();
    auto late = ArmTimer(1ms);
    Kernel::KernelSignalRequest();
    release.set_value();
    ASSERT_EQ(late.wait_for(5s), std::future_status::ready);

    // Restarting the service does not wait for a long timer, and the new
    // thread serves later timers.
    auto long_timer = ArmTimer(1h);
    Kernel::KernelSignalRequest();
    // Gives the service thread time to start waiting on the one-hour timer before the restart.
    std::this_thread::sleep_for(10ms);
    Kernel::StartKernelService();
    auto after = ArmTimer(1ms);
    Kernel::KernelSignalRequest();
    ASSERT_EQ(after.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(after.get(), "zyrn:kernel_ser");
}

} // namespace
