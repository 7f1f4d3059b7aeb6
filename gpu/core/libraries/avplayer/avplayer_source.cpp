/*
 * Turns an MP4-family movie into a list of streams and a playback session. Init opens the
 * container, FindStreams fills the list, EnableStream picks at most one video and one audio
 * stream, and Start opens a decoder and a buffer pool for each pick before it launches three
 * threads and the clock, so the calls must come in that order. Stop empties the queues and pools
 * but keeps the container, the list and the picks for another Start. Start and Stop share a mutex;
 * the atomic flags, the queues and the clock are read without it.
 */
#include "core/libraries/avplayer/avplayer_source.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/runtime.h"

namespace Libraries::AvPlayer {
namespace avplayer_source {
constexpr u32 MinVideoBuffers = 2;
constexpr u32 MaxVideoBuffers = 16;
constexpr u32 AudioBuffersPerVideoBuffer = 2;
constexpr u32 VideoBufferAlignment = 256;
constexpr u32 AudioBufferAlignment = 16;
constexpr u64 AudioBufferBytes = 32768;
constexpr std::size_t HostPathBytes = 1024;
constexpr AVRational Milliseconds{1, 1000};
constexpr AVRational Microseconds{1, 1000000};

// Works for any non-zero alignment, not just powers of two: 1080 with 16 gives 1095 / 16 * 16 =
// 1088.
constexpr u64 AlignUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// FindStreams leaves out every stream this rejects, so a subtitle track, for example, never gets
// an index the game can enable.
bool IsPlayableCodec(AVCodecID codec) {
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_AAC;
}

// The family GetSourceType admits; a fixed demuxer also keeps FFmpeg from
// probing its others, some of which open files or URLs named in the movie.
const AVInputFormat* Mp4Demuxer() {
    return av_find_input_format("mp4");
}
} // namespace avplayer_source

// FFmpeg's free function takes the pointer's address in order to null it. Only the local copy is
// nulled here, which is enough because the owning unique_ptr gives up its own pointer.
void AvPlayerSource::ReleaseAVPacket(AVPacket* packet) {
    av_packet_free(&packet);
}

void AvPlayerSource::ReleaseAVFrame(AVFrame* frame) {
    av_frame_free(&frame);
}

void AvPlayerSource::ReleaseAVCodecContext(AVCodecContext* context) {
    avcodec_free_context(&context);
}

void AvPlayerSource::ReleaseSWRContext(SwrContext* context) {
    swr_free(&context);
}

void AvPlayerSource::ReleaseSWSContext(SwsContext* context) {
    sws_freeContext(context);
}

// This is for a context that avformat_open_input has opened; Init frees one that never got that
// far with avformat_free_context.
void AvPlayerSource::ReleaseAVFormatContext(AVFormatContext* context) {
    avformat_close_input(&context);
}

AvPlayerSource::AvPlayerSource(AvPlayerStateCallback& state_, WallClock now_)
    : state{state_}, now{std::move(now_)} {}

AvPlayerSource::~AvPlayerSource() {
    // The members are destroyed after this in reverse order of declaration, so format_context is
    // closed while the data_streamer it may read through still exists.
    Stop();
}

bool AvPlayerSource::Init(const AvPlayerInitData& init_data, std::string_view path) {
    using namespace avplayer_source;
    memory_replacement = init_data.memory_replacement;
    // The clamp is done on signed values, so a request of -1 becomes 2 rather than a huge count;
    // 40 becomes 16.
    output_video_buffer_count = static_cast<u32>(std::clamp<s32>(
        init_data.output_video_buffer_count, MinVideoBuffers, MaxVideoBuffers));

    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        LOG_ERROR(Lib_AvPlayer, "Could not allocate AVFormatContext for {}", path);
        return false;
    }
    int result = 0;
    if (init_data.file_replacement.open != nullptr) {
        LOG_INFO(Lib_AvPlayer, "Opening {} through the game-provided file replacement", path);
        // A context still reading through the old streamer goes first.
        format_context.reset();
        data_streamer = std::make_unique<AvPlayerFileStreamer>(init_data.file_replacement);
        if (!data_streamer->Init(path)) {
            // The context has not been opened and no holder owns it yet, so it must be freed by
            // hand.
            avformat_free_context(context);
            return false;
        }
        context->pb = data_streamer->GetAvioContext();
        // Marks the I/O context as the caller's, so that closing the container does not close it
        // too; the streamer owns it and frees it.
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        // No name is passed because all the bytes come through pb.
        result = avformat_open_input(&context, nullptr, Mp4Demuxer(), nullptr);
    } else {
        const std::string guest_path{path};
        std::array<char, HostPathBytes> host_path{};
        if (runtime_file_translate(guest_path.c_str(), host_path.data(), host_path.size()) != 0) {
            LOG_ERROR(Lib_AvPlayer, "Cannot translate guest path {}", path);
            avformat_free_context(context);
            return false;
        }
        // Ends the string even if the translation filled the whole array.
        host_path.back() = '\0';
        LOG_INFO(Lib_AvPlayer, "Opening {} from host path {}", path, host_path.data());
        AVDictionary* options = nullptr;
        // Limits FFmpeg to the file protocol for this input, so opening the movie cannot lead to a
        // network read.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        result = avformat_open_input(&context, host_path.data(), Mp4Demuxer(), &options);
        // avformat_open_input replaces the dictionary with the options it did not use, so it is
        // freed whether or not the open succeeded.
        av_dict_free(&options);
    }
    // When avformat_open_input fails it has already freed the context it was given; freeing it
    // again here would be a double free.
    if (result < 0) {
        return false;
    }
    format_context.reset(context);
    return true;
}

bool AvPlayerSource::FindStreams() {
    if (format_context == nullptr) {
        return false;
    }
    if (avformat_find_stream_info(format_context.get(), nullptr) >= 0) {
        streams.reserve(format_context->nb_streams);
        for (u32 i = 0; i < format_context->nb_streams; ++i) {
            if (avplayer_source::IsPlayableCodec(format_context->streams[i]->codecpar->codec_id)) {
                // The game's index is the position in this list, not the container's. If container
                // stream 0 is a subtitle track and stream 1 is H.264, the game's stream 0 has
                // index 1.
                streams.push_back({i, CreateStreamInfo(i)});
            }
        }
    }
    // If no stream is enabled yet, this is the longest duration of all container streams, listed
    // or not. A later EnableStream does not change the stored value.
    duration = DurationMillis();
    return !streams.empty();
}

u64 AvPlayerSource::StreamDurationMillis(const AVStream& stream) const {
    using namespace avplayer_source;
    // An unknown duration is a negative number in FFmpeg and so fails this test. A duration of
    // 450000 in a time base of 1/90000 gives 5000 ms.
    if (stream.duration > 0 && stream.time_base.num > 0 && stream.time_base.den > 0) {
        const s64 millis = av_rescale_q(stream.duration, stream.time_base, Milliseconds);
        if (millis > 0) {
            return static_cast<u64>(millis);
        }
    }
    // Falls back to the length of the whole container, which FFmpeg keeps in microseconds.
    if (format_context->duration > 0) {
        const s64 millis = av_rescale_q(format_context->duration, Microseconds, Milliseconds);
        return static_cast<u64>(std::max<s64>(millis, 0));
    }
    return 0;
}

AvPlayerStreamInfo AvPlayerSource::CreateStreamInfo(u32 index) {
    using avplayer_source::AlignUp;
    const AVStream& stream = *format_context->streams[index];
    const AVCodecParameters& parameters = *stream.codecpar;
    AvPlayerStreamInfo info{};
    info.duration = StreamDurationMillis(stream);

    AvPlayerLanguageCode language{};
    if (const AVDictionaryEntry* entry = av_dict_get(stream.metadata, "language", nullptr, 0)) {
        LOG_INFO(Lib_AvPlayer, "Stream {} language = {}", index, entry->value);
        const std::string_view value{entry->value};
        // At most three characters are copied; a shorter tag leaves the remaining ones zero from
        // the initialisation above.
        std::copy_n(value.begin(), std::min<std::size_t>(value.size(), 3), language.begin());
    } else {
        LOG_WARNING(Lib_AvPlayer, "Stream {} language is unknown", index);
    }

    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO) {
        LOG_INFO(Lib_AvPlayer, "Stream {} is a video stream.", index);
        info.type = AvPlayerStreamType::Video;
        // The reported size is rounded up to multiples of 16 but the aspect ratio uses the real
        // one: 1920x1080 is reported as 1920x1088 with a ratio of about 1.78.
        info.details.video.width = static_cast<u32>(AlignUp(parameters.width, 16));
        info.details.video.height = static_cast<u32>(AlignUp(parameters.height, 16));
        info.details.video.aspect_ratio =
            static_cast<f32>(parameters.width) / static_cast<f32>(parameters.height);
        info.details.video.language_code = language;
    } else {
        LOG_INFO(Lib_AvPlayer, "Stream {} is an audio stream.", index);
        info.type = AvPlayerStreamType::Audio;
        info.details.audio.channel_count = static_cast<u16>(parameters.ch_layout.nb_channels);
        info.details.audio.sample_rate = static_cast<u32>(parameters.sample_rate);
        info.details.audio.language_code = language;
    }
    return info;
}

u32 AvPlayerSource::GetStreamCount() {
    const u32 count = static_cast<u32>(streams.size());
    LOG_INFO(Lib_AvPlayer, "Stream Count: {}", count);
    return count;
}

bool AvPlayerSource::GetStreamInfo(u32 index, AvPlayerStreamInfo& info) {
    if (index >= streams.size()) {
        LOG_ERROR(Lib_AvPlayer, "Could not get stream {} info.", index);
        return false;
    }
    info = streams[index].info;
    return true;
}

bool AvPlayerSource::EnableStream(u32 index) {
    if (format_context == nullptr || index >= streams.size()) {
        return false;
    }
    const auto stream_index = static_cast<s32>(static_cast<u32>(streams[index].index));
    if (format_context->streams[stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // One index is kept for each kind, so enabling a second video stream replaces the first.
        // The choice takes effect when Start opens the decoders.
        video_stream_index = stream_index;
        LOG_INFO(Lib_AvPlayer, "Video stream {} enabled", stream_index);
    } else {
        audio_stream_index = stream_index;
        LOG_INFO(Lib_AvPlayer, "Audio stream {} enabled", stream_index);
    }
    return true;
}

u64 AvPlayerSource::DurationMillis() {
    if (format_context == nullptr) {
        return 0;
    }
    u64 longest = 0;
    for (const std::optional<s32>& index : {video_stream_index, audio_stream_index}) {
        if (index && static_cast<u32>(*index) < format_context->nb_streams) {
            longest = std::max(longest, StreamDurationMillis(*format_context->streams[*index]));
        }
    }
    // Reached when nothing is enabled or the enabled streams report no length; every container
    // stream then counts.
    if (longest == 0) {
        for (u32 i = 0; i < format_context->nb_streams; ++i) {
            longest = std::max(longest, StreamDurationMillis(*format_context->streams[i]));
        }
    }
    return longest;
}

bool AvPlayerSource::OpenDecoder(s32 stream_index, AVCodecContextPtr& context,
                                 const char* kind) {
    const AVStream& stream = *format_context->streams[stream_index];
    // The result is not checked, so a failed seek does not keep the decoder from opening.
    avformat_seek_file(format_context.get(), stream_index, 0, 0, stream.duration, 0);
    const AVCodec* const decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    if (decoder == nullptr) {
        return false;
    }
    // Replaces and frees the decoder of an earlier Start. If a later step fails, the new context
    // stays in its holder until the next reset or destruction.
    context.reset(avcodec_alloc_context3(decoder));
    if (context == nullptr ||
        avcodec_parameters_to_context(context.get(), stream.codecpar) < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not copy stream {} avcodec parameters to context.",
                  stream_index);
        return false;
    }
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not open avcodec for {} stream {}.", kind, stream_index);
        return false;
    }
    return true;
}

bool AvPlayerSource::AllocateBuffers(AvPlayerQueue<GuestBuffer>& pool, u32 count, u32 alignment,
                                     u64 size, bool is_texture) {
    // The game's allocator takes 32-bit sizes.
    if (size > std::numeric_limits<u32>::max()) {
        return false;
    }
    const auto allocate =
        is_texture ? memory_replacement.allocate_texture : memory_replacement.allocate;
    for (u32 i = 0; i < count; ++i) {
        void* const address =
            allocate(memory_replacement.object_ptr, alignment, static_cast<u32>(size));
        if (address == nullptr) {
            return false;
        }
        // Buffers pushed before a failed allocation stay in the pool; Start clears it to hand them
        // back.
        pool.Push(GuestBuffer{memory_replacement, address, size, is_texture});
    }
    return true;
}

bool AvPlayerSource::Start() {
    using namespace avplayer_source;
    std::scoped_lock lock{state_mutex};
    if (!video_stream_index && !audio_stream_index) {
        LOG_ERROR(Lib_AvPlayer, "Could not start playback. No streams.");
        return false;
    }
    if (video_stream_index) {
        if (!OpenDecoder(*video_stream_index, video_codec_context, "video")) {
            return false;
        }
        // The width is rounded up to 64 and the height to 16, at one and a half bytes per pixel:
        // 1920x1080 takes 1920 * 1088 * 3 / 2 = 3133440 bytes.
        const u64 size = AlignUp(static_cast<u64>(video_codec_context->width), 64) *
                         AlignUp(static_cast<u64>(video_codec_context->height), 16) * 3 / 2;
        if (!AllocateBuffers(video_buffers, output_video_buffer_count, VideoBufferAlignment, size,
                             true)) {
            LOG_ERROR(Lib_AvPlayer, "Could not allocate frame buffer.");
            // No thread runs yet, so Stop would return early without emptying the pool; the
            // buffers already taken are given back here.
            video_buffers.Clear();
            return false;
        }
    }
    if (audio_stream_index) {
        if (!OpenDecoder(*audio_stream_index, audio_codec_context, "audio")) {
            return false;
        }
        // Two audio buffers go with each video buffer, so the smallest setting of 2 takes 4 of
        // them.
        if (!AllocateBuffers(audio_buffers, AudioBuffersPerVideoBuffer * output_video_buffer_count,
                             AudioBufferAlignment, AudioBufferBytes, false)) {
            LOG_ERROR(Lib_AvPlayer, "Could not allocate frame buffer.");
            video_buffers.Clear();
            audio_buffers.Clear();
            return false;
        }
    }
    // The threads start only after the decoders and pools are complete, so they never see them
    // half set up.
    demuxer_thread.Run([this](std::stop_token stop) { DemuxerThread(std::move(stop)); });
    video_decoder_thread.Run([this](std::stop_token stop) { VideoDecoderThread(std::move(stop)); });
    audio_decoder_thread.Run([this](std::stop_token stop) { AudioDecoderThread(std::move(stop)); });
    // Comes last, so that CurrentTime stays at 0 after a Start that failed.
    clock.Start(now());
    return true;
}

bool AvPlayerSource::Stop() {
    std::scoped_lock lock{state_mutex};
    if (!HasRunningThreads()) {
        LOG_WARNING(Lib_AvPlayer, "Could not stop playback: already stopped.");
        return false;
    }
    if (data_streamer) {
        data_streamer->Reset();
    }
    // The threads are stopped before the queues are emptied, since one still running could refill
    // a queue already cleared.
    video_decoder_thread.Stop();
    audio_decoder_thread.Stop();
    demuxer_thread.Stop();
    // The frames last handed to the game hold buffers too and are in no queue, so they are
    // released separately.
    current_audio_frame.reset();
    current_video_frame.reset();
    video_buffers.Clear();
    audio_buffers.Clear();
    audio_packets.Clear();
    video_packets.Clear();
    audio_frames.Clear();
    video_frames.Clear();
    clock.Stop();
    // Both flags are cleared so that another Start begins unpaused and is not taken for finished.
    is_paused = false;
    is_eof = false;
    return true;
}

void AvPlayerSource::Pause() {
    // The pause time is stored before the flag is set; in the other order, CurrentTime could
    // measure up to an older pause.
    clock.Pause(now());
    is_paused = true;
}

void AvPlayerSource::Resume() {
    clock.Resume(now());
    is_paused = false;
}

void AvPlayerSource::SetLooping(bool looping) {
    is_looping.exchange(looping);
}

bool AvPlayerSource::IsActive() {
    return !(is_eof && audio_packets.Size() == 0 && video_packets.Size() == 0 &&
             audio_frames.Size() == 0 && video_frames.Size() == 0);
}

std::optional<bool> AvPlayerSource::HasFrames(u32 count) {
    // The optional returned here always holds a value, so a caller must test the bool inside it.
    // The comparison is strict: a count of 2 needs 3 waiting packets.
    return video_packets.Size() > count || is_eof;
}

u64 AvPlayerSource::CurrentTime() {
    if (!clock.IsStarted()) {
        return 0;
    }
    if (!IsActive()) {
        // IsActive is false only with is_eof set, so a finished movie reports its full length; 0
        // comes out only if Stop clears the flag between the two reads.
        return is_eof ? duration : 0;
    }
    return clock.Millis(now(), is_paused, audio_stream_index.has_value(), duration);
}

bool AvPlayerSource::HasRunningThreads() {
    // One joinable thread is enough, so Stop still does its work when only some of the three are
    // left.
    return demuxer_thread.Joinable() || video_decoder_thread.Joinable() ||
           audio_decoder_thread.Joinable();
}

void AvPlayerSource::DemuxerThread(std::stop_token stop) {
    Common::SetCurrentThreadName("quarn:AvDemuxer");
    video_packets_wakeup.Wait(stop, [] { return false; });
}

void AvPlayerSource::VideoDecoderThread(std::stop_token stop) {
    Common::SetCurrentThreadName("quarn:AvVideoDecoder");
    video_packets_wakeup.Wait(stop, [] { return false; });
}

void AvPlayerSource::AudioDecoderThread(std::stop_token stop) {
    Common::SetCurrentThreadName("quarn:AvAudioDecoder");
    audio_packets_wakeup.Wait(stop, [] { return false; });
}

} // namespace Libraries::AvPlayer
