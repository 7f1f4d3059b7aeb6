#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/videoout/video_out.h"
#include "sdl_keys.h"
#include "shim/capture.h"
#include "shim/window.h"
#include "shim/zyrngpu.h"
#include "shim/zyrngpu_dialogs.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace {

using namespace std::chrono_literals;

// Waits, boundedly, until the window thread has done what `done` asks.
template <typename Predicate>
bool Eventually(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string WindowTitle() {
    return g_window.load()->ShownTitle();
}

using ShimTest::PushKey;

TEST(EntryChild, InitFillsGameInformationAndOpensTheWindow) {
    ZYRN_CHILD_ONLY();
    const zyrngpu_init_info info{nullptr, nullptr, "/from/the/record", 0x04508001, 1u << 29,
                                 800, 600};
    EXPECT_EQ(zyrngpu_init(&info), 0);
    ASSERT_NE(g_window.load(), nullptr);
    EXPECT_EQ(WindowTitle(), "Skarvald III");
    const auto* game = Common::Singleton<Common::ElfInfo>::Instance();
    EXPECT_EQ(game->GameSerial(), "UNKNOWN");
    EXPECT_EQ(game->title, "");
    EXPECT_EQ(game->GetPSFAttributes(), 1u << 29);
    EXPECT_EQ(game->compiled_sdk_version, 0x04508001u);
    s32 version = 0;
    EXPECT_EQ(Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version), 0);
    EXPECT_EQ(version, 0x04508001);
    EXPECT_STREQ(std::getenv("ZYRN_GPU_USER_DIR"), std::getenv("EXPECTED_USER_DIR"));
    EXPECT_EQ(g_window.load()->GetWidth(), 800);
    // Closing the window ends the process with status 0 from the window thread.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    std::this_thread::sleep_for(10s);
    ADD_FAILURE() << "the window thread did not end the process";
}

TEST(Entry, InitAndWindowClose) {
    struct Case {
        std::optional<std::string> preset;
        const char* expected;
    };
    const Case cases[] = {{std::nullopt, "/from/the/record"}, {"/already/set", "/already/set"}};
    for (const Case& c : cases) {
        const auto result = ZyrnTest::RunTestInChild(
            "EntryChild.InitFillsGameInformationAndOpensTheWindow",
            {{"ZYRN_GPU_USER_DIR", c.preset}, {"EXPECTED_USER_DIR", c.expected},
             {"ZYRN_GPU_LOG", "info"}});
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find("GPU [Frontend] <Info> zyrngpu.cpp:"), std::string::npos);
        EXPECT_NE(result.output.find("Window closed by user\n"), std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("Failure"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("[       OK ]"), std::string::npos); // no orderly end
    }
}

TEST(EntryChild, DialogsFollowTheWindow) {
    ZYRN_CHILD_ONLY();
    // Before the window exists, nothing opens.
    char buffer[8] = "unset";
    EXPECT_EQ(zyrngpu_text_input_begin("a", "b"), 0);
    EXPECT_EQ(zyrngpu_text_input_poll(buffer, sizeof(buffer)), 2);
    const char* labels[] = {"Slot 1", "Slot 2", "Slot 3"};
    EXPECT_EQ(zyrngpu_choice_begin("Load", labels, nullptr, 3, 0), 0);
    EXPECT_EQ(zyrngpu_choice_poll(), -1);

    const zyrngpu_init_info info{"Game", "CUSA10000", nullptr, 0, 0, 640, 480};
    zyrngpu_init(&info);
    // What is registered so far: the graphics driver's 254 functions and
    // video out's 30, then the kernel's 17 event-queue functions.
    EXPECT_EQ(zyrngpu_symbol_count(), 284u);
    zyrngpu_register_kernel();
    EXPECT_EQ(zyrngpu_symbol_count(), 301u);
    EXPECT_NE(zyrngpu_resolve("D0OdFMjp46I#libkernel#libkernel"), nullptr);

    EXPECT_EQ(zyrngpu_text_input_begin(nullptr, nullptr), 1);
    const std::string empty_prompt = std::string{"Game \xE2\x80\x94 Text: "} +
                                     "_  (Enter = OK, Esc = cancel)";
    EXPECT_TRUE(Eventually([&] { return WindowTitle() == empty_prompt; })) << WindowTitle();
    EXPECT_EQ(zyrngpu_overlay_captures_input(), 1);

    EXPECT_EQ(zyrngpu_text_input_begin("abcdef", "Name"), 1);
    EXPECT_TRUE(Eventually([] { return WindowTitle().find("Name: abcdef") != std::string::npos; }));
    EXPECT_EQ(zyrngpu_text_input_poll(buffer, 0), 0);
    EXPECT_STREQ(buffer, "unset"); // size 0 writes nothing
    EXPECT_EQ(zyrngpu_text_input_poll(buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(zyrngpu_text_input_poll(buffer, 3), 0);
    EXPECT_STREQ(buffer, "ab");
    PushKey(SDLK_RETURN);
    EXPECT_TRUE(Eventually([&] { return zyrngpu_text_input_poll(buffer, sizeof(buffer)) == 1; }));
    EXPECT_STREQ(buffer, "abcdef");
    // The window thread releases the input right after it reports the result.
    EXPECT_TRUE(Eventually([] { return zyrngpu_overlay_captures_input() == 0; }));

    // Choices: a count below 1 opens nothing; an index out of range opens at entry 0.
    EXPECT_EQ(zyrngpu_choice_begin("Load", labels, nullptr, 0, 0), 0);
    EXPECT_EQ(zyrngpu_choice_poll(), -1);
    {
        ZyrnTest::StderrCapture capture;
        EXPECT_EQ(zyrngpu_choice_begin(nullptr, labels, nullptr, 3, 5), 1);
        EXPECT_EQ(capture.Text(), "");
    }
    EXPECT_EQ(zyrngpu_overlay_captures_input(), 1);
    PushKey(SDLK_RETURN);
    EXPECT_TRUE(Eventually([] { return zyrngpu_choice_poll() == 0; }));
    // The window thread releases the input right after it reports the result.
    EXPECT_TRUE(Eventually([] { return zyrngpu_overlay_captures_input() == 0; }));

    const char* pictures[] = {"/no/such/picture.png", nullptr, nullptr};
    {
        ZyrnTest::StderrCapture capture;
        EXPECT_EQ(zyrngpu_choice_begin("Load", labels, pictures, 3, 2), 1);
        EXPECT_NE(capture.Text().find("GPU [Lib.SaveDataDialog] <Warning> zyrngpu_dialogs.cpp:"),
                  std::string::npos);
        EXPECT_NE(capture.Text().find("save list: no picture from /no/such/picture.png\n"),
                  std::string::npos);
    }
    EXPECT_EQ(zyrngpu_choice_poll(), -1);
    PushKey(SDLK_DOWN);
    PushKey(SDLK_SPACE); // wraps from the last entry to the first
    EXPECT_TRUE(Eventually([] { return zyrngpu_choice_poll() == 0; }));
    EXPECT_EQ(zyrngpu_choice_begin("Load", labels, nullptr, 3, 1), 1);
    PushKey(SDLK_ESCAPE);
    EXPECT_TRUE(Eventually([] { return zyrngpu_choice_poll() == -2; }));
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(Entry, Dialogs) {
    const auto result = ZyrnTest::RunTestInChild("EntryChild.DialogsFollowTheWindow");
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

TEST(EntryChild, InitRegistersTheGraphicsDriverAndVideoOut) {
    ZYRN_CHILD_ONLY();
    const zyrngpu_init_info info{"Game", "CUSA10000", nullptr, 0, 0, 640, 480};
    zyrngpu_init(&info);
    EXPECT_EQ(zyrngpu_symbol_count(), 284u);
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(Entry, FullSymbolCountOfInit) {
    const auto result =
        ZyrnTest::RunTestInChild("EntryChild.InitRegistersTheGraphicsDriverAndVideoOut");
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// Enabled once the movie player registers its 26 functions: the two entry
// points together then give 327.
TEST(Entry, DISABLED_FullSymbolCountWithTheKernel) {
    const zyrngpu_init_info info{"Game", "CUSA10000", nullptr, 0, 0, 640, 480};
    zyrngpu_init(&info);
    zyrngpu_register_kernel();
    EXPECT_EQ(zyrngpu_symbol_count(), 327u);
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// A game that ends with exit() while video out flips: the command processor,
// video out and the presenter end in that order, and the process ends
// cleanly with the game's status.
TEST(EntryChild, ExitWhileFlipping) {
    ZYRN_CHILD_ONLY();
    const zyrngpu_init_info info{"Game", "CUSA10000", nullptr, 0, 0, 320, 240};
    zyrngpu_init(&info);
    using Open = s32 (*)(s32, s32, s32, const void*);
    using Flip = s32 (*)(s32, s32, s32, s64);
    using WaitVblank = s32 (*)(s32);
    const auto open = reinterpret_cast<Open>(zyrngpu_resolve("Up36PTk687E"));
    const auto flip = reinterpret_cast<Flip>(zyrngpu_resolve("U46NwOiJpys"));
    const auto wait = reinterpret_cast<WaitVblank>(zyrngpu_resolve("j6RaAUlaLv0"));
    ASSERT_EQ(open(0, 0, 0, nullptr), 1);
    for (s64 i = 0; i < 6; ++i) {
        ASSERT_EQ(flip(1, -1, 1, i), 0); // blank flips need no buffers
        ASSERT_EQ(wait(1), 0);
    }
    for (s64 i = 0; i < 4; ++i) {
        ASSERT_EQ(flip(1, -1, 1, i), 0); // still queued at exit
    }
    // Registered after the GPU side came up, as a driver's lazily made
    // statics are: it must find the GPU side already ended.
    std::atexit([] {
        if (Libraries::VideoOut::Driver() != nullptr) {
            std::fputs("video out outlived a later exit handler\n", stderr);
            std::_Exit(2);
        }
    });
    std::fflush(stdout);
    std::exit(::testing::Test::HasFailure() ? 1 : 7);
}

TEST(Entry, ExitOrder) {
    const auto result = ZyrnTest::RunTestInChild("EntryChild.ExitWhileFlipping");
    EXPECT_EQ(result.exit_code, 7) << result.output;
}

TEST(Capture, EveryCallHasNoEffect) {
    VideoCore::LoadRenderDoc();
    VideoCore::StartCapture();
    VideoCore::EndCapture();
    VideoCore::TriggerCapture();
    VideoCore::SetOutputDir("/tmp", "frame");
    VideoCore::RequestScreenshot(VideoCore::ScreenshotRequest::WithOverlays);
    EXPECT_FALSE(VideoCore::IsRenderDocLoaded());
    EXPECT_EQ(VideoCore::ConsumeScreenshotRequests(), 0u);
    EXPECT_EQ(VideoCore::ConsumeGameOnlyScreenshotRequests(), 0u);
    EXPECT_EQ(VideoCore::ConsumeWithOverlaysScreenshotRequests(), 0u);
}

} // namespace
