// The draw thread's retirement bookkeeping of constant-ring positions: one
// entry per position whose tick has moved on, none for repeats, and a full
// table drops entries until the command-processor thread retires some.
#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"

namespace ZyrnTest {
namespace vk_draw_pipe_retire_test {

using Vulkan::ConstantRing;

class ConstantRingRetire : public RuntimeTest {};

TEST_F(ConstantRingRetire, OnlyNewPositionsOnNewTicksAndNoneWhileFull) {
    ConstantRing ring{GetInstance(), *scheduler};
    ring.NoteUse(256);
    ring.NoteUse(256);
    ring.NoteUse(512); // a new position, the same tick
    EXPECT_EQ(ring.Tail(), 0u);
    scheduler->Flush();
    ring.NoteUse(512); // the same position on a new tick
    EXPECT_EQ(ring.Tail(), 0u);
    ring.NoteUse(768);
    EXPECT_EQ(ring.Tail(), 1u) << "512 retires with the tick it was last seen on";
    ring.NoteUse(1024);
    EXPECT_EQ(ring.Tail(), 1u);

    u64 position = 1024;
    while (ring.Tail() < ConstantRing::FenceEntries) {
        scheduler->Flush();
        position += 256;
        ring.NoteUse(position);
    }
    const u64 last_kept = position - 256;
    for (int i = 0; i < 3; ++i) {
        scheduler->Flush();
        position += 256;
        ring.NoteUse(position);
    }
    EXPECT_EQ(ring.Tail(), ConstantRing::FenceEntries) << "dropped while full";

    scheduler->Finish();
    ring.Reclaim();
    EXPECT_EQ(ring.Head(), ConstantRing::FenceEntries);
    EXPECT_EQ(ring.FreeLimit(), last_kept);
    scheduler->Flush();
    ring.NoteUse(position + 256);
    EXPECT_EQ(ring.Tail(), ConstantRing::FenceEntries + 1) << "room again";
}

} // namespace vk_draw_pipe_retire_test
} // namespace ZyrnTest
