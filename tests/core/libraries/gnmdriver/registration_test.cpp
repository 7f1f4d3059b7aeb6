/*
 * Starts the library through zyrngpu_init and checks the symbols it publishes and the presenter it
 * creates. Both tests bring up process-wide state and, unless a fatal assertion returns first,
 * finish with _Exit, so each needs a process of its own: a test queued behind one of them would
 * not run. The exit status carries the result, because the test framework's own summary is not
 * reached.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/libraries/gnmdriver/driver.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/loader/symbols_resolver.h"
#include "shim/zyrngpu.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_presenter.h"

namespace {

using namespace Libraries::GnmDriver;

u64 Address(const char* nid) {
    return Core::Loader::Resolve(nid);
}

template <typename Function>
u64 Of(Function* function) {
    return reinterpret_cast<u64>(function);
}

// The library's start-up registers the driver after the window exists.
TEST(GnmRegistration, StartUpPublishesTheDriver) {
    const zyrngpu_init_info info{"Game", "CUSA10000", nullptr, 0x04000000, 0, 640, 480};
    // Counted before start-up, so the driver's records can be cut out as the 254 that follow.
    const u32 before = zyrngpu_symbol_count();
    zyrngpu_init(&info);
    ASSERT_NE(liverpool, nullptr);
    ASSERT_NE(presenter, nullptr);

    const auto& records = Core::Loader::Symbols();
    // At least, not exactly: records may follow the driver's own.
    ASSERT_GE(records.size(), before + 254u);
    const auto first = records.begin() + before;
    const auto last = first + 254;
    EXPECT_TRUE(
        std::all_of(first, last, [](const auto& r) { return r.module == "libSceGnmDriver"; }));
    // The other 16 of the 254 sit under different library names in the same module.
    EXPECT_EQ(
        std::count_if(first, last, [](const auto& r) { return r.library == "libSceGnmDriver"; }),
        238);
    EXPECT_TRUE(std::all_of(first, last, [](const auto& r) {
        // Eleven characters of a 64-character alphabet hold 66 bits, enough for a 64-bit id.
        return r.nid.size() == 11 &&
               r.nid.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij"
                                       "klmnopqrstuvwxyz0123456789+-") == std::string::npos;
    }));
    EXPECT_EQ(first->nid, "b0xyllnVY-I");
    EXPECT_EQ((last - 1)->nid, "ut57TBmRQN0");
    EXPECT_EQ((last - 1)->library, "libSceGnmWaitFreeSubmit");

    EXPECT_EQ(Address("b08AgtPlHPg"), Of(sceGnmAreSubmitsAllowed));
    EXPECT_EQ(Address("jajhf-Gi3AI#libSceGnmDriverCompat#libSceGnmDriver"),
              Of(sceGnmDrawInitToDefaultContextStateInternalSize));
    EXPECT_EQ(Address("Fwvh++m9IQI#libSceGnmGetGpuCoreClockFrequency#libSceGnmDriver"),
              Of(sceGnmGetGpuCoreClockFrequency));
    EXPECT_EQ(Address("R3TYO7Tdv5o#libSceGnmWaitFreeSubmit#libSceGnmDriver"),
              Of(Func_4774D83BB4DDBF9A));
    EXPECT_EQ(Address("ut57TBmRQN0"), Of(Func_BADE7B4C199140DD));
    EXPECT_EQ(Address("Bj0GWi1jWcM"), Of(Func_063D065A2D6359C3));
    EXPECT_EQ(Address("xbxNatawohc"), Of(sceGnmSubmitAndFlipCommandBuffers));

    // The SDK version is final: the 256-dword default context applies.
    EXPECT_EQ(CompiledSdkVersion(), 0x04000000u);
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalSize(), 256u);
    // _Exit does not flush stdio, so buffered test output would be lost without this.
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// A second registration replaces the presenter, which then presents on the
// same window.
TEST(GnmRegistration, RegisteringAgainReplacesThePresenter) {
    const zyrngpu_init_info info{"Game", "CUSA10000", nullptr, 0x04000000, 0, 640, 480};
    zyrngpu_init(&info);
    ASSERT_NE(presenter, nullptr);
    Core::Loader::SymbolsResolver resolver;
    RegisterLib(&resolver);
    ASSERT_NE(presenter, nullptr);
    // The new presenter presents on the window.
    presenter->Present(presenter->PrepareBlankFrame(true), false);
    // Presenting must give the blank frame back, so the free count equals the total again.
    EXPECT_EQ(presenter->NumFreeFrames(), presenter->GetFrames().size());
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

} // namespace
