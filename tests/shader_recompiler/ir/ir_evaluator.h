// A test-only interpreter of translated IR: one wave of 64 lanes in
// lockstep, each lane with its own SGPRs, VGPRs, SCC, EXEC, VCC and M0, fed
// with user data, system values and guest memory by the test. It follows the
// control-flow graph block by block, runs the two sides of a divergent branch
// under their lane masks and rejoins them at the branch's immediate
// post-dominator.
//
// Phis take, per lane, the operand of the block the lane came from. After
// restructuring, RunStructured follows the IR blocks' own edges, each
// two-way branch deciding by the condition its syntax-list node names.
//
// It knows exactly the IR opcodes the translator and the passes emit, with
// the IR core's meanings, and refuses everything else with EvaluationError: an opcode it
// does not know, a read of a register or value never written, and operations
// whose result the IR leaves undefined (shifts by the width or more, bit
// fields past bit 31, division by zero, float-to-integer conversions out of
// range, unmapped or misaligned memory).
//
// Buffer accesses follow GCN's address rule: the descriptor's base plus the
// scalar offset, the instruction's offset, the per-lane offset and index
// times the descriptor's stride. After resource patching (ReadResourcesFrom)
// a buffer instruction names its entry of the shader's buffer list instead,
// the descriptor is the entry's, and its address is an element index in the
// unit of the access; the shared-memory buffer is the workgroup's shared
// memory, with the wave's WorkgroupIndex taken as 0. Like ReadConstBuffer, a dword at or past the
// buffer's range (its records, times the stride when that is not 0) reads 0
// and is not written. Shared memory starts unwritten and is the wave's
// own: one wave is the whole workgroup. Typed accesses know the formats with 32-bit
// components and 8_8_8_8 unorm. A translator family
// that emits a new opcode adds its meaning to ir_evaluator.cpp, and a new kind
// of guest input to WaveInput.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/reg.h"

namespace Shader {
struct BufferResource;
struct Info;
} // namespace Shader

namespace Shader::IR {
class Block;
class Inst;
} // namespace Shader::IR

namespace ZyrnTest {

inline constexpr u32 WaveLanes = 64;
inline constexpr u64 AllLanes = ~u64{0};

class EvaluationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Guest memory as the wave sees it: dwords at byte addresses. The program's
// stores and atomics write it too.
class GuestMemory {
public:
    // Maps `words` from the dword-aligned byte address `address` on.
    void Write(u64 address, std::span<const u32> words);
    // Throws EvaluationError for an address nothing was written to.
    u32 Read(u64 address) const;
    // Every mapped dword by its byte address.
    const std::map<u64, u32>& Dwords() const {
        return dwords;
    }

private:
    std::map<u64, u32> dwords;
};

// One value per lane of a system value (float bits for float attributes, 0
// or 1 for booleans).
using LaneWords = std::array<u32, WaveLanes>;

// A generic tessellation attribute: vertex, attribute, component.
using TessAttributeKey = std::array<u32, 3>;

// A fragment input at one vertex of the primitive: attribute, component,
// vertex (1 or 2; vertex 0 is the system value of the attribute).
using VertexAttributeKey = std::tuple<Shader::IR::Attribute, u32, u32>;

struct WaveInput {
    std::vector<u32> user_data;
    // VGPRs holding values before the program starts (the prologue may
    // overwrite them).
    std::map<u32, LaneWords> vgprs;
    std::map<std::pair<Shader::IR::Attribute, u32>, LaneWords> system_values;
    std::map<VertexAttributeKey, LaneWords> vertex_values;
    GuestMemory memory;
    u64 memtime = 0;
    // Float bits of what GetTessGenericAttribute and, for a hull shader's own
    // outputs, ReadTcsGenericOuputAttribute read.
    std::map<TessAttributeKey, u32> tess_inputs;
    std::map<TessAttributeKey, u32> tess_outputs;
    // The append and consume counters by index; each starts at 0 unless
    // given.
    std::map<u32, u32> counters;
    // 0: Ballot and ReadLane see the whole wave, as on the guest. Otherwise
    // they act as on a host whose subgroups hold this many lanes (a divisor
    // of 64): a ballot holds the bits of the lane's subgroup from bit 0 on,
    // and a lane read reaches the lanes of the reader's subgroup only.
    u32 host_subgroup_size = 0;
};

// A lane's registers after the run; never written is nullopt.
struct LaneState {
    std::array<std::optional<u32>, Shader::IR::NumScalarRegs> sgpr{};
    std::array<std::optional<u32>, Shader::IR::NumVectorRegs> vgpr{};
    std::optional<bool> scc;
    std::optional<bool> exec;
    std::optional<u32> vcc_lo;
    std::optional<u32> vcc_hi;
    std::optional<u32> m0;
    // What the lane exported: attribute and component to the F32 bits.
    std::map<std::pair<Shader::IR::Attribute, u32>, u32> outputs;
    bool discarded = false;
};

// An instruction that acts on the whole wave, with the lanes active then (a
// conditional discard: the lanes it discards, when there are any; they run
// on).
struct WaveEvent {
    Shader::IR::Opcode opcode;
    u64 lanes;
};

class WaveEvaluator {
public:
    explicit WaveEvaluator(WaveInput input);

    // Runs the program from `entry` with all lanes active. Each block's
    // successors are those of its control-flow block.
    void Run(Shader::IR::Block* entry);
    // Runs a structured program from its first node's block.
    void RunStructured(const Shader::IR::AbstractSyntaxList& syntax_list);
    // Reads buffer instructions in their patched form, with the entries of
    // `info` (which must outlive the runs).
    void ReadResourcesFrom(const Shader::Info& info);

    const std::array<LaneState, WaveLanes>& Lanes() const {
        return lanes;
    }
    const std::vector<WaveEvent>& Events() const {
        return events;
    }
    // Guest memory after the run.
    const GuestMemory& Memory() const {
        return input.memory;
    }
    // The append and consume counters after the run.
    const std::map<u32, u32>& Counters() const {
        return input.counters;
    }
    // The first 32-bit element `inst` produced in `lane`; nullopt when it did
    // not run there.
    std::optional<u32> ResultOf(const Shader::IR::Inst& inst, u32 lane = 0) const;

private:
    // Up to four 32-bit elements, or one 64-bit value, per lane.
    using Bits = std::array<u64, 4>;
    struct LaneValues {
        std::array<Bits, WaveLanes> lanes{};
        u64 defined = 0;
    };

    // Runs from `block` until `stop` (null: the program's end); returns the
    // lanes that reached `stop`.
    u64 RunUntil(Shader::IR::Block* block, u64 mask, Shader::IR::Block* stop);
    // Sets the block's phis for the lanes of `mask`, all at once.
    void EnterBlock(Shader::IR::Block* block, u64 mask);
    // The branch condition of a block with two successors.
    Shader::IR::Value BranchCondition(Shader::IR::Block* block) const;
    void Execute(const Shader::IR::Inst& inst, u64 mask);
    Bits ExecuteLane(const Shader::IR::Inst& inst, u32 lane);
    Bits Arg(const Shader::IR::Inst& inst, std::size_t index, u32 lane) const;

    // The patched buffer entry a buffer instruction names; null before patching.
    const Shader::BufferResource* PatchedEntry(const Shader::IR::Inst& inst) const;
    // The descriptor words a buffer instruction reads in `lane`.
    std::array<u64, 4> BufferDescriptor(const Shader::IR::Inst& inst, u32 lane) const;
    // For an access to the shared-memory buffer: the byte of the workgroup's
    // shared memory it reaches.
    std::optional<u32> SharedBufferByte(const Shader::IR::Inst& inst, u32 lane, u64 offset) const;
    // Buffer memory of a buffer instruction, `bytes` (1, 2 or 4) at byte
    // `offset` of the lane's element.
    std::optional<u64> BufferAddress(const Shader::IR::Inst& inst, u32 lane, u64 offset,
                                     u32 bytes) const;
    u32 LoadBuffer(const Shader::IR::Inst& inst, u32 lane, u64 offset, u32 bytes) const;
    void StoreBuffer(const Shader::IR::Inst& inst, u32 lane, u64 offset, u32 bytes, u32 value);
    Bits LoadBufferFormat(const Shader::IR::Inst& inst, u32 lane) const;
    void StoreBufferFormat(const Shader::IR::Inst& inst, u32 lane);
    // Replaces the dword by `update(old)`; returns the old value.
    template <typename Update>
    u64 BufferAtomic(const Shader::IR::Inst& inst, u32 lane, u32 bytes, Update update);

    // Shared memory (LDS, or GDS by the instruction's flag): `bytes` (2, 4
    // or 8) at `address`, naturally aligned up to 4 bytes; unwritten bytes
    // read as an error.
    u64 LoadShared(const Shader::IR::Inst& inst, u32 address, u32 bytes) const;
    void StoreShared(const Shader::IR::Inst& inst, u32 address, u32 bytes, u64 value);
    // Replaces the value at the lane's address by `update(old)`; returns old.
    template <typename Update>
    u64 SharedAtomic(const Shader::IR::Inst& inst, u32 lane, u32 bytes, Update update);

    std::vector<Shader::IR::Block*> Successors(Shader::IR::Block* block) const;
    void ComputePostDominators(Shader::IR::Block* entry);

    WaveInput input;
    std::array<LaneState, WaveLanes> lanes{};
    std::vector<WaveEvent> events;
    std::unordered_map<const Shader::IR::Inst*, LaneValues> values;
    std::map<u32, u8> lds;
    std::map<u32, u8> gds;
    std::unordered_map<Shader::IR::Block*, Shader::IR::Block*> post_dominator;
    // Per lane: the block it ran last, and its virtual registers and goto
    // variables.
    std::array<Shader::IR::Block*, WaveLanes> came_from{};
    std::array<std::map<u64, Bits>, WaveLanes> virtual_regs;
    std::array<std::map<u32, bool>, WaveLanes> goto_variables;
    // Set by RunStructured: each branching block's condition.
    std::optional<std::unordered_map<const Shader::IR::Block*, Shader::IR::Value>>
        structured_conditions;
    u64 blocks_run = 0;
    const Shader::Info* resources = nullptr;
};

} // namespace ZyrnTest
