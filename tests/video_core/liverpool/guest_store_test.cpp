// The command processor's stores to guest memory: exactly the bytes asked
// for, at every alignment and length, whatever widths the store splits into.
#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "video_core/amdgpu/liverpool_packets.h"

namespace {

TEST(GuestStore, WritesExactlyTheBytesAtEveryAlignment) {
    std::array<u8, 24> source;
    for (u32 i = 0; i < source.size(); ++i) {
        source[i] = static_cast<u8>(0xA0 + i);
    }
    for (u32 offset = 0; offset < 8; ++offset) {
        for (u32 bytes = 0; bytes <= 17; ++bytes) {
            alignas(8) std::array<u8, 32> guest;
            guest.fill(0x55);
            std::array<u8, 32> expected = guest;
            std::memcpy(expected.data() + offset, source.data(), bytes);
            AmdGpu::Detail::GuestStore(reinterpret_cast<u64>(guest.data() + offset),
                                       source.data(), bytes);
            EXPECT_EQ(guest, expected) << bytes << " bytes at offset " << offset;
        }
    }
}

} // namespace
