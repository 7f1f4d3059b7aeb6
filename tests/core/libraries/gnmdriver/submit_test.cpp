/*
 * Exercises the driver's submission calls against a running command processor and checks the
 * effects through memory, registers, return codes and error text. Small packet builders fill
 * command buffers. The fixture submits them and waits for the GPU to go idle, and only then does a
 * test read what was written or let a buffer go. The command processor, its registers and the
 * queue table outlive a single test, so each test starts from a frame end and the queue tests
 * unmap what they mapped. Later parts cover flip requests, frame-end blocking, compute rings and
 * GPU events.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/singleton.h"
#include "core/libraries/gnmdriver/driver.h"
#include "core/libraries/gnmdriver/driver_state.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/video_out.h"
#include "core/loader/symbols_resolver.h"
#include "core/platform.h"
#include "pm4_reader.h"
#include "support/stderr_capture.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

using namespace Libraries::GnmDriver;
using Platform::InterruptId;

// These are full register indexes, usable directly in Reg(). SetContextPacket takes the same form
// and subtracts the context base, so 0xA282 goes into the packet as 0x282.
constexpr u32 PaSuLineCntl = 0xA282;
constexpr u32 PaScModeCntl1 = 0xA293;
constexpr u32 IaMultiVgtParam = 0xA2AA;

// Polls about once a millisecond and returns at the first success. A condition that stays false
// costs at least 5 seconds, and the check after the loop covers the last sleep.
bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return done();
}

// WriteData of one dword to memory.
std::array<u32, 5> WriteDataPacket(const volatile u32* target, u32 value) {
    // The address travels as two dwords, low half first: 0x123456789 becomes 0x23456789 and then
    // 0x1.
    const u64 address = reinterpret_cast<u64>(target);
    // The header's count field holds the body length minus one: 3 here, for the four dwords that
    // follow.
    return {0xC0033700, 0x500, static_cast<u32>(address), static_cast<u32>(address >> 32), value};
}

std::array<u32, 3> SetContextPacket(u32 reg, u32 value) {
    // A count of 1 means two body dwords: the register's offset from 0xA000 and its new value.
    return {0xC0016900, reg - 0xA000, value};
}

// A growing command buffer. Submission passes the address of `words`, so the object must stay
// alive and unchanged until the GPU has run it; a later Add could move the storage.
struct Dcb {
    template <size_t N>
    Dcb& Add(const std::array<u32, N>& packet) {
        words.insert(words.end(), packet.begin(), packet.end());
        // Returning the object lets packets of different lengths be chained in one expression.
        return *this;
    }
    // The submit calls take sizes in bytes, while `words` counts dwords, hence the factor of 4.
    u32 Bytes() const {
        return static_cast<u32>(words.size() * 4);
    }
    std::vector<u32> words;
};

// Wakes its waiters at each GpuIdle interrupt. The command processor raises
// one when a pass ends with nothing pending, after it has let go of every
// buffer it ran.
class IdleInterrupts {
public:
    // The idle state lives outside this mutex. Taking the lock briefly before notifying closes a
    // gap: a waiter that has just seen "not idle" keeps the mutex until it sleeps, so the
    // notification cannot fall between its check and its sleep.
    void OnSignal() {
        { std::scoped_lock lock{mutex}; }
        signalled.notify_all();
    }
    // Returns true once no submission is pending: a test frees its buffers,
    // or reads what they wrote, after that.
    bool WaitForIdle() {
        std::unique_lock lock{mutex};
        // The predicate is checked before sleeping, so an idle GPU returns at once; submit first,
        // then wait. After 5 seconds the result is whatever the predicate says then, so a hang
        // becomes a failed assertion.
        return signalled.wait_for(lock, std::chrono::seconds{5},
                                  [] { return liverpool->IsGpuIdle(); });
    }

private:
    std::mutex mutex;
    std::condition_variable signalled;
};

// Global because the interrupt handler is a lambda without captures and reaches the object by
// name.
IdleInterrupts idle_interrupts;

// One command processor for the whole test program, as the driver has one
// per process, with the driver's GPU-idle handler.
class GnmSubmit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto* irq = Common::Singleton<Platform::IrqController>::Instance();
        // The command processor outlives the suite, so this block runs only while there is none.
        // The test handler below is registered on each suite setup, matching its removal in
        // TearDownTestSuite.
        if (!liverpool) {
            liverpool = std::make_unique<AmdGpu::Liverpool>();
            irq->Register(InterruptId::GpuIdle, OnGpuIdle, nullptr);
            Core::Loader::SymbolsResolver resolver;
            Libraries::VideoOut::RegisterLib(&resolver);
            Libraries::VideoOut::sceVideoOutOpen(0, 0, 0, nullptr);
        }
        // The object's address is the key of this registration, and TearDownTestSuite passes the
        // same address to remove it. The driver's own handler was registered with a null key.
        irq->Register(
            InterruptId::GpuIdle, [](InterruptId) { idle_interrupts.OnSignal(); },
            &idle_interrupts);
    }
    static void TearDownTestSuite() {
        Common::Singleton<Platform::IrqController>::Instance()->Unregister(InterruptId::GpuIdle,
                                                                           &idle_interrupts);
    }
    // The frame end may hold submissions back while earlier work is still running, so the test
    // body starts only once they are allowed again. A failed assertion here skips the body.
    void SetUp() override {
        // Each test starts at a frame end, with the default state pending.
        sceGnmSubmitDone();
        ASSERT_TRUE(Eventually([] { return sceGnmAreSubmitsAllowed() == 1; }));
    }
    // The SDK version is global to the driver. Resetting it here also covers a test that left
    // early through an assertion.
    void TearDown() override {
        compiled_sdk_version = 0;
    }

    // Submits one DCB and no CCB and hands back the driver's result. The buffer is passed by
    // address, so the caller keeps `dcb` alive until the GPU is idle.
    static s32 Submit(Dcb& dcb) {
        const u32* addrs[] = {dcb.words.data()};
        const u32 sizes[] = {dcb.Bytes()};
        return sceGnmSubmitCommandBuffers(1, addrs, sizes, nullptr, nullptr);
    }
    // Reads the command processor's live register file. Wait for idle first, or a packet still in
    // flight may change the value.
    static u32 Reg(u32 index) {
        return liverpool->RegisterFile().reg_array[index];
    }
    // Submits a buffer that writes `value` to `flag` and waits for the GPU
    // to go idle after it.
    static void Sync(volatile u32& flag, u32 value) {
        // This buffer dies when Sync returns, so the idle wait has to come before that. The wait
        // also lets the caller read registers straight afterwards.
        Dcb dcb;
        dcb.Add(WriteDataPacket(&flag, value));
        ASSERT_EQ(Submit(dcb), 0);
        ASSERT_TRUE(idle_interrupts.WaitForIdle());
        ASSERT_EQ(flag, value);
    }
};

// For each SDK version, runs one frame that overrides default registers, then a second frame that
// leaves them alone. Comparing the registers shows when the default state was sent and which
// variant it was.
TEST_F(GnmSubmit, DefaultStateFollowsTheSdkVersionOncePerFrame) {
    // One SDK version with the values expected from its default state. The four versions sit on
    // both sides of two boundaries, 0x02000000 and 0x04000000, so a comparison that is off by one
    // fails.
    struct Case {
        u32 sdk;
        u32 scan_converter;
        bool primitive_group; // the new sequence sets the primitive-group control
    };
    volatile u32 flag = 0;
    // Each submission writes a new number, three per case (1 to 3, then 4 to 6), so a value left
    // from an earlier one cannot pass.
    u32 round = 0;
    for (const Case c : {Case{0x01FFFFFF, 0x06000000, false}, Case{0x02000000, 0x06020000, false},
                         Case{0x03FFFFFF, 0x06020000, false}, Case{0x04000000, 0x06020000, true}}) {
        // The version is set before the frame end, so the new frame's default state follows it.
        compiled_sdk_version = c.sdk;
        sceGnmSubmitDone();
        ASSERT_TRUE(Eventually([] { return sceGnmAreSubmitsAllowed() == 1; }));
        // The game's own buffer changes registers the default state sets.
        Dcb dcb;
        // Neither value matches what the default state writes, 8 and 0xFF, so a later check can
        // tell which write came last.
        dcb.Add(SetContextPacket(PaSuLineCntl, 0x1234))
            .Add(SetContextPacket(IaMultiVgtParam, 0x11));
        dcb.Add(WriteDataPacket(&flag, ++round));
        ASSERT_EQ(Submit(dcb), 0);
        ASSERT_TRUE(idle_interrupts.WaitForIdle());
        ASSERT_EQ(flag, round);
        EXPECT_EQ(Reg(PaScModeCntl1), c.scan_converter) << std::hex << c.sdk;
        // The game's value survives, which shows that the default state runs ahead of the game's
        // buffers in the same submission.
        EXPECT_EQ(Reg(PaSuLineCntl), 0x1234u);
        // A second submission in the frame sends no default state...
        Sync(flag, ++round);
        EXPECT_EQ(Reg(PaSuLineCntl), 0x1234u);
        // ...the first after a frame end does (an empty submission suffices).
        sceGnmSubmitDone();
        ASSERT_TRUE(Eventually([] { return sceGnmAreSubmitsAllowed() == 1; }));
        // The count passed is 0, so the null entry is not used. The arrays have one element
        // because C++ has no arrays of length zero.
        const u32* no_buffers[1] = {};
        const u32 no_sizes[1] = {};
        EXPECT_EQ(sceGnmSubmitCommandBuffers(0, no_buffers, no_sizes, nullptr, nullptr), 0);
        Sync(flag, ++round);
        // 8 has replaced the game's 0x1234, so the default state was sent again with the empty
        // submission.
        EXPECT_EQ(Reg(PaSuLineCntl), 8u);
        // The game left 0x11 here, so 0xFF can only come from the default state. Versions below
        // 0x04000000 must show some other value.
        EXPECT_EQ(Reg(IaMultiVgtParam) == 0xFF, c.primitive_group);
    }
}

// Makes one bad call after another under a single stderr capture, checks the result codes and
// messages, and finally submits a buffer that is accepted.
TEST_F(GnmSubmit, ArgumentErrorsSubmitNothing) {
    volatile u32 flag = 0;
    Dcb good;
    good.Add(WriteDataPacket(&flag, 1));
    Dcb second;
    second.Add(WriteDataPacket(&flag, 2));
    const u32* addrs[] = {good.words.data(), second.words.data(), good.words.data()};
    const u32 ccb_sizes[] = {0, 0, 0};
    constexpr s32 Invalid = static_cast<s32>(0x80D11000);

    ZyrnTest::StderrCapture capture;
    EXPECT_EQ(sceGnmSubmitCommandBuffers(1, nullptr, ccb_sizes, nullptr, nullptr), Invalid);
    EXPECT_EQ(sceGnmSubmitCommandBuffers(1, addrs, nullptr, nullptr, nullptr), Invalid);
    // The zero at index 2 matters only to the call with a count of 3; calls with a count of 1 read
    // just the first entry.
    const u32 sizes_ok[] = {good.Bytes(), second.Bytes(), 0};
    EXPECT_EQ(sceGnmSubmitCommandBuffers(1, addrs, sizes_ok, nullptr, ccb_sizes), Invalid);
    // A zero size at index 2 refuses the whole call: none of the buffers run.
    EXPECT_EQ(sceGnmSubmitCommandBuffers(3, addrs, sizes_ok, nullptr, nullptr), Invalid);
    // 0x3FFFFD is 4194301, the number the message prints. It is one byte more than 1048575 dwords
    // occupy (4194300).
    const u32 too_big[] = {0x3FFFFD};
    EXPECT_EQ(sceGnmSubmitCommandBuffers(1, addrs, too_big, nullptr, nullptr), Invalid);
    const u32* no_address[] = {nullptr};
    EXPECT_EQ(sceGnmSubmitCommandBuffers(1, no_address, sizes_ok, nullptr, nullptr), Invalid);
    const u32 ccb_sizes_set[] = {4};
    EXPECT_EQ(sceGnmSubmitCommandBuffers(1, addrs, sizes_ok, no_address, ccb_sizes_set), Invalid);
    const u32 ccb_too_big[] = {0x3FFFFD};
    EXPECT_EQ(sceGnmSubmitCommandBuffers(1, addrs, sizes_ok, addrs, ccb_too_big), Invalid);
    // Submit-and-flip with no buffer: nothing carries the flip request.
    u32* flip_addrs[] = {good.words.data()};
    u32 flip_sizes[] = {good.Bytes()};
    EXPECT_EQ(
        sceGnmSubmitAndFlipCommandBuffers(0, flip_addrs, flip_sizes, nullptr, nullptr, 1, 0, 1, 0),
        Invalid);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("A flip needs at least one DCB"), std::string::npos);
    EXPECT_NE(text.find("dcbGpuAddrs and dcbSizesInBytes must not be NULL"), std::string::npos);
    EXPECT_NE(text.find("ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL"),
              std::string::npos);
    EXPECT_NE(text.find("Submitting a null DCB 2"), std::string::npos);
    EXPECT_NE(text.find("dcbSizesInBytes[0] (4194301) is limited to (2*20)-1 DWORDS"),
              std::string::npos);
    EXPECT_NE(text.find("ccbSizesInBytes[0] (4194301) is limited to (2*20)-1 DWORDS"),
              std::string::npos);

    // The largest size is accepted; a size of 22 bytes runs 5 dwords.
    const u32 sizes_odd[] = {22};
    EXPECT_EQ(sceGnmSubmitCommandBuffers(1, addrs, sizes_odd, nullptr, nullptr), 0);
    ASSERT_TRUE(idle_interrupts.WaitForIdle());
    EXPECT_EQ(flag, 1u);
}

// A DCB that ends in the 64-dword flip request of the given kind.
Dcb FlipDcb(u32 kind, const volatile u32* target, u32 value, u32 event_type, u32 cache_action) {
    Dcb dcb;
    // This NOP takes two dwords, so the request starts at index 2. The tests rely on that wherever
    // they add 2 to the buffer's start.
    dcb.Add(std::array<u32, 2>{0xC0001000, 0}); // a NOP before the request
    // The header's count of 0x3E (62) stands for 63 body dwords, 64 with the header itself.
    std::array<u32, 64> request{};
    request[0] = 0xC03E1000;
    request[1] = kind;
    const u64 address = reinterpret_cast<u64>(target);
    request[2] = static_cast<u32>(address);
    request[3] = static_cast<u32>(address >> 32);
    request[4] = value;
    request[5] = event_type;
    request[6] = cache_action;
    for (u32 i = 7; i < 64; ++i) {
        // A different filler in each dword makes leftovers of the request recognisable in a dump.
        request[i] = 0xAB000000 | i;
    }
    dcb.Add(request);
    return dcb;
}

// The address array is not const because the call rewrites the flip request inside the caller's
// buffer. An accepted buffer therefore no longer holds the request it was built with.
s32 SubmitAndFlip(Dcb& dcb, u32 handle, u32 buffer, s64 flip_arg) {
    u32* addrs[] = {dcb.words.data()};
    u32 sizes[] = {dcb.Bytes()};
    return sceGnmSubmitAndFlipCommandBuffers(1, addrs, sizes, nullptr, nullptr, handle, buffer, 1,
                                             flip_arg);
}

// End-of-pipe flips video out has counted. This process has no presenter to
// prepare their frames, so they stay pending.
s32 EopFlipsPending() {
    // Handle 1 is the port the flip tests submit to. The count is read under the port's status
    // mutex because it can change from another thread.
    Libraries::VideoOut::VideoOutPort* port = Libraries::VideoOut::Driver()->GetPort(1);
    std::scoped_lock lock{port->status_mutex};
    return port->flip_status.gcQueueNum;
}

// Submits four kinds of flip request in turn. The driver replaces each 64-dword request in place,
// and the replacement packets must again add up to 64 dwords. The flip count then shows that each
// request reached video out.
TEST_F(GnmSubmit, FlipRequestIsRewrittenAndReachesVideoOut) {
    u64 labels = 0;
    ASSERT_EQ(Libraries::VideoOut::sceVideoOutGetBufferLabelAddress(1, &labels), 16);
    // Labels are 8 bytes apart, so display buffer 3 has its label 24 bytes after the first.
    const u64 label = labels + 8 * 3;
    volatile u32 value = 0;
    const u64 value_address = reinterpret_cast<u64>(&value);

    Dcb flip_only = FlipDcb(0x68750777, &value, 5, 0x04, 0x10);
    const s32 flips_before = EopFlipsPending();
    ASSERT_EQ(SubmitAndFlip(flip_only, 1, 3, 42), 0);
    const u32* p = flip_only.words.data() + 2;
    // The request becomes a five-dword write of 1 to the label, then a NOP over the rest. The
    // NOP's count of 0x39 gives 58 body dwords, and 5 + 1 + 58 = 64.
    EXPECT_EQ((std::vector<u32>{p, p + 7}),
              (std::vector<u32>{0xC0033700, 0x500, static_cast<u32>(label),
                                static_cast<u32>(label >> 32), 1, 0xC0391000, 0x68750776}));
    std::string error;
    auto packets = GnmTest::ReadPackets(flip_only.words, error);
    EXPECT_EQ(error, "");
    // The leading NOP, the label write and the padding NOP. Reading the buffer back as packets
    // proves that the lengths join up without a gap.
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1].opcode, GnmTest::IT_WRITE_DATA);
    EXPECT_EQ(packets[2].body.size(), 58u);
    ASSERT_TRUE(idle_interrupts.WaitForIdle());
    ASSERT_EQ(EopFlipsPending(), flips_before + 1);

    Dcb with_write = FlipDcb(0x68750778, &value, 5, 0, 0);
    ASSERT_EQ(SubmitAndFlip(with_write, 1, 4, 43), 0);
    p = with_write.words.data() + 2;
    // A shorter NOP makes room for a write at the end: a count of 0x34 means 54 dwords in all, and
    // 5 + 54 = 59 is where the game's own write begins.
    EXPECT_EQ(p[5], 0xC0341000u);
    EXPECT_EQ((std::vector<u32>{p + 59, p + 64}),
              (std::vector<u32>{0xC0033700, 0x500, static_cast<u32>(value_address),
                                static_cast<u32>(value_address >> 32), 5}));
    ASSERT_TRUE(idle_interrupts.WaitForIdle());
    EXPECT_EQ(value, 5u);

    Dcb eop = FlipDcb(0x68750781, &value, 6, 0x04, 0x10);
    ASSERT_EQ(SubmitAndFlip(eop, 1, 5, 44), 0);
    p = eop.words.data() + 2;
    // The end-of-pipe packet takes six dwords, so the NOP shrinks to 53 and the packet starts at 5
    // + 53 = 58. Its second dword, 0x10504, equals 0x04 + (5 << 8) + (0x10 << 12), with 0x04 and
    // 0x10 being the event type and cache action passed in.
    EXPECT_EQ(p[5], 0xC0331000u);
    EXPECT_EQ(
        (std::vector<u32>{p + 58, p + 64}),
        (std::vector<u32>{0xC0044700, 0x00010504, static_cast<u32>(value_address),
                          (static_cast<u32>(value_address >> 32) & 0xFFFF) | 0x22000000, 6, 0}));

    Dcb interrupt_only = FlipDcb(0x68750780, &value, 6, 0x04, 0x10);
    ASSERT_EQ(SubmitAndFlip(interrupt_only, 1, 6, 45), 0);
    p = interrupt_only.words.data() + 2;
    // This kind has the same layout, but address and value are zero although the request carried
    // both.
    EXPECT_EQ((std::vector<u32>{p + 58, p + 64}),
              (std::vector<u32>{0xC0044700, 0x00010504, 0, 0x01000000, 0, 0}));
    ASSERT_TRUE(idle_interrupts.WaitForIdle());
    // One flip for each of the four accepted requests. The idle wait above also covers the third,
    // which had no wait of its own.
    EXPECT_EQ(EopFlipsPending(), flips_before + 4);
}

// Each case spoils one thing in a flip submission. The driver must return the expected error and
// leave the buffer exactly as it was, so checks have to come before any rewriting.
TEST_F(GnmSubmit, BrokenFlipRequestsAreRefusedUntouched) {
    volatile u32 value = 0;
    constexpr s32 Invalid = static_cast<s32>(0x80D11000);
    struct Case {
        const char* what;
        Dcb dcb;
        u32 handle;
        u32 buffer;
        s32 result;
    };
    Dcb unaligned = FlipDcb(0x68750778, &value, 1, 0, 0);
    // Index 2 + 2 is the low address dword of the request. A u32 address is a multiple of 4, so
    // setting bit 1 always misaligns it.
    unaligned.words[2 + 2] |= 2;
    Dcb short_dcb;
    // 63 dwords are one short of a request, while the header set below claims 64.
    short_dcb.words.assign(63, 0);
    short_dcb.words[0] = 0xC03E1000; // a header that would claim more than the buffer
    Dcb no_header = FlipDcb(0x68750777, &value, 1, 0, 0);
    // Turns the request's header into that of a two-dword NOP; the kind and the fields after it
    // stay in place.
    no_header.words[2] = 0xC0001000;
    std::vector<Case> cases;
    cases.push_back({"no request packet", no_header, 1, 0, Invalid});
    cases.push_back({"shorter than the request", short_dcb, 1, 0, Invalid});
    cases.push_back({"unaligned write address", unaligned, 1, 0, Invalid});
    cases.push_back({"unknown kind", FlipDcb(0x68750779, &value, 1, 0, 0), 1, 0, Invalid});
    cases.push_back(
        {"no display buffer", FlipDcb(0x68750777, &value, 1, 0, 0), 1, 0xFFFFFFFF, Invalid});
    cases.push_back({"display buffer 16", FlipDcb(0x68750777, &value, 1, 0, 0), 1, 16, Invalid});
    cases.push_back({"unknown video-out handle", FlipDcb(0x68750777, &value, 1, 0, 0), 2, 0,
                     static_cast<s32>(0x8029000B)});
    for (Case& c : cases) {
        // A copy, not a reference, since the call could write into the same storage.
        const auto before = c.dcb.words;
        EXPECT_EQ(SubmitAndFlip(c.dcb, c.handle, c.buffer, 0), c.result) << c.what;
        EXPECT_EQ(c.dcb.words, before) << c.what;
    }
    // Without a DCB there is nothing to carry the request.
    EXPECT_EQ(sceGnmSubmitAndFlipCommandBuffers(0, nullptr, nullptr, nullptr, nullptr, 1, 0, 1, 0),
              Invalid);
}

// Keeps the GPU busy at a frame end, then submits from a second thread. That submission must stay
// blocked until the gate opens and the GPU goes idle, and must then run.
TEST_F(GnmSubmit, FrameEndHoldsTheNextSubmissionUntilGpuIdle) {
    // The command processor waits on `gate` until the test opens it.
    volatile u32 gate = 0;
    volatile u32 flag = 0;
    const u64 gate_address = reinterpret_cast<u64>(&gate);
    Dcb busy;
    // A seven-dword wait packet: it polls the memory at `gate` until the value under the full mask
    // equals 1.
    busy.Add(std::array<u32, 7>{0xC0053C00, 0x13, static_cast<u32>(gate_address),
                                static_cast<u32>(gate_address >> 32), 1, 0xFFFFFFFF, 10});
    ASSERT_EQ(Submit(busy), 0);
    EXPECT_EQ(sceGnmSubmitDone(), 0);
    // The stalled buffer is still pending, so the frame end has closed submissions. In
    // IdleFrameEndDoesNotSuspend the same call leaves them open.
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 0);

    std::atomic<bool> returned{false};
    Dcb next; // must outlive its execution
    next.Add(WriteDataPacket(&flag, 7));
    std::thread game{[&] {
        EXPECT_EQ(Submit(next), 0);
        returned = true;
    }};
    // Gives the thread time to reach Submit. A submission that did not block would normally have
    // set `returned` by now.
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    EXPECT_FALSE(returned.load());
    // The command processor reads the gate as guest memory, atomically.
    __atomic_store_n(&gate, 1u, __ATOMIC_RELEASE);
    // The join comes before the next ASSERT, which could leave the test early: destroying a
    // std::thread that is still joinable ends the program.
    game.join();
    EXPECT_TRUE(returned.load());
    ASSERT_TRUE(idle_interrupts.WaitForIdle());
    EXPECT_EQ(flag, 7u);
}

TEST_F(GnmSubmit, IdleFrameEndDoesNotSuspend) {
    // With the GPU already idle, a frame end has nothing to wait for, so the answer below is
    // expected at once, without polling.
    ASSERT_TRUE(Eventually([] { return liverpool->IsGpuIdle(); }));
    EXPECT_EQ(sceGnmSubmitDone(), 0);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
}

// ---- Compute queues ----

struct Ring {
    static constexpr u32 Dwords = 1024;
    // Mapping requires this alignment: the mapping test offers the base plus 0x80 and is refused.
    alignas(256) std::array<u32, Dwords> words{};
    // Starts nonzero so that a test can see the mapping call reset it to 0.
    u32 read_pointer = 0xFFFF;

    Ring() {
        // NOPs of 2 dwords everywhere, so any span boundary falls between packets.
        for (u32 i = 0; i < Dwords; i += 2) {
            words[i] = 0xC0001002;
            words[i + 1] = 0;
        }
    }
    // `at` must be even, and at + 5 must lie inside the ring. The packet's five dwords and the
    // one-dword NOP fill six, so the two-dword NOPs after them stay aligned: a packet at 10 ends
    // before 16.
    void Put(u32 at, const std::array<u32, 5>& packet) {
        std::copy(packet.begin(), packet.end(), words.begin() + at);
        words[at] |= 0x2;           // compute
        words[at + 5] = 0xFFFF1002; // an empty NOP: the next packet starts on the even grid
    }
    u64 Base() const {
        return reinterpret_cast<u64>(words.data());
    }
};

// Maps two queues over one ring, checks that a freed id is used again, then rings the doorbell
// with offsets that advance, repeat and wrap.
TEST_F(GnmSubmit, ComputeQueuesMapRingAndUnmap) {
    auto ring = std::make_unique<Ring>();
    volatile u32 a = 0, b = 0;
    ring->Put(10, WriteDataPacket(&a, 1));
    // Position 1010 lies beyond the offset 1000 rung below, so this packet runs only when the
    // offset wraps round to 20.
    ring->Put(1010, WriteDataPacket(&b, 2));

    const s32 first = sceGnmMapComputeQueue(0, 0, ring->Base(), Ring::Dwords, &ring->read_pointer);
    ASSERT_GE(first, 1);
    EXPECT_EQ(ring->read_pointer, 0u);
    const s32 second = sceGnmMapComputeQueue(1, 0, ring->Base(), Ring::Dwords, nullptr);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(sceGnmUnmapComputeQueue(first), 0);
    // The second queue is still mapped, yet the freed id comes back instead of a new one.
    EXPECT_EQ(sceGnmMapComputeQueue(0, 0, ring->Base(), Ring::Dwords, &ring->read_pointer), first);

    // The offset is the end of the new work, in dwords: this runs dwords 0 to 99, which include
    // the packet at 10.
    sceGnmDingDong(first, 100);
    ASSERT_TRUE(idle_interrupts.WaitForIdle());
    EXPECT_EQ(a, 1u);
    // Cleared while the queue is idle, so the 1 expected below must come from a second run of the
    // packet at 10.
    a = 0;
    sceGnmDingDong(first, 100); // the same offset submits nothing
    sceGnmDingDong(first, 1000);
    sceGnmDingDong(first, 20); // wraps: 1000-1023, then 0-19
    ASSERT_TRUE(idle_interrupts.WaitForIdle());
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(a, 1u);

    // Out of range and unmapped ids are refused without effect.
    sceGnmDingDong(57, 4);
    // This id is within the table's range of 1 to 56 but has no queue, unlike 57, which is outside
    // it.
    sceGnmDingDong(second + 1, 4);
    sceGnmDingDong(first, Ring::Dwords + 1);
    EXPECT_EQ(sceGnmUnmapComputeQueue(0), static_cast<s32>(0x80D17001));
    EXPECT_EQ(sceGnmUnmapComputeQueue(57), static_cast<s32>(0x80D17001));
    EXPECT_EQ(sceGnmUnmapComputeQueue(second), 0);
    EXPECT_EQ(sceGnmUnmapComputeQueue(second), static_cast<s32>(0x80D17001));
    // The table is shared by the whole program. The table-limit test expects ids from 1 upwards,
    // so nothing may stay mapped here.
    EXPECT_EQ(sceGnmUnmapComputeQueue(first), 0);
}

TEST_F(GnmSubmit, ComputeQueueMappingErrorsAndTableLimit) {
    auto ring = std::make_unique<Ring>();
    u32 read_pointer = 0;
    const u64 base = ring->Base();
    // Several arguments are wrong at once: the error returned shows that the pipe number is
    // checked ahead of the others.
    EXPECT_EQ(sceGnmMapComputeQueue(7, 8, base + 1, 0, nullptr), static_cast<s32>(0x80D17000));
    EXPECT_EQ(sceGnmMapComputeQueue(0, 8, base, 1024, &read_pointer), static_cast<s32>(0x80D17001));
    EXPECT_EQ(sceGnmMapComputeQueue(0, 0, base + 0x80, 1024, &read_pointer),
              static_cast<s32>(0x80D17003));
    EXPECT_EQ(sceGnmMapComputeQueue(0, 0, base, 0, &read_pointer), static_cast<s32>(0x80D17002));
    // 1000 is not a power of two, while the accepted size of 1024 is. It gives the same error as a
    // size of 0.
    EXPECT_EQ(sceGnmMapComputeQueue(0, 0, base, 1000, &read_pointer), static_cast<s32>(0x80D17002));
    EXPECT_EQ(
        sceGnmMapComputeQueue(0, 0, base, 1024,
                              reinterpret_cast<u32*>(reinterpret_cast<u8*>(&read_pointer) + 2)),
        static_cast<s32>(0x80D17004));
    EXPECT_EQ(sceGnmMapComputeQueueWithPriority(0, 0, base, 0, &read_pointer, 3),
              static_cast<s32>(0x80D17002));

    // 56 queues fit; the 57th is refused and changes nothing.
    std::vector<s32> ids;
    for (int i = 0; i < 56; ++i) {
        ids.push_back(sceGnmMapComputeQueue(0, 0, base, 1024, nullptr));
        // Ids are handed out in order starting at 1, which holds only if earlier tests unmapped
        // their queues.
        ASSERT_EQ(ids.back(), i + 1);
    }
    EXPECT_EQ(sceGnmMapComputeQueue(0, 0, base, 1024, nullptr), static_cast<s32>(0x80D17001));
    EXPECT_EQ(sceGnmUnmapComputeQueue(30), 0);
    // With the other 55 ids taken, 30 is the only one free. The id list therefore still matches
    // the table, and the loop below can unmap all of it.
    EXPECT_EQ(sceGnmMapComputeQueue(0, 0, base, 1024, nullptr), 30);
    for (s32 id : ids) {
        EXPECT_EQ(sceGnmUnmapComputeQueue(id), 0);
    }
}

// ---- GPU events ----

TEST_F(GnmSubmit, GpuEventsReachTheEventQueue) {
    using namespace Libraries::Kernel;
    s64 eq = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&eq, "gpu"), 0);
    int user_data = 0;
    EXPECT_EQ(sceGnmAddEqEvent(eq, 64, &user_data), 0);
    // A second event on the same queue. The interrupt below must still deliver exactly one event,
    // number 64.
    EXPECT_EQ(sceGnmAddEqEvent(eq, 9, nullptr), 0);
    EXPECT_EQ(sceGnmAddEqEvent(eq + 1000, 64, nullptr), static_cast<s32>(0x80020009));
    EXPECT_EQ(sceGnmAddEqEvent(eq, 65, nullptr), static_cast<s32>(0x80020016));

    auto* irq = Common::Singleton<Platform::IrqController>::Instance();
    irq->Signal(InterruptId::GfxEop);
    std::array<OrbisKernelEvent, 4> events{};
    int out = 0;
    u32 timeout = 100'000;
    ASSERT_EQ(sceKernelWaitEqueue(eq, events.data(), 4, &out, &timeout), 0);
    ASSERT_EQ(out, 1);
    EXPECT_EQ(events[0].ident, 64u);
    EXPECT_EQ(events[0].filter, OrbisKernelEvent::Filter::GraphicsCore);
    EXPECT_EQ(events[0].udata, &user_data);
    EXPECT_EQ(sceGnmGetEqEventType(&events[0]), 64u);

    // GpuIdle has a handler but never triggers the event.
    irq->Signal(InterruptId::GpuIdle);
    // A timeout of 0 polls without sleeping. Finding nothing also shows that the wait above
    // consumed event 64.
    u32 poll = 0;
    EXPECT_EQ(sceKernelWaitEqueue(eq, events.data(), 4, &out, &poll), static_cast<s32>(0x8002003C));

    EXPECT_EQ(sceGnmDeleteEqEvent(eq, 64), 0);
    // Event 3 was never added, yet deleting it succeeds; an unknown queue, as in the next call, is
    // an error.
    EXPECT_EQ(sceGnmDeleteEqEvent(eq, 3), 0);
    EXPECT_EQ(sceGnmDeleteEqEvent(eq + 1000, 3), static_cast<s32>(0x80020009));
    irq->Signal(InterruptId::GfxEop);
    EXPECT_EQ(sceKernelWaitEqueue(eq, events.data(), 4, &out, &poll), static_cast<s32>(0x8002003C));

    // A queue deleted with its GPU events still added is left alone.
    EXPECT_EQ(sceGnmAddEqEvent(eq, 2, nullptr), 0);
    EXPECT_EQ(sceKernelDeleteEqueue(eq), 0);
    // The signal comes after the deletion, so it is raised when the queue no longer exists. The
    // test passes if the call simply returns.
    irq->Signal(InterruptId::Compute2RelMem);
}

} // namespace
