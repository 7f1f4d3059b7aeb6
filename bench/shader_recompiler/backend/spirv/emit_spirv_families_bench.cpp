// Cost of the value emitters, family by family: a program of about 10,000
// instructions cycling through the family's opcodes, each taking the latest
// values of its argument types. Reported per IR instruction: the SPIR-V
// instructions it becomes ("spirv_per_ir", the generated-code cost), the
// time of EmitSPIRV over the program beside one linear walk over the same
// instructions in the same run ("times_walk", to stay under 20), and the
// time of libSPIRV-Tools validating the module, which emission should
// undercut.
#include <map>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/backend/spirv/emit_against_walk.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader;
using IR::Opcode;
using IR::Type;
using IR::Value;

// A lower bound: the constructor appends whole rounds of the family's opcodes, so the count can
// pass it by less than one round.
constexpr u32 TargetInstructions = 10'000;

// A family is the run of opcodes from first to last, both included, in the numeric order of the
// Opcode enum. An opcode inserted between the two joins the family without a change here.
struct Family {
    const char* name;
    Opcode first;
    Opcode last;
};

// The benchmarks take an index into this table as their argument, so the order here sets the
// argument that selects each family.
constexpr Family Families[] = {
    {"composite", Opcode::CompositeConstructU32x2, Opcode::CompositeShuffleF32x4},
    {"select", Opcode::SelectU1, Opcode::SelectU64},
    {"bitwise_conversion", Opcode::BitCastU16F16, Opcode::UnpackSint2_10_10_10},
    {"floating_point", Opcode::FPAbs32, Opcode::FPIsInf64},
    {"integer", Opcode::IAdd32, Opcode::UGreaterThanEqual64},
    {"logical", Opcode::LogicalOr, Opcode::LogicalNot},
    {"convert", Opcode::ConvertS32F32, Opcode::ConvertS32S16},
};

// Component indices and shuffle selectors are literals of the opcode.
bool IsLiteral(Opcode op, std::size_t index) {
    // Positions count from zero over the opcode's arguments: an extract is (vector, index), an
    // insert (vector, object, index), and a shuffle two vectors followed by its selectors.
    const std::string_view name = IR::NameOf(op);
    return (name.starts_with("CompositeExtract") && index == 1) ||
           (name.starts_with("CompositeInsert") && index == 2) ||
           (name.starts_with("CompositeShuffle") && index >= 2);
}

// One straight-line block: first the seeds, then rounds of the family's opcodes linked through the
// latest map. Built without the family it keeps the same info, profile and seeds, so subtracting
// its instruction count leaves what the family added.
class FamilyProgram {
public:
    // `with_family`: false gives the seeds alone, the baseline of the count.
    FamilyProgram(const Family& family, bool with_family) {
        program.info = &info;
        info.hw_stage = HwStage::Compute;
        info.sw_stage = SwStage::Compute;
        info.uses_fp16 = true;
        info.uses_fp64 = true;
        info.uses_pack_10_11_11 = true;
        info.uses_unpack_10_11_11 = true;
        runtime.hw_stage = HwStage::Compute;
        runtime.sw_stage = SwStage::Compute;
        runtime.cs_info.workgroup_size = {64, 1, 1};
        profile.supported_spirv = 0x10600;

        block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        // The seeds have to come first, since AppendLinked looks up its arguments among them.
        Seed();
        std::vector<Opcode> ops;
        for (u32 op = static_cast<u32>(family.first); op <= static_cast<u32>(family.last); ++op) {
            const auto opcode = static_cast<Opcode>(op);
            if (opcode != Opcode::FPCmpClass32 && opcode != Opcode::MaskedBitCount32) {
                ops.push_back(opcode);
            }
        }
        // Only AppendLinked raises the count, so the loop needs at least one opcode in ops to end.
        // With 30 opcodes it would stop after 334 rounds, at 10,020 instructions.
        while (with_family && family_instructions < TargetInstructions) {
            for (const Opcode op : ops) {
                AppendLinked(op);
            }
        }
        IR::AbstractSyntaxNode::Data data{};
        data.block = block;
        program.syntax_list.push_back({data, IR::AbstractSyntaxNode::Type::Block});
        program.syntax_list.push_back({{}, IR::AbstractSyntaxNode::Type::Return});
    }

    std::vector<u32> Emit() {
        Backend::Bindings bindings{};
        return Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    }

    const IR::Program& Program() const {
        return program;
    }

    // Counts the instructions of AppendLinked and not the seeds, and serves as the divisor of the
    // per-instruction figures.
    u32 family_instructions = 0;

private:
    IR::Inst* Append(Opcode op, std::initializer_list<Value> args) {
        return &*block->PrependNewInst(block->end(), op, args);
    }

    // A first value of every type the families take.
    void Seed() {
        // The U1 and F64 seeds are immediates; the other types start from an instruction's result.
        latest[Type::U1] = Value{true};
        latest[Type::U32] = Value{Append(Opcode::UndefU32, {})};
        latest[Type::F32] = Value{Append(Opcode::UndefF32, {})};
        latest[Type::U64] = Value{Append(Opcode::UndefU64, {})};
        latest[Type::F64] = Value{2.5};
        // The top bit is set in both narrow integer seeds, here and in the U16 one: 0x81 is 129
        // unsigned but -127 as a signed byte, so signed and unsigned readings differ.
        latest[Type::U8] = Value{Append(Opcode::ConvertU8U32, {Value{0x81u}})};
        latest[Type::U16] = Value{Append(Opcode::ConvertU16U32, {Value{0x8001u}})};
        latest[Type::F16] = Value{Append(Opcode::ConvertF16F32, {Value{1.5f}})};
        // The vectors below are built from these two scalars, which therefore must be seeded
        // before them.
        const Value u = latest[Type::U32];
        const Value f = latest[Type::F32];
        latest[Type::U32x2] = Value{Append(Opcode::CompositeConstructU32x2, {u, u})};
        latest[Type::U32x3] = Value{Append(Opcode::CompositeConstructU32x3, {u, u, u})};
        latest[Type::U32x4] = Value{Append(Opcode::CompositeConstructU32x4, {u, u, u, u})};
        latest[Type::F32x2] = Value{Append(Opcode::CompositeConstructF32x2, {f, f})};
        latest[Type::F32x3] = Value{Append(Opcode::CompositeConstructF32x3, {f, f, f})};
        latest[Type::F32x4] = Value{Append(Opcode::CompositeConstructF32x4, {f, f, f, f})};
    }

    // Each argument is the most recent value of its type, and the result replaces the latest value
    // of its own type. An opcode from F32 to F32 thus feeds the next one that takes an F32, which
    // chains the family together.
    void AppendLinked(Opcode op) {
        std::vector<Value> a;
        for (std::size_t i = 0; i < IR::ArgumentCountOf(op); ++i) {
            // The literal 1 is in range even for a two-component vector, whose indices are 0 and
            // 1. For other arguments, at() throws if no value of the type has been seeded, so a
            // family with a new argument type needs a seed first.
            a.push_back(IsLiteral(op, i) ? Value{1u} : latest.at(IR::ArgumentTypeOf(op, i)));
        }
        IR::Inst* inst = nullptr;
        // Append takes an initializer list, whose length is fixed where it is written, hence one
        // call per argument count. The default reads six elements, as for two vectors and four
        // selectors, so an opcode without arguments must not get here.
        switch (a.size()) {
        case 1:
            inst = Append(op, {a[0]});
            break;
        case 2:
            inst = Append(op, {a[0], a[1]});
            break;
        case 3:
            inst = Append(op, {a[0], a[1], a[2]});
            break;
        case 4:
            inst = Append(op, {a[0], a[1], a[2], a[3]});
            break;
        case 5:
            inst = Append(op, {a[0], a[1], a[2], a[3], a[4]});
            break;
        default:
            inst = Append(op, {a[0], a[1], a[2], a[3], a[4], a[5]});
            break;
        }
        ++family_instructions;
        // IAddCarry32's value is a struct, not the vector its type names.
        if (op != Opcode::IAddCarry32) {
            latest[IR::ResultTypeOf(op)] = Value{inst};
        }
    }

    // Declared ahead of the program so that it is destroyed after it: the program keeps plain
    // pointers to blocks from these pools.
    Pools pools;
    Info info{};
    RuntimeInfo runtime{};
    Profile profile{};
    IR::Program program;
    IR::Block* block{};
    std::map<Type, Value> latest;
};

void BM_EmitFamily(benchmark::State& state) {
    const Family& family = Families[state.range(0)];
    state.SetLabel(family.name);
    FamilyProgram program{family, true};
    FamilyProgram baseline{family, false};
    // Subtracting the baseline removes the seeds and the declarations both modules share. Types
    // and constants that only the family needs still count as its cost: 25,000 added instructions
    // over 10,000 would read as 2.5.
    const u32 added = ZyrnBench::CountSpirvInstructions(program.Emit()) -
                      ZyrnBench::CountSpirvInstructions(baseline.Emit());
    ZyrnBench::EmitBesideWalk(state, program.Program(), program.family_instructions,
                              [&] { return program.Emit(); });
    state.counters["spirv_per_ir"] =
        static_cast<double>(added) / static_cast<double>(program.family_instructions);
}
// DenseRange includes both ends, hence the size minus one. With manual time the library uses the
// time reported for each iteration instead of its own timer.
BENCHMARK(BM_EmitFamily)
    ->DenseRange(0, std::size(Families) - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ValidateFamily(benchmark::State& state) {
    const Family& family = Families[state.range(0)];
    state.SetLabel(family.name);
    FamilyProgram program{family, true};
    // The module is emitted once, while the arguments are evaluated, so the cost of emitting stays
    // out of the validation loop.
    ZyrnBench::ValidateEachIteration(state, program.Emit(), program.family_instructions);
}
BENCHMARK(BM_ValidateFamily)->DenseRange(0, std::size(Families) - 1)->Unit(benchmark::kMicrosecond);

} // namespace
