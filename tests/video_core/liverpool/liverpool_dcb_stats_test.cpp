// Command-buffer statistics, printed once five seconds of the process have
// passed; run in a child with the switch on.
#include "liverpool_fixture.h"
#include "support/child_process.h"

namespace {

using namespace ZyrnTest;

TEST(LiverpoolDcbStats, InChild) {
    const auto result = RunTestInChild("LiverpoolDcbStatsChild.*", {{"ZYRN_DCB_STATS", "1"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("DCB stats submitted: "), std::string::npos);
    // One buffer of ten draws after CLEAR_STATE and two context writes; one
    // empty buffer.
    EXPECT_NE(result.output.find("buffers: 100% start with ClearState, 2 ctx + 0 sh reg writes "
                                 "before first draw; draws/buffer hist 0:1 1-9:0 10-99:1 "
                                 "100-499:0 500-1999:0 2000+:0\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("DCB stats indirect: "), std::string::npos);
}

class LiverpoolDcbStatsChild : public LiverpoolTest {};

TEST_F(LiverpoolDcbStatsChild, TenDrawsAfterClearStateCountInTheSecondBucket) {
    ZYRN_CHILD_ONLY();
    std::vector<u32> dcb = Cat({MakePacket(PM4ItOpcode::ClearState, {0}),
                                MakeSetRegs(PM4ItOpcode::SetContextReg, 0x100, {1}),
                                MakeSetRegs(PM4ItOpcode::SetContextReg, 0x101, {1})});
    for (int i = 0; i < 10; ++i) {
        dcb = Cat({dcb, DrawAuto(3), MakeSetRegs(PM4ItOpcode::SetContextReg, 0x100, {1})});
    }
    RunGfx(dcb);
    // The window closes at the first submitted buffer after five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds{5100});
    RunGfx(MakePacket(PM4ItOpcode::Nop, {0}));
}

} // namespace
