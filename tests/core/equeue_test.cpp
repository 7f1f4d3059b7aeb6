/*
 * Tests the kernel event queues through their exported functions and, where those do not reach,
 * through the queue object itself. Events are registered on a queue, fired by a trigger or a
 * timer, and collected by a wait or a poll. The fixture gives each test a queue of its own and
 * starts the service behind the timers once for the suite. Tests that depend on the first handle
 * number or on the log level run in a child process. Many expectations turn on what a wait leaves
 * behind: level events stay triggered, while edge events are cleared.
 */
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/loader/symbols_resolver.h"
#include "core/runtime.h"
#include "shim/zyrngpu.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace {

using namespace std::chrono_literals;
using namespace Libraries::Kernel;
using Filter = OrbisKernelEvent::Filter;

constexpr u32 FiveSecondsUs = 5'000'000;

class EqueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartKernelService();
    }
    void SetUp() override {
        ASSERT_EQ(sceKernelCreateEqueue(&eq, "test queue"), 0);
        queue = GetEqueue(eq);
        ASSERT_NE(queue, nullptr);
    }
    void TearDown() override {
        // Drops the test's reference before the handle goes. The result of the delete is ignored
        // because some tests have already deleted the queue.
        queue.reset();
        sceKernelDeleteEqueue(eq);
    }

    // Waits with a bound; returns the records written.
    std::vector<OrbisKernelEvent> Wait(int num, u32 timeout_us = FiveSecondsUs,
                                       s32* result = nullptr) {
        std::vector<OrbisKernelEvent> records(static_cast<std::size_t>(num));
        // Stays at -1 if the call fails before writing a count; the clamp below then turns it into
        // an empty result.
        int out = -1;
        const s32 status = sceKernelWaitEqueue(eq, records.data(), num, &out, &timeout_us);
        if (result != nullptr) {
            *result = status;
        }
        records.resize(static_cast<std::size_t>(std::max(out, 0)));
        return records;
    }
    std::vector<OrbisKernelEvent> Poll(int num = 8) {
        // A timeout of zero makes the wait return at once with whatever is already triggered.
        return Wait(num, 0);
    }

    // Registers directly on the queue object, which lets a test choose a filter freely. A failed
    // assertion leaves this helper alone, so the calling test goes on.
    void AddEvent(u64 ident, Filter filter, void* udata = nullptr) {
        EqueueEvent event;
        event.event = {ident, filter, OrbisKernelEvent::Add, 0, 0, udata};
        ASSERT_TRUE(queue->AddEvent(event));
    }

    s64 eq = 0;
    std::shared_ptr<EqueueInternal> queue;
};

TEST(EqueueChild, HandlesCountFromTheFirstQueue) {
    ZYRN_CHILD_ONLY();
    ZyrnTest::StderrCapture capture;
    // The first number can be checked only in a process that has made no queue yet, hence the
    // child. Queues from both creation functions draw on the same counter.
    EXPECT_EQ(posix_kqueue(), 262144);
    s64 eq = 0;
    EXPECT_EQ(sceKernelCreateEqueue(&eq, "second"), 0);
    EXPECT_EQ(eq, 262145);
    EXPECT_EQ(GetEqueue(262144)->GetName(), "kqueue262144");
    EXPECT_EQ(GetEqueue(eq)->GetName(), "second");
    EXPECT_EQ(sceKernelDeleteEqueue(262144), 0);
    EXPECT_EQ(GetEqueue(262144), nullptr);
    EXPECT_EQ(posix_kqueue(), 262146); // handles are never reused
    EXPECT_NE(capture.Text().find("kqueue created with name kqueue262144\n"), std::string::npos);
    EXPECT_NE(capture.Text().find("GPU [Kernel.Event] <Info> equeue.cpp:"), std::string::npos);
    EXPECT_NE(capture.Text().find("name = second\n"), std::string::npos);
}

TEST(Equeue, Handles) {
    // The child expects Info lines in its output, so the log level is set before it starts.
    const auto result =
        ZyrnTest::RunTestInChild("EqueueChild.HandlesCountFromTheFirstQueue", {{"ZYRN_GPU_LOG", "info"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

TEST(Equeue, CreateAndDeleteChecks) {
    ZyrnTest::StderrCapture capture;
    s64 eq = 0;
    EXPECT_EQ(sceKernelCreateEqueue(nullptr, "x"), static_cast<s32>(0x80020016));
    EXPECT_EQ(sceKernelCreateEqueue(&eq, nullptr), static_cast<s32>(0x80020016));
    EXPECT_EQ(sceKernelCreateEqueue(&eq, std::string(33, 'n').c_str()),
              static_cast<s32>(0x8002003F));
    // None of the failed calls touched the handle.
    EXPECT_EQ(eq, 0);
    // A name of 32 characters is the longest accepted; 33 was refused above.
    EXPECT_EQ(sceKernelCreateEqueue(&eq, std::string(32, 'n').c_str()), 0);
    EXPECT_EQ(sceKernelDeleteEqueue(eq), 0);
    // The handle is unknown after the first delete, so a second one is an error.
    EXPECT_EQ(sceKernelDeleteEqueue(eq), static_cast<s32>(0x80020009));
    const std::string text = capture.Text();
    EXPECT_NE(text.find("<Error> equeue.cpp:"), std::string::npos);
    EXPECT_NE(text.find("Event queue is null!\n"), std::string::npos);
    EXPECT_NE(text.find("Event queue name is null!\n"), std::string::npos);
    EXPECT_NE(text.find("Event queue name exceeds 32 bytes!\n"), std::string::npos);
}

TEST_F(EqueueTest, WaitArgumentChecks) {
    OrbisKernelEvent record{};
    int out = -1;
    u32 zero = 0;
    EXPECT_EQ(sceKernelWaitEqueue(eq + 1000, &record, 1, &out, &zero), static_cast<s32>(0x80020009));
    EXPECT_EQ(sceKernelWaitEqueue(eq, nullptr, 1, &out, &zero), static_cast<s32>(0x8002000E));
    // A null record array is refused before the count is written, whereas a record count of zero,
    // checked next, does set it to 0.
    EXPECT_EQ(out, -1);
    EXPECT_EQ(sceKernelWaitEqueue(eq, &record, 0, &out, &zero), static_cast<s32>(0x80020016));
    EXPECT_EQ(out, 0);
    out = -1;
    EXPECT_EQ(sceKernelWaitEqueue(eq, &record, 1, &out, &zero), static_cast<s32>(0x8002003C));
    EXPECT_EQ(out, 0);
}

TEST_F(EqueueTest, LevelAndEdgeUserEvents) {
    // Triggering an event that was never added is an error and does not create it.
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, 5, nullptr), static_cast<s32>(0x80020002));
    EXPECT_EQ(sceKernelAddUserEvent(eq, 5), 0);
    EXPECT_EQ(sceKernelAddUserEventEdge(eq, -2), 0);
    int a = 0;
    int b = 0;
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, 5, &a), 0);
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, -2, &a), 0);
    // A second trigger before any wait does not queue a second record. It replaces the user data,
    // so &b is what the wait delivers.
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, 5, &b), 0);
    auto records = Wait(4);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(sceKernelGetEventId(&records[0]), 5u);
    EXPECT_EQ(sceKernelGetEventUserData(&records[0]), &b); // the last trigger's
    EXPECT_EQ(sceKernelGetEventFilter(&records[0]), -11);
    EXPECT_EQ(records[0].flags, 0);
    EXPECT_EQ(sceKernelGetEventId(&records[1]), static_cast<u64>(-2)); // sign-extended
    EXPECT_EQ(records[1].flags, 0x20);
    // The level event stays triggered; the edge event was cleared.
    for (int i = 0; i < 3; ++i) {
        // Each poll sees event 5 again, since collecting a level event does not reset it. Event -2
        // was added as an edge event, so its first delivery used up the trigger.
        records = Poll();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].ident, 5u);
    }
    // Adding again keeps the trigger state and takes the new (null) user data.
    EXPECT_EQ(sceKernelAddUserEvent(eq, 5), 0);
    records = Poll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].udata, nullptr);
    EXPECT_EQ(sceKernelDeleteUserEvent(eq, 5), 0);
    EXPECT_EQ(sceKernelDeleteUserEvent(eq, 5), static_cast<s32>(0x80020002));
    EXPECT_TRUE(Poll().empty());
}

TEST_F(EqueueTest, GraphicsAndVideoOutTriggers) {
    AddEvent(0x40, Filter::GraphicsCore);
    EXPECT_TRUE(queue->TriggerEvent(0x40, Filter::GraphicsCore, reinterpret_cast<void*>(0x11)));
    EXPECT_TRUE(queue->TriggerEvent(0x40, Filter::GraphicsCore, reinterpret_cast<void*>(0x22)));
    auto records = Poll();
    ASSERT_EQ(records.size(), 1u);
    // Two triggers before the poll merge into one record that carries the data of the later one.
    EXPECT_EQ(sceKernelGetEventData(&records[0]), 0x22u);
    EXPECT_EQ(records[0].flags, 0x20); // Clear added, Add removed
    EXPECT_TRUE(Poll().empty());

    AddEvent(0, Filter::VideoOut);
    const auto flip = reinterpret_cast<void*>(0x1234'5678'0000'0000ull);
    // Fires the flip event a number of times, collects it once and returns the trigger count kept
    // in bits 12 to 15 of the data. The bits from 16 up carry the trigger's own value. Each poll
    // resets the count.
    const auto count_after = [&](int triggers) {
        for (int i = 0; i < triggers; ++i) {
            queue->TriggerEvent(0, Filter::VideoOut, flip);
        }
        const auto got = Poll();
        EXPECT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data >> 16, 0x1234'5678'0000'0000ull >> 16);
        return (got[0].data >> 12) & 0xF;
    };
    EXPECT_EQ(count_after(3), 3u);
    // The count has four bits and stops at 15 instead of wrapping: 20 triggers would otherwise
    // read as 4.
    EXPECT_EQ(count_after(20), 15u);
    EXPECT_EQ(count_after(1), 1u);
    // Trigger data that does not carry the ident leaves data alone.
    queue->TriggerEvent(0, Filter::VideoOut, reinterpret_cast<void*>(0x1201));
    records = Poll();
    ASSERT_EQ(records.size(), 1u);
    // The event still fires, but with neither a value nor a count in its data.
    EXPECT_EQ(records[0].data, 0u);
    // No event with ident 1 was added, so there is nothing to trigger.
    EXPECT_FALSE(queue->TriggerEvent(1, Filter::VideoOut, flip));
}

TEST_F(EqueueTest, ShortWaitReturnsTheFirstInOrderOfAddition) {
    for (int id = 1; id <= 4; ++id) {
        sceKernelAddUserEventEdge(eq, id);
    }
    // Triggered in the reverse order, so that a result sorted by trigger time would start with 4
    // instead of 1.
    for (int id = 4; id >= 1; --id) {
        sceKernelTriggerUserEvent(eq, id, nullptr);
    }
    auto records = Poll(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ident, 1u);
    EXPECT_EQ(records[1].ident, 2u);
    // The two events that did not fit in the first poll are still triggered, while the two already
    // returned were cleared.
    records = Poll(8);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ident, 3u);
}

TEST_F(EqueueTest, TriggersFromOtherThreadsWakeAWaiter) {
    sceKernelAddUserEventEdge(eq, 9);
    auto waiter = std::async(std::launch::async, [this] {
        OrbisKernelEvent record{};
        int out = 0;
        const s32 status = sceKernelWaitEqueue(eq, &record, 1, &out, nullptr); // no limit
        return std::pair{status, record.ident};
    });
    // Gives the waiter time to block, so that the trigger has to wake it. Should it start late,
    // the pending trigger would still satisfy the wait.
    std::this_thread::sleep_for(20ms);
    sceKernelTriggerUserEvent(eq, 9, nullptr);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), (std::pair<s32, u64>{0, 9}));

    // A bounded wait that sees nothing times out.
    s32 status = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Wait(1, 20'000, &status).empty());
    EXPECT_EQ(status, static_cast<s32>(0x8002003C));
    // The timeout is in microseconds: 20,000 are the 20 ms that must have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

// Whether the delete comes before or during the wait, the waiter returns
// with nothing instead of blocking for ever on a queue nobody can reach.
TEST_F(EqueueTest, DeletingAQueueReleasesItsWaiters) {
    // The copied shared pointer keeps the queue object alive for the waiter after the handle is
    // deleted.
    auto waiter = std::async(std::launch::async, [held = queue] {
        OrbisKernelEvent record{};
        return held->WaitForEvents(&record, 1, nullptr); // no limit
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sceKernelDeleteEqueue(eq), 0);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    // A released wait reports zero events, and the record is left unused.
    EXPECT_EQ(waiter.get(), 0);
    OrbisKernelEvent record{};
    int out = -1;
    u32 timeout = FiveSecondsUs;
    // Waiting through the deleted handle fails at once as an unknown queue, so the five-second
    // limit is not used up.
    EXPECT_EQ(sceKernelWaitEqueue(eq, &record, 1, &out, &timeout), static_cast<s32>(0x80020009));
}

TEST_F(EqueueTest, PosixKevent) {
    OrbisKernelEvent changes[] = {
        {7, Filter::Read, OrbisKernelEvent::Add, 0, 0, nullptr},    // unsupported: skipped
        {3, Filter::User, OrbisKernelEvent::Add, 0, 0, nullptr},
        {3, Filter::User, 0, OrbisKernelEvent::NoteTrigger, 0, reinterpret_cast<void*>(0x99)},
        {3, Filter::User, 0, 0x5, 0, nullptr},                       // unhandled fflags: logged
    };
    ZyrnTest::StderrCapture capture;
    // The changes are applied in array order, so the trigger in the third entry finds the event
    // added by the second. Neither the unsupported filter nor the unhandled flags make the call
    // fail.
    EXPECT_EQ(posix_kevent(static_cast<int>(eq), changes, 4, nullptr, 0, nullptr), 0);
    EXPECT_NE(capture.Text().find("Unsupported event filter Read\n"), std::string::npos);
    EXPECT_NE(capture.Text().find("Unhandled fflags 0x5 for event filter User\n"),
              std::string::npos);

    OrbisKernelEvent records[2]{};
    // The second field is in nanoseconds, making this a limit of 1 ms.
    const OrbisKernelTimespec timeout{0, 1'000'000};
    EXPECT_EQ(posix_kevent(static_cast<int>(eq), nullptr, 0, records, 2, &timeout), 1);
    EXPECT_EQ(records[0].udata, reinterpret_cast<void*>(0x99));

    *runtime_errno() = 0;
    OrbisKernelEvent bad[] = {{42, Filter::User, OrbisKernelEvent::Delete, 0, 0, nullptr}};
    EXPECT_EQ(posix_kevent(static_cast<int>(eq), bad, 1, records, 2, &timeout), -1);
    // The sceKernel calls return a code such as 0x80020002, whereas this one returns -1 and leaves
    // the low part in errno: 2 for a missing event, 9 for an unknown queue.
    EXPECT_EQ(*runtime_errno(), 2);
    EXPECT_EQ(posix_kevent(static_cast<int>(eq) + 1000, bad, 1, records, 2, &timeout), -1);
    EXPECT_EQ(*runtime_errno(), 9);
    OrbisKernelEvent remove[] = {{3, Filter::User, OrbisKernelEvent::Delete, 0, 0, nullptr}};
    EXPECT_EQ(posix_kevent(static_cast<int>(eq), remove, 1, nullptr, 0, nullptr), 0);
    EXPECT_FALSE(queue->EventExists(3, Filter::User));
}

TEST_F(EqueueTest, PeriodicTimerCountsExpirations) {
    const auto start = std::chrono::steady_clock::now();
    // The period is given in microseconds, so this timer fires every 10 ms. Its data counts the
    // expirations since the last time it was collected, and the test adds them up to compare with
    // the time passed.
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 1, 10'000, reinterpret_cast<void*>(0x7)), 0);
    auto records = Wait(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].filter, Filter::Timer);
    EXPECT_EQ(records[0].udata, reinterpret_cast<void*>(0x7));
    u64 expirations = records[0].data;
    EXPECT_GE(records[0].data, 1u);
    // Ten periods, of which at least three must have been counted even when a
    // loaded machine runs the service thread late.
    std::this_thread::sleep_for(100ms);
    records = Poll();
    const auto polled = std::chrono::steady_clock::now();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_GE(records[0].data, 3u);
    expirations += records[0].data;
    // Cleared by the wait: a poll right after holds at most the periods that
    // ended in between, never the three or more counted before.
    records = Poll();
    // Whole periods between the two polls, rounded down. One more may be counted, because a period
    // that began earlier can end inside a short gap.
    const auto between = (std::chrono::steady_clock::now() - polled) / 10ms;
    for (const auto& record : records) {
        EXPECT_LE(record.data, static_cast<u64>(between) + 1);
        expirations += record.data;
    }
    records = Wait(1);
    ASSERT_EQ(records.size(), 1u);
    expirations += records[0].data;
    // Every period since the start counted once: the period does not drift.
    const auto periods = (std::chrono::steady_clock::now() - start) / 10ms;
    // With 125 ms passed, for example, at most 12 + 1 = 13 expirations are allowed. A timer that
    // fired early or counted a period twice would go over.
    EXPECT_LE(expirations, static_cast<u64>(periods) + 1);
    EXPECT_EQ(sceKernelDeleteTimerEvent(eq, 1), 0);
    EXPECT_EQ(sceKernelDeleteTimerEvent(eq, 1), static_cast<s32>(0x80020002));
}

// A period below one millisecond runs at one millisecond instead of keeping
// the service thread busy.
TEST_F(EqueueTest, SubMillisecondTimerDoesNotSpin) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 2, 999, nullptr), 0);
    const auto first = Wait(1);
    ASSERT_EQ(first.size(), 1u);
    std::this_thread::sleep_for(50ms);
    const auto second = Poll();
    const auto elapsed_ms = static_cast<u64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                              start)
            .count());
    ASSERT_EQ(second.size(), 1u);
    // At most one expiry per millisecond since the timer was added, not one
    // per pass of a busy thread.
    EXPECT_GE(second[0].data, 1u);
    // If 52 ms have passed, the two counts together may reach 53. The time is taken after the
    // second poll, so it covers every expiration counted.
    EXPECT_LE(first[0].data + second[0].data, elapsed_ms + 1);
    sceKernelDeleteTimerEvent(eq, 2);
}

TEST_F(EqueueTest, HighResolutionTimers) {
    // 0.6 s converts through the bintime pair with a loss of one nanosecond.
    const struct {
        s64 seconds;
        // The fraction is in units of 2^-64 seconds. One nanosecond is about 18446744073.71 units
        // and the factor drops the decimals, so 0.6 s comes back as 599,999,999.98 ns and is cut
        // to 599,999,999.
        u64 fraction;
    } pair{0, 600'000'000ull * 18446744073ull};
    EqueueEvent long_event;
    // The data field holds the address of the pair, which must exist while the event is added.
    long_event.event = {77, Filter::HrTimer, OrbisKernelEvent::Add | OrbisKernelEvent::OneShot, 0,
                        reinterpret_cast<u64>(&pair), nullptr};
    ASSERT_TRUE(queue->AddEvent(long_event));
    // AddEvent fills in the interval on the caller's own event object.
    EXPECT_EQ(long_event.timer_interval, 599'999'999);
    EXPECT_TRUE(queue->RemoveEvent(77, Filter::HrTimer));

    // Exactly 1.2 ms is the shortest interval still kept as an ordinary event; one nanosecond
    // less, as used below, makes it a small timer.
    const OrbisKernelTimespec registered{0, 1'200'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 1, &registered, reinterpret_cast<void*>(0x5)), 0);
    EXPECT_TRUE(queue->EventExists(1, Filter::HrTimer));
    EXPECT_FALSE(queue->HasSmallTimers());
    auto records = Wait(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].data, 1u);
    // The one-shot bit 0x10 together with Clear, 0x20.
    EXPECT_EQ(records[0].flags, 0x30);
    EXPECT_FALSE(queue->EventExists(1, Filter::HrTimer)); // one-shot: gone after the wait

    const OrbisKernelTimespec small{0, 1'199'999};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 2, &small, reinterpret_cast<void*>(0x6)), 0);
    EXPECT_TRUE(queue->HasSmallTimers());
    // A small timer is kept apart from the queue's other events, so the ordinary lookup does not
    // find it.
    EXPECT_FALSE(queue->EventExists(2, Filter::HrTimer));
    records = Wait(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ident, 2u);
    EXPECT_EQ(records[0].udata, reinterpret_cast<void*>(0x6));
    EXPECT_EQ(records[0].data, 1u); // not the adder's stack address
    // Collecting the small timer removes it, just as the one-shot event above was gone after its
    // wait.
    EXPECT_FALSE(queue->HasSmallTimers());
}

TEST_F(EqueueTest, SmallTimersOwnTheWaitsWhilePending) {
    sceKernelAddUserEvent(eq, 9);
    // A level event, so it stays ready throughout. Any wait that comes back without it was held by
    // the small timer.
    sceKernelTriggerUserEvent(eq, 9, nullptr);
    const OrbisKernelTimespec small{0, 1'199'999};
    // A 100 us wait sees neither the unexpired small timer nor the user event.
    // On a machine too busy to finish the wait before the timer expires, try again.
    bool checked = false;
    for (int attempt = 0; attempt < 50 && !checked; ++attempt) {
        ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 3, &small, nullptr), 0);
        const auto added = std::chrono::steady_clock::now();
        s32 status = 0;
        const auto records = Wait(4, 100, &status);
        // The timer expires after 1.2 ms. If less than 1 ms has passed since it was added, it
        // cannot have fired during the wait and the result counts. Otherwise the timer is removed
        // and the attempt repeated.
        if (std::chrono::steady_clock::now() - added >= 1ms) {
            sceKernelDeleteHRTimerEvent(eq, 3);
            continue;
        }
        checked = true;
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(status, static_cast<s32>(0x8002003C));
    }
    ASSERT_TRUE(checked);
    EXPECT_TRUE(queue->HasSmallTimers());
    // A poll still returns the other events.
    auto records = Poll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ident, 9u);
    records = Wait(4);
    // The user event was ready the whole time, yet the wait holds out for the small timer and
    // returns it alone.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ident, 3u);
    // With the small timer gone, waits return the other events again.
    records = Wait(4);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ident, 9u);
}

TEST_F(EqueueTest, DeletingHighResolutionTimers) {
    const OrbisKernelTimespec five_ms{0, 5'000'000};
    const OrbisKernelTimespec one_ms{0, 1'000'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 1, &five_ms, nullptr), 0);
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 2, &one_ms, nullptr), 0);
    // Found whether or not small timers exist.
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 1), 0);
    EXPECT_FALSE(queue->EventExists(1, Filter::HrTimer));
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 2), 0);
    EXPECT_FALSE(queue->HasSmallTimers());
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 2), static_cast<s32>(0x80020002));
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq + 1000, 2), static_cast<s32>(0x80020009));
}

TEST_F(EqueueTest, SmallTimerWithTheSameIdRestarts) {
    const OrbisKernelTimespec one_ms{0, 1'000'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 4, &one_ms, nullptr), 0);
    // Lets the first timer run out without being collected, so the second add meets an expired
    // timer with the same id.
    std::this_thread::sleep_for(2ms);
    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 4, &one_ms, nullptr), 0);
    const auto records = Wait(4);
    // Had the expired timer survived, the wait would have returned at once. A full millisecond and
    // a single record show that the new timer replaced it.
    EXPECT_GE(std::chrono::steady_clock::now() - restarted, 1ms);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ident, 4u);
}

TEST_F(EqueueTest, TimerOfADeletedQueueFindsNothing) {
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 1, 1'000, nullptr), 0);
    const OrbisKernelTimespec two_ms{0, 2'000'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 2, &two_ms, nullptr), 0);
    // Gives up the test's own reference first, so that the delete is not outlived by it while both
    // timers are still pending.
    queue.reset();
    ASSERT_EQ(sceKernelDeleteEqueue(eq), 0);
    std::this_thread::sleep_for(20ms); // the cancelled waits and any late handler run
    EXPECT_EQ(GetEqueue(eq), nullptr);
}

TEST(EqueueChild, CancelledTimerIsLogged) {
    ZYRN_CHILD_ONLY();
    StartKernelService();
    s64 eq = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&eq, "timers"), 0);
    ZyrnTest::StderrCapture capture;
    // One second is long enough that the timer is cancelled well before it could expire.
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 1, 1'000'000, nullptr), 0);
    ASSERT_EQ(sceKernelDeleteTimerEvent(eq, 1), 0);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The message is not written by the time the delete returns, so the text is polled for up to
    // five seconds instead of being checked once.
    while (capture.Text().find("Timer cancelled") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_NE(capture.Text().find("GPU [Kernel.Event] <Debug> equeue.cpp:"), std::string::npos)
        << capture.Text();
    EXPECT_NE(capture.Text().find("Timer cancelled\n"), std::string::npos);
}

TEST(Equeue, CancelledTimer) {
    // The message is logged at Debug level, which the child needs to have switched on from its
    // start.
    const auto result =
        ZyrnTest::RunTestInChild("EqueueChild.CancelledTimerIsLogged", {{"ZYRN_GPU_LOG", "debug"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

TEST(Equeue, RegistrationEntersTheSeventeenFunctions) {
    // The symbol table is shared by the whole process and may already hold entries, so positions
    // are taken relative to its size before the call.
    const std::size_t before = Core::Loader::Symbols().size();
    Core::Loader::SymbolsResolver resolver;
    RegisterEventQueue(&resolver);
    const auto& symbols = Core::Loader::Symbols();
    // Has to stop the test on failure, because the lines below index up to before + 16, the last
    // of the 17 new entries.
    ASSERT_EQ(symbols.size(), before + 17);
    EXPECT_EQ(symbols[before].nid, "nh2IFMgKTv8");
    EXPECT_EQ(symbols[before].library, "libScePosix");
    EXPECT_EQ(symbols[before].module, "libkernel");
    EXPECT_EQ(symbols[before + 16].nid, "kwGyyjohI50");
    EXPECT_EQ(symbols[before + 16].library, "libkernel");
    EXPECT_EQ(zyrngpu_resolve("fzyMKs9kim0#libkernel#libkernel"),
              reinterpret_cast<void*>(sceKernelWaitEqueue));
    // A name can be looked up by its id alone as well as in the full form with library and module.
    EXPECT_EQ(zyrngpu_resolve("RW-GEfpnsqg"), reinterpret_cast<void*>(posix_kevent));
    EXPECT_EQ(zyrngpu_resolve("vz+pg2zdopI"), reinterpret_cast<void*>(sceKernelGetEventUserData));
}

} // namespace
