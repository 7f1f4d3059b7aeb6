// Walker faults and stored walkers: real faults on unreadable guest pages
// recovered through the signal context (in child processes, through the
// stand-in engine's SIGSEGV forwarding), the verifier of stored walker code
// against llvm-mc's encodings and against every walker the generator makes of
// random programs, and the stored record.
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_state.h"
#include "shader_recompiler/ir/passes/srt_walker_code.h"
#include "shader_recompiler/ir/passes/srt_walker_fault.h"
#include "shader_recompiler/ir/passes/srt_walker_store.h"
#include "shader_recompiler/ir/passes/srt_walker_verifier.h"
#include "shader_recompiler/pools.h"
#include "srt_fixture.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using Shader::PersistentSrtInfo;
using Shader::Optimization::VerifyWalkerCode;

// Checks walker code by running it over guest tables whose pages can be made unreadable, by
// feeding hand-written and random code to the verifier, and by taking records through Serialize
// and Deserialize. Work that needs the engine's SIGSEGV handler is split in two: a parent test
// starts a child process for a test whose suite name ends in Child, and that child installs the
// handler, does the checks and reports through its exit code. The tests share process-wide state,
// namely the walker code buffer and the installed handler, while recovered faults are counted per
// thread. Child tests therefore install the handler before they run a walker over an unreadable
// page.
constexpr const char* WarningText = "Patched SRT walker at";

// Copies dword 0 of the table user data 0-1 points to into flat word 16.
constexpr const char* CopyWordZero = "push rdi\n"
                                     "mov rdi, qword ptr [rdi]\n"
                                     "mov r10, 0xFFFFFFFFFFFF\n"
                                     "and rdi, r10\n"
                                     "mov r10d, dword ptr [rdi]\n"
                                     "mov dword ptr [rsi + 64], r10d\n"
                                     "pop rdi\n"
                                     "ret\n";

// Resumes one character past each match, so overlapping matches count too: "aa" is found twice in
// "aaa". The loop ends when find reports npos.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Fault tests install the engine's SIGSEGV handler: ASan's must stay out.
ChildResult RunFaultChild(const std::string& test, EnvChanges env = {}) {
    // getenv gives null when the variable is unset, and a std::string must not be built from null,
    // hence the empty text in that case below.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Appended after the inherited options, so those stay in force. This replaces an ASAN_OPTIONS
    // entry the caller put in env, but only in this function's own copy of the map.
    env["ASAN_OPTIONS"] = std::string{asan != nullptr ? asan : ""} + ":handle_segv=0";
    return RunTestInChild(test, env);
}

// Starts from an empty vector, so the result holds this one record and its size can be compared
// with the header plus the code.
std::vector<u8> Record(const PersistentSrtInfo& info) {
    std::vector<u8> bytes;
    info.Serialize(bytes);
    return bytes;
}

// Returns a copy of the walker's bytes as they are at the time of the call, so a copy taken before
// some faults can be compared with one taken after them.
std::vector<u8> Code(const PersistentSrtInfo& info) {
    const auto* code = static_cast<const u8*>(info.walker);
    return {code, code + info.walker_size};
}

// A root in user data 2-3 with reads of dwords 0 and 1 and a child pointer
// in dwords 2-3, through which dwords 0 and 5 are read. Slots 16-19 take
// the root's dwords 0-3, slots 20-21 the child's.
class SrtTreeTest : public SrtProgramTest {
protected:
    // The number of ReadConst calls BuildTree makes. The user data takes flat words 0-15, so the
    // whole flat buffer is 16 + 6 = 22 dwords.
    static constexpr std::size_t Slots = 6;
    // Each dword has its own value, so a slot filled from the wrong offset shows up in a
    // comparison.
    static constexpr u32 ChildWords[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};

    // The tables, at the same guest addresses in every process.
    void MakeTables() {
        // The child is made first because dwords 2 and 3 of the root hold its address.
        child = memory.Table(std::vector<u32>(std::begin(ChildWords), std::end(ChildWords)));
        root = memory.Table({0xA0, 0xA1, Lo(child), Hi(child)});
    }
    // The order of the reads decides the order of the slots, so a read added or moved here needs
    // the same change in Slots, RealSlots and the expected fault counts.
    void BuildTree() {
        Read(UserPointer(2), 0);
        Read(UserPointer(2), 1);
        // These two dwords are used twice: as values they take slots 18 and 19, and together they
        // form the child pointer, which the walker loads again as one qword. That extra load can
        // fault as well, though it has no slot.
        const U32 lo{Read(UserPointer(2), 2)};
        const U32 hi{Read(UserPointer(2), 3)};
        Read(Pointer(lo, hi), 0);
        Read(Pointer(lo, hi), 5);
    }
    // Writes the address into user-data words 2 and 3, low half first, and hands the words to info
    // again before the next walk. Address 0 makes a null root.
    void PointRootAt(u64 address) {
        user_data[2] = Lo(address);
        user_data[3] = Hi(address);
        info.user_data = user_data;
    }
    // Runs the current walker again over the current user data and returns only what it wrote,
    // leaving out the 16 user-data words at the front.
    std::vector<u32> WalkedSlots() {
        info.RefreshFlatBuf();
        return {info.flat_user_data.begin() + 16, info.flat_user_data.end()};
    }
    // What a walk gives when both tables are readable: the root's four dwords, then the child's
    // dwords 0 and 5.
    std::vector<u32> RealSlots() const {
        return {0xA0, 0xA1, Lo(child), Hi(child), 0xC0, 0xC5};
    }
    // mprotect works on whole pages and needs a page-aligned address, so the table must start a
    // page. A failing ASSERT returns from this function only; the calling test goes on.
    static void Protect(u64 table, int protection) {
        ASSERT_EQ(::mprotect(reinterpret_cast<void*>(table), SrtMemory::PageBytes, protection), 0);
    }

    u64 child = 0;
    u64 root = 0;
};

// Null and unreadable roots and children: the slots behind them read 0, each
// faulting load warns once, the walker's bytes stay as they are, and once
// the page is readable the next run reads the real values.
class SrtFaultChild : public SrtTreeTest {};

// Goes from readable tables through a null root, an unreadable root and an unreadable child, then
// back to readable ones, all with the one walker that Flatten made.
TEST_F(SrtFaultChild, UnreadableTablesReadZero) {
    ZYRN_CHILD_ONLY();
    StandinEngine::InstallFaultHandler();
    MakeTables();
    PointRootAt(root);
    BuildTree();
    Flatten();
    ASSERT_EQ(info.srt_info.flat_size_dw, 16 + Slots);
    // A run without faults comes first, so that zeros seen later can only come from the faults and
    // not from a walker that never filled its slots.
    ASSERT_EQ(WalkedSlots(), RealSlots());
    // Taken before the first fault, for the byte comparison at the end.
    const std::vector<u8> bytes = Code(info.srt_info);

    // From here on stderr is collected, and the log checks below depend on every faulting run
    // happening after this line.
    StderrCapture capture;
    // The count belongs to the calling thread, which is also the thread that runs the walker, so
    // only the difference from this value matters.
    const u64 before = Shader::Optimization::RecoveredWalkerFaultsOnThisThread();
    const std::vector<u32> zeros(Slots, 0);
    // The root pointer comes from user data, so loading it does not fault; the loads through it
    // do. The child pointer load also yields 0, which makes the two loads behind it fault in turn.
    PointRootAt(0);
    EXPECT_EQ(WalkedSlots(), zeros) << "null root";
    // Four value loads of the root, the child pointer, two loads of the child.
    EXPECT_EQ(Shader::Optimization::RecoveredWalkerFaultsOnThisThread() - before, 7u);
    // The same seven instructions fault a second time and must still give zeros, this time without
    // new warnings, as the count at the end shows.
    EXPECT_EQ(WalkedSlots(), zeros) << "null root again";

    // The address is valid again but its page is not readable. The child's page is, yet its slots
    // read 0 because the pointer to it can't be loaded.
    PointRootAt(root);
    Protect(root, PROT_NONE);
    EXPECT_EQ(WalkedSlots(), zeros) << "unreadable root";
    Protect(root, PROT_READ | PROT_WRITE);
    Protect(child, PROT_NONE);
    // The root's four dwords, including the child's address, are still read. Only the two loads
    // through the child pointer give 0.
    const std::vector<u32> no_child{0xA0, 0xA1, Lo(child), Hi(child), 0, 0};
    EXPECT_EQ(WalkedSlots(), no_child) << "unreadable child";
    EXPECT_EQ(WalkedSlots(), no_child) << "unreadable child again";
    Protect(child, PROT_READ | PROT_WRITE);
    // Read after the last faulting run, so the next comparison shows that a walk over readable
    // pages recovers nothing.
    const u64 recovered = Shader::Optimization::RecoveredWalkerFaultsOnThisThread();
    EXPECT_EQ(WalkedSlots(), RealSlots()) << "readable again";
    EXPECT_EQ(Shader::Optimization::RecoveredWalkerFaultsOnThisThread(), recovered);

    // The warning text says "Patched", but recovery must leave the instructions alone. Otherwise a
    // load that once faulted could not read the real value after its page became readable.
    EXPECT_EQ(Code(info.srt_info), bytes) << "walker code is never written";
    const std::string log = capture.Text();
    // The five faulting runs meet 7 + 7 + 7 + 2 + 2 = 25 faults, but only seven different
    // instructions, so seven warnings are expected.
    EXPECT_EQ(Count(log, WarningText), 7u) << "one warning per faulting instruction\n" << log;
    EXPECT_NE(log.find("<Warning>"), std::string::npos) << log;
    EXPECT_NE(log.find("Render.Recompiler"), std::string::npos) << log;
}

TEST(SrtFault, UnreadableTablesReadZero) {
    const ChildResult result = RunFaultChild("SrtFaultChild.UnreadableTablesReadZero");
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// Called directly with a made-up context: a fault whose instruction lies
// outside the used walker code is declined and the context left alone.
TEST(SrtFault, FaultsOutsideWalkerCodeAreDeclined) {
    // A real walker is registered first so that the used range is not empty and its two ends can
    // be probed.
    const std::vector<u8> code = AssembleX86(CopyWordZero);
    const auto* walker = static_cast<const u8*>(Shader::RegisterWalkerCode(code.data(), code.size()));
    ASSERT_NE(walker, nullptr);
    const std::span<const u8> used = Shader::WalkerCode::UsedRange();
    const auto start = reinterpret_cast<u64>(used.data());
    // The byte just before the range, the first byte past its end, an ordinary function of the
    // test program, and null. The end is exclusive, so start + size already lies outside.
    const u64 outside[] = {start - 1, start + used.size(), reinterpret_cast<u64>(&Count),
                           0};
    for (const u64 rip : outside) {
        ucontext_t context{};
        context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(rip);
        // Registers that walker code loads into get non-zero values, so a handler that zeroed one
        // before declining would be caught by the comparison with the saved copy.
        context.uc_mcontext.gregs[REG_RDI] = 0x1234;
        context.uc_mcontext.gregs[REG_R10] = 0x5678;
        const ucontext_t saved = context;
        EXPECT_FALSE(Shader::Optimization::SrtWalkerSignalHandler(&context, nullptr))
            << std::hex << rip;
        EXPECT_EQ(std::memcmp(&context, &saved, sizeof(context)), 0) << std::hex << rip;
    }
}

// A walker stored in one process, read back in another that has generated
// nothing: the first registration installs the fault handler, and the
// walker gives the same slots at its new address.
class SrtStoreChild : public SrtTreeTest {};

TEST_F(SrtStoreChild, StoredWalkerInAFreshProcess) {
    ZYRN_CHILD_ONLY();
    StandinEngine::InstallFaultHandler();
    MakeTables();
    // Registered before anything else touches the walker buffer in this process, because the test
    // wants the handler to be installed by a registration and not by generating a walker.
    const std::vector<u8> copy = AssembleX86(CopyWordZero);
    void* const first = Shader::RegisterWalkerCode(copy.data(), copy.size());
    ASSERT_NE(first, nullptr);
    // Seventeen words reach flat word 16, the one the walker writes at byte offset 64 = 16 * 4. Of
    // the user words it reads only 0 and 1.
    std::array<u32, 17> user_words{};
    std::array<u32, 17> flat{};
    const auto walk = [&](u64 table) {
        user_words[0] = Lo(table);
        user_words[1] = Hi(table);
        // Neither expected result is 1, so a walker that skipped its store would be noticed.
        flat[16] = 1;
        reinterpret_cast<Shader::SrtWalker>(first)(user_words.data(), flat.data());
        return flat[16];
    };
    Protect(child, PROT_NONE);
    EXPECT_EQ(walk(child), 0u) << "the handler came with the first registration";
    Protect(child, PROT_READ | PROT_WRITE);
    EXPECT_EQ(walk(child), ChildWords[0]);

    // The parent test writes the record and passes its path in this variable, so the test only
    // makes sense when started from there.
    std::ifstream file{std::getenv("ZYRN_TEST_SRT_RECORD"), std::ios::binary};
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::vector<u8> stored((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
    PersistentSrtInfo reloaded;
    std::size_t consumed = 0;
    ASSERT_EQ(reloaded.Deserialize(stored, consumed), PersistentSrtInfo::Stored::Usable);
    EXPECT_EQ(consumed, stored.size());
    u64 stored_address = 0;
    // The first eight bytes of a record are the walker's address in the process that wrote it. The
    // reloaded walker must have an address of its own in this process.
    std::memcpy(&stored_address, stored.data(), sizeof(stored_address));
    EXPECT_NE(reinterpret_cast<u64>(reloaded.walker), stored_address);
    // No program is built or flattened here: the slots below come from the reloaded walker alone.
    info.srt_info = reloaded;
    PointRootAt(root);
    EXPECT_EQ(WalkedSlots(), RealSlots());
}

class SrtStore : public SrtTreeTest {};

TEST_F(SrtStore, StoredWalkerInAFreshProcess) {
    MakeTables();
    PointRootAt(root);
    BuildTree();
    Flatten();
    ASSERT_EQ(WalkedSlots(), RealSlots());
    // Removed when the test ends, so it has to stay in scope until the child has finished reading
    // the record.
    const TempDir dir;
    const std::string path = (dir.Path() / "walker.bin").string();
    const std::vector<u8> record = Record(info.srt_info);
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before the child starts.
    std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(record.data()),
                                                static_cast<std::streamsize>(record.size()));
    const ChildResult result = RunFaultChild("SrtStoreChild.StoredWalkerInAFreshProcess",
                                             {{"ZYRN_TEST_SRT_RECORD", path}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// Refusals of stored code, each assembled by llvm-mc; the first case is a
// walker that is accepted, to show the refusals are about what they change.
TEST(SrtWalkerVerifier, RefusesWhatTheGeneratorNeverEmits) {
    // The shared start of most cases: save rdi, load the root pointer from user-data words 2-3
    // (byte offset 8) and keep its low 48 bits.
    const std::string root = "push rdi\nmov rdi, qword ptr [rdi + 8]\n"
                             "mov r10, 0xFFFFFFFFFFFF\nand rdi, r10\n";
    // Stores to flat word 16, the first one behind the user data.
    const std::string store = "mov dword ptr [rsi + 64], r10d\n";
    // Most refused cases keep the shared start and change one thing, so the refusal can be put
    // down to that change. The store at 262140 is slot 262140 / 4 = 65535, which would need a flat
    // buffer of 0x10000 words, a size the record test refuses too.
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"a walker", root + "mov r10d, dword ptr [rdi + 4]\n" + store + "pop rdi\nret", true},
        {"computed offset", root + "mov r10d, dword ptr [rsi + 20]\npush r10\n"
                                   "mov r10d, dword ptr [rsi + 24]\nimul r10d, dword ptr [rsp]\n"
                                   "add rsp, 8\nshl r10d, 2\nmov r10d, r10d\n"
                                   "mov r10d, dword ptr [rdi + r10]\n" + store + "pop rdi\nret",
         true},
        {"call", root + "call qword ptr [rdi]\npop rdi\nret", false},
        {"call of a register", root + "call r10\npop rdi\nret", false},
        {"jmp", root + "jmp r10", false},
        {"syscall", root + "syscall\npop rdi\nret", false},
        {"rip-relative load", root + "mov r10d, dword ptr [rip + 16]\n" + store + "pop rdi\nret",
         false},
        {"segment override", root + "mov r10d, dword ptr fs:[rdi]\n" + store + "pop rdi\nret",
         false},
        {"store to guest memory", root + "mov dword ptr [rdi], r10d\npop rdi\nret", false},
        {"store past the flat words", root + "mov dword ptr [rsi + 262140], r10d\npop rdi\nret",
         false},
        {"write to the flat-buffer register", root + "mov rsi, rdi\npop rdi\nret", false},
        {"unbalanced push", root + "mov r10d, dword ptr [rdi]\n" + store + "ret", false},
        {"pop without push", "pop rdi\nret", false},
        {"pointer popped from a value", "push r10\npop rdi\nret", false},
        {"saved pointer used as a value",
         root + "add r10d, dword ptr [rsp]\npop rdi\nret", false},
        {"stack dropped by more than a value", "push r10\npush r10\nadd rsp, 16\nret", false},
        {"user data past the root registers",
         "push rdi\nmov rdi, qword ptr [rdi + 64]\npop rdi\nret", false},
        {"value read from user data", "mov r10d, dword ptr [rdi]\n" + store + "ret", false},
        {"bytes after ret", root + "pop rdi\nret\nnop", false},
        {"no ret", root + "pop rdi", false},
        {"ret with a count", root + "pop rdi\nret 8", false},
    };
    for (const auto& c : cases) {
        const std::vector<u8> code = AssembleX86(c.text);
        // Empty code is refused as well, so a listing that failed to assemble would otherwise pass
        // for a correct refusal.
        ASSERT_FALSE(code.empty()) << c.name;
        EXPECT_EQ(VerifyWalkerCode(code).has_value(), c.accepted) << c.name;
        // Registration must agree with the verifier on every case, since a stored walker gets into
        // the code buffer this way.
        EXPECT_EQ(Shader::RegisterWalkerCode(code.data(), code.size()) != nullptr, c.accepted)
            << c.name;
    }
    std::vector<u8> cut = AssembleX86(cases[0].text);
    // The code ends in a four-byte store, a one-byte pop and a one-byte ret. Dropping three bytes
    // removes the ret, the pop and the store's displacement byte.
    cut.resize(cut.size() - 3); // inside the store
    EXPECT_FALSE(VerifyWalkerCode(cut)) << "a cut instruction";
    EXPECT_EQ(Shader::RegisterWalkerCode(cut.data(), 0), nullptr) << "no code";
}

// Random pointer trees with reads at immediate and computed offsets: every
// walker the generator makes passes the verifier, touching exactly its
// flat buffer.
class RandomTree {
public:
    // Keeps a reference to the emitter, which must outlive the tree. Each seed builds its program
    // independently of the others, so a failing seed can be looked at alone.
    RandomTree(IR::IREmitter& ir_, u32 seed) : ir{ir_}, rng{seed} {}

    void Build() {
        // First registers of the root pairs 0-1, 2-3, 8-9 and 14-15. They stay within the 16
        // user-data words and clear of words 4 to 7, which the offset expressions use. Two roots
        // may draw the same pair.
        constexpr u32 RootRegisters[] = {0, 2, 8, 14};
        const u32 roots = 1 + Pick(2);
        for (u32 i = 0; i < roots; ++i) {
            const u32 reg = RootRegisters[Pick(4)];
            Pointer(ir.CompositeConstruct(UserData(reg), UserData(reg + 1)), 0);
        }
    }

private:
    // Roots are depth 0, so a chain of pointers has at most four levels.
    static constexpr int MaxDepth = 3;
    static constexpr int MaxExpressionDepth = 3;

    // Gives 0 to count - 1. A count of 0 would wrap to the largest u32, so callers pass at least
    // 1.
    u32 Pick(u32 count) {
        return std::uniform_int_distribution<u32>{0, count - 1}(rng);
    }
    IR::U32 UserData(u32 reg) {
        return ir.GetUserData(static_cast<IR::ScalarReg>(reg));
    }
    IR::U32 Imm() {
        return ir.Imm32(Pick(64));
    }
    // An expression that is an instruction, over user-data words 4 to 7.
    IR::U32 Expression(int depth) {
        // Every nested call passes depth - 1, so the recursion ends here at the latest. One time
        // in four it ends earlier, which gives trees of uneven shape.
        if (depth == 0 || Pick(4) == 0) {
            return UserData(4 + Pick(4));
        }
        // Which operands are immediates: never all of them.
        const u32 shape = Pick(3);
        const auto operand = [&](bool immediate) { return immediate ? Imm() : Expression(depth - 1); };
        // The operands are built in separate statements because C++ leaves the order of function
        // arguments open, and the order decides which random numbers each one gets.
        const IR::U32 a = operand(shape == 1);
        const IR::U32 b = operand(shape == 0);
        switch (Pick(12)) {
        case 0:
            return IR::U32{ir.IAdd(a, b)};
        case 1:
            return IR::U32{ir.ISub(a, b)};
        case 2:
            return IR::U32{ir.IMul(a, b)};
        case 3:
            return IR::U32{ir.ShiftLeftLogical(a, b)};
        case 4:
            return IR::U32{ir.ShiftRightLogical(a, b)};
        case 5:
            return IR::U32{ir.BitwiseAnd(a, b)};
        case 6:
            return IR::U32{ir.BitwiseOr(a, b)};
        case 7:
            return IR::U32{ir.BitwiseXor(a, b)};
        case 8:
            return ir.UMin(a, b);
        case 9:
            return ir.UMax(a, b);
        case 10:
            return IR::U32{ir.BitwiseNot(Expression(depth - 1))};
        default:
            // The bit count is an immediate half of the time, so the forms with immediate,
            // computed and mixed offset and count all turn up.
            return ir.BitFieldExtract(a, b, operand(Pick(2) == 0), false);
        }
    }
    IR::U32 Offset() {
        switch (Pick(4)) {
        case 0:
            return Expression(MaxExpressionDepth);
        case 1:
            // Offsets count dwords: 0x30000000 * 4 is 0xC0000000 bytes, which does not fit the
            // signed 32-bit displacement of an x86 load.
            return ir.Imm32(0x30000000u + Pick(4)); // past 2^31 bytes
        default:
            return Imm();
        }
    }
    // Emits one to four reads through the pointer and then up to two children, each through a
    // pointer read from this one. Every pointer therefore has at least one read of its own.
    void Pointer(const IR::Value& pointer, int depth) {
        for (u32 reads = 1 + Pick(4); reads > 0; --reads) {
            (void)ir.ReadConst(pointer, Offset());
        }
        if (depth == MaxDepth) {
            return;
        }
        for (u32 children = Pick(3); children > 0; --children) {
            IR::U32 lo_at;
            IR::U32 hi_at;
            if (Pick(3) == 0) {
                lo_at = Expression(2);
                // The high half is the dword right after the low one, here through an add on the
                // same expression, so that the pair is a pointer stored in adjacent dwords.
                hi_at = IR::U32{ir.IAdd(lo_at, ir.Imm32(1u))};
            } else {
                const u32 at = Pick(64);
                lo_at = ir.Imm32(at);
                hi_at = ir.Imm32(at + 1);
            }
            const IR::U32 lo = ir.ReadConst(pointer, lo_at);
            const IR::U32 hi = ir.ReadConst(pointer, hi_at);
            Pointer(ir.CompositeConstruct(lo, hi), depth + 1);
        }
    }

    IR::IREmitter& ir;
    std::mt19937 rng;
};

// The pass ends by running the walker: with null roots every load faults and
// reads 0, so the child needs no tables.
TEST(SrtWalkerVerifierChild, AcceptsEveryGeneratedWalker) {
    ZYRN_CHILD_ONLY();
    StandinEngine::InstallFaultHandler();
    // Keeps the warnings of the many faulting loads out of the child's output while the programs
    // run.
    const StderrCapture warnings;
    constexpr u32 Programs = 300;
    Shader::Pools pools;
    // Sixteen zero words make each root null and each user-data word used in an offset 0.
    const std::vector<u32> user_data(16, 0);
    for (u32 seed = 1; seed <= Programs; ++seed) {
        IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
        IR::IREmitter ir{*block};
        RandomTree{ir, seed}.Build();
        Shader::Info info;
        info.user_data = user_data;
        IR::Program program;
        program.blocks = {block};
        program.post_order_blocks = {block};
        program.info = &info;
        Shader::Optimization::FlattenExtendedUserdataPass(program);
        // ASSERT stops at the first seed that fails and names it, which is enough to build that
        // program again.
        ASSERT_NE(info.srt_info.walker, nullptr) << "seed " << seed;
        const auto footprint = VerifyWalkerCode(Code(info.srt_info));
        ASSERT_TRUE(footprint) << "seed " << seed;
        // The verifier works out the flat size from the stores in the code, the pass from the
        // program. Equality means that the walker neither writes past its buffer nor leaves the
        // end of it unused.
        EXPECT_EQ(footprint->flat_words, info.srt_info.flat_size_dw) << "seed " << seed;
    }
}

TEST(SrtWalkerVerifier, AcceptsEveryGeneratedWalker) {
    const ChildResult result = RunFaultChild("SrtWalkerVerifierChild.AcceptsEveryGeneratedWalker");
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

TEST(SrtWalkerRecord, RoundTripAndRefusals) {
    // The walker stores at byte offset 68, which is slot 17, so 18 flat words are the fewest that
    // hold its output.
    const std::vector<u8> code = AssembleX86(
        "push rdi\nmov rdi, qword ptr [rdi + 8]\nmov r10, 0xFFFFFFFFFFFF\nand rdi, r10\n"
        "mov r10d, dword ptr [rdi]\nmov dword ptr [rsi + 68], r10d\npop rdi\nret");
    PersistentSrtInfo stored;
    // Points at the vector and not at registered code, which is enough for writing a record. The
    // const_cast is needed only because the field is a plain void pointer.
    stored.walker = reinterpret_cast<void*>(const_cast<u8*>(code.data()));
    stored.walker_size = code.size();
    stored.flat_size_dw = 18;
    // A recognisable value, to show that the field comes through the round trip unchanged.
    stored.reserved = 0xFEEDu;
    const std::vector<u8> bytes = Record(stored);
    ASSERT_EQ(bytes.size(), PersistentSrtInfo::StoredBytes + code.size());

    PersistentSrtInfo read;
    std::size_t consumed = 0;
    ASSERT_EQ(read.Deserialize(bytes, consumed), PersistentSrtInfo::Stored::Usable);
    EXPECT_EQ(consumed, bytes.size());
    // Reading registers the code, so the walker now lives in the shared buffer and no longer at
    // the address given in the record.
    EXPECT_NE(read.walker, stored.walker);
    EXPECT_EQ(Code(read), code);
    EXPECT_EQ(read.flat_size_dw, 18u);
    EXPECT_EQ(read.reserved, 0xFEEDu);
    PersistentSrtInfo again;
    ASSERT_EQ(again.Deserialize(bytes, consumed), PersistentSrtInfo::Stored::Usable);
    EXPECT_EQ(again.walker, read.walker) << "equal walkers are kept once";

    // Too few bytes for the header or the code it declares.
    for (std::size_t size = 0; size < bytes.size(); size += 5) {
        PersistentSrtInfo cut;
        EXPECT_EQ(cut.Deserialize(std::span{bytes}.first(size), consumed),
                  PersistentSrtInfo::Stored::Corrupt)
            << size;
        EXPECT_EQ(cut.walker, nullptr);
    }

    // Builds a record whose fields need not fit together. It is serialized with size 0, so no code
    // is copied from the given address. The size field at byte 8 is then overwritten, and the
    // wanted number of code bytes is appended.
    const auto with = [&](u64 walker, u64 size, u32 flat, std::size_t code_bytes) {
        PersistentSrtInfo record;
        record.walker = reinterpret_cast<void*>(walker);
        record.walker_size = 0;
        record.flat_size_dw = flat;
        std::vector<u8> out = Record(record);
        std::memcpy(out.data() + 8, &size, sizeof(size));
        out.insert(out.end(), code.begin(), code.begin() + static_cast<std::ptrdiff_t>(code_bytes));
        return out;
    };
    const auto code_address = reinterpret_cast<u64>(code.data());
    // Each case declares as many code bytes as it carries, so the records are complete and what is
    // judged is their content. With 17 flat words the last slot is 16, while the code stores to
    // slot 17.
    const struct {
        const char* name;
        std::vector<u8> bytes;
        PersistentSrtInfo::Stored status;
    } cases[] = {
        {"no walker", with(0, 0, 16, 0), PersistentSrtInfo::Stored::Usable},
        {"an address without code", with(code_address, 0, 16, 0),
         PersistentSrtInfo::Stored::Unusable},
        {"a store past the flat size", with(code_address, code.size(), 17, code.size()),
         PersistentSrtInfo::Stored::Unusable},
        {"a flat buffer smaller than the user data", with(0, 0, 8, 0),
         PersistentSrtInfo::Stored::Unusable},
        {"a flat buffer past 16-bit slots", with(0, 0, 0x10000, 0),
         PersistentSrtInfo::Stored::Unusable},
        {"code that is no walker", with(code_address, 1, 18, 1),
         PersistentSrtInfo::Stored::Unusable},
    };
    for (const auto& c : cases) {
        PersistentSrtInfo record;
        // No case uses 99, so it shows whether a refused record wrote to the object.
        record.flat_size_dw = 99;
        consumed = 0;
        EXPECT_EQ(record.Deserialize(c.bytes, consumed), c.status) << c.name;
        // A refused record is still consumed whole, so a reader can go on with whatever follows
        // it. This is what sets Unusable apart from Corrupt.
        EXPECT_EQ(consumed, c.bytes.size()) << c.name;
        if (c.status == PersistentSrtInfo::Stored::Usable) {
            // The only usable case has no walker and 16 flat words. Another usable case with other
            // values would need its own expectations here.
            EXPECT_EQ(record.walker, nullptr) << c.name;
            EXPECT_EQ(record.flat_size_dw, 16u) << c.name;
        } else {
            EXPECT_EQ(record.flat_size_dw, 99u) << c.name << ": left as it was";
        }
    }
}

// Threads registering stored walkers while others generate theirs: every
// address holds exactly the bytes it was given, and generated walkers fill
// their slots. With `faulting`, as many threads again register a walker of
// their own meanwhile and run it over a table that is unreadable every other
// run: each unreadable run recovers one fault and reads 0, each readable run
// reads the table and recovers none.
void RegisterAndGenerateConcurrently(SrtMemory& memory, bool faulting) {
    std::vector<u32> words(64);
    // Each dword holds its own index on top of a base, so a generated walker's result tells which
    // dword it read.
    for (u32 i = 0; i < words.size(); ++i) {
        words[i] = 0xD000 + i;
    }
    const u64 table = memory.Table(words);
    const u64 readable = memory.Table({0xF00D});
    const u64 unreadable = memory.Table({0xBAD});
    // Set before any thread starts and never changed back: threads switch between two tables and
    // not between protections of a shared page.
    ASSERT_EQ(::mprotect(reinterpret_cast<void*>(unreadable), SrtMemory::PageBytes, PROT_NONE),
              0);
    constexpr u32 Threads = 4;
    constexpr u32 Rounds = 40;
    // Walkers that differ in the dword they read, all of one length (32-bit
    // displacements), assembled in one go.
    std::string listing;
    for (u32 i = 0; i < Threads * Rounds; ++i) {
        listing += fmt::format(
            "push rdi\nmov rdi, qword ptr [rdi]\nmov r10, 0xFFFFFFFFFFFF\nand rdi, r10\n"
            "mov r10d, dword ptr [rdi + {}]\nmov dword ptr [rsi + 64], r10d\npop rdi\nret\n",
            4 * (1000 + i));
    }
    const std::vector<u8> all = AssembleX86(listing);
    ASSERT_EQ(all.size() % (Threads * Rounds), 0u);
    const std::size_t length = all.size() / (Threads * Rounds);
    std::vector<std::vector<u8>> stored;
    for (std::size_t at = 0; at < all.size(); at += length) {
        stored.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                            all.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    const std::vector<u8> copy = AssembleX86(CopyWordZero);
    // One counter per thread: 0-3 registering, 4-7 generating, 8-11 faulting. Each thread changes
    // only its own, so no lock is needed, and without faulting threads the last four stay 0.
    std::array<u32, 3 * Threads> failures{};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < Threads; ++t) {
        // t is captured by value because the loop changes it. The rest is captured by reference
        // and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (u32 r = 0; r < Rounds; ++r) {
                // Gives each thread 40 walkers of its own: thread 3 in round 39 takes number 3 *
                // 40 + 39 = 159, the last one.
                const std::vector<u8>& code = stored[t * Rounds + r];
                const auto* at =
                    static_cast<const u8*>(Shader::RegisterWalkerCode(code.data(), code.size()));
                // Compares the bytes at the returned address, so code overwritten by, or mixed
                // with, another thread's registration counts as a failure.
                if (at == nullptr || !std::equal(code.begin(), code.end(), at)) {
                    ++failures[t];
                }
            }
        });
        threads.emplace_back([&, t] {
            Shader::Pools pools;
            for (u32 r = 0; r < Rounds; ++r) {
                IR::Block* const b = pools.block_pool.Create(pools.inst_pool);
                IR::IREmitter e{*b};
                (void)e.ReadConst(e.CompositeConstruct(e.GetUserData(IR::ScalarReg{0}),
                                                       e.GetUserData(IR::ScalarReg{1})),
                                  e.Imm32((t * Rounds + r) % 64));
                Shader::Info program_info;
                const std::vector<u32> data{Lo(table), Hi(table)};
                program_info.user_data = data;
                IR::Program program_ir;
                program_ir.blocks = {b};
                program_ir.post_order_blocks = {b};
                program_ir.info = &program_info;
                Shader::Optimization::FlattenExtendedUserdataPass(program_ir);
                // The size is tested first because it guards the access to word 16: one read gives
                // 16 + 1 words.
                if (program_info.flat_user_data.size() != 17 ||
                    program_info.flat_user_data[16] != 0xD000 + (t * Rounds + r) % 64) {
                    ++failures[Threads + t];
                }
            }
        });
        if (!faulting) {
            continue;
        }
        threads.emplace_back([&, t] {
            // All faulting threads register the same bytes, and so run one walker at the same time
            // with buffers of their own.
            void* const walker = Shader::RegisterWalkerCode(copy.data(), copy.size());
            if (walker == nullptr) {
                ++failures[2 * Threads + t];
                return;
            }
            for (u32 r = 0; r < Rounds; ++r) {
                // Even rounds use the unreadable table, so 20 of the 40 runs fault.
                const bool fault = r % 2 == 0;
                const u64 at = fault ? unreadable : readable;
                std::array<u32, 2> user_words{Lo(at), Hi(at)};
                std::array<u32, 17> flat{};
                flat[16] = 1;
                // The count is per thread, so faults that other threads recover meanwhile do not
                // change the difference.
                const u64 before = Shader::Optimization::RecoveredWalkerFaultsOnThisThread();
                reinterpret_cast<Shader::SrtWalker>(walker)(user_words.data(), flat.data());
                const u64 recovered =
                    Shader::Optimization::RecoveredWalkerFaultsOnThisThread() - before;
                if (flat[16] != (fault ? 0u : 0xF00Du) || recovered != (fault ? 1u : 0u)) {
                    ++failures[2 * Threads + t];
                }
            }
        });
    }
    // Every thread has to finish before the counters are read and before the locals it refers to
    // go away.
    for (std::thread& thread : threads) {
        thread.join();
    }
    constexpr const char* Roles[] = {"registering", "generating", "faulting"};
    for (u32 i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i], 0u) << Roles[i / Threads] << " thread " << i % Threads;
    }
}

TEST_F(SrtStore, ConcurrentRegistrationAndGeneration) {
    // Can run in the test's own process: the registered walkers are only compared, never called,
    // and the generated ones read a readable table, so no handler is needed.
    RegisterAndGenerateConcurrently(memory, false);
}

// In a fresh process, so that the first registration, and with it the
// handler's, happens while the other threads run.
TEST_F(SrtStoreChild, ConcurrentRegistrationGenerationAndFaults) {
    ZYRN_CHILD_ONLY();
    StandinEngine::InstallFaultHandler();
    RegisterAndGenerateConcurrently(memory, true);
}

TEST_F(SrtStore, ConcurrentRegistrationGenerationAndFaults) {
    const ChildResult result =
        RunFaultChild("SrtStoreChild.ConcurrentRegistrationGenerationAndFaults");
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

} // namespace
} // namespace ZyrnTest
