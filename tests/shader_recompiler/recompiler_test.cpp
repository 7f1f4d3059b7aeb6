// The recompiler's driver over whole guest programs (encodings as
// llvm-mc-14 -arch=amdgcn -mcpu=bonaire gives them): the finished,
// restructured program must store what the translated program stores before
// any pass, in the IR evaluator; and the driver's warning, dumps, pool reuse
// and concurrent use.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "shader_recompiler/frontend/translate/gcn_program.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace {

namespace fs = std::filesystem;

constexpr u32 UserDataWords = 16;
constexpr u32 DataRegs = 7; // s1 to s7, loaded from user data by the prologue
// Loops open only at depths 0 to 2, so their counters are s30 to s32. The random arithmetic writes
// nothing above s7, which is what keeps each loop's trip count as set.
constexpr u32 FirstCounter = 30;
constexpr u32 MaxDepth = 3;
constexpr u64 StoreBase = 0x10000;

constexpr u32 FirstWord = 0xBEEB03FF;       // s_mov_b32 vcc_hi, <literal>
constexpr u32 MovLiteral = 0xBE8003FF;      // s_mov_b32 sD, <literal>
constexpr u32 MovInline = 0xBE800300;       // s_mov_b32 sD, <inline constant>
constexpr u32 AddU32 = 0x80000000;          // s_add_u32 sD, sA, sB
constexpr u32 SubU32 = 0x80800000;          // s_sub_u32
constexpr u32 XorB32 = 0x89000000;          // s_xor_b32
constexpr u32 MulI32 = 0x93000000;          // s_mul_i32
constexpr u32 CselectB32 = 0x85000000;      // s_cselect_b32
constexpr u32 CmpLtU32 = 0xBF0A0000;        // s_cmp_lt_u32 sA, sB
constexpr u32 CmpEqU32 = 0xBF060000;        // s_cmp_eq_u32
// Source 1 is the inline constant -1 (0xC1); the register number goes into both the destination
// and source 0.
constexpr u32 DecrementSelf = 0x8000C100;   // s_add_u32 sX, sX, -1
constexpr u32 CmpNotZero = 0xBF078000;      // s_cmp_lg_u32 sX, 0
constexpr u32 BranchScc0 = 0xBF840000;      // s_cbranch_scc0, offset in the low half
constexpr u32 BranchScc1 = 0xBF850000;      // s_cbranch_scc1
constexpr u32 VMovFromScalar = 0x7E020200;  // v_mov_b32 v1, sN
constexpr u32 StoreDword = 0xE0700000;      // buffer_store_dword v1, off, s[8:11], 0 offset:<low 12 bits>
// Second word of the store. Its resource field, from bit 16, counts registers in fours: 2 means
// s8, as here, and 3 means s12, as in StoreFromS12.
constexpr u32 StoreDwordHigh = 0x80020100;
constexpr u32 EndProgram = 0xBF810000;      // s_endpgm

// Destination from bit 16, source 1 from bit 8, source 0 at the bottom: Sop2(AddU32, 3, 1, 2)
// gives 0x80030201, s_add_u32 s3, s1, s2.
u32 Sop2(u32 base, u32 dst, u32 a, u32 b) {
    return base | dst << 16 | b << 8 | a;
}

// Scalar programs: arithmetic on s1 to s7 in ifs and counted loops, ending
// in stores of s1 to s7 to a buffer.
class ProgramWriter {
public:
    // The compare of s1 with s2 gives SCC a value from the guest code itself, because the first
    // random operation can be an s_cselect_b32, which reads it.
    explicit ProgramWriter(u32 seed) : random{seed} {
        words = {FirstWord, 0x1234, CmpEqU32 | 2u << 8 | 1u};
    }

    // Writes random code until the budget is used up, calling itself for the bodies of ifs and
    // loops. An operation costs 1, even when Work adds a compare to it, and a block costs its
    // body's budget plus 3.
    void Append(u32 budget, u32 depth) {
        while (budget > 0) {
            // 0 is plain work, 1 an if, 2 a loop. Below a budget of 7 or at the depth limit only
            // work is left, which also ends the recursion.
            const u32 kind = depth < MaxDepth && budget > 6 ? Pick(3) : 0;
            if (kind == 0) {
                Work();
                --budget;
                continue;
            }
            // A budget above 6 leaves at least 4 after the overhead of 3, so a body gets 2 to 13
            // and the subtraction at the end cannot wrap. With 10 left and a pick of 9, inner is
            // min(7, 11) = 7 and the budget ends at 0.
            const u32 inner = std::min(budget - 3, 2 + Pick(12));
            if (kind == 1) {
                words.push_back(CmpLtU32 | Reg() << 8 | Reg());
                const std::size_t branch = words.size();
                // The body's length is not known yet, so the offset stays zero until the body is
                // written. The branch is remembered by index, since the vector may move its words
                // while it grows.
                words.push_back(BranchScc0);
                Append(inner, depth + 1);
                // words.size() is the index of the next word to come, so a false compare skips the
                // body. A branch at 10 with a body in 11 to 14 gets Offset(10, 15) = 4.
                words[branch] |= Offset(branch, words.size());
            } else {
                // One register per depth: an inner loop cannot disturb the counter around it,
                // while loops following one another can share it, as each sets it afresh.
                const u32 counter = FirstCounter + depth;
                // Inline constants 0x80 + n stand for n here, so the loop runs 2 or 3 times.
                words.push_back(MovInline | counter << 16 | (0x80 + 2 + Pick(2)));
                // Taken after the move, so the back edge does not set the counter again, which
                // would make the loop endless.
                const std::size_t head = words.size();
                Append(inner, depth + 1);
                words.push_back(DecrementSelf | counter << 16 | counter);
                // The decrement leaves its carry in SCC, so this compare must come between it and
                // the branch.
                words.push_back(CmpNotZero | counter);
                const std::size_t branch = words.size();
                // A backward branch: from 15 to a head at 10 the offset is -6, held as 0xFFFA.
                words.push_back(BranchScc1 | Offset(branch, head));
            }
            budget -= inner + 3;
        }
    }

    // Builds the V# in s[8:11], outside s1 to s7, so the results stay intact until they are
    // stored. The word list is moved out, so the writer is used up after this call.
    std::vector<u32> Finish() {
        const std::array<u32, 4> sharp{static_cast<u32>(StoreBase), 0, 64, 0};
        for (u32 i = 0; i < 4; ++i) {
            words.insert(words.end(), {MovLiteral | (8 + i) << 16, sharp[i]});
        }
        for (u32 r = 1; r <= DataRegs; ++r) {
            words.insert(words.end(), {VMovFromScalar | r, StoreDword | 4 * r, StoreDwordHigh});
        }
        words.push_back(EndProgram);
        return std::move(words);
    }

private:
    u32 Pick(u32 count) {
        return static_cast<u32>(random() % count);
    }
    u32 Reg() {
        return 1 + Pick(DataRegs);
    }
    void Work() {
        constexpr std::array<u32, 5> Ops{AddU32, SubU32, XorB32, MulI32, CselectB32};
        const u32 op = Ops[Pick(Ops.size())];
        words.push_back(Sop2(op, Reg(), Reg(), Reg()));
        if (Pick(4) == 0) {
            words.push_back(CmpLtU32 | Reg() << 8 | Reg());
        }
    }
    // The hardware counts from the word after the branch, hence the -1. The target may lie behind,
    // and the cut to 16 bits keeps a negative offset's upper bits out of the opcode.
    static u32 Offset(std::size_t branch, std::size_t target) {
        return static_cast<u16>(static_cast<s64>(target) - static_cast<s64>(branch) - 1);
    }

    std::mt19937 random;
    std::vector<u32> words;
};

std::vector<u32> RandomProgram(u32 seed, u32 size) {
    ProgramWriter writer{seed};
    writer.Append(size, 0);
    return writer.Finish();
}

// The same seed gives the same input. Only the x component of the invocation ids varies: it is the
// lane's number, and y and z are zero.
WaveInput Inputs(u32 seed) {
    std::mt19937 random{seed};
    WaveInput input;
    for (u32 i = 0; i < UserDataWords; ++i) {
        input.user_data.push_back(static_cast<u32>(random()));
    }
    for (u32 component = 0; component < 3; ++component) {
        LaneWords ids{};
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            ids[lane] = component == 0 ? lane : 0;
        }
        input.system_values[{Shader::IR::Attribute::LocalInvocationId, component}] = ids;
    }
    return input;
}

// What the translated program stores before any pass runs.
std::map<u64, u32> Reference(std::span<const u32> code, const WaveInput& input) {
    Shader::Info info = ComputeInfo();
    const Shader::RuntimeInfo runtime_info = ComputeRuntimeInfo(UserDataWords);
    GcnProgram program{code, info, runtime_info, Shader::Profile{}};
    WaveEvaluator evaluator{input};
    evaluator.Run(program.Entry());
    return evaluator.Memory().Dwords();
}

// What the finished program stores; counts its loops into `loops`.
std::map<u64, u32> Finished(std::span<const u32> code, Shader::Pools& pools,
                            const WaveInput& input, std::size_t* loops = nullptr) {
    Shader::Info info = ComputeInfo();
    info.user_data = input.user_data;
    Shader::RuntimeInfo runtime_info = ComputeRuntimeInfo(UserDataWords);
    const Shader::IR::Program program =
        Shader::TranslateProgram(code, pools, info, runtime_info, Shader::Profile{});
    if (loops != nullptr) {
        *loops += static_cast<std::size_t>(std::ranges::count_if(
            program.syntax_list, [](const Shader::IR::AbstractSyntaxNode& node) {
                return node.type == Shader::IR::AbstractSyntaxNode::Type::Loop;
            }));
    }
    WaveEvaluator evaluator{input};
    // TranslateProgram fills info with the resources it found, so the evaluator takes them after
    // the translation and before the run.
    evaluator.ReadResourcesFrom(info);
    evaluator.RunStructured(program.syntax_list);
    return evaluator.Memory().Dwords();
}

// Runs 120 random programs of sizes 10 to 69 through one set of pools, so each translation after
// the first also works on reused pools.
TEST(TranslateProgram, FinishedProgramsStoreWhatTheGuestCodeStores) {
    Shader::Pools pools;
    std::size_t loops = 0; // the programs do loop after structuring
    for (u32 seed = 1; seed <= 120; ++seed) {
        const std::vector<u32> code = RandomProgram(seed, 10 + seed % 60);
        const WaveInput input = Inputs(seed);
        const std::map<u64, u32> expected = Reference(code, input);
        // One address per data register. Without this, two empty results would count as equal.
        ASSERT_EQ(expected.size(), DataRegs);
        ASSERT_EQ(Finished(code, pools, input, &loops), expected) << "seed " << seed;
    }
    EXPECT_GT(loops, 0u);
}

// The descriptor of s[12:15] comes from user data: the buffer entry names
// its locations, and the stores land where the descriptor says.
TEST(TranslateProgram, BufferDescriptorsFromUserDataGetTheirLocations) {
    constexpr u32 StoreFromS12 = 0x80030100; // v1, s[12:15], soffset 0
    std::vector<u32> code{FirstWord, 0x1234};
    for (u32 r = 1; r <= 3; ++r) {
        code.insert(code.end(), {VMovFromScalar | r, StoreDword | 4 * r, StoreFromS12});
    }
    code.push_back(EndProgram);
    WaveInput input = Inputs(5);
    const std::array<u32, 4> sharp{static_cast<u32>(StoreBase) + 0x100, 0, 64, 0};
    // Replaces the last four random words, and has to happen before the reference run and the
    // translation read them.
    std::ranges::copy(sharp, input.user_data.begin() + 12);
    const std::map<u64, u32> expected = Reference(code, input);
    ASSERT_EQ(expected.size(), 3u);
    // The map is sorted by address, so this is the store of s1: base 0x10100 plus offset 4.
    EXPECT_EQ(expected.begin()->first, StoreBase + 0x104);

    Shader::Pools pools;
    Shader::Info info = ComputeInfo();
    info.user_data = input.user_data;
    Shader::RuntimeInfo runtime_info = ComputeRuntimeInfo(UserDataWords);
    const Shader::IR::Program program =
        Shader::TranslateProgram(code, pools, info, runtime_info, Shader::Profile{});
    ASSERT_EQ(info.buffers.size(), 1u);
    const Shader::BufferResource& buffer = info.buffers[0];
    EXPECT_EQ(buffer.sharp_location_mask, 0xF);
    EXPECT_EQ(buffer.sharp_locations, (std::array<u16, 4>{12, 13, 14, 15}));
    EXPECT_TRUE(buffer.written);
    WaveEvaluator evaluator{input};
    evaluator.ReadResourcesFrom(info);
    evaluator.RunStructured(program.syntax_list);
    EXPECT_EQ(evaluator.Memory().Dwords(), expected);
}

TEST(TranslateProgram, WarnsOnceWhenTheFirstWordIsNotTheUsualMove) {
    const std::vector<u32> usual = RandomProgram(7, 20);
    // Two words go, since the usual move carries its literal in the second. What remains starts
    // with s_cmp_eq_u32 and is still a whole program.
    std::vector<u32> unusual{usual.begin() + 2, usual.end()};
    const char* const warning = "First instruction is not s_mov_b32 vcc_hi, #imm";
    for (const auto& [code, warned] : {std::pair{usual, false}, std::pair{unusual, true}}) {
        Shader::Pools pools;
        std::string log;
        {
            StderrCapture capture;
            Finished(code, pools, Inputs(7));
            log = capture.Text();
        }
        const std::size_t first = log.find(warning);
        EXPECT_EQ(first != std::string::npos, warned) << log;
        if (warned) {
            EXPECT_NE(log.find("[Render.Recompiler] <Warning>"), std::string::npos) << log;
            // Looks on from just past the first hit, so a second warning would show.
            EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << log;
        }
    }
}

TEST(TranslateProgram, UntranslatableCodeFailsTheShaderNotTheProcess) {
    constexpr u32 QuadMask = 0xBE822C01; // s_quadmask_b32 s2, s1: no translation
    const std::vector<std::vector<u32>> cases{
        {FirstWord, 0x1234, QuadMask, EndProgram},
        {FirstWord}, // the literal is missing: no instruction at all
    };
    for (const std::vector<u32>& code : cases) {
        Shader::Pools pools;
        StderrCapture quiet;
        EXPECT_THROW(Finished(code, pools, Inputs(1)), Shader::TranslationError) << code.size();
    }
    Shader::Pools pools;
    StderrCapture quiet;
    // EXPECT_THROW checks only the type, so the text is checked here. The loop has already shown
    // that this case does throw.
    try {
        Finished(cases[0], pools, Inputs(1));
    } catch (const Shader::TranslationError& error) {
        EXPECT_STREQ(error.what(), "Shader translation has failed");
    }
}

// Only hull and domain stages look for the tessellation constants; a
// program that has none fails there.
TEST(TranslateProgram, HullAndDomainStagesRunTheTessellationPasses) {
    const std::vector<u32> code = RandomProgram(3, 12);
    const WaveInput input = Inputs(3);
    using Shader::SwStage;
    // Compute takes the same code without a throw, which ties the other two failures to the stage
    // and not to the program.
    for (const SwStage stage :
         {SwStage::Compute, SwStage::TessellationControl, SwStage::TessellationEval}) {
        Shader::Pools pools;
        Shader::Info info = ComputeInfo();
        info.user_data = input.user_data;
        info.sw_stage = stage;
        Shader::RuntimeInfo runtime_info = ComputeRuntimeInfo(UserDataWords);
        runtime_info.sw_stage = stage;
        StderrCapture capture;
        if (stage == SwStage::Compute) {
            EXPECT_NO_THROW(
                Shader::TranslateProgram(code, pools, info, runtime_info, Shader::Profile{}));
            continue;
        }
        EXPECT_THROW(Shader::TranslateProgram(code, pools, info, runtime_info, Shader::Profile{}),
                     Shader::TranslationError);
        // Other failures throw the same type, so the log line is what tells that this was the
        // reason.
        EXPECT_NE(capture.Text().find("No tessellation constants V#"), std::string::npos)
            << capture.Text();
    }
}

// The opcodes left in a finished program.
std::set<Shader::IR::Opcode> OpcodesOf(const Shader::IR::Program& program) {
    std::set<Shader::IR::Opcode> opcodes;
    for (Shader::IR::Block* const block : program.blocks) {
        for (const Shader::IR::Inst& inst : *block) {
            opcodes.insert(inst.GetOpcode());
        }
    }
    return opcodes;
}

// Words that store v1 at StoreBase + 4 through a V# in s[8:11].
std::vector<u32> StoreOfV1() {
    // Leaves out the usual first move, so it is appended to code that begins with it. It also
    // gives v1 a use: a result nobody stores could be dropped before its opcodes are looked at.
    std::vector<u32> words;
    const std::array<u32, 4> sharp{static_cast<u32>(StoreBase), 0, 64, 0};
    for (u32 i = 0; i < 4; ++i) {
        words.insert(words.end(), {MovLiteral | (8 + i) << 16, sharp[i]});
    }
    words.insert(words.end(), {StoreDword | 4, StoreDwordHigh, EndProgram});
    return words;
}

// Double arithmetic is narrowed to single precision only where the host has
// no 64-bit floats.
TEST(TranslateProgram, HostsWithoutDoublesGetTheirArithmeticNarrowed) {
    std::vector<u32> code{FirstWord, 0x1234,
                          0xD2C80000, 0x00020902, // v_add_f64 v[0:1], v[2:3], v[4:5]
                          0x7E021F00};            // v_cvt_f32_f64 v1, v[0:1]
    const std::vector<u32> store = StoreOfV1();
    code.insert(code.end(), store.begin(), store.end());
    // The guest code has a single floating-point addition, so exactly one of the two opcodes is
    // expected: FPAdd32 without doubles, FPAdd64 with them.
    for (const bool doubles : {false, true}) {
        Shader::Pools pools;
        Shader::Info info = ComputeInfo();
        Shader::RuntimeInfo runtime_info = ComputeRuntimeInfo(UserDataWords);
        Shader::Profile profile{};
        profile.supports_float64 = doubles;
        const Shader::IR::Program program =
            Shader::TranslateProgram(code, pools, info, runtime_info, profile);
        const std::set<Shader::IR::Opcode> opcodes = OpcodesOf(program);
        EXPECT_EQ(opcodes.contains(Shader::IR::Opcode::FPAdd64), doubles) << doubles;
        EXPECT_EQ(opcodes.contains(Shader::IR::Opcode::FPAdd32), !doubles) << doubles;
    }
}

// The interpolated-integer fix runs for fragment shaders on hosts that ask
// for it: the input converted to an integer is then nudged first, also
// through the saturation GCN's conversion is translated with.
TEST(TranslateProgram, OnlyFragmentShadersOfHostsThatAskGetTheIntegerFix) {
    std::vector<u32> code{FirstWord, 0x1234,
                          0xC8080000,  // v_interp_p1_f32 v2, v0, attr0.x
                          0xC8090001,  // v_interp_p2_f32 v2, v1, attr0.x
                          0x7E021102}; // v_cvt_i32_f32 v1, v2
    const std::vector<u32> store = StoreOfV1();
    code.insert(code.end(), store.begin(), store.end());
    for (const bool fix : {false, true}) {
        Shader::Pools pools;
        Shader::Info info = FragmentInfo();
        Shader::RuntimeInfo runtime_info = FragmentRuntimeInfo(0);
        runtime_info.fs_info.input_address = 1u << 1; // perspective centre
        runtime_info.fs_info.num_interp = 1;
        Shader::Profile profile{};
        profile.fix_interpolated_integers = fix;
        StderrCapture quiet;
        const Shader::IR::Program program =
            Shader::TranslateProgram(code, pools, info, runtime_info, profile);
        // The program multiplies nothing else.
        EXPECT_EQ(OpcodesOf(program).contains(Shader::IR::Opcode::FPMul32), fix) << fix;
    }
}

TEST(TranslateProgram, LaterTranslationsReuseThePoolMemory) {
    // Enough blocks to need several chunks of the block pool.
    const std::vector<u32> code = RandomProgram(11, 400);
    Shader::Pools pools;
    std::vector<std::vector<const Shader::IR::Block*>> runs;
    for (int run = 0; run < 3; ++run) {
        Shader::Info info = ComputeInfo();
        Shader::RuntimeInfo runtime_info = ComputeRuntimeInfo(UserDataWords);
        const Shader::IR::Program program =
            Shader::TranslateProgram(code, pools, info, runtime_info, Shader::Profile{});
        // With a single chunk there would be nothing to merge, and equal addresses would prove
        // little.
        ASSERT_GT(program.blocks.size(), Shader::Pools::BlockChunkSize);
        // Only the addresses are kept; later rounds reuse the memory, so these pointers are
        // compared and not followed.
        runs.emplace_back(program.blocks.begin(), program.blocks.end());
    }
    // The second translation merged the chunks into one; the third takes its
    // blocks from the very same memory.
    EXPECT_EQ(runs[1], runs[2]);
    const auto [low, high] = std::minmax_element(runs[2].begin(), runs[2].end());
    // Measured in bytes: 100 blocks must span less than the room of 200, which allows gaps but not
    // chunks lying far apart.
    EXPECT_LT(static_cast<std::size_t>(reinterpret_cast<const char*>(*high) -
                                       reinterpret_cast<const char*>(*low)),
              runs[2].size() * 2 * sizeof(Shader::IR::Block));
}

TEST(TranslateProgram, ThreadsTranslateAtOnceWithTheirOwnPools) {
    constexpr u32 Threads = 4;
    std::vector<std::map<u64, u32>> expected;
    for (u32 t = 0; t < Threads; ++t) {
        expected.push_back(Reference(RandomProgram(100 + t, 80), Inputs(t)));
    }
    // Sized beforehand, so each thread writes only its own element and the vector never moves
    // under them.
    std::vector<std::map<u64, u32>> results(Threads);
    std::vector<std::thread> threads;
    for (u32 t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &results] {
            Shader::Pools pools;
            for (int round = 0; round < 10; ++round) {
                // Every thread reuses its pools round after round. Each round overwrites the one
                // before, so the tenth is what gets compared.
                results[t] = Finished(RandomProgram(100 + t, 80), pools, Inputs(t));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(results, expected);
}

// Runs one translation with dumping as the environment says.
TEST(TranslateProgramDumpChild, Translate) {
    ZYRN_CHILD_ONLY();
    Shader::Pools pools;
    Finished(RandomProgram(3, 30), pools, Inputs(3));
}

// Runs the child translation twice, with dumps on and then off, against a user directory named
// after this process.
TEST(TranslateProgram, DumpsFourStagesInPipelineOrder) {
    const fs::path user =
        fs::temp_directory_path() / fmt::format("zyrn_recompiler_dump_{}", ::getpid());
    fs::remove_all(user);
    fs::create_directories(user);
    const ChildResult on = RunTestInChild(
        "TranslateProgramDumpChild.Translate",
        {{"ZYRN_DUMP_SHADERS", "1"}, {"ZYRN_GPU_USER_DIR", user.string()}});
    ASSERT_EQ(on.exit_code, 0) << on.output;
    const fs::path dir = user / "shader" / "dumps";
    fs::file_time_type last = fs::file_time_type::min();
    for (const char* suffix : {"pre-res-discover.", "pre-res-patch.", "pre-lower-phi.", ""}) {
        for (const char* kind : {"irprogram.txt", "asl.txt"}) {
            const fs::path file = dir / fmt::format("cs_0x0000000000000000.{}{}", suffix, kind);
            ASSERT_TRUE(fs::exists(file)) << file;
            // Suffixes and kinds are listed in the order the dumps are written. Equal times are
            // allowed because quick writes can share a timestamp.
            EXPECT_GE(fs::last_write_time(file), last) << file;
            last = fs::last_write_time(file);
        }
    }
    // Four stages times two kinds; the count shows that nothing else was written.
    EXPECT_EQ(std::distance(fs::directory_iterator{dir}, fs::directory_iterator{}), 8);
    fs::remove_all(user);

    // An empty directory again, so dumps of the first run cannot be taken for the second's.
    fs::create_directories(user);
    const ChildResult off = RunTestInChild(
        "TranslateProgramDumpChild.Translate",
        {{"ZYRN_DUMP_SHADERS", std::nullopt}, {"ZYRN_GPU_USER_DIR", user.string()}});
    ASSERT_EQ(off.exit_code, 0) << off.output;
    EXPECT_FALSE(fs::exists(dir));
    fs::remove_all(user);
}

} // namespace
} // namespace ZyrnTest
