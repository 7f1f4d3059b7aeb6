#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/zyrn_stats.h"
#include "core/signal_dispatch.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "memory_side_rasterizer.h"
#include "support/assertion.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "video_core/page_protection.h"

namespace page_protection_test {

using StandinEngine::MemorySideRasterizer;

constexpr u64 Page = VideoCore::TrackedPageBytes;
constexpr u64 Block = VideoCore::TrackedBlockBytes;
constexpr u64 SignalBase = StandinEngine::GuestBase + 0x2000'0000;
constexpr u64 UffdBase = StandinEngine::GuestBase + 0x2800'0000;
constexpr u64 ChildBase = StandinEngine::GuestBase + 0x3000'0000;
constexpr u64 GpuWord = 0x0123'4567'89AB'CDEFull;
const std::string UffdStartLine = "GPU: memory tracking with userfaultfd write-protection\n";

volatile u64* Word(u64 address) {
    return reinterpret_cast<volatile u64*>(address);
}

u32 ThisThreadId() {
    return static_cast<u32>(gettid());
}

bool Contains(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

// Whether this kernel lets us use userfaultfd as the back end does: the
// kernel's own answer, asked independently of the back end.
bool UffdAvailable() {
    const int fd =
        static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY));
    if (fd == -1) {
        return false;
    }
    uffdio_api api{.api = UFFD_API, .features = UFFD_FEATURE_THREAD_ID |
                                                UFFD_FEATURE_WP_HUGETLBFS_SHMEM | (1 << 13)};
    const bool granted = ioctl(fd, UFFDIO_API, &api) == 0;
    close(fd);
    return granted;
}

using BackEndFactory =
    std::function<std::unique_ptr<VideoCore::PageManager::Impl>(Vulkan::Rasterizer*)>;

// Guest memory of one block with the engine's fault forwarding, and a
// memory-side rasterizer whose page manager runs the back end the factory
// makes (or the one ZYRN_UFFD picks, without a factory).
class GuestWindow {
public:
    bool Start(u64 base_, const BackEndFactory& factory) {
        base = base_;
        if (!StandinEngine::MapGuest(base, Block, true)) {
            return false;
        }
        StandinEngine::InstallFaultHandler();
        rasterizer = std::make_unique<MemorySideRasterizer>(base, Block);
        if (factory) {
            rasterizer->StartPageManager(factory(rasterizer.get()));
        } else {
            rasterizer->StartPageManager();
        }
        rasterizer->RegisterMemory(base, Block);
        return true;
    }
    ~GuestWindow() {
        rasterizer.reset();
        StandinEngine::UnmapAllGuest();
    }

    // Runs `body` on a new thread, GPU-side or not; returns its kernel thread id.
    u32 OnThread(const std::function<void()>& body, bool gpu_side = false) {
        u32 id = 0;
        std::thread{[&] {
            id = ThisThreadId();
            if (gpu_side) {
                rasterizer->MarkGpuSideThread();
            }
            body();
        }}.join();
        return id;
    }

    u64 base = 0;
    std::unique_ptr<MemorySideRasterizer> rasterizer;
};

template <typename BackEnd>
std::unique_ptr<VideoCore::PageManager::Impl> Make(Vulkan::Rasterizer* rasterizer) {
    return std::make_unique<BackEnd>(rasterizer);
}

class SignalBackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(guest.Start(SignalBase, Make<VideoCore::SignalImpl>));
    }
    GuestWindow guest;
};

// A write to a write-watched page faults into OnWriteFault with its address
// and whether a GPU-side thread wrote, and is retried once the watch is gone.
TEST_F(SignalBackEnd, WriteFaultsReachOnWriteFaultAndAreRetried) {
    MemorySideRasterizer& rasterizer = *guest.rasterizer;
    const u64 page = SignalBase + 3 * Page;
    rasterizer.WatchWrites(page, 2 * Page);
    const u64 gpu_faults = ZyrnStats::gpu_signal_faults;
    const u32 writer = guest.OnThread([&] {
        *Word(page + 40) = 1;
        *Word(page + 48) = 2; // the watch is gone: no second fault
    });
    guest.OnThread([&] { *Word(page + Page + 8) = 3; }, true);
    *Word(SignalBase) = 4; // never watched

    const auto faults = rasterizer.Faults();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].address, page + 40);
    EXPECT_TRUE(faults[0].write);
    EXPECT_FALSE(faults[0].gpu_side);
    EXPECT_EQ(faults[0].answered_on, writer);
    EXPECT_EQ(faults[1].address, page + Page + 8);
    EXPECT_TRUE(faults[1].gpu_side);
    EXPECT_EQ(ZyrnStats::gpu_signal_faults - gpu_faults, 1u);
    EXPECT_EQ(*Word(page + 40), 1u);
    EXPECT_EQ(*Word(page + 48), 2u);
    EXPECT_EQ(*Word(page + Page + 8), 3u);
}

// A read of a read-watched page faults into ReadMemory(address, 8), which
// brings the GPU's data in before the read is retried; a write there first
// downloads as well, so the rest of the page keeps the GPU's data.
TEST_F(SignalBackEnd, ReadFaultsReachReadMemory) {
    MemorySideRasterizer& rasterizer = *guest.rasterizer;
    const u64 page = SignalBase + 8 * Page;
    rasterizer.WatchReads(page, 2 * Page, GpuWord);
    const u64 read_faults = ZyrnStats::read_faults;
    u64 seen = 0;
    guest.OnThread([&] { seen = *Word(page + 24); });
    guest.OnThread([&] { *Word(page + Page + 16) = 5; });

    const auto faults = rasterizer.Faults();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].address, page + 24);
    EXPECT_EQ(faults[0].size, 8u);
    EXPECT_FALSE(faults[0].write);
    EXPECT_TRUE(faults[1].write);
    EXPECT_EQ(ZyrnStats::read_faults - read_faults, 1u);
    EXPECT_EQ(seen, GpuWord);
    EXPECT_EQ(*Word(page + Page + 16), 5u);
    EXPECT_EQ(*Word(page + Page + 24), GpuWord);
}

// The handler stays registered when the page manager goes; it then declines
// every fault rather than reach a destroyed rasterizer, until a later page
// manager takes it over.
TEST(SignalHandlerLifetime, DeclinesFaultsOnceNoBackEndLives) {
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_ERR] = 2; // a write
    {
        GuestWindow guest;
        ASSERT_TRUE(guest.Start(SignalBase, Make<VideoCore::SignalImpl>));
        guest.rasterizer->WatchWrites(SignalBase, Page);
    }
    EXPECT_EQ(zyrngpu_handle_fault(&context, reinterpret_cast<void*>(SignalBase + 8)), 0);

    GuestWindow guest;
    ASSERT_TRUE(guest.Start(SignalBase, Make<VideoCore::SignalImpl>));
    guest.rasterizer->WatchWrites(SignalBase, Page);
    guest.OnThread([&] { *Word(SignalBase + 8) = 6; });
    EXPECT_EQ(guest.rasterizer->Faults().size(), 1u);
    EXPECT_EQ(*Word(SignalBase + 8), 6u);
}

using SignalBackEndDeathTest = SignalBackEnd;

TEST_F(SignalBackEndDeathTest, WriteOnlyProtectionStops) {
    const auto protect_write_only = [&] {
        VideoCore::SignalImpl impl{guest.rasterizer.get()};
        impl.Protect(SignalBase, Page, Core::MemoryPermission::Write);
    };
    EXPECT_ASSERTION_STOP(protect_write_only(),
                          "Assertion Failed!\nAttempted to protect region as write-only which is "
                          "not a valid permission");
}

// The userfaultfd back end in this process, where the kernel grants it.
class UffdBackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ZyrnTest::StderrCapture capture;
        try {
            ASSERT_TRUE(guest.Start(UffdBase, Make<VideoCore::UffdImpl>));
        } catch (const std::runtime_error&) {
            EXPECT_TRUE(Contains(capture.Text(), "falling back to signal implementation"))
                << capture.Text();
            GTEST_SKIP() << "the kernel refuses userfaultfd";
        }
    }
    GuestWindow guest;
};

// Write faults arrive on the "zyrn:Uffd" thread with the writer's thread id;
// the writer sleeps in the kernel until its page is woken.
TEST_F(UffdBackEnd, AnotherThreadsWriteCarriesItsIdAndIsWoken) {
    MemorySideRasterizer& rasterizer = *guest.rasterizer;
    const u64 page = UffdBase + 5 * Page;
    const u64 host_calls = ZyrnStats::protect_calls;
    rasterizer.WatchWrites(page, 2 * Page);
    // Write protection needs no host protection call.
    EXPECT_EQ(ZyrnStats::protect_calls, host_calls);

    const u32 writer = guest.OnThread([&] { *Word(page + 8) = 7; });
    const u32 gpu_writer = guest.OnThread([&] { *Word(page + Page + 8) = 8; }, true);
    const auto faults = rasterizer.Faults();
    ASSERT_EQ(faults.size(), 2u);
    // The kernel reports the page, not the byte.
    EXPECT_EQ(faults[0].address, page);
    EXPECT_TRUE(faults[0].write);
    EXPECT_FALSE(faults[0].gpu_side);
    EXPECT_NE(faults[0].answered_on, writer);
    EXPECT_EQ(faults[1].address, page + Page);
    EXPECT_TRUE(faults[1].gpu_side);
    const auto asked = rasterizer.AskedThreadIds();
    EXPECT_EQ(asked, (std::vector<u32>{writer, gpu_writer}));
    EXPECT_EQ(*Word(page + 8), 7u);
    EXPECT_EQ(*Word(page + Page + 8), 8u);
}

// Read watching keeps host protection and signals. When the read watch goes
// and a write watch stays, host access comes back for exactly that range and
// the page is write-protected through userfaultfd instead.
TEST_F(UffdBackEnd, InaccessiblePagesComeBackWriteProtected) {
    MemorySideRasterizer& rasterizer = *guest.rasterizer;
    const u64 page = UffdBase + 16 * Page;
    rasterizer.WatchReads(page, Page, GpuWord);
    rasterizer.WatchWrites(page, Page);
    u64 seen = 0;
    const u32 reader = guest.OnThread([&] { seen = *Word(page); });
    EXPECT_EQ(seen, GpuWord);
    const u32 writer = guest.OnThread([&] { *Word(page + 8) = 9; });
    const auto faults = rasterizer.Faults();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_FALSE(faults[0].write);
    EXPECT_EQ(faults[0].answered_on, reader);
    EXPECT_TRUE(faults[1].write);
    EXPECT_NE(faults[1].answered_on, writer);
    EXPECT_EQ(*Word(page + 8), 9u);
    EXPECT_EQ(*Word(page + 16), GpuWord);
}

// A fault the rasterizer does not claim still wakes the writer: it retries
// and faults again until the page is released.
TEST_F(UffdBackEnd, UnclaimedFaultsStillWakeTheWriter) {
    MemorySideRasterizer& rasterizer = *guest.rasterizer;
    const u64 page = UffdBase + 20 * Page;
    rasterizer.PageManager().UpdatePageWatchers<true, false>(page, Page);
    std::thread writer{[&] { *Word(page) = 10; }};
    while (rasterizer.Faults().size() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    rasterizer.PageManager().UpdatePageWatchers<false, false>(page, Page);
    writer.join();
    EXPECT_EQ(*Word(page), 10u);
}

TEST(UffdTeardown, ReturnsPromptlyWithoutFaults) {
    if (!UffdAvailable()) {
        GTEST_SKIP() << "the kernel refuses userfaultfd";
    }
    auto guest = std::make_unique<GuestWindow>();
    ASSERT_TRUE(guest->Start(UffdBase, Make<VideoCore::UffdImpl>));
    std::this_thread::sleep_for(std::chrono::milliseconds{30});
    const auto start = std::chrono::steady_clock::now();
    guest.reset();
    // One poll interval of 100 ms at most, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{1});
}

// ZYRN_UFFD is read once, when the page manager is built: one child per value.
// The page manager ZYRN_UFFD picks answers a watched write.
void ExpectWatchedWriteAnswered() {
    GuestWindow guest;
    ASSERT_TRUE(guest.Start(ChildBase, nullptr));
    guest.rasterizer->WatchWrites(ChildBase, Page);
    guest.OnThread([&] { *Word(ChildBase) = 1; });
    EXPECT_EQ(guest.rasterizer->Faults().size(), 1u);
    EXPECT_EQ(*Word(ChildBase), 1u);
}

TEST(UffdSwitchChild, Select) {
    ZYRN_CHILD_ONLY();
    ExpectWatchedWriteAnswered();
}

void ExpectBackEnd(const ZyrnTest::ChildResult& result, bool uffd) {
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(Contains(result.output, "Memory tracking method: userfaultfd"), uffd)
        << result.output;
    EXPECT_EQ(Contains(result.output, "Memory tracking method: signals"), !uffd) << result.output;
    EXPECT_EQ(Contains(result.output, UffdStartLine), uffd) << result.output;
}

TEST(UffdSwitch, OnlyALeadingOneAsksForUserfaultfd) {
    const bool available = UffdAvailable();
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"y", false},
        {"1", available},      {"1x", available},
    };
    for (const auto& [value, uffd] : cases) {
        SCOPED_TRACE(value.value_or("unset"));
        const auto result = ZyrnTest::RunTestInChild(
            "UffdSwitchChild.Select", {{"ZYRN_UFFD", value}, {"ZYRN_GPU_LOG", "info"}});
        ExpectBackEnd(result, uffd);
        // Asked for and refused: the kernel's answer is logged.
        EXPECT_EQ(Contains(result.output, "falling back to signal implementation"),
                  value && value->starts_with("1") && !available)
            << result.output;
    }
}

// Kernels differ: some refuse the system call (seccomp, the unprivileged
// switch), some the features. A seccomp filter makes this kernel refuse
// either way; the page manager then runs on signals.
void RefuseWith(std::vector<sock_filter> match_and_refuse) {
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    program.insert(program.end(), match_and_refuse.begin(), match_and_refuse.end());
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter), 0);
}

TEST(UffdRefusedChild, SystemCall) {
    ZYRN_CHILD_ONLY();
    RefuseWith({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_userfaultfd, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    });
    ExpectWatchedWriteAnswered();
}

TEST(UffdRefusedChild, Features) {
    ZYRN_CHILD_ONLY();
    RefuseWith({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<u32>(UFFDIO_API), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    });
    ExpectWatchedWriteAnswered();
}

TEST(UffdRefused, FallsBackToSignalsWithTheKernelsAnswer) {
    const std::pair<const char*, const char*> cases[] = {
        {"UffdRefusedChild.SystemCall",
         "userfaultfd syscall failed: Operation not permitted, falling back to signal "
         "implementation"},
        {"UffdRefusedChild.Features",
         "uffdio_api call failed: Invalid argument, falling back to signal implementation"},
    };
    for (const auto& [child, line] : cases) {
        const auto result = ZyrnTest::RunTestInChild(
            child, {{"ZYRN_UFFD", "1"}, {"ZYRN_GPU_LOG", "info"}});
        ExpectBackEnd(result, false);
        EXPECT_TRUE(Contains(result.output, std::string{"[Common.Memory] <Error> "}))
            << result.output;
        EXPECT_TRUE(Contains(result.output, line)) << result.output;
    }
}

} // namespace page_protection_test
