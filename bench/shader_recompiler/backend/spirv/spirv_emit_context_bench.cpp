// Cost of constructing the emit context, per declared variable, for a
// fragment shader with 32 inputs and 8 render targets and for a compute
// shader with 40 buffers, beside libSPIRV-Tools validating the module of the
// same shader: declaring should cost less than validating.
#include <vector>

#include <benchmark/benchmark.h>
#include <spirv-tools/libspirv.hpp>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader;
using IR::Attribute;

enum class Shape { Fragment, Compute };

// A shader with declarations and almost no code: one empty block and a return. The context
// benchmark uses only the info, runtime and profile, while the validation benchmark also needs the
// program to emit a module.
struct Declarations {
    explicit Declarations(Shape shape) {
        program.info = &info;
        profile.supported_spirv = 0x10600;
        if (shape == Shape::Fragment) {
            // The stage is set in both structures because the context receives them separately.
            info.hw_stage = runtime.hw_stage = HwStage::Fragment;
            info.sw_stage = runtime.sw_stage = SwStage::Fragment;
            runtime.fs_info = {};
            // Must agree with the number of inputs filled in by the loop below.
            runtime.fs_info.num_interp = 32;
            for (u32 i = 0; i < 32; ++i) {
                // Each input gets its own parameter offset, so no two of them name the same
                // parameter.
                runtime.fs_info.inputs[i] = {.param_offset = static_cast<u8>(i)};
                info.param_qualifiers[i] = {Qualifier::Smooth, Qualifier::None};
            }
            for (u32 r = 0; r < 8; ++r) {
                // The mask has one bit per component, so 0xF stores all four. The sum relies on
                // the render targets being consecutive in the Attribute enum.
                info.attribute_stores[static_cast<std::size_t>(Attribute::RenderTarget0 + r)] =
                    0xF;
            }
            info.attribute_loads[static_cast<std::size_t>(Attribute::FragCoord)] = 0xF;
        } else {
            info.hw_stage = runtime.hw_stage = HwStage::Compute;
            info.sw_stage = runtime.sw_stage = SwStage::Compute;
            runtime.cs_info = {};
            runtime.cs_info.workgroup_size = {64, 1, 1};
            // Buffers with an odd index are marked written, so read-only and written declarations
            // alternate.
            for (u32 b = 0; b < MaxBuffers; ++b) {
                (void)info.buffers.push_back(
                    {.type_mask = IR::Type::U32 | IR::Type::F32, .written = (b & 1) != 0});
            }
        }
        IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        IR::AbstractSyntaxNode::Data data{};
        data.block = block;
        program.syntax_list.push_back({data, IR::AbstractSyntaxNode::Type::Block});
        program.syntax_list.push_back({{}, IR::AbstractSyntaxNode::Type::Return});
    }

    // Outlives the program, which is declared later and holds pointers into it.
    Pools pools;
    Info info{};
    RuntimeInfo runtime{};
    Profile profile{};
    IR::Program program;
};

void BM_EmitContext(benchmark::State& state, Shape shape) {
    Declarations shader{shape};
    std::size_t variables = 0;
    for (auto _ : state) {
        // Made anew for each context, so every iteration starts from the same binding state.
        Backend::Bindings bindings{};
        Backend::SPIRV::EmitContext ctx{shader.profile, shader.runtime, shader.info, bindings};
        // Taken from the context itself, so the divisor is the number of interface variables
        // declared and not the figure in the benchmark's name. It is the same in each iteration,
        // as the inputs do not change.
        variables = ctx.interfaces.size();
        benchmark::DoNotOptimize(ctx.interfaces.data());
    }
    state.counters["variables"] = static_cast<double>(variables);
    // Seconds per variable: 40 microseconds per context with 40 variables would read as 1e-6.
    state.counters["per_variable"] =
        benchmark::Counter(static_cast<double>(variables),
                           benchmark::Counter::kIsIterationInvariantRate |
                               benchmark::Counter::kInvert);
}

void BM_ValidateModule(benchmark::State& state, Shape shape) {
    Declarations shader{shape};
    Backend::Bindings bindings{};
    // Emitted once outside the loop, so only validation is timed.
    const std::vector<u32> words =
        Backend::SPIRV::EmitSPIRV(shader.profile, shader.runtime, shader.program, bindings);
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    // A rejected module could fail early and look cheap, so it ends the benchmark with an error.
    if (!tools.Validate(words)) {
        state.SkipWithError("the module does not validate");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tools.Validate(words));
    }
    state.counters["words"] = static_cast<double>(words.size());
}

// Each shape is registered with both benchmarks under the same name, so construction and
// validation can be compared line by line.
BENCHMARK_CAPTURE(BM_EmitContext, fragment_32_inputs_8_targets, Shape::Fragment)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ValidateModule, fragment_32_inputs_8_targets, Shape::Fragment)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EmitContext, compute_40_buffers, Shape::Compute)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ValidateModule, compute_40_buffers, Shape::Compute)
    ->Unit(benchmark::kMicrosecond);

} // namespace
