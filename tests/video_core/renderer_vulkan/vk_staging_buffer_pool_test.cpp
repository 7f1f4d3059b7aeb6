// The staging pool on lavapipe: which requests a ring serves, the sizes and
// reuse of dedicated buffers, ring growth without waiting, trims and holds.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/assertion.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

using Vulkan::StagingBufferPool;
using VideoCore::MemoryType;

// Sets ZYRN_STAGING_KEEP_MB (read at each pool construction) while it lives.
class KeepSwitch {
public:
    // Only pools constructed after this line see the value, so tests declare the switch ahead of
    // the pool it should affect.
    explicit KeepSwitch(const char* value) {
        setenv("ZYRN_STAGING_KEEP_MB", value, 1);
    }
    ~KeepSwitch() {
        unsetenv("ZYRN_STAGING_KEEP_MB");
    }
};

// Adds a scheduler to the base fixture's Vulkan instance. Each test builds its own pool as a
// local, so the pool is gone before TearDown destroys the scheduler it refers to.
class StagingBufferPoolTest : public ZyrnTest::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        scheduler.emplace(GetInstance(), false);
    }
    // Runs in the reverse order of SetUp: the scheduler was built on the instance, so it has to go
    // before the base class destroys that instance.
    void TearDown() override {
        scheduler.reset();
        VulkanInstanceTest::TearDown();
    }

    // Optional because the scheduler needs the instance, which exists only once the base SetUp has
    // run.
    std::optional<Vulkan::Scheduler> scheduler;
};

TEST_F(StagingBufferPoolTest, StartsWithEightZeroedUploadBuffers) {
    StagingBufferPool pool{GetInstance(), *scheduler};
    EXPECT_EQ(pool.RingSize(MemoryType::HostUncached), 8u);
    EXPECT_EQ(pool.RingSize(MemoryType::DeviceLocal), 0u);
    // With no KeepSwitch in the test this is the default count, the same 32 that "512" gives in
    // the next test.
    EXPECT_EQ(pool.KeepCount(), 32u);
    const auto ref = pool.Request(4096, MemoryType::HostUncached, 256);
    ASSERT_NE(ref.mapped, nullptr);
    EXPECT_EQ(ref.offset % 256, 0u);
    EXPECT_EQ(std::vector<u8>(ref.mapped, ref.mapped + 4096), std::vector<u8>(4096, 0));
}

TEST_F(StagingBufferPoolTest, KeepCountCountsWholeRingBuffers) {
    // The count is the number of MiB divided by the 16 MiB of a ring buffer, rounded down: 100 /
    // 16 gives 6, and 15 gives 0. Text that is not a number also counts as 0, not as the default.
    const std::vector<std::pair<const char*, u64>> cases = {
        {"512", 32}, {"100", 6}, {"15", 0}, {"0", 0}, {"lots", 0}};
    for (const auto& [value, expected] : cases) {
        KeepSwitch keep{value};
        StagingBufferPool pool{GetInstance(), *scheduler};
        EXPECT_EQ(pool.KeepCount(), expected) << value;
    }
}

TEST_F(StagingBufferPoolTest, SixteenMibIsTheLargestRingRequest) {
    StagingBufferPool pool{GetInstance(), *scheduler};
    const auto ring = pool.Request(16_MiB, MemoryType::DeviceLocal);
    EXPECT_EQ(pool.RingSize(MemoryType::DeviceLocal), 1u);
    EXPECT_EQ(ring.buffer->SizeBytes(), 16_MiB);
    EXPECT_TRUE(pool.DedicatedSizes(MemoryType::DeviceLocal).empty());

    // One byte over the limit moves the request to a dedicated buffer. The buffer is rounded up in
    // steps of a quarter of 16 MiB, so 16 MiB + 1 becomes 20 MiB, while the returned size stays
    // the one requested.
    const auto large = pool.Request(16_MiB + 1, MemoryType::DeviceLocal);
    EXPECT_EQ(large.offset, 0u);
    EXPECT_EQ(large.size, 16_MiB + 1);
    EXPECT_EQ(pool.DedicatedSizes(MemoryType::DeviceLocal), std::vector<u64>{20_MiB});
    // The dedicated buffer counts as busy until the GPU has passed it; without this wait the next
    // request would get another buffer.
    scheduler->Finish();
    // A free 20 MiB buffer serves held requests from 16 MiB up to 20 MiB.
    const auto held = pool.Request(16_MiB, MemoryType::DeviceLocal, 0, true);
    EXPECT_EQ(held.buffer, large.buffer);
    pool.FreeDeferred(held);
    scheduler->Finish();
    // Exactly 20 MiB still fits, which shows the upper end of the range after the 16 MiB request
    // showed the lower one.
    EXPECT_EQ(pool.Request(20_MiB, MemoryType::DeviceLocal).buffer, large.buffer);
}

TEST_F(StagingBufferPoolTest, DedicatedBuffersGrowInQuarterGranules) {
    StagingBufferPool pool{GetInstance(), *scheduler};
    // Held requests get a dedicated buffer even when they are far below the 16 MiB ring limit. At
    // these small sizes the expected results are multiples of 64 KiB: 102400 bytes become 128 KiB,
    // and 140000 bytes further down become 192 KiB.
    const auto first = pool.Request(102400, MemoryType::HostCached, 0, true);
    EXPECT_EQ(pool.DedicatedSizes(MemoryType::HostCached), std::vector<u64>{128_KiB});
    EXPECT_NE(first.mapped, nullptr);
    // Held space is never handed out twice.
    const auto second = pool.Request(102400, MemoryType::HostCached, 0, true);
    EXPECT_NE(second.buffer, first.buffer);
    pool.FreeDeferred(first);
    pool.FreeDeferred(second);
    // FreeDeferred alone does not make the space available; the GPU must also finish, so both
    // buffers are free only after this line.
    scheduler->Finish();

    const auto reuse = pool.Request(120000, MemoryType::HostCached, 0, true);
    EXPECT_EQ(reuse.buffer, first.buffer);
    // The second 128 KiB buffer is free at this point but holds only 131072 bytes, too few for
    // 140000, so a third buffer is added and the two old ones stay in the list.
    const auto larger = pool.Request(140000, MemoryType::HostCached, 0, true);
    EXPECT_NE(larger.buffer, second.buffer);
    EXPECT_EQ(pool.DedicatedSizes(MemoryType::HostCached),
              (std::vector<u64>{128_KiB, 128_KiB, 192_KiB}));
}

TEST_F(StagingBufferPoolTest, DedicatedBufferWaitsForTheGpuBeforeReuse) {
    StagingBufferPool pool{GetInstance(), *scheduler};
    // At 17 MiB the request is above the ring limit and gets a dedicated buffer without being
    // held. Such space needs no FreeDeferred: it becomes free once the GPU has finished the
    // submission.
    const auto first = pool.Request(17_MiB, MemoryType::DeviceLocal);
    // Still in use by the submission being recorded: a second buffer.
    const auto busy = pool.Request(17_MiB, MemoryType::DeviceLocal);
    EXPECT_NE(busy.buffer, first.buffer);
    scheduler->Finish();
    // Both 20 MiB buffers are free now, and the one created first is handed out.
    EXPECT_EQ(pool.Request(17_MiB, MemoryType::DeviceLocal).buffer, first.buffer);
    EXPECT_EQ(pool.DedicatedSizes(MemoryType::DeviceLocal), (std::vector<u64>{20_MiB, 20_MiB}));
}

TEST_F(StagingBufferPoolTest, LargeRequestUsesQuarterOfItsPowerOfTwo) {
    StagingBufferPool pool{GetInstance(), *scheduler};
    // 128 MiB already lies on a step, so nothing is added by rounding.
    const auto first = pool.Request(128_MiB, MemoryType::DeviceLocal);
    EXPECT_EQ(pool.DedicatedSizes(MemoryType::DeviceLocal), std::vector<u64>{128_MiB});
    scheduler->Finish();
    // Up to a quarter larger than the request is reused.
    EXPECT_EQ(pool.Request(107374183, MemoryType::DeviceLocal).buffer, first.buffer);
    // Frees the buffer once more, so that the next request can turn it down only for its size and
    // not because it is busy.
    scheduler->Finish();
    // A quarter on top of 107374182 is 134217727.5, just below the 134217728 bytes of the 128 MiB
    // buffer, so that buffer is too large to reuse; one byte more in the request above reached it.
    // The new buffer is rounded up from about 102.4 MiB in steps of 16 MiB, a quarter of 64 MiB,
    // to 112 MiB.
    pool.Request(107374182, MemoryType::DeviceLocal);
    EXPECT_EQ(pool.DedicatedSizes(MemoryType::DeviceLocal), (std::vector<u64>{128_MiB, 112_MiB}));
}

TEST_F(StagingBufferPoolTest, FullRingGrowsInsteadOfWaiting) {
    StagingBufferPool pool{GetInstance(), *scheduler};
    const auto first = pool.Request(12_MiB, MemoryType::HostCached);
    // Two 12 MiB requests cannot share one 16 MiB buffer, and the first is still in use by the
    // unfinished submission, so the ring has to add a buffer.
    const auto second = pool.Request(12_MiB, MemoryType::HostCached);
    EXPECT_NE(first.buffer, second.buffer);
    EXPECT_EQ(pool.RingSize(MemoryType::HostCached), 2u);
    scheduler->Finish();
    // Once the GPU has passed them, the existing buffers serve again.
    pool.Request(12_MiB, MemoryType::HostCached);
    pool.Request(12_MiB, MemoryType::HostCached);
    EXPECT_EQ(pool.RingSize(MemoryType::HostCached), 2u);
}

TEST_F(StagingBufferPoolTest, TrimsReleaseIdleBuffersDownToKeepCount) {
    // 64 MiB is four ring buffers of 16 MiB, which is the 4 expected after the trim.
    KeepSwitch keep{"64"};
    StagingBufferPool pool{GetInstance(), *scheduler};
    pool.Request(1_MiB, MemoryType::DeviceLocal, 0, false);
    // 1 MiB would fit in the ring; holding it is what makes it a dedicated buffer and exempts it
    // from trimming.
    const auto held = pool.Request(1_MiB, MemoryType::HostCached, 0, true);
    scheduler->Finish();
    // Stops one tick short of the limit to show that nothing is released early; the single
    // TickFrame after the checks crosses it.
    for (u64 frame = 0; frame < StagingBufferPool::IdleFrames - 1; ++frame) {
        pool.TickFrame();
    }
    EXPECT_EQ(pool.RingSize(MemoryType::HostUncached), 8u);
    EXPECT_EQ(pool.DedicatedSizes(MemoryType::HostCached).size(), 1u);
    pool.TickFrame();
    EXPECT_EQ(pool.RingSize(MemoryType::HostUncached), 4u);
    // The keep count applies to each ring by itself: this one has a single buffer, below 4, and
    // loses nothing.
    EXPECT_EQ(pool.RingSize(MemoryType::DeviceLocal), 1u);
    // A held buffer is never trimmed.
    EXPECT_EQ(pool.DedicatedSizes(MemoryType::HostCached).size(), 1u);
    pool.FreeDeferred(held);
    scheduler->Finish();
    // The idle time of a held buffer starts with its release, so the full number of frames has to
    // pass again although many ticks came before.
    for (u64 frame = 0; frame < StagingBufferPool::IdleFrames; ++frame) {
        pool.TickFrame();
    }
    EXPECT_TRUE(pool.DedicatedSizes(MemoryType::HostCached).empty());
}

TEST_F(StagingBufferPoolTest, KeepZeroReleasesEveryIdleRingBuffer) {
    KeepSwitch keep{"0"};
    StagingBufferPool pool{GetInstance(), *scheduler};
    for (u64 frame = 0; frame < StagingBufferPool::IdleFrames; ++frame) {
        pool.TickFrame();
    }
    EXPECT_EQ(pool.RingSize(MemoryType::HostUncached), 0u);
    // An emptied ring grows again on demand.
    EXPECT_NE(pool.Request(64, MemoryType::HostUncached).mapped, nullptr);
}

// Without the validation fixture: its capture of standard error would hide
// the stop message from the death test.
TEST(StagingBufferPoolDeathTest, FreeDeferredOnSpaceNotHeldStops) {
    // The threadsafe style runs the test binary anew for each death test instead of continuing in
    // a bare fork, which matters once a Vulkan driver may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, false};
    StagingBufferPool pool{instance, scheduler};
    // An ordinary ring request is never held, so even its first FreeDeferred must stop.
    const auto ring = pool.Request(64, MemoryType::HostUncached);
    EXPECT_ASSERTION_STOP(pool.FreeDeferred(ring), ".*FreeDeferred on an allocation that is not held");
    const auto held = pool.Request(64, MemoryType::HostUncached, 0, true);
    // The first release is valid and ends the hold, so a second one on the same allocation must
    // stop as well.
    pool.FreeDeferred(held);
    EXPECT_ASSERTION_STOP(pool.FreeDeferred(held), ".*FreeDeferred on an allocation that is not held");
}

} // namespace
