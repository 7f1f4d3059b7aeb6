// The command scheduler on lavapipe under validation: replay order across
// chunks, direct recording and thread switches, submissions and tick waits,
// pending operations, host copies, rendering scopes and dynamic state.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread.h"
#include "support/child_process.h"
#include "core/runtime.h"
#include "video_core/renderer_vulkan/vk_command_count.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"
#include "disabled_optimizations.h"

namespace {

using Vulkan::DynamicState;
using Vulkan::RecordChunk;
using Vulkan::Scheduler;
using ZyrnTest::VulkanInstanceTest;

// Bytes that must stay free behind a reservation for it to be served from the current chunk.
// SideDataKeepsRoomForItsCommand checks the limit from both sides: a request of `size` stays when
// `size + 1032` bytes are left and moves to another chunk when one byte is lacking.
constexpr std::size_t ReserveHeadroom = 1032;

using ZyrnTest::DisabledOptimizations;

// Sets ZYRN_VK_RECORD_THREAD (read at each scheduler construction) while it lives.
class RecordThreadSwitch {
public:
    // A null value removes the variable, which is a different case from setting it to an empty
    // string. Create the switch before the scheduler it is meant for, because a scheduler that
    // already exists has made its choice.
    explicit RecordThreadSwitch(const char* value) {
        if (value) {
            setenv("ZYRN_VK_RECORD_THREAD", value, 1);
        } else {
            unsetenv("ZYRN_VK_RECORD_THREAD");
        }
    }
    // Leaves the variable unset and does not bring back an earlier value, so two of these should
    // not overlap.
    ~RecordThreadSwitch() {
        unsetenv("ZYRN_VK_RECORD_THREAD");
    }
};

// What each test command saw when it ran: its number and its thread.
struct Trace {
    // Not guarded by a lock: commands may append on the recorder thread, so a test reads the
    // vectors only after a call that waits for the replay, such as SyncRecording or CommandBuffer.
    std::vector<int> order;
    // Grows with `order` for commands made by Command, but host copies append to `order` alone.
    // After the first host copy the same index no longer means the same entry in both vectors.
    std::vector<std::thread::id> threads;

    // A command of about `Pad` bytes that appends `n` when it runs.
    template <std::size_t Pad = 0>
    auto Command(int n) {
        // The array makes the recorded object itself large, so a few dozen commands are enough to
        // use up a chunk. The object keeps a pointer to the trace, which therefore has to outlive
        // the replay.
        struct Padded {
            Trace* trace;
            int n;
            std::array<u8, Pad> padding{};
            void operator()(vk::CommandBuffer cmdbuf) {
                EXPECT_TRUE(cmdbuf);
                trace->order.push_back(n);
                trace->threads.push_back(std::this_thread::get_id());
            }
        };
        return Padded{this, n};
    }
};

// The numbers 0 to count - 1, the order expected when nothing was lost, repeated or swapped:
// Iota(4) is 0, 1, 2, 3.
std::vector<int> Iota(int count) {
    std::vector<int> numbers(count);
    for (int i = 0; i < count; ++i) {
        numbers[i] = i;
    }
    return numbers;
}

TEST_F(VulkanInstanceTest, ReplayKeepsRecordingOrderAcrossChunksDirectModeAndThreads) {
    // Unset, so that a value in the environment of the test run cannot turn the recorder thread
    // off.
    RecordThreadSwitch recorder{nullptr};
    Scheduler scheduler{GetInstance(), true};
    ASSERT_FALSE(scheduler.IsRecordingDirect());
    Trace trace;
    int next = 0;
    const auto main_thread = std::this_thread::get_id();

    // About 4 KiB each: 100 commands fill several chunks.
    for (int i = 0; i < 100; ++i) {
        // Kicks follow commands 29, 59 and 89. Commands 90 to 99 are still waiting when
        // CommandBuffer() is called below, so that call has to hand over the unfinished rest as
        // well as wait for it.
        scheduler.Record(trace.Command<4000>(next++));
        if (i % 30 == 29) {
            scheduler.KickRecording(false);
        }
    }
    // 100 here: the numbers 0 to 99 belong to the deferred part.
    const int first_direct = next;
    // The switch to direct recording replays everything before it first;
    // it is counted once until the next hand-off to the recorder.
    const u64 switches = Scheduler::direct_recordings.load();
    // The caller may now write to the buffer itself, so everything recorded earlier must already
    // be in it. That is also why `order` can be read next without a sync.
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    EXPECT_EQ(trace.order.size(), static_cast<std::size_t>(first_direct));
    EXPECT_TRUE(scheduler.IsRecordingDirect());
    // Asking again while already direct gives the same buffer and adds nothing to the counter.
    EXPECT_EQ(scheduler.CommandBuffer(), cmdbuf);
    EXPECT_EQ(Scheduler::direct_recordings.load(), switches + 1);
    for (int i = 0; i < 5; ++i) {
        scheduler.Record(trace.Command(next++));
    }
    // The copy increments `next` through a reference, which gives the right number only because
    // direct mode runs it before RecordHostCopy returns. The five commands took 100 to 104, the
    // copy takes 105, and `next` is then 106.
    scheduler.RecordHostCopy([&trace, &next] { trace.order.push_back(next++); });
    EXPECT_EQ(trace.order.size(), static_cast<std::size_t>(next));
    const int last_direct = next;
    EXPECT_TRUE(cmdbuf);

    // A kick ends direct mode, so the commands from here on are deferred again.
    scheduler.KickRecording(false);
    EXPECT_FALSE(scheduler.IsRecordingDirect());
    for (int i = 0; i < 20; ++i) {
        // Side data lies between the commands in the recording. Its content does not matter here;
        // the replay has to step over it without losing a command.
        void* data = scheduler.ReserveRecordData(64);
        ASSERT_NE(data, nullptr);
        scheduler.Record(trace.Command(next++));
        // The number is fixed now and captured by value. The copy runs later on, when a reference
        // to `next` would already show a higher number.
        const int copy_number = next++;
        scheduler.RecordHostCopy([&trace, copy_number] { trace.order.push_back(copy_number); });
    }
    // Waits until the recorder has replayed everything, after which this thread may read the
    // trace. Twenty rounds with two numbers each bring `next` from 106 to 146.
    scheduler.SyncRecording();
    EXPECT_EQ(trace.order, Iota(next));
    // The kick above ended the first direct phase, so this switch counts as a second one.
    scheduler.CommandBuffer();
    EXPECT_EQ(Scheduler::direct_recordings.load(), switches + 2);
    for (std::size_t i = 0; i < trace.threads.size(); ++i) {
        // The direct host copy left no thread entry, hence the `- 1`: with 100 and 106 as bounds,
        // the direct commands are the thread entries 100 to 104.
        const bool direct = static_cast<int>(i) >= first_direct && static_cast<int>(i) < last_direct - 1;
        if (direct) {
            EXPECT_EQ(trace.threads[i], main_thread) << i;
        } else if (i < static_cast<std::size_t>(first_direct)) {
            EXPECT_NE(trace.threads[i], main_thread) << i;
        }
    }
    scheduler.Finish();
}

TEST_F(VulkanInstanceTest, RecorderRunsOnItsNamedThread) {
    RecordThreadSwitch recorder{nullptr};
    Scheduler scheduler{GetInstance(), true};
    std::string name;
    // Writes to a local through a reference, so the sync has to come before `name` is read.
    scheduler.Record([&name](vk::CommandBuffer) { name = Common::GetCurrentThreadName(); });
    scheduler.SyncRecording();
    // The name has exactly 15 characters, the most Linux keeps for a thread, so it comes back
    // uncut.
    EXPECT_EQ(name, "zyrn:VkRecorder");
}

TEST_F(VulkanInstanceTest, RecordThreadSwitchDecidesByFirstCharacter) {
    struct Case {
        // Null stands for an unset variable.
        const char* value;
        // Passed as the scheduler's second argument. When false, it rules the recorder thread out
        // even if the variable would permit it, as the last case shows.
        bool allowed;
        // Whether the scheduler is expected to start with deferred recording.
        bool recorder;
    };
    // A leading '0' turns the thread off whatever follows, so "00" and "0x" count like "0". An
    // empty string has no such first character and leaves the thread on, just as an unset variable
    // does.
    const Case cases[]{
        {nullptr, true, true}, {"1", true, true}, {"", true, true},   {"yes", true, true},
        {"0", true, false},    {"00", true, false}, {"0x", true, false}, {nullptr, false, false},
    };
    for (const Case& test : cases) {
        // Built before the scheduler and destroyed after it in each round, so the variable has its
        // value when the constructor reads it and is unset again for the next case.
        RecordThreadSwitch recorder{test.value};
        Scheduler scheduler{GetInstance(), test.allowed};
        EXPECT_EQ(scheduler.IsRecordingDirect(), !test.recorder)
            << (test.value ? test.value : "(unset)") << " allowed " << test.allowed;
        if (!test.recorder) {
            // Kick and sync return at once; commands run at once.
            const u64 before = Scheduler::direct_recordings.load();
            bool ran = false;
            scheduler.Record([&ran](vk::CommandBuffer) { ran = true; });
            // Checked without a sync: with no recorder thread, Record runs the command before it
            // returns.
            EXPECT_TRUE(ran);
            scheduler.KickRecording(true);
            scheduler.SyncRecording();
            EXPECT_TRUE(scheduler.CommandBuffer());
            // A scheduler without a recorder is direct from the start, so asking for the command
            // buffer is not a switch and is not counted.
            EXPECT_EQ(Scheduler::direct_recordings.load(), before);
        }
    }
}

TEST_F(VulkanInstanceTest, DisabledDeferredRecordingDrainsThenRunsAtOnceUntilTheNextKick) {
    RecordThreadSwitch recorder{nullptr};
    Scheduler scheduler{GetInstance(), true};
    Trace trace;
    const auto main_thread = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) {
        // Deferred commands 0 to 2, which may still be waiting when the bit is set below.
        scheduler.Record(trace.Command(i));
    }
    {
        // Bit 4 stands for deferred recording here. It is looked at in Record, so it takes effect
        // on a scheduler that already has its recorder thread.
        const DisabledOptimizations bit4{u64{1} << 4};
        scheduler.Record(trace.Command(3));
        // No sync is needed: Record first waited for 0 to 2 and then ran 3 on this thread. Running
        // 3 without that wait could have put it ahead of them.
        EXPECT_EQ(trace.order, Iota(4));
        EXPECT_EQ(trace.threads.back(), main_thread);
    }
    // The bit's block has ended, yet the scheduler does not go back by itself. Direct mode lasts
    // until a kick, which keeps a command buffer handed to a caller from being shared with the
    // recorder.
    scheduler.Record(trace.Command(4));
    EXPECT_EQ(trace.order.size(), 5u); // still direct
    scheduler.KickRecording(false);
    scheduler.Record(trace.Command(5));
    scheduler.SyncRecording();
    EXPECT_EQ(trace.order, Iota(6));
    // Command 5 came after the kick and so ran on the recorder thread again.
    EXPECT_NE(trace.threads.back(), main_thread);
}

TEST_F(VulkanInstanceTest, SideDataKeepsRoomForItsCommand) {
    RecordThreadSwitch recorder{nullptr};
    Scheduler scheduler{GetInstance(), true};
    // The first reservation marks the beginning of the chunk's payload; the other addresses are
    // measured from it.
    auto* const start = static_cast<u8*>(scheduler.ReserveRecordData(8));
    // Exactly size + headroom left: served from the current chunk.
    const std::size_t rest = RecordChunk::PayloadSize - 8 - ReserveHeadroom;
    EXPECT_EQ(scheduler.ReserveRecordData(rest), start + 8);
    // A chunk with only side data is not handed over and keeps being filled.
    scheduler.KickRecording(true);
    // A request for zero bytes needs only the headroom, and 0 + 1032 still fits. It returns the
    // current fill position, which shows that the kick neither replaced nor reset the chunk.
    EXPECT_EQ(scheduler.ReserveRecordData(0), start + 8 + rest);
    // One byte more than fits: a new chunk.
    auto* const next = static_cast<u8*>(scheduler.ReserveRecordData(1));
    // 1 + 1032 bytes are more than the 1032 left, so the address has to lie outside the first
    // chunk's payload.
    EXPECT_TRUE(next < start || next >= start + RecordChunk::PayloadSize);
}

TEST_F(VulkanInstanceTest, TicksAdvanceWithSubmissionsAndWaitsFlushOnlyWhenNeeded) {
    Scheduler scheduler{GetInstance(), false};
    // CurrentTick is the tick that the next submission will signal. It starts at 1, which leaves
    // tick 0 as one that counts as done from the beginning.
    EXPECT_EQ(scheduler.CurrentTick(), 1u);
    scheduler.WaitSubmitted(); // nothing submitted: no flush
    scheduler.Wait(0);
    EXPECT_EQ(scheduler.CurrentTick(), 1u);

    // Submits tick 1 and waits for it, so 1 is free afterwards and the scheduler records for tick
    // 2.
    scheduler.Finish(); // an empty command buffer is still submitted
    EXPECT_EQ(scheduler.CurrentTick(), 2u);
    EXPECT_TRUE(scheduler.IsFree(1));

    // The current tick has not been submitted, so waiting for it without a flush would not end.
    // Wait submits tick 2 first, which moves the current tick to 3.
    scheduler.Wait(scheduler.CurrentTick()); // flushes first
    EXPECT_EQ(scheduler.CurrentTick(), 3u);
    EXPECT_TRUE(scheduler.IsFree(2));
    scheduler.Wait(1); // already done: no flush
    EXPECT_EQ(scheduler.CurrentTick(), 3u);
}

TEST_F(VulkanInstanceTest, SubmissionAddsItsSemaphoreAfterTheCallersSignals) {
    const vk::Device device = GetInstance().GetDevice();
    Scheduler scheduler{GetInstance(), false};
    std::array<vk::UniqueSemaphore, 3> extra;
    Vulkan::SubmitInfo info{};
    for (u32 i = 0; i < extra.size(); ++i) {
        // Timeline semaphores starting at 0, so a counter read later shows which value the
        // submission signalled.
        const vk::StructureChain chain{vk::SemaphoreCreateInfo{},
                                       vk::SemaphoreTypeCreateInfo{vk::SemaphoreType::eTimeline, 0}};
        auto [result, semaphore] = device.createSemaphoreUnique(chain.get());
        ASSERT_EQ(result, vk::Result::eSuccess);
        extra[i] = std::move(semaphore);
        // `info` holds plain handles while `extra` owns the semaphores, which must live until the
        // submission that signals them is done.
        info.signal_semas[i] = *extra[i];
        // Three different values, 10, 11 and 12, so that a mix-up between semaphores and values
        // would show.
        info.signal_ticks[i] = 10 + i;
    }
    info.num_signal_semas = 3;
    // Flush appends to the caller's own structure: the scheduler's semaphore goes to index 3 with
    // tick 1, and the count grows from 3 to 4. The array therefore needs a free slot beyond the
    // caller's entries.
    scheduler.Flush(info);
    EXPECT_EQ(info.num_signal_semas, 4u);
    EXPECT_EQ(info.signal_semas[3], scheduler.GetMasterSemaphore()->Handle());
    EXPECT_EQ(info.signal_ticks[3], 1u);
    // The counters are read only after the submission is done, and the owned semaphores can then
    // be destroyed.
    scheduler.Wait(1);
    for (u32 i = 0; i < extra.size(); ++i) {
        const auto [result, value] = device.getSemaphoreCounterValue(*extra[i]);
        EXPECT_EQ(result, vk::Result::eSuccess);
        EXPECT_EQ(value, 10u + i);
    }
}

// A host-visible buffer the GPU fills through recorded commands.
class HostBuffer {
public:
    // Creates the buffer, gives it memory the CPU can read, and leaves that memory mapped for the
    // object's whole life.
    HostBuffer(const Vulkan::Instance& instance, vk::DeviceSize size) : device{instance.GetDevice()} {
        auto [result, created] = device.createBufferUnique(
            {{}, size, vk::BufferUsageFlagBits::eTransferDst, vk::SharingMode::eExclusive});
        EXPECT_EQ(result, vk::Result::eSuccess);
        buffer = std::move(created);
        const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(*buffer);
        const auto& memory_properties = instance.GetMemoryProperties();
        const auto wanted =
            vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
        u32 type = 0;
        // Takes the first memory type that the buffer accepts and that has both wanted properties.
        // Vulkan guarantees such a type for a plain buffer, so the loop needs no upper bound. With
        // type bits 0b0110, type 0 is skipped and type 1 is the first one whose properties are
        // looked at.
        while (!((requirements.memoryTypeBits >> type) & 1) ||
               (memory_properties.memoryTypes[type].propertyFlags & wanted) != wanted) {
            ++type;
        }
        auto [alloc_result, allocated] = device.allocateMemoryUnique({requirements.size, type});
        EXPECT_EQ(alloc_result, vk::Result::eSuccess);
        memory = std::move(allocated);
        EXPECT_EQ(device.bindBufferMemory(*buffer, *memory, 0), vk::Result::eSuccess);
        // Coherent memory needs no invalidate call before a read, so the pointer can be handed out
        // once and kept.
        auto [map_result, pointer] = device.mapMemory(*memory, 0, size);
        EXPECT_EQ(map_result, vk::Result::eSuccess);
        data = static_cast<const u32*>(pointer);
    }

    vk::Buffer Get() const {
        return *buffer;
    }
    // The contents mean something only after the GPU writes are finished and a barrier has made
    // them visible to the host.
    const u32* Data() const {
        return data;
    }

private:
    vk::Device device;
    vk::UniqueBuffer buffer;
    vk::UniqueDeviceMemory memory;
    const u32* data = nullptr;
};

TEST_F(VulkanInstanceTest, ReplayedCommandsReachTheGpuInOrder) {
    RecordThreadSwitch recorder{nullptr};
    Scheduler scheduler{GetInstance(), true};
    constexpr u32 Words = 64;
    HostBuffer buffer{GetInstance(), Words * sizeof(u32)};
    // The commands below capture this plain handle, while the HostBuffer keeps ownership and stays
    // alive past Finish.
    const vk::Buffer handle = buffer.Get();
    // The fills overlap, and without a barrier between them the GPU could carry out the writes in
    // either order.
    const vk::MemoryBarrier2 transfer_to_transfer{
        vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
        vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite};
    // Makes the last transfer writes visible to CPU reads. Waiting for the submission alone does
    // not do that.
    const vk::MemoryBarrier2 transfer_to_host{
        vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
        vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
    // Whole buffer 1, then the first half 2, then the first quarter 3: only the
    // recorded order gives 3, 2, 1 by quarters.
    const std::array<std::pair<vk::DeviceSize, u32>, 3> fills{
        {{Words * 4, 1}, {Words * 2, 2}, {Words, 3}}};
    for (const auto& [bytes, value] : fills) {
        // Everything is captured by value, because the loop variables are gone by the time the
        // recorder runs the command.
        scheduler.Record([handle, bytes, value, transfer_to_transfer](vk::CommandBuffer cmdbuf) {
            cmdbuf.fillBuffer(handle, 0, bytes, value);
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, transfer_to_transfer});
        });
        // Each fill goes to the recorder in a hand-off of its own, so the order must also hold
        // from one hand-off to the next.
        scheduler.KickRecording(true);
    }
    scheduler.Record([transfer_to_host](vk::CommandBuffer cmdbuf) {
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, transfer_to_host});
    });
    // Replays what is left, submits it and waits, after which the mapped words can be read.
    scheduler.Finish();
    for (u32 i = 0; i < Words; ++i) {
        // Words 0 to 15 hold 3, words 16 to 31 hold 2 and words 32 to 63 hold 1. Any other order
        // of the fills would let a larger one cover a smaller one.
        EXPECT_EQ(buffer.Data()[i], i < Words / 4 ? 3u : i < Words / 2 ? 2u : 1u) << i;
    }
}

TEST_F(VulkanInstanceTest, PendingOperationsRunInOrderOnceTheirTickIsDone) {
    Scheduler scheduler{GetInstance(), false};
    std::vector<int> ran;
    // Both operations belong to tick 1, the one being recorded, and become due when its submission
    // is done.
    scheduler.PushPendingOperation([&ran] { ran.push_back(1); });
    scheduler.PushPendingOperation([&ran] {
        ran.push_back(2);
    });
    // Tick 1 has not even been submitted, so this call must leave both in the queue.
    scheduler.PopPendingOperations();
    EXPECT_TRUE(ran.empty());
    scheduler.Finish();
    scheduler.PopPendingOperations();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // Queued under the next tick: not due until that one is done.
    scheduler.PushPendingOperation([&ran] { ran.push_back(3); });
    scheduler.PopPendingOperations();
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(VulkanInstanceTest, NotYetDueOperationsReadTheSemaphoreEveryThirtySecondPop) {
    for (const bool refresh_always : {false, true}) {
        // A mask of 0 disables nothing, so the same code serves both rounds. With bit 3 set, each
        // pop that finds an operation not yet due reads the semaphore again.
        const DisabledOptimizations bit3{refresh_always ? u64{1} << 3 : 0};
        Scheduler scheduler{GetInstance(), false};
        bool ran = false;
        scheduler.PushPendingOperation([&ran] { ran = true; });
        scheduler.PopPendingOperations(); // 1st call that finds it not due
        // The tick completes on the device; the cached GPU tick does not know.
        const vk::SemaphoreSignalInfo signal{scheduler.GetMasterSemaphore()->Handle(), 1};
        ASSERT_EQ(GetInstance().GetDevice().signalSemaphore(signal), vk::Result::eSuccess);
        if (refresh_always) {
            scheduler.PopPendingOperations();
            EXPECT_TRUE(ran);
            continue;
        }
        // Calls 2 to 31. Together with the one before the signal, that makes 31 pops that rely on
        // the cached tick and leave the operation waiting.
        for (int call = 2; call < 32; ++call) {
            scheduler.PopPendingOperations();
        }
        EXPECT_FALSE(ran);
        scheduler.PopPendingOperations(); // the 32nd
        EXPECT_TRUE(ran);
    }
}

TEST_F(VulkanInstanceTest, PriorityOperationsRunOnThePendingOpsThread) {
    Scheduler scheduler{GetInstance(), false};
    std::promise<std::string> thread_name;
    auto result = thread_name.get_future();
    // Queued under tick 1, which is not submitted until the Flush below.
    scheduler.PushPriorityPendingOperation(
        [&thread_name] { thread_name.set_value(Common::GetCurrentThreadName()); });
    // The operation must not run before the submission. A short wait is enough here, since a
    // thread that ignored the tick would run it almost at once.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds{50}), std::future_status::timeout);
    // No pop follows: the operation's own thread notices that the tick is done and runs it.
    scheduler.Flush();
    ASSERT_EQ(result.wait_for(std::chrono::seconds{10}), std::future_status::ready);
    // Linux keeps 15 characters of a thread name, so the expected text is cut the same way, to
    // "quarn:GpuSchedP".
    EXPECT_EQ(result.get(), std::string{"quarn:GpuSchedPriorityPendingOpsRunner"}.substr(0, 15));
}

TEST_F(VulkanInstanceTest, ShutdownDropsAPriorityOperationWhoseTickWasNeverSubmitted) {
    // Atomic because a priority operation would set it from another thread, and declared outside
    // the block so that it outlives the scheduler.
    std::atomic<bool> ran{false};
    {
        // Leaving the block destroys the scheduler while tick 1 is still unsubmitted. The
        // destructor has to return without waiting for that tick and without running either kind
        // of operation.
        Scheduler scheduler{GetInstance(), false};
        scheduler.PushPriorityPendingOperation([&ran] { ran = true; });
        scheduler.PushPendingOperation([&ran] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

TEST_F(VulkanInstanceTest, HostCopiesAndDeferredSignalsFollowTheStream) {
    for (const bool with_recorder : {true, false}) {
        RecordThreadSwitch recorder{nullptr};
        Scheduler scheduler{GetInstance(), with_recorder};
        std::atomic<int> copies{0};
        for (int i = 0; i < 10; ++i) {
            scheduler.RecordHostCopy([&copies] { copies.fetch_add(1); });
        }
        // -1 means that the signal has not run, which keeps that apart from a signal that ran
        // before any copy (0).
        std::atomic<int> seen_at_signal{-1};
        // Takes its place in the stream behind the ten copies, so it must find all of them
        // counted. A smaller number would mean that it overtook some.
        scheduler.SignalAfterHostCopies([&] { seen_at_signal = copies.load(); });
        if (!with_recorder) {
            EXPECT_EQ(seen_at_signal, 10); // ran before returning
        }
        // With a recorder the signal may still be outstanding here, so its value can be checked
        // only after this wait.
        scheduler.WaitDeferredSignals();
        EXPECT_EQ(seen_at_signal, 10) << with_recorder;
        scheduler.WaitHostCopies();
        EXPECT_EQ(copies, 10);
    }
}

TEST_F(VulkanInstanceTest, DisabledDeferredSignalWaitReturnsWithSignalsOutstanding) {
    RecordThreadSwitch recorder{nullptr};
    Scheduler scheduler{GetInstance(), true};
    std::promise<void> release;
    // A shared future can be copied into the recorded command, which a plain future does not
    // allow.
    std::shared_future<void> released = release.get_future().share();
    // The recorder stops at this command until released.
    scheduler.Record([released](vk::CommandBuffer) { released.wait(); });
    std::atomic<bool> signalled{false};
    scheduler.SignalAfterHostCopies([&signalled] { signalled = true; });
    {
        // Bit 49 turns the wait off. The signal sits behind the blocked command, so it cannot have
        // run yet, and the check below does not depend on timing.
        const DisabledOptimizations bit49{u64{1} << 49};
        scheduler.WaitDeferredSignals();
        EXPECT_FALSE(signalled);
    }
    // Has to come before the second wait: with the bit no longer set, that wait lasts until the
    // signal has run, and the signal cannot run while the recorder is blocked.
    release.set_value();
    scheduler.WaitDeferredSignals();
    EXPECT_TRUE(signalled);
}

// An image in attachment layout, made through the scheduler.
class AttachmentImage {
public:
    // Creates the image, its memory and its view, then records the change to attachment layout.
    // The image is usable by commands recorded later on the same scheduler, and it must live until
    // their submission is done.
    AttachmentImage(const Vulkan::Instance& instance, Scheduler& scheduler, vk::Format format,
                    vk::ImageAspectFlags aspects)
        : device{instance.GetDevice()} {
        // True for the colour aspect alone; any other combination is set up as a depth-stencil
        // image.
        const bool color = aspects == vk::ImageAspectFlagBits::eColor;
        const vk::ImageCreateInfo image_info{
            {}, vk::ImageType::e2D, format, {Size, Size, 1}, 1, 1, vk::SampleCountFlagBits::e1,
            vk::ImageTiling::eOptimal,
            color ? vk::ImageUsageFlagBits::eColorAttachment
                  : vk::ImageUsageFlagBits::eDepthStencilAttachment};
        auto [result, created] = device.createImageUnique(image_info);
        EXPECT_EQ(result, vk::Result::eSuccess);
        image = std::move(created);
        const vk::MemoryRequirements requirements = device.getImageMemoryRequirements(*image);
        u32 type = 0;
        // The CPU does not touch this memory, so the first type the image accepts will do.
        while (!((requirements.memoryTypeBits >> type) & 1)) {
            ++type;
        }
        auto [alloc_result, allocated] = device.allocateMemoryUnique({requirements.size, type});
        EXPECT_EQ(alloc_result, vk::Result::eSuccess);
        memory = std::move(allocated);
        EXPECT_EQ(device.bindImageMemory(*image, *memory, 0), vk::Result::eSuccess);
        auto [view_result, created_view] = device.createImageViewUnique(
            {{}, *image, vk::ImageViewType::e2D, format, {}, {aspects, 0, 1, 0, 1}});
        EXPECT_EQ(view_result, vk::Result::eSuccess);
        view = std::move(created_view);
        layout = color ? vk::ImageLayout::eColorAttachmentOptimal
                       : vk::ImageLayout::eDepthStencilAttachmentOptimal;
        const auto stages = color ? vk::PipelineStageFlagBits2::eColorAttachmentOutput
                                  : vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                                        vk::PipelineStageFlagBits2::eLateFragmentTests;
        const auto access = color ? vk::AccessFlagBits2::eColorAttachmentWrite
                                  : vk::AccessFlagBits2::eDepthStencilAttachmentWrite;
        // A new image has no contents to keep and no earlier access to wait for, hence the
        // undefined old layout and the empty source scope. The destination covers the attachment
        // writes, so a clear at the start of rendering waits for the layout change.
        const vk::ImageMemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone, stages, access,
            vk::ImageLayout::eUndefined, layout, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
            *image, {aspects, 0, 1, 0, 1}};
        // The barrier is a local and the command may run after the constructor has returned, so it
        // is copied into the command.
        scheduler.Record([barrier](vk::CommandBuffer cmdbuf) {
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
        });
    }

    vk::ImageView View() const {
        return *view;
    }
    // The layout as a plain number, the form in which the tests store it in a RenderState.
    u32 Layout() const {
        return static_cast<u32>(layout);
    }

    // Width and height of the images, also used as the render area, so the area exactly covers the
    // attachment.
    static constexpr u32 Size = 16;

private:
    vk::Device device;
    vk::UniqueImage image;
    vk::UniqueDeviceMemory memory;
    vk::UniqueImageView view;
    vk::ImageLayout layout;
};

// States built for the same target differ only in the producer byte, so the byte alone decides
// whether two of them count as equal.
Vulkan::RenderState ColorState(const AttachmentImage& target, u8 producer_byte) {
    Vulkan::RenderState state{};
    state.color_attachments[0].image_view = target.View();
    state.color_attachments[0].image_layout = target.Layout();
    state.color_attachments[0].clear = 1;
    state.num_color_attachments = 1;
    state.producer_data[0] = producer_byte;
    state.width = AttachmentImage::Size;
    state.height = AttachmentImage::Size;
    state.layers = 1;
    return state;
}

// The validation layer fails the test on a scope begun inside another or an
// end without a scope; the counts show each scope that opens or closes.
TEST_F(VulkanInstanceTest, RenderingScopesOpenOnlyForNewStates) {
    for (const bool with_recorder : {true, false}) {
        SCOPED_TRACE(with_recorder ? "recorder thread" : "direct recording");
        RecordThreadSwitch recorder{nullptr};
        Scheduler scheduler{GetInstance(), with_recorder};
        const AttachmentImage target{GetInstance(), scheduler, vk::Format::eR8G8B8A8Unorm,
                                     vk::ImageAspectFlagBits::eColor};
        // Counting starts here, after the target's layout change was recorded, and covers this
        // round only.
        const ZyrnTest::CommandCount<&vk::DispatchLoaderDynamic::vkCmdBeginRendering> begins;
        const ZyrnTest::CommandCount<&vk::DispatchLoaderDynamic::vkCmdEndRendering> ends;
        scheduler.EndRendering(); // nothing open: records nothing
        scheduler.BeginRendering(ColorState(target, 0));
        scheduler.BeginRendering(ColorState(target, 0));
        scheduler.BeginRendering(ColorState(target, 1)); // producer data differs: reopens
        scheduler.EndRendering();
        scheduler.EndRendering();
        scheduler.BeginRendering(ColorState(target, 1));
        scheduler.Finish(); // the submission closes the open scope
        // First state: one begin. Equal state: nothing. Changed byte: one end and a second begin.
        // EndRendering: a second end, and nothing when repeated. The last begin is the third, and
        // Finish supplies the third end. The counts are read after Finish, when the recorder has
        // replayed it all.
        EXPECT_EQ(begins.Value(), 3u);
        EXPECT_EQ(ends.Value(), 3u);
        scheduler.BeginRendering(ColorState(target, 1)); // a new command buffer starts closed
        scheduler.Finish();
        EXPECT_EQ(begins.Value(), 4u);
        EXPECT_EQ(ends.Value(), 4u);
    }
}

// The shared depth-stencil view serves either attachment on its own.
TEST_F(VulkanInstanceTest, DepthAndStencilAttachmentsFollowTheirFlags) {
    // Vulkan guarantees depth-stencil attachment support for at least one of these two formats, so
    // the second needs no query of its own.
    const vk::Format format =
        GetInstance().IsFormatSupported(vk::Format::eD24UnormS8Uint,
                                        vk::FormatFeatureFlagBits2::eDepthStencilAttachment)
            ? vk::Format::eD24UnormS8Uint
            : vk::Format::eD32SfloatS8Uint;
    for (const bool with_recorder : {true, false}) {
        RecordThreadSwitch recorder{nullptr};
        Scheduler scheduler{GetInstance(), with_recorder};
        const AttachmentImage target{GetInstance(), scheduler, format,
                                     vk::ImageAspectFlagBits::eDepth |
                                         vk::ImageAspectFlagBits::eStencil};
        struct Case {
            bool depth;
            bool stencil;
        };
        // Stencil alone, depth alone, then both. The loop has no expectations of its own;
        // validation judges each scope.
        for (const Case test : {Case{false, true}, Case{true, false}, Case{true, true}}) {
            Vulkan::RenderState state{};
            // The same view, layout and load operations are set in each case, so the two flags
            // alone decide which attachments the scope uses.
            state.depth_stencil_view = target.View();
            state.depth_stencil_layout = target.Layout();
            state.depth_clear_value = 1.0f;
            state.stencil_clear_value = 7;
            state.has_depth = test.depth;
            state.depth_load_op = static_cast<u8>(vk::AttachmentLoadOp::eClear);
            state.has_stencil = test.stencil;
            state.stencil_load_op = static_cast<u8>(vk::AttachmentLoadOp::eClear);
            state.width = AttachmentImage::Size;
            state.height = AttachmentImage::Size;
            state.layers = 1;
            scheduler.BeginRendering(state);
            // Closes the scope and submits it, so each case begins on a new command buffer.
            scheduler.Finish();
        }
    }
}

// Turns a DynamicState row number into its mask in `dirty`: row 3 gives 0b1000.
u32 Bit(u32 bit) {
    return 1u << bit;
}

// Counts the calls a commit hands over.
u32 CountCalls(DynamicState& state, bool depth_bounds, bool color_write_mask, bool feedback_loop) {
    u32 calls = 0;
    // CommitWith passes each command to the callback, which counts it without running it. The
    // dirty bits change as in a real commit, yet no device or command buffer is needed. The three
    // flags say which optional features to treat as supported.
    state.CommitWith(depth_bounds, color_write_mask, feedback_loop, [&calls](auto&&) { ++calls; });
    return calls;
}

TEST(DynamicStateCommit, StateThatCannotApplyYetStaysDirty) {
    DynamicState state{};
    state.dirty = DynamicState::AllDirty;
    // Depth test, bounds test, bias and stencil test off; no device support.
    const u32 calls = CountCalls(state, false, false, false);
    // Four single rows plus the eight stencil rows starting at FrontStencilOps, 12 in all. They
    // stay dirty because a value dropped now would be missing once its test is enabled.
    const u32 kept = Bit(DynamicState::DepthCompareOp) | Bit(DynamicState::DepthBounds) |
                     Bit(DynamicState::DepthBias) | Bit(DynamicState::AttachmentFeedbackLoop) |
                     (((1u << 8) - 1) << DynamicState::FrontStencilOps);
    EXPECT_EQ(state.dirty, kept);
    // 26 rows less the 12 kept, less bounds-test enable and write masks
    // (cleared without a call).
    EXPECT_EQ(calls, 26u - 12u - 2u);

    // The kept rows are not marked again: enabling their tests is enough to have them sent by the
    // next commit.
    state.depth_test_enable = true;
    state.depth_bias_enable = true;
    state.stencil_test_enable = true;
    // One call for the compare operation, one for the bias, and four for the eight stencil rows,
    // because equal front and back values share a call.
    EXPECT_EQ(CountCalls(state, false, false, false), 1u + 1u + 4u); // equal faces: one call each
    EXPECT_EQ(state.dirty, Bit(DynamicState::AttachmentFeedbackLoop) | Bit(DynamicState::DepthBounds));
    // With the bounds test on but no device support, the row is dropped without a call. The
    // feedback-loop row is now supported and accounts for the single call.
    state.depth_bounds_test_enable = true;
    EXPECT_EQ(CountCalls(state, false, false, true), 1u); // bounds cleared without a call
    EXPECT_EQ(state.dirty, 0u);
}

TEST(DynamicStateCommit, StencilFacesShareACallOnlyWhenEqual) {
    struct Case {
        u32 front;
        u32 back;
        u32 dirty;
        u32 calls;
    };
    const u32 front_bit = Bit(DynamicState::FrontStencilReference);
    const u32 back_bit = Bit(DynamicState::BackStencilReference);
    // Equal values take one call for both faces, and different values take one each. With a single
    // dirty face there is one call, whichever face it is.
    const Case cases[]{
        {5, 5, front_bit | back_bit, 1},
        {5, 6, front_bit | back_bit, 2},
        {5, 5, front_bit, 1},
        {5, 5, back_bit, 1},
    };
    for (const Case& test : cases) {
        DynamicState state{};
        // Without the stencil test the reference rows would stay dirty and no call would be
        // counted.
        state.stencil_test_enable = true;
        state.front.reference = test.front;
        state.back.reference = test.back;
        state.dirty = test.dirty;
        EXPECT_EQ(CountCalls(state, true, true, true), test.calls);
        EXPECT_EQ(state.dirty, 0u);
    }
}

TEST_F(VulkanInstanceTest, FullDynamicStateIsValidOnANewCommandBuffer) {
    Scheduler scheduler{GetInstance(), false};
    // A reference to the scheduler's own state, so the assignments below are what Commit reads.
    DynamicState& state = scheduler.CurrentDynamicState();
    // Dynamic state does not carry over from one command buffer to the next, so each row has to be
    // sent again on a new one.
    EXPECT_EQ(state.dirty, DynamicState::AllDirty);
    state.num_viewports = 1;
    state.viewports[0] = vk::Viewport{0, 0, 16, 16, 0, 1};
    state.num_scissors = 1;
    state.scissors[0] = vk::Rect2D{{0, 0}, {16, 16}};
    // Depth test, bias and stencil test are enabled so that their dependent rows are really sent
    // to the command buffer and do not just stay dirty.
    state.depth_test_enable = true;
    state.depth_compare_op = vk::CompareOp::eLess;
    state.depth_bias_enable = true;
    state.stencil_test_enable = true;
    state.front = {{vk::StencilOp::eKeep, vk::StencilOp::eReplace, vk::StencilOp::eKeep,
                    vk::CompareOp::eAlways},
                   1, 0xFF, 0xFF};
    state.back = state.front;
    state.back.reference = 2;
    state.cull_mode = static_cast<u32>(VK_CULL_MODE_BACK_BIT);
    state.line_width = 1.0f;
    state.color_write_masks.fill(0xF);
    state.Commit(GetInstance(), scheduler.CommandBuffer());
    scheduler.Finish();
    // Finish moved on to a new command buffer, which knows none of the values committed above.
    EXPECT_EQ(scheduler.CurrentDynamicState().dirty, DynamicState::AllDirty);
}

// The child: direct-recording switches from one call site, with a marker
// after the 1,999th.
TEST(SchedulerChild, DirectRecordingTrace) {
    ZYRN_CHILD_ONLY();
    Vulkan::Instance instance{-1, false};
    Scheduler scheduler{instance, true};
    // CommandBuffer switches to direct recording and the kick leaves it again, so each round makes
    // exactly one counted switch, from the same place in the code.
    for (int call = 1; call <= 2000; ++call) {
        scheduler.Record([](vk::CommandBuffer) {});
        EXPECT_TRUE(scheduler.CommandBuffer());
        scheduler.KickRecording(false);
        // Printed before the 2000th switch, so the position of the report relative to this text
        // shows whether it came too early.
        if (call == 1999) {
            std::printf("after 1999 calls\n");
        }
    }
    std::fflush(stdout);
}

TEST(SchedulerTrace, EveryTwoThousandthDirectSwitchReportsTheCallers) {
    const auto traced = ZyrnTest::RunTestInChild("SchedulerChild.DirectRecordingTrace",
                                                 {{"ZYRN_RECORDER_TRACE", "1"}});
    EXPECT_EQ(traced.exit_code, 0) << traced.output;
    const std::size_t marker = traced.output.find("after 1999 calls");
    const std::size_t report = traced.output.find("Recorder sync caller: 2000 x /");
    ASSERT_NE(marker, std::string::npos) << traced.output;
    ASSERT_NE(report, std::string::npos) << traced.output;
    // The report must come from the 2000th switch and not from an earlier one.
    EXPECT_LT(marker, report);
    // The caller is given as an offset into this test binary, which shows that the report names
    // the code that asked for the buffer.
    EXPECT_NE(traced.output.find("vulkan_scheduler_tests+0x", report), std::string::npos);
    // 2000 switches give a single report.
    EXPECT_EQ(traced.output.find("Recorder sync caller:", report + 1), std::string::npos);

    // The variable is set in both runs, so its value has to decide: "0" leaves the report out.
    const auto quiet = ZyrnTest::RunTestInChild("SchedulerChild.DirectRecordingTrace",
                                                {{"ZYRN_RECORDER_TRACE", "0"}});
    EXPECT_EQ(quiet.exit_code, 0) << quiet.output;
    EXPECT_EQ(quiet.output.find("Recorder sync caller:"), std::string::npos);
}

// The child: waits from two sites with ZYRN_PERF_DIAG=1.
TEST(SchedulerChild, WaitDiagnostics) {
    ZYRN_CHILD_ONLY();
    Vulkan::Instance instance{-1, false};
    Scheduler scheduler{instance, false};
    // Both calls come from the same source line, so they have to share one table entry.
    for (int i = 0; i < 2; ++i) {
        scheduler.Finish();
    }
    scheduler.Wait(0, std::source_location{});
    auto& diagnostics = Vulkan::WaitDiagnostics::Get();
    // The table is shared, so its entries are read with its mutex held.
    std::scoped_lock lock{diagnostics.mutex};
    // Sites take entries in the order they first appear: Finish is at index 0 and the unnamed wait
    // at index 1.
    const auto& finish = diagnostics.entries[0];
    EXPECT_EQ(finish.calls, 2u);
    // The recorded file is this test, so the entry names the caller of Finish and not the
    // scheduler's own code.
    EXPECT_TRUE(std::string_view(finish.name, finish.name_length).ends_with("vk_scheduler_test.cpp"));
    EXPECT_GT(finish.line, 0u);
    // The total over two waits cannot be smaller than the longer of them.
    EXPECT_GE(finish.wait_ns, finish.max_wait_ns);
    const auto& unnamed = diagnostics.entries[1];
    EXPECT_EQ(unnamed.calls, 1u);
    EXPECT_EQ(unnamed.name_length, 0u);
    EXPECT_EQ(unnamed.line, 0u);
    EXPECT_EQ(diagnostics.entries[2].calls, 0u);
}

TEST(SchedulerDiagnostics, WaitSitesAreCountedWhenSwitchedOn) {
    const auto child =
        ZyrnTest::RunTestInChild("SchedulerChild.WaitDiagnostics", {{"ZYRN_PERF_DIAG", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    // An exit code of 0 is also what gtest gives when no test matched or the test was skipped. The
    // summary line proves that the child's checks really ran.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(WaitSiteTable, SitesPastTheSixtyThirdShareTheLastEntry) {
    static constexpr std::array<const char*, 2> Files{"a.cpp", "b.cpp"};
    Vulkan::WaitDiagnostics table;
    // Fills every entry but the last with different sites, each with one call, so that no free
    // entry is left for a new site.
    for (u32 i = 0; i + 1 < Vulkan::WaitDiagnostics::NumEntries; ++i) {
        table.entries[i] = {5, Files[i % 2], i, 1, 0, 0, 0};
    }
    // The two calls are on different source lines and neither is in the table, so both end up in
    // the last entry.
    table.Record(std::source_location::current(), 10, 20);
    table.Record(std::source_location::current(), 1, 30);
    const auto& other = table.entries.back();
    EXPECT_EQ(std::string_view(other.name, other.name_length), "other wait sites");
    EXPECT_EQ(other.calls, 2u);
    // Submission times add up, 10 + 1 = 11, and so do the waits, 20 + 30 = 50. The longest wait is
    // kept apart as 30.
    EXPECT_EQ(other.submit_ns, 11u);
    EXPECT_EQ(other.wait_ns, 50u);
    EXPECT_EQ(other.max_wait_ns, 30u);
    // A site already in the table keeps its own entry.
    const auto where = std::source_location::current();
    const std::string_view file{where.file_name()};
    table.entries[5] = {file.size(), file.data(), where.line(), 1, 0, 0, 0};
    table.Record(where, 0, 7);
    // The existing entry goes from 1 to 2 calls and the shared one keeps its 2: a full table is
    // still searched for a match before the last entry is used.
    EXPECT_EQ(table.entries[5].calls, 2u);
    EXPECT_EQ(other.calls, 2u);
}

} // namespace
