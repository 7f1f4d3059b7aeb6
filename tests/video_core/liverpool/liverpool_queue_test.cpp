// The command processor's thread, queues and submission.
#include <sys/syscall.h>
#include <unistd.h>

#include "liverpool_fixture.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace {

using namespace ZyrnTest;

// Linux keeps at most 15 characters of a thread name plus the terminating zero, so the expected
// text is exactly 15 long and a 16-byte buffer holds it. The worker id is polled first because it
// may still be 0 when the test begins.
TEST_F(LiverpoolTest, ThreadIsNamedAndKnown) {
    ASSERT_TRUE(WaitFor([this] { return liverpool->GetWorkerTid() != 0; }));
    std::string name;
    u32 tid = 0;
    // The waiting form returns only after the lambda has run, so the lambda may capture locals by
    // reference and plain variables are enough for the results.
    liverpool->SendCommand<true>([&] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
        name = buffer;
        tid = static_cast<u32>(syscall(SYS_gettid));
    });
    EXPECT_EQ(name, "quarn:GpuComman");
    EXPECT_EQ(tid, liverpool->GetWorkerTid());
}

TEST_F(LiverpoolTest, SendCommandWithAndWithoutWaiting) {
    std::atomic<int> order{0};
    std::atomic<int> first{-1};
    // This call may return before the lambda runs, so `order` and `first` have to outlive it. The
    // waiting command below guarantees that, since it runs second.
    liverpool->SendCommand([&] { first = order.fetch_add(1); });
    int second = -1;
    liverpool->SendCommand<true>([&] { second = order.fetch_add(1); });
    // Commands run in the order they were sent; the waiting one has run.
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second, 1);
}

TEST_F(LiverpoolTest, IdleAfterPassAndGpuIdleRaised) {
    EXPECT_TRUE(liverpool->IsGpuIdle());
    // Taken before the submission, so that only a raise caused by this test satisfies the final
    // wait.
    const u32 before = Raised(InterruptId::GpuIdle);
    u32* gate = Alloc<u32>(4);
    // The task waits on the gate, so the submission is still pending here.
    liverpool->SubmitGfx(Place(WaitMem(reinterpret_cast<u64>(gate), 3, 1)), {});
    EXPECT_FALSE(liverpool->IsGpuIdle());
    std::atomic_ref<u32>{*gate}.store(1);
    WaitIdle();
    EXPECT_TRUE(WaitFor([&] { return Raised(InterruptId::GpuIdle) > before; }));
}

TEST_F(LiverpoolTest, NotifySubmitDoneRunsOnePassWithFrameWork) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    const u32 before = Raised(InterruptId::GpuIdle);
    // Nothing has been submitted, yet the call must still produce one full pass. The exact
    // comparison below also fails if a second pass has added its lines by then.
    liverpool->NotifySubmitDone();
    ASSERT_TRUE(WaitFor([&] { return Raised(InterruptId::GpuIdle) > before; }));
    EXPECT_EQ(rasterizer.log.Lines(),
              (std::vector<std::string>{"OnSubmit", "Flush", "Drain 259 Process",
                                        "WaitDeferredSignals"}));
    EXPECT_TRUE(liverpool->IsGpuIdle());
}

// A compute task waiting on a label does not hold back graphics work queued
// after it; it finishes once the label is written.
TEST_F(LiverpoolTest, RoundRobinKeepsGraphicsRunningWhileComputeWaits) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    u32* read_pointer = Alloc<u32>(4);
    u32* ring = Alloc<u32>(1024 * 4);
    // The call returns the slot, counted from 0, while SubmitAsc takes ids counted from 1: slot 0
    // here is queue 1 below.
    ASSERT_EQ(liverpool->MapComputeRing(reinterpret_cast<u64>(ring), read_pointer, 1024, 3), 0u);
    u32* label = Alloc<u32>(4);
    u32* done = Alloc<u32>(4);
    const auto acb = Cat({WaitMem(reinterpret_cast<u64>(label), 3, 5),
                          WriteData(reinterpret_cast<u64>(done), {9})});
    std::copy(acb.begin(), acb.end(), ring);
    liverpool->SubmitAsc(1, {ring, acb.size()});
    liverpool->SubmitGfx(Place(DrawAuto(3)), {});
    // Once the draw is logged, graphics has got past the compute queue. `done` still being 0 then
    // shows that compute is stuck at its wait and has not simply finished first.
    ASSERT_TRUE(WaitFor([&] { return !rasterizer.log.Matching("Draw ").empty(); }));
    EXPECT_EQ(std::atomic_ref<u32>{*done}.load(), 0u);
    EXPECT_FALSE(liverpool->IsGpuIdle());
    std::atomic_ref<u32>{*label}.store(5);
    WaitIdle();
    EXPECT_EQ(*done, 9u);
    // The read pointer counts dwords, so after one submission from the start of the ring it equals
    // the length of that submission.
    EXPECT_EQ(*read_pointer, acb.size());
}

// Maps every slot so that a refusal can come only from the id itself. With 56 slots the valid ids
// are 1 to 56, which makes 0 and 57 the nearest invalid ones. All slots share one ring and one
// read pointer, which works because a single submission is run.
TEST_F(LiverpoolTest, AscQueueIdsOutsideTheRangeAreRefused) {
    u32* read_pointer = Alloc<u32>(4);
    u32* ring = Alloc<u32>(1024 * 4);
    for (u32 slot = 0; slot < Liverpool::NumComputeQueues; ++slot) {
        ASSERT_EQ(liverpool->MapComputeRing(reinterpret_cast<u64>(ring), read_pointer, 1024, 0),
                  slot);
    }
    u32* last = Alloc<u32>(4);
    const auto acb = WriteData(reinterpret_cast<u64>(last), {56});
    std::copy(acb.begin(), acb.end(), ring);
    {
        StderrCapture capture;
        liverpool->SubmitAsc(0, {ring, acb.size()});
        liverpool->SubmitAsc(57, {ring, acb.size()});
        EXPECT_NE(capture.Text().find("Invalid virtual ASC queue index"), std::string::npos);
    }
    // Checked without waiting: a refused submission must not leave anything pending.
    EXPECT_TRUE(liverpool->IsGpuIdle());
    liverpool->SubmitAsc(56, {ring, acb.size()});
    WaitIdle();
    EXPECT_EQ(*last, 56u);
}

// After slots 0 and 1 are taken and 0 is given back, the next mapping must return 0 and not 2.
// Unmapping takes the slot number, not the id counted from 1. No work is submitted to these rings.
TEST_F(LiverpoolTest, ComputeRingSlotsAreReusedLowestFirst) {
    u32 read_pointer = 0;
    EXPECT_EQ(liverpool->MapComputeRing(GuestBase, &read_pointer, 256, 0), 0u);
    EXPECT_EQ(liverpool->MapComputeRing(GuestBase, &read_pointer, 256, 0), 1u);
    liverpool->UnmapComputeRing(0);
    EXPECT_EQ(liverpool->MapComputeRing(GuestBase, &read_pointer, 256, 0), 0u);
}

TEST_F(LiverpoolTest, UnmappedComputeQueueDropsItsWork) {
    // Capturing starts before the submission and lasts past WaitIdle, because the message may be
    // written while the queue is processed and not inside SubmitAsc.
    StderrCapture capture;
    u32* target = Alloc<u32>(4);
    liverpool->SubmitAsc(4, Place(WriteData(reinterpret_cast<u64>(target), {1})));
    WaitIdle();
    EXPECT_EQ(*target, 0u);
    EXPECT_NE(capture.Text().find("Compute queue 4 is not mapped"), std::string::npos);
}

TEST_F(LiverpoolTest, WithoutDrawPreparationNoSequenceIsUsed) {
    // `preparation` stays null in this recorder, so GetDrawPreparation gives the command processor
    // nothing to take a sequence from.
    RecordingRasterizer& rasterizer = AttachRecorder(false);

    RunGfx(DrawAuto(3));
    // seq 2^64 - 1: nothing to retire.
    EXPECT_TRUE(rasterizer.log.Matching("RetireSubmission").empty());
}

// Command-buffer copies: placed one after another, reset at the end of a
// frame, and a copy that does not fit drops its submission.
TEST(LiverpoolCopies, CopiesInChild) {
    // The filter selects the fixture below by name, so renaming that class means changing this
    // string too. The environment variable is handed to the child process.
    const auto result = RunTestInChild("LiverpoolCopiesChild.*",
                                       {{"ZYRN_COPY_GPU_BUFFERS", "1"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

class LiverpoolCopiesChild : public LiverpoolTest {};

TEST_F(LiverpoolCopiesChild, CopiesAreRunAndOverflowDropsTheSubmission) {
    ZYRN_CHILD_ONLY();
    liverpool->ReserveCmdBufferCopies(16);
    u32* target = Alloc<u32>(8);
    std::vector<u32> dcb = WriteData(reinterpret_cast<u64>(target), {1});
    // The game's buffer changes after submission: the copy is what runs.
    std::vector<u32> game = dcb;
    liverpool->SubmitGfx(game, {});
    // Same size, so the vector keeps its storage and the submitted address stays valid. Reading
    // the original now would give zeros instead of the write.
    game.assign(game.size(), 0);
    WaitIdle();
    EXPECT_EQ(target[0], 1u);
    {
        StderrCapture capture;
        const auto big = Cat({dcb, dcb, dcb});
        liverpool->SubmitGfx(big, {}); // 5 + 15 dwords do not fit in 16
        EXPECT_NE(capture.Text().find("dcb copy buffer out of reserved space"),
                  std::string::npos);
        EXPECT_TRUE(liverpool->IsGpuIdle());
    }
    // Ends the frame, which puts the copy position back to 0. Without it the next 15 dwords would
    // again land behind the first 5.
    liverpool->NotifySubmitDone();
    WaitIdle();
    // Cleared so that the 1 expected at the end cannot be left over from the first submission.
    target[0] = 0;
    // Writes 2, then 1 twice. Ending at 1 shows that the packets after the first one were run as
    // well.
    const auto big = Cat({WriteData(reinterpret_cast<u64>(target), {2}), dcb, dcb});
    liverpool->SubmitGfx(big, {}); // fits again after the frame reset
    WaitIdle();
    EXPECT_EQ(target[0], 1u);
}

} // namespace
