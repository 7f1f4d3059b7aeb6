/*
 * Runs one task at a time on a second thread, driven by two counters: Post stores the task and
 * raises posted, Run executes it and sets done to the count it saw, and Join spins until the two
 * match. The task and its argument are plain fields published by that increment, so a Post needs
 * the previous task joined first. The sleeping flag tells the poster whether the helper has
 * stopped spinning and needs a wake-up. Report turns both sides' cycle counts into a statistics
 * line and resets them.
 */
#include "video_core/renderer_vulkan/vk_texture_helper.h"

#include <x86intrin.h>

#include <algorithm>
#include <chrono>

#include <fmt/printf.h>

#include "common/thread.h"

namespace Vulkan {

thread_local bool BindHelper::on_helper = false;

namespace vk_texture_helper {
constexpr u32 ClockCheckSpins = 256;
}

bool BindHelperWantedFor(const char* value) {
    return value != nullptr && value[0] == '1';
}

BindHelper::~BindHelper() {
    if (!thread.joinable()) {
        return;
    }
    thread.request_stop();
    // The stop request alone does not end posted.wait, which returns only once the counter differs
    // from the last count seen.
    posted.fetch_add(1, std::memory_order_seq_cst);
    posted.notify_all();
    thread.join();
}

void BindHelper::Start() {
    thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    enabled = 1;
}

void BindHelper::Post(Task task_, void* argument_) {
    task = task_;
    argument = argument_;
    active = 1;
    posted.fetch_add(1, std::memory_order_seq_cst);
    // A spinning helper notices the new count by itself, so the notify is spent only on one that
    // has announced its sleep.
    if (sleeping.load(std::memory_order_seq_cst) != 0) {
        posted.notify_all();
    }
}

void BindHelper::Join() {
    // On the helper a wait would never end, since done is stored only after the running task
    // returns.
    if (on_helper || active == 0) {
        return;
    }
    const u64 target = posted.load(std::memory_order_acquire);
    if (done.load(std::memory_order_acquire) != target) {
        const u64 start = __rdtsc();
        while (done.load(std::memory_order_acquire) != target) {
            _mm_pause();
        }
        wait_cycles += __rdtsc() - start;
    }
    active = 0;
}

void BindHelper::Run(std::stop_token stop) {
    using namespace vk_texture_helper;
    Common::SetCurrentThreadName("zyrn:TexBind");
    on_helper = true;
    u64 last = 0;
    for (;;) {
        if (stop.stop_requested()) {
            return;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(SpinNanoseconds);
        u64 seen = posted.load(std::memory_order_acquire);
        for (u32 spins = 1; seen == last; ++spins) {
            _mm_pause();
            seen = posted.load(std::memory_order_acquire);
            // Reads the clock only once in 256 spins, to keep the polling of posted tight.
            if (seen != last || spins % ClockCheckSpins != 0 ||
                std::chrono::steady_clock::now() < deadline) {
                continue;
            }
            // The poster increments, then reads `sleeping`; the wait compares
            // the counter itself, so a post after our check is never missed.
            sleeping.exchange(1, std::memory_order_seq_cst);
            posted.wait(last, std::memory_order_seq_cst);
            sleeping.store(0, std::memory_order_seq_cst);
            seen = posted.load(std::memory_order_acquire);
        }
        // The destructor's increment looks like a post; without this check the helper would run
        // the old task again.
        if (stop.stop_requested()) {
            return;
        }
        const u64 start = __rdtsc();
        task(argument);
        // Added before done is stored, so a poster that has joined finds this task's cycles in the
        // sum.
        task_cycles.fetch_add(__rdtsc() - start, std::memory_order_relaxed);
        last = seen;
        done.store(last, std::memory_order_release);
    }
}

std::optional<std::string> BindHelperStats::Report(u64 now_ns, BindHelper& helper) {
    // If binds come 1024 per second, the check at 1024 starts the clock and the one at 6144, 5 s
    // later, gives the first line.
    if ((parallel + partly + serial) % ReportBinds != 0) {
        return std::nullopt;
    }
    if (!last_report_ns) {
        last_report_ns = now_ns;
        return std::nullopt;
    }
    if (now_ns - *last_report_ns < ReportNanoseconds) {
        return std::nullopt;
    }
    last_report_ns = now_ns;
    // At least 1, so an interval without forks does not divide by zero.
    const double forks = static_cast<double>(std::max<u64>(parallel + partly, 1));
    const u64 task = helper.task_cycles.exchange(0, std::memory_order_relaxed);
    std::string line = fmt::sprintf(
        "Texture helper: %llu binds in parallel, %llu partly, %llu serial; per fork %.0f "
        "cycles helper task, %.0f cycles GPU thread wait\n",
        static_cast<unsigned long long>(parallel), static_cast<unsigned long long>(partly),
        static_cast<unsigned long long>(serial), static_cast<double>(task) / forks,
        static_cast<double>(helper.wait_cycles) / forks);
    helper.wait_cycles = 0;
    parallel = partly = serial = 0;
    return line;
}

} // namespace Vulkan
