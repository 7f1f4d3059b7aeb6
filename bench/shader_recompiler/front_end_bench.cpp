// The whole shader front end, one shader at a time on one core: decoding,
// the control-flow graph, translation with the stage prologue, structuring,
// constant propagation and dead-code elimination, over synthetic vertex,
// fragment and compute shaders of 300 to 2,000 instructions with nested
// loops, branches and scalar memory. Reports the median and 99th percentile
// per shader (median_us, p99_us; aim: median under 1 ms), beside decoding
// the same words in the same run (items_per_second, instructions).
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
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

#include "frontend/scalar_instruction_mix.h"

namespace {

using namespace Shader::Gcn;

// Straight-line work, and the branches and loop counters around it, as
// llvm-mc-14 (bonaire) encodes them.
using ZyrnBench::ScalarInstructionMix;
constexpr u32 CompareForIf = 0xBF0A8C11;  // s_cmp_lt_u32 s17, 12
constexpr u32 LoopCounterInit = 0xBE9E0388; // s_mov_b32 s30, 8
constexpr u32 LoopCounterStep = 0x801EC11E; // s_add_u32 s30, s30, -1
constexpr u32 LoopCompare = 0xBF07801E;     // s_cmp_lg_u32 s30, 0
constexpr u32 BranchScc0 = 0xBF840000;      // s_cbranch_scc0, offset in the low half
constexpr u32 BranchScc1 = 0xBF850000;      // s_cbranch_scc1
constexpr u32 EndProgram = 0xBF810000;      // s_endpgm

constexpr std::size_t GraphBlocksPerChunk = 32;
constexpr u32 UserDataWords = 16;
constexpr u32 MaxNesting = 4;
constexpr std::array<u32, 5> ShaderSizes{300, 600, 1000, 1500, 2000};
constexpr std::array<Shader::SwStage, 3> Stages{
    Shader::SwStage::Vertex, Shader::SwStage::Fragment, Shader::SwStage::Compute};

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
                    const std::vector<u32>& inst = ScalarInstructionMix[random() % ScalarInstructionMix.size()];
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

    std::vector<u32> Finish() {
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
            ProgramWriter writer{seed++};
            writer.Append(size - 1, 0);
            shaders.push_back({stage, size, writer.Finish()});
        }
    }
    return shaders;
}

Shader::HwStage HardwareStage(Shader::SwStage stage) {
    switch (stage) {
    case Shader::SwStage::Vertex:
        return Shader::HwStage::Vertex;
    case Shader::SwStage::Fragment:
        return Shader::HwStage::Fragment;
    default:
        return Shader::HwStage::Compute;
    }
}

using Clock = std::chrono::steady_clock;

// Where the time of the shaders run so far went, in microseconds.
enum Phase { Decode, Graph, Translate, Structure, Passes, PhaseCount };
constexpr std::array<const char*, PhaseCount> PhaseNames{"decode_us", "graph_us", "translate_us",
                                                         "structure_us", "passes_us"};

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
        instructions.clear();
        DecodeProgram(shader.words, instructions);
        lap(Decode);
        std::optional<CFG> cfg{std::in_place, graph_pool, instructions};
        lap(Graph);

        Shader::Info info{};
        info.sw_stage = shader.stage;
        info.hw_stage = HardwareStage(shader.stage);
        Shader::RuntimeInfo runtime_info{};
        runtime_info.sw_stage = info.sw_stage;
        runtime_info.hw_stage = info.hw_stage;
        runtime_info.user_sgpr_count = UserDataWords;
        runtime_info.vgpr_count = 256;
        runtime_info.cs_info.workgroup_size = {64, 1, 1};
        const Shader::Profile profile{};
        Translator translator(info, runtime_info, profile);
        Shader::IR::Block* entry = nullptr;
        for (Block& node : cfg->blocks) {
            Shader::IR::Block* block = pools.block_pool.Create(pools.inst_pool);
            block->SetCfgBlock(&node);
            node.ir_block = block;
            entry = entry ? entry : block;
            translator.Translate(block, node.start_pc, node.condition,
                                 std::span{instructions}.subspan(
                                     node.first_index, node.last_index - node.first_index + 1));
        }
        translator.EmitPrologue(entry);
        if (info.translation_failed) {
            throw std::runtime_error("a synthetic shader failed to translate");
        }
        lap(Translate);

        Shader::IR::Program program;
        program.syntax_list = BuildASL(pools, *cfg, info);
        program.post_order_blocks = Shader::IR::PostOrder(program.syntax_list.front().data.block);
        lap(Structure);
        Shader::Optimization::ConstantPropagationPass(program.post_order_blocks);
        Shader::Optimization::DeadCodeEliminationPass(program);
        lap(Passes);

        live_instructions = 0;
        for (const Shader::IR::Block* block : program.post_order_blocks) {
            live_instructions += block->Instructions().size();
        }
        // The graph's set links its blocks: it goes before they do.
        cfg.reset();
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
