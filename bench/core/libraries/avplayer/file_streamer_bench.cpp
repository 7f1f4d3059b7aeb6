// Demuxing every packet of the 1080p test movie through the file streamer,
// over game file callbacks backed by pread, beside FFmpeg reading the same
// file itself, in the same run; target: at least 0.9 times its speed. Each
// iteration opens the movie, reads all its packets and closes it. The movie
// is encoded first when the tests have not made it yet.
#include <string>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/libraries/avplayer/avplayer_file_streamer.h"
#include "core/libraries/avplayer/bench_movies.h"

namespace {

using Libraries::AvPlayer::AvPlayerFileStreamer;

const std::string& MoviePath() {
    static const std::string path = AvPlayerBench::Movie("h264_1080p_aac.mp4");
    return path;
}

// Reads every packet; the number of bytes in them.
s64 DemuxAll(AVFormatContext* format) {
    s64 bytes = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        bytes += packet->size;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return bytes;
}

void BM_DemuxThroughStreamer(benchmark::State& state) {
    s64 bytes = 0;
    for (auto _ : state) {
        AvPlayerTest::HostFile file;
        AvPlayerFileStreamer streamer{file.Callbacks()};
        AVFormatContext* format = avformat_alloc_context();
        if (!streamer.Init(MoviePath())) {
            avformat_free_context(format);
            state.SkipWithError("cannot open the test movie");
            return;
        }
        format->pb = streamer.GetAvioContext();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) {
            state.SkipWithError("cannot demux the test movie");
            return;
        }
        bytes += DemuxAll(format);
        avformat_close_input(&format);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DemuxThroughStreamer)->Unit(benchmark::kMillisecond);

void BM_DemuxFileDirectly(benchmark::State& state) {
    s64 bytes = 0;
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, MoviePath().c_str(), nullptr, nullptr) < 0) {
            state.SkipWithError("cannot open the test movie");
            return;
        }
        bytes += DemuxAll(format);
        avformat_close_input(&format);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DemuxFileDirectly)->Unit(benchmark::kMillisecond);

} // namespace
