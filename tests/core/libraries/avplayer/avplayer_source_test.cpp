// The AV source over the test movies: opening through the game's callbacks
// and through path translation, the streams it admits and their information
// (against ffprobe), the buffers it takes from a counting allocator, start,
// stop and the playback clock on a made-up wall clock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/libraries/avplayer/avplayer_source.h"
#include "core/libraries/avplayer/movie_files.h"
#include "engine_state.h"
#include "support/command_output.h"
#include "support/stderr_capture.h"

namespace Libraries::AvPlayer {

// The opened container, read and changed by the tests.
class AvPlayerSourceInspector {
public:
    // The pointer is borrowed: the source goes on owning the context, so a test may read packets
    // from it or change its metadata but must not close it, and must not use it once the source is
    // gone.
    static AVFormatContext* Format(AvPlayerSource& source) {
        return source.format_context.get();
    }
};

} // namespace Libraries::AvPlayer

namespace {

using namespace Libraries::AvPlayer;
using namespace std::chrono_literals;

// Counts what the source reports back instead of acting on it. The counters are atomic so that a
// report arriving on a playback thread can be counted while the test thread reads them.
class RecordingState final : public AvPlayerStateCallback {
public:
    AvPlayerAvSyncMode GetSyncMode() override {
        return AvPlayerAvSyncMode::Default;
    }
    void OnWarning(u32) override {
        ++warnings;
    }
    void OnError() override {
        ++errors;
    }
    void OnEOF() override {
        ++eofs;
    }
    std::atomic<int> warnings{0};
    std::atomic<int> errors{0};
    std::atomic<int> eofs{0};
};

// The game's allocator: real aligned memory, every request and return
// recorded; request number `fail_at` (from 1) gets no memory.
class CountingAllocator {
public:
    // What the caller asked for. The size is the requested one, not the rounded size that is
    // really allocated, so tests can compare it with exact figures.
    struct Block {
        u32 alignment;
        u32 size;
        bool is_texture;
    };

    // The object pointer handed out is this allocator itself, which the static functions cast back
    // in Self. The allocator must therefore outlive every source that was given these callbacks.
    AvPlayerMemAllocator Callbacks() {
        return {this, &Allocate, &Deallocate, &AllocateTexture, &DeallocateTexture};
    }

    // Set it before the source starts. The default of 0 refuses nothing, because the request
    // number is already at least 1 when the two are compared.
    int fail_at = 0;

    // Returns a copy made under the lock, so the result stays valid while blocks come and go. The
    // order is that of the addresses, not of the requests, so callers count blocks and do not
    // index them.
    std::vector<Block> Live() const {
        std::scoped_lock lock{mutex};
        std::vector<Block> blocks;
        for (const auto& [address, block] : live) {
            blocks.push_back(block);
        }
        return blocks;
    }
    int Requests() const {
        std::scoped_lock lock{mutex};
        return requests;
    }
    // Returns through the wrong callback, or of memory never handed out.
    int BadReturns() const {
        std::scoped_lock lock{mutex};
        return bad_returns;
    }

private:
    static CountingAllocator& Self(void* object) {
        return *static_cast<CountingAllocator*>(object);
    }
    void* Take(u32 alignment, u32 size, bool is_texture) {
        std::scoped_lock lock{mutex};
        // The number goes up before the comparison, so a refused request is counted too: with
        // `fail_at` 5 and no further attempt, Requests() gives 5. Only that one request is
        // refused; a later one would be served again.
        if (++requests == fail_at) {
            return nullptr;
        }
        // aligned_alloc is given a size that is a multiple of the alignment, so the size is
        // rounded up: 100 bytes at alignment 16 become (100 + 15) / 16 * 16 = 112. An empty
        // request counts as one byte and so still gets an address of its own to be recorded under.
        const std::size_t bytes = (std::max<u32>(size, 1) + alignment - 1) / alignment * alignment;
        void* const address = std::aligned_alloc(alignment, bytes);
        live[address] = {alignment, size, is_texture};
        return address;
    }
    void Give(void* address, bool is_texture) {
        std::scoped_lock lock{mutex};
        // A block leaves the map when it is returned, so a second return of the same address is
        // not found and counts as bad. So does returning the null pointer of a refused request. A
        // block returned through the wrong callback is neither freed nor forgotten, and still
        // shows up in Live().
        const auto found = live.find(address);
        if (found == live.end() || found->second.is_texture != is_texture) {
            ++bad_returns;
            return;
        }
        live.erase(found);
        std::free(address);
    }
    static void* Allocate(void* object, u32 alignment, u32 size) {
        return Self(object).Take(alignment, size, false);
    }
    static void* AllocateTexture(void* object, u32 alignment, u32 size) {
        return Self(object).Take(alignment, size, true);
    }
    static void Deallocate(void* object, void* address) {
        Self(object).Give(address, false);
    }
    static void DeallocateTexture(void* object, void* address) {
        Self(object).Give(address, true);
    }

    mutable std::mutex mutex;
    std::map<void*, Block> live;
    int requests = 0;
    int bad_returns = 0;
};

// Counts the blocks for which kind, alignment and requested size all match exactly. A buffer that
// is off in one of them is missing from the count, which is how the tests check the sizes.
int CountOf(const std::vector<CountingAllocator::Block>& blocks, bool is_texture, u32 alignment,
            u32 size) {
    return static_cast<int>(std::count_if(blocks.begin(), blocks.end(), [&](const auto& block) {
        return block.is_texture == is_texture && block.alignment == alignment &&
               block.size == size;
    }));
}

// Everything not set here stays zero, the file callbacks included, so a source opened with this
// data goes through path translation unless the test fills in `file_replacement`.
AvPlayerInitData InitData(CountingAllocator& allocator, s32 buffer_count = 2) {
    AvPlayerInitData data{};
    data.memory_replacement = allocator.Callbacks();
    data.output_video_buffer_count = buffer_count;
    return data;
}

// Guest paths "/app0/<movie>" name the test movies.
std::string GuestPath(std::string_view movie) {
    // The game root belongs to the engine and not to a source, so it is set on each call, before
    // the path reaches Init. No test then depends on another one having set it.
    StandinEngine::SetGameRoot(ZyrnTest::BuildPath(AvPlayerTest::MovieFolder));
    return "/app0/" + std::string{movie};
}

// Opens a movie through path translation and lists its streams.
void Open(AvPlayerSource& source, const AvPlayerInitData& data, std::string_view movie) {
    // The order matters: Init opens the container and FindStreams lists what is in it, which
    // EnableStream needs. A failed assertion returns from this helper only, and the movie name in
    // the message tells which file was at fault.
    ASSERT_TRUE(source.Init(data, GuestPath(movie))) << movie;
    ASSERT_TRUE(source.FindStreams()) << movie;
}

// The number of video buffers is the requested one held between 2 and 16, and there are twice as
// many audio buffers. The cases take both sides: 0 and 1 are raised to 2, 16 is kept, 40 is
// lowered to 16.
TEST(AvPlayerSource, BufferCountsFollowTheRequestedNumber) {
    struct Case {
        s32 requested;
        int video;
        int audio;
    };
    // One byte of brightness per pixel and half as much again for colour. The height is 1080
    // rounded up to a multiple of 16, so 1920 * 1088 = 2,088,960 and with the half added
    // 3,133,440.
    constexpr u32 VideoBytes = 1920 * 1088 * 3 / 2;
    static_assert(VideoBytes == 3'133'440);
    for (const Case& test : {Case{0, 2, 4}, Case{1, 2, 4}, Case{16, 16, 32}, Case{40, 16, 32}}) {
        CountingAllocator allocator;
        RecordingState state;
        {
            AvPlayerSource source{state};
            Open(source, InitData(allocator, test.requested), "h264_1080p_aac.mp4");
            ASSERT_TRUE(source.EnableStream(0));
            ASSERT_TRUE(source.EnableStream(1));
            ASSERT_TRUE(source.Start());
            const auto live = allocator.Live();
            // The total is checked besides the two kinds, so that a buffer of some unexpected size
            // or alignment cannot slip through uncounted.
            EXPECT_EQ(live.size(), static_cast<std::size_t>(test.video + test.audio));
            EXPECT_EQ(CountOf(live, true, 256, VideoBytes), test.video) << test.requested;
            EXPECT_EQ(CountOf(live, false, 16, 32768), test.audio) << test.requested;
            EXPECT_TRUE(source.Stop());
            EXPECT_TRUE(allocator.Live().empty());
        }
        // Read after the source has been destroyed: a destructor that returned the buffers Stop
        // had already given back would be counted here.
        EXPECT_EQ(allocator.BadReturns(), 0);
    }
}

// What the source should report of a movie's playable streams, worked out
// from ffprobe's description of it.
std::vector<AvPlayerStreamInfo> ExpectedStreams(const std::string& path) {
    const auto json = nlohmann::json::parse(ZyrnTest::CommandOutput(
        "ffprobe -v error -print_format json -show_streams -show_format '" + path + "'"));
    // Rounds up to the next multiple of 16: 1080 gives 1095 / 16 = 68, times 16 = 1088, while 720
    // is a multiple already and stays.
    const auto align16 = [](u32 value) { return (value + 15) / 16 * 16; };
    // Done in whole numbers, so that no floating-point error can move a result across a
    // millisecond. One tick of 1/2000 s is half a millisecond: (2 * 1 * 1 * 1000 + 2000) / 4000 =
    // 1, so the half goes up.
    const auto rescale_to_millis = [](u64 value, u64 num, u64 den) {
        return (2 * value * num * 1000 + den) / (2 * den); // to nearest, half up
    };
    std::vector<AvPlayerStreamInfo> infos;
    for (const auto& stream : json.at("streams")) {
        const std::string codec = stream.at("codec_name");
        // Streams in other codecs are left out altogether, so an index into the result counts
        // playable streams only and may differ from the stream's index in the container.
        if (codec != "h264" && codec != "hevc" && codec != "aac") {
            continue;
        }
        // Starts from zero because SameRecord compares whole records, with the bytes that no field
        // below sets.
        AvPlayerStreamInfo info{};
        const std::string time_base = stream.at("time_base");
        const u64 num = std::stoull(time_base.substr(0, time_base.find('/')));
        const u64 den = std::stoull(time_base.substr(time_base.find('/') + 1));
        const u64 duration_ts = stream.value("duration_ts", 0ull);
        info.duration = rescale_to_millis(duration_ts, num, den);
        // A stream with no duration of its own, or one that rounds to 0 ms, takes the container's.
        // ffprobe gives that one as text in seconds, so "2.000000" becomes 2000.
        if (info.duration == 0) {
            info.duration = static_cast<u64>(
                std::llround(std::stod(json.at("format").at("duration").get<std::string>()) * 1000));
        }
        AvPlayerLanguageCode language{};
        const std::string tag = stream.value("tags", nlohmann::json::object()).value("language", "");
        // At most three of the four characters are filled, so the code always ends in a zero:
        // "eng" becomes e, n, g, 0, and a stream without a language tag keeps four zeros.
        std::copy_n(tag.begin(), std::min<std::size_t>(tag.size(), 3), language.begin());
        if (stream.at("codec_type") == "video") {
            const u32 width = stream.at("width");
            const u32 height = stream.at("height");
            info.type = AvPlayerStreamType::Video;
            // Width and height are reported rounded up, but the aspect ratio comes from the real
            // picture: 1920 / 1080 = 1.7777778, where the rounded height would give about 1.7647.
            info.details.video = {align16(width), align16(height),
                                  static_cast<f32>(width) / static_cast<f32>(height), language};
        } else {
            info.type = AvPlayerStreamType::Audio;
            info.details.audio.channel_count = stream.at("channels");
            info.details.audio.sample_rate =
                static_cast<u32>(std::stoul(stream.at("sample_rate").get<std::string>()));
            info.details.audio.language_code = language;
        }
        infos.push_back(info);
    }
    return infos;
}

// Compares every byte, unused and padding bytes included, because the game receives the record as
// raw memory. Both records must therefore have been filled completely.
bool SameRecord(const AvPlayerStreamInfo& a, const AvPlayerStreamInfo& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(AvPlayerSource, StreamInformationAsFfprobeDescribesIt) {
    const char* const movies[] = {"h264_1080p_aac.mp4", "h264_720x480_aac.mp4",
                                  "two_languages.mp4",  "hevc.mp4",
                                  "mpeg4.mp4",          "audio_only.mp4",
                                  "clip_1s.mp4"};
    for (const char* movie : movies) {
        CountingAllocator allocator;
        RecordingState state;
        AvPlayerSource source{state};
        ASSERT_TRUE(source.Init(InitData(allocator), GuestPath(movie))) << movie;
        const std::vector<AvPlayerStreamInfo> expected =
            ExpectedStreams(AvPlayerTest::MoviePath(movie));
        // FindStreams succeeds exactly when at least one stream is playable. A movie in an
        // unsupported codec opens in Init and is turned down only here.
        EXPECT_EQ(source.FindStreams(), !expected.empty()) << movie;
        ASSERT_EQ(source.GetStreamCount(), expected.size()) << movie;
        for (u32 i = 0; i < expected.size(); ++i) {
            AvPlayerStreamInfo info;
            // Filled with a pattern other than zero so that a byte GetStreamInfo leaves unwritten
            // makes the comparison fail, instead of passing as a zero that happened to be there.
            std::memset(&info, 0xCC, sizeof(info));
            ASSERT_TRUE(source.GetStreamInfo(i, info));
            EXPECT_TRUE(SameRecord(info, expected[i])) << movie << " stream " << i;
        }
        AvPlayerStreamInfo past_the_end{};
        // The count itself is the first index out of range.
        EXPECT_FALSE(source.GetStreamInfo(static_cast<u32>(expected.size()), past_the_end));
    }
}

TEST(AvPlayerSource, WhatTheMoviesList) {
    // The figures behind the comparison with ffprobe, spelt out.
    CountingAllocator allocator;
    RecordingState state;
    {
        AvPlayerSource source{state};
        Open(source, InitData(allocator), "h264_1080p_aac.mp4");
        AvPlayerStreamInfo video{};
        ASSERT_TRUE(source.GetStreamInfo(0, video));
        EXPECT_EQ(video.type, AvPlayerStreamType::Video);
        EXPECT_EQ(video.details.video.width, 1920u);
        EXPECT_EQ(video.details.video.height, 1088u);
        // The ratio of 1920 to 1080, although the height reported just above is the padded 1088.
        EXPECT_EQ(video.details.video.aspect_ratio, 1.7777778f);
        EXPECT_EQ(video.duration, 2000u);
        EXPECT_EQ(source.DurationMillis(), 2000u);
    }
    {
        AvPlayerSource source{state};
        ASSERT_TRUE(source.Init(InitData(allocator), GuestPath("mpeg4.mp4")));
        EXPECT_FALSE(source.FindStreams());
        EXPECT_EQ(source.GetStreamCount(), 0u);
    }
    {
        // Container order: the picture, then English, then German.
        AvPlayerSource source{state};
        Open(source, InitData(allocator), "two_languages.mp4");
        ASSERT_EQ(source.GetStreamCount(), 3u);
        AvPlayerStreamInfo infos[3]{};
        for (u32 i = 0; i < 3; ++i) {
            ASSERT_TRUE(source.GetStreamInfo(i, infos[i]));
        }
        EXPECT_EQ(infos[0].type, AvPlayerStreamType::Video);
        EXPECT_EQ(std::string_view(infos[1].details.audio.language_code.data()), "eng");
        EXPECT_EQ(infos[1].details.audio.channel_count, 2u);
        EXPECT_EQ(std::string_view(infos[2].details.audio.language_code.data()), "ger");
        EXPECT_EQ(infos[2].details.audio.sample_rate, 44100u);
    }
}

TEST(AvPlayerSource, LanguageValuesAreCutToThreeCharacters) {
    // An MP4 holds three-letter codes only: the values are set on the opened
    // streams, as another container could give them.
    CountingAllocator allocator;
    RecordingState state;
    AvPlayerSource source{state};
    ASSERT_TRUE(source.Init(InitData(allocator), GuestPath("two_languages.mp4")));
    AVFormatContext* const format = AvPlayerSourceInspector::Format(source);
    ASSERT_EQ(format->nb_streams, 3u);
    // A null value removes the entry, and flags of 0 replace the one that is there. This has to
    // happen after Init, which opens the container, and before FindStreams, whose output is
    // searched for the missing language.
    av_dict_set(&format->streams[0]->metadata, "language", nullptr, 0);
    av_dict_set(&format->streams[1]->metadata, "language", "english", 0);
    av_dict_set(&format->streams[2]->metadata, "language", "en", 0);
    std::string errors;
    {
        ZyrnTest::StderrCapture capture;
        ASSERT_TRUE(source.FindStreams());
        errors = capture.Text();
    }
    EXPECT_NE(errors.find("Stream 0 language is unknown"), std::string::npos) << errors;
    // No language gives all zeros, "english" is cut after its third letter, and "en" is filled up
    // with zeros rather than refused.
    const AvPlayerLanguageCode expected[] = {{0, 0, 0, 0}, {'e', 'n', 'g', 0}, {'e', 'n', 0, 0}};
    for (u32 i = 0; i < 3; ++i) {
        AvPlayerStreamInfo info{};
        ASSERT_TRUE(source.GetStreamInfo(i, info));
        // The details of the stream kinds are separate members, so the code must be read from the
        // one that fits the stream: stream 0 is the picture, the others are sound.
        const AvPlayerLanguageCode code =
            i == 0 ? info.details.video.language_code : info.details.audio.language_code;
        EXPECT_EQ(code, expected[i]) << "stream " << i;
    }
}

// Enabling needs an open movie and an index below the stream count. Both sound tracks are
// accepted, yet the buffers taken at Start are those of a single one: 2 for video and 4 for audio.
// The test ends without calling Stop, so the destructor has to end the running threads.
TEST(AvPlayerSource, EnablingStreams) {
    CountingAllocator allocator;
    RecordingState state;
    AvPlayerSource source{state};
    EXPECT_FALSE(source.EnableStream(0)); // nothing open yet
    Open(source, InitData(allocator), "two_languages.mp4");
    EXPECT_FALSE(source.EnableStream(3)); // the count
    EXPECT_TRUE(source.EnableStream(2));
    EXPECT_TRUE(source.EnableStream(1));
    EXPECT_TRUE(source.EnableStream(0));
    ASSERT_TRUE(source.Start());
    // One picture and one sound track are decoded: buffers for both kinds.
    EXPECT_EQ(allocator.Live().size(), 2u + 4u);
    EXPECT_TRUE(source.HasRunningThreads());
}

// Stop without a Start before it and Start without an enabled stream both return false and say
// why. The refused Start must leave no thread behind.
TEST(AvPlayerSource, StartAndStopRefusals) {
    CountingAllocator allocator;
    RecordingState state;
    AvPlayerSource source{state};
    Open(source, InitData(allocator), "clip_1s.mp4");
    ZyrnTest::StderrCapture capture;
    EXPECT_FALSE(source.Stop());
    EXPECT_FALSE(source.Start());
    EXPECT_FALSE(source.HasRunningThreads());
    const std::string errors = capture.Text();
    EXPECT_NE(errors.find("Could not stop playback: already stopped."), std::string::npos);
    EXPECT_NE(errors.find("Could not start playback. No streams."), std::string::npos);
}

TEST(AvPlayerSource, OpensThroughTheGamesFileCallbacks) {
    CountingAllocator allocator;
    RecordingState state;
    // Declared outside the block of the source so that its counters can still be read once the
    // source is gone.
    AvPlayerTest::HostFile file;
    const std::string path = AvPlayerTest::MoviePath("clip_1s.mp4");
    {
        AvPlayerInitData data = InitData(allocator);
        data.file_replacement = file.Callbacks();
        AvPlayerSource source{state};
        std::string lines;
        {
            ZyrnTest::StderrCapture capture;
            // With file callbacks set, the path goes to the game's own open function as it stands,
            // so a host path works here and no game root is needed.
            ASSERT_TRUE(source.Init(data, path));
            lines = capture.Text();
        }
        EXPECT_NE(lines.find("Opening " + path + " through the game-provided file replacement"),
                  std::string::npos)
            << lines;
        ASSERT_TRUE(source.FindStreams());
        EXPECT_EQ(source.GetStreamCount(), 2u);
        ASSERT_TRUE(source.EnableStream(0));
        ASSERT_TRUE(source.Start());
        ASSERT_TRUE(source.Stop());
        // Stop ends playback but keeps the file open, which lets a later Start go on with the same
        // container. The one close comes when the source is destroyed.
        EXPECT_EQ(file.opens, 1);
        EXPECT_EQ(file.closes, 0);
    }
    EXPECT_EQ(file.closes, 1);
}

TEST(AvPlayerSource, OpensThroughPathTranslation) {
    CountingAllocator allocator;
    RecordingState state;
    AvPlayerSource source{state};
    const std::string guest = GuestPath("clip_1s.mp4");
    std::string lines;
    {
        ZyrnTest::StderrCapture capture;
        ASSERT_TRUE(source.Init(InitData(allocator), guest));
        lines = capture.Text();
    }
    const std::string host = ZyrnTest::BuildPath(AvPlayerTest::MovieFolder) + "/clip_1s.mp4";
    EXPECT_NE(lines.find("Opening " + guest + " from host path " + host), std::string::npos)
        << lines;
    EXPECT_TRUE(source.FindStreams());

    // This path lies outside "/app0", the folder the other tests open from. Init fails, and
    // FindStreams on a source that never opened returns false too.
    AvPlayerSource untranslatable{state};
    ZyrnTest::StderrCapture capture;
    EXPECT_FALSE(untranslatable.Init(InitData(allocator), "/data/clip_1s.mp4"));
    EXPECT_NE(capture.Text().find("Cannot translate guest path /data/clip_1s.mp4"),
              std::string::npos);
    EXPECT_FALSE(untranslatable.FindStreams());
}

TEST(AvPlayerSource, OtherContainersAreRefused) {
    const std::string path = AvPlayerTest::MoviePath("clip_1s.mkv");
    // FFmpeg left to itself opens the file.
    AVFormatContext* probed = nullptr;
    // Shows that the file is sound and readable, so that the refusals below come from the source's
    // own choice of containers and not from a damaged movie.
    ASSERT_EQ(avformat_open_input(&probed, path.c_str(), nullptr, nullptr), 0);
    avformat_close_input(&probed);

    CountingAllocator allocator;
    RecordingState state;
    AvPlayerTest::HostFile file;
    // Both ways of opening are tried, the game's callbacks with the host path and path translation
    // with the guest path, as each must apply the same restriction.
    AvPlayerInitData through_callbacks = InitData(allocator);
    through_callbacks.file_replacement = file.Callbacks();
    AvPlayerSource first{state};
    EXPECT_FALSE(first.Init(through_callbacks, path));
    AvPlayerSource second{state};
    EXPECT_FALSE(second.Init(InitData(allocator), GuestPath("clip_1s.mkv")));
    EXPECT_FALSE(second.FindStreams());
}

// When one request is refused, Start gives up at once, so the number of requests equals `fail_at`,
// and it returns everything taken so far. Request 21 is the fifth audio buffer, 16 + 5, so in that
// case the 16 video buffers and four audio ones must go back, each through the callback of its
// kind.
TEST(AvPlayerSource, NoMemoryForAFrameBufferGivesEveryBufferBack) {
    struct Case {
        const char* name;
        int fail_at;
        int requests;
    };
    // 16 video buffers are taken before the 32 audio ones.
    for (const Case& test : {Case{"fifth video buffer", 5, 5}, Case{"fifth audio buffer", 21, 21}}) {
        CountingAllocator allocator;
        allocator.fail_at = test.fail_at;
        RecordingState state;
        AvPlayerSource source{state};
        Open(source, InitData(allocator, 16), "h264_1080p_aac.mp4");
        ASSERT_TRUE(source.EnableStream(0));
        ASSERT_TRUE(source.EnableStream(1));
        std::string errors;
        {
            ZyrnTest::StderrCapture capture;
            EXPECT_FALSE(source.Start()) << test.name;
            errors = capture.Text();
        }
        EXPECT_NE(errors.find("Could not allocate frame buffer."), std::string::npos) << test.name;
        EXPECT_EQ(allocator.Requests(), test.requests) << test.name;
        EXPECT_TRUE(allocator.Live().empty()) << test.name;
        EXPECT_FALSE(source.HasRunningThreads()) << test.name;
        // The refused buffer itself must not be returned: a null address is not among the live
        // blocks and would be counted here.
        EXPECT_EQ(allocator.BadReturns(), 0) << test.name;
    }
}

// Enough of a packet to tell whether two reads began at the same place in the file. Equality
// compares all four values.
struct FirstPacket {
    int stream;
    s64 pts;
    s64 dts;
    int size;
    bool operator==(const FirstPacket&) const = default;
};

// GoogleTest finds this function by its name and uses it to print the packets when a comparison
// fails; otherwise it would show raw bytes.
void PrintTo(const FirstPacket& packet, std::ostream* out) {
    *out << "{stream " << packet.stream << ", pts " << packet.pts << ", dts " << packet.dts
         << ", " << packet.size << " bytes}";
}

// Reads up to `count` packets, moving the container's position on, and returns the first. It stops
// early at the end of the file or on an error; if nothing could be read the stream is -1, which no
// real packet has. Each packet is released before the next read, since av_read_frame does not free
// the old data.
FirstPacket ReadPackets(AVFormatContext* format, int count) {
    FirstPacket first{-1, 0, 0, 0};
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; i < count && av_read_frame(format, packet) >= 0; ++i) {
        if (i == 0) {
            first = {packet->stream_index, packet->pts, packet->dts, packet->size};
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return first;
}

TEST(AvPlayerSource, StartAfterStopSeeksBackAndTakesNewBuffers) {
    const std::string path = AvPlayerTest::MoviePath("h264_1080p_aac.mp4");
    AVFormatContext* direct = nullptr;
    ASSERT_EQ(avformat_open_input(&direct, path.c_str(), nullptr, nullptr), 0);
    // The reference comes from a second, independent opening of the file, so it does not rest on
    // the source's own seeking.
    const FirstPacket file_start = ReadPackets(direct, 1);
    avformat_close_input(&direct);

    CountingAllocator allocator;
    RecordingState state;
    AvPlayerSource source{state};
    Open(source, InitData(allocator, 16), "h264_1080p_aac.mp4");
    ASSERT_TRUE(source.EnableStream(0));
    ASSERT_TRUE(source.EnableStream(1));
    // Fetched once and used over both starts, which relies on the source keeping the same
    // container open through Stop.
    AVFormatContext* const format = AvPlayerSourceInspector::Format(source);

    ASSERT_TRUE(source.Start());
    // Forty packets take the position well away from the beginning. Without that, the second Start
    // would pass even if it did no seeking.
    EXPECT_EQ(ReadPackets(format, 40), file_start); // reading moves on through the file
    ASSERT_TRUE(source.Stop());
    EXPECT_TRUE(allocator.Live().empty());

    ASSERT_TRUE(source.Start());
    EXPECT_EQ(ReadPackets(format, 1), file_start);
    EXPECT_EQ(allocator.Live().size(), 48u);
    // Each start takes 16 video and 32 audio buffers, 48 in all. The total of 96 shows that the
    // second start asked for all of them again instead of keeping the first set.
    EXPECT_EQ(allocator.Requests(), 96);
    ASSERT_TRUE(source.Stop());
    EXPECT_TRUE(allocator.Live().empty());
    EXPECT_EQ(allocator.BadReturns(), 0);
}

TEST(AvPlayerSource, DestructionGivesEveryBufferBack) {
    CountingAllocator allocator;
    RecordingState state;
    {
        AvPlayerSource source{state};
        Open(source, InitData(allocator, 4), "h264_720x480_aac.mp4");
        ASSERT_TRUE(source.EnableStream(0));
        ASSERT_TRUE(source.EnableStream(1));
        ASSERT_TRUE(source.Start());
        // 720 x 480: rows of 768 bytes.
        EXPECT_EQ(CountOf(allocator.Live(), true, 256, 768 * 480 * 3 / 2), 4);
        EXPECT_EQ(CountOf(allocator.Live(), false, 16, 32768), 8);
    }
    EXPECT_TRUE(allocator.Live().empty());
    EXPECT_EQ(allocator.BadReturns(), 0);
    // Starting and then destroying the source is an ordinary end and must not reach the game as an
    // error, a warning or the end of the movie.
    EXPECT_EQ(state.errors + state.warnings + state.eofs, 0);
}

// A wall clock the test moves.
struct FakeWallClock {
    // Atomic because the test moves the time while the source's threads may be asking for it.
    std::atomic<std::chrono::nanoseconds> since_start{0ns};
    // Far from the clock's zero, so that a position worked out from the bare time instead of the
    // time since Start would not come out as 0.
    AvPlayerClock::TimePoint start = AvPlayerClock::TimePoint{} + 1'000'000s;

    // The function returned holds a pointer to this object, so the clock must stay where it is and
    // outlive the source that uses it.
    AvPlayerSource::WallClock Function() {
        return [this] {
            return start + std::chrono::duration_cast<AvPlayerClock::TimePoint::duration>(
                               since_start.load());
        };
    }
};

// A source of the 1080p movie on a fake wall clock, its picture enabled.
class AvPlayerSourceClock : public ::testing::Test {
protected:
    void SetUp() override {
        Open(source, InitData(allocator), "h264_1080p_aac.mp4");
        // Stream 0 is the picture. Sound is left off because it changes when the clock begins; a
        // test that wants it enables stream 1 before Start.
        ASSERT_TRUE(source.EnableStream(0));
    }

    CountingAllocator allocator;
    RecordingState state;
    FakeWallClock wall;
    // Declared last because it refers to the members above: it is built after them and destroyed
    // first, while the allocator, the callbacks and the clock still exist.
    AvPlayerSource source{state, wall.Function()};
};

TEST_F(AvPlayerSourceClock, VideoOnly) {
    EXPECT_EQ(source.CurrentTime(), 0u); // not started
    ASSERT_TRUE(source.Start());
    // One nanosecond short of a millisecond: the time is cut to whole milliseconds and not
    // rounded.
    wall.since_start = 999'999ns;
    EXPECT_EQ(source.CurrentTime(), 0u);
    wall.since_start = 1ms;
    EXPECT_EQ(source.CurrentTime(), 1u);
    wall.since_start = 1500ms;
    EXPECT_EQ(source.CurrentTime(), 1500u);
    // The position stops at the end of the movie however far the wall clock runs on.
    wall.since_start = 60s;
    EXPECT_EQ(source.CurrentTime(), 2000u); // the movie's duration

    ASSERT_TRUE(source.Stop());
    EXPECT_EQ(source.CurrentTime(), 0u);
    // The second start comes at 70 s, and the position counts from there and not from the first
    // start.
    wall.since_start = 70s;
    ASSERT_TRUE(source.Start());
    wall.since_start = 70s + 100ms;
    source.Pause();
    // While paused the position stays at 100 ms. Resume comes 4.9 s after the pause, and that span
    // is left out: at 75.1 s, 5.1 s have passed since Start, and 5.1 - 4.9 gives 200 ms.
    wall.since_start = 75s;
    EXPECT_EQ(source.CurrentTime(), 100u);
    source.Resume();
    wall.since_start = 75s + 100ms;
    EXPECT_EQ(source.CurrentTime(), 200u);
}

// With sound enabled the wall clock alone does not move the position. No audio frame is fetched
// here, so it is still 0 after 1.5 s, although the source counts as active.
TEST_F(AvPlayerSourceClock, WithAudioWaitsForTheFirstAudioFrame) {
    ASSERT_TRUE(source.EnableStream(1));
    ASSERT_TRUE(source.Start());
    wall.since_start = 1500ms;
    EXPECT_EQ(source.CurrentTime(), 0u);
    EXPECT_TRUE(source.IsActive());
    // An optional that holds false differs from an empty one, so the comparison demands a definite
    // answer of "no frames".
    EXPECT_EQ(source.HasFrames(0), std::optional<bool>{false});
}

} // namespace
