// The texture-bind helper: an optional thread "zyrn:TexBind" that runs one
// posted task at a time beside the recording thread, which forks the task,
// works on, and joins it by spinning. The helper spins 100 us for the next
// task before it sleeps on the posted counter.
#pragma once

#include <atomic>
#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "common/types.h"

namespace Vulkan {

// A ZYRN_TEXTURE_HELPER value (null when unset) asks for the helper when it
// begins with '1'.
bool BindHelperWantedFor(const char* value);

class BindHelper {
public:
    using Task = void (*)(void* argument);

    static constexpr u64 SpinNanoseconds = 100'000;

    // True on the helper thread.
    static thread_local bool on_helper;

    BindHelper() = default;
    // Stops and joins the thread when it was started.
    ~BindHelper();
    BindHelper(const BindHelper&) = delete;
    BindHelper& operator=(const BindHelper&) = delete;

    // Starts the thread; the helper is then enabled.
    void Start();
    bool Enabled() const {
        return enabled != 0;
    }
    // Recording thread: hands `task(argument)` to the helper. The previous
    // task must have been joined.
    void Post(Task task, void* argument);
    // Recording thread: returns once the posted task has finished; at once
    // on the helper itself or when nothing is posted.
    void Join();
    bool Active() const {
        return active != 0;
    }
    // The posted task has finished (no join needed to read its results
    // after Join; this only observes).
    bool Finished() const {
        return done.load(std::memory_order_acquire) == posted.load(std::memory_order_acquire);
    }

    u64 wait_cycles = 0;              // recording thread, in joins
    std::atomic<u64> task_cycles{0};  // added by the helper

private:
    void Run(std::stop_token stop);

    u8 enabled = 0;
    Task task = nullptr;
    void* argument = nullptr;
    u8 active = 0;
    alignas(64) std::atomic<u64> posted{0};
    alignas(64) std::atomic<u64> done{0};
    alignas(64) std::atomic<u8> sleeping{0};
    std::jthread thread;
};

// How the binds of the process went, and the statistics line.
struct BindHelperStats {
    static constexpr u64 ReportBinds = 1024;
    static constexpr u64 ReportNanoseconds = 5'000'000'000;

    u64 parallel = 0; // forks whose textures the helper bound entirely
    u64 partly = 0;   // forks where it bound some stages
    u64 serial = 0;   // binds without fork, or forks where it bound none
    std::optional<u64> last_report_ns;

    // Called at every bind with the steady clock in nanoseconds: the line
    // when the bind count is a multiple of 1024 and more than 5 s have passed
    // since the last line (the first such check starts the clock); the
    // counters and the helper's cycle counts then start again.
    std::optional<std::string> Report(u64 now_ns, BindHelper& helper);
};

} // namespace Vulkan
