// Display-buffer attributes: the record's layout as the game passes it, and
// the pixel-format names of log lines.
#include <cstddef>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "core/libraries/videoout/buffer.h"

namespace {

using Libraries::VideoOut::BufferAttribute;
using Libraries::VideoOut::PixelFormat;

TEST(VideoOutBuffer, AttributeLayoutAsTheGamePassesIt) {
    // The record as a game writes it: ten 32-bit words with a 64-bit tail.
    const u32 words[10] = {0x80002200, 1, 0, 1920, 1080, 2048, 0x5, 0, 0, 0};
    BufferAttribute attribute;
    static_assert(sizeof(words) == sizeof(attribute));
    std::memcpy(&attribute, words, sizeof(words));
    EXPECT_EQ(attribute.pixelFormat, PixelFormat::A8B8G8R8Srgb);
    EXPECT_EQ(attribute.tilingMode, Libraries::VideoOut::TilingMode::Linear);
    EXPECT_EQ(attribute.width, 1920u);
    EXPECT_EQ(attribute.height, 1080u);
    EXPECT_EQ(attribute.pitchInPixel, 2048u);
    EXPECT_EQ(attribute.option, 0x5u);
    EXPECT_EQ(offsetof(BufferAttribute, option), 24u);
    EXPECT_EQ(offsetof(BufferAttribute, reserved0), 28u);
}

TEST(VideoOutBuffer, PixelFormatNames) {
    const std::pair<u32, const char*> cases[] = {
        {0x80000000, "A8R8G8B8Srgb"},        {0x80002200, "A8B8G8R8Srgb"},
        {0x88000000, "A2R10G10B10Srgb"},     {0x88060000, "A2R10G10B10"},
        {0x88740000, "A2R10G10B10Bt2020Pq"}, {0xC1060000, "A16R16G16B16Float"},
        {0x12345678, "Unknown (0x12345678)"}, {0, "Unknown (0x0)"},
    };
    for (const auto& [value, name] : cases) {
        EXPECT_EQ(Libraries::VideoOut::GetPixelFormatString(static_cast<PixelFormat>(value)), name);
    }
}

} // namespace
