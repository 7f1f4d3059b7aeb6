// Resource discovery and patching of a program with 40 buffers, 64 images,
// 16 samplers and 5,000 resource instructions, reported per resource
// instruction (items_per_second); beside one linear walk of the same program.
// Building the program is not timed.
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"

namespace {

using namespace Shader::IR;

constexpr u32 ResourceInstructions = 5'000;
constexpr u32 InstructionsPerBlock = 100;
// Each count must share no factor with the 3 of the switch in BuildProgram, or some descriptors
// would never be built and the count check after the passes would fail. With 40 buffers, i % 3 ==
// 0 reaches every value of i % 40 within 120 steps; with 42 it would reach only 14.
constexpr u32 Buffers = 40;
constexpr u32 Images = 64;
constexpr u32 Samplers = 16;

Value Immediates(IREmitter& ir, std::initializer_list<u32> words) {
    std::vector<Value> values;
    for (const u32 word : words) {
        values.push_back(ir.Imm32(word));
    }
    return ir.CompositeConstruct(values);
}

// Loads, image reads and samples in turn, each with its own descriptor
// composites as the translator builds them.
void BuildProgram(Shader::Pools& pools, Program& program) {
    program.blocks.clear();
    for (u32 i = 0; i < ResourceInstructions; ++i) {
        // True at i == 0, so blocks.back() below has a block to return; 5,000 instructions at 100
        // each give 50 blocks.
        if (i % InstructionsPerBlock == 0) {
            program.blocks.push_back(pools.block_pool.Create(pools.inst_pool));
        }
        IREmitter ir{*program.blocks.back()};
        const U32 index = ir.GetUserData(static_cast<ScalarReg>(i % 16));
        const u32 buffer = i % Buffers;
        const u32 image = i % Images;
        // Only the first word depends on the image number, so instructions 1 and 193 (both image
        // 1) build equal descriptors from separate composites.
        const Value tsharp =
            Immediates(ir, {image << 8, 10u << 20, 63 | 63 << 14, 0xfac | 9u << 28});
        const Value coords = ir.CompositeConstruct(index, index, ir.Imm32(0u), ir.Imm32(0u));
        // Gives 1,667 buffer loads, 1,667 image reads and 1,666 samples.
        switch (i % 3) {
        case 0: {
            BufferInstInfo flags{};
            flags.idxen = 1;
            flags.offset = 8;
            const Value sharp = Immediates(ir, {buffer << 12, 16u << 16, 1024, 0x27fac});
            (void)ir.LoadBufferU32(1, sharp, ir.CompositeConstruct(index, index, ir.Imm32(0u)),
                                   flags);
            break;
        }
        case 1:
            (void)ir.ImageRead(ir.ImageHandle(tsharp, Value{}), coords, {}, {}, {});
            break;
        default: {
            // The sampler number is the whole first word, so the samples cycle through 16 distinct
            // descriptors.
            const Value ssharp = Immediates(ir, {i % Samplers, 0, 0, 0});
            const Value address = ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f),
                                                        ir.Imm32(0.0f), ir.Imm32(0.0f));
            (void)ir.ImageSampleRaw(ir.ImageHandle(tsharp, Value{}), ssharp, address, address,
                                    address, ir.Imm32(0.0f), {});
            break;
        }
        }
    }
    // No branches are added between the blocks, so creation order serves here.
    program.post_order_blocks = program.blocks;
}

void BM_DiscoverAndPatch(benchmark::State& state) {
    Shader::Pools pools;
    Shader::Profile profile;
    Shader::Info info;
    info.sw_stage = Shader::SwStage::Compute;
    Program program;
    program.info = &info;
    for (auto _ : state) {
        state.PauseTiming();
        // Must come before the rebuild: the blocks of the last iteration live in these pools, and
        // BuildProgram then drops the old pointers to them.
        pools.ReleaseContents();
        BuildProgram(pools, program);
        // Emptied so that every iteration starts with the same lists and the count check sees this
        // run's resources alone.
        info.buffers = {};
        info.images = {};
        info.samplers = {};
        state.ResumeTiming();
        // The patching pass takes the records that discovery returns, so the two are timed
        // together in this order.
        const auto records = Shader::Optimization::ResourceDiscoverPass(program, profile);
        Shader::Optimization::ResourcePatchingPass(info, records, profile);
        if (info.buffers.size() != Buffers || info.images.size() != Images ||
            info.samplers.size() != Samplers) {
            state.SkipWithError("unexpected resource counts");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * ResourceInstructions);
}
BENCHMARK(BM_DiscoverAndPatch)->Unit(benchmark::kMicrosecond);

void BM_LinearInstructionWalk(benchmark::State& state) {
    Shader::Pools pools;
    Program program;
    // Built once, since the walk only reads the program; it needs no info either.
    BuildProgram(pools, program);
    for (auto _ : state) {
        u64 sum = 0;
        for (const Block* block : program.blocks) {
            for (const Inst& inst : *block) {
                sum += static_cast<u64>(inst.GetOpcode()) + inst.NumArgs();
            }
        }
        // Keeps the sum alive, so the compiler can't drop the walk.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * ResourceInstructions);
}
BENCHMARK(BM_LinearInstructionWalk)->Unit(benchmark::kMicrosecond);

} // namespace
