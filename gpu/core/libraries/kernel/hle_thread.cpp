/*
 * Runs a body on an owned thread that can be restarted, stopped and joined, even from the body
 * itself. Join moves the jthread out under the mutex and waits with the mutex released, while
 * joining and join_done let other callers and the destructor wait for the same end. A body that
 * joins its own thread is detached instead, as a thread cannot join itself.
 */
#include "core/libraries/kernel/hle_thread.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "common/thread.h"
#include "core/runtime.h"

namespace Libraries::Kernel {
namespace hle_thread {
// 5000 sleeps of 1 ms give a thread that could not be joined about five seconds to finish before
// it is detached.
constexpr int FallbackWaits = 5000;
constexpr std::chrono::milliseconds FallbackWait{1};

void JoinThread(std::jthread& thread) {
    thread.join();
}
} // namespace hle_thread

Thread::Thread() : Thread{&hle_thread::JoinThread} {}

Thread::Thread(JoinOperation join_operation_)
    : join_operation{join_operation_}, done{std::make_shared<std::atomic<bool>>(false)} {}

Thread::~Thread() {
    std::unique_lock lock{mutex};
    // A joiner still touches this object when its join ends.
    if (joining_id != std::this_thread::get_id()) {
        join_done.wait(lock, [this] { return !joining; });
    }
    if (!thread.joinable()) {
        return;
    }
    stop_source.request_stop();
    std::jthread taken = std::move(thread);
    lock.unlock();
    if (taken.get_id() == std::this_thread::get_id()) {
        taken.detach();
    } else {
        taken.join();
    }
}

void Thread::Run(Body body) {
    Stop();
    // Held while the thread starts, so that its own Join finds it.
    std::scoped_lock lock{mutex};
    // A fresh flag for each run, shared with the lambda: an earlier body that was detached sets
    // its own flag, not this one.
    done = std::make_shared<std::atomic<bool>>(false);
    thread = std::jthread{[body = std::move(body), flag = done](std::stop_token token) {
        runtime_thread_attach_host("zyrn:hle");
        body(std::move(token));
        flag->store(true, std::memory_order_release);
    }};
    stop_source = thread.get_stop_source();
}

void Thread::Join() {
    std::unique_lock lock{mutex};
    if (!thread.joinable()) {
        // joining_id is the thread being joined, not the joiner. That thread must not wait here,
        // since the joiner is waiting for it to end.
        if (joining && joining_id != std::this_thread::get_id()) {
            join_done.wait(lock, [this] { return !joining; });
        }
        return;
    }
    std::jthread taken = std::move(thread);
    const std::shared_ptr<std::atomic<bool>> taken_done = done;
    const bool is_self = taken.get_id() == std::this_thread::get_id();
    if (!is_self) {
        joining = true;
        joining_id = taken.get_id();
    }
    lock.unlock();

    JoinOrDetach(taken, *taken_done, is_self);
    if (is_self) {
        return;
    }
    lock.lock();
    joining = false;
    joining_id = {};
    lock.unlock();
    join_done.notify_all();
}

void Thread::Stop() {
    {
        std::scoped_lock lock{mutex};
        stop_source.request_stop();
    }
    Join();
}

bool Thread::Joinable() const {
    std::scoped_lock lock{mutex};
    return thread.joinable() || joining;
}

void Thread::JoinOrDetach(std::jthread& taken, const std::atomic<bool>& taken_done,
                          bool is_self) {
    try {
        if (is_self) {
            taken.detach();
        } else {
            join_operation(taken);
        }
        return;
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "HLE thread: join failed (%s); waiting for it to finish\n",
                     error.code().message().c_str());
    }
    if (!is_self) {
        // The acquire load pairs with the release store after the body, so the body's writes are
        // visible once the flag reads true.
        for (int wait = 0; wait < hle_thread::FallbackWaits; ++wait) {
            if (taken_done.load(std::memory_order_acquire)) {
                break;
            }
            Common::AccurateSleep(hle_thread::FallbackWait, nullptr, false);
        }
    }
    // Left joinable, the jthread would try to join again in its destructor.
    if (taken.joinable()) {
        taken.detach();
    }
}

} // namespace Libraries::Kernel
