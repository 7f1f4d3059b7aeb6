// The swapchain on the game window under Xvfb on lavapipe, with the test
// layer tracing device-idle waits and swapchain creations, and injecting
// surface properties and acquire and present results in child processes.
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shim/zyrn_settings.h"
#include "support/child_process.h"
#include "video_core/renderer_vulkan/swapchain_rig.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

// Exit status of a child that an assertion ended. It differs from the 1 that a failed GoogleTest
// run returns, so a case cannot pass because an ordinary expectation failed in the child.
constexpr int AssertionExitStatus = 23;

// The search resumes one character after the start of each match, so overlapping matches count
// too: "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(Swapchain, HundredCyclesWithoutValidationMessages) {
    // Declared before the rig in these tests, so that the rig is torn down first and messages from
    // its destruction are still captured and checked.
    ZyrnTest::ValidationCheck check;
    ZyrnTest::SwapchainRig rig;
    const Vulkan::Swapchain& swapchain = *rig.swapchain;
    EXPECT_EQ(swapchain.GetExtent(), (vk::Extent2D{320, 240}));
    EXPECT_EQ(swapchain.GetWidth(), 320u);
    const u32 images = swapchain.GetImageCount();
    // Also guards the modulo below, which needs a count other than zero.
    ASSERT_GE(images, 2u);
    for (u32 cycle = 0; cycle < 100; ++cycle) {
        const auto result = rig.Cycle();
        ASSERT_TRUE(result.acquired && result.presented) << "cycle " << cycle;
        // The index has already moved on when the cycle returns, and it wraps at the image count:
        // with four images the cycles 0 to 3 report 1, 2, 3 and 0.
        EXPECT_EQ(result.frame_index, (cycle + 1) % images);
    }
    // The last cycle's work may still be running on the GPU; waiting for it lets its messages into
    // the log read next.
    rig.WaitLastCycle();
    const std::string log = check.Log();
    // One marker and one creation over a hundred cycles show that no cycle rebuilt the swapchain
    // unasked.
    EXPECT_EQ(Count(log, "Swapchain: VSync "), 1u) << log;
    EXPECT_NE(log.find("Swapchain: VSync on (Fifo)\n"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "test layer: swapchain of"), 1u) << log;
}

TEST(Swapchain, ResizeRebuildsAtTheNewExtent) {
    ZyrnTest::ValidationCheck check;
    ZyrnTest::SwapchainRig rig;
    ASSERT_TRUE(rig.Cycle().presented);
    // The window has to change first: a surface that reports its own size overrides the extent
    // passed to Recreate.
    rig.ResizeWindow(400, 300);
    rig.swapchain->Recreate(400, 300);
    EXPECT_EQ(rig.swapchain->GetExtent(), (vk::Extent2D{400, 300}));
    EXPECT_EQ(rig.swapchain->GetWidth(), 400u);
    EXPECT_EQ(rig.swapchain->GetHeight(), 300u);
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_TRUE(rig.Cycle().presented);
    }
    // One creation by the rig and one by Recreate; the three cycles after it must not add another.
    EXPECT_EQ(Count(check.Log(), "test layer: swapchain of"), 2u);
}

// Restores the vsync setting the process started with.
class VsyncSetting {
public:
    // Writes true whatever was set last, the value under which the other tests in this process
    // expect a new swapchain to choose Fifo.
    ~VsyncSetting() {
        ZyrnSettings::Get()->vsync.exchange(true);
    }
    void Set(bool on) {
        ZyrnSettings::Get()->vsync.exchange(on);
    }
};

TEST(Swapchain, VsyncToggleRebuildsAndWritesTheMarkerOnce) {
    ZyrnTest::ValidationCheck check;
    // Declared before the rig, so the setting changes back only after the swapchain is gone.
    VsyncSetting setting;
    ZyrnTest::SwapchainRig rig;
    setting.Set(false);
    rig.swapchain->UpdateVsync();
    // The second call finds the mode already matching the setting and must do nothing; the counts
    // below would show another marker or another swapchain.
    rig.swapchain->UpdateVsync();
    std::string log = check.Log();
    // lavapipe offers MAILBOX on X11.
    EXPECT_EQ(rig.swapchain->GetPresentMode(), vk::PresentModeKHR::eMailbox);
    EXPECT_EQ(Count(log, "Swapchain: VSync off (Mailbox)\n"), 1u) << log;
    // The one built by the rig with vsync on, and the one rebuilt for vsync off.
    EXPECT_EQ(Count(log, "test layer: swapchain of"), 2u) << log;
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_TRUE(rig.Cycle().presented);
    }
    setting.Set(true);
    rig.swapchain->UpdateVsync();
    EXPECT_EQ(rig.swapchain->GetPresentMode(), vk::PresentModeKHR::eFifo);
    // The total is two because the log still holds the marker from the construction of the rig.
    EXPECT_EQ(Count(check.Log(), "Swapchain: VSync on (Fifo)\n"), 2u);
    EXPECT_TRUE(rig.Cycle().presented);
}

TEST(Swapchain, UnchangedHdrAndVsyncNeitherWaitNorRebuild) {
    ZyrnTest::ValidationCheck check;
    ZyrnTest::SwapchainRig rig;
    ASSERT_TRUE(rig.Cycle().presented);
    // Finishes the cycle before the first snapshot, so that a difference between the two logs can
    // come only from the two calls in between.
    rig.WaitLastCycle();
    const std::string before = check.Log();
    rig.swapchain->SetHDR(false);
    rig.swapchain->UpdateVsync();
    const std::string after = check.Log();
    EXPECT_EQ(Count(after, "test layer: device wait idle"),
              Count(before, "test layer: device wait idle"));
    // Counts are compared with the earlier snapshot and not with fixed numbers, because setting up
    // the rig leaves its own lines in the log.
    EXPECT_EQ(Count(after, "test layer: swapchain of"), Count(before, "test layer: swapchain of"));
    EXPECT_FALSE(rig.swapchain->GetHDR());
}

// The child: builds the swapchain, reports what it chose, then runs the
// steps of ZYRN_TEST_STEPS: "A:P" is one cycle whose acquire and present
// report the VkResults A and P (0: the driver's own); "images=N" rebuilds at
// the same size with the surface reporting N as its minimum image count.
TEST(SwapchainChild, Run) {
    ZYRN_CHILD_ONLY();
    ZyrnTest::SwapchainRig rig;
    Vulkan::Swapchain& swapchain = *rig.swapchain;
    // The parent tests match this line and those printed below with regular expressions, so their
    // wording and order must change together with the expected strings. It comes before the steps,
    // so a case without steps can still check what was chosen.
    std::printf("built: format %s %s, hdr supported %d, mode %s, images %u\n",
                vk::to_string(swapchain.GetSurfaceFormat().format).c_str(),
                vk::to_string(swapchain.GetSurfaceFormat().colorSpace).c_str(),
                swapchain.IsHDRSupported() ? 1 : 0,
                vk::to_string(swapchain.GetPresentMode()).c_str(), swapchain.GetImageCount());
    // Without the variable the list is empty, no cycle runs, and the child goes straight on to its
    // last lines.
    const char* steps = std::getenv("ZYRN_TEST_STEPS");
    std::istringstream list{steps ? steps : ""};
    for (std::string step; std::getline(list, step, ',');) {
        if (step.starts_with("images=")) {
            // The count has to be in the environment before Recreate queries the surface. Passing
            // the current size leaves the number of images as the only change.
            setenv("ZYRN_TEST_LAYER_MIN_IMAGES", step.substr(7).c_str(), 1);
            swapchain.Recreate(swapchain.GetWidth(), swapchain.GetHeight());
            std::printf("rebuilt: images %u, frame index %u\n", swapchain.GetImageCount(),
                        swapchain.GetFrameIndex());
            continue;
        }
        // Splits at the first colon; "0:-1000001004" gives the acquire result 0 and the present
        // result -1000001004.
        const std::size_t colon = step.find(':');
        // Both variables are overwritten on each cycle, so a result injected by one step does not
        // carry over into the next.
        setenv("ZYRN_TEST_LAYER_ACQUIRE_RESULT", step.substr(0, colon).c_str(), 1);
        setenv("ZYRN_TEST_LAYER_PRESENT_RESULT", step.substr(colon + 1).c_str(), 1);
        const auto result = rig.Cycle();
        std::printf("cycle: acquired %d, presented %d, frame index %u\n", result.acquired ? 1 : 0,
                    result.presented ? 1 : 0, result.frame_index);
    }
    // Ends the injection, so that the final wait and the teardown run with the driver's own
    // results.
    unsetenv("ZYRN_TEST_LAYER_ACQUIRE_RESULT");
    unsetenv("ZYRN_TEST_LAYER_PRESENT_RESULT");
    rig.WaitLastCycle();
    // Marks that each step ran without ending the process; several expected patterns finish with
    // this word.
    std::printf("done\n");
}

// One run of the child: the environment it starts with, and the exit status and output it must
// produce.
struct ChildCase {
    const char* name;
    ZyrnTest::EnvChanges env;
    int exit_code;
    const char* expected; // regular expression over the child's output
};

// Runs the child once per case and checks its exit status, its output and the absence of
// validation errors, the last also for children that are meant to stop. The checks do not abort,
// so one failing case does not hide those after it; each message carries the case name and the
// child's full output.
void RunCases(const std::vector<ChildCase>& cases) {
    for (const ChildCase& test : cases) {
        const auto child = ZyrnTest::RunTestInChild("SwapchainChild.Run", test.env);
        EXPECT_EQ(child.exit_code, test.exit_code) << test.name << "\n" << child.output;
        EXPECT_TRUE(std::regex_search(child.output, std::regex{test.expected}))
            << test.name << "\n" << child.output;
        EXPECT_FALSE(ZyrnTest::HasValidationError(child.output)) << test.name << "\n"
                                                                 << child.output;
    }
}

// VkResult values as the layer takes them.
constexpr const char* Suboptimal = "1000001003";
constexpr const char* OutOfDate = "-1000001004";
// These stay decimal strings because they are either joined into ZYRN_TEST_STEPS or, as in the
// capability query case, passed as the whole value of a variable.
constexpr const char* SurfaceLost = "-1000000000";

// Makes one call fail per case, going from the surface queries through creation to acquire and
// present, and expects the assertion text that belongs to that call. In the semaphore cases the
// number after "@" selects the creation that fails, counted from 0, so "-1@0" hits the first one.
// The pattern [^]* matches across line breaks, which a dot does not.
TEST(Swapchain, FatalPathsEndTheProcess) {
    RunCases({
        {"format query",
         {{"ZYRN_TEST_LAYER_SURFACE_FORMATS_RESULT", "-3"}},
         AssertionExitStatus,
         "Assertion Failed!\nFailed to query surface formats: ErrorInitializationFailed"},
        {"only sRGB formats",
         {{"ZYRN_TEST_LAYER_SURFACE_FORMATS", "50:0,43:0"}},
         AssertionExitStatus,
         "Unreachable code!\nUnable to find required swapchain format!"},
        {"capability query",
         {{"ZYRN_TEST_LAYER_SURFACE_CAPS_RESULT", SurfaceLost}},
         AssertionExitStatus,
         "Assertion Failed!\nFailed to query surface capabilities: ErrorSurfaceLostKHR"},
        {"swapchain creation",
         {{"ZYRN_TEST_LAYER_SWAPCHAIN_RESULT", "-2"}},
         AssertionExitStatus,
         "Assertion Failed!\nFailed to create swapchain: ErrorOutOfDeviceMemory"},
        {"image query",
         {{"ZYRN_TEST_LAYER_SWAPCHAIN_IMAGES_RESULT", "-1"}},
         AssertionExitStatus,
         "Assertion Failed!\nFailed to create swapchain images: ErrorOutOfHostMemory"},
        {"view creation",
         {{"ZYRN_TEST_LAYER_IMAGE_VIEW_RESULT", "-1"}},
         AssertionExitStatus,
         "Assertion Failed!\nFailed to create image view: ErrorOutOfHostMemory"},
        {"image acquired semaphore",
         {{"ZYRN_TEST_LAYER_SEMAPHORE_RESULT", "-1@0"}},
         AssertionExitStatus,
         "Assertion Failed!\nFailed to create image acquired semaphore: ErrorOutOfHostMemory"},
        // Three images asked for and given: semaphore 3 is the first present-ready one.
        {"present ready semaphore",
         {{"ZYRN_TEST_LAYER_MIN_IMAGES", "2"}, {"ZYRN_TEST_LAYER_SEMAPHORE_RESULT", "-2@3"}},
         AssertionExitStatus,
         "Assertion Failed!\nFailed to create present ready semaphore: ErrorOutOfDeviceMemory"},
        {"acquire time-out",
         {{"ZYRN_TEST_STEPS", "2:0"}},
         AssertionExitStatus,
         "Swapchain acquire returned unknown result Timeout[^]*Unreachable code!"},
        {"surface lost on present",
         {{"ZYRN_TEST_STEPS", std::string{"0:"} + SurfaceLost}},
         AssertionExitStatus,
         "Assertion Failed!\nSwapchain presentation failed: ErrorSurfaceLostKHR"},
    });
}

// Checks the format and mode choices on a real swapchain object. HDR support needs both the
// surface's HDR10 entry and ZYRN_HDR set to 1; the cases drop one of the two at a time. In the
// last case the negative lookahead rejects a vsync marker anywhere between the error and the
// "built" line, so the Fifo fallback has to happen silently.
TEST(Swapchain, SurfaceChoicesThroughTheClass) {
    RunCases({
        // B8G8R8A8_SRGB first, then B8G8R8A8_UNORM and R8G8B8A8_UNORM.
        {"first UNORM entry", {{"ZYRN_TEST_LAYER_SURFACE_FORMATS", "50:0,44:0,37:0"}}, 0,
         "built: format B8G8R8A8Unorm SrgbNonlinear, hdr supported 0"},
        {"HDR10 offered, ZYRN_HDR unset",
         {{"ZYRN_TEST_LAYER_SURFACE_FORMATS", "44:0,64:1000104008"}, {"ZYRN_HDR", std::nullopt}},
         0, "hdr supported 0"},
        {"HDR10 offered and allowed",
         {{"ZYRN_TEST_LAYER_SURFACE_FORMATS", "44:0,64:1000104008"}, {"ZYRN_HDR", "1"}}, 0,
         "hdr supported 1"},
        {"HDR format with another colour space",
         {{"ZYRN_TEST_LAYER_SURFACE_FORMATS", "44:0,64:0"}, {"ZYRN_HDR", "1"}}, 0,
         "hdr supported 0"},
        // The failed query keeps vsync as it was and writes no marker.
        {"mode query fails",
         {{"ZYRN_TEST_LAYER_PRESENT_MODES_RESULT", "-3"}}, 0,
         "<Error> .*Failed to query available present modes, falling back to Fifo as "
         "guaranteed supported option.\n(?:(?!Swapchain: VSync)[^])*built: .*mode Fifo"},
    });
}

// The frame index advances with each acquired image, even when its present then reports a problem,
// and stays put when the acquire fails. After a failed acquire the next cycle therefore goes from
// 0 to 1, while in the last case the index runs 1, 2, 3, 0 through two unsuccessful presents.
TEST(Swapchain, AcquireAndPresentResults) {
    RunCases({
        // No image comes with these: rebuilt, and the next cycle runs.
        {"surface lost on acquire",
         {{"ZYRN_TEST_STEPS", std::string{SurfaceLost} + ":0,0:0"}},
         0,
         "cycle: acquired 0, presented 0, frame index 0\n"
         "cycle: acquired 1, presented 1, frame index 1\ndone"},
        {"out of date on acquire",
         {{"ZYRN_TEST_STEPS", std::string{OutOfDate} + ":0,0:0"}},
         0,
         "cycle: acquired 0, presented 0, frame index 0\n"
         "cycle: acquired 1, presented 1, frame index 1\ndone"},
        {"unknown error on acquire",
         {{"ZYRN_TEST_STEPS", "-13:0,0:0"}},
         0,
         "cycle: acquired 0, presented 0, frame index 0\n"
         "cycle: acquired 1, presented 1, frame index 1\ndone"},
        {"frame index after suboptimal and out-of-date presents",
         {{"ZYRN_TEST_STEPS", std::string{"0:0,0:"} + Suboptimal + ",0:" + OutOfDate + ",0:0"}},
         0,
         // Four images; the rebuilds keep the frame index.
         "cycle: acquired 1, presented 1, frame index 1\n"
         "cycle: acquired 1, presented 0, frame index 2\n"
         "cycle: acquired 1, presented 0, frame index 3\n"
         "cycle: acquired 1, presented 1, frame index 0\ndone"},
    });
}

TEST(Swapchain, SuboptimalImagesArePresentedAndARebuildKept) {
    std::string steps;
    for (int cycle = 0; cycle < 6; ++cycle) {
        // Builds six identical steps separated by commas, with none before the first.
        steps += std::string{cycle ? "," : ""} + Suboptimal + ":" + Suboptimal;
    }
    const auto child = ZyrnTest::RunTestInChild("SwapchainChild.Run", {{"ZYRN_TEST_STEPS", steps}});
    ASSERT_EQ(child.exit_code, 0) << child.output;
    EXPECT_FALSE(ZyrnTest::HasValidationError(child.output)) << child.output;
    // Every acquired image is presented; the first present asks for one
    // rebuild, which is then kept while the size stays.
    EXPECT_EQ(Count(child.output, "cycle: acquired 1"), 6u) << child.output;
    // Only the first suboptimal present is reported as not presented, as it asks for the rebuild.
    // The later five get the same result at an unchanged size and count as presented; otherwise
    // each frame would rebuild the swapchain.
    EXPECT_EQ(Count(child.output, "presented 0"), 1u) << child.output;
    // The original and the single rebuild.
    EXPECT_EQ(Count(child.output, "test layer: swapchain of"), 2u) << child.output;
    EXPECT_EQ(Count(child.output, "still suboptimal after a rebuild at 320x240"), 1u)
        << child.output;
}

// A minimum of 5 gives 6 images, and five cycles bring the index to 5. The rebuild with a minimum
// of 2 leaves 3 images, where 5 would be out of range, so the index restarts at 0 and the next
// cycles report 1 and 2. Rebuilds that keep the image count keep the index instead, as the
// suboptimal and out-of-date presents above show.
TEST(Swapchain, RebuildWithFewerImagesResetsTheFrameIndex) {
    const auto child = ZyrnTest::RunTestInChild(
        "SwapchainChild.Run",
        {{"ZYRN_TEST_LAYER_MIN_IMAGES", "5"},
         {"ZYRN_TEST_STEPS", "0:0,0:0,0:0,0:0,0:0,images=2,0:0,0:0"}});
    ASSERT_EQ(child.exit_code, 0) << child.output;
    EXPECT_FALSE(ZyrnTest::HasValidationError(child.output)) << child.output;
    EXPECT_TRUE(std::regex_search(
        child.output, std::regex{"images 6\n[^]*frame index 5\nrebuilt: images 3, frame index 0\n"
                                 "cycle: acquired 1, presented 1, frame index 1\n"
                                 "cycle: acquired 1, presented 1, frame index 2\ndone"}))
        << child.output;
}

} // namespace
