// Command buffers a game can get wrong: a body whose count field wraps,
// indirect buffers that would nest without end, constant-engine waits that
// can never pass, and teardown while a task waits for ever.
#include <functional>
#include <future>

#include "liverpool_fixture.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace {

using namespace ZyrnTest;
using AmdGpu::PM4CmdNopPayloadType;

// A NOP whose count field, 0x3FFF, wraps to an empty body: its header alone.
constexpr u32 WrappedNop = 0xFFFF1000;

u32 Dwords(std::span<const u32> buffer) {
    return static_cast<u32>(buffer.size());
}

// Draw lines the recorder logged after the first `skip`.
std::vector<std::string> DrawsAfter(const RecordingRasterizer& rasterizer, std::size_t skip) {
    const auto draws = rasterizer.log.Matching("Draw ");
    return {draws.begin() + static_cast<std::ptrdiff_t>(std::min(skip, draws.size())),
            draws.end()};
}

std::string DrawLine(u32 offset) {
    return fmt::format("Draw indexed=true offset={} prepared=false", offset);
}

TEST_F(LiverpoolTest, WrappedNopReadsNothingPastItsHeader) {
    // Behind the buffer lies a flip payload: a NOP read past its header raises it.
    const u32 flip = static_cast<u32>(PM4CmdNopPayloadType::FlipInterrupt);
    liverpool->SubmitGfx(PlaceFollowedBy({WrappedNop}, {flip}), {});
    WaitIdle();
    liverpool->SubmitGfx(PlaceFollowedBy(Cat({{WrappedNop}, Bare(PM4ItOpcode::Nop)}), {flip}),
                         {});
    WaitIdle();
    EXPECT_EQ(Raised(InterruptId::GfxFlip), 0u);
}

TEST(LiverpoolIndirectChains, InChild) {
    const auto result = RunTestInChild("LiverpoolIndirectChild.*");
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

class LiverpoolIndirectChild : public LiverpoolTest {
protected:
    // A buffer of `dwords` in guest memory, filled later: its contents may
    // name its own address.
    u32* Reserve(u32 dwords) {
        return Alloc<u32>(dwords * 4);
    }
    static std::span<const u32> Fill(u32* buffer, const std::vector<u32>& dwords) {
        std::memcpy(buffer, dwords.data(), dwords.size() * 4);
        return {buffer, dwords.size()};
    }
    static std::vector<u32> Call(std::span<const u32> buffer, PM4ItOpcode opcode) {
        return IndirectBuffer(opcode, buffer.data(), Dwords(buffer));
    }
};

// Each chain would resume one task inside another until the stack ran out;
// the refused buffer is skipped and the rest of every buffer runs.
TEST_F(LiverpoolIndirectChild, EndlessChainsAreRefused) {
    ZYRN_CHILD_ONLY();
    RecordingRasterizer& rasterizer = AttachRecorder(false);
    constexpr u32 CallDwords = 4;
    constexpr u32 DrawDwords = 5;
    constexpr u32 Size = CallDwords + DrawDwords;
    const auto call = [](u32* buffer) {
        return IndirectBuffer(PM4ItOpcode::IndirectBuffer, buffer, Size);
    };
    struct Case {
        const char* name;
        // Builds the buffers; gives the draw and constant command buffers.
        std::function<std::pair<std::span<const u32>, std::span<const u32>>()> build;
        std::vector<u32> draws;
        const char* refusal;
    };
    const Case cases[] = {
        {"an indirect buffer that calls itself",
         [&] {
             u32* self = Reserve(Size);
             Fill(self, Cat({call(self), DrawOffset(1)}));
             return std::pair{Place(Cat({call(self), DrawOffset(2)})), std::span<const u32>{}};
         },
         {1, 2}, "its chain has it open already"},
        {"an indirect buffer that calls the submitted buffer",
         [&] {
             u32* dcb = Reserve(Size);
             u32* ib = Reserve(Size);
             Fill(ib, Cat({call(dcb), DrawOffset(1)}));
             return std::pair{Fill(dcb, Cat({call(ib), DrawOffset(2)})),
                              std::span<const u32>{}};
         },
         {1, 2}, "its chain has it open already"},
        {"a chain three levels deep",
         [&] {
             u32* third = Reserve(Size);
             Fill(third, Cat({MakePacket(PM4ItOpcode::Nop, {0, 0, 0}), DrawOffset(3)}));
             u32* second = Reserve(Size);
             Fill(second, Cat({call(third), DrawOffset(2)}));
             u32* first = Reserve(Size);
             Fill(first, Cat({call(second), DrawOffset(1)}));
             return std::pair{Place(Cat({call(first), DrawOffset(0)})), std::span<const u32>{}};
         },
         {2, 1, 0}, "it nests deeper than 2 levels"},
        {"a constant indirect buffer that calls itself",
         [&] {
             u32* self = Reserve(CallDwords);
             Fill(self, IndirectBuffer(PM4ItOpcode::IndirectBufferConst, self, CallDwords));
             return std::pair{Place(DrawOffset(1)),
                              Place(IndirectBuffer(PM4ItOpcode::IndirectBufferConst, self,
                                                   CallDwords))};
         },
         {1}, "its chain has it open already"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::size_t before = rasterizer.log.Matching("Draw ").size();
        StderrCapture capture;
        const auto [dcb, ccb] = test.build();
        liverpool->SubmitGfx(dcb, ccb);
        WaitIdle();
        std::vector<std::string> expected;
        for (const u32 offset : test.draws) {
            expected.push_back(DrawLine(offset));
        }
        EXPECT_EQ(DrawsAfter(rasterizer, before), expected);
        EXPECT_NE(capture.Text().find(test.refusal), std::string::npos) << capture.Text();
    }

    // A compute ring's indirect buffer follows the same rule.
    u32* read_pointer = Alloc<u32>(4);
    u32* target = Alloc<u32>(4);
    constexpr u32 WriteDwords = 5;
    u32* self = Reserve(CallDwords + WriteDwords);
    Fill(self, Cat({IndirectBuffer(PM4ItOpcode::IndirectBuffer, self, CallDwords + WriteDwords),
                    WriteData(reinterpret_cast<u64>(target), {5})}));
    const auto ring = Place(IndirectBuffer(PM4ItOpcode::IndirectBuffer, self,
                                           CallDwords + WriteDwords));
    ASSERT_EQ(liverpool->MapComputeRing(reinterpret_cast<u64>(ring.data()), read_pointer,
                                        Dwords(ring), 0),
              0u);
    StderrCapture capture;
    liverpool->SubmitAsc(1, ring);
    WaitIdle();
    EXPECT_EQ(*target, 5u);
    EXPECT_NE(capture.Text().find("its chain has it open already"), std::string::npos);
}

// The constant engine waits for a difference of 0, which never comes; the
// draw engine is done, or waits for the constant engine in turn. Nothing
// can move the counters: the constant engine is dropped, the draw engine
// goes on and the queue runs again.
TEST_F(LiverpoolTest, ConstantEngineWaitThatCanNeverPassIsDropped) {
    RecordingRasterizer& rasterizer = AttachRecorder(false);
    u32* dumped = Alloc<u32>(4);
    *dumped = 0x5A5A5A5A;
    const u64 dst = reinterpret_cast<u64>(dumped);
    const auto ccb = Cat({MakePacket(PM4ItOpcode::WaitOnDeCounterDiff, {0}),
                          MakePacket(PM4ItOpcode::DumpConstRam, {0, 1, Lo(dst), Hi(dst)})});
    const std::vector<u32> dcbs[] = {
        DrawOffset(1),
        Cat({Bare(PM4ItOpcode::IncrementDeCounter), Bare(PM4ItOpcode::WaitOnCeCounter),
             DrawOffset(1)}),
    };
    for (const auto& dcb : dcbs) {
        const std::size_t before = rasterizer.log.Matching("Draw ").size();
        StderrCapture capture;
        RunGfx(dcb, ccb);
        EXPECT_EQ(DrawsAfter(rasterizer, before), std::vector<std::string>{DrawLine(1)});
        EXPECT_NE(capture.Text().find("Constant engine refused: its wait on the draw engine can "
                                      "never pass"),
                  std::string::npos);
        EXPECT_EQ(*dumped, 0x5A5A5A5Au);
    }
}

// Each packet waits on what nothing writes. Teardown discards the task
// instead of waiting for it; a teardown that hangs is released by the
// write, so the test ends either way.
TEST_F(LiverpoolTest, TeardownEndsATaskThatWaitsForEver) {
    u64* never = Alloc<u64>(8);
    const u64 address = reinterpret_cast<u64>(never);
    struct Case {
        const char* name;
        std::vector<u32> wait;
        // Where the write that releases the wait goes, from the packet's
        // address, and its value.
        std::function<u32*(u32* packet)> release;
        u32 release_value;
    };
    const auto release_never = [never](u32*) { return reinterpret_cast<u32*>(never); };
    const Case cases[] = {
        {"WaitRegMem", WaitMem(address, 3, 1), release_never, 1},
        {"MemSemaphore", MakePacket(PM4ItOpcode::MemSemaphore, {Lo(address), Hi(address)}),
         release_never, 1},
        {"Rewind", MakePacket(PM4ItOpcode::Rewind, {0}), [](u32* packet) { return packet + 1; },
         1u << 31},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        *never = 0;
        liverpool = std::make_unique<Liverpool>();
        AttachRecorder(false);
        u32* reached = Alloc<u32>(4);
        const auto start = WriteData(reinterpret_cast<u64>(reached), {1});
        const auto dcb = Place(Cat({start, test.wait}));
        liverpool->SubmitGfx(dcb, {});
        ASSERT_TRUE(WaitFor([reached] { return std::atomic_ref<u32>{*reached}.load() == 1; }));

        auto teardown = std::async(std::launch::async, [this] { liverpool.reset(); });
        const bool in_time =
            teardown.wait_for(std::chrono::seconds{1}) == std::future_status::ready;
        if (!in_time) {
            u32* packet = const_cast<u32*>(dcb.data() + start.size());
            std::atomic_ref<u32>{*test.release(packet)}.store(test.release_value);
        }
        teardown.wait();
        EXPECT_TRUE(in_time);
    }
}

} // namespace
