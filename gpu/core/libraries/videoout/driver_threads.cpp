// The video-out driver's vblank thread, which paces flips and raises the
// flip and vblank events, and its present thread, which shows the frames.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/emulator_settings.h"
#include "common/thread.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/videoout/display_host.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/flip_stats.h"
#include "shim/zyrn_settings.h"

namespace Libraries::VideoOut {
namespace {

using Clock = std::chrono::steady_clock;

// Multiplying by 65536 shifts the value left by 16 bits. Value 3 with id 2 gives 3 * 65536 + 2 =
// 196610.
constexpr u64 EventDataShift = 65536; // the value sits above the 16 bits the queue fills
constexpr u64 NanosPerSecond = 1'000'000'000;

// ZYRN_FPS_LIMIT set, whatever its value, fixes the limit for the run.
bool IsFrameLimitFixedByEnvironment() {
    static const bool value = std::getenv("ZYRN_FPS_LIMIT") != nullptr;
    return value;
}

// Whole nanoseconds per frame at `rate` per second, 0 for no rate.
u64 PeriodNanos(u32 rate) {
    // The cast to u32 loses nothing: the largest quotient, at rate 1, is 1,000,000,000. A rate of
    // 60 gives 16,666,666.
    return rate > 0 ? static_cast<u32>(NanosPerSecond / rate) : 0;
}

void SleepUntil(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (deadline > now) {
        Common::AccurateSleep(deadline - now, nullptr, false);
    }
}

// Handles that no longer resolve to a queue are skipped. The product wraps in 64 bits, so only the
// low 48 bits of the value survive; a flip argument of -1 arrives as 0xFFFFFFFFFFFF0000 plus the
// id.
void TriggerVideoOutEvents(const std::vector<s64>& handles, u64 id, u64 value) {
    const u64 data = value * EventDataShift + id;
    for (const s64 handle : handles) {
        if (const auto queue = Kernel::GetEqueue(handle)) {
            queue->TriggerEvent(id, Kernel::OrbisKernelEvent::VideoOut,
                                reinterpret_cast<void*>(data));
        }
    }
}

// The later of (t - period) and (next + period): a late flip does not let
// the ones after it bunch up by more than one period.
Clock::time_point NextFlipAfter(Clock::time_point t, Clock::time_point next, u64 period_ns) {
    // With a period of 10 and next at 100, a flip at 103 gives max(93, 110) = 110, which keeps the
    // steady grid. A flip at 150 gives max(140, 110) = 140, so the deadline is never more than one
    // period behind.
    const std::chrono::nanoseconds period{period_ns};
    return std::max(t - period, next + period);
}

} // namespace

// The vblank thread goes first because it queues jobs for the present thread. Once it is joined
// nothing here adds more, and the present thread can drain the queue and end.
VideoOutDriver::~VideoOutDriver() {
    vblank_thread.request_stop();
    if (vblank_thread.joinable()) {
        vblank_thread.join();
    }
    job_thread.request_stop();
    if (job_thread.joinable()) {
        job_thread.join();
    }
}

void VideoOutDriver::StartThreads() {
    const char* present_thread = std::getenv("ZYRN_PRESENT_THREAD");
    // Only a value that starts with 0 turns the present thread off. The flag is set before either
    // thread starts, so RunPresenter can read it without a lock.
    use_present_thread = present_thread == nullptr || present_thread[0] != '0';
    if (use_present_thread) {
        job_thread = std::jthread{[this](std::stop_token token) { SwapThread(token); }};
    }
    vblank_thread = std::jthread{[this](std::stop_token token) { PresentThread(token); }};
}

// Runs the job on the caller's thread when there is no present thread, and otherwise queues it in
// order. With skip_if_busy the job is dropped while another is running or waiting, so a caller
// must not rely on its side effects.
void VideoOutDriver::RunPresenter(std::function<void()> job, bool skip_if_busy) {
    if (!use_present_thread) {
        job();
        return;
    }
    {
        std::scoped_lock lock{job_mutex};
        if (skip_if_busy && (job_running || !jobs.empty())) {
            return;
        }
        jobs.push_back(std::move(job));
    }
    job_cv.notify_one();
}

void VideoOutDriver::SwapThread(std::stop_token token) {
    Common::SetCurrentThreadName("zyrn:Present");
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock{job_mutex};
            // Cleared under the lock that also covers the pop and the set below, so RunPresenter
            // sees a job either in the queue or as running, with no gap between.
            job_running = false;
            job_cv.wait(lock, token, [this] { return !jobs.empty(); });
            // A stop ends the thread only once the queue is empty.
            if (jobs.empty()) {
                return;
            }
            job = std::move(jobs.front());
            jobs.pop_front();
            job_running = true;
        }
        // Runs without job_mutex, so the vblank thread can queue the next flip while a frame is
        // being presented.
        job();
    }
}

// An empty queue gives a default Request, which callers recognise by its null frame.
VideoOutDriver::Request VideoOutDriver::TakeRequest() {
    std::scoped_lock lock{request_mutex};
    if (requests.empty()) {
        return {};
    }
    const Request request = requests.front();
    requests.pop_front();
    return request;
}

// Each tick flips at most one request if the limit and the flip rate allow it, then raises the
// vblank event, then waits out the period. With early flips the wait itself may perform further
// flips.
void VideoOutDriver::PresentThread(std::stop_token token) {
    const u32 hz = EmulatorSettingsImpl::GetVblankFrequency();
    const u32 period = static_cast<u32>(NanosPerSecond / hz);
    Common::SetCurrentThreadName("quarn:PresentThread");
    Common::AccurateTimer timer{std::chrono::nanoseconds{period}};

    constexpr u32 UnlimitedVblankHz = 480;
    const bool limit_fixed = IsFrameLimitFixedByEnvironment() || hz == UnlimitedVblankHz;
    // Unless the limit is fixed, the setting is read again at every tick, so a change takes effect
    // without a restart.
    const auto read_limit = [limit_fixed] {
        return limit_fixed ? EmulatorSettingsImpl::GetFrameLimit()
                           : static_cast<u32>(ZyrnSettings::Get()->fps_limit.load());
    };
    u32 limit = read_limit();
    u64 limit_period = PeriodNanos(limit);
    Clock::time_point next_flip = Clock::now();
    std::printf("VideoOut: vblank %u Hz, frame limit %u FPS\n", hz, limit);
    // True for 60 Hz with a limit of 120, where one flip per tick could not reach the limit. A
    // limit of 0 gives false, so flips then happen on ticks only.
    bool early_flips = hz < limit;

    while (!token.stop_requested()) {
        const u32 new_limit = read_limit();
        if (new_limit != limit) {
            limit = new_limit;
            limit_period = PeriodNanos(limit);
            early_flips = hz < limit;
            // Restarts the pacing, so a deadline set under a slower limit does not hold back the
            // next flip.
            next_flip = Clock::now();
            std::printf("VideoOut: frame limit %u FPS\n", limit);
        }
        timer.Start();
        const Clock::time_point tick_start = Clock::now();

        u64 count = 0;
        {
            // The count is copied out and the lock dropped, because Flip locks the port's
            // label_mutex itself to raise the flip events.
            std::scoped_lock lock{main_port.label_mutex};
            count = main_port.vblank_status.count;
        }
        // Unsigned in 64 bits: no rate the game sets makes this a division by 0.
        const u64 flip_every = u64{static_cast<u32>(main_port.flip_rate.load())} + 1;
        // A flip rate of 1 makes flip_every 2, so requests are taken on even counts only. A rate
        // of -1 makes it 4294967296, not 0.
        if ((limit == 0 || Clock::now() >= next_flip) && count % flip_every == 0) {
            const Request request = TakeRequest();
            if (request.frame != nullptr) {
                // The deadline moves only when a request was really taken; ticks with an empty
                // queue leave it alone.
                if (limit > 0) {
                    next_flip = NextFlipAfter(Clock::now(), next_flip, limit_period);
                }
                Flip(request);
            } else if (timer.Slack().count() < 0 && !main_port.is_open) {
                DrawBlankFrame();
            }
        }

        {
            std::scoped_lock lock{main_port.label_mutex};
            SceVideoOutVblankStatus& status = main_port.vblank_status;
            // The event carries the count before the increment. Waiters are notified after the
            // whole status is updated, still under the lock.
            TriggerVideoOutEvents(main_port.vblank_queues, VblankEventId, status.count);
            ++status.count;
            status.processTime = Kernel::sceKernelGetProcessTime();
            status.tsc = Kernel::sceKernelReadTsc();
            main_port.vblank_cv.notify_all();
        }

        // A flip rate above 0 ties flips to certain vblank counts, which flips between ticks would
        // break. EarlyFlips sleeps until the tick's end itself, so timer.End() is left out on that
        // path.
        if (early_flips && main_port.flip_rate.load() == 0) {
            EarlyFlips(token, tick_start + std::chrono::nanoseconds{period}, next_flip,
                       limit_period);
        } else {
            timer.End();
        }
    }
}

// Performs requests as they arrive until the deadline, no closer together than the limit allows.
// At 60 Hz with a limit of 120, a flip at the tick's start puts next_flip about 8.33 ms later,
// which leaves room for one more. The reference carries the pacing into the next tick, and each
// return first sleeps until the deadline.
void VideoOutDriver::EarlyFlips(std::stop_token token, Clock::time_point deadline,
                                Clock::time_point& next_flip, u64 limit_period_ns) {
    while (true) {
        if (token.stop_requested()) {
            SleepUntil(deadline);
            return;
        }
        {
            std::unique_lock lock{request_mutex};
            if (!request_cv.wait_until(lock, deadline, [this] { return !requests.empty(); })) {
                lock.unlock();
                SleepUntil(deadline);
                return;
            }
        }
        if (Clock::now() < next_flip) {
            if (deadline <= next_flip) {
                // The request waits for a later tick.
                SleepUntil(deadline);
                return;
            }
            SleepUntil(next_flip);
        }
        const Clock::time_point t = Clock::now();
        const Request request = TakeRequest();
        // The lock was released after the wait, so the request seen there may be gone; the loop
        // then waits again.
        if (request.frame == nullptr) {
            continue;
        }
        next_flip = NextFlipAfter(t, next_flip, limit_period_ns);
        Flip(request);
    }
}

// Hands the frame to the presenter, updates the status, releases the old buffer and raises the
// event, in that order. With a present thread, the status and event do not wait for the frame to
// be shown. The HDR flag is copied now, so the job does not read the port later.
void VideoOutDriver::Flip(const Request& request) {
    VideoOutPort& port = *request.port;
    RunPresenter(
        [this, frame = request.frame, hdr = port.hdr_requested.load()] {
            if (host.IsHDRSupported()) {
                host.SetHDR(hdr);
            }
            host.Present(frame, false);
        },
        false);
    if (FlipStatsEnabled()) {
        RecordFlipStats();
    }

    s32 left_screen = -1;
    {
        // Updated before the event is raised, so a game that wakes on it finds this flip already
        // counted.
        std::scoped_lock lock{port.status_mutex};
        FlipStatus& status = port.flip_status;
        ++status.count;
        status.processTime = Kernel::sceKernelGetProcessTime();
        status.tsc = Kernel::sceKernelReadTsc();
        status.flipArg = request.flip_arg;
        status.currentBuffer = request.index;
        status.gcQueueNum -= request.eop ? 1 : 0;
        --status.flipPendingNum;
        left_screen = std::exchange(port.shown_index, request.index);
    }
    // The buffer that left the screen is released before the game hears of
    // the flip: a game that reuses it on the event sets its label anew, and a
    // later release would undo that and drop the buffer's next flip.
    port.ClearLabel(left_screen);
    {
        std::scoped_lock lock{port.label_mutex};
        TriggerVideoOutEvents(port.flip_queues, FlipEventId, static_cast<u64>(request.flip_arg));
    }
}

// The frame is prepared inside the job, on the thread that presents it. Blank frames may be
// dropped when the presenter is busy, so they do not pile up ahead of real flips.
void VideoOutDriver::DrawBlankFrame() {
    RunPresenter(
        [this] {
            // A host without a presenter gives no frame.
            if (Vulkan::Frame* const frame = host.PrepareBlankFrame(true)) {
                host.Present(frame, false);
            }
        },
        true);
}

} // namespace Libraries::VideoOut
