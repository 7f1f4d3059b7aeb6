// The thread under which console-library workers run: attached to the engine
// before any work, stoppable, and safe to stop or join from any thread, the
// thread itself included (a player closed from its own event callback).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace Libraries::Kernel {

class Thread {
public:
    using Body = std::function<void(std::stop_token)>;
    // Waits for a thread to end; throws std::system_error when it cannot.
    using JoinOperation = void (*)(std::jthread& thread);

    Thread();
    // A join of one's own, for tests of a join that fails.
    explicit Thread(JoinOperation join_operation);
    // Requests stop, then joins; detaches instead on the thread itself.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Stops and joins the thread held, then starts one that attaches itself to
    // the engine as "zyrn:hle" and runs `body`, which names the thread.
    void Run(Body body);
    // Returns once the thread has ended, or at once on the thread itself,
    // which is detached. Of two joiners one joins and the other waits for
    // that join. A join that fails waits at most about 5 s for the thread
    // and then detaches it.
    void Join();
    // Requests stop, then Join.
    void Stop();
    // True while a thread is held or being joined.
    bool Joinable() const;

private:
    void JoinOrDetach(std::jthread& taken, const std::atomic<bool>& taken_done, bool is_self);

    const JoinOperation join_operation;
    mutable std::mutex mutex;
    std::condition_variable join_done;
    std::jthread thread;                     // guarded by mutex
    std::stop_source stop_source;            // guarded by mutex; outlives a move of `thread`
    std::shared_ptr<std::atomic<bool>> done; // guarded by mutex; set by the thread at its end
    bool joining = false;                    // guarded by mutex: a joiner took `thread`
    std::thread::id joining_id;              // guarded by mutex: the thread being joined
};

} // namespace Libraries::Kernel
