/*
 * Brings up the pipeline cache on a real Vulkan instance and checks its worker pools, its profile
 * and the setting for asynchronous compilation. Pool sizes depend on the processors a process may
 * use, so the last test starts this same binary again under taskset with different processor sets.
 * The child waits for its workers to appear, writes one line to a report file, and the parent
 * compares that line with the expected counts.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <sched.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shim/zyrn_settings.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "vk_test_instance.h"

namespace {

using namespace std::chrono_literals;

// Linux keeps the first 15 bytes of a thread name, so the worker numbers
// after these prefixes are cut off.
constexpr const char* CaptureComm = "zyrn:ShaderCapt";
constexpr const char* CompileComm = "zyrn:ShaderComp";

// Linux lists each thread of the process as a directory under /proc/self/task. The result is a
// snapshot: threads that have not yet named themselves are missed, so callers that expect workers
// must poll.
u32 CountThreadsNamed(const std::string& name) {
    u32 count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        count += text == name ? 1 : 0;
    }
    return count;
}

class PipelineCacheTest : public ZyrnTest::VulkanInstanceTest {
protected:
    // The cache is built on the fixture's scheduler and liverpool, so a test must let go of it
    // before TearDown. Holding it in a local variable of the test body does that.
    std::unique_ptr<Vulkan::PipelineCache> MakeCache() {
        return std::make_unique<Vulkan::PipelineCache>(GetInstance(), *scheduler,
                                                       liverpool.get(), SparsePageBits);
    }

    static constexpr u32 SparsePageBits = 16;
    std::unique_ptr<AmdGpu::Liverpool> liverpool = std::make_unique<AmdGpu::Liverpool>();
    std::unique_ptr<Vulkan::Scheduler> scheduler;

    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // Needs the instance, which is there only after the base class has been set up. TearDown
        // goes the opposite way and drops the scheduler first.
        scheduler = std::make_unique<Vulkan::Scheduler>(GetInstance(), false);
    }
    void TearDown() override {
        scheduler.reset();
        VulkanInstanceTest::TearDown();
    }
};

TEST_F(PipelineCacheTest, ComesUpWithItsPoolsAndGoesDownCleanly) {
    const u32 processors = Vulkan::CountUsableProcessors();
    auto cache = MakeCache();
    EXPECT_EQ(cache->NumCompileWorkers(), Vulkan::CompileWorkerCount(processors));
    EXPECT_EQ(cache->NumCaptureWorkers(), Vulkan::CaptureWorkerCount(processors));
    EXPECT_EQ(cache->NumWorkerCaches(), cache->NumCompileWorkers());
    EXPECT_EQ(cache->GetProfile().bda_page_bits, SparsePageBits);
    EXPECT_EQ(cache->GetProfile().supported_spirv, 0x00010600u);
    EXPECT_NE(Log().find(fmt::format(
                  "zyrn: async graphics compilation ready ({} capture, {} compile workers)",
                  cache->NumCaptureWorkers(), cache->NumCompileWorkers())),
              std::string::npos)
        << Log();
    cache->PumpWarmUp();
    // Destroyed here instead of at the end of the scope, so that the thread count below sees the
    // process without the cache.
    cache.reset();
    EXPECT_EQ(CountThreadsNamed(CaptureComm) + CountThreadsNamed(CompileComm), 0u)
        << "destruction joins every worker";
}

TEST_F(PipelineCacheTest, AsyncCompilationFollowsTheSettingAtEveryCall) {
    auto cache = MakeCache();
    auto& setting = ZyrnSettings::Get()->async_shaders;
    // The setting is shared by the whole process, so its value is put back for the tests that
    // follow.
    const bool saved = setting.load();
    setting.store(false);
    EXPECT_FALSE(cache->AsyncCompilation());
    setting.store(true);
    EXPECT_TRUE(cache->AsyncCompilation());
    setting.store(saved);
}

// Writes the worker counts and how many threads carry each pool's name to
// the file ZYRN_WORKER_REPORT names (standard output belongs to the
// validation check).
class PipelineCacheWorkersChild : public PipelineCacheTest {};

TEST_F(PipelineCacheWorkersChild, Report) {
    ZYRN_CHILD_ONLY();
    auto cache = MakeCache();
    // The workers name themselves when they start.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Both pools must be complete before the report is written, or the named counts could come out
    // too low. The deadline turns a worker that never appears into a failure instead of a hang.
    while (CountThreadsNamed(CaptureComm) < cache->NumCaptureWorkers() ||
           CountThreadsNamed(CompileComm) < cache->NumCompileWorkers()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }
    const char* report = std::getenv("ZYRN_WORKER_REPORT");
    ASSERT_NE(report, nullptr);
    // The temporary stream is closed at the end of this statement, which flushes the line to the
    // file.
    std::ofstream{report} << fmt::format(
        "processors={} capture={} compile={} caches={} named={}/{}",
        Vulkan::CountUsableProcessors(), cache->NumCaptureWorkers(), cache->NumCompileWorkers(),
        cache->NumWorkerCaches(), CountThreadsNamed(CaptureComm), CountThreadsNamed(CompileComm));
}

TEST(PipelineCacheWorkers, SizedByTheProcessorsTasksetAllows) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    // Resolved here because the command runs through a shell, where /proc/self would refer to
    // another process.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const ZyrnTest::TempDir dir;
    const std::string report = (dir.Path() / "workers").string();
    struct Case {
        const char* cpus;
        u32 last_cpu;
        const char* expected;
    };
    // The expected line gives named threads as capture/compile. With four processors there is one
    // capture worker and two compile workers; eight double both.
    const Case cases[] = {
        {"0", 0, "processors=1 capture=1 compile=1 caches=1 named=1/1"},
        {"0-3", 3, "processors=4 capture=1 compile=2 caches=2 named=1/2"},
        {"0-7", 7, "processors=8 capture=2 compile=4 caches=4 named=2/4"},
    };
    u32 ran = 0;
    for (const Case& c : cases) {
        bool available = true;
        // A case runs only if every processor from 0 to its last one is allowed. On a machine
        // limited to 0-3 the first two cases run and the third is passed over.
        for (u32 cpu = 0; cpu <= c.last_cpu; ++cpu) {
            available = available && CPU_ISSET(cpu, &allowed);
        }
        if (!available) {
            continue;
        }
        // Standard error is merged into the pipe so that a failure message shows the child's
        // complete output. The result itself travels through the report file.
        const std::string command =
            fmt::format("env ZYRN_TEST_IN_CHILD=1 ZYRN_WORKER_REPORT='{}' taskset -c {} '{}' "
                        "--gtest_filter=PipelineCacheWorkersChild.Report 2>&1",
                        report, c.cpus, self);
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        // Reads until the child closes its end, so it cannot stall on a full pipe before pclose
        // waits for it.
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            output += buffer;
        }
        EXPECT_EQ(pclose(pipe), 0) << output;
        std::string line;
        std::getline(std::ifstream{report}, line);
        EXPECT_EQ(line, c.expected) << "taskset -c " << c.cpus << "\n" << output;
        // Removed so that a later child which writes nothing cannot pass on the line of an earlier
        // case.
        std::filesystem::remove(report);
        ++ran;
    }
    // Each case includes processor 0, so without it none can run and the test is skipped instead
    // of passing without a check.
    if (ran == 0) {
        GTEST_SKIP() << "processor 0 is not available";
    }
}

} // namespace
