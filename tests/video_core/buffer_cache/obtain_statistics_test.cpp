// The buffer-request report on a fake clock: when it is printed, the reuse
// histogram of the hot window, and which regions it lists.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/obtain_statistics.h"

namespace {

using VideoCore::ObtainStatistics;

constexpr s64 Second = 1'000'000'000;
constexpr u64 HotWindow = u64{0x104} << 28;
s64 g_now = 0;
s64 FakeClock() {
    return g_now;
}

class ObtainStatisticsTest : public ::testing::Test {
protected:
    std::string Printed() {
        std::fflush(out);
        std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
        std::rewind(out);
        text.resize(std::fread(text.data(), 1, text.size(), out));
        std::fseek(out, 0, SEEK_END);
        return text;
    }
    void TearDown() override {
        std::fclose(out);
    }

    std::FILE* out = std::tmpfile();
};

TEST_F(ObtainStatisticsTest, ReportsAtAMultipleOf4096CallsAfterFiveSeconds) {
    g_now = 100 * Second;
    ObtainStatistics stats{FakeClock, out};
    for (int i = 0; i < 4096; ++i) {
        stats.CountCall();
    }
    EXPECT_TRUE(Printed().empty());
    g_now += 5 * Second;
    for (int i = 0; i < 4095; ++i) {
        stats.CountCall();
    }
    EXPECT_TRUE(Printed().empty());
    stats.CountCall();
    EXPECT_EQ(Printed().rfind("Buffer stats (5.0 s, per second):", 0), 0u) << Printed();
}

TEST_F(ObtainStatisticsTest, HotWindowReuseAndRegionLines) {
    g_now = 0;
    ObtainStatistics stats{FakeClock, out};
    // Block 0 of the window in frames 10 and 13: distance 3; a block spanning
    // request in frame 13 enters its second block fresh, seen again in frame 25.
    stats.NoteBlocks(HotWindow, 16, 10);
    stats.NoteBlocks(HotWindow, 16, 10);
    stats.NoteBlocks(HotWindow + 0xfff0, 0x20, 13);
    stats.NoteBlocks(HotWindow + 0x10000, 4, 25);
    stats.NoteBlocks(0x1000, 4, 1); // outside the window: not counted
    stats.NoteBlocks(0x1000, 4, 2);
    stats.Region(0x2000'0000).copies = 20;
    stats.Region(0x2000'0000).copy_bytes = 4'000'000;
    stats.Region(HotWindow + 0x30'0000).arena_uses = 2;
    stats.Region(HotWindow + 0x30'0000).reupload_bytes = 1'000'000; // 0.5 MB/s: left out
    stats.Region(HotWindow + 0x50'0000).reupload_bytes = 3'000'000;
    g_now = 2 * Second;
    stats.Report();
    EXPECT_EQ(Printed(),
              "Buffer stats (2.0 s, per second): region, stream copies/bytes, arena bindings, "
              "re-uploaded bytes\n"
              "  hot window reuse distance in frames (1,2,3,4,5-8,9-16,17+): 0 0 1 0 0 1 0\n"
              "  0x0020000000:       10 copies     2.00 MB,        0 arena     0.00 MB bound,"
              "     0.00 MB uploads\n"
              "  0x1040500000:        0 copies     0.00 MB,        0 arena     0.00 MB bound,"
              "     1.50 MB uploads\n");
    // The histogram and the regions start again.
    g_now = 3 * Second;
    stats.Report();
    EXPECT_NE(Printed().find("(1.0 s, per second)"), std::string::npos);
    EXPECT_NE(Printed().find("17+): 0 0 0 0 0 0 0\n"), std::string::npos);
}

} // namespace
