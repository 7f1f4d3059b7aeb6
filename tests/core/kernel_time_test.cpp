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

TEST(KernelTime, CountersAgreeWithTheSystemClock) {
    EXPECT_EQ(Kernel::sceKernelGetTscFrequency(), runtime_tsc_frequency());
    EXPECT_EQ(Kernel::sceKernelGetProcessTimeCounterFrequency(), 1'000'000'000u);

    const u64 tsc_start = Kernel::sceKernelReadTsc();
    const u64 counter_start = Kernel::sceKernelGetProcessTimeCounter();
    const u64 us_start = Kernel::sceKernelGetProcessTime();
    const u64 clock_start = MonotonicNs();
    std::this_thread::sleep_for(50ms);
    const u64 tsc = Kernel::sceKernelReadTsc() - tsc_start;
    const u64 counter = Kernel::sceKernelGetProcessTimeCounter() - counter_start;
    const u64 us = Kernel::sceKernelGetProcessTime() - us_start;
    const double clock = static_cast<double>(MonotonicNs() - clock_start);

    const double tsc_ns = static_cast<double>(tsc) * 1e9 /
                          static_cast<double>(Kernel::sceKernelGetTscFrequency());
    EXPECT_NEAR(tsc_ns, clock, clock * 0.02);
    EXPECT_NEAR(static_cast<double>(counter), clock, 1e6);
    EXPECT_NEAR(static_cast<double>(us) * 1000.0, clock, 1e6);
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
    std::thread{[&other] { other = Kernel::__Error(); }}.join();
    EXPECT_NE(own, other);
}

TEST(KernelTime, RefreshRateRounding) {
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
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Kernel::sceKernelUsleep(0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);

    struct sigaction action{};
    struct sigaction saved{};
    action.sa_handler = IgnoreSignal;
    sigaction(SIGUSR1, &action, &saved);
    std::atomic<bool> done{false};
    const pthread_t sleeper = pthread_self();
    std::thread signals{[&] {
        while (!done) {
            std::this_thread::sleep_for(5ms);
            pthread_kill(sleeper, SIGUSR1);
        }
    }};
    const auto sleep_start = std::chrono::steady_clock::now();
    EXPECT_EQ(Kernel::sceKernelUsleep(150'000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - sleep_start, 150ms);
    done = true;
    signals.join();
    sigaction(SIGUSR1, &saved, nullptr);
}

// Arms a timer on the kernel context and reports the thread its handler ran on.
std::future<std::string> ArmTimer(std::chrono::milliseconds delay) {
    auto timer = std::make_shared<boost::asio::steady_timer>(Kernel::io_context, delay);
    auto result = std::make_shared<std::promise<std::string>>();
    auto future = result->get_future();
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
    EXPECT_EQ(fired.get(), "zyrn:kernel_ser");

    // A timer armed while a pass is still running gets a pass of its own.
    std::promise<void> in_pass;
    std::promise<void> release;
    boost::asio::post(Kernel::io_context, [&] {
        in_pass.set_value();
        release.get_future().wait();
    });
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
    std::this_thread::sleep_for(10ms);
    Kernel::StartKernelService();
    auto after = ArmTimer(1ms);
    Kernel::KernelSignalRequest();
    ASSERT_EQ(after.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(after.get(), "zyrn:kernel_ser");
}

} // namespace
