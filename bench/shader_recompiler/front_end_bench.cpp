// The whole shader front end, one shader at a time on one core: decoding,
// the control-flow graph, translation with the stage prologue, the SSA
// rewrite with constant propagation, structuring (and SSA rebuilt over the
// structured blocks) and dead-code elimination, over synthetic vertex,
// fragment and compute shaders of 300 to 2,000 instructions: nested loops
// and branches around vector and scalar arithmetic with buffer and image
// accesses among them, ending in the stage's exports. Reports the median and 99th
// percentile per shader (median_us, p99_us; aim: median under 1 ms), beside
// decoding the same words in the same run (items_per_second, instructions).
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"

#include "frontend/scalar_instruction_mix.h"
#include "frontend/translate_programs.h"

namespace {

using namespace Shader::Gcn;

// Straight-line work, and the branches and loop counters around it, as
// llvm-mc-14 (bonaire) encodes them.
using ZyrnBench::InstructionMix;
using ZyrnBench::MemoryMix;
using ZyrnBench::ScalarInstructionMix;
using ZyrnBench::VectorMix;
constexpr u32 CompareForIf = 0xBF0A8C11;  // s_cmp_lt_u32 s17, 12
constexpr u32 LoopCounterInit = 0xBE9E0388; // s_mov_b32 s30, 8
constexpr u32 LoopCounterStep = 0x801EC11E; // s_add_u32 s30, s30, -1
constexpr u32 LoopCompare = 0xBF07801E;     // s_cmp_lg_u32 s30, 0
constexpr u32 BranchScc0 = 0xBF840000;      // s_cbranch_scc0, offset in the low half
constexpr u32 BranchScc1 = 0xBF850000;      // s_cbranch_scc1
constexpr u32 EndProgram = 0xBF810000;      // s_endpgm
// The exports that end a stage: position and one parameter for a vertex
// shader, four floats to target 0 for a pixel shader.
const InstructionMix VertexExports = {
    {0xF80008CF, 0x03020100}, // exp pos0 v0, v1, v2, v3 done
    {0xF800020F, 0x07060504}, // exp param0 v4, v5, v6, v7
};
const InstructionMix FragmentExports = {
    {0xF800180F, 0x08070605}, // exp mrt0 v5, v6, v7, v8 done vm
};
constexpr u32 ExportOpcodeByte = 0xF8;

constexpr std::size_t GraphBlocksPerChunk = 32;
constexpr u32 UserDataWords = 16;
constexpr u32 MaxNesting = 4;
constexpr std::array<u32, 5> ShaderSizes{300, 600, 1000, 1500, 2000};
constexpr std::array<Shader::SwStage, 3> Stages{
    Shader::SwStage::Vertex, Shader::SwStage::Fragment, Shader::SwStage::Compute};

// The straight-line work of every stage, in about the shares a compiled
// shader has them: of eight instructions five vector, two scalar and one
// buffer or image access. Exports come only at the end.
InstructionMix MemoryWork() {
    InstructionMix mix;
    for (const std::vector<u32>& inst : MemoryMix) {
        if ((inst.front() >> 24) != ExportOpcodeByte) {
            mix.push_back(inst);
        }
    }
    return mix;
}

const std::vector<u32>& PickWork(std::mt19937& random) {
    static const InstructionMix memory = MemoryWork();
    const u32 share = static_cast<u32>(random() % 8);
    const InstructionMix& mix = share == 0 ? memory : share < 3 ? ScalarInstructionMix : VectorMix;
    return mix[random() % mix.size()];
}

// Builds a program of about `budget` instructions: runs of work, ifs over a
// part and counted loops around one, nested.
class ProgramWriter {
public:
    explicit ProgramWriter(u32 seed) : random{seed} {}

    void Append(u32 budget, u32 depth) {
        while (budget > 0) {
            const u32 kind = depth < MaxNesting && budget > 12 ? random() % 3 : 0;
            if (kind == 0) {
                const u32 run = std::min(budget, 4 + static_cast<u32>(random() % 12));
                for (u32 i = 0; i < run; ++i) {
                    const std::vector<u32>& inst = PickWork(random);
                    words.insert(words.end(), inst.begin(), inst.end());
                }
                budget -= run;
                continue;
            }
            const u32 inner = std::min(budget - 3, 8 + static_cast<u32>(random() % 80));
            if (kind == 1) {
                words.push_back(CompareForIf);
                const std::size_t branch = words.size();
                words.push_back(BranchScc0);
                Append(inner, depth + 1);
                words[branch] |= Offset(branch, words.size());
            } else {
                words.push_back(LoopCounterInit);
                const std::size_t head = words.size();
                Append(inner, depth + 1);
                words.push_back(LoopCounterStep);
                words.push_back(LoopCompare);
                const std::size_t branch = words.size();
                words.push_back(BranchScc1 | Offset(branch, head));
            }
            budget -= inner + 3;
        }
    }

    std::vector<u32> Finish(const InstructionMix& exports) {
        for (const std::vector<u32>& inst : exports) {
            words.insert(words.end(), inst.begin(), inst.end());
        }
        words.push_back(EndProgram);
        return std::move(words);
    }

private:
    // A branch's 16-bit offset: dwords from the word after it to the target.
    static u32 Offset(std::size_t branch, std::size_t target) {
        return static_cast<u16>(static_cast<s64>(target) - static_cast<s64>(branch) - 1);
    }

    std::mt19937 random;
    std::vector<u32> words;
};

struct ShaderCase {
    Shader::SwStage stage;
    u32 size;
    std::vector<u32> words;
};

std::vector<ShaderCase> SyntheticShaders() {
    std::vector<ShaderCase> shaders;
    u32 seed = 1;
    for (const Shader::SwStage stage : Stages) {
        for (const u32 size : ShaderSizes) {
            const InstructionMix& exports = stage == Shader::SwStage::Vertex     ? VertexExports
                                            : stage == Shader::SwStage::Fragment ? FragmentExports
                                                                                 : InstructionMix{};
            ProgramWriter writer{seed++};
            writer.Append(size - 1 - static_cast<u32>(exports.size()), 0);
            shaders.push_back({stage, size, writer.Finish(exports)});
        }
    }
    return shaders;
}

// The stage a shader is translated for: a fragment shader exports as
// ZyrnBench::FragmentStage describes; compute groups are 64 wide.
ZyrnBench::Stage StageFor(Shader::SwStage stage) {
    switch (stage) {
    case Shader::SwStage::Vertex:
        return ZyrnBench::StageOf(stage, Shader::HwStage::Vertex);
    case Shader::SwStage::Fragment:
        return ZyrnBench::FragmentStage();
    default: {
        ZyrnBench::Stage compute = ZyrnBench::ComputeStage();
        compute.runtime_info.cs_info.workgroup_size = {64, 1, 1};
        return compute;
    }
    }
}

using Clock = std::chrono::steady_clock;

// Where the time of the shaders run so far went, in microseconds.
enum Phase { Decode, Graph, Translate, Ssa, Structure, Passes, PhaseCount };
constexpr std::array<const char*, PhaseCount> PhaseNames{
    "decode_us", "graph_us", "translate_us", "ssa_us", "structure_us", "passes_us"};

// What a compile thread keeps from shader to shader.
struct FrontEnd {
    Shader::Pools pools;
    Common::ObjectPool<Block> graph_pool{GraphBlocksPerChunk};
    std::vector<GcnInst> instructions;
    std::size_t live_instructions = 0;
    std::array<double, PhaseCount> phase_us{};

    void Run(const ShaderCase& shader) {
        Clock::time_point last = Clock::now();
        const auto lap = [&](Phase phase) {
            const Clock::time_point now = Clock::now();
            phase_us[phase] += std::chrono::duration<double, std::micro>(now - last).count();
            last = now;
        };
        pools.ReleaseContents();
        graph_pool.ReleaseContents();
        ZyrnBench::Stage stage = StageFor(shader.stage);
        Shader::IR::Program program;
        program.info = &stage.info;
        // The decoded instructions keep their memory from shader to shader.
        std::swap(program.ins_list, instructions);
        program.ins_list.clear();
        DecodeProgram(shader.words, program.ins_list);
        lap(Decode);
        std::optional<CFG> cfg{std::in_place, graph_pool, program.ins_list};
        lap(Graph);
        const Shader::Profile profile{};
        Shader::EmitControlFlowGraph(program, pools, *cfg, stage.runtime_info, profile);
        lap(Translate);
        Shader::Optimization::SsaRewritePass(program);
        Shader::Optimization::ConstantPropagationPass(program.post_order_blocks);
        lap(Ssa);
        Shader::StructureProgram(program, pools, *cfg);
        lap(Structure);
        Shader::Optimization::DeadCodeEliminationPass(program);
        Shader::Optimization::ConstantPropagationPass(program.post_order_blocks);
        Shader::Optimization::DeadCodeEliminationPass(program);
        lap(Passes);

        live_instructions = 0;
        for (const Shader::IR::Block* block : program.post_order_blocks) {
            live_instructions += block->Instructions().size();
        }
        // The graph's set links its blocks: it goes before they do.
        cfg.reset();
        std::swap(program.ins_list, instructions);
    }
};

std::size_t CountInstructions(const std::vector<ShaderCase>& shaders) {
    std::vector<GcnInst> instructions;
    std::size_t count = 0;
    for (const ShaderCase& shader : shaders) {
        instructions.clear();
        DecodeProgram(shader.words, instructions);
        count += instructions.size();
    }
    return count;
}

// Each iteration runs the next shader of the set; the per-shader times give
// the median and the 99th percentile.
void BM_FrontEndPerShader(benchmark::State& state) {
    const std::vector<ShaderCase> shaders = SyntheticShaders();
    FrontEnd front_end;
    for (const ShaderCase& shader : shaders) {
        front_end.Run(shader); // sizes the pools
    }
    front_end.phase_us = {};
    std::vector<double> times_us;
    std::size_t next = 0;
    std::size_t ir_instructions = 0;
    for (auto _ : state) {
        const ShaderCase& shader = shaders[next];
        next = (next + 1) % shaders.size();
        const Clock::time_point start = Clock::now();
        front_end.Run(shader);
        const Clock::time_point stop = Clock::now();
        times_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
        ir_instructions += front_end.live_instructions;
    }
    std::sort(times_us.begin(), times_us.end());
    const auto at = [&](double fraction) {
        return times_us[static_cast<std::size_t>(fraction * static_cast<double>(times_us.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["shaders"] = static_cast<double>(shaders.size());
    state.counters["gcn_instructions"] = static_cast<double>(CountInstructions(shaders));
    for (std::size_t phase = 0; phase < PhaseCount; ++phase) {
        state.counters[PhaseNames[phase]] =
            front_end.phase_us[phase] / static_cast<double>(state.iterations());
    }
    state.counters["ir_after_dce_per_shader"] =
        static_cast<double>(ir_instructions) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrontEndPerShader)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The shaders of one size only, with where their time goes: how the cost
// grows with the size.
void BM_FrontEndBySize(benchmark::State& state) {
    std::vector<ShaderCase> shaders = SyntheticShaders();
    std::erase_if(shaders, [&](const ShaderCase& shader) { return shader.size != state.range(0); });
    FrontEnd front_end;
    for (const ShaderCase& shader : shaders) {
        front_end.Run(shader);
    }
    front_end.phase_us = {};
    std::size_t next = 0;
    for (auto _ : state) {
        front_end.Run(shaders[next]);
        next = (next + 1) % shaders.size();
    }
    for (std::size_t phase = 0; phase < PhaseCount; ++phase) {
        state.counters[PhaseNames[phase]] =
            front_end.phase_us[phase] / static_cast<double>(state.iterations());
    }
}
BENCHMARK(BM_FrontEndBySize)->Arg(300)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_DecodeSameShaders(benchmark::State& state) {
    const std::vector<ShaderCase> shaders = SyntheticShaders();
    std::vector<GcnInst> instructions;
    std::size_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (const ShaderCase& shader : shaders) {
            instructions.clear();
            DecodeProgram(shader.words, instructions);
            count += instructions.size();
            benchmark::DoNotOptimize(instructions.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<s64>(count));
}
BENCHMARK(BM_DecodeSameShaders)->Unit(benchmark::kMicrosecond);

} // namespace
