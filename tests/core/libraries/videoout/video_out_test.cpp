// The console's video-out functions on a driver over a stand-in display
// host: argument checks and their error values, the records they fill, the
// event lists, end-of-pipe flips raised by hand, and the registration.
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/display_host.h"
#include "core/libraries/videoout/video_out.h"
#include "core/loader/symbols_resolver.h"
#include "core/platform.h"
#include "guest_memory.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "support/text_count.h"

namespace video_out_test {

using namespace Libraries::VideoOut;
namespace Error = VideoOutError;
using Libraries::Kernel::OrbisKernelEvent;

constexpr u64 GuestBase = StandinEngine::GuestBase + 0xA00'0000;
constexpr u64 GuestBytes = 1ull << 20;
constexpr u32 BufferSide = 64;
// Four bytes per pixel make 64 * 64 * 4 = 16384 bytes, so buffer 1 starts 0x4000 above GuestBase
// and the 1 MiB mapping has room for 64 buffers.
constexpr u64 BufferBytes = BufferSide * BufferSide * 4;

// Plain flips stay pending while host commands are held, unless the host
// runs them at once; frames are tokens.
class StandInHost final : public DisplayHost {
public:
    void AttachPort(VideoOutPort*) override {}
    void SendCommand(std::function<void()> command) override {
        // The command runs before the lock is taken: std::mutex is not recursive, so a command
        // that came back into PrepareFrame on this thread while it was held would deadlock.
        if (run_commands) {
            command();
            return;
        }
        std::scoped_lock lock{mutex};
        held.push_back(std::move(command));
    }
    u32 MaxImageDimension() override {
        return 4096;
    }
    void AddDisplayBuffer(const BufferAttributeGroup&, u64) override {}
    // Notes the address in call order, which is how the tests learn which buffers reached the host
    // and in what sequence.
    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup&, u64 address) override {
        std::scoped_lock lock{mutex};
        prepared.push_back(address);
        return Token();
    }
    // Blank frames leave no address behind, so Prepared() lists registered buffers alone.
    Vulkan::Frame* PrepareBlankFrame(bool) override {
        return Token();
    }
    void Present(Vulkan::Frame*, bool) override {}
    bool IsHDRSupported() override {
        return false;
    }
    void SetHDR(bool) override {}

    // Returns a copy made under the lock, so a test can compare it while other threads go on
    // preparing frames.
    std::vector<u64> Prepared() {
        std::scoped_lock lock{mutex};
        return prepared;
    }

    // Read without the mutex, so set it before a driver is built on this host and its threads can
    // send commands.
    bool run_commands = false;

private:
    // The pointer is merely non-null: it leads to an int, not to a frame, and must not be
    // dereferenced. Every frame gets the same one, so tokens cannot tell two frames apart.
    Vulkan::Frame* Token() {
        return reinterpret_cast<Vulkan::Frame*>(&token);
    }
    int token = 0;
    std::mutex mutex;
    std::vector<std::function<void()>> held; // never run: plain flips stay pending
    std::vector<u64> prepared;
};

// Each test starts with a new driver whose port is still closed, over a new host that holds its
// commands. The guest mapping is made once for the suite and shared by its tests.
class VideoOutFunctions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(StandinEngine::MapGuest(GuestBase, GuestBytes, true));
    }
    void SetUp() override {
        // The driver works on the fixture's own host object, so the tests can look at the host
        // while the driver uses it.
        SetDriver(std::make_unique<VideoOutDriver>(1920, 1080, host));
    }
    void TearDown() override {
        // The host is a member of the fixture and is destroyed after TearDown, so the driver built
        // on it has to go first.
        SetDriver(nullptr);
    }

    static void* Buffer(u32 index) {
        return reinterpret_cast<void*>(GuestBase + index * BufferBytes);
    }
    static BufferAttribute Attribute() {
        BufferAttribute attribute{};
        // Width, height and pitch are all 64 pixels, so rows have no padding and a buffer fills
        // exactly BufferBytes.
        sceVideoOutSetBufferAttribute(&attribute, PixelFormat::A8R8G8B8Srgb, 1, 0, BufferSide,
                                      BufferSide, BufferSide);
        return attribute;
    }
    // Opens the port and registers buffers 0 and 1.
    void OpenWithBuffers() {
        ASSERT_EQ(sceVideoOutOpen(0, 0, 0, nullptr), MainPortHandle);
        void* const addresses[] = {Buffer(0), Buffer(1)};
        const BufferAttribute attribute = Attribute();
        ASSERT_EQ(sceVideoOutRegisterBuffers(MainPortHandle, 0, addresses, 2, &attribute), 0);
    }
    // The port exists as soon as the driver does, so tests may read its fields without opening it,
    // as FlipRate does.
    static VideoOutPort& Port() {
        return *Driver()->GetPort(MainPortHandle);
    }
    static FlipStatus Status() {
        FlipStatus status{};
        EXPECT_EQ(sceVideoOutGetFlipStatus(MainPortHandle, &status), 0);
        return status;
    }

    StandInHost host;
};

TEST_F(VideoOutFunctions, OpenOnceWithBusZeroAndIndexZero) {
    // The two refused opens must not take the port: the plain open after them still gets handle 1.
    EXPECT_EQ(sceVideoOutOpen(0, 0, 1, nullptr), Error::InvalidValue);
    EXPECT_EQ(sceVideoOutOpen(0, 1, 0, nullptr), Error::InvalidValue);
    EXPECT_EQ(sceVideoOutOpen(0, 0, 0, nullptr), 1);
    // Capture starts after the successful open, so the text found can only come from the refused
    // one.
    ZyrnTest::StderrCapture capture;
    EXPECT_EQ(sceVideoOutOpen(0, 0, 0, nullptr), Error::ResourceBusy);
    EXPECT_NE(capture.Text().find("All available handles are open"), std::string::npos);
    // Closing gives the port back, and the next open returns the same handle 1.
    EXPECT_EQ(sceVideoOutClose(MainPortHandle), 0);
    EXPECT_EQ(sceVideoOutOpen(0, 0, 0, nullptr), 1);
}

// Registration, unregistration, attribute change and the resolution query
// need the open port of handle 1; the other functions only a handle naming it.
TEST_F(VideoOutFunctions, HandlesAndRecords) {
    void* const addresses[] = {Buffer(0)};
    const BufferAttribute attribute = Attribute();
    SceVideoOutResolutionStatus resolution{};
    // Handle 1 names the port that is not open yet and handle 2 names no port at all; both get the
    // same error.
    for (const s32 handle : {1, 2}) {
        EXPECT_EQ(sceVideoOutRegisterBuffers(handle, 0, addresses, 1, &attribute),
                  Error::InvalidHandle);
        EXPECT_EQ(sceVideoOutUnregisterBuffers(handle, 0), Error::InvalidHandle);
        EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(handle, 0, &attribute),
                  Error::InvalidHandle);
        EXPECT_EQ(sceVideoOutGetResolutionStatus(handle, &resolution), Error::InvalidHandle);
    }
    // The port is still closed here, yet the answer is InvalidAddress: null pointers are refused
    // before the handle is looked at.
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 0, nullptr, 1, &attribute), Error::InvalidAddress);
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 0, addresses, 1, nullptr), Error::InvalidAddress);

    u64 labels = 0;
    // A successful call returns the number of labels, not 0.
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(1, &labels), 16); // before open
    EXPECT_EQ(labels, reinterpret_cast<u64>(&Port().labels[0]));
    // The labels are 8 bytes each without gaps, so the last of the 16 lies 15 * 8 = 120 bytes
    // after the address handed out.
    EXPECT_EQ(reinterpret_cast<u64>(&Port().labels[15]), labels + 15 * 8);
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(2, &labels), Error::InvalidHandle);
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(1, nullptr), Error::InvalidAddress);

    ASSERT_EQ(sceVideoOutOpen(0, 0, 0, nullptr), 1);
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 0, addresses, 1, &attribute), 0);
    // From here the port is open, so a null pointer is the one thing wrong with this call.
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 0, nullptr), Error::InvalidAddress);
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 0, &attribute), 0);
    EXPECT_EQ(sceVideoOutGetResolutionStatus(1, nullptr), Error::InvalidAddress);
    EXPECT_EQ(sceVideoOutGetResolutionStatus(1, &resolution), 0);
    // The size is the one SetUp gave to the driver, 1920 by 1080.
    EXPECT_EQ(resolution.fullWidth, 1920u);
    EXPECT_EQ(resolution.paneHeight, 1080u);
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 0), 0);

    BufferAttribute filled;
    // The record starts as garbage so that a field the function fails to write, such as a reserved
    // one, would show up as 0xAB bytes instead of 0.
    std::memset(&filled, 0xAB, sizeof(filled));
    sceVideoOutSetBufferAttribute(&filled, PixelFormat::A2R10G10B10, 0, 0, 1280, 720, 1536);
    EXPECT_EQ(filled.pixelFormat, PixelFormat::A2R10G10B10);
    EXPECT_EQ(filled.width, 1280u);
    EXPECT_EQ(filled.pitchInPixel, 1536u);
    EXPECT_EQ(filled.option, 0u);
    EXPECT_EQ(filled.reserved0, 0u);
    EXPECT_EQ(filled.reserved1, 0u);
    sceVideoOutSetBufferAttribute(nullptr, PixelFormat::A2R10G10B10, 0, 0, 1, 1, 1); // no effect

    FlipStatus status{};
    SceVideoOutVblankStatus vblank{};
    // Both status queries tell a null record from a handle that names no port, each case having
    // just one bad argument.
    EXPECT_EQ(sceVideoOutGetFlipStatus(1, nullptr), Error::InvalidAddress);
    EXPECT_EQ(sceVideoOutGetFlipStatus(2, &status), Error::InvalidHandle);
    EXPECT_EQ(sceVideoOutGetVblankStatus(1, nullptr), Error::InvalidAddress);
    EXPECT_EQ(sceVideoOutGetVblankStatus(2, &vblank), Error::InvalidHandle);
    EXPECT_EQ(sceVideoOutWaitVblank(2), Error::InvalidHandle);
    EXPECT_EQ(sceVideoOutWaitVblank(1), 0); // the next tick comes
    EXPECT_EQ(sceVideoOutGetVblankStatus(1, &vblank), 0);
    // At least 1 rather than exactly 1: the vblank thread ticks by itself and may have counted
    // further before the status is read.
    EXPECT_GE(vblank.count, 1u);
}

TEST_F(VideoOutFunctions, SubmitFlipChecks) {
    OpenWithBuffers();
    struct Case {
        s32 handle;
        s32 index;
        s32 result;
    };
    // Index 16 is one past the last slot, -2 lies below the blank index -1, and 5 is within range
    // but has no buffer registered, since OpenWithBuffers fills slots 0 and 1.
    for (const Case c : {Case{2, 0, Error::InvalidHandle}, Case{1, 16, Error::InvalidIndex},
                         Case{1, -2, Error::InvalidIndex}, Case{1, 5, Error::InvalidIndex}}) {
        EXPECT_EQ(sceVideoOutSubmitFlip(c.handle, c.index, 1, 0), c.result) << c.index;
    }
    // A refused flip must not be counted, or the pending number would never return to zero.
    EXPECT_EQ(Status().flipPendingNum, 0);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 0), 0); // blank: no buffer needed
    ZyrnTest::StderrCapture capture;
    // Flip mode 2 is accepted all the same; it only leaves a line in the log.
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 2, 7), 0);
    EXPECT_NE(capture.Text().find("flipmode = 2"), std::string::npos) << capture.Text();
    // The blank flip and the mode 2 flip are both counted, because the host holds their commands.
    // The return value is either this count or an error.
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 2);
    EXPECT_EQ(sceVideoOutIsFlipPending(2), Error::InvalidHandle);
}

// Accepted while at most 16 are pending; the refusal is logged by the driver
// and by the function.
TEST_F(VideoOutFunctions, FullFlipQueue) {
    OpenWithBuffers();
    // The limit is checked against the flips already pending: the 17th submission finds 16 and
    // passes, while the one after the loop finds 17 and is refused.
    for (int i = 0; i < 17; ++i) {
        ASSERT_EQ(sceVideoOutSubmitFlip(1, i % 2, 1, i), 0) << i;
    }
    std::string log;
    {
        // The inner scope ends the capture before the blank flip below, so the log holds the lines
        // of the refused call alone.
        ZyrnTest::StderrCapture capture;
        EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 99), Error::FlipQueueFull);
        log = capture.Text();
    }
    EXPECT_EQ(ZyrnTest::CountOf(log, "Flip queue is full"), 2u) << log;
    // A blank flip gets in although 17 are pending. The count then reads 17 + 1 = 18, which also
    // shows that the refused flip added nothing.
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 0), 0);
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 18);
}

TEST_F(VideoOutFunctions, FlipRate) {
    EXPECT_EQ(sceVideoOutSetFlipRate(1, 2), 0);
    EXPECT_EQ(Port().flip_rate.load(), 2);
    EXPECT_EQ(sceVideoOutSetFlipRate(1, -1), Error::InvalidValue); // would divide by zero
    EXPECT_EQ(sceVideoOutSetFlipRate(2, 1), Error::InvalidHandle);
    // Neither refused call touched the rate set before them.
    EXPECT_EQ(Port().flip_rate.load(), 2);
    EXPECT_EQ(sceVideoOutSetFlipRate(1, 0), 0);
}

// Each GfxFlip raise runs the oldest armed flip, which the driver takes only
// when the GPU has set the buffer's label.
TEST_F(VideoOutFunctions, EndOfPipeFlipsRunInOrder) {
    OpenWithBuffers();
    // The controller is a process-wide singleton; signalling GfxFlip on it does by hand what the
    // GPU's interrupt would do.
    auto* irq = Common::Singleton<Platform::IrqController>::Instance();
    EXPECT_EQ(sceVideoOutSubmitEopFlip(2, 0, 0, 1, nullptr), Error::InvalidHandle);
    EXPECT_EQ(sceVideoOutSubmitEopFlip(1, 16, 0, 1, nullptr), Error::InvalidIndex);
    // Buffers are armed in the order 1, 0, 1, so running them by index instead of by age would
    // give a different list below.
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 1, 0, 10, nullptr), 0);
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 0, 0, 11, nullptr), 0);
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 1, 0, 12, nullptr), 0);
    EXPECT_TRUE(host.Prepared().empty()); // nothing before the GPU gets there

    // Plays the GPU's part by setting the labels of both buffers. The stores are atomic because
    // the labels are shared with the driver.
    std::atomic_ref{Port().labels[0]}.store(1);
    std::atomic_ref{Port().labels[1]}.store(1);
    // Two raises for three armed flips: the third has to stay armed until the raise further down.
    irq->Signal(Platform::InterruptId::GfxFlip);
    irq->Signal(Platform::InterruptId::GfxFlip);
    EXPECT_EQ(host.Prepared(), (std::vector<u64>{reinterpret_cast<u64>(Buffer(1)),
                                                 reinterpret_cast<u64>(Buffer(0))}));
    // The label was cleared meanwhile: the third flip is dropped with a line.
    std::atomic_ref{Port().labels[1]}.store(0);
    std::string log;
    {
        ZyrnTest::StderrCapture capture;
        irq->Signal(Platform::InterruptId::GfxFlip);
        log = capture.Text();
    }
    EXPECT_NE(log.find("End-of-pipe flip of buffer 1 dropped"), std::string::npos) << log;
    // The dropped flip reached no PrepareFrame call, so the list still has its two addresses.
    EXPECT_EQ(host.Prepared().size(), 2u);
}

TEST_F(VideoOutFunctions, EventIdsAndData) {
    struct Case {
        u64 ident;
        s16 filter;
        s32 id;
    };
    // The upper bits set in two of the identifiers are ignored: 0x7'0006 gives 0 just as 6 does,
    // and 0xFFFF'0000'0007 gives 1 just as 7 does. Identifier 8 is unknown, and 6 is refused when
    // the filter is not -13.
    const Case cases[] = {
        {6, -13, 0},     {7, -13, 1},      {81, -13, 8},   {88, -13, 12},
        {89, -13, 2},    {99, -13, 1},     {0x7'0006, -13, 0}, {0xFFFF'0000'0007ull, -13, 1},
        {8, -13, Error::InvalidEvent},     {6, -12, Error::InvalidEvent},
    };
    for (const Case& c : cases) {
        const OrbisKernelEvent event{c.ident, c.filter, 0, 0, 0, nullptr};
        EXPECT_EQ(sceVideoOutGetEventId(&event), c.id) << std::hex << c.ident;
    }
    EXPECT_EQ(sceVideoOutGetEventId(nullptr), Error::InvalidAddress);

    // A flip with argument 5, as the queue keeps it: its own bits below 16.
    const OrbisKernelEvent flip{6, -13, 0, 0, (5ull << 16) | 0x3ABC, nullptr};
    // Starts at -1 so that a call which returned 0 without writing would be noticed.
    s64 data = -1;
    EXPECT_EQ(sceVideoOutGetEventData(&flip, &data), 0);
    // The argument sits above bit 16: ((5 << 16) | 0x3ABC) >> 16 is 5, and the low bits fall away.
    EXPECT_EQ(data, 5);
    const OrbisKernelEvent negative{6, -13, 0, 0, ~0ull, nullptr};
    EXPECT_EQ(sceVideoOutGetEventData(&negative, &data), 0);
    EXPECT_EQ(data, 0xFFFF'FFFF'FFFFll); // shifted as an unsigned value
    EXPECT_EQ(sceVideoOutGetEventData(&flip, nullptr), Error::InvalidAddress);
    EXPECT_EQ(sceVideoOutGetEventData(nullptr, &data), Error::InvalidAddress);
    // Identifier 6 is valid by itself, so the refusals below come from the filter -11.
    const OrbisKernelEvent other{6, -11, 0, 0, 0, nullptr};
    EXPECT_EQ(sceVideoOutGetEventData(&other, &data), Error::InvalidEvent);
    EXPECT_EQ(sceVideoOutGetEventCount(&flip), 0);
    EXPECT_EQ(sceVideoOutGetEventCount(&other), Error::InvalidEvent);
    EXPECT_EQ(sceVideoOutGetEventCount(nullptr), Error::InvalidAddress);
}

// A queue added twice and deleted once stays once in the list; deleting one
// never added changes nothing.
TEST_F(VideoOutFunctions, EventLists) {
    s64 queue = 0;
    s64 other = 0;
    ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&queue, "video out"), 0);
    ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&other, "other"), 0);
    // Copies both lists while holding the lock that guards them, so the comparisons can run after
    // it is released.
    const auto lists = [&] {
        std::scoped_lock lock{Port().label_mutex};
        return std::pair{Port().flip_queues, Port().vblank_queues};
    };
    EXPECT_EQ(sceVideoOutAddFlipEvent(queue, 2, nullptr), Error::InvalidHandle);
    // The shifted number names no queue, while handle 1 is good, so the error concerns the queue.
    EXPECT_EQ(sceVideoOutAddFlipEvent(queue + 0x10000, 1, nullptr), Error::InvalidEventQueue);
    EXPECT_EQ(sceVideoOutAddFlipEvent(queue, 1, nullptr), 0);
    EXPECT_EQ(sceVideoOutAddFlipEvent(queue, 1, nullptr), 0);
    EXPECT_EQ(sceVideoOutAddVblankEvent(queue, 1, nullptr), 0);
    // 6 with filter -13 is the flip event, the pair that EventIdsAndData maps to id 0.
    EXPECT_TRUE(Libraries::Kernel::GetEqueue(queue)->EventExists(6, -13));
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(queue, 1), 0);
    EXPECT_EQ(lists().first, std::vector<s64>{queue});
    // The first deletion takes the event off the queue itself, even though one of the two list
    // entries remains.
    EXPECT_FALSE(Libraries::Kernel::GetEqueue(queue)->EventExists(6, -13));
    // This queue was never added, yet deleting from it returns 0 and the list keeps its entry.
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(other, 1), 0);
    EXPECT_EQ(lists().first, std::vector<s64>{queue});
    EXPECT_EQ(sceVideoOutDeleteVblankEvent(queue, 2), Error::InvalidHandle);
    EXPECT_EQ(sceVideoOutDeleteVblankEvent(queue + 0x10000, 1), Error::InvalidEventQueue);
    // The vblank event was added once, so a single deletion empties its list.
    EXPECT_EQ(sceVideoOutDeleteVblankEvent(queue, 1), 0);
    EXPECT_TRUE(lists().second.empty());
    Libraries::Kernel::sceKernelDeleteEqueue(queue);
    Libraries::Kernel::sceKernelDeleteEqueue(other);
}

// Vblank events are added and deleted while the vblank thread raises them on
// every tick: the list changes under the lock it walks it with.
TEST_F(VideoOutFunctions, EventListChangesWhileTicking) {
    s64 queue = 0;
    ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&queue, "ticks"), 0);
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(sceVideoOutAddVblankEvent(queue, 1, nullptr), 0);
        }
        // Waiting for a tick with 50 entries in the list makes sure the vblank thread walks it
        // between the additions and the deletions.
        ASSERT_EQ(sceVideoOutWaitVblank(1), 0);
        // As many deletions as additions, so every round starts with no entries for the queue and
        // none is left when the queue is deleted.
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(sceVideoOutDeleteVblankEvent(queue, 1), 0);
        }
    }
    Libraries::Kernel::sceKernelDeleteEqueue(queue);
}

TEST_F(VideoOutFunctions, Gamma) {
    struct Case {
        f32 gamma;
        s32 result;
    };
    // Both ends, 0.1 and 2.0, are allowed. NaN compares false with everything, so a check of the
    // form "below 0.1 or above 2.0" would let it through.
    for (const Case c : {Case{0.1f, 0}, Case{2.0f, 0}, Case{1.0f, 0},
                         Case{0.09f, Error::InvalidValue}, Case{2.01f, Error::InvalidValue},
                         Case{std::numeric_limits<f32>::quiet_NaN(), Error::InvalidValue}}) {
        // Starts at 0.5, a value no case sets, so a refused call can be seen to leave the field
        // alone.
        SceVideoOutColorSettings settings{0.5f};
        EXPECT_EQ(sceVideoOutColorSettingsSetGamma(&settings, c.gamma), c.result) << c.gamma;
        EXPECT_EQ(settings.gamma, c.result == 0 ? c.gamma : 0.5f);
    }
    EXPECT_EQ(sceVideoOutColorSettingsSetGamma(nullptr, 1.0f), Error::InvalidAddress);
    // Built directly and not through the setter, so the NaN reaches sceVideoOutAdjustColor, which
    // has to check the range itself.
    const SceVideoOutColorSettings nan{std::numeric_limits<f32>::quiet_NaN()};
    const SceVideoOutColorSettings one{1.0f};
    EXPECT_EQ(sceVideoOutAdjustColor(1, nullptr), Error::InvalidAddress);
    EXPECT_EQ(sceVideoOutAdjustColor(2, &one), Error::InvalidHandle);
    EXPECT_EQ(sceVideoOutAdjustColor(1, &nan), Error::InvalidValue);
    EXPECT_EQ(sceVideoOutAdjustColor(1, &one), 0);
}

TEST_F(VideoOutFunctions, OutputModeAndCapability) {
    // This object is shared by the whole process and outlives the test, which is why the
    // attributes are put back to 0 at the end.
    auto* game = Common::Singleton<Common::ElfInfo>::Instance();
    game->initialized = true;
    std::array<u8, 32> record{};
    // The array is 8 bytes longer than the 24-byte record, and the 0x11 filling shows a write past
    // the given size at record[24].
    record.fill(0x11);
    auto* mode = reinterpret_cast<Mode*>(record.data());
    sceVideoOutModeSetAny_(mode, 3); // too small for its size: untouched
    EXPECT_EQ(record[0], 0x11);
    sceVideoOutModeSetAny_(mode, 24);
    // The record's first four bytes hold its size; the remaining bytes up to that size become
    // 0xFF.
    u32 size = 0;
    std::memcpy(&size, record.data(), sizeof(size));
    EXPECT_EQ(size, 24u);
    for (std::size_t i = 4; i < 24; ++i) {
        EXPECT_EQ(record[i], 0xFF) << i;
    }
    EXPECT_EQ(record[24], 0x11);
    sceVideoOutModeSetAny_(nullptr, 24); // no effect

    std::array<u8, 24> hdr{};
    // Zero everywhere but in the output byte, which is enough for an HDR request to be accepted.
    hdr[ModeOutputOffset] = ModeOutputHdr;
    const auto* hdr_mode = reinterpret_cast<const Mode*>(hdr.data());
    std::array<u8, 24> bad{};
    const auto* bad_mode = reinterpret_cast<const Mode*>(bad.data());
    // Each refused call differs in one argument from the default request accepted further down, so
    // each error has one possible cause.
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(2, 0, mode, nullptr, 0, 0), Error::InvalidHandle);
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 1, mode, nullptr, 0, 0), Error::InvalidValue);
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, nullptr, nullptr, 0, 0),
              Error::InvalidAddress);
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, bad_mode, nullptr, 0, 0), Error::InvalidValue);

    game->psf_attributes = 0; // not an HDR title: the request changes nothing
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, hdr_mode, nullptr, 0, 0), 0);
    EXPECT_FALSE(Port().hdr_requested.load());
    // Bit 29 is what marks an HDR title: with it set, the very same request is now recorded.
    game->psf_attributes = 1u << 29;
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, hdr_mode, nullptr, 0, 0), 0);
    EXPECT_TRUE(Port().hdr_requested.load());
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, mode, nullptr, 0, 0), 0); // the default
    // Asking for the default mode also withdraws an earlier HDR request.
    EXPECT_FALSE(Port().hdr_requested.load());

    // No presenter, so no HDR display: 0 even for an HDR title.
    SceVideoOutDeviceCapabilityInfo info{~0ull};
    // Handle 7 names no port and is accepted all the same. The capability began with all bits set,
    // so the 0 was really written.
    EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(7, &info), 0);
    EXPECT_EQ(info.capability, 0u);
    EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(1, nullptr), Error::InvalidAddress);
    EXPECT_EQ(sceVideoOutSetWindowModeMargins(1, 2, 3), 0);
    game->psf_attributes = 0;
}

// With frame statistics on, the vblank thread records every flip it
// performs: a frame of more than 40 ms after the first is reported.
TEST(VideoOutStatsChild, Run) {
    ZYRN_CHILD_ONLY();
    StandInHost host;
    // Without this the commands would be held, the flips would stay pending and the loop in
    // flip_and_wait would not end.
    host.run_commands = true;
    SetDriver(std::make_unique<VideoOutDriver>(1920, 1080, host));
    ASSERT_EQ(sceVideoOutOpen(0, 0, 0, nullptr), 1);
    // Submits a blank flip, which needs no registered buffer, then waits tick by tick until
    // nothing is pending, so the flip has been performed on return.
    const auto flip_and_wait = [](s64 arg) {
        ASSERT_EQ(sceVideoOutSubmitFlip(1, -1, 1, arg), 0);
        while (sceVideoOutIsFlipPending(1) != 0) {
            ASSERT_EQ(sceVideoOutWaitVblank(1), 0);
        }
    };
    flip_and_wait(1);
    // 60 ms is well over the 40 ms limit. The first flip has no earlier one to be measured from,
    // so the pair gives exactly one report.
    std::this_thread::sleep_for(std::chrono::milliseconds{60});
    flip_and_wait(2);
    // The host is a local of this test, so the driver must let go of it before the process ends.
    SetDriver(nullptr);
    std::fflush(stdout);
    // _Exit runs no destructors and flushes no streams, hence the fflush before it. The exit code
    // carries the test's result to the parent.
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(VideoOutStats, FlipsAreRecordedWhenSwitchedOn) {
    const auto on =
        ZyrnTest::RunTestInChild("VideoOutStatsChild.Run", {{"ZYRN_FRAME_STATS", "y"}});
    EXPECT_EQ(on.exit_code, 0) << on.output;
    EXPECT_EQ(ZyrnTest::CountOf(on.output, "Stall: "), 1u) << on.output;
    // The same child with the same long frame, but no value for the switch: this shows that the
    // report depends on the switch and not on the delay alone.
    const auto off =
        ZyrnTest::RunTestInChild("VideoOutStatsChild.Run", {{"ZYRN_FRAME_STATS", std::nullopt}});
    EXPECT_EQ(off.exit_code, 0) << off.output;
    EXPECT_EQ(ZyrnTest::CountOf(off.output, "Stall: "), 0u) << off.output;
}

// Registration in a process of its own: the driver takes the game-side
// resolution from the environment, and the 30 identifiers follow one
// another under "libSceVideoOut", three functions under two each.
TEST(VideoOutRegistrationChild, Run) {
    ZYRN_CHILD_ONLY();
    // The symbol list belongs to the process and may already have entries, so the checks count
    // from this position.
    const std::size_t before = Core::Loader::Symbols().size();
    Core::Loader::SymbolsResolver resolver;
    RegisterLib(&resolver);
    const auto& symbols = Core::Loader::Symbols();
    ASSERT_EQ(symbols.size(), before + 30);
    for (std::size_t i = before; i < symbols.size(); ++i) {
        EXPECT_EQ(symbols[i].library, "libSceVideoOut");
        EXPECT_EQ(symbols[i].module, "libSceVideoOut");
        EXPECT_NE(symbols[i].address, 0u);
    }
    // The first and last identifiers pin the order of registration at both ends.
    EXPECT_EQ(symbols[before].nid, "SbU3dwp80lQ");
    EXPECT_EQ(symbols[before + 29].nid, "IOdgHlCGU-k");
    EXPECT_EQ(Core::Loader::Resolve("Up36PTk687E"), reinterpret_cast<u64>(sceVideoOutOpen));
    // These three pairs resolve to one address each, so the 30 identifiers stand for 27 functions.
    EXPECT_EQ(Core::Loader::Resolve("6kPnj51T62Y"), Core::Loader::Resolve("8XGijEoThE0"));
    EXPECT_EQ(Core::Loader::Resolve("Xru92wHJRmg"), Core::Loader::Resolve("Ek+VR4lcJQI"));
    EXPECT_EQ(Core::Loader::Resolve("1FZBKy8HeNU"), Core::Loader::Resolve("d1AjT2uZJn0"));
    // This test sets no driver itself, so the open works on the one that RegisterLib put in place.
    ASSERT_EQ(sceVideoOutOpen(0, 0, 0, nullptr), 1);
    SceVideoOutResolutionStatus resolution{};
    ASSERT_EQ(sceVideoOutGetResolutionStatus(1, &resolution), 0);
    // 1280 by 720 comes from the variables the parent test passes, not from the 1920 by 1080 that
    // the fixture uses.
    EXPECT_EQ(resolution.fullWidth, 1280u);
    EXPECT_EQ(resolution.fullHeight, 720u);
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(VideoOutRegistration, GameSideResolutionAndIdentifiers) {
    const auto result = ZyrnTest::RunTestInChild(
        "VideoOutRegistrationChild.Run",
        {{"ZYRN_INTERNAL_WIDTH", "1280"}, {"ZYRN_INTERNAL_HEIGHT", "720"}});
    // Failures inside the child do not reach this process as test results, so its exit code is
    // checked and its output is shown with it.
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

} // namespace video_out_test
