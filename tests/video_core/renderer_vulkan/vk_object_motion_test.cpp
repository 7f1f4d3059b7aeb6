// Which draws get object motion: the constant scan over stride-16 buffers,
// the change test across frames, the index-range cache and the tracker's
// limits, over guest memory of the stand-in engine.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "disabled_optimizations.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "shader_recompiler/info.h"
#include "support/child_process.h"
#include "support/tree_paths.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"

namespace vk_object_motion_test {

using Vulkan::ObjectMotion;
namespace Motion = Vulkan::Motion;
namespace Reg = Vulkan::Reg;

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 1ull << 20;
constexpr u64 PositionAddress = GuestStart + 0x80000;
constexpr u64 IndexAddress = GuestStart + 0x40000;

// Answers of the Python model, one per line of `input`.
std::vector<u64> RunModel(const std::string& input) {
    char path[] = "/tmp/zyrn-motion-model-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fd);
    const std::string command =
        fmt::format("python3 '{}' < {}",
                    ZyrnTest::SourcePath(
                        "tests/video_core/renderer_vulkan/object_motion_hash_model.py"),
                    path);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<u64> answers;
    char line[64];
    while (pipe != nullptr && std::fgets(line, sizeof(line), pipe) != nullptr) {
        answers.push_back(std::strtoull(line, nullptr, 16));
    }
    EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0);
    ::unlink(path);
    return answers;
}

std::string Hex(const void* data, u64 size) {
    std::string text;
    for (u64 i = 0; i < size; ++i) {
        text += fmt::format("{:02x}", static_cast<const u8*>(data)[i]);
    }
    return text;
}

class ObjectMotionTest : public ::testing::Test {
protected:
    void SetUp() override {
        StandinEngine::InstallFaultHandler();
        ASSERT_TRUE(StandinEngine::MapGuest(GuestStart, GuestBytes, true));
        regs = std::make_unique<AmdGpu::Regs>();
        vertex.pgm_hash = 0x5EED;
        SetCount(36, 1);
    }
    void TearDown() override {
        StandinEngine::UnmapAllGuest();
    }

    void SetCount(u32 count, u32 instances) {
        regs->reg_array[Reg::VgtNumIndices] = count;
        regs->reg_array[Reg::VgtNumInstances] = instances;
    }
    // A stride-16 constant buffer of `bytes` bytes at `address` filled with `fill`.
    void AddConstants(u64 address, u32 bytes, u8 fill, u32 stride = 16) {
        Fill(address, bytes, fill);
        AmdGpu::Buffer sharp{};
        sharp.base_address = address;
        sharp.stride = stride;
        sharp.num_records = bytes / stride;
        Shader::BufferResource resource{};
        std::memcpy(resource.sharp_dwords.data(), &sharp, sizeof(sharp));
        resource.kind = Shader::BufferKind::Guest;
        ASSERT_TRUE(vertex.buffers.push_back(resource));
    }
    static void Fill(u64 address, u32 bytes, u8 fill) {
        std::memset(reinterpret_cast<void*>(address), fill, bytes);
    }
    void SetIndexBuffer(u64 address, bool wide, bool restart) {
        regs->reg_array[Reg::VgtDmaBase] = static_cast<u32>(address);
        regs->reg_array[Reg::VgtDmaBaseHi] = static_cast<u32>(address >> 32);
        regs->reg_array[Reg::VgtDmaIndexType] = wide ? 1 : 0;
        regs->reg_array[Reg::VgtMultiPrimIbResetEn] = restart ? 1 : 0;
    }
    u32 Select(bool indexed = false, u32 vertex_offset = 0, u32 index_offset = 0) {
        return Motion::SelectDraw(tracker, Motion::SelectInput{
                                               .regs = *regs,
                                               .vertex = vertex,
                                               .vertex_offset = vertex_offset,
                                               .first_instance = 0,
                                               .position_address = PositionAddress,
                                               .index_offset = index_offset,
                                               .indexed = indexed,
                                           });
    }

    std::unique_ptr<AmdGpu::Regs> regs;
    Shader::Info vertex{};
    ObjectMotion tracker;
};

// A small buffer of 6 records (or a multiple of 3 records) is hashed, so a
// change of its contents moves the draw; 5 or 7 records and the 864-byte
// camera block are not; 640 bytes and more prepare the draw at once.
TEST_F(ObjectMotionTest, ConstantBufferSizesDecideScanAndPreparation) {
    struct SizeCase {
        u32 bytes;
        bool prepared_when_new;
        bool prepared_after_change;
    };
    for (const SizeCase c :
         {SizeCase{96, false, true}, SizeCase{80, false, false}, SizeCase{112, false, false},
          SizeCase{144, false, true}, SizeCase{640, true, true}, SizeCase{864, false, false},
          SizeCase{16384, true, true}, SizeCase{16400, false, false}}) {
        SCOPED_TRACE(c.bytes);
        tracker = ObjectMotion{};
        vertex.buffers = {};
        const u64 constants = GuestStart + 0x10000;
        AddConstants(constants, c.bytes, 0x11);
        EXPECT_EQ(Select() != 0, c.prepared_when_new);
        tracker.OnFrameStart();
        Fill(constants, c.bytes, 0x22);
        EXPECT_EQ(Select() != 0, c.prepared_after_change);
        tracker.OnFrameStart();
        // Unchanged since the previous frame: static unless the buffer is large.
        EXPECT_EQ(Select() != 0, c.prepared_when_new);
    }
}

// The constant hash chains XXH3 over the hashed buffers in list order,
// each seeded with the hash so far; other strides are passed over.
TEST_F(ObjectMotionTest, ConstantHashChainsTheSmallBuffers) {
    const u64 first = GuestStart + 0x10000;
    const u64 second = GuestStart + 0x11000;
    AddConstants(first, 96, 0x5A);
    AddConstants(GuestStart + 0x12000, 96, 0x77, 32);
    AddConstants(second, 192, 0xC3);
    for (u32 i = 0; i < 192; ++i) {
        reinterpret_cast<u8*>(second)[i] = static_cast<u8>(i * 7);
    }
    EXPECT_EQ(Select(), 0u);
    const auto* slot =
        tracker.CurrentSignatures().Find({{vertex.pgm_hash, PositionAddress, 0}, {36, 1, 0, 0}});
    ASSERT_NE(slot, nullptr);
    const std::vector<u64> model = RunModel("xxh3 0 " + Hex(reinterpret_cast<void*>(first), 96) +
                                            " " + Hex(reinterpret_cast<void*>(second), 192) + "\n");
    ASSERT_EQ(model.size(), 1u);
    EXPECT_EQ(slot->value, model[0]);
}

// A small buffer that runs past guest memory is passed over, not read: the
// page after the window is unmapped, so a read there would fault.
TEST_F(ObjectMotionTest, ConstantsPastGuestMemoryAreNotRead) {
    const u64 tail = GuestStart + GuestBytes - 48;
    Fill(tail, 48, 0x33);
    AmdGpu::Buffer sharp{};
    sharp.base_address = tail;
    sharp.stride = 16;
    sharp.num_records = 6;
    Shader::BufferResource resource{};
    std::memcpy(resource.sharp_dwords.data(), &sharp, sizeof(sharp));
    resource.kind = Shader::BufferKind::Guest;
    ASSERT_TRUE(vertex.buffers.push_back(resource));
    EXPECT_EQ(Select(), 0u);
    const auto* slot =
        tracker.CurrentSignatures().Find({{vertex.pgm_hash, PositionAddress, 0}, {36, 1, 0, 0}});
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->value, 0u) << "nothing hashed";
}

// The n-th draw of one shape in a frame is matched with the n-th of the
// previous frame: only the second one's constants changed.
TEST_F(ObjectMotionTest, OccurrencesMatchDrawsOfOneShapeAcrossFrames) {
    const u64 first = GuestStart + 0x10000;
    const u64 second = GuestStart + 0x11000;
    const auto draw = [&](u64 constants) {
        vertex.buffers = {};
        AddConstants(constants, 96, reinterpret_cast<u8*>(constants)[0]);
        return Select();
    };
    Fill(first, 96, 1);
    Fill(second, 96, 2);
    EXPECT_EQ(draw(first), 0u);
    EXPECT_EQ(draw(second), 0u);
    tracker.OnFrameStart();
    Fill(second, 96, 3);
    EXPECT_EQ(draw(first), 0u);
    EXPECT_EQ(draw(second), 1u);
    EXPECT_EQ(tracker.skipped_draws, 3u);
    ASSERT_EQ(tracker.prepared.size(), 1u);
    EXPECT_EQ(tracker.prepared[0].program_hash, vertex.pgm_hash);
    EXPECT_EQ(tracker.prepared[0].position_address, PositionAddress);
    EXPECT_EQ(tracker.prepared[0].count, 36u);
    EXPECT_EQ(tracker.prepared[0].vertex_count, 36u);
}

TEST_F(ObjectMotionTest, KeyAndSignatureHashesFollowTheModel) {
    struct KeyCase {
        Motion::IndexRangeCache::Key key;
    };
    const std::vector<Motion::IndexRangeCache::Key> keys{
        {0x10'0000'1000, 6, 2, 0, false},
        {0x10'0000'1000, 6, 4, 0, true},
        {0xFF'FFFF'FFFE, 0xFFFFFFFF, 2, 0x80000000, true},
        {0, 0, 4, 0xFFFFFFFF, false},
    };
    struct SignatureCase {
        u64 program, position, index;
        u32 count, instances, first_instance, occurrence;
    };
    const std::vector<SignatureCase> signatures{
        {1, 2, 3, 4, 5, 6, 7},
        {0xFFFFFFFFFFFFFFFF, 0x10'0008'0000, 0, 36, 1, 0, 0},
        {0x123456789ABCDEF0, 0xFF'FFFF'FFFF, 0x10'0004'0000, 0xFFFFFFFF, 2, 9, 1},
    };
    std::string input;
    for (const auto& k : keys) {
        input += fmt::format("key {} {} {} {} {}\n", k.address, k.count, k.index_size,
                             k.vertex_offset, k.restart ? 1 : 0);
    }
    for (const auto& s : signatures) {
        input += fmt::format("sig {} {} {} {} {} {} {}\n", s.program, s.position, s.index, s.count,
                             s.instances, s.first_instance, s.occurrence);
    }
    const std::vector<u64> model = RunModel(input);
    ASSERT_EQ(model.size(), keys.size() + signatures.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(Motion::IndexRangeCache::KeyHash{}(keys[i]), model[i]) << "key " << i;
    }
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        const auto& s = signatures[i];
        EXPECT_EQ(Motion::SignatureHash(s.program, s.position, s.index, s.count, s.instances,
                                        s.first_instance, s.occurrence),
                  model[keys.size() + i])
            << "signature " << i;
    }
}

class IndexRangeTest : public ObjectMotionTest {
protected:
    void SetUp() override {
        ObjectMotionTest::SetUp();
        // A large buffer prepares every draw: the range step is always reached.
        AddConstants(GuestStart + 0x10000, 640, 0);
    }
    const Motion::Draw& Last() const {
        return tracker.prepared.back();
    }
};

TEST_F(IndexRangeTest, RestartIndicesAreIgnoredOnlyWithRestart) {
    std::vector<u16> indices(6, 0xFFFF);
    std::memcpy(reinterpret_cast<void*>(IndexAddress), indices.data(), 12);
    SetCount(6, 1);
    SetIndexBuffer(IndexAddress, false, true);
    ASSERT_NE(Select(true, 10), 0u);
    EXPECT_EQ(Last().first_vertex, 0u);
    EXPECT_EQ(Last().vertex_count, 0u);
    SetIndexBuffer(IndexAddress, false, false);
    ASSERT_NE(Select(true, 10), 0u);
    EXPECT_EQ(Last().first_vertex, 10u + 0xFFFF);
    EXPECT_EQ(Last().vertex_count, 1u);
    const std::vector<u64> model = RunModel("xxh3 0 " + Hex(indices.data(), 12) + "\n");
    ASSERT_EQ(model.size(), 1u);
    EXPECT_EQ(Last().index_hash, model[0]);
}

// The range from the smallest to the largest index, moved by the vertex
// offset; the index offset moves the first index read.
TEST_F(IndexRangeTest, RangeSpansTheIndicesUsed) {
    const std::vector<u32> indices{9, 40, 7, 0xFFFFFFFF, 12, 100};
    std::memcpy(reinterpret_cast<void*>(IndexAddress), indices.data(), indices.size() * 4);
    SetIndexBuffer(IndexAddress, true, true);
    SetCount(4, 0);
    ASSERT_NE(Select(true, 5, 1), 0u);
    EXPECT_EQ(Last().index_address, IndexAddress + 4);
    EXPECT_EQ(Last().first_vertex, 5u + 7);
    EXPECT_EQ(Last().vertex_count, 40u - 7 + 1);
    EXPECT_EQ(Last().instance_count, 1u);
    // A vertex offset that takes the range out of the signed 32-bit range.
    ASSERT_NE(Select(true, static_cast<u32>(-8), 1), 0u);
    EXPECT_EQ(Last().vertex_count, 0u);
    ASSERT_NE(Select(true, 0x7FFFFFD8, 1), 0u); // + 40 passes 2^31 - 1
    EXPECT_EQ(Last().vertex_count, 0u);
}

// Nothing past the mapped bytes is read: the page after the guest window
// is unmapped, so a read there would fault.
TEST_F(IndexRangeTest, UnmappedOrOutOfRangeIndicesGiveTheUnknownRange) {
    const u64 tail = GuestStart + GuestBytes - 8;
    std::memset(reinterpret_cast<void*>(tail), 1, 8);
    SetIndexBuffer(tail, false, false);
    SetCount(5, 1); // 10 bytes, two past the window
    ASSERT_NE(Select(true), 0u);
    EXPECT_EQ(Last().vertex_count, 0u);
    EXPECT_EQ(Last().index_hash, 0u);
    SetCount(0xFFFFFFF0, 1);
    SetIndexBuffer(IndexAddress, true, false);
    ASSERT_NE(Select(true), 0u);
    EXPECT_EQ(Last().vertex_count, 0u);
    regs->reg_array[Reg::VgtDmaBaseHi] = 0xFF;
    regs->reg_array[Reg::VgtDmaBase] = 0xFFFFFFF0;
    SetCount(6, 1);
    ASSERT_NE(Select(true, 0, 100), 0u); // past 2^40 - 1
    EXPECT_EQ(Last().vertex_count, 0u);
    EXPECT_EQ(tracker.range_misses, 0u);
}

// A range validated 31 frames ago is trusted; at 32 it is scanned again,
// and a change found then is counted.
TEST_F(IndexRangeTest, CachedRangeIsRescannedAfter31Frames) {
    std::vector<u16> indices{3, 4, 5};
    std::memcpy(reinterpret_cast<void*>(IndexAddress), indices.data(), 6);
    SetIndexBuffer(IndexAddress, false, false);
    SetCount(3, 1);
    ASSERT_NE(Select(true), 0u);
    EXPECT_EQ(tracker.range_misses, 1u);
    indices = {3, 4, 8};
    std::memcpy(reinterpret_cast<void*>(IndexAddress), indices.data(), 6);
    for (u32 frame = 1; frame <= 31; ++frame) {
        tracker.OnFrameStart();
    }
    ASSERT_NE(Select(true), 0u);
    EXPECT_EQ(tracker.range_hits, 1u);
    EXPECT_EQ(Last().vertex_count, 3u);
    tracker.OnFrameStart();
    ASSERT_NE(Select(true), 0u);
    EXPECT_EQ(tracker.range_misses, 2u);
    EXPECT_EQ(tracker.ranges_changed, 1u);
    EXPECT_EQ(Last().first_vertex, 3u);
    EXPECT_EQ(Last().vertex_count, 6u);
    EXPECT_EQ(tracker.index_ranges.Size(), 1u);
}

TEST(ObjectMotionTracker, PreparesAtMost8192DrawsAFrameAndNoneWithBit29) {
    ObjectMotion tracker;
    const Motion::Draw draw{};
    for (u32 i = 1; i <= ObjectMotion::MaxDrawsPerFrame; ++i) {
        ASSERT_EQ(tracker.PrepareDraw(draw), i);
    }
    EXPECT_EQ(tracker.PrepareDraw(draw), 0u);
    tracker.OnFrameStart();
    EXPECT_EQ(tracker.PrepareDraw(draw), 1u);
    {
        ZyrnTest::DisabledOptimizations bits{
            Core::OptimizationMask(Core::DisabledOptimization::ObjectMotion)};
        EXPECT_EQ(tracker.PrepareDraw(draw), 0u);
    }
    tracker.enabled = false;
    EXPECT_EQ(tracker.PrepareDraw(draw), 0u);
    // A reset empties the frame's tables and advances the serial by 2.
    const u64 serial = tracker.serial;
    tracker.Reset();
    EXPECT_EQ(tracker.serial, serial + 2);
    EXPECT_EQ(tracker.draw_count, 0u);
}

class ObjectMotionAllChild : public ObjectMotionTest {};

// Static draws are prepared too; the scan still runs (its hash is not
// stored: the change test is skipped).
TEST_F(ObjectMotionAllChild, EveryEligibleDrawIsPrepared) {
    ZYRN_CHILD_ONLY();
    AddConstants(GuestStart + 0x10000, 96, 1);
    EXPECT_EQ(Select(), 1u);
    tracker.OnFrameStart();
    EXPECT_EQ(Select(), 1u);
    EXPECT_EQ(tracker.skipped_draws, 0u);
    EXPECT_EQ(tracker.CurrentSignatures().Count(), 0u);
}

TEST(ObjectMotionAll, SwitchPreparesEveryDraw) {
    for (const char* value : {"1", "0"}) {
        const ZyrnTest::ChildResult result =
            ZyrnTest::RunTestInChild("ObjectMotionAllChild.EveryEligibleDrawIsPrepared",
                                     {{"ZYRN_OBJECT_MOTION_ALL", value}});
        EXPECT_EQ(result.exit_code == 0, value[0] == '1') << value << "\n" << result.output;
    }
}

} // namespace vk_object_motion_test
