// The file streamer: reads, seeks and the file's life through the game's
// callbacks, over an in-memory file; and a real movie demuxed through it,
// checked against FFmpeg reading the file itself and against ffprobe.
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/hash.h>
}

#include "core/libraries/avplayer/avplayer_file_streamer.h"
#include "core/libraries/avplayer/movie_files.h"
#include "support/command_output.h"

namespace {

using Libraries::AvPlayer::AvPlayerFileReplacement;
using Libraries::AvPlayer::AvPlayerFileStreamer;

// A game file held in memory; every call is counted or recorded.
struct MemoryFile {
    // The only member the tests fill by aggregate initialisation, as in MemoryFile
    // file{Pattern(100)}, so it has to stay first.
    std::vector<u8> bytes;
    // Handed back by Open as it stands; with -1 the streamer's Init fails.
    s32 open_result = 0;
    std::optional<s32> read_result; // the read callback's answer, when set
    std::string opened_name;
    int opens = 0;
    int closes = 0;
    std::vector<std::pair<u64, u32>> reads; // position, length

    // The callbacks carry a raw pointer to this object, so it must stay in place and outlive the
    // streamer. The tests declare the file before the streamer for that reason.
    AvPlayerFileReplacement Callbacks() {
        return {this, &Open, &Close, &ReadOffset, &Size};
    }

private:
    static MemoryFile& Self(void* object) {
        return *static_cast<MemoryFile*>(object);
    }
    static s32 Open(void* object, const char* name) {
        Self(object).opened_name = name;
        ++Self(object).opens;
        return Self(object).open_result;
    }
    static s32 Close(void* object) {
        ++Self(object).closes;
        return 0;
    }
    static s32 ReadOffset(void* object, u8* buffer, u64 position, u32 length) {
        MemoryFile& self = Self(object);
        // Recorded before any answer is chosen, so forced results and failures show up in reads
        // too. A forced answer leaves the buffer untouched.
        self.reads.emplace_back(position, length);
        if (self.read_result) {
            return *self.read_result;
        }
        // Copies no further than the end: 4096 bytes asked at 8192 of 10'000 give 1808. The
        // position must not lie past the end, or the unsigned subtraction would wrap.
        const u64 n = std::min<u64>(length, self.bytes.size() - position);
        std::memcpy(buffer, self.bytes.data() + position, n);
        return static_cast<s32>(n);
    }
    static u64 Size(void* object) {
        return Self(object).bytes.size();
    }
};

std::vector<u8> Pattern(std::size_t size) {
    std::vector<u8> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The i / 256 term shifts each block of 256 by one, so neighbouring blocks differ: byte 0
        // is 0 and byte 256 is 1. Without it, data read from a position wrong by a multiple of 256
        // would look right.
        bytes[i] = static_cast<u8>(i * 7 + i / 256);
    }
    return bytes;
}

s64 PositionOf(AvPlayerFileStreamer& streamer) {
    // A seek by 0 from the current position moves nothing and returns where the streamer stands.
    return AvPlayerFileStreamer::Seek(&streamer, 0, SEEK_CUR);
}

TEST(AvPlayerFileStreamer, ReadsInRequestedPiecesThenEndOfFile) {
    MemoryFile file{Pattern(10'000)};
    AvPlayerFileStreamer streamer{file.Callbacks()};
    ASSERT_TRUE(streamer.Init("/app0/movie.mp4"));

    std::vector<u8> read;
    std::vector<s32> results;
    u8 buffer[4096];
    // One read more than the data needs: 4096 + 4096 + 1808 makes 10'000, and the fourth must
    // report the end.
    for (int i = 0; i < 4; ++i) {
        const s32 n = AvPlayerFileStreamer::ReadPacket(&streamer, buffer, sizeof(buffer));
        results.push_back(n);
        if (n > 0) {
            read.insert(read.end(), buffer, buffer + n);
        }
    }
    EXPECT_EQ(results, (std::vector<s32>{4096, 4096, 1808, AVERROR_EOF}));
    EXPECT_EQ(AVERROR_EOF, -541478725);
    EXPECT_EQ(read, file.bytes);
    // The end of the file is known without asking the game.
    EXPECT_EQ(file.reads,
              (std::vector<std::pair<u64, u32>>{{0, 4096}, {4096, 4096}, {8192, 1808}}));
}

TEST(AvPlayerFileStreamer, ReadResultsTable) {
    struct Case {
        const char* name;
        s32 request;
        std::optional<s32> answer; // the game's read result; none: the real bytes
        s32 result;
        s64 position; // after the read, from 1000
    };
    // The position moves only by the bytes really delivered: 1000 + 4096 = 5096 for a whole read
    // and 1100 for a short one. Every other row leaves it at 1000, and a count above the request
    // becomes an I/O error instead of being passed on.
    const Case cases[] = {
        {"a whole read", 4096, std::nullopt, 4096, 5096},
        {"a short read", 4096, 100, 100, 1100},
        {"zero bytes asked", 0, std::nullopt, 0, 1000},
        {"zero bytes given for some asked", 4096, 0, AVERROR_EOF, 1000},
        {"an error from the game", 4096, -5, -5, 1000},
        {"more given than asked", 4096, 4097, AVERROR(EIO), 1000},
    };
    for (const Case& test : cases) {
        MemoryFile file{Pattern(10'000)};
        file.read_result = test.answer;
        AvPlayerFileStreamer streamer{file.Callbacks()};
        ASSERT_TRUE(streamer.Init("movie.mp4"));
        // Starting at 1000 instead of 0 makes a position that was reset distinguishable from one
        // that was left alone.
        AvPlayerFileStreamer::Seek(&streamer, 1000, SEEK_SET);
        std::vector<u8> buffer(4096);
        EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer.data(), test.request),
                  test.result)
            << test.name;
        EXPECT_EQ(PositionOf(streamer), test.position) << test.name;
        // Even the request for zero bytes reaches the game, as a read of length 0. The position
        // query just before adds no read of its own.
        ASSERT_EQ(file.reads.size(), 1u) << test.name;
        EXPECT_EQ(file.reads[0], (std::pair<u64, u32>{1000, static_cast<u32>(test.request)}))
            << test.name;
    }
}

TEST(AvPlayerFileStreamer, SeekTable) {
    constexpr s64 Size = 10'000;
    struct Case {
        const char* name;
        s64 offset;
        s32 whence;
        s64 result;
        s64 position; // after the seek, from 1000
    };
    // Targets are clamped to 0..Size: 1000 - 1001 gives 0, and LLONG_MAX added to 1000 gives Size
    // instead of wrapping. A size query ignores offset and origin and does not move. An origin the
    // streamer doesn't take, including one with AVSEEK_FORCE, returns -1 and also leaves the
    // position at 1000.
    const Case cases[] = {
        {"from the start", 300, SEEK_SET, 300, 300},
        {"before the start", -5, SEEK_SET, 0, 0},
        {"past the end", Size + 100, SEEK_SET, Size, Size},
        {"from the position", 50, SEEK_CUR, 1050, 1050},
        {"back from the position", -1001, SEEK_CUR, 0, 0},
        {"from the end", -100, SEEK_END, Size - 100, Size - 100},
        {"size query", 0, AVSEEK_SIZE, Size, 1000},
        {"size query with an origin", 77, AVSEEK_SIZE | SEEK_END, Size, 1000},
        {"unknown origin", 10, 3, -1, 1000},
        {"forced seek", 10, SEEK_SET | AVSEEK_FORCE, -1, 1000},
        {"offset overflowing the position", LLONG_MAX, SEEK_CUR, Size, Size},
        {"offset overflowing the end", LLONG_MIN, SEEK_END, 0, 0},
    };
    for (const Case& test : cases) {
        MemoryFile file{Pattern(Size)};
        AvPlayerFileStreamer streamer{file.Callbacks()};
        ASSERT_TRUE(streamer.Init("movie.mp4"));
        AvPlayerFileStreamer::Seek(&streamer, 1000, SEEK_SET);
        EXPECT_EQ(AvPlayerFileStreamer::Seek(&streamer, test.offset, test.whence), test.result)
            << test.name;
        // Checked apart from the result, because for size queries and refused seeks the two
        // differ.
        EXPECT_EQ(PositionOf(streamer), test.position) << test.name;
    }
}

TEST(AvPlayerFileStreamer, ResetReadsFromTheBeginningAgain) {
    MemoryFile file{Pattern(10'000)};
    AvPlayerFileStreamer streamer{file.Callbacks()};
    ASSERT_TRUE(streamer.Init("movie.mp4"));
    u8 buffer[4096];
    // Moves the position to 4096, so the later read at 0 can only come from the Reset.
    ASSERT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), 4096);
    streamer.Reset();
    ASSERT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 16), 16);
    EXPECT_EQ(file.reads.back(), (std::pair<u64, u32>{0, 16}));
    EXPECT_EQ(std::memcmp(buffer, file.bytes.data(), 16), 0);
}

TEST(AvPlayerFileStreamer, ClosesOnlyAFileItOpenedAndOnlyOnce) {
    {
        MemoryFile file{Pattern(100)};
        file.open_result = -1;
        {
            // The inner scope destroys the streamer while the file still exists, so the counts
            // below include whatever its destructor did.
            AvPlayerFileStreamer streamer{file.Callbacks()};
            EXPECT_FALSE(streamer.Init("missing.mp4"));
            EXPECT_EQ(streamer.GetAvioContext(), nullptr);
        }
        EXPECT_EQ(file.opens, 1);
        EXPECT_EQ(file.closes, 0);
    }
    {
        MemoryFile file{Pattern(100)};
        {
            AvPlayerFileStreamer streamer{file.Callbacks()};
            EXPECT_EQ(streamer.GetAvioContext(), nullptr);
            // The name reaches the game NUL-terminated, cut where the view ends.
            const std::string longer = "/app0/movie.mp4-and-more";
            // The first 15 characters are exactly "/app0/movie.mp4". The view has no NUL there, so
            // passing its data pointer straight on would open the longer name.
            EXPECT_TRUE(streamer.Init(std::string_view{longer}.substr(0, 15)));
            EXPECT_NE(streamer.GetAvioContext(), nullptr);
            EXPECT_EQ(file.opened_name, "/app0/movie.mp4");
            EXPECT_EQ(file.closes, 0);
        }
        EXPECT_EQ(file.closes, 1);
    }
}

struct Packet {
    int stream;
    s64 pts;
    s64 dts;
    int size;
    std::string hash;
    // Memberwise equality lets whole packet lists be compared with one EXPECT_EQ.
    bool operator==(const Packet&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Packet's namespace.
// Failed comparisons then print readable fields.
void PrintTo(const Packet& packet, std::ostream* out) {
    *out << "{stream " << packet.stream << ", pts " << packet.pts << ", dts " << packet.dts
         << ", " << packet.size << " bytes, " << packet.hash << "}";
}

std::string Crc32(const AVPacket& packet) {
    AVHashContext* hash = nullptr;
    EXPECT_EQ(av_hash_alloc(&hash, "CRC32"), 0);
    av_hash_init(hash);
    av_hash_update(hash, packet.data, packet.size);
    // Two hex digits for each byte of the largest hash, plus the terminating NUL.
    char hex[2 * AV_HASH_MAX_SIZE + 1];
    av_hash_final_hex(hash, reinterpret_cast<u8*>(hex), sizeof(hex));
    av_hash_freep(&hash);
    // The prefix matches the form of ffprobe's data_hash field, so the two strings compare
    // directly.
    return std::string{"CRC32:"} + hex;
}

std::vector<Packet> ReadAllPackets(AVFormatContext* format) {
    std::vector<Packet> packets;
    AVPacket* packet = av_packet_alloc();
    // Any negative result ends the loop, so a read error looks like the end of the file here and
    // shows only as a shorter list.
    while (av_read_frame(format, packet) >= 0) {
        packets.push_back({packet->stream_index, packet->pts, packet->dts, packet->size,
                           Crc32(*packet)});
        // Each successful av_read_frame hands over a reference that must be dropped before the
        // next one. The hash is taken earlier because the data may go with it.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return packets;
}

// A void function of its own because ASSERT_ macros return without a value, which DemuxTwice could
// not do.
void SeekToStart(AVFormatContext* format) {
    // Stream -1 leaves the choice of stream to FFmpeg. The range from INT64_MIN to 0 allows a
    // landing point at or before time 0, but none after it.
    ASSERT_GE(avformat_seek_file(format, -1, INT64_MIN, 0, 0, 0), 0);
}

// Every packet, then every packet again after a seek to 0.
std::pair<std::vector<Packet>, std::vector<Packet>> DemuxTwice(AVFormatContext* format) {
    std::vector<Packet> first = ReadAllPackets(format);
    SeekToStart(format);
    return {std::move(first), ReadAllPackets(format)};
}

std::vector<Packet> ProbedPackets(const std::string& path) {
    // The path goes to the command in single quotes, so spaces are fine but a single quote in it
    // would break the command.
    const auto json = nlohmann::json::parse(ZyrnTest::CommandOutput(
        "ffprobe -v error -show_packets -show_data_hash CRC32 "
        "-show_entries packet=stream_index,pts,dts,size,data_hash -of json '" +
        path + "'"));
    std::vector<Packet> packets;
    for (const auto& packet : json.at("packets")) {
        // ffprobe leaves out a timestamp that is not set, so a missing one becomes AV_NOPTS_VALUE,
        // as in the AVPacket. It writes the size as a JSON string, hence the stoi.
        packets.push_back({packet.at("stream_index").get<int>(),
                           packet.value("pts", AV_NOPTS_VALUE), packet.value("dts", AV_NOPTS_VALUE),
                           std::stoi(packet.at("size").get<std::string>()),
                           packet.at("data_hash").get<std::string>()});
    }
    return packets;
}

TEST(AvPlayerFileStreamer, DemuxesAMovieAsFfmpegReadsTheFile) {
    const std::string path = AvPlayerTest::MoviePath("h264_1080p_aac.mp4");

    AVFormatContext* direct = nullptr;
    ASSERT_EQ(avformat_open_input(&direct, path.c_str(), nullptr, nullptr), 0) << path;
    const auto [direct_packets, direct_after_seek] = DemuxTwice(direct);
    avformat_close_input(&direct);

    AvPlayerTest::HostFile file;
    // Declared outside the block so the packets can be compared after the streamer is gone.
    std::pair<std::vector<Packet>, std::vector<Packet>> streamed;
    {
        AvPlayerFileStreamer streamer{file.Callbacks()};
        ASSERT_TRUE(streamer.Init(path));
        AVFormatContext* format = avformat_alloc_context();
        // The streamer's context must be in place before the open call, which gets no file name
        // and reads through pb alone. AVFMT_FLAG_CUSTOM_IO marks pb as the caller's, so closing
        // the input leaves it to the streamer, which therefore has to outlive the format context.
        format->pb = streamer.GetAvioContext();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        ASSERT_EQ(avformat_open_input(&format, nullptr, nullptr, nullptr), 0);
        streamed = DemuxTwice(format);
        avformat_close_input(&format);
        // Closing the demuxer must not close the game's file; that happens when the streamer is
        // destroyed at the end of this block.
        EXPECT_EQ(file.closes, 0);
    }
    EXPECT_EQ(file.opens, 1);
    EXPECT_EQ(file.closes, 1);

    // Keeps the comparisons below from passing on empty or nearly empty lists.
    ASSERT_GT(direct_packets.size(), 100u);
    EXPECT_EQ(direct_packets, ProbedPackets(path));
    EXPECT_EQ(streamed.first, direct_packets);
    // Compared with the direct reader's own second pass, since the packets after a seek need not
    // equal those of the first pass.
    EXPECT_EQ(streamed.second, direct_after_seek);
    // After the seek the movie starts over with its first picture.
    ASSERT_FALSE(streamed.second.empty());
    const auto first_video = [](const std::vector<Packet>& packets) {
        // Stream 0 is taken as the video stream. The iterator is dereferenced unchecked, so the
        // list must hold at least one packet of that stream.
        return *std::find_if(packets.begin(), packets.end(),
                             [](const Packet& packet) { return packet.stream == 0; });
    };
    EXPECT_EQ(first_video(streamed.second), first_video(direct_packets));
}

} // namespace
