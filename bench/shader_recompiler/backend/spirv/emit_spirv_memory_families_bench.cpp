// The generated-code cost and the emission time of the atomic, barrier and
// image emitter families: for each, EmitSPIRV on a straight-line program of
// that family's opcodes, reported per IR instruction as SPIR-V instructions
// ("spirv_per_ir", the module's instructions beyond those of an empty
// program) and as time, beside one linear walk over the same instructions
// ("times_walk": emission time over walk time; the target is under 20).
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>
#include <spirv-tools/libspirv.hpp>

#include "shader_recompiler/backend/spirv/emit_against_walk.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "video_core/amdgpu/resource.h"

namespace {

using namespace Shader;
using IR::AbstractSyntaxNode;
using IR::Opcode;
using IR::Value;

// How many times the family function is called, not how many IR instructions result: a call
// appends one to three. Atomics give 5,000 instructions, barriers 4,000 and images 6,000.
constexpr u32 Instructions = 4'000;

// Image handles of the program: a sampled 1D image with its sampler, and a
// storage 2D image of 32-bit unsigned texels, atomics allowed.
constexpr u32 SampledImage = 0;
// Both handles are positions in info.images, so they must follow the order in which FamilyProgram
// pushes the two images.
constexpr u32 StorageImage = 1;

// Fills in an image descriptor and stores it as the raw dwords the resource holds. Fields not set
// here stay zero. The storage flag marks the image both written and atomic, which the image writes
// and image atomics below rely on.
ImageResource MakeImage(AmdGpu::ImageType type, AmdGpu::NumberFormat number, bool storage) {
    AmdGpu::Image image{};
    image.type = static_cast<u64>(type);
    image.data_format = static_cast<u64>(AmdGpu::DataFormat::Format32);
    image.num_format = static_cast<u64>(number);
    ImageResource resource{};
    // The descriptor must fit in sharp_dwords, as its whole size is copied.
    std::memcpy(resource.sharp_dwords.data(), &image, sizeof(image));
    resource.is_written = storage;
    resource.is_atomic = storage;
    return resource;
}

// Appends the family's instructions to one block.
using Family = std::function<void(IR::Block&, u32 index)>;

IR::Inst* Append(IR::Block& block, Opcode op, std::initializer_list<Value> args) {
    return &*block.PrependNewInst(block.end(), op, args);
}

// Eight cases in rotation: two on shared memory, four on the buffer and two on the storage image.
// The image cases append a second instruction for their coordinates, so eight calls give ten
// instructions.
void Atomics(IR::Block& block, u32 i) {
    // Multiples of four from 0 to 60, which keeps them below the shared_memory_size of 64 set in
    // FamilyProgram. For example, i = 9 is a compare-and-swap at address 36.
    const Value address{(i % 16) * 4};
    // Handle 0 is the one buffer that FamilyProgram declares.
    const Value handle{0u};
    const Value index{i % 64};
    switch (i % 8) {
    case 0:
        Append(block, Opcode::SharedAtomicIAdd32, {address, Value{1u}});
        break;
    case 1:
        Append(block, Opcode::SharedAtomicCmpSwap32, {address, Value{2u}, Value{1u}});
        break;
    case 2:
        Append(block, Opcode::BufferAtomicUMax32, {handle, index, Value{i}});
        break;
    case 3:
        Append(block, Opcode::BufferAtomicFMin32, {handle, index, Value{-1.5f}});
        break;
    case 4:
        Append(block, Opcode::BufferAtomicInc32, {handle, index, Value{7u}});
        break;
    case 5: {
        // An undefined vector is enough, since the module is emitted and validated but not run. It
        // is an IR instruction of its own and counts as one.
        IR::Inst* const coords = Append(block, Opcode::UndefU32x2, {});
        Append(block, Opcode::ImageAtomicIAdd32, {Value{StorageImage}, Value{coords}, Value{3u}});
        break;
    }
    case 6: {
        IR::Inst* const coords = Append(block, Opcode::UndefU32x2, {});
        Append(block, Opcode::ImageAtomicInc32, {Value{StorageImage}, Value{coords}, Value{9u}});
        break;
    }
    default:
        Append(block, Opcode::BufferAtomicFCmpSwap32, {handle, index, Value{1.0f}, Value{0.0f}});
        break;
    }
}

void Barriers(IR::Block& block, u32 i) {
    constexpr std::array Ops{Opcode::Barrier, Opcode::WorkgroupMemoryBarrier,
                             Opcode::DeviceMemoryBarrier};
    // Over 4,000 calls the remainder 0 comes up once more than the others, giving 1,334 of the
    // first opcode and 1,333 of each of the other two.
    Append(block, Ops[i % Ops.size()], {});
}

// Four cases in rotation: sampling, a size query, a read and write back on the storage image, and
// a read of the sampled image. The third appends three instructions, so four calls give six.
void Images(IR::Block& block, u32 i) {
    switch (i % 4) {
    case 0:
        Append(block, Opcode::ImageSampleExplicitLod,
               {Value{SampledImage}, Value{0.25f}, Value{1.0f}, Value{1u}});
        break;
    case 1:
        Append(block, Opcode::ImageQueryDimensions, {Value{SampledImage}, Value{0u}, Value{true}});
        break;
    case 2: {
        IR::Inst* const coords = Append(block, Opcode::UndefU32x2, {});
        // The texel read here is the value written just below at the same coordinates, so the
        // read's result has a use.
        IR::Inst* const texel = Append(block, Opcode::ImageRead,
                                       {Value{StorageImage}, Value{coords}, Value{}, Value{}});
        Append(block, Opcode::ImageWrite,
               {Value{StorageImage}, Value{coords}, Value{}, Value{}, Value{texel}});
        break;
    }
    default:
        // The image is one-dimensional, so its coordinate is a single scalar. Only i with
        // remainder 3 modulo 4 gets here, so i % 8 is either 3 or 7.
        Append(block, Opcode::ImageRead, {Value{SampledImage}, Value{i % 8}, Value{0u}, Value{}});
        break;
    }
}

// A program of one block filled by calling the family function count times. A count of zero leaves
// the block empty but declares the same resources, which makes it the baseline for the instruction
// count.
struct FamilyProgram {
    explicit FamilyProgram(const Family& family, u32 count) {
        program.info = &info;
        info.hw_stage = HwStage::Compute;
        info.sw_stage = SwStage::Compute;
        // These flags and the resources below are set whatever the family and count are, so their
        // declarations are in the empty module too and cancel out in the subtraction.
        info.shared_types = static_cast<u32>(IR::Type::U32);
        info.has_image_writes = true;
        info.has_image_query = true;
        (void)info.buffers.push_back({.type_mask = IR::Type::U32 | IR::Type::F32, .written = true});
        (void)info.images.push_back(
            MakeImage(AmdGpu::ImageType::Color1D, AmdGpu::NumberFormat::Float, false));
        (void)info.images.push_back(
            MakeImage(AmdGpu::ImageType::Color2D, AmdGpu::NumberFormat::Uint, true));
        (void)info.samplers.push_back({});
        runtime.hw_stage = HwStage::Compute;
        runtime.sw_stage = SwStage::Compute;
        runtime.cs_info.workgroup_size = {64, 1, 1};
        runtime.cs_info.shared_memory_size = 64;
        profile.supported_spirv = 0x10600;

        IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        for (u32 i = 0; i < count; ++i) {
            // The index picks the case inside the family function, so consecutive indices walk
            // through its whole mix.
            family(*block, i);
        }
        AbstractSyntaxNode::Data data{};
        data.block = block;
        program.syntax_list.push_back({data, AbstractSyntaxNode::Type::Block});
        program.syntax_list.push_back({{}, AbstractSyntaxNode::Type::Return});
    }

    std::vector<u32> Emit() {
        Backend::Bindings bindings{};
        return Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    }

    // Counted from the blocks because the number of instructions per call differs between cases.
    u32 NumInstructions() const {
        u32 count = 0;
        for (const IR::Block* block : program.blocks) {
            count += static_cast<u32>(block->Instructions().size());
        }
        return count;
    }

    // The blocks the program points to live in these pools, so the pools are declared first and
    // destroyed last.
    Pools pools;
    Info info{};
    RuntimeInfo runtime{};
    Profile profile{};
    IR::Program program;
};

void BM_EmitFamily(benchmark::State& state, const Family& family) {
    FamilyProgram synthetic{family, Instructions};
    FamilyProgram empty{family, 0};
    const std::vector<u32> words = synthetic.Emit();
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    // Checked before anything is timed, so that a family whose module is rejected reports an error
    // and no figures.
    if (!tools.Validate(words)) {
        state.SkipWithError("the emitted module does not validate");
        return;
    }
    const u32 ir_count = synthetic.NumInstructions();
    ZyrnBench::EmitBesideWalk(state, synthetic.program, ir_count,
                              [&] { return synthetic.Emit(); });
    // The numerator is what the family adds over the empty module, including types and constants
    // it alone needs. Both operands of the subtraction are unsigned, so the full program has to
    // come first.
    state.counters["spirv_per_ir"] =
        static_cast<double>(ZyrnBench::CountSpirvInstructions(words) -
                            ZyrnBench::CountSpirvInstructions(empty.Emit())) /
        ir_count;
}
// libSPIRV-Tools validating the family's module, per IR instruction:
// emitting it should cost less.
void BM_ValidateFamily(benchmark::State& state, const Family& family) {
    FamilyProgram synthetic{family, Instructions};
    // Emission happens once, as an argument, and is not part of the timed validation.
    ZyrnBench::ValidateEachIteration(state, synthetic.Emit(), synthetic.NumInstructions());
}

// EmitBesideWalk times two things in one run, so this benchmark takes manual time; the captured
// argument is the family function wrapped in a Family.
BENCHMARK_CAPTURE(BM_EmitFamily, atomics, Family{Atomics})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EmitFamily, barriers, Family{Barriers})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EmitFamily, images, Family{Images})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// No manual time here: the library's own timer covers the validation loop.
BENCHMARK_CAPTURE(BM_ValidateFamily, atomics, Family{Atomics})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ValidateFamily, barriers, Family{Barriers})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ValidateFamily, images, Family{Images})->Unit(benchmark::kMicrosecond);

} // namespace
