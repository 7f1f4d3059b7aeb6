/*
 * Exercises a controller that runs registered handlers when an interrupt id is signalled.
 * Persistent handlers are keyed by id and owner pointer and stay until they are unregistered with
 * the same pair, while one-shot handlers wait in a queue from which each signal takes one. The
 * first tests record handler names in call order and compare them; the last registers handlers
 * while another thread signals and counts the runs instead.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/singleton.h"
#include "core/platform.h"
#include "support/stderr_capture.h"

namespace {

using Platform::InterruptId;
using Platform::IrqController;

// A private controller per test: the process-wide one is shared.
class IrqControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<IrqController> irqs = std::make_unique<IrqController>();
    // Filled without a lock, so only tests that signal from their own thread may use it.
    std::vector<std::string> calls;

    // The handler keeps its own copy of the name and appends it to calls, so a test can check both
    // how many handlers ran and in what order.
    Platform::IrqHandler Recorder(std::string name) {
        return [this, name](InterruptId) { calls.push_back(name); };
    }
};

TEST_F(IrqControllerTest, PersistentHandlersRunEverySignalOneShotsOncePerSignal) {
    // Only the addresses of these variables matter, as keys that tell the two owners apart.
    int a = 0;
    int b = 0;
    irqs->Register(InterruptId::GfxEop, Recorder("a"), &a);
    irqs->Register(InterruptId::GfxEop, Recorder("b"), &b);
    irqs->RegisterOneShot(InterruptId::GfxEop, Recorder("once1"));
    irqs->RegisterOneShot(InterruptId::GfxEop, Recorder("once2"));

    irqs->Signal(InterruptId::GfxEop);
    // Both persistent handlers and one one-shot run, the one-shot last. The second signal takes
    // once2, and the third finds no one-shot left, so two calls remain.
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back(), "once1");
    calls.clear();
    irqs->Signal(InterruptId::GfxEop);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back(), "once2");
    calls.clear();
    irqs->Signal(InterruptId::GfxEop);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(IrqControllerTest, UnregisterAndOwnersPerId) {
    int owner = 0;
    irqs->Unregister(InterruptId::GfxFlip, &owner); // nothing registered: no change
    irqs->Register(InterruptId::GfxFlip, Recorder("flip"), &owner);
    irqs->Register(InterruptId::GpuIdle, Recorder("idle"), &owner); // same owner, other id
    // A null owner is accepted as a key like any other pointer.
    irqs->Register(InterruptId::GpuIdle, Recorder("null key"), nullptr);
    irqs->Signal(InterruptId::GpuIdle);
    EXPECT_EQ(calls.size(), 2u);
    irqs->Unregister(InterruptId::GpuIdle, &owner);
    calls.clear();
    irqs->Signal(InterruptId::GpuIdle);
    irqs->Signal(InterruptId::GfxFlip);
    // "idle" is gone while "flip" remains, although both had the same owner: unregistering touches
    // one id only. The order follows the two signals.
    EXPECT_EQ(calls, (std::vector<std::string>{"null key", "flip"}));
}

TEST_F(IrqControllerTest, RefusalsAreLoggedAndChangeNothing) {
    int owner = 0;
    irqs->Register(InterruptId::GfxEop, Recorder("first"), &owner);
    ZyrnTest::StderrCapture capture;
    // The same id and owner again: the call is refused and the first handler stays in place.
    irqs->Register(InterruptId::GfxEop, Recorder("second"), &owner);
    // An id out of range is refused by all three calls, each of which logs it.
    irqs->Register(static_cast<InterruptId>(65), Recorder("x"), &owner);
    irqs->Unregister(static_cast<InterruptId>(65), &owner);
    irqs->Signal(static_cast<InterruptId>(65));
    irqs->Signal(InterruptId::GfxEop);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("The handler is already registered!"), std::string::npos);
    EXPECT_NE(text.find("Invalid IRQ number"), std::string::npos);
    EXPECT_NE(text.find("Unexpected IRQ signaled"), std::string::npos);
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
}

TEST_F(IrqControllerTest, UnnamedIdRunsItsHandlers) {
    // The number 7 has no named constant here, yet it is in range and works like the named ids.
    irqs->Register(static_cast<InterruptId>(7), Recorder("seven"), nullptr);
    irqs->Signal(static_cast<InterruptId>(7));
    EXPECT_EQ(calls, std::vector<std::string>{"seven"});
}

// Registration from game threads while the command processor signals.
TEST_F(IrqControllerTest, ConcurrentRegistrationAndSignals) {
    std::atomic<int> runs{0};
    std::atomic<bool> stop{false};
    std::thread signaller{[&] {
        while (!stop.load()) {
            irqs->Signal(InterruptId::GfxEop);
        }
    }};
    // Sized once and not grown afterwards, so the 200 addresses used as keys stay distinct and
    // valid.
    std::vector<int> owners(200);
    for (int& owner : owners) {
        irqs->Register(InterruptId::GfxEop, [&runs](InterruptId) { runs.fetch_add(1); }, &owner);
        irqs->RegisterOneShot(InterruptId::GfxEop, [&runs](InterruptId) { runs.fetch_add(1); });
    }
    stop.store(true);
    // Joined before runs is read, so the only signal counted below is the one this thread sends.
    signaller.join();
    // Every persistent handler is in place and runs once per signal.
    const int before = runs.load();
    irqs->Signal(InterruptId::GfxEop);
    // At least, not exactly: the 200 persistent handlers run, and a one-shot still in the queue
    // may make it 201.
    EXPECT_GE(runs.load() - before, static_cast<int>(owners.size()));
    for (int& owner : owners) {
        irqs->Unregister(InterruptId::GfxEop, &owner);
    }
}

} // namespace
