#include "shader_recompiler/ir/ir_evaluator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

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

f32 AsF32(u64 bits) {
    return std::bit_cast<f32>(static_cast<u32>(bits));
}
u64 FromF32(f32 value) {
    return std::bit_cast<u32>(value);
}
f64 AsF64(u64 bits) {
    return std::bit_cast<f64>(bits);
}
u64 FromF64(f64 value) {
    return std::bit_cast<u64>(value);
}

// Half floats through the CPU's own conversion, rounding to nearest even.
__attribute__((target("f16c"))) u16 ToHalf(f32 value) {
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

u32 SignExtend(u32 value, u32 width) {
    const u32 unused = 32 - width;
    return static_cast<u32>(static_cast<s32>(value << unused) >> unused);
}

// The unsigned small floats of the 10_11_11 format: a 5-bit exponent of bias
// 15 and `mantissa_bits` mantissa bits, converted as the backend's helper
// functions do (no rounding to infinity; NaN and negatives as they say).
u32 FloatToUfloat(f32 value, u32 mantissa_bits) {
    const u32 bits = std::bit_cast<u32>(value);
    if (bits == 0 || (bits >> 31) != 0) {
        return 0;
    }
    if (std::isnan(value)) {
        return 31u << mantissa_bits | 1;
    }
    if (std::isinf(value)) {
        return 31u << mantissa_bits;
    }
    s32 exponent = static_cast<s32>(bits >> 23 & 0xFF) - 127;
    if (exponent <= -15) {
        u32 denormal = static_cast<u32>(
            std::nearbyint(value * std::ldexp(1.0f, static_cast<int>(mantissa_bits) + 14)));
        return (denormal >> mantissa_bits) != 0 ? 1u << mantissa_bits : denormal;
    }
    u32 mantissa = static_cast<u32>(
        std::nearbyint(std::ldexp(value, static_cast<int>(mantissa_bits) - exponent)));
    if (mantissa >= 2u << mantissa_bits) {
        mantissa >>= 1;
        ++exponent;
    }
    const u32 biased = static_cast<u32>(exponent + 15) & 31;
    return (mantissa & static_cast<u32>(Mask(mantissa_bits))) | biased << mantissa_bits;
}

f32 UfloatToFloat(u32 value, u32 mantissa_bits) {
    const u32 exponent = value >> mantissa_bits & 31;
    const u32 mantissa = value & static_cast<u32>(Mask(mantissa_bits));
    const f32 fraction = static_cast<f32>(mantissa);
    if (exponent == 0) {
        return mantissa != 0
                   ? fraction * (1.0f / std::ldexp(1.0f, static_cast<int>(mantissa_bits) + 14))
                   : 0.0f;
    }
    if (exponent == 31) {
        return std::bit_cast<f32>(mantissa | 0x7F800000);
    }
    const s32 power = static_cast<s32>(exponent) - 15;
    const f32 scale = power < 0 ? 1.0f / static_cast<f32>(1u << -power)
                                : static_cast<f32>(1u << power);
    return scale * (1.0f + fraction / std::ldexp(1.0f, static_cast<int>(mantissa_bits)));
}

// The packed formats: their fields, low component first, and how a
// component is coded. The integer formats carry their components as raw
// bits in float-typed vectors.
enum class PackCoding { Unorm, Snorm, SnormUnclamped, Uint, Sint, Half, Ufloat };
struct PackField {
    u32 offset;
    u32 width;
};
struct PackFormat {
    std::span<const PackField> fields;
    PackCoding coding;
};

constexpr std::array<PackField, 2> Fields2x16{{{0, 16}, {16, 16}}};
constexpr std::array<PackField, 4> Fields4x8{{{0, 8}, {8, 8}, {16, 8}, {24, 8}}};
constexpr std::array<PackField, 4> Fields2_10_10_10{{{0, 10}, {10, 10}, {20, 10}, {30, 2}}};
constexpr std::array<PackField, 3> Fields10_11_11{{{0, 11}, {11, 11}, {22, 10}}};

// The format of a pack or unpack opcode; none for other opcodes.
std::optional<PackFormat> PackFormatOf(Opcode op) {
    switch (op) {
    case Opcode::PackUnorm2x16:
    case Opcode::UnpackUnorm2x16:
        return PackFormat{Fields2x16, PackCoding::Unorm};
    case Opcode::PackSnorm2x16:
    case Opcode::UnpackSnorm2x16:
        return PackFormat{Fields2x16, PackCoding::Snorm};
    case Opcode::PackUint2x16:
    case Opcode::UnpackUint2x16:
        return PackFormat{Fields2x16, PackCoding::Uint};
    case Opcode::PackSint2x16:
    case Opcode::UnpackSint2x16:
        return PackFormat{Fields2x16, PackCoding::Sint};
    case Opcode::PackHalf2x16:
    case Opcode::UnpackHalf2x16:
        return PackFormat{Fields2x16, PackCoding::Half};
    case Opcode::PackUnorm4x8:
    case Opcode::UnpackUnorm4x8:
        return PackFormat{Fields4x8, PackCoding::Unorm};
    case Opcode::PackSnorm4x8:
    case Opcode::UnpackSnorm4x8:
        return PackFormat{Fields4x8, PackCoding::Snorm};
    case Opcode::PackUint4x8:
    case Opcode::UnpackUint4x8:
        return PackFormat{Fields4x8, PackCoding::Uint};
    case Opcode::PackSint4x8:
    case Opcode::UnpackSint4x8:
        return PackFormat{Fields4x8, PackCoding::Sint};
    case Opcode::PackUfloat10_11_11:
    case Opcode::UnpackUfloat10_11_11:
        return PackFormat{Fields10_11_11, PackCoding::Ufloat};
    case Opcode::PackUnorm2_10_10_10:
    case Opcode::UnpackUnorm2_10_10_10:
        return PackFormat{Fields2_10_10_10, PackCoding::Unorm};
    case Opcode::PackSnorm2_10_10_10:
    case Opcode::UnpackSnorm2_10_10_10:
        return PackFormat{Fields2_10_10_10, PackCoding::SnormUnclamped};
    case Opcode::PackUint2_10_10_10:
    case Opcode::UnpackUint2_10_10_10:
        return PackFormat{Fields2_10_10_10, PackCoding::Uint};
    case Opcode::PackSint2_10_10_10:
    case Opcode::UnpackSint2_10_10_10:
        return PackFormat{Fields2_10_10_10, PackCoding::Sint};
    default:
        return std::nullopt;
    }
}

bool IsPack(Opcode op) {
    return NameOf(op).starts_with("Pack");
}

// One component into its field's low bits.
u32 PackComponent(PackCoding coding, u32 width, u64 component) {
    const f32 value = AsF32(component);
    const bool normalized = coding == PackCoding::Unorm || coding == PackCoding::Snorm ||
                            coding == PackCoding::SnormUnclamped;
    if (normalized && std::isnan(value)) {
        Fail("packing a NaN into a normalized format: undefined");
    }
    switch (coding) {
    case PackCoding::Unorm:
        return static_cast<u32>(std::nearbyint(std::clamp(value, 0.0f, 1.0f) *
                                               static_cast<f32>(Mask(width))));
    case PackCoding::Snorm:
    case PackCoding::SnormUnclamped:
        return static_cast<u32>(static_cast<s32>(std::nearbyint(
                   std::clamp(value, -1.0f, 1.0f) * static_cast<f32>(Mask(width - 1))))) &
               static_cast<u32>(Mask(width));
    case PackCoding::Uint:
    case PackCoding::Sint:
        return static_cast<u32>(component & Mask(width));
    case PackCoding::Half:
        return ToHalf(value);
    case PackCoding::Ufloat:
        return FloatToUfloat(value, width - 5);
    }
    return 0;
}

// One field's bits into its component.
u64 UnpackComponent(PackCoding coding, u32 width, u32 field) {
    switch (coding) {
    case PackCoding::Unorm:
        return FromF32(static_cast<f32>(field) / static_cast<f32>(Mask(width)));
    case PackCoding::Snorm:
    case PackCoding::SnormUnclamped: {
        const f32 value = static_cast<f32>(static_cast<s32>(SignExtend(field, width))) /
                          static_cast<f32>(Mask(width - 1));
        return FromF32(coding == PackCoding::Snorm ? std::max(value, -1.0f) : value);
    }
    case PackCoding::Uint:
        return field;
    case PackCoding::Sint:
        return SignExtend(field, width);
    case PackCoding::Half:
        return FromF32(FromHalf(static_cast<u16>(field)));
    case PackCoding::Ufloat:
        return FromF32(UfloatToFloat(field, width - 5));
    }
    return 0;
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
            return {FromF32(value.GetF32())};
        }
        break;
    case Type::U64:
        if (value.IsImmediate()) {
            return {value.GetU64()};
        }
        break;
    case Type::F64:
        if (value.IsImmediate()) {
            return {FromF64(value.GetF64())};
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
    case Opcode::Discard:
        events.push_back({op, mask});
        return;
    case Opcode::DiscardCond: {
        u64 discarded = 0;
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            if ((mask >> lane & 1) != 0 && Arg(inst, 0, lane)[0] != 0) {
                discarded |= u64{1} << lane;
            }
        }
        if (discarded != 0) {
            events.push_back({Opcode::Discard, discarded});
        }
        return;
    }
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
    const auto s64_arg = [&](std::size_t i) { return static_cast<s64>(u64_arg(i)); };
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

    if (const std::optional<PackFormat> format = PackFormatOf(inst.GetOpcode())) {
        Bits result{};
        if (IsPack(inst.GetOpcode())) {
            const Bits components = Arg(inst, 0, lane);
            for (std::size_t i = 0; i < format->fields.size(); ++i) {
                const auto [offset, width] = format->fields[i];
                result[0] |= u64{PackComponent(format->coding, width, components[i])} << offset;
            }
        } else {
            const u32 packed = u32_arg(0);
            for (std::size_t i = 0; i < format->fields.size(); ++i) {
                const auto [offset, width] = format->fields[i];
                const auto field = static_cast<u32>(packed >> offset & Mask(width));
                result[i] = UnpackComponent(format->coding, width, field);
            }
        }
        return result;
    }

    switch (inst.GetOpcode()) {
    // Markers and state.
    case Opcode::Prologue:
    case Opcode::Void:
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
    case Opcode::GetTessGenericAttribute:
    case Opcode::ReadTcsGenericOuputAttribute: {
        const bool output = inst.GetOpcode() == Opcode::ReadTcsGenericOuputAttribute;
        const TessAttributeKey key{u32_arg(0), u32_arg(1), u32_arg(2)};
        const auto& attributes = output ? input.tess_outputs : input.tess_inputs;
        const auto found = attributes.find(key);
        if (found == attributes.end()) {
            Fail(fmt::format("no tessellation {} of vertex {}, attribute {}, component {} given",
                             output ? "output" : "input", key[0], key[1], key[2]));
        }
        return {found->second};
    }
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
    case Opcode::CompositeExtractF32x3:
    case Opcode::CompositeExtractF32x4:
        return {Arg(inst, 0, lane)[u32_arg(1)]};
    case Opcode::CompositeInsertU32x2:
    case Opcode::CompositeInsertU32x3:
    case Opcode::CompositeInsertU32x4:
    case Opcode::CompositeInsertF32x2:
    case Opcode::CompositeInsertF32x3:
    case Opcode::CompositeInsertF32x4: {
        Bits vector = Arg(inst, 0, lane);
        vector[u32_arg(2)] = u32_arg(1);
        return vector;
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
    case Opcode::ConvertF16F32:
        return {ToHalf(f32_arg(0))};
    case Opcode::ConvertF32F16:
        return {FromF32(FromHalf(static_cast<u16>(u32_arg(0))))};
    case Opcode::ConvertU32U16:
    case Opcode::ConvertU16U32:
        return {u32_arg(0) & 0xFFFF};
    case Opcode::ConvertU64U32:
        return {u32_arg(0)};
    case Opcode::ConvertF64U32:
        return {FromF64(static_cast<f64>(u32_arg(0)))};
    case Opcode::ConvertF32U32:
        return {FromF32(static_cast<f32>(u32_arg(0)))};
    case Opcode::ConvertF32S32:
        return {FromF32(static_cast<f32>(s32_arg(0)))};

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
    case Opcode::FPPow:
        return {FromF32(std::pow(f32_arg(0), f32_arg(1)))};
    case Opcode::FPSaturate32:
        return {FromF32(std::clamp(f32_arg(0), 0.0f, 1.0f))};
    case Opcode::FPSaturate64:
        return {FromF64(std::clamp(f64_arg(0), 0.0, 1.0))};
    case Opcode::FPOrdGreaterThan32:
        return b(f32_arg(0) > f32_arg(1));

    // Integers.
    case Opcode::IAdd32:
        return {static_cast<u32>(u32_arg(0) + u32_arg(1))};
    case Opcode::ISub32:
        return {static_cast<u32>(u32_arg(0) - u32_arg(1))};
    case Opcode::IMul32:
        return {static_cast<u32>(u32_arg(0) * u32_arg(1))};
    case Opcode::UDiv32:
    case Opcode::UMod32:
        if (u32_arg(1) == 0) {
            Fail(fmt::format("{} by zero: undefined", inst.GetOpcode()));
        }
        return {inst.GetOpcode() == Opcode::UDiv32 ? u32_arg(0) / u32_arg(1)
                                                   : u32_arg(0) % u32_arg(1)};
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
        return b(s64_arg(0) < s64_arg(1));
    case Opcode::SLessThanEqual64:
        return b(s64_arg(0) <= s64_arg(1));
    case Opcode::SGreaterThan64:
        return b(s64_arg(0) > s64_arg(1));
    case Opcode::SGreaterThanEqual64:
        return b(s64_arg(0) >= s64_arg(1));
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
