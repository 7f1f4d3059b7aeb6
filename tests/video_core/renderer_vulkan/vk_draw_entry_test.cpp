// The road a draw packet takes, over a road that logs the services it is
// asked for: pipe or not, filter needed or not, and the optimisation bits
// that keep draws on the command-processor thread.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disabled_optimizations.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_draw_entry.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"

namespace vk_draw_entry_test {

using Core::DisabledOptimization;
using Core::OptimizationMask;
using Vulkan::PreparedDraw;
using ZyrnTest::DisabledOptimizations;

// Empty because the road code only passes its address along and tests it for null.
struct FakePipeline {};

// Stands in for the services the draw entry asks for. The fields above calls set the answers, and
// each logging method appends one text entry, so a test can compare the whole sequence.
// NotedPreparedDraw and RegisterHash leave no entry. Tests fill the struct with designated
// initialisers, which must follow declaration order, so moving a field breaks them.
struct LoggingRoad {
    bool pipe = false;
    bool passes = true;
    bool filter_keeps = true;
    bool post_fits = true;
    const FakePipeline* pipeline = nullptr;
    const PreparedDraw* noted = nullptr;
    u64 register_hash = 0;
    std::vector<std::string> calls;

    bool UseDrawPipe() {
        calls.push_back("pipe?");
        return pipe;
    }
    bool FilterDrawPasses() {
        calls.push_back("passes?");
        return passes;
    }
    bool FilterDraw() {
        calls.push_back("filter");
        return filter_keeps;
    }
    void DrainDrawPipe(u32 reason, u32 line, const char* tag) {
        calls.push_back("drain " + std::to_string(reason) + " " + std::to_string(line) + " " + tag);
    }
    void PollCapture() {
        calls.push_back("poll");
    }
    void PopPendingOperations() {
        calls.push_back("pop");
    }
    // Logs the base vertex and then the start instance, which shows whether the caller's
    // parameters reached the lookup. A null pipeline, the default, makes the draw drop.
    const FakePipeline* GetGraphicsPipeline(Vulkan::DrawIndirectParams params,
                                            const PreparedDraw*) {
        calls.push_back("lookup " + std::to_string(params.base_vertex_location) + " " +
                        std::to_string(params.start_instance_location));
        return pipeline;
    }
    const PreparedDraw* NotedPreparedDraw() const {
        return noted;
    }
    u64 RegisterHash() const {
        return register_hash;
    }
    // True is logged as a hit and false as a miss; the pre-pass test picks these entries out.
    void CountPrepared(bool used) {
        calls.push_back(used ? "count hit" : "count miss");
    }
    // The entry spells out which arguments were given: an indexed draw at offset 3 with a pipeline
    // gives "post pipeline indexed 3", and a null pipeline gives "post filter-only 0".
    bool PostDraw(const FakePipeline* posted, const PreparedDraw* prepared, bool indexed,
                  u32 index_offset, const Vulkan::DrawPacket::IndirectDraw* indirect) {
        calls.push_back(std::string{"post "} + (posted ? "pipeline" : "filter-only") +
                        (prepared ? " prepared" : "") + (indexed ? " indexed" : "") + " " +
                        std::to_string(index_offset) + (indirect ? " indirect" : ""));
        // False tells the caller that the draw did not fit and has to be recorded on this thread.
        return post_fits;
    }
    void DrawRecord(const FakePipeline*, const PreparedDraw* prepared, bool indexed,
                    u32 index_offset) {
        calls.push_back(std::string{"record"} + (prepared ? " prepared" : "") +
                        (indexed ? " indexed" : "") + " " + std::to_string(index_offset));
    }
    // Size and count are joined by an x, so one 16-byte record reads "record indirect 16x1".
    void DrawIndirectRecord(const FakePipeline*, bool indexed,
                            const Vulkan::DrawPacket::IndirectDraw& indirect) {
        calls.push_back(std::string{"record indirect"} + (indexed ? " indexed" : "") + " " +
                        std::to_string(indirect.size) + "x" + std::to_string(indirect.count));
    }
};

constexpr FakePipeline Pipeline{};
// The drain that opens the local road. Reason, number and tag are matched literally, so a change
// to the arguments the draw entry passes must be repeated in this string and the next.
const std::string LocalDirect = "drain 260 926 Draw";
const std::string LocalIndirect = "drain 261 1166 DrawIndirect";

// One row of a road table: what the pipe and filter answer, which optimisation bits are disabled,
// and the full call log that must result.
struct RoadCase {
    const char* name;
    bool pipe;
    bool passes;
    u64 disabled;
    std::vector<std::string> expected;
};

// Without a pipe the draw goes down the local road, and bit 42 makes no difference. With a pipe
// and a plain draw the bit is again ignored: the pipeline is looked up here and posted. Only when
// the filter is needed does the bit decide: clear, a filter-only record is posted with offset 0;
// set, the pipe is drained and the filter, lookup and recording of offset 7 happen here.
TEST(DrawEntry, DirectRoadFollowsPipeFilterAndBit42) {
    const u64 bit42 = OptimizationMask(DisabledOptimization::PostedFilterDraws);
    const std::vector<RoadCase> cases{
        {"no pipe",
         false,
         true,
         0,
         {"pipe?", LocalDirect, "poll", "pop", "filter", "lookup 0 0", "record 7"}},
        {"no pipe, bit 42",
         false,
         false,
         bit42,
         {"pipe?", LocalDirect, "poll", "pop", "filter", "lookup 0 0", "record 7"}},
        {"pipe, plain draw",
         true,
         true,
         0,
         {"pipe?", "passes?", "lookup 0 0", "passes?", "post pipeline 7"}},
        {"pipe, plain draw, bit 42",
         true,
         true,
         bit42,
         {"pipe?", "passes?", "lookup 0 0", "passes?", "post pipeline 7"}},
        // No pipeline lookup on this thread: the filter runs on the pipe.
        {"pipe, filter needed", true, false, 0, {"pipe?", "passes?", "post filter-only 0"}},
        {"pipe, filter needed, bit 42",
         true,
         false,
         bit42,
         {"pipe?", "passes?", LocalDirect, "poll", "pop", "filter", "lookup 0 0", "passes?",
          "record 7"}},
    };
    for (const RoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A named object, so that the disabled bits last through the call below and end with the
        // iteration.
        DisabledOptimizations bits{c.disabled};
        LoggingRoad road{.pipe = c.pipe, .passes = c.passes, .pipeline = &Pipeline};
        Vulkan::DrawEntry::Direct(road, false, 7, nullptr);
        EXPECT_EQ(road.calls, c.expected);
    }
}

// Differs from the direct road in three ways: there is no capture poll after the drain, the passes
// are not asked about again after the lookup, and a draw that needs the filter is taken locally
// whatever bit 42 says. Bit 46 keeps even a plain indirect draw on this thread.
TEST(DrawEntry, IndirectRoadFollowsPipeFilterAndBit46) {
    const u64 bit46 = OptimizationMask(DisabledOptimization::IndirectPost);
    const u64 bit42 = OptimizationMask(DisabledOptimization::PostedFilterDraws);
    const std::vector<std::string> local{"pop", "filter", "lookup 3 5", "record indirect 16x1"};
    // Takes head by value and appends the shared local steps to that copy, so each row states only
    // how its road begins.
    const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<RoadCase> cases{
        {"no pipe", false, true, 0, with({"pipe?", LocalIndirect}, local)},
        {"pipe, plain draw",
         true,
         true,
         0,
         {"pipe?", "passes?", "lookup 3 5", "post pipeline 0 indirect"}},
        {"pipe, plain draw, bit 46", true, true, bit46,
         with({"pipe?", "passes?", LocalIndirect}, local)},
        // Even with bit 42 clear: no filter-only record for indirect draws.
        {"pipe, filter needed", true, false, 0, with({"pipe?", "passes?", LocalIndirect}, local)},
        {"pipe, filter needed, bit 42", true, false, bit42,
         with({"pipe?", "passes?", LocalIndirect}, local)},
    };
    // Size 16 and count 1 show up as 16x1 in the log; {3, 5} in the call below becomes "lookup 3
    // 5".
    const Vulkan::DrawPacket::IndirectDraw indirect{0x1000, 0, 16, 1};
    for (const RoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        DisabledOptimizations bits{c.disabled};
        LoggingRoad road{.pipe = c.pipe, .passes = c.passes, .pipeline = &Pipeline};
        Vulkan::DrawEntry::Indirect(road, false, indirect, {3, 5});
        EXPECT_EQ(road.calls, c.expected);
    }
}

// A draw the filter rejects ends before the pipeline lookup, and a lookup without a pipeline ends
// before anything is posted or recorded. The expected logs stop at exactly that step.
TEST(DrawEntry, DroppedDrawsStopWhereTheirReasonArises) {
    LoggingRoad filtered{.filter_keeps = false, .pipeline = &Pipeline};
    Vulkan::DrawEntry::Direct(filtered, false, 0, nullptr);
    EXPECT_EQ(filtered.calls,
              (std::vector<std::string>{"pipe?", LocalDirect, "poll", "pop", "filter"}));

    LoggingRoad no_pipeline{.pipe = true};
    Vulkan::DrawEntry::Direct(no_pipeline, false, 0, nullptr);
    EXPECT_EQ(no_pipeline.calls, (std::vector<std::string>{"pipe?", "passes?", "lookup 0 0"}));

    LoggingRoad indirect_filtered{.filter_keeps = false, .pipeline = &Pipeline};
    Vulkan::DrawEntry::Indirect(indirect_filtered, true, {0x1000, 0, 20, 1}, {});
    EXPECT_EQ(indirect_filtered.calls,
              (std::vector<std::string>{"pipe?", LocalIndirect, "pop", "filter"}));
}

// A draw too large for one packet is recorded here; the pipe was drained
// by the failed post.
TEST(DrawEntry, DrawThatDoesNotFitAPacketIsRecordedHere) {
    // The pipeline is already known when this post fails, so the draw is recorded at once, without
    // a second filter or lookup.
    LoggingRoad road{.pipe = true, .post_fits = false, .pipeline = &Pipeline};
    Vulkan::DrawEntry::Direct(road, true, 3, nullptr);
    EXPECT_EQ(road.calls,
              (std::vector<std::string>{"pipe?", "passes?", "lookup 0 0", "passes?",
                                        "post pipeline indexed 3", "record indexed 3"}));

    // A failed filter-only post has run neither filter nor lookup yet, so the whole local road
    // follows, starting with its own drain.
    LoggingRoad filter_only{
        .pipe = true, .passes = false, .post_fits = false, .pipeline = &Pipeline};
    Vulkan::DrawEntry::Direct(filter_only, false, 0, nullptr);
    EXPECT_EQ(filter_only.calls, (std::vector<std::string>{"pipe?", "passes?", "post filter-only 0",
                                                           LocalDirect, "poll", "pop", "filter",
                                                           "lookup 0 0", "passes?", "record 0"}));
}

// The pre-pass count: a hit only for a ready prepared draw of the current
// register hash, a miss without a pipeline, nothing without an argument.
TEST(DrawEntry, PreparedDrawsAreCountedForThePrePass) {
    auto prepared = std::make_unique<PreparedDraw>();
    // Compared with the road's register hash, which each case sets through live_hash; a hit needs
    // both to be 0xABCD.
    prepared->hash = 0xABCD;
    struct CountCase {
        const char* name;
        bool with_prepared;
        u32 status;
        u64 live_hash;
        bool pipeline;
        std::vector<std::string> counted;
    };
    const std::vector<CountCase> cases{
        {"ready, same hash", true, PreparedDraw::Ready, 0xABCD, true, {"count hit"}},
        {"ready, other hash", true, PreparedDraw::Ready, 0x1234, true, {"count miss"}},
        {"not ready", true, PreparedDraw::Refused, 0xABCD, true, {"count miss"}},
        {"no pipeline", true, PreparedDraw::Ready, 0xABCD, false, {"count miss"}},
        {"no argument, no pipeline", false, PreparedDraw::Ready, 0xABCD, false, {}},
        {"no argument", false, PreparedDraw::Ready, 0xABCD, true, {}},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        prepared->StoreStatus(c.status);
        LoggingRoad road{.pipeline = c.pipeline ? &Pipeline : nullptr,
                         .noted = c.with_prepared && c.pipeline ? prepared.get() : nullptr,
                         .register_hash = c.live_hash};
        Vulkan::DrawEntry::Direct(road, false, 0, c.with_prepared ? prepared.get() : nullptr);
        std::vector<std::string> counted;
        // Keeps only the count entries; the rest of the road is covered by the tests above.
        for (const std::string& call : road.calls) {
            if (call.starts_with("count")) {
                counted.push_back(call);
            }
        }
        EXPECT_EQ(counted, c.counted);
        // The noted prepared draw is the one that travels on.
        const bool recorded_prepared = road.calls.back() == "record prepared 0";
        // The pipe is off here, so a kept draw ends with its record entry, and a dropped one ends
        // earlier. Even a miss is recorded with the noted draw: counting does not decide what
        // travels on. The log has at least "pipe?", so back() is valid.
        EXPECT_EQ(recorded_prepared, c.with_prepared && c.pipeline);
    }
}

} // namespace vk_draw_entry_test

namespace vk_draw_entry_test {

// Display buffers past the lock-free slots are still found.
TEST(FrameCaptureDisplayBuffers, FoundInBothLists) {
    // The buffers are registered through static functions and not removed here, so these addresses
    // stay known to later tests in the same process.
    constexpr u64 Base = 0x7'0000'0000;
    for (u64 i = 0; i < 40; ++i) {
        Vulkan::FrameCapture::AddDisplayBuffer(Base + i * 0x100000);
    }
    Vulkan::FrameCapture::AddDisplayBuffer(Base); // again: no second entry needed
    for (u64 i = 0; i < 40; ++i) {
        EXPECT_TRUE(Vulkan::FrameCapture::IsDisplayBuffer(Base + i * 0x100000)) << i;
    }
    // Only the exact base address counts; one 0x80 bytes into a registered buffer is not found.
    EXPECT_FALSE(Vulkan::FrameCapture::IsDisplayBuffer(Base + 0x80));
    EXPECT_FALSE(Vulkan::FrameCapture::IsDisplayBuffer(0));
}

} // namespace vk_draw_entry_test

namespace vk_draw_entry_test {

// Strides Vulkan takes: any for one plain record, else a multiple of 4 of
// at least the record; the argument span in 64 bits.
TEST(IndirectArguments, StrideRuleAndSpan) {
    struct StrideCase {
        u32 stride;
        u32 max_count;
        bool has_count;
        bool indexed;
        bool accepted;
    };
    for (const StrideCase c : {
             StrideCase{16, 1, false, false, true},
             StrideCase{20, 1, false, true, true},
             StrideCase{3, 1, false, false, true},
             StrideCase{0, 1, false, true, true},
             StrideCase{16, 8, false, false, true},
             StrideCase{16, 8, false, true, false},
             StrideCase{20, 8, false, true, true},
             StrideCase{18, 2, false, false, false},
             StrideCase{32, 2, false, true, true},
             StrideCase{12, 1, true, false, false},
             StrideCase{16, 1, true, false, true},
             StrideCase{24, 8, true, true, true},
         }) {
        SCOPED_TRACE(::testing::Message() << c.stride << " x " << c.max_count);
        EXPECT_EQ(Vulkan::IndirectStrideAccepted(c.stride, c.max_count, c.has_count, c.indexed),
                  c.accepted);
    }
    EXPECT_EQ(Vulkan::IndirectArgumentBytes(16, 1, false), 16u);
    EXPECT_EQ(Vulkan::IndirectArgumentBytes(20, 1, true), 20u);
    // With a stride of at least the record size the span is stride times count, 32 * 4 = 128, so
    // padding after the last record is included.
    EXPECT_EQ(Vulkan::IndirectArgumentBytes(32, 4, false), 128u);
    // One short record is still read whole.
    EXPECT_EQ(Vulkan::IndirectArgumentBytes(4, 1, true), 20u);
    // No wrap in 32 bits: the caller refuses what a buffer range cannot hold.
    EXPECT_EQ(Vulkan::IndirectArgumentBytes(0x80000000u, 3, false), 0x180000000ull);
}

} // namespace vk_draw_entry_test
