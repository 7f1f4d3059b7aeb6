/*
 * Emits the SPIR-V barrier instructions for a shader's synchronisation operations. The control
 * barrier picks its memory scope and semantics by stage, while the two memory barriers share one
 * helper and differ only in scope.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"

namespace Shader::Backend::SPIRV {

namespace {

// Scope and semantics operands are ids of integer constants, so the enums are turned into u32 for
// ConstU32.
constexpr u32 Scope(spv::Scope scope) {
    return static_cast<u32>(scope);
}

constexpr u32 Bits(spv::MemorySemanticsMask mask) {
    return static_cast<u32>(mask);
}

constexpr u32 WorkgroupSemantics = Bits(spv::MemorySemanticsMask::AcquireRelease) |
                                   Bits(spv::MemorySemanticsMask::WorkgroupMemory);
// Acquire-release of every kind of memory a shader shares with others.
constexpr u32 AllMemorySemantics = WorkgroupSemantics |
                                   Bits(spv::MemorySemanticsMask::UniformMemory) |
                                   Bits(spv::MemorySemanticsMask::AtomicCounterMemory) |
                                   Bits(spv::MemorySemanticsMask::ImageMemory);

// Orders memory accesses without making invocations wait for each other; only EmitBarrier does
// that.
void MemoryBarrier(EmitContext& ctx, spv::Scope scope) {
    ctx.OpMemoryBarrier(ctx.ConstU32(Scope(scope)),
                        ctx.ConstU32(AllMemorySemantics));
}

} // namespace

void EmitBarrier(EmitContext& ctx) {
    // A hull shader has no workgroup memory: its barrier only lines up the
    // invocations of one patch.
    const bool hull = ctx.info.sw_stage == SwStage::TessellationControl;
    // Execution scope stays Workgroup in both cases. For a hull shader, zero semantics leave the
    // barrier with no memory ordering.
    const u32 memory_scope = hull ? Scope(spv::Scope::Invocation) : Scope(spv::Scope::Workgroup);
    const u32 semantics = hull ? 0u : WorkgroupSemantics;
    ctx.OpControlBarrier(ctx.ConstU32(Scope(spv::Scope::Workgroup)),
                         ctx.ConstU32(memory_scope),
                         ctx.ConstU32(semantics));
}

void EmitWorkgroupMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Workgroup);
}

void EmitDeviceMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Device);
}

} // namespace Shader::Backend::SPIRV
