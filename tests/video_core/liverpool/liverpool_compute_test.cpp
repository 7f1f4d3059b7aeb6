// Compute rings: staging across the ring's end, the read pointer, release
// interrupts, dispatch patches and register writes.
#include "liverpool_fixture.h"
#include "support/stderr_capture.h"

namespace {

using namespace ZyrnTest;

// Feeds a mapped compute ring the way a guest would: the fixture maps 1024 dwords with a read
// pointer, and the tests place packets in the ring, submit spans of it and wait until the
// processor is idle. Results are read back from guest memory, the read pointer, the interrupt
// counters, the recorder's log and captured error output. A recorder, where a test uses one, is
// attached before the first submission.
constexpr u32 RingDwords = 1024;
// Has to match the Compute3RelMem interrupt that the fixture counts, since a release on this ring
// raises its pipe's own interrupt.
constexpr u32 PipeId = 3;

class LiverpoolComputeTest : public LiverpoolTest {
protected:
    void SetUp() override {
        LiverpoolTest::SetUp();
        read_pointer = Alloc<u32>(4);
        ring = Alloc<u32>(RingDwords * 4);
        ASSERT_EQ(liverpool->MapComputeRing(reinterpret_cast<u64>(ring), read_pointer,
                                            RingDwords, PipeId),
                  0u);
    }

    // Writes `dwords` into the ring from `offset` and submits them as one span.
    void Submit(u32 offset, const std::vector<u32>& dwords) {
        // Nothing wraps here: offset plus length must stay within RingDwords, so a test that
        // crosses the end copies the two parts itself.
        std::copy(dwords.begin(), dwords.end(), ring + offset);
        liverpool->SubmitAsc(1, {ring + offset, dwords.size()});
        WaitIdle();
    }

    u32* read_pointer = nullptr;
    u32* ring = nullptr;
};

std::vector<u32> ReleaseMem(u64 address, u32 int_sel, u32 data_sel, u64 data) {
    return MakePacket(PM4ItOpcode::ReleaseMem,
                      {0x28, (int_sel << 24) | (data_sel << 29), Lo(address), Hi(address),
                       Lo(data), Hi(data)});
}

std::vector<u32> DmaCopy(u64 src, u64 dst, u32 bytes) {
    return MakePacket(PM4ItOpcode::DmaData, {0, Lo(src), Hi(src), Lo(dst), Hi(dst), bytes});
}

TEST_F(LiverpoolComputeTest, PacketCutAtTheRingEndIsStagedAndCompleted) {
    u32* target = Alloc<u32>(8);
    const auto packet = WriteData(reinterpret_cast<u64>(target), {0x11, 0x22});
    ASSERT_EQ(packet.size(), 6u);
    *read_pointer = RingDwords - 4;
    // Header, destination select and address fill dwords 1020 to 1023; the two values go to dwords
    // 0 and 1.
    std::copy_n(packet.begin(), 4, ring + RingDwords - 4);
    std::copy(packet.begin() + 4, packet.end(), ring);
    liverpool->SubmitAsc(1, {ring + RingDwords - 4, 4});
    WaitIdle();
    // The pointer moves past the staged part, 1020 + 4 = 1024, and wraps to 0, although the target
    // is still untouched.
    EXPECT_EQ(*read_pointer, 0u);
    EXPECT_EQ(target[0], 0u);
    liverpool->SubmitAsc(1, {ring, 2});
    WaitIdle();
    EXPECT_EQ(*read_pointer, 2u);
    EXPECT_EQ(target[0], 0x11u);
    EXPECT_EQ(target[1], 0x22u);
}

TEST_F(LiverpoolComputeTest, StagedPacketCompletedOverSeveralSpans) {
    u32* target = Alloc<u32>(8);
    const auto packet = WriteData(reinterpret_cast<u64>(target), {0x33, 0x44});
    std::copy(packet.begin(), packet.end(), ring);
    // The first span holds the header alone, and the write can run only once the sixth span has
    // brought the last value.
    for (u32 i = 0; i < packet.size(); ++i) {
        liverpool->SubmitAsc(1, {ring + i, 1});
    }
    WaitIdle();
    EXPECT_EQ(target[1], 0x44u);
    EXPECT_EQ(*read_pointer, 6u);
}

TEST_F(LiverpoolComputeTest, CutPacketLongerThanTheStagingAreaIsDropped) {
    u32* target = Alloc<u32>(8);
    StderrCapture capture;
    // A 2,000-dword NOP cut after 10 dwords, then a packet of its own span.
    std::vector<u32> cut(10, 0);
    // The count field is the body length less one: 1998 means 1999 body dwords plus the header,
    // 2000 in all.
    cut[0] = Packet3(PM4ItOpcode::Nop, 1998);
    Submit(0, cut);
    EXPECT_EQ(*read_pointer, 10u);
    // If the ring still waited for the other 1990 dwords, this packet would be swallowed as NOP
    // body and the target would stay 0.
    Submit(10, WriteData(reinterpret_cast<u64>(target), {5}));
    EXPECT_EQ(target[0], 5u);
    EXPECT_NE(capture.Text().find("longer than the staging area"), std::string::npos);
}

TEST_F(LiverpoolComputeTest, ReleaseMemWritesThenRaisesThePipeInterrupt) {
    u64* labels = Alloc<u64>(16);
    const u32 before = Raised(InterruptId::Compute3RelMem);
    Submit(0, Cat({ReleaseMem(reinterpret_cast<u64>(&labels[0]), 2, 1, 0xAABBCCDD),
                   ReleaseMem(reinterpret_cast<u64>(&labels[1]), 3, 2, 0x0102030405060708),
                   ReleaseMem(reinterpret_cast<u64>(&labels[2]), 0, 2, 9)}));
    EXPECT_EQ(labels[0], 0xAABBCCDDu);
    EXPECT_EQ(labels[1], 0x0102030405060708u);
    EXPECT_EQ(labels[2], 9u);
    // Interrupt selects 2 and 3 raise once each and select 0 stays silent, hence two for three
    // packets.
    EXPECT_EQ(Raised(InterruptId::Compute3RelMem), before + 2);

    StderrCapture capture;
    // Select 1 still stores its data but raises nothing. Offset 32 lies clear of the 21 dwords
    // submitted before.
    Submit(32, ReleaseMem(reinterpret_cast<u64>(&labels[3]), 1, 1, 4));
    EXPECT_EQ(labels[3], 4u);
    EXPECT_EQ(Raised(InterruptId::Compute3RelMem), before + 2);
    EXPECT_NE(capture.Text().find("Unreachable code!"), std::string::npos);
}

// A 12-byte copy into the group counts of a later dispatch of the same span
// turns that dispatch into an indirect one; other copies are made.
TEST_F(LiverpoolComputeTest, DmaPatchedDispatchBecomesIndirect) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    const u64 args = 0x21'0040'0000;
    const u64 elsewhere = 0x21'0040'1000;
    // The dispatch follows the 7-dword DmaData: its counts start at dword 8.
    const u64 counts = reinterpret_cast<u64>(ring + 8);
    Submit(0, Cat({DmaCopy(args, counts, 12), Dispatch(1, 1, 1, 1), DmaCopy(args, elsewhere, 12),
                   Dispatch(4, 5, 6, 1)}));
    const auto lines = rasterizer.log.Lines();
    std::vector<std::string> calls;
    for (const auto& line : lines) {
        if (line.starts_with("Dispatch") || line.starts_with("CopyBuffer")) {
            calls.push_back(line);
        }
    }
    // The first copy leaves no line of its own: its source has become the argument address of the
    // indirect dispatch.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "DispatchIndirect 0x2100400000 0 12",
                         "CopyBuffer 0x2100401000 0x2100400000 12 false false",
                         "DispatchDirect"}));
    EXPECT_EQ(rasterizer.log.Matching("Drain 258 ProcessCompute").size(), 4u);
}

TEST_F(LiverpoolComputeTest, HostMarkersNameTheComputeQueue) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);
    rasterizer.host_markers = true;
    Submit(0, Dispatch(1, 1, 1, 1));
    EXPECT_EQ(rasterizer.log.Matching("MarkerBegin"),
              std::vector<std::string>{fmt::format(
                  "MarkerBegin 'asc[0]:{}:DispatchDirect' guest=false", fmt::ptr(ring))});
}

TEST_F(LiverpoolComputeTest, ShRegistersGoToTheQueueOrTheRegisterFile) {
    StderrCapture capture;
    // Offsets from 0x200 index the queue's own program: 0x204 is entry 4, and 0x24F is entry 79,
    // where a second value would pass the end. Offset 0x10 goes to the shared register file, and
    // 0xFFFF is refused with a message of its own.
    Submit(0, Cat({MakeSetRegs(PM4ItOpcode::SetShReg, 0x204, {9, 8, 7}),
                   MakeSetRegs(PM4ItOpcode::SetShReg, 0x24F, {1, 2}),
                   MakeSetRegs(PM4ItOpcode::SetShReg, 0x10, {0x77}),
                   MakeSetRegs(PM4ItOpcode::SetShReg, 0xFFFF, {1, 2})}));
    liverpool->SendCommand<true>([] {});
    EXPECT_EQ(liverpool->RegisterFile().reg_array[AmdGpu::ShRegBase + 0x10], 0x77u);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Compute register write refused"), std::string::npos);
    EXPECT_NE(text.find("Compute SH register write refused"), std::string::npos);
    // The queue's own program took the values; the graphics queue's did not.
    liverpool->SubmitAsc(1, Place(Dispatch(1, 1, 1, 0)));
    WaitIdle();
    const AmdGpu::ComputeProgram& program = liverpool->CurrentComputeProgram();
    EXPECT_EQ(program.dim_x, 1u);
    EXPECT_EQ(program.reg_array[4], 9u);
    EXPECT_EQ(program.reg_array[6], 7u);
}

TEST_F(LiverpoolComputeTest, NestedIndirectBufferAndWaits) {
    u32* label = Alloc<u32>(4);
    u32* target = Alloc<u32>(4);
    const auto ib = Place(Cat({WaitMem(reinterpret_cast<u64>(label), 3, 1),
                               WriteData(reinterpret_cast<u64>(target), {3})}));
    const auto span = Cat({IndirectBuffer(PM4ItOpcode::IndirectBuffer, ib.data(),
                                          static_cast<u32>(ib.size())),
                           MakePacket(PM4ItOpcode::SetQueueReg, {0x00100002})});
    std::copy(span.begin(), span.end(), ring);
    StderrCapture capture;
    liverpool->SubmitAsc(1, {ring, span.size()});
    // While the label is 0, the wait inside the indirect buffer holds the whole queue, so the
    // processor must not report idle.
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
    EXPECT_FALSE(liverpool->IsGpuIdle());
    std::atomic_ref<u32>{*label}.store(1);
    WaitIdle();
    EXPECT_EQ(*target, 3u);
    // Only ring dwords count, 4 for the call and 2 for SetQueueReg; the 12 dwords of the indirect
    // buffer do not.
    EXPECT_EQ(*read_pointer, span.size());
    EXPECT_NE(capture.Text().find("Encountered compute SetQueueReg: vqid = 2, reg_offset = 0x10"),
              std::string::npos);
}

} // namespace
