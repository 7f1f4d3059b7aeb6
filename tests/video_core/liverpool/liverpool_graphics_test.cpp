// Graphics packets, the constant engine, fences and waits.
#include <latch>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/videoout/video_out_port.h"
#include "liverpool_fixture.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace {

using namespace ZyrnTest;
using AmdGpu::PM4CmdNopPayloadType;

// Runs hand-built graphics and constant command buffers through the command processor and checks
// what comes out. A test joins packets into a buffer, which is copied to guest memory, submitted
// and usually waited for; the effects are then read from labels in guest memory, interrupt
// counters, the recorder's log, the register file or captured error output. A recorder with a pipe
// queues work that a test can hold back and run by hand, which separates what happens at parse
// time from what happens in order with the draws. Tests that need an environment switch run in a
// child process. Recorders must be attached before any work is submitted.
std::vector<u32> SetBase(u64 address) {
    return MakePacket(PM4ItOpcode::SetBase, {1, Lo(address), Hi(address)});
}

// The base is the one that the draw test sets with SetBase, and vtx=4 and inst=5 are the second
// and third body dwords of its indirect draws.
std::string Indirect(const char* indexed, u32 offset, u32 stride, u32 max, const char* count) {
    return fmt::format("DrawIndirect indexed={} base=0x2100100000 offset={} stride={} max={} "
                       "count={} vtx=4 inst=5",
                       indexed, offset, stride, max, count);
}

TEST_F(LiverpoolTest, DrawsAndDispatchesReachTheRasterizer) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    // Both addresses lie outside the mapped guest memory; they serve as numbers to find again in
    // the log.
    const u64 args = 0x21'0010'0000;
    const u64 count_address = 0x21'0020'0040;
    // A single indirect draw carries no stride, so the size of one argument record is expected: 16
    // bytes plain, 20 indexed. Bit 30 in the fourth body dword turns the count address on; without
    // it the address words 1 and 2 are ignored and the log shows 0x0. The dispatches come in
    // pairs, with bit 0 of the initiator clear and then set.
    RunGfx(Cat({
        SetBase(args),
        MakePacket(PM4ItOpcode::DrawIndex2, {100, 0, 0, 3, 0}),
        DrawAuto(3),
        DrawOffset(7),
        MakePacket(PM4ItOpcode::DrawIndirect, {16, 4, 5}),
        MakePacket(PM4ItOpcode::DrawIndexIndirect, {20, 4, 5}),
        MakePacket(PM4ItOpcode::DrawIndirectMulti, {32, 4, 5, 6, 24}),
        MakePacket(PM4ItOpcode::DrawIndexIndirectMulti, {40, 4, 5, 7, 28}),
        MakePacket(PM4ItOpcode::DrawIndexIndirectCountMulti,
                   {48, 4, 5, 1u << 30, 9, Lo(count_address), Hi(count_address), 32}),
        MakePacket(PM4ItOpcode::DrawIndexIndirectCountMulti, {48, 4, 5, 0, 9, 1, 2, 32}),
        Dispatch(2, 3, 4, 0),
        MakePacket(PM4ItOpcode::DispatchIndirect, {12, 0}),
        Dispatch(2, 3, 4, 1),
        MakePacket(PM4ItOpcode::DispatchIndirect, {12, 1}),
    }));
    // Two dispatch lines stand for four packets, because those with initiator 0 never reach the
    // rasterizer.
    const std::vector<std::string> expected{
        "Draw indexed=true offset=0 prepared=false",
        "Draw indexed=false offset=0 prepared=false",
        "Draw indexed=true offset=7 prepared=false",
        Indirect("false", 16, 16, 1, "0x0"),
        Indirect("true", 20, 20, 1, "0x0"),
        Indirect("false", 32, 24, 6, "0x0"),
        Indirect("true", 40, 28, 7, "0x0"),
        Indirect("true", 48, 32, 9, "0x2100200040"),
        Indirect("true", 48, 32, 9, "0x0"),
        "DispatchDirect",
        "DispatchIndirect 0x2100100000 12 12",
    };
    // The letter D catches the Drain lines too, so they are taken out before the order is
    // compared.
    std::vector<std::string> calls = rasterizer.log.Matching("D");
    std::erase_if(calls, [](const std::string& line) { return line.starts_with("Drain"); });
    EXPECT_EQ(calls, expected);
    const AmdGpu::ComputeProgram& program = liverpool->CurrentComputeProgram();
    // The counts come from the direct dispatches; the indirect one that ran last leaves them as
    // they were.
    EXPECT_EQ(program.dim_x, 2u);
    EXPECT_EQ(program.dim_z, 4u);
}

TEST_F(LiverpoolTest, HostMarkersWrapDrawsWithThePacketAddress) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);
    rasterizer.host_markers = true;

    const auto dcb = Place(Cat({Bare(PM4ItOpcode::ContextControl), DrawAuto(3)}));
    liverpool->SubmitGfx(dcb, {});
    WaitIdle();
    const auto lines = rasterizer.log.Matching("Marker");
    ASSERT_EQ(lines.size(), 2u);
    // ContextControl takes two dwords, so the draw's header is at dword 2. The marker names that
    // address, not the start of the buffer.
    EXPECT_EQ(lines[0], fmt::format("MarkerBegin 'gfx:{}:DrawIndexAuto' guest=false",
                                    fmt::ptr(dcb.data() + 2)));
    EXPECT_EQ(lines[1], "MarkerEnd guest=false");
}

// Data selects 0-4 with interrupt selects, as performed without a rasterizer.
TEST_F(LiverpoolTest, EndOfPipeDataAndInterruptSelects) {
    // The last three fields are the expected outcome: how many bytes of the label change, whether
    // the interrupt rises, and a text that must be logged, or null when none is checked.
    struct Case {
        u32 data_sel;
        u32 int_sel;
        u32 bytes_written;
        bool raises;
        const char* logged;
    };
    // Interrupt select 1 is meant for packets without data: it raises with data select 0 and trips
    // an assertion with data select 1, yet the data is stored. An unknown interrupt select also
    // leaves the store in place, while the unknown data select 5 gives neither a store nor an
    // interrupt.
    const std::vector<Case> cases{
        {0, 2, 0, true, nullptr},  {1, 0, 4, false, nullptr}, {2, 2, 8, true, nullptr},
        {0, 1, 0, true, nullptr},  {1, 1, 4, false, "Assertion Failed!"},
        {1, 3, 4, false, "Unreachable code!"}, {5, 2, 0, false, "Unreachable code!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("data {} int {}", c.data_sel, c.int_sel));
        u8* label = Alloc<u8>(16);
        // The fill differs from every byte of the data, so a store that is too short or too long
        // shows up at the exact byte.
        std::memset(label, 0xEE, 16);
        const u32 before = Raised(InterruptId::GfxEop);
        StderrCapture capture;
        RunGfx(Eop(reinterpret_cast<u64>(label), c.int_sel, c.data_sel, 0x1122334455667788));
        // Little-endian order: data select 1 stores 88 77 66 55, the low half, and data select 2
        // stores all eight bytes.
        const u8 expected[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
        for (u32 i = 0; i < 16; ++i) {
            EXPECT_EQ(label[i], i < c.bytes_written ? expected[i] : 0xEE) << i;
        }
        EXPECT_EQ(Raised(InterruptId::GfxEop) - before, c.raises ? 1u : 0u);
        if (c.logged) {
            EXPECT_NE(capture.Text().find(c.logged), std::string::npos);
        }
    }
}

TEST_F(LiverpoolTest, EndOfPipeClocks) {
    u64* labels = Alloc<u64>(16);
    const auto now_ns = [] {
        return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
    };
    const auto gpu_clock = [] {
        // The product of a tick count and a clock rate can exceed 64 bits, so it is formed in 128
        // bits; multiplying before dividing keeps the precision.
        const unsigned __int128 t = Libraries::Kernel::sceKernelReadTsc();
        return static_cast<u64>(t * Liverpool::GpuCoreClockHz /
                                Libraries::Kernel::sceKernelGetTscFrequency());
    };
    // Each clock is read before and after the run, so the stored value must fall between two
    // readings of the same source. An exact value cannot be expected.
    const u64 system_before = now_ns();
    const u64 gpu_before = gpu_clock();
    RunGfx(Cat({Eop(reinterpret_cast<u64>(&labels[0]), 0, 3, 0),
                Eop(reinterpret_cast<u64>(&labels[1]), 0, 4, 0)}));
    // Data select 3 stores the system clock in nanoseconds and data select 4 the GPU core clock.
    EXPECT_GE(labels[0], system_before);
    EXPECT_LE(labels[0], now_ns());
    EXPECT_GE(labels[1], gpu_before);
    EXPECT_LE(labels[1], gpu_clock());
}

// The fence is stored only after host copies queued before the packet.
TEST_F(LiverpoolTest, FenceWaitsForEarlierHostCopies) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    u32* label = Alloc<u32>(4);
    std::atomic<bool> copy_done{false};
    std::atomic<bool> copy_done_at_fence{false};
    // Only its address matters: it is a registration key distinct from the fixture's, so removing
    // this handler leaves the fixture's counter registered.
    int owner = 0;
    // The handler samples the flag at the moment the interrupt is raised; checking it after RunGfx
    // would not show which came first. It refers to locals, so it must be unregistered before the
    // test returns.
    Irqs()->Register(
        InterruptId::GfxEop,
        [&](InterruptId) { copy_done_at_fence = copy_done.load(); }, &owner);
    // The delay keeps the copy running while the packet is processed, so a fence that did not wait
    // would find the flag still false.
    ZyrnCopy::Async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
        copy_done = true;
    });
    RunGfx(Eop(reinterpret_cast<u64>(label), 2, 1, 42));
    Irqs()->Unregister(InterruptId::GfxEop, &owner);
    EXPECT_EQ(*label, 42u);
    EXPECT_TRUE(copy_done_at_fence);
    const int drain = rasterizer.log.IndexOf("Drain 261 WaitHostCopies");
    ASSERT_GE(drain, 0);
    // The wait has to be the very next call after its drain, with nothing logged in between.
    EXPECT_EQ(rasterizer.log.Lines()[drain + 1], "WaitHostCopies");
}

// On the draw thread the fence goes behind the host copies recorded before it.
TEST_F(LiverpoolTest, FenceOnTheDrawThreadSignalsAfterHostCopies) {
    RecordingRasterizer& rasterizer = AttachRecorder(true);
    // Drains leave the records queued, so nothing recorded runs until the test calls RunPipe.
    rasterizer.drain_runs_pipe = false;

    u32* label = Alloc<u32>(4);
    RunGfx(Eop(reinterpret_cast<u64>(label), 0, 1, 5));
    // The processor is idle, yet the store has only been recorded.
    EXPECT_EQ(*label, 0u);
    std::latch release{1};
    // This copy is queued after the submission but before the pipe runs. The fence still has to
    // wait for it, since the order is settled when its record runs.
    ZyrnCopy::Async([&] { release.wait(); });
    rasterizer.RunPipe();
    EXPECT_EQ(rasterizer.log.Matching("SignalAfterHostCopies").size(), 1u);
    // RunPipe has returned while the copy is still blocked, so the fence was handed on instead of
    // holding up the draw thread. The load is atomic because another thread makes the store.
    EXPECT_EQ(std::atomic_ref<u32>{*label}.load(), 0u);
    release.count_down();
    ZyrnCopy::WaitAsync();
    EXPECT_EQ(std::atomic_ref<u32>{*label}.load(), 5u);
}

TEST(LiverpoolAsyncFences, InChild) {
    // The switch is passed through the child's environment, so it does not affect the other tests
    // in this process.
    const auto on = RunTestInChild("LiverpoolAsyncChild.*", {{"ZYRN_ASYNC_FENCES", "1"}});
    EXPECT_EQ(on.exit_code, 0) << on.output;
}

// A suite name of its own lets the filter in the parent test pick out just these tests.
class LiverpoolAsyncChild : public LiverpoolTest {};

TEST_F(LiverpoolAsyncChild, FenceIsSignalledByTheCopyPool) {
    ZYRN_CHILD_ONLY();
    RecordingRasterizer& rasterizer = AttachRecorder(true);
    u32* label = Alloc<u32>(4);
    std::latch release{1};
    // The copy is blocked before the submission and released only after RunGfx returns. If the
    // command thread waited for copies itself, the idle wait would fail after its ten seconds.
    ZyrnCopy::Async([&] { release.wait(); });
    RunGfx(Eop(reinterpret_cast<u64>(label), 0, 1, 6));
    // The pass drained the pipe: the fence waits only for the copy.
    EXPECT_EQ(std::atomic_ref<u32>{*label}.load(), 0u);
    EXPECT_TRUE(rasterizer.log.Matching("WaitHostCopies").empty());
    release.count_down();
    ZyrnCopy::WaitAsync();
    EXPECT_EQ(std::atomic_ref<u32>{*label}.load(), 6u);
}

// A wait on a label that a queued fence or WriteData will write passes from
// the pending value without draining, unless the engine switched that off.
TEST_F(LiverpoolTest, PendingWritesAnswerWaitsWithoutDraining) {
    for (const bool shortcut : {true, false}) {
        SCOPED_TRACE(shortcut);
        // This is a global that outlives the test; the fixture's TearDown sets it back to 0.
        __atomic_store_n(&runtime_disabled_optimizations,
                         shortcut ? 0 : Core::OptimizationMask(
                                            Core::DisabledOptimization::PendingFenceShortcut),
                         __ATOMIC_RELAXED);
        // A fresh command processor per round: a rasterizer attaches before any work.
        liverpool = std::make_unique<Liverpool>();
        RecordingRasterizer& rasterizer = AttachRecorder(true);
        // With the shortcut on, the pipe is held, so the label in memory cannot be what lets the
        // wait pass. With it off, a drain has to run the pipe, or the wait would never see its
        // value.
        rasterizer.drain_runs_pipe = !shortcut;
        u32* labels = Alloc<u32>(16);
        const u64 eop_label = reinterpret_cast<u64>(&labels[0]);
        const u64 data_label = reinterpret_cast<u64>(&labels[2]);
        // Both waits look at the upper half of an 8-byte write: the fence puts 7 at the label and
        // 9 four bytes on, and the WriteData puts 11 and then 12. A pending entry matched by its
        // start address alone would miss them.
        RunGfx(Cat({Eop(eop_label, 0, 2, 0x0000000900000007), WaitMem(eop_label + 4, 3, 9),
                    DrawAuto(3), WriteData(data_label, {11, 12}), WaitMem(data_label + 4, 3, 12),
                    DrawOffset(1)}));
        const int first_draw = rasterizer.log.IndexOf("Draw indexed=false offset=0 prepared=false");
        const int first_drain = rasterizer.log.IndexOf("Drain 60 ProcessGraphics");
        ASSERT_GE(first_draw, 0);
        if (shortcut) {
            EXPECT_EQ(first_drain, -1);
            // The two records are the fence and the WriteData, both still unwritten although both
            // draws have gone through.
            EXPECT_EQ(rasterizer.QueuedRecords(), 2u);
            EXPECT_EQ(labels[1], 0u);
            rasterizer.RunPipe();
            // Running the pipe may only hand the fence to the copy pool, so the pool has to finish
            // before the labels are read.
            ZyrnCopy::WaitAsync();
        } else {
            EXPECT_GE(first_drain, 0);
            EXPECT_LT(first_drain, first_draw);
        }
        EXPECT_EQ(labels[0], 7u);
        EXPECT_EQ(labels[1], 9u);
        EXPECT_EQ(labels[3], 12u);
        // Both writes are announced in either round; the switch changes how a wait is answered,
        // not whether writes are noted.
        EXPECT_EQ(rasterizer.log.Matching("NotePendingGpuWrite").size(), 2u);
    }
}

// A WriteData of more than 8 bytes is not pending: the wait drains instead.
TEST_F(LiverpoolTest, LongWriteDataIsNotPendingSoTheWaitDrains) {
    RecordingRasterizer& rasterizer = AttachRecorder(true);

    u32* labels = Alloc<u32>(16);
    const u64 address = reinterpret_cast<u64>(labels);
    // Three dwords make 12 bytes, and the wait reads the last of them, at offset 8.
    RunGfx(Cat({WriteData(address, {1, 2, 3}), WaitMem(address + 8, 3, 3), DrawAuto(3)}));
    EXPECT_LT(rasterizer.log.IndexOf("Drain 60 ProcessGraphics"),
              rasterizer.log.IndexOf("Draw indexed=false offset=0 prepared=false"));
    EXPECT_EQ(labels[2], 3u);
}

// A wait on a display-buffer label blocks the thread until video out changes it.
TEST_F(LiverpoolTest, VideoOutLabelWaitBlocksUntilNotified) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    // The port is a local of the test and would be gone before the fixture's TearDown, which is
    // why the processor is reset by hand at the end.
    Libraries::VideoOut::VideoOutPort port;
    liverpool->AttachVideoOut(&port);
    // Port memory is host memory: use it through its guest-visible address.
    const u64 address = reinterpret_cast<u64>(&port.labels[3]);
    liverpool->SubmitGfx(Place(Cat({WaitMem(address, 3, 1), DrawAuto(3)})), {});
    // The drain is logged on the way into the wait, so seeing it means that the thread has reached
    // the packet and the empty draw log below is no matter of timing.
    ASSERT_TRUE(WaitFor([&] { return rasterizer.log.IndexOf("Drain 60 ProcessGraphics") >= 0; }));
    EXPECT_TRUE(rasterizer.log.Matching("Draw ").empty());
    {
        // The label changes under the mutex that goes with the condition variable, so the change
        // cannot slip in between the waiter's check and its sleep and be missed.
        std::scoped_lock lock{port.label_mutex};
        port.labels[3] = 1;
    }
    port.label_cv.notify_all();
    WaitIdle();
    EXPECT_EQ(rasterizer.log.Matching("Draw ").size(), 1u);
    liverpool.reset(); // before the port goes
}

TEST_F(LiverpoolTest, RegisterWaitComparesTheRegisterFile) {
    // SetUconfigReg takes an offset from the start of its block, while the wait takes an index
    // into the whole register file, hence the added base.
    RunGfx(Cat({MakeSetRegs(PM4ItOpcode::SetUconfigReg, 0x10, {5}),
                WaitReg(AmdGpu::UconfigRegBase + 0x10, 3, 5)}));
    StderrCapture capture;
    // A refused wait is passed over; if it were tried again and again, RunGfx would time out.
    RunGfx(WaitReg(0xFFFF, 3, 5));
    EXPECT_NE(capture.Text().find("lies past the register file"), std::string::npos);
}

TEST_F(LiverpoolTest, ConditionalExecutionSkipsByTheFlagByte) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    u8* flags = Alloc<u8>(8);
    // The values 1 and 2 are both non-zero, but only 1 lets the packets run: the test is on bit 0,
    // not on the whole byte.
    flags[0] = 1;
    flags[4] = 2;
    const u64 run = reinterpret_cast<u64>(&flags[0]);
    const u64 skip = reinterpret_cast<u64>(&flags[4]);
    // The count of 5 covers exactly one DrawOffset, a header and four body dwords, so a skip lands
    // on the header of the next packet.
    RunGfx(Cat({MakePacket(PM4ItOpcode::CondExec, {Lo(run), Hi(run), 5}), DrawOffset(1),
                MakePacket(PM4ItOpcode::CondExec, {Lo(skip), Hi(skip), 5}), DrawOffset(2),
                DrawOffset(3)}));
    EXPECT_EQ(rasterizer.log.Matching("Draw "),
              (std::vector<std::string>{"Draw indexed=true offset=1 prepared=false",
                                        "Draw indexed=true offset=3 prepared=false"}));
}

TEST_F(LiverpoolTest, MemorySemaphores) {
    u64* semaphores = Alloc<u64>(16);
    semaphores[0] = 3;
    const u64 a = reinterpret_cast<u64>(&semaphores[0]);
    const u64 b = reinterpret_cast<u64>(&semaphores[1]);
    const auto wait = [](u64 address) {
        return MakePacket(PM4ItOpcode::MemSemaphore, {Lo(address), Hi(address)});
    };
    const auto signal = [](u64 address, bool set_one) {
        // The operation sits in the top three bits of the second address dword: 6 signals, while
        // the plain address above waits. Bit 20 makes the signal store 1 instead of adding 1.
        return MakePacket(PM4ItOpcode::MemSemaphore,
                          {Lo(address), Hi(address) | (6u << 29) | (set_one ? 1u << 20 : 0)});
    };
    // A wait takes one from the count, 3 to 2, and the two signals add one each, 0 to 2.
    RunGfx(Cat({wait(a), signal(b, false), signal(b, false)}));
    EXPECT_EQ(semaphores[0], 2u);
    EXPECT_EQ(semaphores[1], 2u);
    RunGfx(signal(b, true));
    // The count goes down from 2 to 1, which an adding signal could not do.
    EXPECT_EQ(semaphores[1], 1u);

    u32* after = Alloc<u32>(4);
    semaphores[2] = 0;
    const u64 c = reinterpret_cast<u64>(&semaphores[2]);
    // The semaphore is 0, so the write behind the wait must not happen until the count is raised
    // from outside.
    liverpool->SubmitGfx(Place(Cat({wait(c), WriteData(reinterpret_cast<u64>(after), {1})})), {});
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
    EXPECT_EQ(std::atomic_ref<u32>{*after}.load(), 0u);
    std::atomic_ref<u64>{semaphores[2]}.fetch_add(1);
    WaitIdle();
    EXPECT_EQ(*after, 1u);
    // The wait that got through took back the one that was added.
    EXPECT_EQ(semaphores[2], 0u);
}

TEST_F(LiverpoolTest, OcclusionDumpsStepEveryBackendSlot) {
    // Room for two dumps of eight slots. A slot is 16 bytes, of which one dump writes the first 8.
    u64* slots = Alloc<u64>(2 * 8 * 16);
    std::memset(slots, 0xAB, 2 * 8 * 16);
    const u64 first = reinterpret_cast<u64>(slots);
    const u64 second = first + 8 * 16;
    RunGfx(Cat({MakePacket(PM4ItOpcode::EventWrite, {0x139, Lo(first), Hi(first)}),
                MakePacket(PM4ItOpcode::EventWrite, {0x139, Lo(second), Hi(second)})}));
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(slots[2 * i] >> 63, 1u);
        // Index 16 is the same slot in the second dump, 128 bytes on. The difference is what the
        // count gains from one dump to the next; bit 63 is set in both and cancels out.
        EXPECT_EQ(slots[16 + 2 * i] - slots[2 * i], 0x2FFFFFFu);
        // The second half of a slot keeps its fill, so a dump that stepped by 8 bytes would be
        // caught here.
        EXPECT_EQ(slots[2 * i + 1], 0xABABABABABABABABu);
    }
}

TEST_F(LiverpoolTest, FlipInterruptInOrderAndWithoutRasterizer) {
    const u32 before = Raised(InterruptId::GfxFlip);
    RunGfx(NopPayload(PM4CmdNopPayloadType::FlipInterrupt));
    EXPECT_EQ(Raised(InterruptId::GfxFlip), before + 1);

    // The new processor starts without the state of the first, but the counters belong to the
    // fixture and run on, hence before + 2 at the end.
    liverpool = std::make_unique<Liverpool>();
    RecordingRasterizer& rasterizer = AttachRecorder(true);
    rasterizer.drain_runs_pipe = false;
    RunGfx(NopPayload(PM4CmdNopPayloadType::FlipInterrupt));
    // The processor is idle, but the interrupt sits in the held pipe as a 4-byte record and rises
    // only when its turn comes.
    EXPECT_EQ(Raised(InterruptId::GfxFlip), before + 1);
    EXPECT_EQ(rasterizer.log.Matching("Queued 4 bytes").size(), 1u);
    rasterizer.RunPipe();
    EXPECT_EQ(Raised(InterruptId::GfxFlip), before + 2);
}

TEST_F(LiverpoolTest, DmaDataGoesInOrderUnlessItIsTheNoop) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    // The destination select starts at bit 20 and the source select at bit 29 of the first body
    // dword.
    const auto dma = [](u32 dst_sel, u32 src_sel, u64 src, u64 dst, u32 bytes) {
        return MakePacket(PM4ItOpcode::DmaData, {(dst_sel << 20) | (src_sel << 29), Lo(src),
                                                 Hi(src), Lo(dst), Hi(dst), bytes});
    };
    // In order: a fill, as source select 2 takes the source word as the value; the no-op, a memory
    // copy to 0x3022C that must leave no line; a copy into GDS; and a copy out of GDS. The last
    // two arguments in a CopyBuffer line tell whether the destination and the source are GDS.
    RunGfx(Cat({dma(0, 2, 0xCAFE, 0x21'0000'1000, 64), dma(0, 0, 0x21'0000'2000, 0x3022C, 8),
                dma(1, 0, 0x21'0000'2000, 0x40, 8), dma(0, 1, 0x80, 0x21'0000'3000, 4)}));
    EXPECT_EQ(rasterizer.log.Matching("FillBuffer"),
              std::vector<std::string>{"FillBuffer 0x2100001000 64 0xcafe gds=false"});
    EXPECT_EQ(rasterizer.log.Matching("CopyBuffer"),
              (std::vector<std::string>{"CopyBuffer 0x40 0x2100002000 8 true false",
                                        "CopyBuffer 0x2100003000 0x80 4 false true"}));
}

// The constant engine fills and dumps the constant RAM, synchronised with
// the draw engine through the two counters, across nested indirect buffers.
TEST_F(LiverpoolTest, ConstantEngineWithNestedIndirectBuffers) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    u32* dumped = Alloc<u32>(16);
    const u64 dst = reinterpret_cast<u64>(dumped);
    // Copies two dwords from byte offset 16 of the constant RAM, the place where the WriteConstRam
    // packet below puts 0xA and 0xB.
    const auto dump = MakePacket(PM4ItOpcode::DumpConstRam, {16, 2, Lo(dst), Hi(dst)});
    // The dump lies inside a nested buffer between a wait and an increment, so both counters must
    // keep working across the call.
    const auto ce_ib = Place(Cat({MakePacket(PM4ItOpcode::WaitOnDeCounterDiff, {2}), dump,
                                  Bare(PM4ItOpcode::IncrementCeCounter)}));
    const auto ccb = Cat({MakeSetRegs(PM4ItOpcode::WriteConstRam, 16, {0xA, 0xB}),
                          Bare(PM4ItOpcode::IncrementCeCounter),
                          IndirectBuffer(PM4ItOpcode::IndirectBufferConst, ce_ib.data(),
                                         static_cast<u32>(ce_ib.size()))});
    // Two levels of indirect buffers is the deepest nesting that the processor accepts.
    const auto inner = Place(DrawOffset(3));
    const auto middle = Place(IndirectBuffer(PM4ItOpcode::IndirectBuffer, inner.data(),
                                             static_cast<u32>(inner.size())));
    RunGfx(Cat({DrawOffset(1), Bare(PM4ItOpcode::IncrementDeCounter),
                Bare(PM4ItOpcode::IncrementDeCounter), Bare(PM4ItOpcode::WaitOnCeCounter),
                DrawOffset(2),
                IndirectBuffer(PM4ItOpcode::IndirectBuffer, middle.data(),
                               static_cast<u32>(middle.size()))}),
           ccb);
    EXPECT_EQ(dumped[0], 0xAu);
    EXPECT_EQ(dumped[1], 0xBu);
    EXPECT_EQ(dumped[2], 0u);
    // The dump must fall between the draws: it is held until the draw engine has counted twice,
    // and the second draw is held until the constant engine has counted in turn.
    const int dump_drain = rasterizer.log.IndexOf("Drain 256 ProcessCeUpdate");
    EXPECT_LT(rasterizer.log.IndexOf("Draw indexed=true offset=1 prepared=false"), dump_drain);
    EXPECT_LT(dump_drain, rasterizer.log.IndexOf("Draw indexed=true offset=2 prepared=false"));
    EXPECT_GE(rasterizer.log.IndexOf("Draw indexed=true offset=3 prepared=false"), 0);

    // The constant RAM keeps its contents into the next submission.
    std::memset(dumped, 0, 8);
    // This submission only dumps, so the values can come from nowhere but the earlier one.
    RunGfx(Bare(PM4ItOpcode::Nop), dump);
    EXPECT_EQ(dumped[1], 0xBu);
}

TEST_F(LiverpoolTest, ConstantRamAccessesOutsideTheRamAreRefused) {
    u32* dumped = Alloc<u32>(16);
    std::memset(dumped, 0x5A, 16);
    const u64 dst = reinterpret_cast<u64>(dumped);
    StderrCapture capture;
    // The RAM holds 48 KiB, 49152 bytes. Two dwords from 49148 would end at 49156, so the write
    // and the first dump are refused; from 49144 they end exactly at 49152, which is allowed.
    RunGfx(Bare(PM4ItOpcode::Nop),
           Cat({MakeSetRegs(PM4ItOpcode::WriteConstRam, 48 * 1024 - 4, {1, 2}),
                MakePacket(PM4ItOpcode::DumpConstRam, {48 * 1024 - 4, 2, Lo(dst), Hi(dst)}),
                MakePacket(PM4ItOpcode::DumpConstRam, {48 * 1024 - 8, 2, Lo(dst), Hi(dst)})}));
    EXPECT_NE(capture.Text().find("WriteConstRam refused"), std::string::npos);
    EXPECT_NE(capture.Text().find("DumpConstRam refused"), std::string::npos);
    EXPECT_NE(dumped[0], 0x5A5A5A5Au); // the last dump lay inside and ran
}

TEST_F(LiverpoolTest, PacketsPastTheBufferEndAreRefused) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    StderrCapture capture;
    // A count of 9 announces 11 dwords with the header, but only 3 remain. The draw before it has
    // already run.
    auto dcb = Cat({DrawAuto(3), {ZyrnTest::Packet3(PM4ItOpcode::DrawIndexAuto, 9), 3, 2}});
    RunGfx(dcb);
    EXPECT_NE(capture.Text().find("packet length exceeds remaining submission size. Packet "
                                  "dword count=11, remaining submission dwords=3"),
              std::string::npos);
    EXPECT_EQ(rasterizer.log.Matching("Draw ").size(), 1u);
    // A body too short for the packet's fields is refused, the buffer goes on.
    RunGfx(Cat({MakePacket(PM4ItOpcode::EventWriteEop, {0, 0}), DrawAuto(3)}));
    EXPECT_NE(capture.Text().find("Packet EventWriteEop refused"), std::string::npos);
    // The total covers both submissions: one draw from each, so the refused EventWriteEop did not
    // stop the packet behind it.
    EXPECT_EQ(rasterizer.log.Matching("Draw ").size(), 2u);
}

TEST_F(LiverpoolTest, RenderTargetHints) {
    // The registers of one colour target span 15 offsets, starting at 0x318 for target 0.
    const auto cb_setup = [](u32 target, u32 count) {
        return MakeSetRegs(PM4ItOpcode::SetContextReg, 0x318 + 15 * target,
                           std::vector<u32>(count, 0));
    };
    // A NOP header with one body dword, which carries the extent.
    const auto hint = [](u32 extent) { return std::vector<u32>{0xC0001000, extent}; };
    // The packet is 10 dwords long: header, offset and eight values. The resize adds 12
    // single-dword filler packets, so that the hint appended next starts at dword 22.
    std::vector<u32> db_setup = MakeSetRegs(PM4ItOpcode::SetContextReg, 0x10,
                                            std::vector<u32>(8, 0));
    // The depth hint NOP lies 22 dwords after the set-up's header.
    db_setup.resize(22, 0x80000000);
    // Set-ups of 11 and 13 registers are both followed by a hint, as is a four-register write that
    // starts 7 registers into a target's block, here target 3.
    RunGfx(Cat({cb_setup(2, 11), hint(0x00400080), cb_setup(5, 13), hint(0x00100020),
                MakeSetRegs(PM4ItOpcode::SetContextReg, 0x318 + 15 * 3 + 7, {0, 0, 0, 0}),
                hint(0x00080008), db_setup, hint(0x02000100)}));
    // The reference stays valid over the next submission, so the checks further down see the
    // updated registers.
    const AmdGpu::Regs& regs = liverpool->RegisterFile();
    EXPECT_EQ(regs.cb_extent_hints[2].raw, 0x00400080u);
    EXPECT_EQ(regs.cb_extent_hints[5].raw, 0x00100020u);
    EXPECT_EQ(regs.cb_extent_hints[3].raw, 0x00080008u);
    EXPECT_EQ(regs.db_extent_hint.raw, 0x02000100u);

    // Other counts clear the hint; a hint missing at the buffer's end is refused.
    StderrCapture capture;
    // Ten registers clear the hint of target 2 and a single depth register clears the depth hint.
    // The last set-up has the right length but nothing behind it, so target 5 keeps its earlier
    // hint.
    RunGfx(Cat({cb_setup(2, 10), MakeSetRegs(PM4ItOpcode::SetContextReg, 0x10, {0}),
                cb_setup(5, 11)}));
    EXPECT_EQ(regs.cb_extent_hints[2].raw, 0u);
    EXPECT_EQ(regs.db_extent_hint.raw, 0u);
    EXPECT_EQ(regs.cb_extent_hints[5].raw, 0x00100020u);
    EXPECT_NE(capture.Text().find("NOP hint is missing in CB setup sequence"), std::string::npos);
}

TEST_F(LiverpoolTest, GraphicsComputeRegistersAreBounded) {
    StderrCapture capture;
    RunGfx(Cat({MakeSetRegs(PM4ItOpcode::SetShReg, 0x204, {7, 8}),
                MakeSetRegs(PM4ItOpcode::SetShReg, 0x24F, {1, 2})}));
    EXPECT_EQ(liverpool->CurrentComputeProgram().reg_array[4], 7u);
    // Offset 0x24F is entry 79 and would fit, but the second value would not: the write is refused
    // as a whole, so the first value is not stored either.
    EXPECT_EQ(liverpool->CurrentComputeProgram().reg_array[79], 0u);
    EXPECT_NE(capture.Text().find("Compute register write refused"), std::string::npos);
}

} // namespace

namespace {

using namespace ZyrnTest;

TEST_F(LiverpoolTest, EndOfShaderDataAndGdsStores) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);
    // The value that the recorder hands back when GDS is read.
    rasterizer.gds_value = 0x77;

    u32* labels = Alloc<u32>(16);
    StderrCapture capture;
    // Command 2 stores the data dword itself. Command 1 stores from GDS, with the size in dwords
    // in the upper half and the offset in the lower: one dword from 5 is read, while a size of two
    // is not carried out. Command 3 is unknown.
    RunGfx(Cat({Eos(reinterpret_cast<u64>(&labels[0]), 2, 0x1234),
                Eos(reinterpret_cast<u64>(&labels[1]), 1, (1u << 16) | 5),
                Eos(reinterpret_cast<u64>(&labels[2]), 1, (2u << 16) | 5),
                Eos(reinterpret_cast<u64>(&labels[3]), 3, 1)}));
    EXPECT_EQ(labels[0], 0x1234u);
    EXPECT_EQ(labels[1], 0x77u);
    EXPECT_EQ(labels[2], 0u);
    EXPECT_EQ(labels[3], 0u);
    EXPECT_EQ(rasterizer.log.Matching("ReadDataFromGds"),
              std::vector<std::string>{"ReadDataFromGds 5"});
    EXPECT_NE(capture.Text().find("Unknown command 3"), std::string::npos);
}

// Unlike the end-of-pipe packets tested above, which store their data without a rasterizer, this
// one needs one even for an immediate value.
TEST_F(LiverpoolTest, EndOfShaderWithoutRasterizerWritesNothing) {
    u32* label = Alloc<u32>(4);
    RunGfx(Eos(reinterpret_cast<u64>(label), 2, 0x1234));
    EXPECT_EQ(*label, 0u);
}

// A rewind packet waits until its valid bit appears in guest memory.
TEST_F(LiverpoolTest, RewindWaitsForItsValidBit) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    const auto dcb = Place(Cat({MakePacket(PM4ItOpcode::Rewind, {0}), DrawAuto(3)}));
    liverpool->SubmitGfx(dcb, {});
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
    EXPECT_TRUE(rasterizer.log.Matching("Draw ").empty());
    // Dword 1 is the body of the Rewind packet in guest memory, and bit 31 is its valid bit. The
    // processor must read it afresh while it waits, so the store is atomic.
    std::atomic_ref<u32>{*const_cast<u32*>(dcb.data() + 1)}.store(1u << 31);
    WaitIdle();
    EXPECT_EQ(rasterizer.log.Matching("Draw ").size(), 1u);
}

TEST(LiverpoolGuestMarkers, InChild) {
    // Guest markers are passed on only with this switch, which is set for the child alone.
    const auto result = RunTestInChild("LiverpoolMarkersChild.*", {{"ZYRN_VK_MARKERS", "1"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

class LiverpoolMarkersChild : public LiverpoolTest {};

TEST_F(LiverpoolMarkersChild, GuestMarkersPassTheirLabels) {
    ZYRN_CHILD_ONLY();
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    // Count 3: a 6-byte label from dword 2, whatever its bytes.
    const std::vector<u32> begin{Packet3(PM4ItOpcode::Nop, 3), 0x68750001, 0x64636261, 0x00006665,
                                 0};
    // A colour marker as the driver builds it: the name with its NUL from
    // byte 8, the colour at byte (name length + 17), the 8 bytes between
    // left as the space held them.
    const auto color_marker = [](const char* name, u32 colour) {
        const u32 len = static_cast<u32>(std::strlen(name));
        // The length gives 13 dwords for the 8-character name and 9 for the empty and the
        // 3-character one. The fill leaves recognisable junk in the bytes that the driver does not
        // write, so a colour read from the wrong place would not match.
        std::vector<u32> packet(len / 4 + 2 * (len / 8) + 9, 0xDEADBEEF);
        EXPECT_EQ(Libraries::GnmDriver::sceGnmInsertPushColorMarker(
                      packet.data(), static_cast<u32>(packet.size()), name, colour),
                  0);
        return packet;
    };
    // A colour marker whose count leaves no room for the colour after the name.
    const std::vector<u32> cut{Packet3(PM4ItOpcode::Nop, 4), 0x6875000E, 0x34333231, 0x38373635,
                               0x00FF8000};
    // The last two packets must leave no line: the cut one has no room for its colour, and the
    // final NOP has a push kind but no label dword.
    RunGfx(Cat({begin, NopPayload(PM4CmdNopPayloadType::MarkerEnd),
                color_marker("12345678", 0x80FF8000), color_marker("", 0x01020304),
                color_marker("odd", 0xA1B2C3D4), cut,
                MakePacket(PM4ItOpcode::Nop, {0x68750001})}));
    // A count field of 0x3FFF wraps to an empty body: what lies behind the
    // buffer is no payload kind, label or colour.
    for (const std::vector<u32>& behind :
         {std::vector<u32>{0x68750001, 0x64636261}, std::vector<u32>{0x6875000E, 0x00636261, 0, 0,
                                                                      0, 0x11223344}}) {
        liverpool->SubmitGfx(PlaceFollowedBy({0xFFFF1000}, behind), {});
        WaitIdle();
    }
    // The colour of the 8-character name starts at byte 25 and that of the empty name at byte 17,
    // neither on a dword boundary, so the values also show that it is read bytewise.
    EXPECT_EQ(rasterizer.log.Matching("Marker"),
              (std::vector<std::string>{"MarkerBegin 'abcdef' guest=true", "MarkerEnd guest=true",
                                        "MarkerColor '12345678' 0x80ff8000 guest=true",
                                        "MarkerColor '' 0x1020304 guest=true",
                                        "MarkerColor 'odd' 0xa1b2c3d4 guest=true"}));
}

} // namespace
