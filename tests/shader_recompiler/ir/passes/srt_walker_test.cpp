// Walker code: the instruction forms against llvm-mc's encoding of the same
// Intel-syntax listing, the values they compute against the CPU's own
// arithmetic, the shared code buffer (equal walkers kept once, a full buffer
// failing the shader, concurrent generation) and the listing dump.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/srt_walker_code.h"
#include "srt_fixture.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
namespace fs = std::filesystem;

// Builds small programs, has the pass turn each into a walker and run it, and then checks two
// things: the code bytes against an assembled listing, and the flat words against values known
// from the tables. The walker buffer belongs to the whole process and is shared by these tests, so
// they compare addresses and sizes relative to each other. Filling that buffer and dumping a
// listing, which needs its own environment, happen in child processes. The listings here assume a
// root in user-data words 2-3, hence the load at byte offset 8.
constexpr const char* RootPrefix = "push rdi\n"
                                   "mov rdi, qword ptr [rdi + 8]\n"
                                   "mov r10, 0xFFFFFFFFFFFF\n"
                                   "and rdi, r10\n";
// A computed offset in r10d read through the root into slot 16.
constexpr const char* ComputedReadSuffix = "shl r10d, 2\n"
                                           "mov r10d, r10d\n"
                                           "mov r10d, dword ptr [rdi + r10]\n"
                                           "mov dword ptr [rsi + 64], r10d\n"
                                           "pop rdi\n"
                                           "ret\n";

using SrtWalkerTest = SrtProgramTest;

// Reads of dwords 0 and 4 become loads at bytes 0 and 16. Their slots follow in program order: 16
// at byte 64 and 17 at byte 68.
TEST_F(SrtWalkerTest, TwoReadsOfOneRootAssembleAsListed) {
    const u64 table = memory.Table({5, 6, 7, 8, 9});
    user_data[2] = Lo(table);
    user_data[3] = Hi(table);
    Read(UserPointer(2), 0);
    Read(UserPointer(2), 4);
    Flatten();
    const std::vector<u8> expected = AssembleX86(std::string{RootPrefix} +
                                                 "mov r10d, dword ptr [rdi]\n"
                                                 "mov dword ptr [rsi + 64], r10d\n"
                                                 "mov r10d, dword ptr [rdi + 16]\n"
                                                 "mov dword ptr [rsi + 68], r10d\n"
                                                 "pop rdi\n"
                                                 "ret\n");
    EXPECT_EQ(WalkerBytes(), expected);
    EXPECT_EQ(info.srt_info.walker_size, expected.size());
}

TEST_F(SrtWalkerTest, ChildPointerAssemblesAsListed) {
    const u64 child = memory.Table({1, 2, 3, 4});
    // The child's address sits in dwords 2-3, which are bytes 8 to 15 of the root.
    const u64 root = memory.Table({0, 0, Lo(child), Hi(child)});
    user_data[2] = Lo(root);
    user_data[3] = Hi(root);
    const U32 lo{Read(UserPointer(2), 2)};
    const U32 hi{Read(UserPointer(2), 3)};
    Read(Pointer(lo, hi), 3);
    Flatten();
    // The two halves of the pointer are first copied to slots 16 and 17 like other reads. The
    // walker then loads them again as one qword, and the push and pop around the child's read
    // bring the root pointer back.
    EXPECT_EQ(WalkerBytes(), AssembleX86(std::string{RootPrefix} +
                                         "mov r10d, dword ptr [rdi + 8]\n"
                                         "mov dword ptr [rsi + 64], r10d\n"
                                         "mov r10d, dword ptr [rdi + 12]\n"
                                         "mov dword ptr [rsi + 68], r10d\n"
                                         "push rdi\n"
                                         "mov rdi, qword ptr [rdi + 8]\n"
                                         "mov r10, 0xFFFFFFFFFFFF\n"
                                         "and rdi, r10\n"
                                         "mov r10d, dword ptr [rdi + 12]\n"
                                         "mov dword ptr [rsi + 72], r10d\n"
                                         "pop rdi\n"
                                         "pop rdi\n"
                                         "ret\n"));
    // The third read takes slot 18 and gives dword 3 of the child, which is 4.
    EXPECT_EQ(info.flat_user_data.at(18), 4u);
}

// One computed offset per case, from user-data words 4 to 7: the code it
// assembles to, and the dword it selects by the CPU's arithmetic.
struct OffsetCase {
    const char* name;
    // Builds the offset with the emitter it is given. The second argument fetches a user-data word
    // by its register number, so ud(4) to ud(7) give the values in Words.
    std::function<IR::U32(IR::IREmitter&, std::function<IR::U32(u32)>)> build;
    // Only the code that leaves the offset in r10d. The test puts RootPrefix before it and
    // ComputedReadSuffix after it.
    const char* code;
    // A dword index and not a byte offset. It must lie within the test's table of 256 dwords.
    u32 expected_index;
};

// User-data words 4 to 7 of every case.
constexpr std::array<u32, 4> Words{9, 4, 3, 200};

TEST_F(SrtWalkerTest, ComputedOffsetForms) {
    const std::vector<OffsetCase> cases{
        {"add of a user-data word",
         [](IR::IREmitter& ir, auto ud) { return IR::U32{ir.IAdd(ud(5), ir.Imm32(3u))}; },
         "mov r10d, dword ptr [rsi + 20]\nadd r10d, 3\n", 4 + 3},
        {"sub of two instructions",
         [](IR::IREmitter& ir, auto ud) { return IR::U32{ir.ISub(ud(4), ud(5))}; },
         "mov r10d, dword ptr [rsi + 16]\npush r10\nmov r10d, dword ptr [rsi + 20]\n"
         "neg r10d\nadd r10d, dword ptr [rsp]\nadd rsp, 8\n",
         9 - 4},
        {"sub from an immediate",
         [](IR::IREmitter& ir, auto ud) { return IR::U32{ir.ISub(ir.Imm32(20u), ud(4))}; },
         "mov r10d, dword ptr [rsi + 16]\nneg r10d\nadd r10d, 20\n", 20 - 9},
        {"mul by an immediate",
         [](IR::IREmitter& ir, auto ud) { return IR::U32{ir.IMul(ud(6), ir.Imm32(5u))}; },
         "mov r10d, dword ptr [rsi + 24]\nimul r10d, r10d, 5\n", 3 * 5},
        {"mul of two instructions",
         [](IR::IREmitter& ir, auto ud) { return IR::U32{ir.IMul(ud(5), ud(6))}; },
         "mov r10d, dword ptr [rsi + 20]\npush r10\nmov r10d, dword ptr [rsi + 24]\n"
         "imul r10d, dword ptr [rsp]\nadd rsp, 8\n",
         4 * 3},
        {"shift of an immediate",
         [](IR::IREmitter& ir, auto ud) {
             // x86 takes a variable shift count in cl, so the computed count moves to ecx before
             // the immediate is loaded. Word 5 is 4, which gives 1 << 4 = 16.
             return IR::U32{ir.ShiftLeftLogical(ir.Imm32(1u), ud(5))};
         },
         "mov r10d, dword ptr [rsi + 20]\nmov ecx, r10d\nmov r10d, 1\nshl r10d, cl\n", 1 << 4},
        {"shift of two instructions",
         [](IR::IREmitter& ir, auto ud) { return IR::U32{ir.ShiftRightLogical(ud(7), ud(6))}; },
         "mov r10d, dword ptr [rsi + 24]\npush r10\nmov r10d, dword ptr [rsi + 28]\npop rcx\n"
         "shr r10d, cl\n",
         200 >> 3},
        {"logic with immediates",
         [](IR::IREmitter& ir, auto ud) {
             // Word 7 is 200, or 0xC8: and 0xF0 gives 192, or 1 gives 193, and xor 3 gives 194.
             const IR::U32 masked{ir.BitwiseAnd(ud(7), ir.Imm32(0xF0u))};
             return IR::U32{ir.BitwiseXor(ir.BitwiseOr(masked, ir.Imm32(1u)), ir.Imm32(3u))};
         },
         "mov r10d, dword ptr [rsi + 28]\nand r10d, 0xF0\nor r10d, 1\nxor r10d, 3\n",
         ((200 & 0xF0) | 1) ^ 3},
        {"not",
         [](IR::IREmitter& ir, auto ud) {
             // Not 9 is 0xFFFFFFF6, and adding 12 wraps in 32 bits to 2, which brings the index
             // back into the table.
             return IR::U32{ir.IAdd(ir.BitwiseNot(ud(4)), ir.Imm32(12u))};
         },
         "mov r10d, dword ptr [rsi + 16]\nnot r10d\nadd r10d, 12\n", ~9u + 12},
        {"minimum of two instructions",
         [](IR::IREmitter& ir, auto ud) { return ir.UMin(ud(4), ud(5)); },
         "mov r10d, dword ptr [rsi + 16]\npush r10\nmov r10d, dword ptr [rsi + 20]\n"
         "cmp r10d, dword ptr [rsp]\ncmova r10d, dword ptr [rsp]\nadd rsp, 8\n",
         4},
        {"maximum with an immediate",
         [](IR::IREmitter& ir, auto ud) { return ir.UMax(ir.Imm32(8u), ud(5)); },
         "mov r10d, dword ptr [rsi + 20]\nmov ecx, 8\ncmp r10d, ecx\ncmovb r10d, ecx\n", 8},
        {"bit-field extract of instructions",
         [](IR::IREmitter& ir, auto ud) {
             // The value waits on the stack while ecx and edx hold the shift and the mask. With
             // offset 3 and count 4 this is 200 >> 3 = 25, and 25 & 15 = 9.
             return ir.BitFieldExtract(ud(7), ud(6), ud(5), false);
         },
         "mov r10d, dword ptr [rsi + 28]\npush r10\nmov r10d, dword ptr [rsi + 24]\n"
         "mov ecx, r10d\nshr dword ptr [rsp], cl\nmov r10d, dword ptr [rsi + 20]\n"
         "mov ecx, r10d\nmov edx, 1\nshl edx, cl\ndec edx\nand dword ptr [rsp], edx\npop r10\n",
         (200 >> 3) & 0xF},
        {"bit-field extract with immediates",
         [](IR::IREmitter& ir, auto ud) {
             // With both numbers known the mask is worked out beforehand: a count of 4 gives 15,
             // and 200 >> 2 = 50, so the index is 50 & 15 = 2.
             return ir.BitFieldExtract(ud(7), ir.Imm32(2u), ir.Imm32(4u), false);
         },
         "mov r10d, dword ptr [rsi + 28]\nshr r10d, 2\nand r10d, 15\n", (200 >> 2) & 0xF},
    };
    std::vector<u32> words(256);
    for (u32 i = 0; i < words.size(); ++i) {
        // The value names the dword it came from, so a wrong offset can be read off a failing
        // comparison.
        words[i] = 0xA000 + i;
    }
    const u64 table = memory.Table(words);
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a block and a program of its own, so its single read lands in slot 16.
        Shader::IR::Block* const case_block = NewProgramBlock();
        IR::IREmitter case_ir{*case_block};
        const auto ud = [&](u32 reg) {
            return case_ir.GetUserData(static_cast<IR::ScalarReg>(reg));
        };
        const IR::Value pointer =
            case_ir.CompositeConstruct(ud(2), ud(3));
        static_cast<void>(case_ir.ReadConst(pointer, c.build(case_ir, ud)));
        Shader::Info case_info;
        // Words 2-3 hold the root and words 4 to 7 the case's operands; words 0-1 are not read.
        const std::vector<u32> case_data{0, 0, Lo(table), Hi(table), Words[0], Words[1],
                                         Words[2], Words[3]};
        case_info.user_data = case_data;
        IR::Program case_program;
        case_program.blocks = {case_block};
        case_program.post_order_blocks = {case_block};
        case_program.info = &case_info;
        Shader::Optimization::FlattenExtendedUserdataPass(case_program);
        // The user-data words in the offset add no slots, since the walker finds them at the front
        // of the flat buffer, so only the table read counts: 16 + 1.
        ASSERT_EQ(case_info.srt_info.flat_size_dw, 17u);
        const auto* code = static_cast<const u8*>(case_info.srt_info.walker);
        // The suffix turns the dword index into bytes with the shift. The move of r10d to itself
        // clears the upper half of r10 before it is used in a 64-bit address.
        EXPECT_EQ(std::vector<u8>(code, code + case_info.srt_info.walker_size),
                  AssembleX86(std::string{RootPrefix} + c.code + ComputedReadSuffix));
        EXPECT_EQ(case_info.flat_user_data[16], 0xA000 + c.expected_index);
    }
}

TEST_F(SrtWalkerTest, EqualWalkersShareOneAddress) {
    const u64 table = memory.Table({1, 2, 3});
    user_data[2] = Lo(table);
    user_data[3] = Hi(table);
    // Builds and flattens a new program with one read at the given dword offset, so equal offsets
    // give equal code from separate programs.
    const auto walker_of = [&](u32 offset) {
        Shader::IR::Block* const other = NewProgramBlock();
        IR::IREmitter other_ir{*other};
        const IR::Value other_pointer = other_ir.CompositeConstruct(
            other_ir.GetUserData(IR::ScalarReg{2}), other_ir.GetUserData(IR::ScalarReg{3}));
        static_cast<void>(other_ir.ReadConst(other_pointer, other_ir.Imm32(offset)));
        Shader::Info other_info;
        other_info.user_data = user_data;
        IR::Program other_program;
        other_program.blocks = {other};
        other_program.post_order_blocks = {other};
        other_program.info = &other_info;
        Shader::Optimization::FlattenExtendedUserdataPass(other_program);
        return other_info.srt_info.walker;
    };
    const std::size_t used = Shader::WalkerCode::UsedRange().size();
    // Offset 0x41 has to be new to this process for the growth check at the end: had an equal
    // walker been made earlier, the used range would not grow.
    void* const first = walker_of(0x41);
    const std::size_t after_first = Shader::WalkerCode::UsedRange().size();
    EXPECT_EQ(walker_of(0x41), first);
    // The repeated walker must add no bytes, besides returning the same address.
    EXPECT_EQ(Shader::WalkerCode::UsedRange().size(), after_first);
    EXPECT_NE(walker_of(0x42), first);
    EXPECT_GT(after_first, used);
}

// Each of eight threads flattens programs of its own, some equal to other
// threads' programs: every walker fills its slots, and equal programs end
// with one walker.
TEST_F(SrtWalkerTest, ConcurrentGenerationAppendsWholeWalkers) {
    std::vector<u32> words(64);
    for (u32 i = 0; i < words.size(); ++i) {
        words[i] = 0xB000 + i;
    }
    const u64 table = memory.Table(words);
    constexpr u32 Threads = 8;
    constexpr u32 ProgramsPerThread = 40;
    // Each thread writes only its own row and its own failure counter, so neither needs a lock.
    std::array<std::array<void*, ProgramsPerThread>, Threads> walkers{};
    std::array<u32, Threads> failures{};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            Shader::Pools pools;
            Common::ObjectPool<Shader::Gcn::Block> nodes{16};
            for (u32 p = 0; p < ProgramsPerThread; ++p) {
                IR::Block* const b = pools.block_pool.Create(pools.inst_pool);
                IR::IREmitter e{*b};
                const IR::Value pointer = e.CompositeConstruct(e.GetUserData(IR::ScalarReg{0}),
                                                               e.GetUserData(IR::ScalarReg{1}));
                // Programs p and the dword 60 + t: shared by index, then per thread.
                static_cast<void>(e.ReadConst(pointer, e.Imm32(p % 50)));
                // For even p every thread reads dword 60, so all eight build the same program. For
                // odd p it is 50 + t % 4, which threads t and t + 4 share: 53 for threads 3 and 7.
                static_cast<void>(e.ReadConst(pointer, e.Imm32(p % 2 == 0 ? 60 : 50 + t % 4)));
                Shader::Info program_info;
                const std::vector<u32> data{Lo(table), Hi(table)};
                program_info.user_data = data;
                IR::Program program_ir;
                program_ir.blocks = {b};
                program_ir.post_order_blocks = {b};
                program_ir.info = &program_info;
                Shader::Optimization::FlattenExtendedUserdataPass(program_ir);
                walkers[t][p] = program_info.srt_info.walker;
                const u32 second = p % 2 == 0 ? 60 : 50 + t % 4;
                // The size is checked before the two slots are touched: two reads give 16 + 2
                // words.
                if (program_info.flat_user_data.size() != 18 ||
                    program_info.flat_user_data[16] != 0xB000 + p % 50 ||
                    program_info.flat_user_data[17] != 0xB000 + second) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (u32 t = 0; t < Threads; ++t) {
        EXPECT_EQ(failures[t], 0u) << "thread " << t;
        // Only even p is compared, because those programs are equal in all threads. Row 0 is the
        // reference, and the joins above have made it complete.
        for (u32 p = 0; p < ProgramsPerThread; p += 2) {
            EXPECT_EQ(walkers[t][p], walkers[0][p]);
        }
    }
}

// Fills the process's walker buffer: runs only in a child.
TEST(SrtWalkerFullChild, FullBufferFailsEveryLaterShader) {
    // Nothing frees the buffer again here, so every later test that makes a walker in the same
    // process would fail.
    ZYRN_CHILD_ONLY();
    std::vector<u8> chunk(1 << 20);
    StderrCapture capture;
    u32 tag = 0;
    const auto append_distinct = [&] {
        // Equal code is kept once, so without a new number in the first bytes each append would
        // return the first chunk's address and the buffer would never fill.
        std::memcpy(chunk.data(), &++tag, sizeof(tag));
        return Shader::WalkerCode::Append(chunk);
    };
    // Appends as many 1 MiB chunks as the capacity holds, which only works if nothing was appended
    // in this process before.
    for (std::size_t i = 0; i < Shader::WalkerCode::CapacityBytes / chunk.size(); ++i) {
        ASSERT_NE(append_distinct(), nullptr);
    }
    const std::size_t used = Shader::WalkerCode::UsedRange().size();
    EXPECT_THROW(append_distinct(), Shader::TranslationError);
    // A second attempt must fail in the same way, and it lets the log check below tell one message
    // from two.
    EXPECT_THROW(append_distinct(), Shader::TranslationError);
    // A refused append must leave the used range as it was.
    EXPECT_EQ(Shader::WalkerCode::UsedRange().size(), used);
    const std::string log = capture.Text();
    const std::size_t first = log.find("SRT walker code buffer is full");
    EXPECT_NE(first, std::string::npos) << log;
    // Searching on from just after the first match shows that the message is logged once, although
    // two appends failed.
    EXPECT_EQ(log.find("SRT walker code buffer is full", first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("<Critical>"), std::string::npos) << log;
}

TEST(SrtWalkerFull, FullBufferFailsEveryLaterShader) {
    const ChildResult result = RunTestInChild("SrtWalkerFullChild.FullBufferFailsEveryLaterShader");
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

class SrtWalkerDumpChild : public SrtProgramTest {};

TEST_F(SrtWalkerDumpChild, WritesListing) {
    ZYRN_CHILD_ONLY();
    const u64 table = memory.Table({5, 6, 7, 8, 9});
    user_data[2] = Lo(table);
    user_data[3] = Hi(table);
    Read(UserPointer(2), 0);
    Read(UserPointer(2), 4);
    // The hash becomes part of the dump's file name, so it has to match the path that the parent
    // test opens.
    info.pgm_hash = 0xdeadbeef;
    Flatten();
}

TEST(SrtWalkerDump, ListingHasOneLinePerInstruction) {
    // The process id keeps test processes that run side by side out of each other's directories;
    // whatever is left under the same name is removed first.
    const fs::path user = fs::temp_directory_path() / fmt::format("zyrn_srt_dump_{}", ::getpid());
    fs::remove_all(user);
    fs::create_directories(user);
    const ChildResult result =
        RunTestInChild("SrtWalkerDumpChild.WritesListing",
                       {{"ZYRN_DUMP_SHADERS", "1"}, {"ZYRN_GPU_USER_DIR", user.string()}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // The name carries the hash padded to 16 hex digits.
    std::ifstream file{user / "shader" / "dumps" / "vs_0x00000000deadbeef.srtprogram.txt"};
    ASSERT_TRUE(file.is_open());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    // Four lines load the root, four copy the two dwords, and the pop and the ret make ten.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "push rdi");
    EXPECT_EQ(lines.back(), "ret");
    // The listing is the walker: assembled again it gives the listed code.
    std::string text;
    for (const std::string& line : lines) {
        text += line + '\n';
    }
    // Both texts go through the assembler, so the listing may spell an instruction differently as
    // long as it encodes to the same bytes.
    EXPECT_EQ(AssembleX86(text), AssembleX86(std::string{RootPrefix} +
                                             "mov r10d, dword ptr [rdi]\n"
                                             "mov dword ptr [rsi + 64], r10d\n"
                                             "mov r10d, dword ptr [rdi + 16]\n"
                                             "mov dword ptr [rsi + 68], r10d\n"
                                             "pop rdi\nret\n"));
    // Reached only if no ASSERT above has failed, so after such a failure the dump stays on disk
    // to be looked at.
    fs::remove_all(user);
}

} // namespace
} // namespace ZyrnTest
