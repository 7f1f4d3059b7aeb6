// The GPU profiler on lavapipe under the validation layer: frames of real
// timestamps collected three frames late, the per-frame cap, the report, and
// (in child processes, because the process-wide profiler is never destroyed)
// the environment switch, the runtime's transfer marks and the scheduler's
// idle timestamp.
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"

namespace {

using namespace ZyrnTest;
using Vulkan::GpuProfiler;

// Has to equal the label that the scheduler's submissions write, as the idle test compares against
// it.
constexpr u64 IdleLabel = 0x5B317;

// A final newline adds no empty line and empty text gives none, so the size is the number of lines
// printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream{text};
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Reads the number at the start of a label line, past its leading spaces. The headline starts with
// text and would give 0, so it must not be passed in.
double Ms(const std::string& report_line) {
    return std::strtod(report_line.c_str(), nullptr);
}

TEST(GpuProfilerIntervals, AddsEachIntervalToTheLabelOfItsFirstTimestamp) {
    constexpr u64 Max = std::numeric_limits<u64>::max();
    struct Case {
        const char* what;
        std::vector<u64> ticks;
        std::vector<u64> labels;
        double period;
        GpuProfiler::Stats expected;
    };
    // Each label takes the ticks up to the next timestamp, times the period in nanoseconds, over
    // 1e6 for milliseconds. In the first case 400000 ticks * 2.5 ns make 1.0 ms, 200 make 0.0005
    // and 400 make 0.001. In the backwards case 5 - 10 wraps to 2^64 - 5, which is Max - 4.
    const std::vector<Case> cases{
        {"three labels and the end timestamp",
         {1000, 401000, 401200, 401600},
         {11, 12, 13},
         2.5,
         {{11, {1.0, 1}}, {12, {0.0005, 1}}, {13, {0.001, 1}}}},
        {"a label used twice sums", {0, 1000000, 3000000}, {7, 7}, 1.0, {{7, {3.0, 2}}}},
        {"backwards timestamps add the unsigned difference",
         {10, 5},
         {9},
         1.0,
         {{9, {static_cast<double>(Max - 4) / 1e6, 1}}}},
        {"a single timestamp has no interval", {42}, {}, 1.0, {}},
        {"no timestamps", {}, {}, 1.0, {}},
    };
    for (const Case& c : cases) {
        GpuProfiler::Stats stats;
        GpuProfiler::AddIntervals(c.ticks, c.labels, c.period, stats);
        // Comparing sizes catches labels that should not be there; the loop below looks only at
        // the expected ones.
        ASSERT_EQ(stats.size(), c.expected.size()) << c.what;
        for (const auto& [label, stat] : c.expected) {
            // Checked first, because the [] below would insert an empty entry for a missing label.
            ASSERT_TRUE(stats.contains(label)) << c.what;
            EXPECT_DOUBLE_EQ(stats[label].total_ms, stat.total_ms) << c.what;
            EXPECT_EQ(stats[label].intervals, stat.intervals) << c.what;
        }
    }
}

// A profiler built directly, not through Init: the process-wide pointer
// stays null, so the scheduler's submissions write no timestamps.
class ProfilerTest : public VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // The profiler refers to the scheduler, so the scheduler is made first. SetUp runs after
        // construction, so WithRecorder already resolves to the derived class.
        scheduler.emplace(GetInstance(), WithRecorder());
        profiler = std::make_unique<GpuProfiler>(GetInstance(), *scheduler);
    }
    void TearDown() override {
        // Submitted work has to finish before the profiler goes, and the profiler has to go before
        // the scheduler it refers to.
        scheduler->Finish();
        profiler.reset();
        scheduler.reset();
        VulkanInstanceTest::TearDown();
    }
    virtual bool WithRecorder() const {
        return true;
    }

    // Keeps BeginFrame from printing (and so clearing) the statistics.
    void PostponeReport() {
        // Half the maximum is far beyond any clock reading and still leaves room to add
        // ReportIntervalNs without wrapping.
        profiler->last_report = std::numeric_limits<u64>::max() / 2;
    }
    // Closes the current frame and submits it.
    void EndFrame() {
        // BeginFrame writes the end timestamp of the frame, so it comes before the Flush that
        // submits that frame.
        profiler->BeginFrame();
        scheduler->Flush();
    }

    std::optional<Vulkan::Scheduler> scheduler;
    std::unique_ptr<GpuProfiler> profiler;
};

// The ways a timestamp can be recorded: through the recorder, directly because deferred recording
// is switched off, or directly because the scheduler has no recorder.
enum class Recording { Deferred, DirectBit, NoRecorder };

class ProfilerFrameTest : public ProfilerTest, public ::testing::WithParamInterface<Recording> {
protected:
    bool WithRecorder() const override {
        return GetParam() != Recording::NoRecorder;
    }
};

TEST_P(ProfilerFrameTest, FrameIsCollectedThreeFramesAfterItClosed) {
    // Declared outside the branch so that the setting lasts for the whole test.
    std::optional<DisabledOptimizations> direct;
    if (GetParam() == Recording::DirectBit) {
        direct.emplace(Core::OptimizationMask(Core::DisabledOptimization::DeferredRecording));
    }
    PostponeReport();
    EXPECT_DOUBLE_EQ(profiler->period, GetInstance().GetProperties().limits.timestampPeriod);
    const std::vector<u64> labels{101, 102, 103};
    for (const u64 label : labels) {
        profiler->WriteTimestamp(label);
    }
    // The deferred road appends typed commands; the direct bit switches over.
    EXPECT_EQ(scheduler->IsRecordingDirect(), GetParam() != Recording::Deferred);
    EXPECT_EQ(profiler->last_label, 103u);

    EndFrame();
    EXPECT_TRUE(profiler->closed[0]);
    // Three labelled timestamps and the end timestamp, which has no label; labels therefore still
    // holds three.
    EXPECT_EQ(profiler->counts[0], 4u);
    EXPECT_EQ(profiler->labels[0], labels);
    // Frames without timestamps are never closed and never counted.
    EndFrame();
    EndFrame();
    EXPECT_FALSE(profiler->closed[1]);
    EXPECT_FALSE(profiler->closed[2]);
    EXPECT_EQ(profiler->frames, 0u);

    profiler->BeginFrame();
    // The slots form a ring of four: the calls to BeginFrame moved it from 0 to 1, 2, 3 and back
    // to 0. The first call closed the frame and this one, three later, reads it.
    EXPECT_EQ(profiler->slot, 0u);
    EXPECT_EQ(profiler->frames, 1u);
    ASSERT_EQ(profiler->stats.size(), 3u);
    for (const u64 label : labels) {
        ASSERT_TRUE(profiler->stats.contains(label)) << label;
        const GpuProfiler::Stat& stat = profiler->stats[label];
        EXPECT_EQ(stat.intervals, 1u) << label;
        // Timestamps out of order would give a wrapped difference of years.
        EXPECT_GE(stat.total_ms, 0.0) << label;
        EXPECT_LT(stat.total_ms, 1e6) << label;
    }
    // Collecting empties the slot, so the new frame starts from nothing.
    EXPECT_EQ(profiler->counts[0], 0u);
    EXPECT_TRUE(profiler->labels[0].empty());
    EXPECT_FALSE(profiler->closed[0]);

    // The slot is reused after its host reset.
    profiler->WriteTimestamp(104);
    // The first round closes the frame with label 104 and the fourth comes back to slot 0 and
    // collects it. The slots between hold no timestamps, so frames grows by one only.
    for (int i = 0; i < 4; ++i) {
        EndFrame();
    }
    EXPECT_EQ(profiler->frames, 2u);
    EXPECT_EQ(profiler->stats[104].intervals, 1u);
}

INSTANTIATE_TEST_SUITE_P(Recordings, ProfilerFrameTest,
                         ::testing::Values(Recording::Deferred, Recording::DirectBit,
                                           Recording::NoRecorder),
                         [](const auto& info) {
                             // gtest appends these to the test names, so they must be distinct and
                             // made of letters and digits.
                             switch (info.param) {
                             case Recording::Deferred:
                                 return "Deferred";
                             case Recording::DirectBit:
                                 return "DirectBit";
                             case Recording::NoRecorder:
                                 return "NoRecorder";
                             }
                             // Not reached for the values listed above; it gives the lambda a
                             // return on every path.
                             return "";
                         });

// A frame has room for 4096 timestamps, and the last place is kept for the end timestamp, which
// leaves 4095 for labels.
TEST_F(ProfilerTest, FrameKeepsItsFirst4095Timestamps) {
    PostponeReport();
    for (u64 label = 1; label <= GpuProfiler::MaxLabelledTimestamps; ++label) {
        profiler->WriteTimestamp(label);
    }
    // One past the cap: it is dropped whole, with the count, the labels and last_label left as
    // they were.
    profiler->WriteTimestamp(99999);
    EXPECT_EQ(profiler->counts[0], 4095u);
    EXPECT_EQ(profiler->labels[0].size(), 4095u);
    EXPECT_EQ(profiler->last_label, 4095u);

    EndFrame();
    // The end timestamp takes the reserved place: 4095 + 1.
    EXPECT_EQ(profiler->counts[0], 4096u);
    EndFrame();
    EndFrame();
    // The fourth BeginFrame since the timestamps were written, so it returns to slot 0 and
    // collects them.
    profiler->BeginFrame();
    ASSERT_EQ(profiler->frames, 1u);
    EXPECT_EQ(profiler->stats.size(), 4095u);
    EXPECT_FALSE(profiler->stats.contains(99999));
    // The last kept label takes the time up to the end timestamp.
    EXPECT_EQ(profiler->stats[4095].intervals, 1u);
}

// Only BeginFrame is called here, with no Flush from the test. When slot 0 comes round, the
// profiler has to submit the recorded timestamps itself before it can read them.
TEST_F(ProfilerTest, CollectsAFrameThatWasNeverSubmitted) {
    PostponeReport();
    profiler->WriteTimestamp(1);
    profiler->WriteTimestamp(2);
    for (int i = 0; i < 4; ++i) {
        profiler->BeginFrame();
    }
    EXPECT_EQ(profiler->frames, 1u);
    EXPECT_EQ(profiler->stats[1].intervals, 1u);
    EXPECT_EQ(profiler->stats[2].intervals, 1u);
}

TEST_F(ProfilerTest, ReportListsAtMostThirtyLabelsLargestFirst) {
    // 5 labels stay under the limit of 30; 31 pass it by one, so the smallest is left out of the
    // list.
    for (const u64 count : {5u, 31u}) {
        SCOPED_TRACE(count);
        profiler->stats.clear();
        // Print keeps the names, so those of the first round have to be removed by hand.
        profiler->names.clear();
        // Label i takes 2i ms in 3i intervals over two frames; the largest has no name.
        for (u64 i = 1; i <= count; ++i) {
            profiler->stats[i] = {2.0 * static_cast<double>(i), 3 * i};
            if (i != count) {
                profiler->names[i] = "label " + std::to_string(i);
            }
        }
        profiler->frames = 2;
        // The earliest time at which Print reports.
        const u64 now = profiler->last_report + GpuProfiler::ReportIntervalNs;
        StdoutCapture out;
        profiler->Print(now);
        const auto lines = Lines(out.Text());
        const u64 listed = std::min<u64>(count, 30);
        ASSERT_EQ(lines.size(), listed + 1) << out.Text();
        if (count == 5) {
            // The labels add up to 2 * (1 + 2 + 3 + 4 + 5) = 30 ms, or 15.00 for each of the two
            // frames. Label 5 comes first with 10 ms and 15 intervals, which are 5.000 ms and 7.5
            // per frame.
            EXPECT_EQ(lines[0], "GPU profile: 15.00 ms/frame over 2 frames, 5 labels");
            EXPECT_EQ(lines[1], "   5.000 ms/frame   7.5/frame  ");
            EXPECT_EQ(lines[2], "   4.000 ms/frame   6.0/frame  label 4");
            EXPECT_EQ(lines[5], "   1.000 ms/frame   1.5/frame  label 1");
        } else {
            // The headline counts the unlisted label too: 2 * 496 = 992 ms over two frames. The
            // list ends at label 2, as label 1 is the one cut.
            EXPECT_EQ(lines[0], "GPU profile: 496.00 ms/frame over 2 frames, 31 labels");
            EXPECT_EQ(lines[1], "  31.000 ms/frame  46.5/frame  ");
            EXPECT_EQ(lines[30], "   2.000 ms/frame   3.0/frame  label 2");
        }
        // Starts at 2 so that the headline is never compared.
        for (std::size_t i = 2; i < lines.size(); ++i) {
            EXPECT_GT(Ms(lines[i - 1]), Ms(lines[i])) << lines[i];
        }
        EXPECT_TRUE(profiler->stats.empty());
        EXPECT_EQ(profiler->frames, 0u);
        EXPECT_EQ(profiler->last_report, now);
        // The unnamed label now has an empty name; names are kept.
        EXPECT_EQ(profiler->names.at(count), "");
        EXPECT_EQ(profiler->names.size(), count);
    }
}

TEST_F(ProfilerTest, ReportWaitsFiveSecondsAndACollectedFrame) {
    const u64 start = profiler->last_report;
    const u64 due = start + GpuProfiler::ReportIntervalNs;
    profiler->stats[1] = {1.0, 1};
    StdoutCapture out;
    profiler->Print(due);
    EXPECT_EQ(out.Text(), "");
    // With the time up but no frame collected, last_report does not move, so the report comes with
    // the first collected frame and not after another full wait.
    EXPECT_EQ(profiler->last_report, start);

    profiler->frames = 1;
    profiler->Print(due - 1);
    EXPECT_EQ(out.Text(), "");
    profiler->Print(due);
    EXPECT_EQ(Lines(out.Text()).size(), 2u) << out.Text();
    EXPECT_EQ(profiler->last_report, due);

    // The report cleared both, so they are filled again; otherwise the lack of a frame, and not
    // the time, would hold the next report back.
    profiler->stats[1] = {1.0, 1};
    profiler->frames = 1;
    profiler->Print(due + GpuProfiler::ReportIntervalNs - 1);
    // The capture keeps all text since it began, so two lines still mean that nothing was added
    // one nanosecond before the next report is due.
    EXPECT_EQ(Lines(out.Text()).size(), 2u) << out.Text();
}

// Child processes: the profiler comes from Init and stays for the process.
class ProfilerChild : public RuntimeTest {
protected:
    void TearDown() override {
        // The process ends after the test: the profiler lets go of its query
        // pool before the device goes.
        if (GpuProfiler* const profiler = std::exchange(GpuProfiler::instance_ptr, nullptr)) {
            scheduler->Finish();
            delete profiler;
        }
        RuntimeTest::TearDown();
    }

    // Needs ZYRN_GPU_PROFILE to begin with 1 in the child's environment; otherwise Init leaves the
    // pointer null.
    GpuProfiler& InitProfiler() {
        GpuProfiler::Init(GetInstance(), *scheduler);
        EXPECT_NE(GpuProfiler::instance_ptr, nullptr);
        return *GpuProfiler::instance_ptr;
    }

    VideoCore::Image* Rgba8Image(u32 width, u32 height) {
        VideoCore::ImageInfo info{};
        info.pixel_format = vk::Format::eR8G8B8A8Unorm;
        info.size.width = width;
        info.size.height = height;
        info.pitch = width;
        return MakeImage(info);
    }
};

// Passes when the child ran its test and it passed.
void ExpectChildPasses(const std::string& test, const EnvChanges& env) {
    const ChildResult child = RunTestInChild(test, env);
    EXPECT_EQ(child.exit_code, 0) << child.output;
    // Exit code 0 is not enough: gtest also returns it when the filter matches no test or the test
    // was skipped.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("SKIPPED"), std::string::npos) << child.output;
}

TEST_F(ProfilerChild, InitFollowsTheEnvironment) {
    ZYRN_CHILD_ONLY();
    // Set by the parent test together with ZYRN_GPU_PROFILE, so the child knows which result to
    // check.
    const char* const expect = std::getenv("ZYRN_TEST_EXPECT_PROFILE");
    ASSERT_NE(expect, nullptr);
    const bool expected = expect[0] == '1';
    StdoutCapture out;
    GpuProfiler::Init(GetInstance(), *scheduler);
    GpuProfiler* const first = GpuProfiler::instance_ptr;
    // A second Init must keep the first profiler and print nothing more; the exact text below has
    // room for one line only.
    GpuProfiler::Init(GetInstance(), *scheduler);
    EXPECT_EQ(GpuProfiler::instance_ptr, first);
    EXPECT_EQ(first != nullptr, expected);
    if (expected) {
        EXPECT_EQ(&first->scheduler, &*scheduler);
        EXPECT_EQ(out.Text(), fmt::format("GPU profile: on (timestamp period {:.2f} ns)\n",
                                          GetInstance().GetProperties().limits.timestampPeriod));
    } else {
        EXPECT_EQ(out.Text(), "");
    }
}

TEST(GpuProfilerInit, OnlyAValueBeginningWithOneSwitchesProfilingOn) {
    // nullopt leaves the variable unset, which is a different case from setting it to an empty
    // string.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {"1", true}, {"1x", true}, {"0", false}, {"", false}, {std::nullopt, false}, {"x1", false},
    };
    for (const auto& [value, on] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        // Each value needs a process of its own, because a profiler made by Init stays for the
        // rest of the process.
        ExpectChildPasses("ProfilerChild.InitFollowsTheEnvironment",
                          {{"ZYRN_GPU_PROFILE", value},
                           {"ZYRN_TEST_EXPECT_PROFILE", on ? "1" : "0"}});
    }
}

TEST_F(ProfilerChild, TransferMarksLabelTheirTransfers) {
    ZYRN_CHILD_ONLY();
    GpuProfiler& profiler = InitProfiler();
    VideoCore::Image* image = Rgba8Image(256, 256);
    VideoCore::Image* small = Rgba8Image(64, 32);
    Buffer* pixels = Upload(Pattern(256 * 256 * 4));
    Buffer* readback = MakeBuffer(256 * 256 * 4, MemoryType::HostCached);
    const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
                                     {256, 256, 1}};
    // A reference, so the checks see labels as they are written. The test calls no BeginFrame, so
    // the slot stays the current one.
    const std::vector<u64>& written = profiler.labels[profiler.slot];
    auto name_of = [&](std::size_t i) { return profiler.names.at(written.at(i)); };

    // A runtime on another scheduler leaves the profiler alone, and so do
    // that scheduler's submissions.
    {
        Vulkan::Scheduler other_scheduler{GetInstance(), true};
        Runtime other{GetInstance(), other_scheduler};
        other.UploadImage(image, pixels, {&region, 1});
        other_scheduler.Finish();
    }
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(profiler.names.empty());

    // No label was current: only the opening timestamp.
    runtime->UploadImage(image, pixels, {&region, 1});
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(name_of(0), "image upload R8G8B8A8Unorm 256x256");
    const u64 upload = written[0];
    EXPECT_EQ(profiler.last_label, upload);
    EXPECT_EQ(profiler.names.size(), 1u);

    // Nested after the upload's label: the download hands the time back to it.
    runtime->DownloadImage(image, readback, {&region, 1});
    // The earlier one plus an opening and a closing timestamp; the closing one repeats the
    // upload's label, so later time counts for the upload again.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(name_of(1), "image download R8G8B8A8Unorm 256x256");
    EXPECT_EQ(written[2], upload);
    EXPECT_EQ(profiler.names.size(), 2u);

    // The same name, format and size reuses its label text.
    runtime->UploadImage(image, pixels, {&region, 1});
    // The upload's label is already current, so this transfer opens and closes with the same
    // value: 3 + 2 = 5.
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written[3], upload);
    EXPECT_EQ(written[4], upload);
    EXPECT_EQ(profiler.names.size(), 2u);

    // An alias copy is named after its destination and restores a caller's label.
    profiler.names[777] = "caller";
    profiler.WriteTimestamp(777);
    runtime->CopyAliasImage(image, small, {64, 32, 1});
    // 5 + the caller's own + the copy's pair = 8, so the pair sits at 6 and 7.
    ASSERT_EQ(written.size(), 8u);
    EXPECT_EQ(name_of(6), "image alias copy R8G8B8A8Unorm 64x32");
    EXPECT_EQ(written[7], 777u);
    EXPECT_EQ(profiler.last_label, 777u);
    // A submission writes an idle timestamp of its own, so it has to wait until the counts are
    // checked.
    scheduler->Finish();
}

TEST(GpuProfilerTransferMarks, LabelTransfersOnTheProfiledSchedulerOnly) {
    ExpectChildPasses("ProfilerChild.TransferMarksLabelTheirTransfers",
                      {{"ZYRN_GPU_PROFILE", "1"}});
}

TEST_F(ProfilerChild, SubmissionsMarkIdleTime) {
    ZYRN_CHILD_ONLY();
    GpuProfiler& profiler = InitProfiler();
    // Keeps the BeginFrame calls below from printing, which would clear the statistics before they
    // are checked.
    profiler.last_report = std::numeric_limits<u64>::max() / 2;
    const std::vector<u64>& written = profiler.labels[0];
    scheduler->Flush();
    ASSERT_EQ(written, std::vector<u64>{IdleLabel});
    EXPECT_EQ(profiler.names.at(IdleLabel), "(between submissions: GPU idle)");
    scheduler->Flush();
    EXPECT_EQ(written, (std::vector<u64>{IdleLabel, IdleLabel}));
    // Both timestamps carry the same label, so a single name is stored.
    EXPECT_EQ(profiler.names.size(), 1u);

    // Four frames without a submission of their own: the frame to collect is
    // submitted before the read, and its intervals stay its own.
    profiler.WriteTimestamp(5);
    for (int i = 0; i < 4; ++i) {
        profiler.BeginFrame();
    }
    ASSERT_EQ(profiler.frames, 1u);
    EXPECT_EQ(profiler.stats.size(), 2u);
    // Idle, idle, 5 and the end timestamp bound three intervals: two begin at an idle timestamp
    // and one at label 5. The submission made on collecting must not add a third idle interval to
    // this frame.
    EXPECT_EQ(profiler.stats[IdleLabel].intervals, 2u);
    EXPECT_EQ(profiler.stats[5].intervals, 1u);
}

TEST(GpuProfilerSubmission, EachSubmissionWritesOneIdleTimestamp) {
    // A process of its own gives the test an empty slot 0, on which its exact label lists depend.
    ExpectChildPasses("ProfilerChild.SubmissionsMarkIdleTime",
                      {{"ZYRN_GPU_PROFILE", "1"}});
}

} // namespace
