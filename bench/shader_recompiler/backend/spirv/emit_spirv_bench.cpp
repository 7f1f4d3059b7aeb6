// Cost of EmitSPIRV on a synthetic 10,000-instruction program, per IR
// instruction, beside libSPIRV-Tools validating the module it gives: emitting
// should cost less than validating its output. The program chains if-blocks
// whose merges hold phis, over the emitters written so far (condition and
// value renames, phis); the context's helper functions and resources are
// declared as well.
#include <vector>

#include <benchmark/benchmark.h>
#include <spirv-tools/libspirv.hpp>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader;
using IR::AbstractSyntaxNode;
using IR::Opcode;
using IR::Value;

// Four IR instructions per step.
constexpr u32 Steps = 2'500;
// This divides the timings of both benchmarks and is not counted from the blocks, so it must match
// the four Append calls the constructor makes per step.
constexpr u32 Instructions = 4 * Steps;

// The constructor builds the program once and Emit can then run over it repeatedly. The program
// points at the info member and at blocks owned by the pools member, so the object has to stay
// where it was built.
struct SyntheticProgram {
    SyntheticProgram() {
        program.info = &info;
        info.hw_stage = HwStage::Compute;
        info.sw_stage = SwStage::Compute;
        info.uses_pack_10_11_11 = true;
        info.uses_unpack_10_11_11 = true;
        // No instruction below touches these eight buffers; they add only the cost of declaring
        // them.
        for (u32 i = 0; i < 8; ++i) {
            (void)info.buffers.push_back({.type_mask = IR::Type::U32 | IR::Type::F32});
        }
        runtime.hw_stage = HwStage::Compute;
        runtime.sw_stage = SwStage::Compute;
        runtime.cs_info.workgroup_size = {64, 1, 1};
        profile.supported_spirv = 0x10600;

        // The head is the block that the next step extends. Each step's merge becomes the next
        // head, so 2,500 steps give 1 + 2 * 2,500 = 5,001 blocks.
        IR::Block* head = NewBlock();
        AddBlock(head);
        for (u32 i = 0; i < Steps; ++i) {
            IR::Block* const body = NewBlock();
            IR::Block* const merge = NewBlock();
            IR::Inst* const cond =
                Append(head, Opcode::ConditionRef, {Value{(i & 1) != 0}});
            IR::Inst* const before = Append(head, Opcode::GetPcLo, {Value{i}});
            IR::Inst* const inside = Append(body, Opcode::GetPcLo, {Value{i + 1}});
            // The flags carry the phi's result type. It goes into the merge before the next step
            // appends there, which keeps it ahead of the block's other instructions, as SPIR-V
            // requires of phis.
            IR::Inst* const phi = Append(merge, Opcode::Phi, {}, static_cast<u32>(IR::Type::U32));
            // One operand per way into the merge: straight from the head when the condition is
            // false, through the body otherwise. Step 5 joins the values 5 and 6.
            phi->AddPhiOperand(head, Value{before});
            phi->AddPhiOperand(body, Value{inside});
            AbstractSyntaxNode::Data node_if{};
            node_if.if_node = {IR::U1{Value{cond}}, body, merge};
            // A step adds If, the body's Block, EndIf and the merge's Block, in that order.
            program.syntax_list.push_back({node_if, AbstractSyntaxNode::Type::If});
            AddBlock(body);
            AbstractSyntaxNode::Data end_if{};
            end_if.end_if.merge = merge;
            program.syntax_list.push_back({end_if, AbstractSyntaxNode::Type::EndIf});
            AddBlock(merge);
            head = merge;
        }
        program.syntax_list.push_back({{}, AbstractSyntaxNode::Type::Return});
    }

    // This enters the block in the program's block list only. Its place in the syntax list comes
    // later from AddBlock, because an If node names its body and merge before either is listed.
    IR::Block* NewBlock() {
        IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        return block;
    }
    void AddBlock(IR::Block* block) {
        AbstractSyntaxNode::Data data{};
        data.block = block;
        program.syntax_list.push_back({data, AbstractSyntaxNode::Type::Block});
    }
    // PrependNewInst inserts ahead of the given position, so passing the end appends.
    static IR::Inst* Append(IR::Block* block, Opcode op, std::initializer_list<Value> args,
                            u32 flags = 0) {
        return &*block->PrependNewInst(block->end(), op, args, flags);
    }

    std::vector<u32> Emit() {
        Backend::Bindings bindings{};
        return Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    }

    Pools pools;
    Info info{};
    RuntimeInfo runtime{};
    Profile profile{};
    IR::Program program;
};

// The rate flag multiplies by the iterations and divides by the time, and the invert flag turns
// that into seconds per instruction: 1 ms per iteration reads as 1e-7.
void PerInstruction(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * Instructions);
    state.counters["per_instruction"] = benchmark::Counter(
        Instructions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EmitSpirv(benchmark::State& state) {
    SyntheticProgram synthetic;
    for (auto _ : state) {
        const std::vector<u32> words = synthetic.Emit();
        benchmark::DoNotOptimize(words.data());
    }
    PerInstruction(state);
}
BENCHMARK(BM_EmitSpirv)->Unit(benchmark::kMicrosecond);

void BM_ValidateEmittedModule(benchmark::State& state) {
    SyntheticProgram synthetic;
    const std::vector<u32> words = synthetic.Emit();
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    // One check ahead of the loop keeps a rejected module from being timed as if it were a full
    // validation.
    if (!tools.Validate(words)) {
        state.SkipWithError("the emitted module does not validate");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tools.Validate(words));
    }
    state.counters["words"] = static_cast<double>(words.size());
    PerInstruction(state);
}
BENCHMARK(BM_ValidateEmittedModule)->Unit(benchmark::kMicrosecond);

} // namespace
