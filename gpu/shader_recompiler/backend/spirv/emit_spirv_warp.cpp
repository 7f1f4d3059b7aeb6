#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"

namespace Shader::Backend::SPIRV {

namespace {

// Guest waves hold 64 lanes.
constexpr u32 WaveSize = 64;

// A 64-bit lane mask as the low half of a subgroup ballot.
Id BallotOfMask(EmitContext& ctx, Id mask) {
    return ctx.OpCompositeConstruct(ctx.U32[4], ctx.OpBitcast(ctx.U32[2], mask),
                                    ctx.u32_zero_value, ctx.u32_zero_value);
}

} // namespace

Id SubgroupScope(EmitContext& ctx) {
    return ctx.ConstU32(static_cast<u32>(spv::Scope::Subgroup));
}

Id EmitLaneId(EmitContext& ctx) {
    if (UsesGuestLaneIds(ctx.info, ctx.runtime_info, ctx.profile)) {
        const Id index = ctx.OpLoad(ctx.U32[1], ctx.local_invocation_index);
        return ctx.OpBitwiseAnd(ctx.U32[1], index, ctx.ConstU32(WaveSize - 1));
    }
    return ctx.OpLoad(ctx.U32[1], ctx.subgroup_local_invocation_id);
}

void EmitWarpId(EmitContext&) {
    UNREACHABLE();
}

Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index) {
    return ctx.OpGroupNonUniformQuadBroadcast(ctx.U32[1], SubgroupScope(ctx), value, index);
}

// The guest's first lane is the lowest whose EXEC bit is set, which need not
// be the first invocation the host runs.
Id EmitReadFirstLane(EmitContext& ctx, Id value, Id exec) {
    const Id ballot = ctx.OpGroupNonUniformBallot(ctx.U32[4], SubgroupScope(ctx), exec);
    const Id lane = ctx.OpGroupNonUniformBallotFindLSB(ctx.U32[1], SubgroupScope(ctx), ballot);
    return ctx.OpGroupNonUniformShuffle(ctx.U32[1], SubgroupScope(ctx), value, lane);
}

Id EmitShuffle(EmitContext& ctx, Id value, Id index) {
    return ctx.OpGroupNonUniformShuffle(ctx.U32[1], SubgroupScope(ctx), value, index);
}

Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask) {
    return ctx.OpGroupNonUniformShuffleXor(ctx.U32[1], SubgroupScope(ctx), value, mask);
}

Id EmitReadLane(EmitContext& ctx, Id value, Id lane) {
    return ctx.OpGroupNonUniformBroadcast(ctx.U32[1], SubgroupScope(ctx), value, lane);
}

// The lane named by `lane` takes `value`; every other lane keeps `old`.
Id EmitWriteLane(EmitContext& ctx, Id old, Id value, Id lane) {
    const Id here = ctx.OpIEqual(ctx.U1[1], EmitLaneId(ctx), lane);
    return ctx.OpSelect(ctx.U32[1], here, value, old);
}

Id EmitBallot(EmitContext& ctx, Id predicate) {
    const Id ballot = ctx.OpGroupNonUniformBallot(ctx.U32[4], SubgroupScope(ctx), predicate);
    const Id low = ctx.OpVectorShuffle(ctx.U32[2], ballot, ballot, 0u, 1u);
    return ctx.OpBitcast(ctx.U64, low);
}

Id EmitBallotFindLsb(EmitContext& ctx, Id mask) {
    return ctx.OpGroupNonUniformBallotFindLSB(ctx.U32[1], SubgroupScope(ctx),
                                              BallotOfMask(ctx, mask));
}

Id EmitInverseBallot(EmitContext& ctx, Id mask) {
    return ctx.OpGroupNonUniformInverseBallot(ctx.U1[1], SubgroupScope(ctx),
                                              BallotOfMask(ctx, mask));
}

Id EmitGroupAny(EmitContext& ctx, Id predicate) {
    // No usage flag announces it: the emitter adds its capability.
    ctx.OpCapability(spv::Capability::GroupNonUniformVote);
    return ctx.OpGroupNonUniformAny(ctx.U1[1], SubgroupScope(ctx), predicate);
}

} // namespace Shader::Backend::SPIRV
