#include "shader_recompiler/ir/ir_evaluator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <immintrin.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace ZyrnTest {

namespace {

using Shader::IR::Opcode;
using Shader::IR::Type;

// Endless loops end the run instead of the test.
constexpr u64 MaxBlocksRun = 100'000;

[[noreturn]] void Fail(const std::string& message) {
    throw EvaluationError(message);
}

// The IR keeps no NaN payload: a float that arithmetic yields as NaN is the
// one quiet NaN of its width. Moves, selects and sign operations keep bits.
constexpr u32 QuietNan32 = 0x7FC00000;
constexpr u64 QuietNan64 = 0x7FF8000000000000;
constexpr u16 QuietNan16 = 0x7E00;

f32 AsF32(u64 bits) {
    return std::bit_cast<f32>(static_cast<u32>(bits));
}
u64 FromF32(f32 value) {
    return std::isnan(value) ? QuietNan32 : std::bit_cast<u32>(value);
}
f64 AsF64(u64 bits) {
    return std::bit_cast<f64>(bits);
}
u64 FromF64(f64 value) {
    return std::isnan(value) ? QuietNan64 : std::bit_cast<u64>(value);
}

// Half floats through the CPU's own conversion, rounding to nearest even.
__attribute__((target("f16c"))) u16 ToHalf(f32 value) {
    if (std::isnan(value)) {
        return QuietNan16;
    }
    return static_cast<u16>(_cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT));
}
__attribute__((target("f16c"))) f32 FromHalf(u16 value) {
    return _cvtsh_ss(value);
}

u32 FindMsb(u64 value) {
    return value == 0 ? 0xFFFFFFFF : 63 - static_cast<u32>(std::countl_zero(value));
}
u32 FindLsb(u64 value) {
    return value == 0 ? 0xFFFFFFFF : static_cast<u32>(std::countr_zero(value));
}

u64 Mask(u32 bits) {
    return bits >= 64 ? ~u64{0} : (u64{1} << bits) - 1;
}

// GLSL's findMSB of a signed value: the highest bit that differs from the
// sign, none for 0 and -1.
u32 FindSignedMsb(u32 value) {
    return FindMsb(static_cast<s32>(value) < 0 ? ~value : value);
}

// The class bit of V_CMP_CLASS_F32's mask that a float falls in: 0
// signalling NaN, 1 quiet NaN, 2 -infinity, 3 -normal, 4 -denormal, 5 -0,
// 6 +0, 7 +denormal, 8 +normal, 9 +infinity.
u32 FloatClass(u32 bits) {
    constexpr u32 QuietBit = 0x00400000;
    const f32 value = std::bit_cast<f32>(bits);
    const bool negative = (bits >> 31) != 0;
    switch (std::fpclassify(value)) {
    case FP_NAN:
        return (bits & QuietBit) != 0 ? 1 : 0;
    case FP_INFINITE:
        return negative ? 2 : 9;
    case FP_NORMAL:
        return negative ? 3 : 8;
    case FP_SUBNORMAL:
        return negative ? 4 : 7;
    default:
        return negative ? 5 : 6;
    }
}

// The cube-map face of a direction: the major axis, ties to z before y
// before x, and its sign.
f32 CubeFace(f32 x, f32 y, f32 z) {
    if (std::fabs(z) >= std::fabs(x) && std::fabs(z) >= std::fabs(y)) {
        return z < 0.0f ? 5.0f : 4.0f;
    }
    if (std::fabs(y) >= std::fabs(x)) {
        return y < 0.0f ? 3.0f : 2.0f;
    }
    return x < 0.0f ? 1.0f : 0.0f;
}

template <typename Float>
Float MinTri(Float a, Float b, Float c) {
    return std::min(a, std::min(b, c));
}
template <typename Float>
Float MaxTri(Float a, Float b, Float c) {
    return std::max(a, std::max(b, c));
}
template <typename Value>
Value MedTri(Value a, Value b, Value c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

} // namespace

void GuestMemory::Write(u64 address, std::span<const u32> words) {
    if (address % 4 != 0) {
        Fail(fmt::format("guest memory written at unaligned address {:#x}", address));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        dwords[address + 4 * i] = words[i];
    }
}

u32 GuestMemory::Read(u64 address) const {
    const auto found = dwords.find(address);
    if (found == dwords.end()) {
        Fail(fmt::format("read of unmapped guest memory at {:#x}", address));
    }
    return found->second;
}

WaveEvaluator::WaveEvaluator(WaveInput input_) : input{std::move(input_)} {}

void WaveEvaluator::Run(Shader::IR::Block* entry) {
    ComputePostDominators(entry);
    RunUntil(entry, AllLanes, nullptr);
}

std::vector<Shader::IR::Block*> WaveEvaluator::Successors(Shader::IR::Block* block) const {
    const Shader::Gcn::Block* node = block->CfgBlock();
    if (node == nullptr) {
        Fail("an IR block without a control-flow block");
    }
    if (node->exit_kind == Shader::Gcn::ExitKind::Exit) {
        return {};
    }
    std::vector<Shader::IR::Block*> successors;
    const auto add = [&](const Shader::Gcn::Block* next) {
        if (next == nullptr || next->ir_block == nullptr) {
            Fail(fmt::format("block {:#x} has a successor without an IR block", node->start_pc));
        }
        successors.push_back(next->ir_block);
    };
    if (node->condition != Shader::IR::Condition::False) {
        add(node->succ_true);
    }
    if (node->condition != Shader::IR::Condition::True) {
        add(node->succ_false);
    }
    return successors;
}

void WaveEvaluator::ComputePostDominators(Shader::IR::Block* entry) {
    // Post-dominator sets over the reachable blocks; index n stands for the
    // program's end, after every exit.
    std::vector<Shader::IR::Block*> blocks{entry};
    std::unordered_map<Shader::IR::Block*, std::size_t> index{{entry, 0}};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        for (Shader::IR::Block* next : Successors(blocks[i])) {
            if (index.emplace(next, blocks.size()).second) {
                blocks.push_back(next);
            }
        }
    }
    const std::size_t end = blocks.size();
    std::vector<std::vector<bool>> sets(end + 1, std::vector<bool>(end + 1, true));
    sets[end].assign(end + 1, false);
    sets[end][end] = true;
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < end; ++i) {
            std::vector<bool> set(end + 1, true);
            const std::vector<Shader::IR::Block*> successors = Successors(blocks[i]);
            const auto meet = [&](const std::vector<bool>& other) {
                for (std::size_t j = 0; j <= end; ++j) {
                    set[j] = set[j] && other[j];
                }
            };
            if (successors.empty()) {
                meet(sets[end]);
            }
            for (Shader::IR::Block* next : successors) {
                meet(sets[index[next]]);
            }
            set[i] = true;
            if (set != sets[i]) {
                sets[i] = std::move(set);
                changed = true;
            }
        }
    }
    // The nearest strict post-dominator is the one all others post-dominate,
    // so it has the largest set.
    for (std::size_t i = 0; i < end; ++i) {
        std::size_t best = end;
        std::size_t best_size = 0;
        for (std::size_t j = 0; j < end; ++j) {
            if (j == i || !sets[i][j]) {
                continue;
            }
            const auto size =
                static_cast<std::size_t>(std::count(sets[j].begin(), sets[j].end(), true));
            if (size > best_size) {
                best = j;
                best_size = size;
            }
        }
        post_dominator[blocks[i]] = best == end ? nullptr : blocks[best];
    }
}

u64 WaveEvaluator::RunUntil(Shader::IR::Block* block, u64 mask, Shader::IR::Block* stop) {
    while (block != stop) {
        if (++blocks_run > MaxBlocksRun) {
            Fail("the program does not end");
        }
        for (const Shader::IR::Inst& inst : *block) {
            Execute(inst, mask);
        }
        const std::vector<Shader::IR::Block*> successors = Successors(block);
        if (successors.empty()) {
            return 0;
        }
        u64 taken = mask;
        const Shader::IR::Value cond = block->Cond();
        if (!cond.IsEmpty()) {
            if (cond.IsImmediate() || successors.size() != 2) {
                Fail("a branch condition that is not an instruction of a two-way branch");
            }
            const LaneValues& value = values.at(cond.GetInst());
            taken = 0;
            for (u32 lane = 0; lane < WaveLanes; ++lane) {
                if ((mask >> lane & 1) != 0 && value.lanes[lane][0] != 0) {
                    taken |= u64{1} << lane;
                }
            }
        } else if (successors.size() != 1) {
            Fail("a two-way branch without a condition");
        }
        const u64 not_taken = mask & ~taken;
        if (not_taken == 0 || successors.size() == 1) {
            block = successors[0];
            continue;
        }
        if (taken == 0) {
            block = successors[1];
            continue;
        }
        Shader::IR::Block* join = post_dominator.at(block);
        mask = RunUntil(successors[0], taken, join) | RunUntil(successors[1], not_taken, join);
        if (mask == 0) {
            return 0;
        }
        block = join;
    }
    return mask;
}

WaveEvaluator::Bits WaveEvaluator::Arg(const Shader::IR::Inst& inst, std::size_t index,
                                       u32 lane) const {
    const Shader::IR::Value value = inst.Arg(index);
    switch (value.Type()) {
    case Type::U1:
        if (value.IsImmediate()) {
            return {value.GetU1() ? 1u : 0u};
        }
        break;
    case Type::U8:
        if (value.IsImmediate()) {
            return {value.GetU8()};
        }
        break;
    case Type::U16:
        if (value.IsImmediate()) {
            return {value.GetU16()};
        }
        break;
    case Type::U32:
        if (value.IsImmediate()) {
            return {value.GetU32()};
        }
        break;
    case Type::F32:
        if (value.IsImmediate()) {
            return {std::bit_cast<u32>(value.GetF32())};
        }
        break;
    case Type::U64:
        if (value.IsImmediate()) {
            return {value.GetU64()};
        }
        break;
    case Type::F64:
        if (value.IsImmediate()) {
            return {std::bit_cast<u64>(value.GetF64())};
        }
        break;
    default:
        break;
    }
    if (value.IsImmediate()) {
        Fail(
            fmt::format("{} has an immediate argument of type {}", inst.GetOpcode(), value.Type()));
    }
    const auto found = values.find(value.GetInst());
    if (found == values.end() || (found->second.defined >> lane & 1) == 0) {
        Fail(fmt::format("{} reads a value lane {} never computed", inst.GetOpcode(), lane));
    }
    return found->second.lanes[lane];
}

void WaveEvaluator::Execute(const Shader::IR::Inst& inst, u64 mask) {
    const Opcode op = inst.GetOpcode();
    LaneValues& result = values[&inst];
    switch (op) {
    case Opcode::Ballot: {
        u64 ballot = 0;
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            if ((mask >> lane & 1) != 0 && Arg(inst, 0, lane)[0] != 0) {
                ballot |= u64{1} << lane;
            }
        }
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            result.lanes[lane] = {ballot};
        }
        result.defined |= mask;
        return;
    }
    case Opcode::Barrier:
        return;
    case Opcode::EmitVertex:
    case Opcode::EmitPrimitive:
        events.push_back({op, mask});
        return;
    default:
        break;
    }
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        if ((mask >> lane & 1) != 0) {
            result.lanes[lane] = ExecuteLane(inst, lane);
        }
    }
    result.defined |= mask;
}

WaveEvaluator::Bits WaveEvaluator::ExecuteLane(const Shader::IR::Inst& inst, u32 lane) {
    LaneState& state = lanes[lane];
    const auto u32_arg = [&](std::size_t i) { return static_cast<u32>(Arg(inst, i, lane)[0]); };
    const auto s32_arg = [&](std::size_t i) { return static_cast<s32>(u32_arg(i)); };
    const auto u64_arg = [&](std::size_t i) { return Arg(inst, i, lane)[0]; };
    const auto f32_arg = [&](std::size_t i) { return AsF32(Arg(inst, i, lane)[0]); };
    const auto f64_arg = [&](std::size_t i) { return AsF64(Arg(inst, i, lane)[0]); };
    const auto bool_arg = [&](std::size_t i) { return Arg(inst, i, lane)[0] != 0; };
    const auto read = [&](const auto& slot, std::string_view name) {
        if (!slot) {
            Fail(fmt::format("lane {} reads {} before it is written", lane, name));
        }
        return *slot;
    };
    const auto shift_count = [&](u32 width) {
        const u32 count = u32_arg(1);
        if (count >= width) {
            Fail(fmt::format("{} by {}: undefined", inst.GetOpcode(), count));
        }
        return count;
    };
    const auto field = [&](u32 width, std::size_t offset_arg) {
        const u32 offset = u32_arg(offset_arg);
        const u32 count = u32_arg(offset_arg + 1);
        if (u64{offset} + count > width) {
            Fail(fmt::format("{} of {} bits at {}: undefined", inst.GetOpcode(), count, offset));
        }
        return std::pair{offset, count};
    };
    const auto scalar_reg = [&](std::size_t i) {
        return static_cast<u32>(inst.Arg(i).GetScalarReg());
    };
    const auto vector_reg = [&](std::size_t i) {
        return static_cast<u32>(inst.Arg(i).GetVectorReg());
    };
    const auto system_value = [&](std::size_t component_arg) {
        const Shader::IR::Attribute attribute = inst.Arg(0).GetAttribute();
        const u32 component = u32_arg(component_arg);
        const auto found = input.system_values.find({attribute, component});
        if (found == input.system_values.end()) {
            Fail(fmt::format("no system value {}.{} given", attribute, component));
        }
        return u64{found->second[lane]};
    };
    const auto b = [](bool value) { return Bits{value ? 1u : 0u}; };
    const auto is_wide = [&] { return inst.Arg(0).Type() == Type::F64; };
    const auto float_arg = [&](std::size_t i) -> f64 {
        return is_wide() ? f64_arg(i) : f64{f32_arg(i)};
    };
    const auto float_result = [&](f64 value) {
        return is_wide() ? Bits{FromF64(value)} : Bits{FromF32(static_cast<f32>(value))};
    };
    // A relation of two floats; a NaN operand makes it false when ordered,
    // true when not.
    const auto float_compare = [&](bool ordered, auto relation) {
        const f64 lhs = float_arg(0);
        const f64 rhs = float_arg(1);
        if (std::isnan(lhs) || std::isnan(rhs)) {
            return b(!ordered);
        }
        return b(relation(lhs, rhs));
    };
    // Minimum, maximum and median leave NaN and the order of -0 and +0 to
    // the host.
    const auto ordered_floats = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t j = 0; j < count; ++j) {
                const f64 x = float_arg(i);
                const f64 y = float_arg(j);
                if (std::isnan(x) || (x == y && std::signbit(x) != std::signbit(y))) {
                    Fail(fmt::format("{} of NaN or of zeros of both signs: undefined",
                                     inst.GetOpcode()));
                }
            }
        }
    };
    // Float to integer: undefined for NaN and values whose integer part the
    // result cannot hold.
    const auto to_integer = [&](f64 low, f64 high) {
        const f64 value = std::trunc(float_arg(0));
        if (std::isnan(value) || value < low || value > high) {
            Fail(fmt::format("{} of {}: undefined", inst.GetOpcode(), float_arg(0)));
        }
        return static_cast<s64>(value);
    };
    // frexp leaves the parts of infinities and NaN undefined.
    const auto frexp_parts = [&] {
        const f64 value = float_arg(0);
        if (!std::isfinite(value)) {
            Fail(fmt::format("{} of {}: undefined", inst.GetOpcode(), value));
        }
        int exponent = 0;
        const f64 significand = std::frexp(value, &exponent);
        return std::pair{significand, exponent};
    };
    // A normalized 16-bit component: GLSL rounds halfway values either way
    // and leaves NaN undefined.
    const auto normalized16 = [&](f32 value, f32 low, f32 scale) {
        const f64 scaled = f64{std::clamp(value, low, 1.0f)} * scale;
        if (std::isnan(value) || scaled - std::floor(scaled) == 0.5) {
            Fail(fmt::format("{} of {}: undefined", inst.GetOpcode(), value));
        }
        return static_cast<u64>(static_cast<s64>(std::round(scaled)) & 0xFFFF);
    };

    switch (inst.GetOpcode()) {
    // Markers and state.
    case Opcode::Prologue:
        return {};
    case Opcode::ConditionRef:
    case Opcode::GetPcLo:
        return Arg(inst, 0, lane);
    case Opcode::GetUserData: {
        const u32 reg = scalar_reg(0);
        if (reg >= input.user_data.size()) {
            Fail(fmt::format("no user-data word {} given", reg));
        }
        return {input.user_data[reg]};
    }
    case Opcode::GetScalarRegister:
        return {read(state.sgpr[scalar_reg(0)], fmt::format("s{}", scalar_reg(0)))};
    case Opcode::SetScalarRegister:
        state.sgpr[scalar_reg(0)] = u32_arg(1);
        return {};
    case Opcode::GetVectorRegister:
        return {read(state.vgpr[vector_reg(0)], fmt::format("v{}", vector_reg(0)))};
    case Opcode::SetVectorRegister:
        state.vgpr[vector_reg(0)] = u32_arg(1);
        return {};
    case Opcode::GetScc:
        return b(read(state.scc, "scc"));
    case Opcode::SetScc:
        state.scc = bool_arg(0);
        return {};
    case Opcode::GetExec:
        return b(read(state.exec, "exec"));
    case Opcode::SetExec:
        state.exec = bool_arg(0);
        return {};
    case Opcode::GetVccLo:
        return {read(state.vcc_lo, "vcc_lo")};
    case Opcode::GetVccHi:
        return {read(state.vcc_hi, "vcc_hi")};
    case Opcode::SetVccLo:
        state.vcc_lo = u32_arg(0);
        return {};
    case Opcode::SetVccHi:
        state.vcc_hi = u32_arg(0);
        return {};
    case Opcode::GetM0:
        return {read(state.m0, "m0")};
    case Opcode::SetM0:
        state.m0 = u32_arg(0);
        return {};
    case Opcode::GetAttribute:
        if (u32_arg(2) != 0) {
            Fail("GetAttribute with an index");
        }
        return {system_value(1)};
    case Opcode::GetAttributeU32:
        return {system_value(1)};
    case Opcode::GetAttributeU1:
        return b(system_value(1) != 0);
    case Opcode::Memtime:
        return {input.memtime};

    // Constant memory: a 64-bit address, or a buffer descriptor read by the
    // raw address rule with out-of-range dwords reading zero.
    case Opcode::ReadConst: {
        const Bits address = Arg(inst, 0, lane);
        return {input.memory.Read(address[0] + (address[1] << 32) + u64{u32_arg(1)} * 4)};
    }
    case Opcode::ReadConstBuffer: {
        const Bits sharp = Arg(inst, 0, lane);
        const u64 base = sharp[0] | (sharp[1] & 0xFFFF) << 32;
        const u64 stride = sharp[1] >> 16 & 0x3FFF;
        const u64 records = sharp[2];
        const u64 range = stride == 0 ? records : records * stride;
        const u64 offset = u64{u32_arg(1)} * 4;
        return {offset >= range ? 0 : input.memory.Read(base + offset)};
    }

    // Vectors and selection.
    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructF32x2:
        return {u32_arg(0), u32_arg(1)};
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructF32x3:
        return {u32_arg(0), u32_arg(1), u32_arg(2)};
    case Opcode::CompositeConstructU32x4:
    case Opcode::CompositeConstructF32x4:
        return {u32_arg(0), u32_arg(1), u32_arg(2), u32_arg(3)};
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeExtractU32x3:
    case Opcode::CompositeExtractU32x4:
    case Opcode::CompositeExtractF32x2:
    case Opcode::CompositeExtractF32x4:
        return {Arg(inst, 0, lane)[u32_arg(1)]};
    case Opcode::CompositeShuffleF32x4: {
        // Indices 0 to 3 pick from the first vector, 4 to 7 from the second.
        const Bits first = Arg(inst, 0, lane);
        const Bits second = Arg(inst, 1, lane);
        Bits result{};
        for (u32 i = 0; i < 4; ++i) {
            const u32 index = u32_arg(2 + i);
            result[i] = index < 4 ? first[index] : second[index - 4];
        }
        return result;
    }
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
    case Opcode::SelectU64:
        return bool_arg(0) ? Arg(inst, 1, lane) : Arg(inst, 2, lane);

    // Casts and packing.
    case Opcode::BitCastU32F32:
    case Opcode::BitCastF32U32:
    case Opcode::BitCastU16F16:
    case Opcode::BitCastF16U16:
        return Arg(inst, 0, lane);
    case Opcode::PackUint2x32:
    case Opcode::PackDouble2x32: {
        const Bits pair = Arg(inst, 0, lane);
        return {pair[0] | pair[1] << 32};
    }
    case Opcode::UnpackUint2x32:
    case Opcode::UnpackDouble2x32: {
        const u64 value = u64_arg(0);
        return {value & 0xFFFFFFFF, value >> 32};
    }
    case Opcode::PackUint2x16:
    case Opcode::PackSint2x16: {
        const Bits pair = Arg(inst, 0, lane);
        return {(pair[0] & 0xFFFF) | (pair[1] & 0xFFFF) << 16};
    }
    case Opcode::PackUnorm2x16:
    case Opcode::PackSnorm2x16: {
        const Bits pair = Arg(inst, 0, lane);
        const bool is_unorm = inst.GetOpcode() == Opcode::PackUnorm2x16;
        const f32 low = is_unorm ? 0.0f : -1.0f;
        const f32 scale = is_unorm ? 65535.0f : 32767.0f;
        return {normalized16(AsF32(pair[0]), low, scale) |
                normalized16(AsF32(pair[1]), low, scale) << 16};
    }
    case Opcode::UnpackUint2x16: {
        const u32 value = u32_arg(0);
        return {value & 0xFFFF, value >> 16};
    }
    case Opcode::PackHalf2x16: {
        const Bits pair = Arg(inst, 0, lane);
        return {u64{ToHalf(AsF32(pair[0]))} | u64{ToHalf(AsF32(pair[1]))} << 16};
    }
    case Opcode::UnpackHalf2x16: {
        const u32 value = u32_arg(0);
        return {FromF32(FromHalf(static_cast<u16>(value))),
                FromF32(FromHalf(static_cast<u16>(value >> 16)))};
    }
    case Opcode::ConvertF16F32:
        return {ToHalf(f32_arg(0))};
    case Opcode::ConvertF32F16:
        return {FromF32(FromHalf(static_cast<u16>(u32_arg(0))))};
    case Opcode::ConvertU32U16:
    case Opcode::ConvertU16U32:
        return {u32_arg(0) & 0xFFFF};
    case Opcode::ConvertU64U32:
        return {u32_arg(0)};
    case Opcode::ConvertF32U32:
        return {FromF32(static_cast<f32>(u32_arg(0)))};
    case Opcode::ConvertF32S32:
        return {FromF32(static_cast<f32>(s32_arg(0)))};
    case Opcode::ConvertF64U32:
        return {FromF64(static_cast<f64>(u32_arg(0)))};
    case Opcode::ConvertF64S32:
        return {FromF64(static_cast<f64>(s32_arg(0)))};
    case Opcode::ConvertF32F64:
        return {FromF32(static_cast<f32>(f64_arg(0)))};
    case Opcode::ConvertF64F32:
        return {FromF64(f64{f32_arg(0)})};
    case Opcode::ConvertS32F32:
    case Opcode::ConvertS32F64:
        return {static_cast<u32>(to_integer(-2147483648.0, 2147483647.0))};
    case Opcode::ConvertU32F32:
        return {static_cast<u32>(to_integer(0.0, 4294967295.0))};

    // Floating point.
    case Opcode::FPAbs32:
        return {u32_arg(0) & 0x7FFFFFFF};
    case Opcode::FPAbs64:
        return {u64_arg(0) & ~(u64{1} << 63)};
    case Opcode::FPNeg32:
        return {u32_arg(0) ^ 0x80000000};
    case Opcode::FPNeg64:
        return {u64_arg(0) ^ u64{1} << 63};
    case Opcode::FPAdd32:
        return {FromF32(f32_arg(0) + f32_arg(1))};
    case Opcode::FPAdd64:
        return {FromF64(f64_arg(0) + f64_arg(1))};
    case Opcode::FPFma32:
        return {FromF32(std::fma(f32_arg(0), f32_arg(1), f32_arg(2)))};
    case Opcode::FPFma64:
        return {FromF64(std::fma(f64_arg(0), f64_arg(1), f64_arg(2)))};
    case Opcode::FPSub32:
        return {FromF32(f32_arg(0) - f32_arg(1))};
    case Opcode::FPMul32:
        return {FromF32(f32_arg(0) * f32_arg(1))};
    case Opcode::FPMul64:
        return {FromF64(f64_arg(0) * f64_arg(1))};
    case Opcode::FPDiv32:
        return {FromF32(f32_arg(0) / f32_arg(1))};
    case Opcode::FPRecip32:
        return {FromF32(1.0f / f32_arg(0))};
    case Opcode::FPRecip64:
        return {FromF64(1.0 / f64_arg(0))};
    case Opcode::FPRecipSqrt32:
        // In double, so the result is rounded once.
        return {FromF32(static_cast<f32>(1.0 / std::sqrt(f64{f32_arg(0)})))};
    case Opcode::FPSqrt:
        return {FromF32(std::sqrt(f32_arg(0)))};
    // The angle is in turns, scaled by the 32-bit 2 pi as the host does.
    case Opcode::FPSin:
        return {FromF32(std::sin(6.2831855f * f32_arg(0)))};
    case Opcode::FPCos:
        return {FromF32(std::cos(6.2831855f * f32_arg(0)))};
    case Opcode::FPExp2:
        return {FromF32(std::exp2(f32_arg(0)))};
    case Opcode::FPLog2:
        return {FromF32(std::log2(f32_arg(0)))};
    case Opcode::FPLdexp:
        return {FromF32(std::ldexp(f32_arg(0), s32_arg(1)))};
    case Opcode::FPMinTri32:
        ordered_floats(3);
        return {FromF32(MinTri(f32_arg(0), f32_arg(1), f32_arg(2)))};
    case Opcode::FPMaxTri32:
        ordered_floats(3);
        return {FromF32(MaxTri(f32_arg(0), f32_arg(1), f32_arg(2)))};
    case Opcode::FPMedTri32:
        ordered_floats(3);
        return {FromF32(MedTri(f32_arg(0), f32_arg(1), f32_arg(2)))};
    case Opcode::FPClamp32:
    case Opcode::FPClamp64:
        // Which zero a zero clamps to is left open; NaN is undefined.
        if (std::isnan(float_arg(0)) || !(float_arg(1) <= float_arg(2))) {
            Fail(fmt::format("{} of NaN or with its minimum above its maximum: undefined",
                             inst.GetOpcode()));
        }
        return float_result(std::clamp(float_arg(0), float_arg(1), float_arg(2)));
    case Opcode::FPRoundEven32:
        return {FromF32(std::nearbyint(f32_arg(0)))};
    case Opcode::FPFloor32:
    case Opcode::FPFloor64:
        return float_result(std::floor(float_arg(0)));
    case Opcode::FPCeil32:
        return {FromF32(std::ceil(f32_arg(0)))};
    case Opcode::FPTrunc32:
        return {FromF32(std::trunc(f32_arg(0)))};
    case Opcode::FPFract32:
        return {FromF32(f32_arg(0) - std::floor(f32_arg(0)))};
    case Opcode::FPFract64:
        return {FromF64(f64_arg(0) - std::floor(f64_arg(0)))};
    case Opcode::FPFrexpSig32:
    case Opcode::FPFrexpSig64:
        return float_result(frexp_parts().first);
    case Opcode::FPFrexpExp32:
    case Opcode::FPFrexpExp64:
        return {static_cast<u32>(frexp_parts().second)};
    case Opcode::FPCmpClass32:
        return b((u32_arg(1) >> FloatClass(u32_arg(0)) & 1) != 0);
    case Opcode::FPIsNan32:
    case Opcode::FPIsNan64:
        return b(std::isnan(float_arg(0)));
    case Opcode::FPIsInf32:
    case Opcode::FPIsInf64:
        return b(std::isinf(float_arg(0)));
    case Opcode::CubeFaceIndex: {
        const Bits coords = Arg(inst, 0, lane);
        return {FromF32(CubeFace(AsF32(coords[0]), AsF32(coords[1]), AsF32(coords[2])))};
    }
    case Opcode::FPPow:
        return {FromF32(std::pow(f32_arg(0), f32_arg(1)))};
    case Opcode::FPSaturate32:
        return {FromF32(std::clamp(f32_arg(0), 0.0f, 1.0f))};
    case Opcode::FPSaturate64:
        return {FromF64(std::clamp(f64_arg(0), 0.0, 1.0))};
    case Opcode::FPOrdEqual32:
    case Opcode::FPOrdEqual64:
        return float_compare(true, std::equal_to<>{});
    case Opcode::FPUnordEqual32:
    case Opcode::FPUnordEqual64:
        return float_compare(false, std::equal_to<>{});
    case Opcode::FPOrdNotEqual32:
    case Opcode::FPOrdNotEqual64:
        return float_compare(true, std::not_equal_to<>{});
    case Opcode::FPUnordNotEqual32:
    case Opcode::FPUnordNotEqual64:
        return float_compare(false, std::not_equal_to<>{});
    case Opcode::FPOrdLessThan32:
    case Opcode::FPOrdLessThan64:
        return float_compare(true, std::less<>{});
    case Opcode::FPUnordLessThan32:
    case Opcode::FPUnordLessThan64:
        return float_compare(false, std::less<>{});
    case Opcode::FPOrdGreaterThan32:
    case Opcode::FPOrdGreaterThan64:
        return float_compare(true, std::greater<>{});
    case Opcode::FPUnordGreaterThan32:
    case Opcode::FPUnordGreaterThan64:
        return float_compare(false, std::greater<>{});
    case Opcode::FPOrdLessThanEqual32:
    case Opcode::FPOrdLessThanEqual64:
        return float_compare(true, std::less_equal<>{});
    case Opcode::FPUnordLessThanEqual32:
    case Opcode::FPUnordLessThanEqual64:
        return float_compare(false, std::less_equal<>{});
    case Opcode::FPOrdGreaterThanEqual32:
    case Opcode::FPOrdGreaterThanEqual64:
        return float_compare(true, std::greater_equal<>{});
    case Opcode::FPUnordGreaterThanEqual32:
    case Opcode::FPUnordGreaterThanEqual64:
        return float_compare(false, std::greater_equal<>{});

    // Integers.
    case Opcode::IAdd32:
        return {static_cast<u32>(u32_arg(0) + u32_arg(1))};
    case Opcode::IAdd64:
        return {u64_arg(0) + u64_arg(1)};
    case Opcode::IMul64:
        return {u64_arg(0) * u64_arg(1)};
    case Opcode::UMulHi:
        return {(u64{u32_arg(0)} * u32_arg(1)) >> 32 & 0xFFFFFFFF};
    case Opcode::SMulHi:
        return {static_cast<u32>((s64{s32_arg(0)} * s32_arg(1)) >> 32)};
    case Opcode::MaskedBitCount32: {
        // The bits standing for the lanes below this one, in the low or
        // high half of the wave.
        const u32 first_lane = bool_arg(2) ? 32 : 0;
        const u32 below = std::clamp(lane, first_lane, first_lane + 32) - first_lane;
        return {static_cast<u32>(std::popcount(u32_arg(0) & Mask(below))) + u32_arg(1)};
    }
    case Opcode::ISub32:
        return {static_cast<u32>(u32_arg(0) - u32_arg(1))};
    case Opcode::IMul32:
        return {static_cast<u32>(u32_arg(0) * u32_arg(1))};
    case Opcode::UDiv32:
        if (u32_arg(1) == 0) {
            Fail("UDiv32 by zero: undefined");
        }
        return {u32_arg(0) / u32_arg(1)};
    case Opcode::INeg32:
        return {static_cast<u32>(0u - u32_arg(0))};
    case Opcode::IAbs32:
        return {static_cast<u32>(s32_arg(0) < 0 ? 0u - u32_arg(0) : u32_arg(0))};
    case Opcode::ShiftLeftLogical32:
        return {static_cast<u32>(u32_arg(0) << shift_count(32))};
    case Opcode::ShiftLeftLogical64:
        return {u64_arg(0) << shift_count(64)};
    case Opcode::ShiftRightLogical32:
        return {u32_arg(0) >> shift_count(32)};
    case Opcode::ShiftRightLogical64:
        return {u64_arg(0) >> shift_count(64)};
    case Opcode::ShiftRightArithmetic32:
        return {static_cast<u32>(s32_arg(0) >> shift_count(32))};
    case Opcode::ShiftRightArithmetic64:
        return {static_cast<u64>(static_cast<s64>(u64_arg(0)) >> shift_count(64))};
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseAnd64:
        return {u64_arg(0) & u64_arg(1)};
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseOr64:
        return {u64_arg(0) | u64_arg(1)};
    case Opcode::BitwiseXor32:
    case Opcode::BitwiseXor64:
        return {u64_arg(0) ^ u64_arg(1)};
    case Opcode::BitwiseNot32:
        return {static_cast<u32>(~u32_arg(0))};
    case Opcode::BitwiseNot64:
        return {~u64_arg(0)};
    case Opcode::BitFieldInsert32:
    case Opcode::BitFieldInsert64: {
        const u32 width = inst.GetOpcode() == Opcode::BitFieldInsert32 ? 32 : 64;
        const auto [offset, count] = field(width, 2);
        const u64 mask = Mask(count) << offset;
        return {(u64_arg(0) & ~mask) | (u64_arg(1) << offset & mask)};
    }
    case Opcode::BitFieldUExtract: {
        const auto [offset, count] = field(32, 1);
        return {u64{u32_arg(0)} >> offset & Mask(count)};
    }
    case Opcode::BitFieldSExtract: {
        const auto [offset, count] = field(32, 1);
        if (count == 0) {
            return {0};
        }
        const s64 shifted = static_cast<s64>(u64{u32_arg(0)} << (64 - offset - count));
        return {static_cast<u32>(shifted >> (64 - count))};
    }
    case Opcode::BitReverse32: {
        u32 value = u32_arg(0);
        u32 reversed = 0;
        for (int i = 0; i < 32; ++i, value >>= 1) {
            reversed = reversed << 1 | (value & 1);
        }
        return {reversed};
    }
    case Opcode::BitCount32:
    case Opcode::BitCount64:
        return {static_cast<u64>(std::popcount(u64_arg(0)))};
    case Opcode::FindUMsb32:
    case Opcode::FindUMsb64:
        return {FindMsb(u64_arg(0))};
    case Opcode::FindSMsb32:
        return {FindSignedMsb(u32_arg(0))};
    case Opcode::FindILsb32:
    case Opcode::FindILsb64:
        return {FindLsb(u64_arg(0))};
    case Opcode::SMin32:
        return {static_cast<u32>(std::min(s32_arg(0), s32_arg(1)))};
    case Opcode::UMin32:
        return {std::min(u32_arg(0), u32_arg(1))};
    case Opcode::SMax32:
        return {static_cast<u32>(std::max(s32_arg(0), s32_arg(1)))};
    case Opcode::UMax32:
        return {std::max(u32_arg(0), u32_arg(1))};
    case Opcode::SMinTri32:
        return {static_cast<u32>(MinTri(s32_arg(0), s32_arg(1), s32_arg(2)))};
    case Opcode::UMinTri32:
        return {MinTri(u32_arg(0), u32_arg(1), u32_arg(2))};
    case Opcode::SMaxTri32:
        return {static_cast<u32>(MaxTri(s32_arg(0), s32_arg(1), s32_arg(2)))};
    case Opcode::UMaxTri32:
        return {MaxTri(u32_arg(0), u32_arg(1), u32_arg(2))};
    case Opcode::SMedTri32:
        return {static_cast<u32>(MedTri(s32_arg(0), s32_arg(1), s32_arg(2)))};
    case Opcode::UMedTri32:
        return {MedTri(u32_arg(0), u32_arg(1), u32_arg(2))};
    case Opcode::SClamp32:
        if (s32_arg(1) > s32_arg(2)) {
            Fail("SClamp32 with its minimum above its maximum: undefined");
        }
        return {static_cast<u32>(std::clamp(s32_arg(0), s32_arg(1), s32_arg(2)))};

    // Comparisons and logic.
    case Opcode::IEqual32:
    case Opcode::IEqual64:
        return b(u64_arg(0) == u64_arg(1));
    case Opcode::INotEqual32:
    case Opcode::INotEqual64:
        return b(u64_arg(0) != u64_arg(1));
    case Opcode::ULessThan32:
    case Opcode::ULessThan64:
        return b(u64_arg(0) < u64_arg(1));
    case Opcode::ULessThanEqual32:
    case Opcode::ULessThanEqual64:
        return b(u64_arg(0) <= u64_arg(1));
    case Opcode::UGreaterThan32:
    case Opcode::UGreaterThan64:
        return b(u64_arg(0) > u64_arg(1));
    case Opcode::UGreaterThanEqual32:
    case Opcode::UGreaterThanEqual64:
        return b(u64_arg(0) >= u64_arg(1));
    case Opcode::SLessThan32:
        return b(s32_arg(0) < s32_arg(1));
    case Opcode::SLessThanEqual32:
        return b(s32_arg(0) <= s32_arg(1));
    case Opcode::SGreaterThan32:
        return b(s32_arg(0) > s32_arg(1));
    case Opcode::SGreaterThanEqual32:
        return b(s32_arg(0) >= s32_arg(1));
    case Opcode::SLessThan64:
        return b(static_cast<s64>(u64_arg(0)) < static_cast<s64>(u64_arg(1)));
    case Opcode::SLessThanEqual64:
        return b(static_cast<s64>(u64_arg(0)) <= static_cast<s64>(u64_arg(1)));
    case Opcode::SGreaterThan64:
        return b(static_cast<s64>(u64_arg(0)) > static_cast<s64>(u64_arg(1)));
    case Opcode::SGreaterThanEqual64:
        return b(static_cast<s64>(u64_arg(0)) >= static_cast<s64>(u64_arg(1)));
    case Opcode::LogicalAnd:
        return b(bool_arg(0) && bool_arg(1));
    case Opcode::LogicalOr:
        return b(bool_arg(0) || bool_arg(1));
    case Opcode::LogicalNot:
        return b(!bool_arg(0));
    case Opcode::InverseBallot:
        return b((u64_arg(0) >> lane & 1) != 0);

    default:
        Fail(fmt::format("opcode {} is not known to the evaluator", inst.GetOpcode()));
    }
}

} // namespace ZyrnTest
