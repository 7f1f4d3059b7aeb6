#include <gtest/gtest.h>

#include "core/libraries/videoout/video_out.h"

namespace {

using namespace Libraries::VideoOut;

// The flip records are a ring of the newest flips; the count goes on.
TEST(VideoOutFlips, RecordsKeepTheNewestAndCountAll) {
    VideoOutDriver driver;
    VideoOutPort* port = driver.GetPort(MainPortHandle);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(driver.RecentFlips().empty());
    constexpr u64 Total = VideoOutDriver::KeptFlips + 5;
    for (u64 n = 0; n < Total; ++n) {
        const u32 buffer = static_cast<u32>(n % 3);
        port->buffer_labels[buffer] = 1; // as the GPU marks a buffer before its flip
        ASSERT_TRUE(driver.SubmitEopFlip(port, buffer, static_cast<s64>(n)));
        if (n == 1) {
            const auto first = driver.RecentFlips();
            ASSERT_EQ(first.size(), 2u);
            EXPECT_EQ(first[0].flip_arg, 0);
            EXPECT_EQ(first[1].buffer_index, 1u);
        }
    }
    EXPECT_EQ(driver.FlipCount(), Total);
    const auto flips = driver.RecentFlips();
    ASSERT_EQ(flips.size(), VideoOutDriver::KeptFlips);
    for (u64 i = 0; i < flips.size(); ++i) {
        const u64 n = Total - VideoOutDriver::KeptFlips + i;
        EXPECT_EQ(flips[i].flip_arg, static_cast<s64>(n)) << i;
        EXPECT_EQ(flips[i].buffer_index, n % 3) << i;
    }
}

} // namespace
