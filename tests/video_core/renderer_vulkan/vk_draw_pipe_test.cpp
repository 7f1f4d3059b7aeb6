#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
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
    u32 body = 0;
    std::vector<u8> bytes; // the body
};

// A consumer that records every packet and can hold stage B at a gate.
struct Recorder {
    std::vector<Seen> seen; // stage B's until the pipe is drained
    std::atomic<bool> gate_open{true};
    std::atomic<u32> entered{0};

    static void Consume(void* context, const u8* data, u32 size) {
        auto& self = *static_cast<Recorder*>(context);
        self.entered.fetch_add(1);
        while (!self.gate_open.load()) {
            std::this_thread::yield();
        }
        Seen s;
        std::memcpy(&s.kind, data, 4);
        s.body = size;
        s.bytes.assign(data, data + size);
        self.seen.push_back(std::move(s));
    }
};

std::vector<u8> Payload(u32 len, u32 seed) {
    std::vector<u8> bytes(len);
    for (u32 i = 0; i < len; ++i) {
        bytes[i] = static_cast<u8>(seed * 131 + i * 7 + (i >> 8));
    }
    return bytes;
}

void NoFunction(Vulkan::Rasterizer&, const u8*) {}

TEST(DrawPipeFunctionPacket, SizesFollowThePayload) {
    struct Case {
        u32 len;
        u64 size;
        u32 body;
    };
    Recorder recorder;
    DrawPipe pipe{&Recorder::Consume, &recorder};
    for (const Case& c : {Case{0, 64, 16}, Case{40, 64, 56}, Case{41, 128, 64}}) {
        const u64 before = pipe.WritePosition();
        const std::vector<u8> payload = Payload(c.len, c.len);
        ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, payload.data(), c.len));
        EXPECT_EQ(pipe.WritePosition() - before, c.size) << "len " << c.len;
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
    EXPECT_FALSE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, payload.data(),
                                             DrawPipe::MaxPacketBytes - 23));
    EXPECT_EQ(pipe.WritePosition(), 0u);
    ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, payload.data(),
                                            DrawPipe::MaxPacketBytes - 24));
    EXPECT_EQ(pipe.WritePosition(), u64{DrawPipe::MaxPacketBytes});
}

// Payload lengths that make packets of exactly the given size.
u32 LenForSize(u64 size) {
    return static_cast<u32>(size - 24);
}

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
        std::vector<u64> sizes{c.first, Big, Big, Big, c.last, 64};
        for (u32 i = 0; i < sizes.size(); ++i) {
            const std::vector<u8> payload = Payload(LenForSize(sizes[i]), i);
            ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, payload.data(),
                                                    static_cast<u32>(payload.size())));
            if (i == 4) {
                const u64 end = c.wraps ? DrawPipe::RingBytes + c.last : DrawPipe::RingBytes;
                EXPECT_EQ(pipe.WritePosition(), end);
            }
        }
        pipe.Drain(Vulkan::DrainReasonRasterizer, __LINE__, "test");
        if (c.wraps) {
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
    Recorder recorder;
    DrawPipe pipe{&Recorder::Consume, &recorder};
    pipe.Drain(5, __LINE__, "test"); // nothing queued: no wait is counted
    EXPECT_EQ(pipe.drains, 0u);

    recorder.gate_open = false;
    ASSERT_TRUE(Vulkan::WriteFunctionPacket(pipe, &NoFunction, nullptr, 0));
    while (recorder.entered.load() == 0) {
        std::this_thread::yield();
    }
    std::atomic<bool> drained{false};
    std::thread stage_a{[&] {
        pipe.Drain(300, __LINE__, "test"); // above the last reason: counts as 261
        drained = true;
    }};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(drained.load());
    recorder.gate_open = true;
    stage_a.join();
    EXPECT_TRUE(pipe.HasPendingRecords() == false);
    EXPECT_EQ(pipe.drains, 1u);
    EXPECT_EQ(pipe.drain_count[Vulkan::DrainReasonRasterizer], 1u);
    EXPECT_GT(pipe.drain_cycles[Vulkan::DrainReasonRasterizer], 0u);
    EXPECT_EQ(pipe.drain_cycles_total, pipe.drain_cycles[Vulkan::DrainReasonRasterizer]);
    EXPECT_GT(pipe.busy_cycles.load(), 0u);
}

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
    EXPECT_EQ(DrawPipe::SpinMicros(), Vulkan::PipeSpinMicrosFor(spin, 1));

    struct Checker {
        u32 next = 0;
        u32 bad = 0;
        static void Consume(void* context, const u8* data, u32 size) {
            auto& self = *static_cast<Checker*>(context);
            u32 len = 0;
            std::memcpy(&len, data + 4, 4);
            const std::vector<u8> expected = Payload(len, self.next);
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
    const auto caught_up = [&pipe] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pipe.HasPendingRecords() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (pipe.HasPendingRecords()) {
            // The pipe's teardown would wait for stage B forever.
            std::fprintf(stderr, "stage B stopped at packet %llu\n",
                         static_cast<unsigned long long>(pipe.posted));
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

TEST(DrawPipeStress, SpinTimeZeroAndNegative) {
    for (const char* spin : {"0", "-5"}) {
        const ChildResult result = RunTestInChild(
            "DrawPipeStressChild.RandomPacketsAndPausesLoseNoWakeUp", {{"ZYRN_PIPE_SPIN_US", spin}});
        EXPECT_EQ(result.exit_code, 0) << spin << "\n" << result.output;
    }
}

} // namespace vk_draw_pipe_test
} // namespace ZyrnTest
