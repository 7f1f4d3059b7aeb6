// The video-out driver on a stand-in display host: frames are tokens, and a
// stand-in command processor runs the plain flips' host commands on its own
// thread. Checks registration, the flip queue and its bound, the port's
// life cycle, events and labels, frame pacing and the two threads.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/display_host.h"
#include "core/libraries/videoout/driver.h"
#include "guest_memory.h"
#include "shim/zyrn_settings.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace driver_test {

using namespace Libraries::VideoOut;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr u64 GuestBase = StandinEngine::GuestBase + 0x900'0000;
constexpr u64 GuestBytes = 1ull << 20;
constexpr u32 BufferSide = 64; // 64 x 64 pixels, 16 KiB
constexpr u64 BufferBytes = BufferSide * BufferSide * 4;

// A flip's present: what it showed, and where and when it ran.
struct Shown {
    Vulkan::Frame* frame;
    std::string thread;
    u64 vblank_count; // of the port, when the job ran
    Clock::time_point time;
};

class FakeHost final : public DisplayHost {
public:
    FakeHost() : processor{[this](std::stop_token token) { RunCommands(token); }} {}

    void AttachPort(VideoOutPort* port_) override {
        attached = port_;
    }
    void SendCommand(std::function<void()> command) override {
        {
            std::scoped_lock lock{mutex};
            commands.push_back(std::move(command));
        }
        cv.notify_all();
    }
    u32 MaxImageDimension() override {
        return 4096;
    }
    void AddDisplayBuffer(const BufferAttributeGroup&, u64 address) override {
        std::scoped_lock lock{mutex};
        display_buffers.push_back(address);
    }
    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup& group, u64 address) override {
        std::scoped_lock lock{mutex};
        prepared.push_back({address, group.attribute.width, NewToken()});
        return prepared.back().frame;
    }
    Vulkan::Frame* PrepareBlankFrame(bool present_thread) override {
        std::scoped_lock lock{mutex};
        // The vblank thread's own blank frames are not flips.
        Vulkan::Frame* const frame = NewToken();
        if (!present_thread) {
            prepared.push_back({0, 0, frame});
        }
        return frame;
    }
    void Present(Vulkan::Frame* frame, bool) override {
        std::unique_lock lock{mutex};
        cv.wait(lock, [this] { return !present_gate_closed; });
        // Blank frames the vblank thread draws while the port is closed (its
        // ticks running late) are not flips: counting them would mistake
        // them for the flips a test waits for.
        if (std::ranges::find(prepared, frame, &Prepared::frame) == prepared.end()) {
            return;
        }
        u64 count = 0;
        if (VideoOutPort* const counted = port.load()) {
            std::scoped_lock label_lock{counted->label_mutex};
            count = counted->vblank_status.count;
        }
        shown.push_back({frame, Common::GetCurrentThreadName(), count, Clock::now()});
        cv.notify_all();
    }
    bool IsHDRSupported() override {
        return false;
    }
    void SetHDR(bool) override {}

    // Holds host commands (flips stay pending) or present jobs until opened.
    void HoldCommands(bool hold) {
        std::scoped_lock lock{mutex};
        commands_held = hold;
        cv.notify_all();
    }
    void HoldPresents(bool hold) {
        std::scoped_lock lock{mutex};
        present_gate_closed = hold;
        cv.notify_all();
    }
    bool WaitForShown(std::size_t count) {
        std::unique_lock lock{mutex};
        return cv.wait_for(lock, 10s, [&] { return shown.size() >= count; });
    }
    std::vector<Shown> ShownFrames() {
        std::scoped_lock lock{mutex};
        return shown;
    }

    // Frames prepared for flips.
    struct Prepared {
        u64 address; // 0 for a blank frame
        u32 width;
        Vulkan::Frame* frame;
    };
    // Read by Present for the vblank count; set once the driver's threads run.
    std::atomic<VideoOutPort*> port{nullptr};
    std::atomic<VideoOutPort*> attached{nullptr};
    std::mutex mutex;
    std::vector<u64> display_buffers;
    std::vector<Prepared> prepared;

private:
    Vulkan::Frame* NewToken() {
        tokens.push_back(std::make_unique<int>(0));
        return reinterpret_cast<Vulkan::Frame*>(tokens.back().get());
    }
    void RunCommands(std::stop_token token) {
        std::unique_lock lock{mutex};
        while (true) {
            cv.wait(lock, token, [this] { return !commands_held && !commands.empty(); });
            if (token.stop_requested()) {
                return;
            }
            auto command = std::move(commands.front());
            commands.pop_front();
            lock.unlock();
            command();
            lock.lock();
        }
    }

    std::condition_variable_any cv;
    std::deque<std::function<void()>> commands;
    bool commands_held = false;
    bool present_gate_closed = false;
    std::vector<Shown> shown;
    std::vector<std::unique_ptr<int>> tokens;
    std::jthread processor; // last: stops before the rest goes
};

BufferAttribute Attribute(u32 width = BufferSide, u32 height = BufferSide,
                          u32 pitch = BufferSide) {
    return {PixelFormat::A8R8G8B8Srgb, TilingMode::Linear, 0, width, height, pitch, 0, 0, 0};
}

void* BufferAddress(u64 slot) {
    return reinterpret_cast<void*>(GuestBase + slot * BufferBytes);
}

class VideoOutDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StandinEngine::MapGuest(GuestBase, GuestBytes, true));
        ZyrnSettings::Get()->fps_limit = 0;
        unsetenv("ZYRN_PRESENT_THREAD");
    }
    void TearDown() override {
        driver.reset();
        ZyrnSettings::Get()->fps_limit = 0;
        unsetenv("ZYRN_PRESENT_THREAD");
        StandinEngine::UnmapAllGuest();
    }
    void Start() {
        driver = std::make_unique<VideoOutDriver>(1920, 1080, host);
        port = driver->GetPort(MainPortHandle);
        host.port = port;
    }
    s32 Register(s32 start, s32 count, BufferAttribute attribute = Attribute()) {
        std::array<void*, MaxDisplayBuffers> addresses{};
        for (s32 i = 0; i < count && start + i < MaxDisplayBuffers; ++i) {
            addresses[i] = BufferAddress(start + i);
        }
        return driver->RegisterBuffers(port, start, addresses.data(), count, &attribute);
    }
    FlipStatus Status() {
        std::scoped_lock lock{port->status_mutex};
        return port->flip_status;
    }
    bool WaitForFlips(u64 count) {
        const auto deadline = Clock::now() + 10s;
        while (Status().count < count) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // The port's label words are written by other threads through atomic_ref.
    u64 Label(s32 index) {
        return std::atomic_ref{port->labels[index]}.load(std::memory_order_acquire);
    }
    bool WaitForLabelRelease(s32 index) {
        std::unique_lock lock{port->label_mutex};
        return port->label_cv.wait_for(lock, 10s, [&] { return Label(index) == 0; });
    }

    FakeHost host;
    std::unique_ptr<VideoOutDriver> driver;
    VideoOutPort* port = nullptr;
};

TEST_F(VideoOutDriverTest, RegistrationChecksComeInOrder) {
    Start();
    struct Case {
        const char* name;
        s32 start;
        s32 count;
        std::function<void(BufferAttribute&)> change;
        s32 expected;
        const char* line; // expected in the log, or null for none
    };
    const auto none = [](BufferAttribute&) {};
    const std::vector<Case> cases = {
        {"too many", 10, 7, none, VideoOutError::InvalidValue,
         "Attempted to register too many buffers startIndex = 10, bufferNum = 7"},
        {"negative count", 0, -1, none, VideoOutError::InvalidValue, "too many buffers"},
        {"reserved", 0, 1, [](auto& a) { a.reserved1 = 1; }, VideoOutError::InvalidValue,
         "Invalid reserved members"},
        {"aspect", 0, 1, [](auto& a) { a.aspectRatio = 1; }, VideoOutError::InvalidAspectRatio,
         "Invalid aspect ratio = 1"},
        {"pitch one less", 0, 1, [](auto& a) { a.pitchInPixel = a.width - 1; },
         VideoOutError::InvalidPitch, "Buffer width 64 is larger than pitch 63"},
        {"tiling", 0, 1, [](auto& a) { a.tilingMode = static_cast<TilingMode>(2); },
         VideoOutError::InvalidTilingMode, "Invalid tilingMode = 2"},
        {"half float", 0, 1, [](auto& a) { a.pixelFormat = PixelFormat::A16R16G16B16Float; },
         VideoOutError::InvalidValue, "Unsupported pixel format A16R16G16B16Float"},
        {"made-up format", 0, 1, [](auto& a) { a.pixelFormat = static_cast<PixelFormat>(7); },
         VideoOutError::InvalidValue, "Unsupported pixel format Unknown (0x7)"},
        {"zero width", 0, 1, [](auto& a) { a.width = 0; }, VideoOutError::InvalidValue,
         "Invalid buffer size 0x64"},
        {"zero height", 0, 1, [](auto& a) { a.height = 0; }, VideoOutError::InvalidValue,
         "Invalid buffer size 64x0"},
        {"too wide", 0, 1, [](auto& a) { a.width = a.pitchInPixel = 4097; },
         VideoOutError::InvalidValue, "Invalid buffer size 4097x64"},
        // A 64 x 4096 buffer is a megabyte: from slot 15 on it runs past the mapping.
        {"past guest memory", 15, 1, [](auto& a) { a.height = 4096; },
         VideoOutError::InvalidAddress, "is not guest memory"},
    };
    for (const Case& c : cases) {
        BufferAttribute attribute = Attribute();
        c.change(attribute);
        ZyrnTest::StderrCapture log;
        EXPECT_EQ(Register(c.start, c.count, attribute), c.expected) << c.name;
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.name << ": " << log.Text();
    }
    // Refusals left every group free; an equal pitch is taken.
    EXPECT_EQ(Register(0, 2), 0);
    {
        // Overlapping slot 1: refused without a line, and the group stays free.
        ZyrnTest::StderrCapture log;
        EXPECT_EQ(Register(1, 2), VideoOutError::SlotOccupied);
        EXPECT_EQ(log.Text(), "");
    }
    EXPECT_EQ(Register(16, 0), 1); // no slot, but a group
    EXPECT_EQ(Register(2, 1), 2);
    EXPECT_EQ(Register(3, 1), 3);
    // All groups used wins over the bad range.
    EXPECT_EQ(Register(10, 7), VideoOutError::NoEmptySlot);
}

TEST_F(VideoOutDriverTest, AddressChecksCoverTheTiledPitch) {
    Start();
    // Linear, pitch 64: 16 KiB, the last 16 KiB of the mapping. Tiled, the
    // pitch rounds to 128 and the buffer would run past it.
    const u64 last = GuestBytes / BufferBytes - 1;
    void* addresses[] = {BufferAddress(last)};
    BufferAttribute attribute = Attribute();
    attribute.tilingMode = TilingMode::Tile;
    EXPECT_EQ(driver->RegisterBuffers(port, 0, addresses, 1, &attribute),
              VideoOutError::InvalidAddress);
    void* null_address[] = {nullptr};
    attribute.tilingMode = TilingMode::Linear;
    EXPECT_EQ(driver->RegisterBuffers(port, 0, null_address, 1, &attribute),
              VideoOutError::InvalidAddress);
    EXPECT_EQ(driver->RegisterBuffers(port, 0, addresses, 1, &attribute), 0);
    // Growing the group's buffers past the mapping is refused too.
    BufferAttribute taller = Attribute(BufferSide, 2 * BufferSide);
    EXPECT_EQ(driver->ChangeBufferAttribute(port, 0, &taller), VideoOutError::InvalidAddress);
}

TEST_F(VideoOutDriverTest, RegistrationClearsLabelsAndReachesTheHost) {
    Start();
    port->labels.fill(5);
    ASSERT_EQ(Register(2, 3), 0);
    EXPECT_EQ(port->labels[1], 5u);
    EXPECT_EQ(port->labels[2], 0u);
    EXPECT_EQ(port->labels[4], 0u);
    EXPECT_EQ(port->labels[5], 5u);
    std::scoped_lock lock{host.mutex};
    EXPECT_EQ(host.display_buffers, (std::vector<u64>{reinterpret_cast<u64>(BufferAddress(2)),
                                                      reinterpret_cast<u64>(BufferAddress(3)),
                                                      reinterpret_cast<u64>(BufferAddress(4))}));
}

TEST_F(VideoOutDriverTest, UnregisterFreesSlotsAndAttributeChangesReachFlips) {
    Start();
    ASSERT_EQ(Register(0, 2), 0);
    ASSERT_EQ(Register(2, 2), 1);
    for (const s32 bad : {-1, 2, 4}) {
        EXPECT_EQ(driver->UnregisterBuffers(port, bad), VideoOutError::InvalidValue) << bad;
        const BufferAttribute attribute = Attribute();
        EXPECT_EQ(driver->ChangeBufferAttribute(port, bad, &attribute),
                  VideoOutError::InvalidValue)
            << bad;
    }
    EXPECT_EQ(driver->UnregisterBuffers(port, 0), 0);
    EXPECT_EQ(port->slots[0].group_index, -1);
    EXPECT_EQ(port->slots[2].group_index, 1);
    // The freed slots go into the first free group, which is 0 again.
    EXPECT_EQ(Register(0, 2), 0);

    const BufferAttribute narrower = Attribute(32, BufferSide, 32);
    EXPECT_EQ(driver->ChangeBufferAttribute(port, 1, &narrower), 0);
    ASSERT_TRUE(driver->SubmitFlip(port, 3, 0, false));
    ASSERT_TRUE(WaitForFlips(1));
    std::scoped_lock lock{host.mutex};
    ASSERT_EQ(host.prepared.size(), 1u);
    EXPECT_EQ(host.prepared[0].address, reinterpret_cast<u64>(BufferAddress(3)));
    EXPECT_EQ(host.prepared[0].width, 32u);
}

TEST_F(VideoOutDriverTest, SeventeenPendingRefuseBufferFlipsButNotBlankOnes) {
    Start();
    ASSERT_EQ(Register(0, 1), 0);
    host.HoldCommands(true); // plain flips stay pending
    for (int i = 0; i < 17; ++i) {
        ASSERT_TRUE(driver->SubmitFlip(port, 0, i, false)) << i;
    }
    {
        ZyrnTest::StderrCapture log;
        EXPECT_FALSE(driver->SubmitFlip(port, 0, 17, false));
        EXPECT_NE(log.Text().find("Flip queue is full"), std::string::npos);
    }
    EXPECT_EQ(Status().flipPendingNum, 17);
    EXPECT_TRUE(driver->SubmitFlip(port, -1, 18, false));
    EXPECT_EQ(Status().flipPendingNum, 18);
    host.HoldCommands(false);
    ASSERT_TRUE(WaitForFlips(18));
    const FlipStatus status = Status();
    EXPECT_EQ(status.flipPendingNum, 0);
    EXPECT_EQ(status.flipArg, 18);
    EXPECT_EQ(status.currentBuffer, -1);
}

TEST_F(VideoOutDriverTest, FlipsOfUngroupedSlotsShowBlankFramesAndStayCounted) {
    Start();
    // An end-of-pipe flip of a slot never registered, prepared on this thread.
    ZyrnTest::StderrCapture log;
    ASSERT_TRUE(driver->SubmitFlip(port, 4, 9, true));
    EXPECT_EQ(Status().gcQueueNum, 1);
    ASSERT_TRUE(WaitForFlips(1));
    EXPECT_NE(log.Text().find("Flip of buffer 4 without a registered group"), std::string::npos);
    const FlipStatus status = Status();
    EXPECT_EQ(status.gcQueueNum, 0);
    EXPECT_EQ(status.flipPendingNum, 0);
    EXPECT_EQ(status.currentBuffer, 4);
    std::scoped_lock lock{host.mutex};
    ASSERT_EQ(host.prepared.size(), 1u);
    EXPECT_EQ(host.prepared[0].address, 0u);
}

TEST_F(VideoOutDriverTest, CloseResetsThePortForTheNextOpen) {
    Start();
    EXPECT_EQ(driver->Open(nullptr), MainPortHandle);
    EXPECT_EQ(host.attached.load(), port);
    EXPECT_EQ(driver->Open(nullptr), VideoOutError::ResourceBusy);

    s64 queue_handle = 0;
    ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&queue_handle, "flips"), 0);
    const auto queue = Libraries::Kernel::GetEqueue(queue_handle);
    Libraries::Kernel::EqueueEvent event{};
    event.event.ident = FlipEventId;
    event.event.filter = Libraries::Kernel::OrbisKernelEvent::VideoOut;
    event.event.flags = 1;
    queue->AddEvent(event);
    {
        std::scoped_lock lock{port->label_mutex};
        port->flip_queues.push_back(queue_handle);
    }

    ASSERT_EQ(Register(0, 2), 0);
    port->flip_rate = 1;
    port->hdr_requested = true;
    ASSERT_TRUE(driver->SubmitFlip(port, 1, 3, false));
    ASSERT_TRUE(WaitForFlips(1));
    port->labels[0] = 1;

    driver->Close(MainPortHandle);
    EXPECT_FALSE(queue->EventExists(FlipEventId, Libraries::Kernel::OrbisKernelEvent::VideoOut));
    EXPECT_EQ(driver->Open(nullptr), MainPortHandle);
    const FlipStatus status = Status();
    EXPECT_EQ(status.count, 0u);
    EXPECT_EQ(status.flipArg, -1);
    EXPECT_EQ(status.currentBuffer, -1);
    EXPECT_EQ(port->flip_rate.load(), 0);
    EXPECT_TRUE(port->hdr_requested.load()); // kept, as the resolution is
    EXPECT_EQ(port->resolution.fullWidth, 1920u);
    EXPECT_EQ(port->labels[0], 0u);
    EXPECT_TRUE(std::ranges::all_of(port->slots, [](auto& s) { return s.group_index == -1; }));
    {
        std::scoped_lock lock{port->label_mutex};
        EXPECT_TRUE(port->flip_queues.empty());
    }
    EXPECT_EQ(Register(0, 1), 0); // every group is free again
    Libraries::Kernel::sceKernelDeleteEqueue(queue_handle);
}

// Reads the next triggered video-out event of the queue.
std::optional<Libraries::Kernel::OrbisKernelEvent> NextEvent(s64 queue) {
    Libraries::Kernel::OrbisKernelEvent event{};
    int count = 0;
    u32 timeout_us = 5'000'000;
    if (Libraries::Kernel::sceKernelWaitEqueue(queue, &event, 1, &count, &timeout_us) != 0 ||
        count != 1) {
        return std::nullopt;
    }
    return event;
}

TEST_F(VideoOutDriverTest, FlipsRaiseEventsAndReleaseTheLabelLeavingTheScreen) {
    Start();
    s64 queue_handle = 0;
    ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&queue_handle, "video out"), 0);
    const auto queue = Libraries::Kernel::GetEqueue(queue_handle);
    for (const u64 id : {FlipEventId, VblankEventId}) {
        Libraries::Kernel::EqueueEvent event{};
        event.event.ident = id;
        event.event.filter = Libraries::Kernel::OrbisKernelEvent::VideoOut;
        event.event.flags = Libraries::Kernel::OrbisKernelEvent::Clear | 1;
        queue->AddEvent(event);
    }
    {
        std::scoped_lock lock{port->label_mutex};
        port->vblank_queues.push_back(queue_handle);
    }
    // Vblank events carry the count before their tick in bits 16 and up.
    std::optional<u64> previous;
    for (int i = 0; i < 3; ++i) {
        const auto event = NextEvent(queue_handle);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->ident, VblankEventId);
        const u64 count = event->data >> 16;
        if (previous) {
            EXPECT_GT(count, *previous);
        }
        previous = count;
    }
    {
        std::scoped_lock lock{port->label_mutex};
        port->vblank_queues.clear();
        port->flip_queues.push_back(queue_handle);
    }
    ASSERT_EQ(Register(0, 2), 0);
    port->labels[0] = port->labels[1] = 1; // as the GPU sets them at the flip
    ASSERT_TRUE(driver->SubmitFlip(port, 0, 5, false));
    std::optional<Libraries::Kernel::OrbisKernelEvent> flip_event;
    do {
        flip_event = NextEvent(queue_handle);
        ASSERT_TRUE(flip_event);
    } while (flip_event->ident != FlipEventId);
    EXPECT_EQ(flip_event->data >> 16, 5u);
    EXPECT_EQ(Label(0), 1u); // on screen

    ASSERT_TRUE(driver->SubmitFlip(port, 1, 6, false));
    // The label is released after the flip is counted; waited for as the
    // command processor waits for it.
    EXPECT_TRUE(WaitForLabelRelease(0));
    EXPECT_EQ(Label(1), 1u);
    {
        std::scoped_lock lock{port->status_mutex};
        EXPECT_EQ(port->shown_index, 1);
    }
    // A blank flip takes buffer 1 off the screen, which releases its label.
    ASSERT_TRUE(driver->SubmitFlip(port, -1, 7, false));
    EXPECT_TRUE(WaitForLabelRelease(1));
    std::scoped_lock lock{port->status_mutex};
    EXPECT_EQ(port->shown_index, -1);
    EXPECT_EQ(port->flip_status.currentBuffer, -1);
}

// A game that hears of a flip reuses the buffer that left the screen at
// once, its GPU setting that buffer's label for the next flip: the release
// must already have happened then, never after.
TEST_F(VideoOutDriverTest, TheLabelLeavingTheScreenIsReleasedBeforeTheFlipEvent) {
    Start();
    s64 queue_handle = 0;
    ASSERT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&queue_handle, "flips"), 0);
    const auto queue = Libraries::Kernel::GetEqueue(queue_handle);
    Libraries::Kernel::EqueueEvent event{};
    event.event.ident = FlipEventId;
    event.event.filter = Libraries::Kernel::OrbisKernelEvent::VideoOut;
    event.event.flags = Libraries::Kernel::OrbisKernelEvent::Clear | 1;
    queue->AddEvent(event);
    {
        std::scoped_lock lock{port->label_mutex};
        port->flip_queues.push_back(queue_handle);
    }
    ASSERT_EQ(Register(0, 2), 0);
    for (s64 flip = 0; flip < 20; ++flip) {
        const s32 buffer = static_cast<s32>(flip % 2);
        std::atomic_ref{port->labels[buffer]}.store(1, std::memory_order_release);
        ASSERT_TRUE(driver->SubmitFlip(port, buffer, flip, false));
        const auto flipped = NextEvent(queue_handle);
        ASSERT_TRUE(flipped);
        ASSERT_EQ(flipped->data >> 16, static_cast<u64>(flip));
        if (flip > 0) {
            EXPECT_EQ(Label(1 - buffer), 0u) << "flip " << flip;
        }
        EXPECT_EQ(Label(buffer), 1u) << "flip " << flip;
    }
}

// Names of this process's threads as the kernel lists them.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
        std::ifstream comm{task.path() / "comm"};
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

TEST_F(VideoOutDriverTest, PresentJobsRunOnThePresentThreadUnlessSwitchedOff) {
    for (const bool off : {false, true}) {
        if (off) {
            setenv("ZYRN_PRESENT_THREAD", "0", 1);
        }
        Start();
        ASSERT_EQ(driver->Open(nullptr), MainPortHandle);
        ASSERT_TRUE(driver->SubmitFlip(port, -1, 0, false));
        ASSERT_TRUE(WaitForFlips(1));
        // The flip event can come before the present thread has named itself.
        const std::ptrdiff_t presenters = off ? 0 : 1;
        const auto deadline = Clock::now() + 10s;
        auto names = ThreadNames();
        while ((std::ranges::count(names, "quarn:PresentTh") != 1 ||
                std::ranges::count(names, "zyrn:Present") != presenters) &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            names = ThreadNames();
        }
        EXPECT_EQ(std::ranges::count(names, "quarn:PresentTh"), 1) << off;
        EXPECT_EQ(std::ranges::count(names, "zyrn:Present"), presenters) << off;
        driver.reset(); // the job has run
        const Vulkan::Frame* flipped = host.prepared.back().frame;
        const auto shown = host.ShownFrames();
        const auto flip = std::ranges::find(shown, flipped, &Shown::frame);
        ASSERT_NE(flip, shown.end());
        EXPECT_EQ(flip->thread, off ? "quarn:PresentTh" : "zyrn:Present");
    }
}

TEST_F(VideoOutDriverTest, DestructionDropsRequestsAndRunsQueuedJobs) {
    Start();
    ASSERT_EQ(driver->Open(nullptr), MainPortHandle);
    host.HoldPresents(true);
    constexpr int Flips = 60; // blank flips: none is refused
    for (int i = 0; i < Flips; ++i) {
        ASSERT_TRUE(driver->SubmitFlip(port, -1, i, false));
    }
    // One job blocks the present thread, two more wait behind it.
    ASSERT_TRUE(WaitForFlips(3));
    std::jthread opener{[this] {
        std::this_thread::sleep_for(100ms);
        host.HoldPresents(false);
    }};
    driver.reset();
    const std::size_t shown = host.ShownFrames().size();
    EXPECT_GE(shown, 3u);
    EXPECT_LT(shown, static_cast<std::size_t>(Flips));
}

// Flips shown with the vblank thread presenting itself, so that each record
// carries the tick it happened in.
class VideoOutPacingTest : public VideoOutDriverTest {
protected:
    void SetUp() override {
        VideoOutDriverTest::SetUp();
        setenv("ZYRN_PRESENT_THREAD", "0", 1);
    }
    std::vector<Shown> Flip(int count) {
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(driver->SubmitFlip(port, -1, i, false));
        }
        EXPECT_TRUE(host.WaitForShown(count));
        return host.ShownFrames();
    }
};

TEST_F(VideoOutPacingTest, LiveLimitChangePrintsOnceAndSpacesFlips) {
    constexpr int Flips = 6;
    std::vector<Shown> shown;
    std::string printed;
    Clock::time_point set;
    {
        ZyrnTest::StreamCapture out{stdout, 1};
        Start();
        ASSERT_EQ(driver->Open(nullptr), MainPortHandle);
        std::this_thread::sleep_for(50ms);
        set = Clock::now();
        ZyrnSettings::Get()->fps_limit = 30;
        shown = Flip(Flips);
        driver.reset();
        printed = out.Text();
    }
    EXPECT_EQ(printed, "VideoOut: vblank 60 Hz, frame limit 0 FPS\n"
                       "VideoOut: frame limit 30 FPS\n");
    // The vblank thread sees the change at its next tick; from then on each
    // flip comes a period after the one before. The first flip may still be
    // taken by a tick that read the limit before it changed, so only the
    // other Flips - 1 are spaced: unpaced, six flips at 60 Hz span 83 ms.
    constexpr auto Period = 33'333'333ns;
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(Flips));
    EXPECT_GE(shown.back().time - set, (Flips - 2) * Period);
}

TEST_F(VideoOutPacingTest, LimitAboveTheVblankRateFlipsTwicePerTick) {
    ZyrnSettings::Get()->fps_limit = 120;
    Start();
    ASSERT_EQ(driver->Open(nullptr), MainPortHandle);
    constexpr int Flips = 8;
    const auto shown = Flip(Flips);
    const u64 ticks = shown.back().vblank_count - shown.front().vblank_count + 1;
    EXPECT_LT(ticks, static_cast<u64>(Flips)) << "flips spread over " << ticks << " ticks";
    EXPECT_TRUE(std::ranges::adjacent_find(shown, {}, &Shown::vblank_count) != shown.end());
}

TEST_F(VideoOutPacingTest, FlipRateOneTakesEvenTicksOnlyAndNeverEarly) {
    ZyrnSettings::Get()->fps_limit = 120;
    Start();
    ASSERT_EQ(driver->Open(nullptr), MainPortHandle);
    port->flip_rate = 1;
    {
        // A tick that read the old rate may still be in its early-flip
        // phase; the next one reads the new rate.
        std::unique_lock lock{port->label_mutex};
        const u64 count = port->vblank_status.count;
        port->vblank_cv.wait(lock, [&] { return port->vblank_status.count != count; });
    }
    const auto shown = Flip(4);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].vblank_count % 2, 0u) << i;
        if (i > 0) {
            EXPECT_GT(shown[i].vblank_count, shown[i - 1].vblank_count) << i;
        }
    }
}

// The vblank rate and frame limit a fresh process starts with.
TEST(VideoOutRatesChild, PrintsRates) {
    ZYRN_CHILD_ONLY();
    // A live limit would show this.
    ZyrnSettings::Get()->fps_limit = 30;
    FakeHost host;
    VideoOutDriver driver{1920, 1080, host};
}

TEST(VideoOutRates, FollowTheEnvironment) {
    using ZyrnTest::EnvChanges;
    const std::string refresh = "GPU: vblank follows the display refresh rate, 60 Hz\n";
    struct Case {
        EnvChanges env;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{}, "VideoOut: vblank 60 Hz, frame limit 30 FPS\n"},
        {{{"ZYRN_VBLANK_HZ", "0"}}, refresh + "VideoOut: vblank 480 Hz, frame limit 60 FPS\n"},
        {{{"ZYRN_VBLANK_HZ", "-5"}}, refresh + "VideoOut: vblank 480 Hz, frame limit 60 FPS\n"},
        {{{"ZYRN_VBLANK_HZ", "144"}}, "VideoOut: vblank 144 Hz, frame limit 30 FPS\n"},
        {{{"ZYRN_VBLANK_HZ", "480"}}, "VideoOut: vblank 480 Hz, frame limit 0 FPS\n"},
        {{{"ZYRN_FPS_LIMIT", "abc"}}, "VideoOut: vblank 60 Hz, frame limit 0 FPS\n"},
        {{{"ZYRN_FPS_LIMIT", "-1"}}, "VideoOut: vblank 60 Hz, frame limit 0 FPS\n"},
        {{{"ZYRN_FPS_LIMIT", "-1"}, {"ZYRN_VBLANK_HZ", "0"}},
         refresh + "VideoOut: vblank 480 Hz, frame limit 60 FPS\n"},
        {{{"ZYRN_FPS_LIMIT", "45"}, {"ZYRN_VBLANK_HZ", "0"}},
         "VideoOut: vblank 480 Hz, frame limit 45 FPS\n"},
    };
    for (const Case& c : cases) {
        EnvChanges env = c.env;
        env.try_emplace("ZYRN_VBLANK_HZ", std::nullopt);
        env.try_emplace("ZYRN_FPS_LIMIT", std::nullopt);
        const auto result = ZyrnTest::RunTestInChild("VideoOutRatesChild.PrintsRates", env);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find(c.line), std::string::npos)
            << "expected " << c.line << "in " << result.output;
        EXPECT_EQ(result.output.find("VideoOut: frame limit"), std::string::npos) << result.output;
    }
}

} // namespace driver_test
