// The presenter's arithmetic and decisions that need no device: fitting frames
// into the window, the expected game size, sharpening, the frames-ahead limit,
// the start-up policy with the loading-frame pacing, and dump file names.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/tree_paths.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_startup_policy.h"

namespace {

using Vulkan::MakeImageBlitFit;

// Position and size of a blit target, which is easier to compare than the two corner offsets
// Vulkan uses.
struct Rect {
    s32 x, y, w, h;
};

// Turns the two corners into a size: corners (285, 0) and (1635, 1080) become 1350x1080 at (285,
// 0).
Rect Destination(const vk::ImageBlit& blit) {
    return {blit.dstOffsets[0].x, blit.dstOffsets[0].y, blit.dstOffsets[1].x - blit.dstOffsets[0].x,
            blit.dstOffsets[1].y - blit.dstOffsets[0].y};
}

TEST(PresenterFit, CentresTheSourceAtItsRatio) {
    struct Case {
        s32 src_w, src_h, dst_w, dst_h;
        Rect expected;
    };
    // Equal ratios fill the target. At full width 1920x1080 leaves 1200 - 1080 = 120 rows, so y is
    // 60. For 1280x1024 the height limits: 1080 * 1.25 = 1350 wide, and (1920 - 1350) / 2 = 285.
    const Case cases[] = {
        {1920, 1080, 2560, 1440, {0, 0, 2560, 1440}},
        {1920, 1080, 1920, 1200, {0, 60, 1920, 1080}},
        {1280, 1024, 1920, 1080, {285, 0, 1350, 1080}},
    };
    for (const Case& c : cases) {
        const vk::ImageBlit blit = MakeImageBlitFit(c.src_w, c.src_h, c.dst_w, c.dst_h);
        const Rect r = Destination(blit);
        SCOPED_TRACE(fmt::format("{}x{} into {}x{}", c.src_w, c.src_h, c.dst_w, c.dst_h));
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.w, c.expected.w);
        EXPECT_EQ(r.h, c.expected.h);
        // The whole source, one layer, on both sides.
        EXPECT_EQ(blit.srcOffsets[0], (vk::Offset3D{0, 0, 0}));
        // The second corner has z = 1 because a blit of a 2D image must cover the depth range 0 to
        // 1.
        EXPECT_EQ(blit.srcOffsets[1], (vk::Offset3D{c.src_w, c.src_h, 1}));
        EXPECT_EQ(blit.dstOffsets[1].z, 1);
        EXPECT_EQ(blit.srcSubresource, Vulkan::MakeImageSubresourceLayers());
        EXPECT_EQ(blit.dstSubresource.layerCount, 1u);
    }
}

TEST(PresenterFit, ExpectedGameSize) {
    struct Case {
        s32 width, height;
        f32 ratio;
        std::optional<Vulkan::GameSize> expected;
    };
    // The largest size with the given ratio inside the window: 2560x1080 is limited by height,
    // 1080 * 16 / 9 = 1920, and 1920x1200 by width, giving 1080. A side of zero or below gives no
    // size, and a result that truncates to 0 is raised to 1.
    const Case cases[] = {
        {2560, 1080, 16.0f / 9.0f, Vulkan::GameSize{1920, 1080}},
        {1920, 1200, 16.0f / 9.0f, Vulkan::GameSize{1920, 1080}},
        {1920, 1080, 1.25f, Vulkan::GameSize{1350, 1080}},
        {0, 1080, 16.0f / 9.0f, std::nullopt},
        {1920, -1, 16.0f / 9.0f, std::nullopt},
        // A ratio so narrow that the width truncates to 0 keeps 1.
        {1920, 1080, 1.0f / 4096.0f, Vulkan::GameSize{1, 1080}},
        {1, 1080, 4096.0f, Vulkan::GameSize{1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} at {}", c.width, c.height, c.ratio));
        const auto size = Vulkan::FitGameSize(c.width, c.height, c.ratio);
        // Has to be an ASSERT: both optionals are dereferenced below, and equal presence is what
        // makes reading `expected` valid there.
        ASSERT_EQ(size.has_value(), c.expected.has_value());
        if (size) {
            EXPECT_EQ(size->width, c.expected->width);
            EXPECT_EQ(size->height, c.expected->height);
        }
    }
}

// Both fits over a grid, against an independent binary32 model in Python.
TEST(PresenterFit, AgreesWithBinary32Model) {
    ZyrnTest::TempDir dir;
    const std::string path = (dir.Path() / "cases.txt").string();
    {
        // The enclosing block ends the stream's life before the model is started, so the file is
        // flushed and complete when Python opens it.
        std::ofstream out{path};
        // 144 side pairs with twelve targets and six ratios each give 2592 lines. The extreme
        // sides reach the truncation to 0, and odd ones such as 1079 and 4097 exercise rounding.
        const s32 sides[] = {1, 7, 240, 720, 1024, 1079, 1080, 1200, 1440, 2160, 3840, 4097};
        const f32 ratios[] = {16.0f / 9.0f, 1.25f, 4.0f / 3.0f, 21.0f / 9.0f, 0.3f, 1.7777777f};
        for (const s32 a : sides) {
            for (const s32 b : sides) {
                for (const s32 c : {1280, 1920, 2560}) {
                    for (const s32 d : {720, 1080, 1200, 1440}) {
                        const Rect r = Destination(MakeImageBlitFit(a, b, c, d));
                        out << fmt::format("blit {} {} {} {} {} {} {} {}\n", a, b, c, d, r.x, r.y,
                                           r.w, r.h);
                    }
                }
                for (const f32 ratio : ratios) {
                    // The optional is dereferenced unchecked below. That holds because every side
                    // in the grid is at least 1 and every ratio is positive.
                    const auto size = Vulkan::FitGameSize(a, b, ratio);
                    // The ratio is written as a hexadecimal float, which is exact, so the model
                    // starts from the same binary32 value and not from a rounded decimal.
                    out << fmt::format("size {} {} {:a} {} {}\n", a, b, ratio, size->width,
                                       size->height);
                }
            }
        }
    }
    // Standard error is merged into the pipe, so a Python traceback ends up in the failure
    // message.
    const std::string command =
        fmt::format("python3 {} {} 2>&1",
                    ZyrnTest::SourcePath("tests/video_core/renderer_vulkan/presenter_fit_model.py"),
                    path);
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    // Read to the end before pclose, so the model can finish writing and no output is lost.
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        output += buffer;
    }
    // The model does the comparing here, unlike a test that reads values back: a zero exit status
    // is the agreement.
    EXPECT_EQ(pclose(pipe), 0) << output;
}

TEST(PresenterFrameSettings, SharpeningInEffect) {
    struct Case {
        bool rcas, fsr1;
        s32 src_w, src_h, frame_w, frame_h;
        bool expected;
    };
    // Sharpening needs its own switch in every case. At equal sizes that is enough; when the
    // source is smaller in both dimensions the upscaler must be on too. A larger source, or one
    // smaller in a single dimension, gets none.
    const Case cases[] = {
        {true, true, 1280, 720, 1920, 1080, true},
        {true, false, 1280, 720, 1920, 1080, false},
        {true, false, 1920, 1080, 1920, 1080, true},
        {true, true, 1920, 1080, 1920, 1080, true},
        {true, true, 2560, 1440, 1920, 1080, false},
        {true, true, 1920, 720, 1920, 1080, false}, // wider only in one dimension
        {false, true, 1280, 720, 1920, 1080, false},
        {false, true, 1920, 1080, 1920, 1080, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::IsSharpeningInEffect(c.rcas, c.fsr1, c.src_w, c.src_h, c.frame_w,
                                               c.frame_h),
                  c.expected)
            << c.rcas << c.fsr1 << " " << c.src_w << "x" << c.src_h << " -> " << c.frame_w << "x"
            << c.frame_h;
    }
}

TEST(PresenterFrameSettings, ViewFormats) {
    using Libraries::VideoOut::PixelFormat;
    EXPECT_EQ(Vulkan::GetFrameViewFormat(PixelFormat::A8R8G8B8Srgb), vk::Format::eB8G8R8A8Srgb);
    EXPECT_EQ(Vulkan::GetFrameViewFormat(PixelFormat::A8B8G8R8Srgb), vk::Format::eR8G8B8A8Srgb);
    // All three 10-bit formats share one UNORM view, the sRGB and PQ ones included, so sampling
    // applies no transfer function to them.
    for (const PixelFormat format : {PixelFormat::A2R10G10B10, PixelFormat::A2R10G10B10Srgb,
                                     PixelFormat::A2R10G10B10Bt2020Pq}) {
        EXPECT_EQ(Vulkan::GetFrameViewFormat(format), vk::Format::eA2R10G10B10UnormPack32);
    }
    // For the float format the function answers eUndefined, so a caller has to handle that value
    // before creating a view with it.
    EXPECT_EQ(Vulkan::GetFrameViewFormat(PixelFormat::A16R16G16B16Float), vk::Format::eUndefined);
}

// The frames-ahead limit: what is waited for, and what stays queued.
TEST(PresenterFramesAhead, WaitsForTheFrameQFramesBack) {
    // Carried from call to call: it holds the ticks of frames not yet waited for, oldest first.
    // Each step below depends on what the previous one left there.
    std::deque<u64> ticks;
    std::vector<u64> waits;
    const auto wait = [&](u64 tick) { waits.push_back(tick); };

    // With nothing queued the first frame is recorded without a wait; it is the second that has to
    // wait for it.
    Vulkan::LimitFramesAhead(ticks, 1, 1, wait);
    EXPECT_TRUE(waits.empty());
    Vulkan::LimitFramesAhead(ticks, 2, 1, wait);
    EXPECT_EQ(waits, (std::vector<u64>{1}));
    EXPECT_EQ(ticks, (std::deque<u64>{2}));

    // Two ahead: the third frame waits for the first it still holds.
    ticks.clear();
    waits.clear();
    for (const u64 tick : {10, 11, 12}) {
        Vulkan::LimitFramesAhead(ticks, tick, 2, wait);
    }
    EXPECT_EQ(waits, (std::vector<u64>{10}));
    EXPECT_EQ(ticks, (std::deque<u64>{11, 12}));
    // Down to one: two ticks leave, only the newer of them is waited for.
    waits.clear();
    // The queue holds 11 and 12. Ticks ascend, so reaching 12 implies that 11 has passed, and one
    // wait covers both.
    Vulkan::LimitFramesAhead(ticks, 13, 1, wait);
    EXPECT_EQ(waits, (std::vector<u64>{12}));
    EXPECT_EQ(ticks, (std::deque<u64>{13}));

    // Zero (or below): no wait, nothing kept.
    waits.clear();
    // Turning the limit off also drops tick 13, still queued from the step before, so no old tick
    // is waited for if the limit returns.
    Vulkan::LimitFramesAhead(ticks, 14, 0, wait);
    Vulkan::LimitFramesAhead(ticks, 15, -3, wait);
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(ticks.empty());
}

TEST(PresenterStartup, PolicyTable) {
    using Vulkan::StartupPolicy;
    struct Case {
        // The order matters: the fields are passed on positionally to build the conditions for
        // ChooseStartupPolicy.
        bool wanted, available, store, isolated, background;
        StartupPolicy expected;
    };
    // OnDemand needs binaries wanted and available, the store on, and no isolated capture; the
    // background flag is then irrelevant. If one of these fails, that flag alone decides between
    // BackgroundOrBlocking and Blocking.
    const Case cases[] = {
        {true, true, true, false, true, StartupPolicy::OnDemand},
        {true, true, true, false, false, StartupPolicy::OnDemand},
        {false, true, true, false, true, StartupPolicy::BackgroundOrBlocking},
        {false, true, true, false, false, StartupPolicy::Blocking},
        {true, false, true, false, true, StartupPolicy::BackgroundOrBlocking},
        {true, true, false, false, true, StartupPolicy::BackgroundOrBlocking},
        {true, true, true, true, true, StartupPolicy::BackgroundOrBlocking},
        {true, true, true, true, false, StartupPolicy::Blocking},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::ChooseStartupPolicy(
                      {c.wanted, c.available, c.store, c.isolated, c.background}),
                  c.expected)
            << c.wanted << c.available << c.store << c.isolated << c.background;
    }
}

// The environment's share of the conditions, read at each call.
TEST(PresenterStartup, ConditionsFromTheEnvironment) {
    struct Case {
        const char* binaries;
        const char* isolated;
        const char* capture;
        const char* background;
        bool wanted, store, isolated_capture, background_allowed;
    };
    // Unset binaries count as wanted, and "0" or "no" turns both them and the store off. Isolated
    // capture needs both of its switches: row four has them, rows five and six have one each.
    // Background work is stopped by "0", while unset and empty both allow it.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, true, true, false, true},
        {"0", nullptr, nullptr, nullptr, false, false, false, true},
        {"no", nullptr, nullptr, nullptr, false, false, false, true},
        {"yes", "1", "1", "0", true, true, true, false},
        {"t", "1", nullptr, "1", true, true, false, true},
        {nullptr, nullptr, "1", "", true, true, false, true},
    };
    // Null removes the variable, which is needed between rows because a value from the previous
    // row would otherwise remain. The final 1 passed to setenv lets it overwrite.
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    for (const Case& c : cases) {
        set("ZYRN_PIPELINE_BINARIES", c.binaries);
        set("ZYRN_PIPELINE_BINARY_ISOLATED", c.isolated);
        set("ZYRN_PIPELINE_CAPTURE_ONLY", c.capture);
        set("ZYRN_BACKGROUND_WARMUP", c.background);
        const auto conditions = Vulkan::ReadStartupConditions(true, true);
        SCOPED_TRACE(fmt::format("{} {} {} {}", c.binaries ? c.binaries : "-",
                                 c.isolated ? c.isolated : "-", c.capture ? c.capture : "-",
                                 c.background ? c.background : "-"));
        EXPECT_EQ(conditions.binaries_wanted, c.wanted);
        EXPECT_TRUE(conditions.binaries_available);
        EXPECT_EQ(conditions.store_on, c.store);
        EXPECT_EQ(conditions.isolated_capture, c.isolated_capture);
        EXPECT_EQ(conditions.background_allowed, c.background_allowed);
    }
    // The environment belongs to the whole process, so the variables are removed to keep later
    // tests from inheriting the last row.
    for (const char* name : {"ZYRN_PIPELINE_BINARIES", "ZYRN_PIPELINE_BINARY_ISOLATED",
                             "ZYRN_PIPELINE_CAPTURE_ONLY", "ZYRN_BACKGROUND_WARMUP"}) {
        unsetenv(name);
    }
}

// Progress every 10 ms for one second on a fake clock: loading frames at most
// every 250 ms, in order with the loading-screen calls.
TEST(PresenterStartup, BlockingWarmUpPacesLoadingFrames) {
    using namespace std::chrono;
    // Captured by reference in `now`, so moving this variable is all it takes to advance time; no
    // real waiting happens.
    steady_clock::time_point clock{};
    std::vector<std::string> calls;
    Vulkan::BlockingWarmUp warm_up{
        .set_loading =
            [&](bool shown, unsigned done, unsigned total) {
                calls.push_back(fmt::format("loading {} {} {}", shown, done, total));
            },
        .present_loading_frame = [&] { calls.push_back("frame"); },
        .now = [&] { return clock; },
    };
    warm_up.Run([&](const std::function<void(unsigned, unsigned)>& progress) {
        calls.push_back("warm-up");
        for (unsigned step = 1; step <= 100; ++step) {
            // Time moves before the report, so step n is reported at n * 10 ms.
            clock += milliseconds{10};
            progress(step, 100);
        }
    });
    // The first frame appears before the work starts. Steps 1 to 24 stay silent, as 240 ms is
    // under the limit; step 25 arrives at 250 ms and is shown, then 50, 75 and 100. The loading
    // state is updated before its frame, and the closing call presents no frame.
    const std::vector<std::string> expected{
        "loading true 0 0", "frame",  "warm-up",           "loading true 25 100",
        "frame",            "loading true 50 100", "frame", "loading true 75 100",
        "frame",            "loading true 100 100", "frame", "loading false 0 0",
    };
    EXPECT_EQ(calls, expected);
}

TEST(PresenterDump, FileNames) {
    // Removes any value inherited from the caller's environment, so that the default directory is
    // what gets tested.
    unsetenv("ZYRN_DUMP_DIR");
    EXPECT_EQ(Vulkan::DumpFileName("display", 0, 1920, 1080),
              "out/dump/display_000_1920x1080.raw");
    // An empty variable falls back to the default directory, just like an unset one. The variable
    // is read at each call, so these changes take effect within one process.
    setenv("ZYRN_DUMP_DIR", "", 1);
    EXPECT_EQ(Vulkan::DumpFileName("output", 7, 640, 360), "out/dump/output_007_640x360.raw");
    setenv("ZYRN_DUMP_DIR", "/tmp/frames", 1);
    // The index is padded to at least three digits and not cut: 1234 keeps all four.
    EXPECT_EQ(Vulkan::DumpFileName("output", 1234, 1, 2), "/tmp/frames/output_1234_1x2.raw");
    setenv("ZYRN_DUMP_DIR", std::string(600, 'd').c_str(), 1);
    // The full name would be 600 + 19 = 619 characters. It is cut to 511, which loses the end of
    // the path, extension included.
    EXPECT_EQ(Vulkan::DumpFileName("output", 0, 1, 1).size(), 511u);
    unsetenv("ZYRN_DUMP_DIR");
}

} // namespace
