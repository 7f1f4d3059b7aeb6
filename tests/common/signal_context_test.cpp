/*
 * Checks the helpers that read and change the registers saved for a signal handler on x86-64
 * Linux. Two tests use zeroed contexts built by hand, so the result depends on nothing but the
 * field under test. The last takes real page faults: a SIGSEGV handler stores what the helpers
 * report in globals and unlocks the page, and the test looks at the globals once the faulting
 * access has completed.
 */
#include <csignal>
#include <cstring>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/signal_context.h"

namespace {

TEST(SignalContext, ReadsRipAndWriteBit) {
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RIP] = 0x7f0012345678;
    EXPECT_EQ(Common::GetRip(&context), 0x7f0012345678u);
    // x86 page-fault error codes: bit 0 present, bit 1 write, bit 2 user.
    const struct {
        greg_t error;
        bool write;
    } cases[] = {{0x4, false}, {0x5, false}, {0x6, true}, {0x7, true}, {0x2, true}};
    // Bit 1 alone decides: 0x5 (binary 101) is a read, while 0x2 (binary 010) is a write although
    // neither neighbouring bit is set.
    for (const auto& c : cases) {
        context.uc_mcontext.gregs[REG_ERR] = c.error;
        EXPECT_EQ(Common::IsWriteError(&context), c.write) << c.error;
    }
}

TEST(SignalContext, WritersSetTheirOwnRegister) {
    const struct {
        void (*set)(void*, u64);
        int reg;
    } cases[] = {{Common::SetRip, REG_RIP}, {Common::SetRdi, REG_RDI}, {Common::SetR10, REG_R10}};
    for (const auto& c : cases) {
        ucontext_t context{};
        ucontext_t expected{};
        expected.uc_mcontext.gregs[c.reg] = static_cast<greg_t>(0xFFFF800012345678);
        c.set(&context, 0xFFFF800012345678);
        // Comparing the whole context also catches a setter that changes a second register.
        EXPECT_EQ(std::memcmp(&context, &expected, sizeof(context)), 0) << c.reg;
    }
}

// Real faults: the kernel fills the context the handler reads.
volatile int g_faults = 0;
volatile bool g_saw_write = false;
volatile u64 g_rip = 0;
void* g_page = nullptr;

// Returning from the handler restarts the faulting instruction, so the page must be opened first
// or the same access would fault again without end.
extern "C" void RecordFault(int, siginfo_t*, void* context) {
    g_faults = g_faults + 1;
    g_saw_write = Common::IsWriteError(context);
    g_rip = Common::GetRip(context);
    ::mprotect(g_page, static_cast<std::size_t>(::getpagesize()), PROT_READ | PROT_WRITE);
}

TEST(SignalContext, TellsWriteFaultsFromReadFaults) {
    const auto page_size = static_cast<std::size_t>(::getpagesize());
    g_page = ::mmap(nullptr, page_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(g_page, MAP_FAILED);
    struct sigaction action{};
    struct sigaction saved{};
    action.sa_sigaction = RecordFault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &saved);

    volatile int* word = static_cast<volatile int*>(g_page);
    // The restarted read yields 0 because anonymous mappings start zero-filled.
    const int read = *word;
    EXPECT_EQ(read, 0);
    EXPECT_EQ(g_faults, 1);
    EXPECT_FALSE(g_saw_write);
    EXPECT_NE(g_rip, 0u);

    ::mprotect(g_page, page_size, PROT_READ);
    *word = 5;
    EXPECT_EQ(g_faults, 2);
    EXPECT_TRUE(g_saw_write);
    EXPECT_EQ(*word, 5);

    // Puts the earlier handler back so that a later crash is not taken by RecordFault.
    sigaction(SIGSEGV, &saved, nullptr);
    ::munmap(g_page, page_size);
}

} // namespace
