// Cost of building SPIR-V with the module builder: a 20,000-instruction
// function emitted and assembled, each instruction asking again for its
// types and constants as the emitters do, reported per instruction
// (items_per_second, per_instruction in seconds); beside it a memcpy of the
// assembled words as the floor.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/backend/spirv/sirit/module.h"

namespace {

using Sirit::Id;

// The SPIR-V version word holds the major version in bits 16 to 23 and the minor in bits 8 to 15,
// so 0x10600 is 1.6.
constexpr u32 Spirv16 = 0x10600;
constexpr u32 Instructions = 20'000;
// Distinct constant values cycled through: most requests find one made before.
constexpr u32 ConstantValues = 64;

// Builds one compute entry point whose body is a chain of arithmetic: each result feeds a later
// instruction. The types are asked for again on every pass, so the lookup of existing declarations
// is part of the measured cost.
std::vector<u32> BuildModule() {
    Sirit::Module module{Spirv16};
    module.OpCapability(spv::Capability::Shader);
    const Id void_type = module.OpTypeVoid();
    const Id main = module.OpFunction(void_type, spv::FunctionControlMask::MaskNone,
                                      module.OpTypeFunction(void_type));
    module.OpLabel();
    Id f = module.OpConstant(module.OpTypeFloat(32), 1.0f);
    Id u = module.OpConstant(module.OpTypeInt(32, 0), 1u);
    Id v{};
    for (u32 i = 0; i < Instructions; ++i) {
        const Id f32 = module.OpTypeFloat(32);
        const Id u32_type = module.OpTypeInt(32, 0);
        // The value and the case both come from i, so each case sees only 16 of the 64 values. For
        // i = 67 the value is 3 and the case 3, which asks for the constant 0.75.
        const u32 value = i % ConstantValues;
        switch (i % 4) {
        case 0:
            f = module.OpFAdd(f32, f, module.OpConstant(f32, static_cast<float>(value)));
            break;
        case 1:
            u = module.OpIAdd(u32_type, u, module.OpConstant(u32_type, value));
            break;
        case 2:
            v = module.OpCompositeConstruct(module.OpTypeVector(f32, 4), f, f, f,
                                            module.OpConstant(f32, 0.5f));
            break;
        default:
            f = module.OpFMax(f32, f, module.OpConstant(f32, static_cast<float>(value) * 0.25f));
            break;
        }
    }
    benchmark::DoNotOptimize(v);
    module.OpReturn();
    module.OpFunctionEnd();
    // The entry point needs the function's id, so it is requested after the body, although
    // SPIR-V's layout places it ahead of all functions.
    module.OpEntryPoint(spv::ExecutionModel::GLCompute, main, "main", {});
    module.OpExecutionMode(main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    return module.Assemble();
}

// The divisor covers the loop's instructions only; the fixed ones around it are not counted.
void PerInstruction(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * Instructions);
    state.counters["per_instruction"] = benchmark::Counter(
        Instructions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EmitAndAssemble(benchmark::State& state) {
    for (auto _ : state) {
        // Construction of the module, assembly and freeing the words all fall inside the timing.
        const std::vector<u32> words = BuildModule();
        benchmark::DoNotOptimize(words.data());
    }
    PerInstruction(state);
}
BENCHMARK(BM_EmitAndAssemble)->Unit(benchmark::kMicrosecond);

void BM_MemcpyAssembledWords(benchmark::State& state) {
    const std::vector<u32> words = BuildModule();
    // Allocated ahead of the loop so that only the copying is timed.
    std::vector<u32> copy(words.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), words.data(), words.size() * sizeof(u32));
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as observed, so it cannot drop the repeated
        // copies.
        benchmark::ClobberMemory();
    }
    state.counters["words"] = static_cast<double>(words.size());
    PerInstruction(state);
}
BENCHMARK(BM_MemcpyAssembledWords)->Unit(benchmark::kMicrosecond);

} // namespace
