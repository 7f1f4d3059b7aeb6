/*
 * Pins the return values of the driver's query functions and of its stubs. The queries are called
 * with values on both sides of each limit, and some answers follow two driver variables,
 * submits_suspended and compiled_sdk_version, which a test sets directly and puts back to 0. The
 * stubs go through a table built from the driver's own stub list, so one loop compares results
 * with GroupResult and captured stderr with the group.
 */
#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/libraries/gnmdriver/driver_state.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "support/stderr_capture.h"

namespace {

using namespace Libraries::GnmDriver;

TEST(GnmDriverQueries, Workloads) {
    u32 stream = 0;
    EXPECT_EQ(sceGnmCreateWorkloadStream(0, &stream), 3);
    EXPECT_EQ(sceGnmCreateWorkloadStream(5, nullptr), 3);
    EXPECT_EQ(sceGnmCreateWorkloadStream(5, &stream), 0);
    EXPECT_EQ(stream, 1u);
    // Cleared so that the second 1 must come from a fresh write.
    stream = 0;
    EXPECT_EQ(sceGnmCreateWorkloadStream(6, &stream), 0);
    EXPECT_EQ(stream, 1u);

    // 77 is neither of the values expected below, so a call that left it alone would show.
    u64 workload = 77;
    EXPECT_EQ(sceGnmBeginWorkload(15, nullptr), 3);
    EXPECT_EQ(sceGnmBeginWorkload(15, &workload), 0);
    EXPECT_EQ(workload, 1u);
    // Stream 15 is accepted and 16 refused; the refusal also writes 0 over the earlier workload.
    EXPECT_EQ(sceGnmBeginWorkload(16, &workload), 1);
    EXPECT_EQ(workload, 0u);

    // Both edges of the accepted range: 0 and 2^60 are refused, 1 and 2^60 - 1 pass.
    EXPECT_EQ(sceGnmEndWorkload(0), 2);
    EXPECT_EQ(sceGnmEndWorkload(u64{1} << 60), 2);
    EXPECT_EQ(sceGnmEndWorkload(1), 0);
    EXPECT_EQ(sceGnmEndWorkload((u64{1} << 60) - 1), 0);
}

TEST(GnmDriverQueries, FixedAnswers) {
    EXPECT_EQ(sceGnmGetTheTessellationFactorRingBufferBaseAddress(), 0x7F0000000u);
    EXPECT_EQ(sceGnmGetTheTessellationFactorRingBufferBaseAddress(), 0x7F0000000u);
    EXPECT_EQ(sceGnmGetGpuCoreClockFrequency(), 800'000'000u);

    submits_suspended = 1;
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 0);
    submits_suspended = 0;
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);

    // One below 0x04000000 gives 32 dwords, and 0x04000000 itself gives 256.
    compiled_sdk_version = 0x03FFFFFF;
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalSize(), 32u);
    compiled_sdk_version = 0x04000000;
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalSize(), 256u);
    compiled_sdk_version = 0;
}

TEST(GnmDriverQueries, CuMaskPassesThroughAndLogsAtInfo) {
    ZyrnTest::StderrCapture capture;
    EXPECT_EQ(sceGnmLogicalCuMaskToPhysicalCuMask(5, -1), -1);
    EXPECT_EQ(sceGnmLogicalCuMaskToPhysicalCuMask(0, 0x3F), 0x3F);
    // Info lines are below the default threshold.
    EXPECT_EQ(capture.Text().find("logical_cu_mask"), std::string::npos);
}

// Every stub with its group, called through a plain function: the result,
// or none for a stub that returns nothing. A table keeps the assertions to
// one loop.
struct StubCall {
    const char* name;
    char group;
    std::optional<s64> (*call)();
};

#define GNM_STUB_CALL_s32(name) [] { return std::optional<s64>{name()}; }
#define GNM_STUB_CALL_void(name) [] { name(); return std::optional<s64>{}; }
#define GNM_STUB_CALL_FOR(result, name) GNM_STUB_CALL_##result(name)
// This extra step lets GNM_STUB_RESULT_x expand to s32 or void before ## pastes it; pasting
// directly would glue on the unexpanded macro name.
#define GNM_STUB_CALL_EXPAND(result, name) GNM_STUB_CALL_FOR(result, name)
#define GNM_STUB_ROW(name, group)                                                                  \
    StubCall{#name, #group[0], GNM_STUB_CALL_EXPAND(GNM_STUB_RESULT_##group, name)},
const StubCall Stubs[] = {GNM_STUB_FUNCTIONS(GNM_STUB_ROW)};
#undef GNM_STUB_ROW
#undef GNM_STUB_CALL_EXPAND
#undef GNM_STUB_CALL_FOR
#undef GNM_STUB_CALL_void
#undef GNM_STUB_CALL_s32

// The casts go through s32 so that the codes sign-extend to s64, as a stub's s32 result does;
// 0x80000000 becomes -2147483648. Group B falls under the default, 0.
s64 GroupResult(char group) {
    switch (group) {
    case 'A':
        return static_cast<s32>(0x8EEE00FF);
    case 'D':
        return static_cast<s32>(0x80D13FFF);
    case 'E':
        return static_cast<s32>(0x80000000);
    case 'F':
        return static_cast<s32>(0x80D1500F);
    case 'I':
        return static_cast<s32>(0x80D15001);
    case 'J':
        return -1;
    case 'K':
        return 0x00800000;
    default:
        return 0;
    }
}

// Default threshold (warning): of the stubs only group B prints, each under
// its own name; every stub returns its group's value.
TEST(GnmDriverQueries, StubsReturnTheirGroupsValue) {
    ZyrnTest::StderrCapture capture;
    std::size_t group_b = 0;
    for (const StubCall& stub : Stubs) {
        const std::optional<s64> result = stub.call();
        if (result) {
            EXPECT_EQ(*result, GroupResult(stub.group)) << stub.name;
        }
        if (stub.group == 'B') {
            ++group_b;
            // The leading space stops a longer name that ends in this one from matching.
            EXPECT_NE(capture.Text().find(std::string{" "} + stub.name + ": (STUBBED) called\n"),
                      std::string::npos)
                << stub.name;
        }
    }
    const std::string text = capture.Text();
    // Each group B line was found above, so an equal line count leaves no room for other output.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), group_b)
        << text;
    EXPECT_EQ(text.find("sceGnmFlushGarlic"), std::string::npos);
}

} // namespace
