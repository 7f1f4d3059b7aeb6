/*
 * Checks the records that describe a shader: the text of the hardware stages, the fixed capacity
 * of the resource lists, the part of Info that survives a byte copy, and the values that default
 * construction gives. Tests work on a local Info, except that the user-data snapshots are static,
 * thread-local state which one test fills and has to put back.
 */
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {
namespace {

TEST(ShaderInfo, HardwareStagesPrintTheirShortNames) {
    // The position in this array is the numeric value of the stage, so reordering HwStage breaks
    // the match; entry 6, "cs", is Compute.
    const char* names[] = {"fs", "vs", "gs", "es", "hs", "ls", "cs"};
    for (u32 stage = 0; stage < 7; ++stage) {
        EXPECT_EQ(fmt::format("{}", static_cast<HwStage>(stage)), names[stage]);
    }
    // Hardware and software stages are numbered apart: Compute is 6 in one and 5 in the other, so
    // a value can't be cast across.
    Info info;
    info.hw_stage = HwStage::Compute;
    info.sw_stage = SwStage::Compute;
    EXPECT_EQ(static_cast<u32>(info.hw_stage), 6u);
    EXPECT_EQ(static_cast<u32>(info.sw_stage), 5u);
}

TEST(ShaderInfo, ResourceListsRefuseEntriesBeyondCapacity) {
    Info info;
    for (std::size_t i = 0; i < MaxBuffers; ++i) {
        BufferResource buffer{};
        // Each entry carries its index, so the check on the last one shows that the refused push
        // overwrote nothing.
        buffer.sharp_dwords[0] = static_cast<u32>(i);
        ASSERT_TRUE(info.buffers.push_back(buffer));
    }
    EXPECT_FALSE(info.buffers.push_back(BufferResource{}));
    EXPECT_EQ(info.buffers.size(), MaxBuffers);
    EXPECT_EQ(info.buffers[MaxBuffers - 1].sharp_dwords[0], MaxBuffers - 1);
    for (std::size_t i = 0; i < MaxFmasks; ++i) {
        ASSERT_TRUE(info.fmasks.push_back(static_cast<u16>(i)));
    }
    EXPECT_FALSE(info.fmasks.push_back(99));
}

TEST(ShaderInfo, StoredPartSurvivesARawCopy) {
    Info info;
    info.pgm_hash = 0x1234;
    info.hw_stage = HwStage::Vertex;
    info.user_data_mask = 0b1011;
    ASSERT_TRUE(info.images.push_back(ImageResource{.is_depth = true}));
    // Set only to show that it lies outside InfoStored: the copy below must leave the loaded
    // vector empty.
    info.flat_user_data = {1, 2, 3};
    alignas(InfoStored) unsigned char bytes[sizeof(InfoStored)];
    // The cast picks the InfoStored base, and the size is that of the base, so members that own
    // heap memory never go through memcpy.
    std::memcpy(bytes, static_cast<const InfoStored*>(&info), sizeof(InfoStored));
    Info loaded;
    std::memcpy(static_cast<InfoStored*>(&loaded), bytes, sizeof(InfoStored));
    EXPECT_EQ(loaded.pgm_hash, 0x1234u);
    EXPECT_EQ(loaded.hw_stage, HwStage::Vertex);
    EXPECT_EQ(loaded.user_data_mask, 0b1011u);
    ASSERT_EQ(loaded.images.size(), 1u);
    EXPECT_TRUE(loaded.images[0].is_depth);
    EXPECT_TRUE(loaded.flat_user_data.empty());
}

TEST(ShaderInfo, UserDataSnapshotsArePerThread) {
    Info info;
    Info::num_ud_snapshots = 1;
    Info::ud_snapshots[0].key = &info;
    // Both start with values the new thread must replace, so the checks can't pass unless its body
    // ran.
    u32 other_count = 99;
    const Info* other_key = &info;
    std::thread{[&] {
        other_count = Info::num_ud_snapshots;
        other_key = Info::ud_snapshots[0].key;
    }}.join();
    EXPECT_EQ(other_count, 0u);
    EXPECT_EQ(other_key, nullptr);
    // The snapshots outlive this test on this thread, and the key would otherwise keep pointing at
    // a dead local.
    Info::num_ud_snapshots = 0;
    Info::ud_snapshots[0] = {};
}

TEST(ShaderInfo, RecordsStartZeroed) {
    const RuntimeInfo runtime{};
    EXPECT_EQ(runtime.fs_info.num_samples, 0u);
    EXPECT_EQ(runtime.cs_info.workgroup_size[2], 0u);
    const Profile profile{};
    // Not every default is zero: this one is 0x10600, and flat_size_dw below starts at 16.
    EXPECT_EQ(profile.supported_spirv, 0x10600u);
    EXPECT_FALSE(profile.supports_float64);
    const Backend::Bindings bindings{};
    EXPECT_EQ(bindings.unified + bindings.buffer + bindings.user_data, 0u);
    const Info info;
    EXPECT_EQ(info.srt_info.flat_size_dw, 16u);
    EXPECT_EQ(info.buffers.size(), 0u);
    EXPECT_FALSE(info.translation_failed);
}

} // namespace
} // namespace Shader
