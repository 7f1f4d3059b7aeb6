// The one media source of an AV player: it opens a movie with FFmpeg through
// the game's file callbacks or the engine's path translation, lists the
// H.264, HEVC and AAC streams a game can enable, opens their decoders, takes
// its frame buffers from the game's allocator, runs the demuxer and decoder
// threads and keeps the playback clock. The player state drives it and
// receives its reports through AvPlayerStateCallback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "core/libraries/avplayer/avplayer_clock.h"
#include "core/libraries/avplayer/avplayer_file_streamer.h"
#include "core/libraries/avplayer/avplayer_types.h"
#include "core/libraries/avplayer/guest_buffer.h"
#include "core/libraries/kernel/hle_thread.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

namespace Libraries::AvPlayer {

// A queue shared between threads; every operation holds the queue's own mutex.
template <typename T>
class AvPlayerQueue {
public:
    void Push(T&& value) {
        std::scoped_lock lock{mutex};
        queue.push_back(std::move(value));
    }

    std::optional<T> Pop() {
        std::scoped_lock lock{mutex};
        if (queue.empty()) {
            return std::nullopt;
        }
        std::optional<T> value{std::move(queue.front())};
        queue.pop_front();
        return value;
    }

    std::size_t Size() const {
        std::scoped_lock lock{mutex};
        return queue.size();
    }

    // The elements are destroyed after the lock is let go, each releasing
    // what it owns (a buffer goes back to the game).
    void Clear() {
        std::deque<T> taken;
        {
            std::scoped_lock lock{mutex};
            taken.swap(queue);
        }
    }

private:
    mutable std::mutex mutex;
    std::deque<T> queue; // guarded by mutex
};

// Wakes a thread waiting for a condition; a stop request wakes it too.
class AvPlayerWakeup {
public:
    // Taking the mutex first: a waiter that has just tested its condition
    // cannot miss the notification.
    void Notify() {
        std::scoped_lock lock{mutex};
        cv.notify_all();
    }

    // Returns when `condition` holds or stop was requested.
    template <typename Condition>
    void Wait(std::stop_token stop, Condition condition) {
        std::unique_lock lock{mutex};
        cv.wait(lock, stop, std::move(condition));
    }

private:
    std::mutex mutex;
    std::condition_variable_any cv;
};

// A buffer and the record that describes its contents; `info.data` is the
// buffer's address.
struct Frame {
    GuestBuffer buffer;
    AvPlayerFrameInfoEx info;
};

class AvPlayerSource {
public:
    using WallClock = std::function<AvPlayerClock::TimePoint()>;

    // The FFmpeg holders' release functions; each does nothing for null.
    static void ReleaseAVPacket(AVPacket* packet);
    static void ReleaseAVFrame(AVFrame* frame);
    static void ReleaseAVCodecContext(AVCodecContext* context);
    static void ReleaseSWRContext(SwrContext* context);
    static void ReleaseSWSContext(SwsContext* context);
    static void ReleaseAVFormatContext(AVFormatContext* context);

    using AVPacketPtr = std::unique_ptr<AVPacket, void (*)(AVPacket*)>;
    using AVCodecContextPtr = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;
    using SWRContextPtr = std::unique_ptr<SwrContext, void (*)(SwrContext*)>;
    using SWSContextPtr = std::unique_ptr<SwsContext, void (*)(SwsContext*)>;
    using AVFormatContextPtr = std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)>;

    // `now` is the wall clock, replaced in tests.
    explicit AvPlayerSource(AvPlayerStateCallback& state,
                            WallClock now = &std::chrono::system_clock::now);
    // Stops playback; every buffer goes back to the game.
    ~AvPlayerSource();
    AvPlayerSource(const AvPlayerSource&) = delete;
    AvPlayerSource& operator=(const AvPlayerSource&) = delete;

    // Opens the movie, through the game's file callbacks when it gave them;
    // only the MP4/MOV family opens. True when the file is open.
    bool Init(const AvPlayerInitData& init_data, std::string_view path);
    // Lists the streams a game can enable, in container order; true when
    // there is at least one.
    bool FindStreams();
    u32 GetStreamCount();
    // False for an index at or past the count.
    bool GetStreamInfo(u32 index, AvPlayerStreamInfo& info);
    // Makes the listed stream the video or audio stream; false for an index
    // at or past the count.
    bool EnableStream(u32 index);
    // Opens the decoders, takes the frame buffers and starts the threads;
    // call only when no thread of the source runs.
    bool Start();
    // Stops the threads and gives every buffer back; false when no thread runs.
    bool Stop();
    void Pause();
    void Resume();
    void SetLooping(bool is_looping);
    // False only once the input has ended and everything queued was taken.
    bool IsActive();
    // Whether more than `count` demuxed video packets wait, or the input ended.
    std::optional<bool> HasFrames(u32 count);
    // The playback clock, milliseconds.
    u64 CurrentTime();
    u64 DurationMillis();
    bool HasRunningThreads();

private:
    // Tests reach the opened container through it.
    friend class AvPlayerSourceInspector;

    struct StreamEntry {
        u64 index; // container stream index; its low 32 bits are used
        AvPlayerStreamInfo info;
    };

    AvPlayerStreamInfo CreateStreamInfo(u32 index);
    u64 StreamDurationMillis(const AVStream& stream) const;
    // Seeks the stream to its start and opens its decoder into `context`.
    bool OpenDecoder(s32 stream_index, AVCodecContextPtr& context, const char* kind);
    // Fills `pool` from the game's allocator; false when it gives no memory.
    bool AllocateBuffers(AvPlayerQueue<GuestBuffer>& pool, u32 count, u32 alignment, u64 size,
                         bool is_texture);

    void DemuxerThread(std::stop_token stop);
    void VideoDecoderThread(std::stop_token stop);
    void AudioDecoderThread(std::stop_token stop);

    AvPlayerStateCallback& state;
    const WallClock now;

    std::vector<StreamEntry> streams;
    u64 duration = 0; // ms, computed by FindStreams
    // Every GuestBuffer points at this copy: the source never moves once started.
    AvPlayerMemAllocator memory_replacement{};
    u32 output_video_buffer_count = 2; // N, 2..16
    std::atomic<bool> is_looping{false};
    std::atomic<bool> is_paused{false};
    std::atomic<bool> is_eof{false}; // set by the demuxer when it finishes
    std::unique_ptr<AvPlayerFileStreamer> data_streamer;

    AvPlayerQueue<GuestBuffer> audio_buffers;
    AvPlayerQueue<GuestBuffer> video_buffers;
    AvPlayerQueue<AVPacketPtr> audio_packets;
    AvPlayerQueue<AVPacketPtr> video_packets;
    AvPlayerQueue<Frame> audio_frames;
    AvPlayerQueue<Frame> video_frames;
    // The frames last handed to the game: their buffers stay in its use until
    // the next hand-out.
    std::optional<Frame> current_video_frame;
    std::optional<Frame> current_audio_frame;
    std::optional<s32> video_stream_index;
    std::optional<s32> audio_stream_index;

    AvPlayerWakeup audio_packets_wakeup;
    AvPlayerWakeup audio_frames_wakeup;
    AvPlayerWakeup audio_buffers_wakeup;
    AvPlayerWakeup video_packets_wakeup;
    AvPlayerWakeup video_frames_wakeup;
    AvPlayerWakeup video_buffers_wakeup;

    std::mutex state_mutex; // serialises Start and Stop
    Kernel::Thread demuxer_thread;
    Kernel::Thread video_decoder_thread;
    Kernel::Thread audio_decoder_thread;

    AVFormatContextPtr format_context{nullptr, &ReleaseAVFormatContext};
    AVCodecContextPtr video_codec_context{nullptr, &ReleaseAVCodecContext};
    AVCodecContextPtr audio_codec_context{nullptr, &ReleaseAVCodecContext};
    SWRContextPtr swr_context{nullptr, &ReleaseSWRContext};
    SWSContextPtr sws_context{nullptr, &ReleaseSWSContext};

    AvPlayerClock clock;
};

} // namespace Libraries::AvPlayer
