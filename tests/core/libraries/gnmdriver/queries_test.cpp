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
    stream = 0;
    EXPECT_EQ(sceGnmCreateWorkloadStream(6, &stream), 0);
    EXPECT_EQ(stream, 1u);

    u64 workload = 77;
    EXPECT_EQ(sceGnmBeginWorkload(15, nullptr), 3);
    EXPECT_EQ(sceGnmBeginWorkload(15, &workload), 0);
    EXPECT_EQ(workload, 1u);
    EXPECT_EQ(sceGnmBeginWorkload(16, &workload), 1);
    EXPECT_EQ(workload, 0u);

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

// Default threshold (warning): of the stubs only group B prints, each under
// its own name; every stub returns its group's value.
TEST(GnmDriverQueries, StubsReturnTheirGroupsValue) {
    const auto expected_result = [](char group) -> s64 {
        switch (group) {
        case 'A':
            return static_cast<s32>(0x8EEE00FF);
        case 'B':
        case 'C':
            return 0;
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
    };
    ZyrnTest::StderrCapture capture;
    int stubs = 0;
    int group_b = 0;
    std::string missing;
#define GNM_CALL_STUB_s32(name, group) EXPECT_EQ(name(), expected_result(#group[0])) << #name;
#define GNM_CALL_STUB_void(name, group) name();
#define GNM_CALL_STUB_FOR(result, name, group) GNM_CALL_STUB_##result(name, group)
#define GNM_CALL_STUB_EXPAND(result, name, group) GNM_CALL_STUB_FOR(result, name, group)
#define GNM_CALL_STUB(name, group)                                                                 \
    ++stubs;                                                                                       \
    GNM_CALL_STUB_EXPAND(GNM_STUB_RESULT_##group, name, group)                                     \
    if (#group[0] == 'B') {                                                                        \
        ++group_b;                                                                                 \
        if (capture.Text().find(std::string{" "} + #name + ": (STUBBED) called\n") ==              \
            std::string::npos) {                                                                   \
            missing += #name " ";                                                                  \
        }                                                                                          \
    }
    GNM_STUB_FUNCTIONS(GNM_CALL_STUB)
#undef GNM_CALL_STUB
#undef GNM_CALL_STUB_EXPAND
#undef GNM_CALL_STUB_FOR
#undef GNM_CALL_STUB_void
#undef GNM_CALL_STUB_s32
    EXPECT_EQ(missing, "");
    const std::string text = capture.Text();
    size_t lines = 0;
    for (char ch : text) {
        lines += ch == '\n';
    }
    EXPECT_EQ(lines, static_cast<size_t>(group_b)) << text;
    EXPECT_EQ(text.find("sceGnmFlushGarlic"), std::string::npos);
}

} // namespace
