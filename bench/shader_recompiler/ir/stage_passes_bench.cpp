// The shared-memory, wave64, ring, tessellation and clip-distance passes on synthetic
// programs of about 10,000 IR instructions: a structured run of blocks, every
// eighth inside an if that depends on the invocation, each block holding
// integer work and the accesses its pass rewrites. Each pass runs on a fresh
// program; its time per instruction is reported beside one linear walk over
// the same instructions in the same run (pass_ns_per_inst, walk_ns_per_inst
// and times_walk; aim: times_walk under 20).
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <benchmark/benchmark.h>

#include "guest_memory.h"
#include "shader_recompiler/ir/pass_walk.h"

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace {

namespace IR = Shader::IR;
using Clock = std::chrono::steady_clock;
using Node = IR::AbstractSyntaxNode;

// A lower bound: the size is checked before each new block, so a program ends at or a little past
// this count.
constexpr std::size_t TargetInstructions = 10'000;
constexpr u32 DivergentEvery = 8;

// Each case picks the hardware and software stage, what Fill puts in a block, the runtime info and
// the pass that is timed. A new one needs a branch in Fill and RunPass and a BENCHMARK line.
enum class Case {
    SharedSimplify,
    SharedToStorage,
    SharedBarrier,
    Wave64,
    Ring,
    Tessellation,
    ClipDistance
};

// The hull shader's tessellation constants in guest memory, and the user
// data whose first four words are their V#.
constexpr u64 TessConstantsAddress = StandinEngine::GuestBase + 0x7F0'0000;
constexpr u64 GuestPage = 4096;
// Fill reads words 0, 1, 3 and 5: 64 and 48 are the strides it multiplies the invocation id by for
// loads and writes, 4096 and 8192 the bases it adds to its two writes.
constexpr std::array<u32, 9> TessConstants{64, 48, 0, 4096, 0, 8192, 0, 0, 0};
// The address is split into low and high words; 36 is the byte size of the nine constants above
// and has to change with them. The twelve words not listed are zero.
const std::array<u32, 16> TessUserData{static_cast<u32>(TessConstantsAddress),
                                       static_cast<u32>(TessConstantsAddress >> 32), 36, 0};

// The function-local static does the mapping once, however often the benchmark function is
// entered. The copy goes straight to the guest address, so a failed mapping has to stop the run
// before it.
void MapTessConstants() {
    static const bool mapped = [] {
        if (!StandinEngine::MapGuest(TessConstantsAddress, GuestPage, true)) {
            std::abort();
        }
        std::memcpy(reinterpret_cast<void*>(TessConstantsAddress), TessConstants.data(),
                    sizeof(TessConstants));
        return true;
    }();
    (void)mapped;
}

// The blocks live in the caller's pools, which the constructor empties first, so building a second
// program on the same pools ends the first. `program` points at this object's own `info`, so the
// object must stay where it was built.
struct SyntheticProgram {
    SyntheticProgram(Shader::Pools& pools, Case which) {
        pools.ReleaseContents();
        info.hw_stage = which == Case::Ring ? Shader::HwStage::Export : Shader::HwStage::Compute;
        info.sw_stage =
            which == Case::ClipDistance ? Shader::SwStage::Fragment : Shader::SwStage::Compute;
        if (which == Case::Tessellation) {
            info.hw_stage = Shader::HwStage::Hull;
            info.sw_stage = Shader::SwStage::TessellationControl;
            info.user_data = TessUserData;
        }
        program.info = &info;
        IR::Block* entry = pools.block_pool.Create(pools.inst_pool);
        Place(entry);
        IR::IREmitter ir{*entry};
        ir.Prologue();
        ir.SetExec(ir.Imm1(true));
        // The id and the condition are made in the entry block, which runs before all others, so
        // later blocks can use them whether or not they sit inside an if.
        const IR::U32 id = ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 0);
        const IR::U1 divergent = ir.IEqual(id, ir.Imm32(0u));
        u32 index = 0;
        while (Count() < TargetInstructions) {
            IR::Block* block = pools.block_pool.Create(pools.inst_pool);
            IR::Block* merge = nullptr;
            // Blocks 0, 8, 16 and so on are wrapped. The syntax list then reads If, body, EndIf,
            // merge, and the pushes below must keep that order.
            if (index % DivergentEvery == 0) {
                merge = pools.block_pool.Create(pools.inst_pool);
                Node node{.type = Node::Type::If};
                node.data.if_node = {divergent, block, merge};
                program.syntax_list.push_back(node);
            }
            Place(block);
            Fill(*block, which, id, index++);
            if (merge != nullptr) {
                Node node{.type = Node::Type::EndIf};
                node.data.end_if.merge = merge;
                program.syntax_list.push_back(node);
                Place(merge);
                // The merge block gets this one instruction and nothing from Fill.
                IR::IREmitter{*merge}.Barrier();
            }
        }
        // Blocks were placed in program order and there are no loops, so the reversed list has
        // each block after the ones control can reach from it.
        program.post_order_blocks.assign(program.blocks.rbegin(), program.blocks.rend());
        // Taken before the pass changes the program, so times are divided by the size of its
        // input.
        instructions = Count();
    }

    // Adds the block to both lists at once, which keeps their order the same; call it in program
    // order.
    void Place(IR::Block* block) {
        program.blocks.push_back(block);
        program.syntax_list.push_back(Node{.data = {.block = block}, .type = Node::Type::Block});
    }

    static void Fill(IR::Block& block, Case which, const IR::U32& id, u32 index) {
        IR::IREmitter ir{block};
        IR::U32 value{ir.IAdd(id, ir.Imm32(index))};
        // Each round uses the previous result, giving a dependent chain of twelve operations that
        // starts from the invocation id and so is not constant.
        for (u32 i = 0; i < 6; ++i) {
            value = IR::U32{ir.IMul(ir.BitwiseXor(value, ir.Imm32(i + 3)), ir.Imm32(5u))};
        }
        // Keeps the address a multiple of 8 from 0 to 4088, so even the 64-bit write ends within
        // the 4096 bytes of shared memory set in BM_StagePass.
        const IR::U32 address{ir.BitwiseAnd(value, ir.Imm32(0xFF8u))};
        switch (which) {
        case Case::SharedSimplify:
        case Case::SharedToStorage:
        case Case::SharedBarrier:
            // Three widths are written to one address and two are read back. The loads are added
            // to `value`, so their results reach the register write at the end.
            ir.WriteShared(16, ir.UConvert(16, value), address);
            ir.WriteShared(32, value, address);
            ir.WriteShared(64, ir.PackUint2x32(ir.CompositeConstruct(value, id)), address);
            value = IR::U32{ir.IAdd(value, IR::U32{ir.LoadShared(32, false, address)})};
            value = IR::U32{ir.IAdd(value, ir.UConvert(32, IR::U16{ir.LoadShared(16, false,
                                                                                 address)}))};
            break;
        case Case::Wave64: {
            const IR::Value mask = ir.UnpackUint2x32(ir.Ballot(ir.IEqual(value, id)));
            // Element 1 is the upper half of the 64-bit mask, for lanes 32 to 63, which a subgroup
            // of 32 does not cover; the lane read below also runs up to 63.
            value = IR::U32{ir.IAdd(value, IR::U32{ir.CompositeExtract(mask, 1)})};
            value = IR::U32{ir.IAdd(value, ir.ReadLane(value, ir.Imm32(index % 64)))};
            break;
        }
        case Case::Ring: {
            IR::BufferInstInfo flags{};
            flags.glc = 1;
            flags.slc = 1;
            // Offsets cycle through 0 to 60 in steps of 4: block 19 stores at 12.
            flags.offset = (index % 16) * 4;
            const IR::Value ring =
                ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u));
            ir.StoreBufferU32(1, ir.Imm32(0u), ring, value, flags);
            break;
        }
        case Case::Tessellation: {
            // Builds the V# again from user data on every call, so each constant read has its own
            // chain to trace. The parameter hides the block's `index`.
            const auto word = [&](u32 index) {
                const IR::Value sharp =
                    ir.CompositeConstruct(ir.GetUserData(IR::ScalarReg{0}),
                                          ir.GetUserData(IR::ScalarReg{1}),
                                          ir.GetUserData(IR::ScalarReg{2}),
                                          ir.GetUserData(IR::ScalarReg{3}));
                return ir.ReadConstBuffer(sharp, ir.Imm32(index), {});
            };
            const IR::U32 component = ir.Imm32((index % 8) * 4);
            // With the constants above, id 2 in block 5 writes at 4096 + 2 * 48 + 20 = 4212, loads
            // from 2 * 64 + 20 = 148, and makes its second write at 8192 + 20 = 8212.
            const IR::U32 output{ir.IAdd(ir.IAdd(word(3), ir.IMul(id, word(1))), component)};
            ir.WriteShared(32, value, output);
            const IR::U32 input{ir.IAdd(ir.IMul(id, word(0)), component)};
            value = IR::U32{ir.IAdd(value, IR::U32{ir.LoadShared(32, false, input)})};
            ir.WriteShared(32, value, IR::U32{ir.IAdd(word(5), ir.Imm32((index % 16) * 4))});
            // Multiples of 16 are also multiples of 8, so these stores always sit inside a
            // divergent if.
            if (index % 16 == 0) {
                const IR::Value address = ir.CompositeConstruct(
                    ir.Imm32(0u), ir.Imm32(0u),
                    ir.GetAttributeU32(IR::Attribute::TessFactorsBufferBase, 0));
                ir.StoreBufferU32(1, ir.CompositeConstruct(value, value, value, value), address,
                                  value, {});
            }
            break;
        }
        // Adds no accesses: the program is the integer work alone.
        case Case::ClipDistance:
            break;
        }
        ir.SetVectorReg(static_cast<IR::VectorReg>(index % 32), value);
    }

    std::size_t Count() const {
        std::size_t count = 0;
        for (const IR::Block* block : program.blocks) {
            count += block->Instructions().size();
        }
        return count;
    }

    Shader::Info info;
    IR::Program program;
    std::size_t instructions = 0;
};

void RunPass(Case which, IR::Program& program, Shader::RuntimeInfo& runtime_info,
             const Shader::Profile& profile) {
    namespace Opt = Shader::Optimization;
    switch (which) {
    case Case::SharedSimplify:
        Opt::SharedMemorySimplifyPass(program, profile);
        break;
    case Case::SharedToStorage:
        Opt::SharedMemoryToStoragePass(program, runtime_info, profile);
        break;
    case Case::SharedBarrier:
        Opt::SharedMemoryBarrierPass(program, runtime_info, profile);
        break;
    case Case::Wave64:
        Opt::LowerWave64BallotPass(program, runtime_info, profile);
        break;
    case Case::Ring:
        Opt::RingAccessElimination(program, runtime_info);
        break;
    case Case::Tessellation:
        // Both passes fall inside the timed span, so the tessellation figure is their sum.
        Opt::TessellationPreprocess(program, runtime_info);
        Opt::HullShaderTransform(program, runtime_info);
        break;
    case Case::ClipDistance:
        Shader::InjectClipDistanceAttributes(program, runtime_info);
        break;
    }
}

// Builds a fresh program per iteration, outside the measured time, then times the walk and the
// pass on it. A ZYRN_GPU_LOG already set in the environment is kept, as setenv is told not to
// overwrite.
template <Case which>
void BM_StagePass(benchmark::State& state) {
    // The wave64 pass warns of each ballot in a divergent block.
    setenv("ZYRN_GPU_LOG", "error", 0);
    Shader::Profile profile{};
    profile.subgroup_size = 32;
    // Has to stay below the 4096 bytes the runtime info asks for.
    profile.max_shared_memory_size = 1024; // the shared memory moves
    profile.needs_shared_memory_barriers = true;
    Shader::Pools pools;
    if constexpr (which == Case::Tessellation) {
        MapTessConstants();
    }
    double pass_ns = 0;
    double walk_ns = 0;
    double instructions = 0;
    for (auto _ : state) {
        SyntheticProgram synthetic{pools, which};
        Shader::RuntimeInfo runtime_info{};
        runtime_info.cs_info.workgroup_size = {64, 1, 1};
        runtime_info.cs_info.shared_memory_size = 4096;
        if constexpr (which == Case::Ring) {
            runtime_info.es_info.vertex_data_size = 16;
        } else if constexpr (which == Case::Tessellation) {
            runtime_info.sw_stage = Shader::SwStage::TessellationControl;
            runtime_info.hs_info.tess_type = 1;
            runtime_info.hs_info.output_control_points = 3;
        } else if constexpr (which == Case::ClipDistance) {
            runtime_info.fs_info.clip_distance_emulation = true;
        }
        // The walk goes first, while the program is still as built; `start` both ends the walk and
        // begins the pass.
        const Clock::time_point walk_start = Clock::now();
        benchmark::DoNotOptimize(ZyrnBench::WalkInstructions(synthetic.program));
        const Clock::time_point start = Clock::now();
        RunPass(which, synthetic.program, runtime_info, profile);
        const Clock::time_point stop = Clock::now();
        const double elapsed = std::chrono::duration<double, std::nano>(stop - start).count();
        // The library takes seconds: 500,000 ns is passed as 0.0005.
        state.SetIterationTime(elapsed * 1e-9);
        pass_ns += elapsed;
        walk_ns += std::chrono::duration<double, std::nano>(start - walk_start).count();
        instructions += static_cast<double>(synthetic.instructions);
    }
    ZyrnBench::ReportAgainstWalk(state, pass_ns, walk_ns, instructions);
}

// UseManualTime makes the library use the time given to SetIterationTime; without it, building the
// program and the walk would count too.
BENCHMARK(BM_StagePass<Case::SharedSimplify>)
    ->Name("BM_SharedMemorySimplify")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StagePass<Case::SharedToStorage>)
    ->Name("BM_SharedMemoryToStorage")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StagePass<Case::SharedBarrier>)
    ->Name("BM_SharedMemoryBarrier")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StagePass<Case::Wave64>)
    ->Name("BM_LowerWave64Ballot")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StagePass<Case::Ring>)
    ->Name("BM_RingAccessElimination")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StagePass<Case::Tessellation>)
    ->Name("BM_TessellationHullTransform")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StagePass<Case::ClipDistance>)
    ->Name("BM_InjectClipDistanceAttributes")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
