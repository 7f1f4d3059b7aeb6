/*
 * Posts packets into a draw pipe from the test thread, stage A, and has consumer callbacks on
 * stage B's thread record or check what comes out of the ring. Function packets cover sizes,
 * wrapping, drains and wake-ups; draw packets cover the register blocks, stage records and verify
 * copies that keep stage B's register mirror in step with the live file. The consumers keep plain,
 * unlocked fields, so a test has to drain the pipe or see it empty before reading them. Settings
 * that come from environment variables are tested by child test cases, which parent tests start
 * with the variable set and judge by exit code.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/renderer_vulkan/vk_draw_packet.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_post.h"

namespace ZyrnTest {
namespace vk_draw_pipe_test {

using Vulkan::DrawPipe;
namespace Packet = Vulkan::DrawPacket;

// What the consumer saw of one packet.
struct Seen {
    u32 kind = 0;
    // The size handed to the consumer, which leaves out the 8 bytes in front of the body in the
    // ring.
    u32 body = 0;
    std::vector<u8> bytes; // the body
};

// A consumer that records every packet and can hold stage B at a gate.
struct Recorder {
    std::vector<Seen> seen; // stage B's until the pipe is drained
    std::atomic<bool> gate_open{true};
    // Raised before the gate is checked, so a test that sees it above zero knows stage B is inside
    // a packet and held there while the gate is shut.
    std::atomic<u32> entered{0};

    // Runs on stage B's thread. The body is copied out because its ring space is reused once the
    // writer comes round again.
    static void Consume(void* context, const u8* data, u32 size) {
        auto& self = *static_cast<Recorder*>(context);
        self.entered.fetch_add(1);
        while (!self.gate_open.load()) {
            std::this_thread::yield();
        }
        Seen s;
        // The kind is the first four bytes of the body; a function packet then has its payload
        // length at 4, the function pointer at 8 and the payload from 16.
        std::memcpy(&s.kind, data, 4);
        s.body = size;
        s.bytes.assign(data, data + size);
        self.seen.push_back(std::move(s));
    }
};

// Bytes depend on both seed and position, so a packet that is lost, swapped or shifted shows up as
// a mismatch. Seed 1 gives 131, 138, 145 and so on. The i >> 8 term keeps one 256-byte stretch
// from equalling the next: with seed 0, byte 0 is 0 but byte 256 is 1792 + 1, which is 1 in eight
// bits.
std::vector<u8> Payload(u32 len, u32 seed) {
    std::vector<u8> bytes(len);
    for (u32 i = 0; i < len; ++i) {
        bytes[i] = static_cast<u8>(seed * 131 + i * 7 + (i >> 8));
    }
    return bytes;
}

// Used for its address alone: the consumers here compare or ignore the pointer and do not call it.
void NoFunction(Vulkan::Rasterizer&, const u8*) {}

// A packet is 8 bytes, a 16-byte function header and the payload, with the body rounded up to 8
// and the whole to 64. Length 40 fills 64 exactly; length 41 makes 57 bytes of body, rounded to
// 64, and 72 in all, which takes 128.
TEST(DrawPipeFunctionPacket, SizesFollowThePayload) {
    struct Case {
        u32 len;
        u64 size;
        u32 body;
    };
    Recorder recorder;
    // Declared after the recorder so that it is destroyed first: the pipe's teardown waits for
    // stage B, which may still be writing to the recorder.
    DrawPipe pipe{&Recorder::Consume, &recorder};
    for (const Case& c : {Case{0, 64, 16}, Case{40, 64, 56}, Case{41, 128, 64}}) {
        const u64 before = pipe.WritePosition();
        const std::vector<u8> payload = Payload(c.len, c.len);
        ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, payload.data(), c.len));
        EXPECT_EQ(pipe.WritePosition() - before, c.size) << "len " << c.len;
        // The recorder's vector has no lock, so stage B must be finished with the packet before
        // back() is read.
        pipe.Drain(Vulkan::DrainReasonRasterizer, __LINE__, "test");
        const Seen& seen = recorder.seen.back();
        EXPECT_EQ(seen.kind, DrawPipe::KindFunction);
        EXPECT_EQ(seen.body, c.body);
        u32 len = 0;
        std::memcpy(&len, seen.bytes.data() + 4, 4);
        EXPECT_EQ(len, c.len);
        Packet::Function function = nullptr;
        std::memcpy(&function, seen.bytes.data() + 8, sizeof(function));
        EXPECT_EQ(function, &NoFunction);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), seen.bytes.begin() + 16));
    }
    EXPECT_EQ(pipe.posted, 3u);
}

// An oversized payload is refused, so the caller can run it inline.
TEST(DrawPipeFunctionPacket, AboveFourMebibytesIsRefused) {
    Recorder recorder;
    DrawPipe pipe{&Recorder::Consume, &recorder};
    std::vector<u8> payload(DrawPipe::MaxPacketBytes);
    // With the 24 bytes in front of the payload this comes to one byte over the limit, while 24
    // less than the limit, tried below, lands exactly on it. A refusal must leave the write
    // position where it was.
    EXPECT_FALSE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, payload.data(),
                                             DrawPipe::MaxPacketBytes - 23));
    EXPECT_EQ(pipe.WritePosition(), 0u);
    ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, payload.data(),
                                            DrawPipe::MaxPacketBytes - 24));
    EXPECT_EQ(pipe.WritePosition(), u64{DrawPipe::MaxPacketBytes});
}

// Payload lengths that make packets of exactly the given size.
u32 LenForSize(u64 size) {
    // The inverse of the size rule for sizes that are multiples of 64: 64 gives 40 payload bytes,
    // and 40 + 24 is 64 again. A size below 24 would wrap around.
    return static_cast<u32>(size - 24);
}

// Four packets take up 12 MiB + 64 bytes. A fifth of 4 MiB - 64 ends exactly at 16 MiB and stays
// in place. One of 4 MiB would end 64 bytes past it, so it starts again at the front of the ring
// and the unused tail is counted in the write position.
TEST(DrawPipeRing, APacketEndingAtTheRingEndStaysOneByteMoreWraps) {
    struct Case {
        u64 first; // size of the packet before three 4 MiB ones
        u64 last;  // the packet that ends at or past 16 MiB
        bool wraps;
    };
    constexpr u64 Big = DrawPipe::MaxPacketBytes;
    for (const Case& c : {Case{64, Big - 64, false}, Case{64, Big, true}}) {
        Recorder recorder;
        DrawPipe pipe{&Recorder::Consume, &recorder};
        // The closing 64-byte packet shows that posting goes on properly after both an exact fit
        // and a wrap.
        std::vector<u64> sizes{c.first, Big, Big, Big, c.last, 64};
        for (u32 i = 0; i < sizes.size(); ++i) {
            const std::vector<u8> payload = Payload(LenForSize(sizes[i]), i);
            ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, payload.data(),
                                                    static_cast<u32>(payload.size())));
            if (i == 4) {
                // The write position keeps growing and is not reduced to an offset in the ring, so
                // after a wrap it is one full ring plus the packet that moved to the front.
                const u64 end = c.wraps ? DrawPipe::RingBytes + c.last : DrawPipe::RingBytes;
                EXPECT_EQ(pipe.WritePosition(), end);
            }
        }
        pipe.Drain(Vulkan::DrainReasonRasterizer, __LINE__, "test");
        if (c.wraps) {
            // A zero word where the fifth packet would have begun tells stage B to skip to the
            // start of the ring. It can still be read here because the packets after the wrap
            // cover little more than the first 4 MiB. The variable starts at 1 so that the zero
            // has to come from the ring.
            u32 marker = 1;
            std::memcpy(&marker, pipe.Ring() + 3 * Big + 64, 4);
            EXPECT_EQ(marker, 0u);
        }
        ASSERT_EQ(recorder.seen.size(), sizes.size());
        for (u32 i = 0; i < sizes.size(); ++i) {
            const std::vector<u8> payload = Payload(LenForSize(sizes[i]), i);
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(),
                                   recorder.seen[i].bytes.begin() + 16))
                << "packet " << i;
        }
    }
}

TEST(DrawPipeDrain, WaitsForStageBAndCountsTheReason) {
    // The draining thread can be held up past the pause on a loaded machine
    // and find the gate already open, with nothing left to wait for: the
    // case then runs again, a few times at most.
    constexpr int Attempts = 5;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        Recorder recorder;
        DrawPipe pipe{&Recorder::Consume, &recorder};
        pipe.Drain(5, __LINE__, "test"); // nothing queued: no wait is counted
        EXPECT_EQ(pipe.drains, 0u);

        // The gate is shut before the post, and the loop below waits until stage B has entered the
        // packet, so the drain that follows has something to wait for.
        recorder.gate_open = false;
        ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, nullptr, 0));
        while (recorder.entered.load() == 0) {
            std::this_thread::yield();
        }
        std::atomic<bool> started{false};
        std::atomic<bool> drained{false};
        std::thread stage_a{[&] {
            started = true;
            pipe.Drain(300, __LINE__, "test"); // above the last reason: counts as 261
            drained = true;
        }};
        // Without this wait the pause could run out before the thread had started, and the check
        // that the drain is still blocked would prove nothing.
        while (!started.load()) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(drained.load());
        // Has to come before the join: the drain cannot return while stage B is held at the gate.
        recorder.gate_open = true;
        stage_a.join();
        EXPECT_TRUE(pipe.HasPendingRecords() == false);
        // No counted drain means the gate was already open when the drain looked. The last attempt
        // falls through instead, so that a pipe that fails to count still fails the test.
        if (pipe.drains == 0 && attempt < Attempts) {
            continue;
        }
        EXPECT_EQ(pipe.drains, 1u);
        EXPECT_EQ(pipe.drain_count[Vulkan::DrainReasonRasterizer], 1u);
        EXPECT_GT(pipe.drain_cycles[Vulkan::DrainReasonRasterizer], 0u);
        EXPECT_EQ(pipe.drain_cycles_total, pipe.drain_cycles[Vulkan::DrainReasonRasterizer]);
        EXPECT_GT(pipe.busy_cycles.load(), 0u);
        return;
    }
}

// A set value wins over the CPU count: "300" gives 300 even with 4 CPUs, and negative or
// unreadable text gives 0. Unset, the count decides, with the step between 11 CPUs (50) and 12
// (200).
TEST(DrawPipeSwitches, SpinTimeAndVerifyInterval) {
    struct SpinCase {
        const char* value;
        u32 cpus;
        u32 micros;
    };
    for (const SpinCase& c : {SpinCase{"-5", 16, 0}, SpinCase{nullptr, 16, 200},
                              SpinCase{nullptr, 11, 50}, SpinCase{nullptr, 12, 200},
                              SpinCase{"0", 4, 0}, SpinCase{"300", 4, 300},
                              SpinCase{"x", 64, 0}}) {
        EXPECT_EQ(Vulkan::PipeSpinMicrosFor(c.value, c.cpus), c.micros)
            << (c.value ? c.value : "unset") << " with " << c.cpus << " CPUs";
    }
    EXPECT_EQ(Vulkan::PipeVerifyIntervalFor(nullptr), 0u);
    EXPECT_EQ(Vulkan::PipeVerifyIntervalFor("0"), 0u);
    EXPECT_EQ(Vulkan::PipeVerifyIntervalFor("1"), 1u);
    EXPECT_EQ(Vulkan::PipeVerifyIntervalFor("16"), 16u);
}

// Random packet sizes with random pauses, so that stage B falls asleep
// between many of them, crossing the ring's end many times; every byte is
// read back. A lost wake-up leaves the consumer behind past the deadline.
TEST(DrawPipeStressChild, RandomPacketsAndPausesLoseNoWakeUp) {
    ZYRN_CHILD_ONLY();
    const char* spin = std::getenv("ZYRN_PIPE_SPIN_US");
    ASSERT_NE(spin, nullptr);
    // The CPU count of 1 has no effect here because the variable is set.
    EXPECT_EQ(DrawPipe::SpinMicros(), Vulkan::PipeSpinMicrosFor(spin, 1));

    struct Checker {
        // Counts packets and serves as the seed of the next expected payload. The writer seeds
        // packet i with i, so a skipped or repeated packet puts the two out of step and the
        // following payloads mismatch too.
        u32 next = 0;
        u32 bad = 0;
        static void Consume(void* context, const u8* data, u32 size) {
            auto& self = *static_cast<Checker*>(context);
            u32 len = 0;
            std::memcpy(&len, data + 4, 4);
            const std::vector<u8> expected = Payload(len, self.next);
            // The size is tested first, so a body that is too short for its length field is not
            // read past its end.
            if (size != Packet::FunctionBodySize(len) ||
                std::memcmp(expected.data(), data + 16, len) != 0) {
                ++self.bad;
            }
            ++self.next;
        }
    };
    Checker checker;
    DrawPipe pipe{&Checker::Consume, &checker};
    std::mt19937 random{1234};
    constexpr u32 Packets = 6000;
    // Polls with a deadline instead of draining, so that a stage B that has stopped is reported
    // and does not hang the test.
    const auto caught_up = [&pipe] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pipe.HasPendingRecords() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (pipe.HasPendingRecords()) {
            // The pipe's teardown would wait for stage B forever.
            std::fprintf(stderr, "stage B stopped at packet %llu\n",
                         static_cast<unsigned long long>(pipe.posted));
            // Ends the process without running destructors, and the nonzero code is what the
            // parent test checks.
            std::_Exit(1);
        }
        return true;
    };
    for (u32 i = 0; i < Packets; ++i) {
        // Every fourth packet follows a pause long enough for stage B to sleep
        // and must be executed without any further post.
        const bool after_pause = random() % 4 == 0;
        if (after_pause) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        }
        // About one packet in sixteen may reach 1 MiB and the rest stay under 9000 bytes. That
        // averages some 37 KB, or roughly 220 MB over 6000 packets, well past the four rings (64
        // MiB) required at the end.
        const u32 len = random() % 16 == 0 ? random() % (1u << 20) : random() % 9000;
        const std::vector<u8> payload = Payload(len, i);
        ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, payload.data(), len));
        if (after_pause) {
            caught_up();
        }
    }
    caught_up();
    EXPECT_EQ(checker.next, Packets);
    EXPECT_EQ(checker.bad, 0u);
    EXPECT_GT(pipe.WritePosition(), 4 * DrawPipe::RingBytes);
}

// Both values give a spin time of 0, the setting that leaves the most to the sleep and wake-up
// path.
TEST(DrawPipeStress, SpinTimeZeroAndNegative) {
    for (const char* spin : {"0", "-5"}) {
        const ChildResult result = RunTestInChild(
            "DrawPipeStressChild.RandomPacketsAndPausesLoseNoWakeUp", {{"ZYRN_PIPE_SPIN_US", spin}});
        EXPECT_EQ(result.exit_code, 0) << spin << "\n" << result.output;
    }
}


// Stage B's side of draw packets as the format defines it: applies the
// register parts to its own mirror and checks it against the verify copy
// when there is one.
struct MirrorApplier {
    AmdGpu::Regs mirror{};
    std::vector<Packet::DrawHeader> headers;
    std::vector<std::vector<u16>> blocks;
    std::vector<std::vector<u32>> user_data; // per packet: every stage's words, then flat
    u32 verify_mismatches = 0;
    u32 verified = 0;
    u32 layout_errors = 0;

    static void Consume(void* context, const u8* data, u32 size) {
        auto& self = *static_cast<MirrorApplier*>(context);
        // The draw header includes the 8 bytes in front of the body, so reading starts there. The
        // end of the packet is still data + size.
        const u8* const packet = data - 8;
        Packet::DrawHeader header;
        std::memcpy(&header, packet, sizeof(header));
        self.headers.push_back(header);
        // Defaults go in before the blocks, which hold values written after the reset; the other
        // way round they would be wiped.
        if (header.reset) {
            self.mirror.SetDefaults();
        }
        const u8* cursor = packet + sizeof(header);
        // An empty vector's data may be null, which memcpy must not get.
        std::vector<u16> indices(header.block_count);
        if (!indices.empty()) {
            std::memcpy(indices.data(), cursor, 2 * indices.size());
        }
        // The index list is padded to 8 bytes: three 2-byte indices take 6 bytes, and the first
        // block starts at 8.
        cursor += Packet::Align8(2 * indices.size());
        for (u16 index : indices) {
            std::memcpy(self.mirror.reg_array.data() + index * Packet::RegsPerBlock, cursor,
                        Packet::BlockBytes);
            cursor += Packet::BlockBytes;
        }
        std::vector<u32> words;
        for (u32 stage = 0; stage < header.stage_count; ++stage) {
            Packet::StageRecordHeader record;
            std::memcpy(&record, cursor, sizeof(record));
            const u8* const start = cursor;
            // Ring bindings lie between the record header and the user data words.
            cursor += sizeof(record) + record.ring_binding_count * sizeof(Packet::RingBinding);
            const u32 count = record.user_data_count + record.flat_user_data_count;
            const std::size_t old = words.size();
            words.resize(old + count);
            if (count > 0) {
                std::memcpy(words.data() + old, cursor, 4 * count);
            }
            // Steps from the start of the record, not from the last word, because records are
            // padded to 8 bytes: a 32-byte header with one word is 36 bytes, and the next record
            // starts at 40.
            cursor = start + Packet::StageRecordSize(record.user_data_count,
                                                     record.flat_user_data_count,
                                                     record.ring_binding_count);
        }
        if (header.kind == DrawPipe::KindDispatch || header.kind == DrawPipe::KindDispatchIndirect) {
            cursor += Packet::ComputeProgramBytes;
        }
        if (header.kind == DrawPipe::KindDrawIndirect ||
            header.kind == DrawPipe::KindDispatchIndirect) {
            cursor += sizeof(Packet::IndirectDraw);
        }
        // Compared after the reset and the blocks have been applied, so the mirror should now
        // equal the live registers as they were at the post.
        if (header.verify) {
            ++self.verified;
            if (std::memcmp(cursor, self.mirror.reg_array.data(), Packet::RegisterFileBytes) != 0) {
                ++self.verify_mismatches;
            }
            cursor += Packet::RegisterFileBytes;
        }
        // Each part was stepped over using its own size rule, so ending anywhere but at the end of
        // the body means writer and reader disagree about the layout.
        if (cursor != data + size) {
            ++self.layout_errors;
        }
        self.blocks.push_back(std::move(indices));
        self.user_data.push_back(std::move(words));
    }
};

// Both ends of the pipe together: the live registers and dirty marks that stage A posts from, and
// the applier that stage B feeds. The applier comes before the pipe so that it outlives it.
struct DrawPipeRig {
    MirrorApplier applier;
    DrawPipe pipe{&MirrorApplier::Consume, &applier};
    std::unique_ptr<AmdGpu::Regs> live = std::make_unique<AmdGpu::Regs>();
    AmdGpu::RegDirty dirty;
    std::unique_ptr<Vulkan::RegisterMirror> mirror = std::make_unique<Vulkan::RegisterMirror>();

    void Write(u32 reg, u32 value) {
        live->reg_array[reg] = value;
        // Without the mark, a write made after the baseline would not travel, since blocks are
        // chosen by the dirty bits and not by comparing values.
        dirty.Mark(reg);
    }
    // A packet reset the register file to defaults.
    void Reset() {
        live->SetDefaults();
        // Earlier marks are dropped because the reset replaces those values. Writes that follow
        // set bits again and travel as blocks on top of the defaults.
        dirty.bits.fill(0);
        dirty.all = true;
    }
    u64 Post(const Vulkan::DrawPost& post = {}) {
        const u64 before = pipe.WritePosition();
        EXPECT_TRUE(Vulkan::WriteDrawPacket(pipe, *live, dirty, *mirror, post));
        // Lets the test read the applier's plain fields as soon as Post returns.
        pipe.Drain(Vulkan::DrainReasonDraw, __LINE__, "test");
        // Counts ring bytes, so rounding to 64 is included, as is any tail skipped by a wrap.
        return pipe.WritePosition() - before;
    }
};

// The first post takes the baseline: registers written before it travel in
// the mirror, not in blocks; later posts carry only blocks written since.
TEST(DrawPipeDrawPacket, BaselineThenOnlyWrittenBlocks) {
    DrawPipeRig rig;
    rig.Write(0x2C0C, 5);
    rig.Write(0xA102, 9);
    rig.live->cb_extent_hints[2].raw = 0x00400080;
    rig.live->db_extent_hint.raw = 0x01000100;
    // The 88-byte body and the 8 bytes before it make 96, rounded up to 128.
    EXPECT_EQ(rig.Post(), 128u) << "an empty draw";
    ASSERT_EQ(rig.applier.headers.size(), 1u);
    EXPECT_EQ(rig.applier.headers[0].body_size, 88u);
    EXPECT_EQ(rig.applier.headers[0].kind, DrawPipe::KindFixedPass);
    EXPECT_TRUE(rig.applier.blocks[0].empty());
    EXPECT_TRUE(rig.mirror->baseline_captured);
    EXPECT_EQ(rig.mirror->regs.reg_array[0xA102], 9u);
    // The first extent slots hold the colour hints by index, and slot 8 holds the depth hint.
    EXPECT_EQ(rig.applier.headers[0].extents[2].raw, 0x00400080u);
    EXPECT_EQ(rig.applier.headers[0].extents[8].raw, 0x01000100u);

    rig.Write(0xC24C, 3);
    rig.Write(0xA103, 4);
    rig.Write(0x0040, 1);
    rig.Post();
    // Blocks of 32 registers are sent in ascending order, not in the order written: here 2, 0x508
    // and 0x612.
    EXPECT_EQ(rig.applier.blocks[1], (std::vector<u16>{0x0040 / 32, 0xA103 / 32, 0xC24C / 32}));
    EXPECT_EQ(rig.applier.mirror.reg_array[0xC24C], 3u);
    EXPECT_EQ(rig.applier.mirror.reg_array[0xA103], 4u);
    // Block 0x508 covers 0xA100 to 0xA11F and is copied whole from the live file, so writing
    // 0xA103 also brings the 9 that was stored before the baseline.
    EXPECT_EQ(rig.applier.mirror.reg_array[0xA102], 9u) << "the rest of the written block";
    EXPECT_EQ(rig.dirty.bits, AmdGpu::RegDirty{}.bits);
    EXPECT_EQ(rig.Post(), 128u);
    EXPECT_EQ(rig.applier.layout_errors, 0u);
}

TEST(DrawPipeDrawPacket, ResetFlagMakesStageBApplyDefaultsBeforeLaterBlocks) {
    DrawPipeRig rig;
    rig.Post();
    rig.applier.mirror = rig.mirror->regs; // stage B's mirror starts at the baseline
    rig.Write(0xA000, 0x1234);
    rig.Write(0xB000, 0x5678);
    rig.Post();
    EXPECT_EQ(rig.applier.headers.back().reset, 0);
    // This drops the 0x5678 in 0xB000 without marking its block, so the reset flag is all that
    // returns stage B's copy to the default. Just the block of 0xA000, written afterwards, is
    // sent.
    rig.Reset();
    rig.Write(0xA000, 0x42);
    rig.Post();
    EXPECT_EQ(rig.applier.headers.back().reset, 1);
    EXPECT_EQ(rig.applier.blocks.back(), std::vector<u16>{0xA000 / 32});
    EXPECT_EQ(rig.applier.mirror.reg_array, rig.live->reg_array);
    EXPECT_EQ(rig.applier.mirror.reg_array[0xB000], rig.live->reg_array[0xB000]);
    rig.Post();
    EXPECT_EQ(rig.applier.headers.back().reset, 0) << "cleared by the post";
}

TEST(DrawPipeDrawPacket, StageRecordsAndExtrasFollowTheBlocks) {
    DrawPipeRig rig;
    const std::vector<u32> ud0{1, 2, 3}, flat0{1, 2, 3, 40, 50}, ud1{7}, flat1{};
    const std::vector<Packet::RingBinding> rings{{2, 64, 4096, 0x10000}, {5, 32, 8192, 0}};
    const std::array<Vulkan::PostedStage, 2> stages{{
        {nullptr, 0x1000, ud0, flat0, rings},
        {nullptr, 0x2000, ud1, flat1, {}},
    }};
    AmdGpu::ComputeProgram program{};
    program.reg_array[3] = 77;
    const Packet::IndirectDraw indirect{0x123456, 0, 12, 1};
    const Vulkan::DrawPost post{.indexed = true, .index_offset = 5, .stages = stages,
                                .program = &program, .indirect = &indirect, .ring_position = 999};
    rig.Write(0x1000, 1);
    // No blocks are counted although 0x1000 was just written, because the first post takes the
    // baseline.
    const u64 body = Vulkan::DrawPacketBodySize(0, stages, true, true, false);
    // 88 + records of 32 + 48 + 32 = 112 and 32 + 4 = 40 + 320 + 24.
    EXPECT_EQ(body, 88u + 112 + 40 + 320 + 24);
    rig.Post(post);
    const Packet::DrawHeader& header = rig.applier.headers.back();
    EXPECT_EQ(header.kind, DrawPipe::KindDispatchIndirect);
    EXPECT_EQ(header.indexed, 1);
    EXPECT_EQ(header.index_offset, 5u);
    EXPECT_EQ(header.stage_count, 2u);
    EXPECT_EQ(header.ring_position, 999u);
    EXPECT_EQ(rig.applier.layout_errors, 0u);
    EXPECT_EQ(rig.applier.user_data.back(), (std::vector<u32>{1, 2, 3, 1, 2, 3, 40, 50, 7}));
    // The ring bindings sit right after the first stage's record header.
    const u8* const packet = rig.pipe.Ring() + (rig.pipe.WritePosition() -
                                                Packet::PacketSizeForBody(header.body_size));
    Packet::RingBinding second;
    std::memcpy(&second, packet + sizeof(Packet::DrawHeader) + sizeof(Packet::StageRecordHeader) +
                             sizeof(Packet::RingBinding),
                sizeof(second));
    EXPECT_EQ(second.buffer_index, 5u);
    EXPECT_EQ(second.ring_offset, 8192u);
    u32 program_word = 0;
    // Found from the end of the packet: the 24-byte indirect record is last, the 320-byte program
    // is before it, and register 3 lies 12 bytes into the program.
    std::memcpy(&program_word, packet + 8 + header.body_size - 24 - 320 + 12, 4);
    EXPECT_EQ(program_word, 77u);
}

// The second argument selects a dispatch and the third its indirect form. Without a program, the
// first separates a draw from a fixed pass.
TEST(DrawPipeDrawPacket, KindFollowsPipelineProgramAndIndirectRecord) {
    using Vulkan::DrawPacketKind;
    EXPECT_EQ(DrawPacketKind(true, false, false), DrawPipe::KindDraw);
    EXPECT_EQ(DrawPacketKind(false, false, false), DrawPipe::KindFixedPass);
    EXPECT_EQ(DrawPacketKind(true, false, true), DrawPipe::KindDrawIndirect);
    EXPECT_EQ(DrawPacketKind(true, true, false), DrawPipe::KindDispatch);
    EXPECT_EQ(DrawPacketKind(true, true, true), DrawPipe::KindDispatchIndirect);
}

// Very large user data would need a packet above 4 MiB: nothing is posted
// and the written registers stay dirty for the next packet.
TEST(DrawPipeDrawPacket, OversizedPacketIsRefusedAndKeepsTheDirtyBlocks) {
    DrawPipeRig rig;
    // Takes the baseline first; otherwise the write to 0xA000 would be absorbed by it and would
    // not be waiting as a dirty block.
    rig.Post();
    rig.Write(0xA000, 1);
    // As many words as fill 4 MiB on their own, so the headers push the packet over the limit.
    const std::vector<u32> huge(DrawPipe::MaxPacketBytes / 4);
    const std::array<Vulkan::PostedStage, 1> stages{{{nullptr, 0, {}, huge, {}}}};
    const u64 before = rig.pipe.WritePosition();
    EXPECT_FALSE(Vulkan::WriteDrawPacket(rig.pipe, *rig.live, rig.dirty, *rig.mirror,
                                         {.stages = stages}));
    EXPECT_EQ(rig.pipe.WritePosition(), before);
    EXPECT_TRUE(rig.dirty.IsDirty(0xA000));
}

// A random register history with resets: after every packet stage B's
// mirror equals the verify copy, i.e. the live file when it was posted.
TEST(DrawPipeVerifyChild, EveryPacketCarriesTheRegisterCopy) {
    ZYRN_CHILD_ONLY();
    const u32 interval = DrawPipe::VerifyInterval();
    DrawPipeRig rig;
    rig.Post();
    // The baseline does not travel in blocks, so stage B's mirror has to be given it before the
    // comparisons below can hold.
    rig.applier.mirror = rig.mirror->regs;
    std::mt19937 random{99};
    for (u32 i = 0; i < 300; ++i) {
        if (random() % 40 == 0) {
            rig.Reset();
        }
        for (u32 w = random() % 20; w != 0; --w) {
            rig.Write(random() % AmdGpu::NumRegs, random());
        }
        const u64 size = rig.Post();
        // The baseline post counts as packet 0, so the first packet of this loop is number 1. With
        // an interval of 7, the copies come at i = 6, 13 and so on.
        const bool verify = interval != 0 && (rig.pipe.posted - 1) % interval == 0;
        EXPECT_EQ(rig.applier.headers.back().verify, verify ? 1u : 0u);
        // Up to 19 written blocks make a packet of about 2.5 KB, far smaller than the register
        // file, so size alone tells whether the copy is there.
        EXPECT_EQ(size >= Packet::RegisterFileBytes, verify);
        EXPECT_EQ(rig.applier.mirror.reg_array, rig.live->reg_array) << "packet " << i;
    }
    EXPECT_EQ(rig.applier.verify_mismatches, 0u);
    EXPECT_EQ(rig.applier.layout_errors, 0u);
    EXPECT_EQ(rig.applier.verified > 0, interval != 0);
}

// An interval of 1 checks each packet and 7 every seventh, while 0 and an unset variable, given as
// nullopt, check none.
TEST(DrawPipeVerify, CopiesWithOneNoneWithZeroOrUnset) {
    struct Case {
        std::optional<std::string> value;
    };
    for (const Case& c : {Case{"1"}, Case{"0"}, Case{std::nullopt}, Case{"7"}}) {
        const ChildResult result = RunTestInChild(
            "DrawPipeVerifyChild.EveryPacketCarriesTheRegisterCopy", {{"ZYRN_PIPE_VERIFY", c.value}});
        EXPECT_EQ(result.exit_code, 0) << c.value.value_or("unset") << "\n" << result.output;
    }
}

TEST(DrawPipeStats, LinesEvery1024PacketsAtMostEveryFiveSeconds) {
    Recorder recorder;
    DrawPipe pipe{&Recorder::Consume, &recorder};
    // The first argument of StatsReport is a time in nanoseconds and the second a cycle count.
    // Both are passed in, so the test sets the elapsed time without waiting.
    constexpr u64 Second = 1'000'000'000;
    const u64 t0 = 50 * Second;
    const u64 tsc0 = 1'000'000;
    EXPECT_FALSE(pipe.StatsReport(t0, tsc0)) << "the first call takes the baselines";
    for (u32 i = 0; i < 1023; ++i) {
        ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, nullptr, 0));
    }
    // Six seconds have passed but one packet is lacking. The next call has all 1024 and is one
    // nanosecond short of five seconds, so each condition is seen to block the report by itself.
    EXPECT_FALSE(pipe.StatsReport(t0 + 6 * Second, tsc0)) << "1023 packets";
    ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, nullptr, 0));
    // Stage B must be idle before the counters are overwritten, or its own timing could still be
    // added to them.
    pipe.Drain(Vulkan::DrainReasonRasterizer, __LINE__, "test");
    EXPECT_FALSE(pipe.StatsReport(t0 + 5 * Second - 1, tsc0));
    // Known counters over 5 s and 10^9 cycles.
    pipe.drains = 10;
    pipe.drain_cycles_total = 20'000'000;
    pipe.drain_count.fill(0);
    pipe.drain_cycles.fill(0);
    pipe.drain_count[Vulkan::DrainReasonDraw] = 10;
    pipe.drain_cycles[Vulkan::DrainReasonDraw] = 20'000'000;
    pipe.drain_count[static_cast<u32>(AmdGpu::PM4ItOpcode::WaitRegMem)] = 5;
    pipe.busy_cycles = 500'000'000;
    pipe.wait_map.clear();
    static const char* const tag = "ProcessGraphics";
    static const char* const small = "Flush";
    pipe.wait_map[tag][12] = 10'000'000;
    pipe.wait_map[small][3] = 1'000'000; // 0.1%: not listed
    // Over 5 s, 1024 packets make 204.8, shown as 205, and 10 drains make 2 per second. Of 10^9
    // cycles, 20 million are 2.0%, 500 million are 50.0%, and the 10 million under
    // ProcessGraphics:12 are 1.0%.
    const auto text = pipe.StatsReport(t0 + 5 * Second, tsc0 + Second);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Draw pipe: 205 draws/s pipelined, 2 drains/s that waited, stage A waited "
                     "2.0%, stage B busy 50.0%\n"
                     "  drains by reason/s: WaitRegMem=1 (0.0%) draw=2 (2.0%)\n"
                     "  stage A waits over 0.5%: ProcessGraphics:12 1.0%\n");
    // A report empties the wait map and the counts by reason, so the next one covers its own
    // interval.
    EXPECT_TRUE(pipe.wait_map.empty());
    EXPECT_EQ(pipe.drain_count[Vulkan::DrainReasonDraw], 0u);
    EXPECT_EQ(pipe.drain_cycles[Vulkan::DrainReasonDraw], 0u);
    for (u32 i = 0; i < 1024; ++i) {
        ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, nullptr, 0));
    }
    // The packets are there, but just four seconds have gone by since the last report; the
    // interval runs from that report and not from the first call.
    EXPECT_FALSE(pipe.StatsReport(t0 + 9 * Second, tsc0 + 2 * Second));
    const auto next = pipe.StatsReport(t0 + 10 * Second, tsc0 + 2 * Second);
    ASSERT_TRUE(next);
    // The comparison stops after the drain rate, which is 0 because nothing was drained since the
    // last report. The text beyond it includes stage B's real busy time, which varies from run to
    // run.
    EXPECT_EQ(next->substr(0, 36), "Draw pipe: 205 draws/s pipelined, 0 ") << *next;
}

} // namespace vk_draw_pipe_test
} // namespace ZyrnTest
