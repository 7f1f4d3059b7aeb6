// Object motion on lavapipe under validation: which draws are still or
// moving (the constant scan, the still test across frames, the index-range
// cache) over guest memory of the stand-in engine, with a Python model of the
// hashes beside it; the records PrepareDraw writes into the mapped record
// buffer; frame starts, resets and the record slots' ticks; the image's
// attachment and read; the statistics line; the construction outcomes in
// child processes; and the allocations of a steady state.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/zyrn_stats.h"
#include "disabled_optimizations.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/motion_vectors.h"
#include "shim/zyrn_settings.h"
#include "support/allocation_counter.h"
#include "support/child_process.h"
#include "support/tree_paths.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_command_count.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace vk_object_motion_test {

using Vulkan::ObjectMotion;
using ZyrnTest::DisabledOptimizations;
namespace Motion = Vulkan::Motion;
namespace Reg = Vulkan::Reg;
using Barriers = ZyrnTest::CommandCount<&vk::DispatchLoaderDynamic::vkCmdPipelineBarrier2>;

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 1ull << 20;
constexpr u64 IndexAddress = GuestStart + 0x40000;
constexpr u64 VbHash = 0x7B7B;
constexpr u32 Capacity = ObjectMotion::VertexCapacity;
constexpr u32 SlotRecords = ObjectMotion::MaxDrawsPerFrame;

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

Motion::Draw MovingDraw(u32 vertices, u32 instances = 1, u64 vs_hash = 1) {
    return {.vs_hash = vs_hash,
            .vb_hash = VbHash,
            .index_address = 0,
            .index_hash = 0,
            .index_count = vertices,
            .instance_count = instances,
            .first_instance = 0,
            .first_vertex = 0,
            .vertex_count = vertices};
}

class ObjectMotionTest : public ZyrnTest::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        StandinEngine::InstallFaultHandler();
        ASSERT_TRUE(StandinEngine::MapGuest(GuestStart, GuestBytes, true));
        regs = std::make_unique<AmdGpu::Regs>();
        vertex.pgm_hash = 0x5EED;
        SetCount(36, 1);
        MakeTracker(false);
        ASSERT_TRUE(tracker->enabled) << Log();
    }
    void TearDown() override {
        scheduler->Finish();
        tracker.reset();
        scheduler.reset();
        StandinEngine::UnmapAllGuest();
        VulkanInstanceTest::TearDown();
    }

    // A tracker on a new scheduler; `deferred` gives the scheduler its
    // recorder thread.
    void MakeTracker(bool deferred) {
        if (scheduler) {
            scheduler->Finish();
        }
        tracker.reset();
        scheduler = std::make_unique<Vulkan::Scheduler>(GetInstance(), deferred);
        tracker = std::make_unique<ObjectMotion>(GetInstance(), *scheduler);
    }

    void SetCount(u32 count, u32 instances) {
        regs->reg_array[Reg::VgtNumIndices] = count;
        regs->reg_array[Reg::VgtNumInstances] = instances;
    }
    // A stride-16 constant buffer of `bytes` bytes at `address` filled with `fill`.
    void AddConstants(u64 address, u32 bytes, u8 fill, u32 stride = 16) {
        AddConstants(vertex, address, bytes, fill, stride);
    }
    static void AddConstants(Shader::Info& info, u64 address, u32 bytes, u8 fill,
                             u32 stride = 16) {
        Fill(address, bytes, fill);
        AmdGpu::Buffer sharp{};
        sharp.base_address = address;
        sharp.stride = stride;
        sharp.num_records = bytes / stride;
        Shader::BufferResource resource{};
        std::memcpy(resource.sharp_dwords.data(), &sharp, sizeof(sharp));
        resource.kind = Shader::BufferKind::Guest;
        ASSERT_TRUE(info.buffers.push_back(resource));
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
        return Select(vertex, indexed, vertex_offset, index_offset);
    }
    u32 Select(const Shader::Info& info, bool indexed, u32 vertex_offset, u32 index_offset) {
        return Motion::SelectDraw(*tracker, Motion::SelectInput{
                                                .regs = *regs,
                                                .vertex = info,
                                                .vertex_offset = vertex_offset,
                                                .first_instance = 0,
                                                .vb_hash = VbHash,
                                                .index_offset = index_offset,
                                                .indexed = indexed,
                                            });
    }
    const Motion::DrawParams& Record(u32 index) const {
        return tracker->records[index];
    }
    // The still key of the fixture's non-indexed draw.
    Motion::StillKey StillKey(u32 occurrence = 0) const {
        return {vertex.pgm_hash, VbHash, 0, 36, 1, 0, occurrence};
    }

    std::unique_ptr<AmdGpu::Regs> regs;
    Shader::Info vertex{};
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<ObjectMotion> tracker;
};

// A small buffer of 6 records (or a multiple of 3 records) is hashed, so a
// change of its contents moves the draw; 5 or 7 records and the 864-byte
// camera block are not; 640 bytes and more move the draw at once.
TEST_F(ObjectMotionTest, ConstantBufferSizesDecideScanAndMotion) {
    struct SizeCase {
        u32 bytes;
        bool moving_when_new;
        bool moving_after_change;
    };
    for (const SizeCase c :
         {SizeCase{96, false, true}, SizeCase{80, false, false}, SizeCase{112, false, false},
          SizeCase{144, false, true}, SizeCase{640, true, true}, SizeCase{864, false, false},
          SizeCase{16384, true, true}, SizeCase{16400, false, false}}) {
        SCOPED_TRACE(c.bytes);
        tracker->Reset();
        vertex.buffers = {};
        const u64 constants = GuestStart + 0x10000;
        AddConstants(constants, c.bytes, 0x11);
        EXPECT_EQ(Select() != 0, c.moving_when_new);
        tracker->OnFrameStart();
        Fill(constants, c.bytes, 0x22);
        EXPECT_EQ(Select() != 0, c.moving_after_change);
        tracker->OnFrameStart();
        // Unchanged since the previous frame: still unless the buffer is large.
        EXPECT_EQ(Select() != 0, c.moving_when_new);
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
    const auto* entry = tracker->CurrentSignatures().Find(StillKey());
    ASSERT_NE(entry, nullptr);
    const std::vector<u64> model = RunModel("xxh3 0 " + Hex(reinterpret_cast<void*>(first), 96) +
                                            " " + Hex(reinterpret_cast<void*>(second), 192) + "\n");
    ASSERT_EQ(model.size(), 1u);
    EXPECT_EQ(entry->value, model[0]);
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
    const auto* entry = tracker->CurrentSignatures().Find(StillKey());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value, 0u) << "nothing hashed";
}

// A draw seen for the first time is still; moving in the next frame it stores
// its positions (mode 1); from the frame after it also reads the previous
// frame's (mode 3). Of two draws of one shape in a frame, each is matched with
// the same one of the previous frame: only the second one's constants change.
TEST_F(ObjectMotionTest, MovingDrawsGainHistoryFromTheSameDrawOfThePreviousFrame) {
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
    EXPECT_EQ(tracker->draw_stats.still, 2u);

    tracker->OnFrameStart();
    Fill(second, 96, 3);
    EXPECT_EQ(draw(first), 0u);
    const u32 moved = draw(second);
    ASSERT_EQ(moved, SlotRecords + 1) << "frame 1's slot, its first record";
    const Motion::DrawParams stored = Record(moved);
    EXPECT_EQ(stored.mode, Motion::StoreCurrent);
    EXPECT_EQ(stored.store_base, Capacity + 1) << "odd frames write the upper half";
    EXPECT_EQ(stored.history_base, 0u);
    EXPECT_EQ(stored.vertex_count, 36u);
    EXPECT_EQ(stored.instance_count, 1u);

    tracker->OnFrameStart();
    Fill(second, 96, 4);
    EXPECT_EQ(draw(first), 0u);
    const u32 again = draw(second);
    ASSERT_EQ(again, 2 * SlotRecords + 1);
    EXPECT_EQ(Record(again).mode, Motion::StoreCurrent | Motion::ReadPrevious);
    EXPECT_EQ(Record(again).history_base, stored.store_base);
    EXPECT_EQ(Record(again).store_base, 1u);
    EXPECT_EQ(tracker->draw_stats.still, 4u);
    EXPECT_EQ(tracker->draw_stats.with_history, 1u);
    EXPECT_EQ(tracker->draw_stats.unmatched, 1u);
}

TEST_F(ObjectMotionTest, KeyHashesFollowTheModel) {
    const std::vector<Motion::IndexRangeCache::Key> keys{
        {0x10'0000'1000, 6, 2, 0, false},
        {0x10'0000'1000, 6, 4, 0, true},
        {0xFF'FFFF'FFFE, 0xFFFFFFFF, 2, 0x80000000, true},
        {0, 0, 4, 0xFFFFFFFF, false},
    };
    const std::vector<Motion::CaptureKey> captures{
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
        {{0xFFFFFFFFFFFFFFFF, 0x10'0008'0000, 0, 0, 36, 1, 0, 0, 36}, 0},
        {{0x123456789ABCDEF0, 0xFF'FFFF'FFFF, 0x10'0004'0000, 0xABCD, 0xFFFFFFFF, 2, 9, 7, 40},
         0xFFFFFFFF},
    };
    const std::vector<Motion::StillKey> stills{
        {1, 2, 3, 4, 5, 6, 7},
        {0x123456789ABCDEF0, 0xFFFFFFFFFFFFFFFF, 0, 36, 1, 0xFFFFFFFF, 0},
    };
    std::string input;
    for (const auto& k : keys) {
        input += fmt::format("key {} {} {} {} {}\n", k.address, k.count, k.index_size,
                             k.vertex_offset, k.restart ? 1 : 0);
    }
    for (const auto& c : captures) {
        const Motion::Draw& d = c.draw;
        input += fmt::format("fold {} {} {} {} {} {} {} {} {} {}\n", d.vs_hash, d.vb_hash,
                             d.index_address, d.index_hash, d.index_count, d.instance_count,
                             d.first_instance, d.first_vertex, d.vertex_count, c.occurrence);
    }
    for (const auto& s : stills) {
        input += fmt::format("fold {} {} {} {} {} {} {}\n", s.vs_hash, s.vb_hash, s.index_address,
                             s.index_count, s.instance_count, s.first_instance, s.occurrence);
    }
    const std::vector<u64> model = RunModel(input);
    ASSERT_EQ(model.size(), keys.size() + captures.size() + stills.size());
    auto answer = model.begin();
    for (const auto& k : keys) {
        EXPECT_EQ(Motion::IndexRangeCache::KeyHash{}(k), *answer++) << "key " << k.address;
    }
    for (const auto& c : captures) {
        EXPECT_EQ(c.Hash(), *answer++) << "capture " << c.draw.vs_hash;
    }
    for (const auto& s : stills) {
        EXPECT_EQ(s.Hash(), *answer++) << "still " << s.vs_hash;
    }
}

class IndexRangeTest : public ObjectMotionTest {
protected:
    void SetUp() override {
        ObjectMotionTest::SetUp();
        // A large buffer moves every draw: the range step is always reached.
        AddConstants(GuestStart + 0x10000, 640, 0);
    }
    // The draw's record, which must exist.
    Motion::DrawParams Moved(bool indexed, u32 vertex_offset = 0, u32 index_offset = 0) {
        const u32 index = Select(indexed, vertex_offset, index_offset);
        EXPECT_NE(index, 0u);
        return Record(index);
    }
    // The draw's record index, 0 for none.
    const Motion::IndexRangeCache::Entry& Range(u64 address, u32 count, bool wide, u32 offset,
                                                bool restart) {
        return tracker->index_ranges.Find({address, count, wide ? 4u : 2u, offset, restart});
    }
};

TEST_F(IndexRangeTest, RestartIndicesAreIgnoredOnlyWithRestart) {
    std::vector<u16> indices(6, 0xFFFF);
    std::memcpy(reinterpret_cast<void*>(IndexAddress), indices.data(), 12);
    SetCount(6, 1);
    SetIndexBuffer(IndexAddress, false, true);
    // No index left: the vertex range is unknown and the draw invalid.
    EXPECT_EQ(Select(true, 10), 0u);
    EXPECT_EQ(tracker->draw_stats.invalid, 1u);
    EXPECT_TRUE(Range(IndexAddress, 6, false, 10, true).valid);
    EXPECT_EQ(Range(IndexAddress, 6, false, 10, true).vertex_count, 0u);
    SetIndexBuffer(IndexAddress, false, false);
    const Motion::DrawParams params = Moved(true, 10);
    EXPECT_EQ(params.first_vertex, 10u + 0xFFFF);
    EXPECT_EQ(params.vertex_count, 1u);
    const std::vector<u64> model = RunModel("xxh3 0 " + Hex(indices.data(), 12) + "\n");
    ASSERT_EQ(model.size(), 1u);
    EXPECT_EQ(Range(IndexAddress, 6, false, 10, false).content_hash, model[0]);
}

// The range from the smallest to the largest index, moved by the vertex
// offset; the index offset moves the first index read.
TEST_F(IndexRangeTest, RangeSpansTheIndicesUsed) {
    const std::vector<u32> indices{9, 40, 7, 0xFFFFFFFF, 12, 100};
    std::memcpy(reinterpret_cast<void*>(IndexAddress), indices.data(), indices.size() * 4);
    SetIndexBuffer(IndexAddress, true, true);
    SetCount(4, 0);
    const Motion::DrawParams params = Moved(true, 5, 1);
    EXPECT_EQ(params.first_vertex, 5u + 7);
    EXPECT_EQ(params.vertex_count, 40u - 7 + 1);
    EXPECT_EQ(params.instance_count, 1u);
    EXPECT_TRUE(Range(IndexAddress + 4, 4, true, 5, true).valid);
    // Vertex offsets that take the range out of the signed 32-bit range.
    for (const u32 offset : {static_cast<u32>(-8), 0x7FFFFFD8u /* + 40 passes 2^31 - 1 */}) {
        EXPECT_EQ(Select(true, offset, 1), 0u) << offset;
        EXPECT_EQ(Range(IndexAddress + 4, 4, true, offset, true).vertex_count, 0u);
    }
}

// Nothing past the mapped bytes is read: the page after the guest window
// is unmapped, so a read there would fault.
TEST_F(IndexRangeTest, UnmappedOrOutOfRangeIndicesAreNotRead) {
    const u64 tail = GuestStart + GuestBytes - 8;
    std::memset(reinterpret_cast<void*>(tail), 1, 8);
    SetIndexBuffer(tail, false, false);
    SetCount(5, 1); // 10 bytes, two past the window
    EXPECT_EQ(Select(true), 0u);
    SetCount(0xFFFFFFF0, 1);
    SetIndexBuffer(IndexAddress, true, false);
    EXPECT_EQ(Select(true), 0u);
    regs->reg_array[Reg::VgtDmaBaseHi] = 0xFF;
    regs->reg_array[Reg::VgtDmaBase] = 0xFFFFFFF0;
    SetCount(6, 1);
    EXPECT_EQ(Select(true, 0, 100), 0u); // past 2^40 - 1
    EXPECT_EQ(tracker->draw_stats.invalid, 3u);
    EXPECT_EQ(tracker->range_stats.scanned, 0u);
    EXPECT_EQ(tracker->index_ranges.Size(), 0u);
}

// A range validated 31 frames ago is trusted; at 32 it is scanned again,
// and a change found then is counted.
TEST_F(IndexRangeTest, CachedRangeIsRescannedAfter31Frames) {
    std::vector<u16> indices{3, 4, 5};
    std::memcpy(reinterpret_cast<void*>(IndexAddress), indices.data(), 6);
    SetIndexBuffer(IndexAddress, false, false);
    SetCount(3, 1);
    Moved(true);
    EXPECT_EQ(tracker->range_stats.scanned, 1u);
    indices = {3, 4, 8};
    std::memcpy(reinterpret_cast<void*>(IndexAddress), indices.data(), 6);
    for (u32 frame = 1; frame <= 31; ++frame) {
        tracker->OnFrameStart();
    }
    EXPECT_EQ(Moved(true).vertex_count, 3u);
    EXPECT_EQ(tracker->range_stats.reused, 1u);
    tracker->OnFrameStart();
    const Motion::DrawParams rescanned = Moved(true);
    EXPECT_EQ(tracker->range_stats.scanned, 2u);
    EXPECT_EQ(tracker->range_stats.changed, 1u);
    EXPECT_EQ(rescanned.first_vertex, 3u);
    EXPECT_EQ(rescanned.vertex_count, 6u);
    EXPECT_EQ(tracker->index_ranges.Size(), 1u);
}

// Every 600 frames the ranges unused for more than 600 frames go.
TEST_F(ObjectMotionTest, IndexRangesUnusedFor600FramesArePurged) {
    for (const u64 used : {0, 599, 600, 1199}) {
        tracker->index_ranges.Find({IndexAddress + used, 3, 2, 0, false}).used_frame = used;
    }
    tracker->frame = 1198;
    tracker->OnFrameStart();
    EXPECT_EQ(tracker->index_ranges.Size(), 4u) << "frame 1199 purges nothing";
    tracker->OnFrameStart();
    EXPECT_EQ(tracker->frame, 1200u);
    EXPECT_EQ(tracker->index_ranges.Size(), 2u);
    for (const u64 used : {600, 1199}) {
        EXPECT_EQ(tracker->index_ranges.Find({IndexAddress + used, 3, 2, 0, false}).used_frame,
                  used);
    }
}

// Records count from 1 in each frame's slot of 8192; positions from 1 in
// the half the frame writes; two identical draws are told apart by their
// occurrence and each finds its own history.
TEST_F(ObjectMotionTest, RecordsFollowSlotsHalvesAndOccurrences) {
    const Motion::Draw draw = MovingDraw(10, 2);
    ASSERT_EQ(tracker->PrepareDraw(draw), 1u);
    ASSERT_EQ(tracker->PrepareDraw(draw), 2u);
    EXPECT_EQ(Record(1).store_base, 1u);
    EXPECT_EQ(Record(2).store_base, 21u) << "after 10 vertices of 2 instances";
    EXPECT_EQ(Record(2).mode, Motion::StoreCurrent);
    EXPECT_EQ(tracker->vertices_used, 40u);
    EXPECT_EQ(Record(0).mode, 0u) << "record 0 stays empty";

    tracker->OnFrameStart();
    const Motion::Draw other = MovingDraw(5, 1, 2);
    ASSERT_EQ(tracker->PrepareDraw(other), SlotRecords + 1);
    EXPECT_EQ(Record(SlotRecords + 1).store_base, Capacity + 1);
    ASSERT_EQ(tracker->PrepareDraw(draw), SlotRecords + 2);
    ASSERT_EQ(tracker->PrepareDraw(draw), SlotRecords + 3);
    const Motion::DrawParams& first = Record(SlotRecords + 2);
    const Motion::DrawParams& second = Record(SlotRecords + 3);
    EXPECT_EQ(first.mode, Motion::StoreCurrent | Motion::ReadPrevious);
    EXPECT_EQ(first.history_base, 1u);
    EXPECT_EQ(first.store_base, Capacity + 6);
    EXPECT_EQ(second.history_base, 21u);
    EXPECT_EQ(second.store_base, Capacity + 26);
    EXPECT_EQ(first.vertex_count, 10u);
    EXPECT_EQ(first.instance_count, 2u);
    EXPECT_EQ(first.reserved, 0u);
}

// Draws that do not fit the half's vertices left are skipped, but still read
// their history when they have one.
TEST_F(ObjectMotionTest, DrawsBeyondTheCapacityReadHistoryOnly) {
    const Motion::Draw large = MovingDraw(3'000'000, 1, 1);
    const Motion::Draw medium = MovingDraw(2'000'000, 1, 2);
    const u32 medium_first = tracker->PrepareDraw(medium);
    ASSERT_NE(medium_first, 0u);
    EXPECT_EQ(tracker->PrepareDraw(large), 0u) << "3000000 do not fit after 2000000, no history";
    EXPECT_EQ(tracker->draw_stats.capacity_skips, 1u);

    tracker->OnFrameStart();
    const u32 large_index = tracker->PrepareDraw(large);
    ASSERT_NE(large_index, 0u);
    EXPECT_EQ(Record(large_index).mode, Motion::StoreCurrent);
    const u32 medium_index = tracker->PrepareDraw(medium);
    ASSERT_NE(medium_index, 0u);
    EXPECT_EQ(Record(medium_index).mode, Motion::ReadPrevious);
    EXPECT_EQ(Record(medium_index).store_base, 0u);
    EXPECT_EQ(Record(medium_index).history_base, Record(medium_first).store_base);
    EXPECT_EQ(tracker->vertices_used, 3'000'000u);
    EXPECT_EQ(tracker->draw_stats.capacity_skips, 2u);
    EXPECT_EQ(tracker->draw_stats.stored, 2u);
}

// The 8193rd draw of a frame gets no record and is not counted; neither are
// draws while bit 29 is set or object motion is off.
TEST_F(ObjectMotionTest, RecordsEndAt8192AFrameAndWithBit29) {
    const Motion::Draw draw = MovingDraw(1);
    for (u32 i = 1; i <= SlotRecords; ++i) {
        ASSERT_EQ(tracker->PrepareDraw(draw), i);
    }
    EXPECT_EQ(tracker->PrepareDraw(draw), 0u);
    EXPECT_EQ(tracker->draw_stats.draws, u64{SlotRecords});
    tracker->OnFrameStart();
    EXPECT_EQ(tracker->PrepareDraw(draw), SlotRecords + 1);
    {
        const DisabledOptimizations bits{
            Core::OptimizationMask(Core::DisabledOptimization::ObjectMotion)};
        EXPECT_EQ(tracker->PrepareDraw(draw), 0u);
    }
    tracker->enabled = false;
    EXPECT_EQ(tracker->PrepareDraw(draw), 0u);
    EXPECT_EQ(tracker->draw_stats.draws, u64{SlotRecords} + 1);
}

// The game's counts are checked in 64 bits: invalid draws get no record.
TEST_F(ObjectMotionTest, InvalidDrawsGetNoRecord) {
    struct Case {
        u32 first_vertex, vertex_count, first_instance, instance_count;
        bool valid;
    };
    const Case cases[]{
        {0, 0, 0, 1, false},
        {0, 3, 0, 0, false},
        {0x7FFFFFFF, 1, 0, 1, true},
        {0x7FFFFFFF, 2, 0, 1, false},
        {2, 0x7FFFFFFF, 0, 1, false},
        {0, 1, 0xFFFFFFFE, 1, true},
        {0, 1, 0xFFFFFFFF, 1, false},
        {0, 1, 2, 0xFFFFFFFE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {} {}", c.first_vertex, c.vertex_count, c.first_instance,
                                 c.instance_count));
        Motion::Draw draw = MovingDraw(c.vertex_count, c.instance_count);
        draw.first_vertex = c.first_vertex;
        draw.first_instance = c.first_instance;
        const u64 invalid = tracker->draw_stats.invalid;
        const u32 index = tracker->PrepareDraw(draw);
        EXPECT_EQ(index != 0, c.valid);
        EXPECT_EQ(tracker->draw_stats.invalid, invalid + (c.valid ? 0 : 1));
        if (c.valid) {
            EXPECT_EQ(Record(index).first_vertex, c.first_vertex);
            EXPECT_EQ(Record(index).first_instance, c.first_instance);
        }
    }
}

// A reset forgets all history and the vertices used, but keeps the half the
// frame writes, the frame and its records.
TEST_F(ObjectMotionTest, ResetForgetsHistoryAndKeepsTheHalf) {
    const Motion::Draw draw = MovingDraw(4);
    tracker->PrepareDraw(draw);
    tracker->OnFrameStart();
    tracker->PrepareDraw(draw);
    const u64 serial = tracker->serial;
    tracker->Reset();
    EXPECT_EQ(tracker->serial, serial + 2);
    EXPECT_EQ(tracker->vertices_used, 0u);
    EXPECT_EQ(tracker->draw_count, 1u);
    EXPECT_EQ(tracker->frame, 1u);
    tracker->OnFrameStart();
    const u32 index = tracker->PrepareDraw(draw);
    ASSERT_NE(index, 0u);
    EXPECT_EQ(Record(index).mode, Motion::StoreCurrent) << "no history after the reset";
    EXPECT_EQ(Record(index).history_base, 0u);
    EXPECT_EQ(Record(index).store_base, 1u) << "frame 2 writes the lower half";
}

// A slot's records of four frames ago are rewritten only once the GPU has
// passed the work that read them; no frame start waits otherwise.
TEST_F(ObjectMotionTest, SlotRecordsWaitForTheirTickBeforeReuse) {
    ASSERT_EQ(tracker->PrepareDraw(MovingDraw(3)), 1u);
    const u64 tick = scheduler->CurrentTick();
    EXPECT_EQ(tracker->slot_ticks[0], tick);
    for (int frame = 1; frame < 4; ++frame) {
        tracker->OnFrameStart();
    }
    EXPECT_EQ(scheduler->CurrentTick(), tick) << "nothing submitted, nothing waited for";
    EXPECT_FALSE(scheduler->IsFree(tick));
    tracker->OnFrameStart();
    EXPECT_TRUE(scheduler->IsFree(tick));
    EXPECT_EQ(tracker->slot_ticks[0], 0u);
    EXPECT_EQ(tracker->PrepareDraw(MovingDraw(3)), 1u) << "slot 0 again";
}

// The frame start's barrier follows the scheduler's recording rule: at once
// when recording directly, at once after the recorder drained with bit 4,
// else deferred into the chunk until the recorder replays it.
TEST_F(ObjectMotionTest, FrameStartBarrierTakesEachRecordingRoad) {
    {
        const Barriers barriers;
        tracker->OnFrameStart();
        EXPECT_EQ(barriers.Value(), 1u) << "direct";
    }
    MakeTracker(true);
    ASSERT_TRUE(tracker->enabled);
    ASSERT_FALSE(scheduler->IsRecordingDirect()) << "needs the recorder thread";
    {
        const Barriers barriers;
        tracker->OnFrameStart();
        EXPECT_EQ(barriers.Value(), 0u) << "deferred";
        scheduler->SyncRecording();
        EXPECT_EQ(barriers.Value(), 1u);
    }
    {
        const DisabledOptimizations bit4{
            Core::OptimizationMask(Core::DisabledOptimization::DeferredRecording)};
        const Barriers barriers;
        tracker->OnFrameStart();
        EXPECT_EQ(barriers.Value(), 1u) << "bit 4";
        EXPECT_TRUE(scheduler->IsRecordingDirect());
    }
    scheduler->Finish();
}

// Before any Attach the read gets a 1 x 1 image, not written; the frame's
// first Attach clears the image, later ones load it, and only a pass after a
// read needs another barrier. The read never resizes the image.
TEST_F(ObjectMotionTest, AttachClearsOnceAFrameAndReadReportsWhatWasWritten) {
    bool valid = true;
    EXPECT_TRUE(tracker->PrepareRead(scheduler->CommandBuffer(), 64, 32, valid));
    EXPECT_FALSE(valid);
    EXPECT_EQ(tracker->image_width, 1u);
    EXPECT_EQ(tracker->image_height, 1u);

    Vulkan::RenderState state{};
    state.num_color_attachments = 1;
    const auto attach = [&] {
        const Barriers barriers;
        tracker->Attach(state, 64, 32);
        return barriers.Value();
    };
    EXPECT_EQ(attach(), 1u);
    const Vulkan::RenderState::ColorAttachment& slot = state.color_attachments[7];
    EXPECT_EQ(slot.image_view, *tracker->image_view);
    EXPECT_EQ(slot.image_layout, static_cast<u32>(vk::ImageLayout::eColorAttachmentOptimal));
    EXPECT_EQ(slot.clear, 1u);
    EXPECT_EQ(state.num_color_attachments, 8u);
    EXPECT_EQ(tracker->image_width, 64u);
    EXPECT_EQ(tracker->image_height, 32u);
    EXPECT_EQ(attach(), 0u);
    EXPECT_EQ(slot.clear, 0u) << "the second pass loads";

    const vk::ImageView view = tracker->PrepareRead(scheduler->CommandBuffer(), 64, 32, valid);
    EXPECT_EQ(view, *tracker->image_view);
    EXPECT_TRUE(valid);
    EXPECT_EQ(tracker->image_layout, vk::ImageLayout::eGeneral);
    tracker->PrepareRead(scheduler->CommandBuffer(), 32, 32, valid);
    EXPECT_FALSE(valid) << "another size";
    EXPECT_EQ(tracker->image_width, 64u);
    EXPECT_EQ(attach(), 1u) << "back from the read";
    EXPECT_EQ(slot.clear, 0u);

    tracker->OnFrameStart();
    tracker->PrepareRead(scheduler->CommandBuffer(), 64, 32, valid);
    EXPECT_FALSE(valid) << "not written this frame";
    EXPECT_EQ(attach(), 1u);
    EXPECT_EQ(slot.clear, 1u);
    scheduler->Finish();
}

// With frame statistics on, the frame start of every 600th frame prints the
// counters of the frames since and zeroes them.
TEST_F(ObjectMotionTest, StatisticsLineEvery600Frames) {
    const bool saved = ZyrnStats::enabled;
    ZyrnStats::enabled = true;
    const Motion::Draw draw = MovingDraw(3);
    tracker->OnFrameStart(); // frame 0 had no draws: no line
    for (int frame = 1; frame <= 600; ++frame) {
        ASSERT_NE(tracker->PrepareDraw(draw), 0u);
        tracker->OnFrameStart();
    }
    ZyrnStats::enabled = saved;
    const std::string line =
        "Object motion: 600 draws, 600 stored, 599 with history, 1 unmatched, 0 capacity skips, "
        "0 invalid, 0 still (600 frames); last frame 3/4194304 vertices; index ranges 0 "
        "reused, 0 scanned (0 found changed), 0 cached\n";
    const std::string log = Log();
    const std::size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("Object motion: ", at + 1), std::string::npos) << "once";
    EXPECT_EQ(tracker->draw_stats.draws, 0u);
    EXPECT_EQ(tracker->draw_stats.with_history, 0u);
}

// A thousand classified draws a frame (moving at once, moving by changed
// constants, still; indexed and not) allocate nothing on the recording
// thread once the tables and the index-range cache have grown. The
// scheduler defers its commands, so the driver's own work is the recorder's.
TEST_F(ObjectMotionTest, SteadyStateAllocatesNothing) {
    if (!ZyrnBench::CountingAllocations()) {
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";
    }
    {
        // The counter sees this thread's allocations.
        void* (*volatile allocate)(std::size_t) = std::malloc;
        const u64 before = ZyrnBench::ThreadAllocations();
        std::free(allocate(64));
        ASSERT_EQ(ZyrnBench::ThreadAllocations(), before + 1);
    }
    MakeTracker(true);
    ASSERT_TRUE(tracker->enabled);
    constexpr u64 Large = GuestStart + 0x10000;
    constexpr u64 Changing = GuestStart + 0x11000;
    constexpr u64 Unchanged = GuestStart + 0x12000;
    std::array<Shader::Info, 3> kinds{};
    AddConstants(kinds[0], Large, 640, 1);
    AddConstants(kinds[1], Changing, 96, 2);
    AddConstants(kinds[2], Unchanged, 96, 3);
    for (u32 i = 0; i < kinds.size(); ++i) {
        kinds[i].pgm_hash = 0x100 + i;
    }
    auto* indices = reinterpret_cast<u16*>(IndexAddress);
    for (u32 i = 0; i < 2048; ++i) {
        indices[i] = static_cast<u16>((i * 37) % 512);
    }
    SetIndexBuffer(IndexAddress, false, false);
    const auto frame = [&](u32 number) {
        Fill(Changing, 96, static_cast<u8>(number));
        const u64 before = ZyrnBench::ThreadAllocations();
        tracker->OnFrameStart();
        for (u32 i = 0; i < 1000; ++i) {
            SetCount(3 + i % 5, 1 + i % 2);
            Select(kinds[i % 3], i % 2 == 0, i % 4, i % 500);
        }
        const u64 allocations = ZyrnBench::ThreadAllocations() - before;
        scheduler->Finish();
        return allocations;
    };
    for (u32 number = 0; number < 5; ++number) {
        frame(number);
    }
    const ObjectMotion::DrawCounters warm = tracker->draw_stats;
    u64 allocations = 0;
    for (u32 number = 5; number < 105; ++number) {
        allocations += frame(number);
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(tracker->draw_stats.stored, warm.stored + 100 * 600) << "two thirds moving";
    EXPECT_GT(tracker->draw_stats.still, warm.still + 100 * 300);
    EXPECT_GT(tracker->range_stats.reused, 0u);
}

class ObjectMotionAllChild : public ObjectMotionTest {};

// Still draws move too; the scan still runs (its hash is not stored: the
// still test is skipped).
TEST_F(ObjectMotionAllChild, EveryEligibleDrawMoves) {
    ZYRN_CHILD_ONLY();
    AddConstants(GuestStart + 0x10000, 96, 1);
    EXPECT_EQ(Select(), 1u);
    tracker->OnFrameStart();
    EXPECT_EQ(Select(), SlotRecords + 1);
    EXPECT_EQ(Record(SlotRecords + 1).mode, Motion::StoreCurrent | Motion::ReadPrevious);
    EXPECT_EQ(tracker->draw_stats.still, 0u);
    EXPECT_EQ(tracker->CurrentSignatures().Count(), 0u);
}

TEST(ObjectMotionAll, SwitchMovesEveryDraw) {
    for (const char* value : {"1", "0"}) {
        const ZyrnTest::ChildResult result =
            ZyrnTest::RunTestInChild("ObjectMotionAllChild.EveryEligibleDrawMoves",
                                     {{"ZYRN_OBJECT_MOTION_ALL", value}});
        EXPECT_EQ(result.exit_code == 0, value[0] == '1') << value << "\n" << result.output;
    }
}

class ObjectMotionConstructionChild : public ZyrnTest::VulkanInstanceTest {};

// The settings from the environment, then one tracker: its line, whether it
// is on, and the addresses it publishes while it lives.
TEST_F(ObjectMotionConstructionChild, Construct) {
    ZYRN_CHILD_ONLY();
    ZyrnSettings::Load();
    const std::string expected = std::getenv("EXPECTED_LINE");
    const bool on = expected.find(": on ") != std::string::npos;
    {
        Vulkan::Scheduler scheduler{GetInstance(), false};
        const ObjectMotion tracker{GetInstance(), scheduler};
        EXPECT_EQ(tracker.enabled, on);
        const std::string log = Log();
        EXPECT_NE(log.find(expected + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Object motion: "), log.rfind("Object motion: ")) << "one line";
        EXPECT_EQ(Shader::MotionVectors::params_address.load(),
                  on ? tracker.record_buffer.DeviceAddress() : 0);
        EXPECT_EQ(Shader::MotionVectors::positions_address.load(),
                  on ? tracker.positions_buffer.DeviceAddress() : 0);
        if (on) {
            EXPECT_NE(tracker.positions_buffer.DeviceAddress(), 0u);
            EXPECT_EQ(tracker.records[0].mode, 0u);
        }
    }
    EXPECT_EQ(Shader::MotionVectors::params_address.load(), 0u) << "withdrawn";
    EXPECT_EQ(Shader::MotionVectors::positions_address.load(), 0u);
}

TEST(ObjectMotionConstruction, EachOutcomeHasItsLine) {
    const std::string off = "Object motion: off (enable in menu or ZYRN_OBJECT_MOTION=1)";
    struct Case {
        const char* what;
        ZyrnTest::EnvChanges env;
        std::string line;
    };
    const Case cases[]{
        {"on", {}, "Object motion: on (4194304 vertices per frame)"},
        {"switched off", {{"ZYRN_OBJECT_MOTION", "0"}}, off},
        {"upscaler off", {{"ZYRN_OBJECT_MOTION", "1"}, {"ZYRN_UPSCALER", "off"}}, off},
        {"no vertex stores",
         ZyrnTest::WithTestLayer(
             {{"ZYRN_TEST_LAYER_HIDE_FEATURES", "vertexPipelineStoresAndAtomics"}}),
         "Object motion: vertexPipelineStoresAndAtomics unsupported, off"},
        // The record buffer fits, the positions buffer does not.
        {"buffer failure",
         ZyrnTest::WithTestLayer({{"ZYRN_TEST_LAYER_ALLOCATION_LIMIT", "67108864"}}),
         "Object motion: buffer creation failed, off"},
    };
    for (const Case& c : cases) {
        ZyrnTest::EnvChanges env = c.env;
        env["EXPECTED_LINE"] = c.line;
        env["ZYRN_CONFIG"] = "/nonexistent/zyrn.ini";
        const ZyrnTest::ChildResult result =
            ZyrnTest::RunTestInChild("ObjectMotionConstructionChild.Construct", env);
        EXPECT_EQ(result.exit_code, 0) << c.what << "\n" << result.output;
    }
}

} // namespace vk_object_motion_test
