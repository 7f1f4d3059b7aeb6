// The game thread's share of a flip: sceVideoOutSubmitFlip checks the
// arguments, counts the flip under the port's status lock and hands a host
// command to the command processor. Measured beside the least such a
// hand-over can cost, a mutex lock and a condition-variable notify, in the
// same run; target: at most 5 times that. Blank flips are used because the
// pending count of buffer flips is bounded; the stand-in command processor
// drops the commands, so only the game thread's cost is measured.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

#include "core/libraries/videoout/display_host.h"
#include "core/libraries/videoout/video_out.h"

namespace {

using namespace Libraries::VideoOut;

class DroppingHost final : public DisplayHost {
public:
    void AttachPort(VideoOutPort*) override {}
    void SendCommand(std::function<void()> command) override {
        std::scoped_lock lock{mutex};
        benchmark::DoNotOptimize(command);
        cv.notify_one();
    }
    u32 MaxImageDimension() override {
        return 4096;
    }
    void AddDisplayBuffer(const BufferAttributeGroup&, u64) override {}
    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup&, u64) override {
        return nullptr;
    }
    Vulkan::Frame* PrepareBlankFrame(bool) override {
        return nullptr;
    }
    void Present(Vulkan::Frame*, bool) override {}
    bool IsHDRSupported() override {
        return false;
    }
    void SetHDR(bool) override {}

private:
    std::mutex mutex;
    std::condition_variable cv;
};

void BM_SubmitFlip(benchmark::State& state) {
    DroppingHost host;
    SetDriver(std::make_unique<VideoOutDriver>(1920, 1080, host));
    sceVideoOutOpen(0, 0, 0, nullptr);
    s64 arg = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sceVideoOutSubmitFlip(MainPortHandle, -1, 1, ++arg));
    }
    SetDriver(nullptr);
}
BENCHMARK(BM_SubmitFlip);

void BM_MutexLockAndNotify(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    for (auto _ : state) {
        std::scoped_lock lock{mutex};
        cv.notify_one();
    }
}
BENCHMARK(BM_MutexLockAndNotify);

} // namespace
