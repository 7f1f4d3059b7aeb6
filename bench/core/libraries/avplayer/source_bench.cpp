// Getting the 1080p test movie ready to play through the AV source (Init by
// path translation, FindStreams, both streams enabled, Start with 16 video
// and 32 audio buffers, Stop) beside the FFmpeg calls underneath made
// directly (avformat_open_input, avformat_find_stream_info and avcodec_open2
// of both streams), in the same run; target: at most 1.3 times as long.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/libraries/avplayer/avplayer_source.h"
#include "core/libraries/avplayer/bench_movies.h"
#include "engine_state.h"

namespace {

using namespace Libraries::AvPlayer;

// Answers the source with a fixed sync mode and drops its warnings, errors and end-of-file
// notices, so a failure shows only through the return values the benchmark checks.
class QuietState final : public AvPlayerStateCallback {
public:
    AvPlayerAvSyncMode GetSyncMode() override {
        return AvPlayerAvSyncMode::Default;
    }
    void OnWarning(u32) override {}
    void OnError() override {}
    void OnEOF() override {}
};

void* Allocate(void*, u32 alignment, u32 size) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 64 become 163 / 64 * 64 = 128. The alignment divides, so it must not
    // be zero.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void Deallocate(void*, void* memory) {
    std::free(memory);
}

void BM_SourceInitFindStartStop(benchmark::State& state) {
    // Called for its effect: it encodes the movie if it is missing, before the source looks for
    // it. The loop opens it by its /app0 name instead.
    const std::string movie = AvPlayerBench::Movie("h264_1080p_aac.mp4");
    StandinEngine::SetGameRoot(ZyrnTest::BuildPath(AvPlayerTest::MovieFolder));
    AvPlayerInitData data{};
    data.memory_replacement = {nullptr, &Allocate, &Deallocate, &Allocate, &Deallocate};
    data.output_video_buffer_count = 16;
    QuietState callbacks;
    for (auto _ : state) {
        AvPlayerSource source{callbacks};
        // The calls depend on their order, and || stops at the first one that fails. The source is
        // built anew for each iteration, so its construction and destruction are timed too.
        if (!source.Init(data, "/app0/h264_1080p_aac.mp4") || !source.FindStreams() ||
            !source.EnableStream(0) || !source.EnableStream(1) || !source.Start() ||
            !source.Stop()) {
            state.SkipWithError("the source could not play the test movie");
            return;
        }
    }
}
BENCHMARK(BM_SourceInitFindStartStop)->Unit(benchmark::kMillisecond);

bool OpenDecoder(const AVStream& stream) {
    const AVCodec* const decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    // The stream's parameters go into the context before the open, because the decoder reads its
    // setup data from there. The context is freed whether or not the open succeeded.
    const bool opened = avcodec_parameters_to_context(context, stream.codecpar) >= 0 &&
                        avcodec_open2(context, decoder, nullptr) >= 0;
    avcodec_free_context(&context);
    return opened;
}

void BM_FfmpegOpenFindDecoders(benchmark::State& state) {
    const std::string movie = AvPlayerBench::Movie("h264_1080p_aac.mp4");
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        // A failed avformat_open_input leaves no context behind, so this exit has nothing to
        // close.
        if (avformat_open_input(&format, movie.c_str(), nullptr, nullptr) < 0) {
            state.SkipWithError("cannot open the test movie");
            return;
        }
        // The stream information is read first, and the movie must hold at least two streams,
        // since both are indexed directly. Keeping the result in a flag lets the input be closed
        // before either way out.
        const bool ready = avformat_find_stream_info(format, nullptr) >= 0 &&
                           OpenDecoder(*format->streams[0]) && OpenDecoder(*format->streams[1]);
        avformat_close_input(&format);
        if (!ready) {
            state.SkipWithError("FFmpeg could not open the test movie's decoders");
            return;
        }
    }
}
BENCHMARK(BM_FfmpegOpenFindDecoders)->Unit(benchmark::kMillisecond);

} // namespace
