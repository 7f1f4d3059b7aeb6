// Libraries::VideoOut::VideoOutDriver: the console's display output. One
// port with up to 16 display buffers in 4 attribute groups and their label
// words, the flip queue of prepared frames, and two threads: the vblank
// thread "quarn:PresentThread" ticks at the vblank rate, takes flips within
// the frame limit and raises flip and vblank events; the present thread
// "zyrn:Present" shows the frames so that presenting never delays a tick.
//
// Threads: game threads open, close, register and submit; plain flips are
// prepared on the command-processor thread, end-of-pipe flips on the thread
// that raises the flip interrupt. Locks are never nested except where Close
// resets the port under request_mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/types.h"
#include "core/libraries/videoout/buffer.h"
#include "core/libraries/videoout/errors.h"
#include "core/libraries/videoout/video_out_port.h"

namespace Vulkan {
struct Frame;
}

namespace Libraries::VideoOut {

class DisplayHost;
struct ServiceThreadParams; // the game's open parameters; not read

class VideoOutDriver {
public:
    // On the process's presenter and command processor.
    VideoOutDriver(u32 width, u32 height);
    // On `host`, which must outlive the driver.
    VideoOutDriver(u32 width, u32 height, DisplayHost& host);
    // Stops the vblank thread (queued flips are dropped), then the present
    // thread once it has run the jobs already queued.
    ~VideoOutDriver();
    VideoOutDriver(const VideoOutDriver&) = delete;
    VideoOutDriver& operator=(const VideoOutDriver&) = delete;

    // Handle 1, or ResourceBusy when the port is open.
    s32 Open(const ServiceThreadParams* params);
    // Resets the port to its closed state and drops its events; the handle
    // is not read.
    void Close(s32 handle);
    // The port for handle 1, else null.
    VideoOutPort* GetPort(s32 handle);

    // Registers `bufferNum` buffers from slot `startIndex` on in a new group;
    // the group index, or an error value with nothing changed.
    s32 RegisterBuffers(VideoOutPort* port, s32 startIndex, void* const* addresses,
                        s32 bufferNum, const BufferAttribute* attribute);
    // Frees a group and its slots; 0 or InvalidValue.
    s32 UnregisterBuffers(VideoOutPort* port, s32 attributeIndex);
    // Replaces a group's attribute; later flips of its slots use it.
    s32 ChangeBufferAttribute(VideoOutPort* port, s32 attributeIndex,
                              const BufferAttribute* attribute);

    // Counts the flip and queues it: an end-of-pipe flip at once on this
    // thread, a plain one through the command processor. False when too many
    // flips of a buffer are pending; blank flips (index -1) are never refused.
    bool SubmitFlip(VideoOutPort* port, s32 index, s64 flipArg, bool eop);
    // Prepares the frame on this thread and queues the request.
    void SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flipArg, bool eop);

    // Flips accepted while at most this many are pending.
    static constexpr s32 MaxPendingFlips = 16;

private:
    struct Request {
        Vulkan::Frame* frame = nullptr; // null: no request
        VideoOutPort* port = nullptr;
        s64 flip_arg = 0;
        s32 index = -1;
        bool eop = false;
    };

    void InitPort(u32 width, u32 height);
    void StartThreads();
    // Queues a present job for the present thread, or runs it now without
    // one; with `skip_if_busy` the job is dropped while that thread has work.
    void RunPresenter(std::function<void()> job, bool skip_if_busy);
    void SwapThread(std::stop_token token);
    void PresentThread(std::stop_token token);
    // Flips between ticks while the frame limit is above the vblank rate.
    void EarlyFlips(std::stop_token token, std::chrono::steady_clock::time_point deadline,
                    std::chrono::steady_clock::time_point& next_flip, u64 limit_period_ns);
    // The oldest request with a frame, if any; under request_mutex.
    Request TakeRequest();
    void Flip(const Request& request);
    void DrawBlankFrame();

    std::unique_ptr<DisplayHost> own_host; // the renderer's, unless a host was given
    DisplayHost& host;

    std::mutex job_mutex;
    std::condition_variable_any job_cv;
    std::deque<std::function<void()>> jobs; // guarded by job_mutex
    bool job_running = false;               // guarded by job_mutex
    bool use_present_thread = true;
    std::jthread job_thread;
    std::mutex request_mutex;
    std::condition_variable request_cv;
    VideoOutPort main_port;
    std::jthread vblank_thread;
    std::deque<Request> requests; // guarded by request_mutex
};

} // namespace Libraries::VideoOut
