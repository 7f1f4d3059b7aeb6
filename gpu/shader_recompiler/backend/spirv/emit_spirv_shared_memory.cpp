/*
 * Emits the loads and stores of shared memory at 16, 32 and 64 bits. The caller passes a byte
 * address; a view for the access width supplies the variable, the pointer type and the shift that
 * turns the address into an element index, and one helper builds the access chain from them. The
 * emitters differ in the view they pick and, for loads, in the result type.
 */
#include <bit>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"

namespace Shader::Backend::SPIRV {

namespace {

struct SharedView {
    Id variable;
    Id pointer_type;
    u32 element_shift; // log2 of the element size in bytes
};

// The element of `view` at byte address `address`. With several access
// widths the views are blocks that alias one another: one index more.
Id SharedPointer(EmitContext& ctx, const SharedView& view, Id address) {
    constexpr u32 Widths = static_cast<u32>(IR::Type::U16 | IR::Type::U32 | IR::Type::U64);
    const Id shift = ctx.ConstU32(view.element_shift);
    // The shift drops the low address bits, so an unaligned address names the element that
    // contains it: byte address 10 gives index 5 at 16 bits, 2 at 32 bits and 1 at 64 bits.
    const Id index = ctx.OpShiftRightLogical(ctx.U32[1], address, shift);
    if (std::popcount(ctx.info.shared_types & Widths) > 1) {
        return ctx.OpAccessChain(view.pointer_type, view.variable, ctx.u32_zero_value, index);
    }
    return ctx.OpAccessChain(view.pointer_type, view.variable, index);
}

SharedView View16(const EmitContext& ctx) {
    return {ctx.shared_mem_u16, ctx.shared_u16, 1};
}

SharedView View32(const EmitContext& ctx) {
    return {ctx.shared_mem_u32, ctx.shared_u32, 2};
}

SharedView View64(const EmitContext& ctx) {
    return {ctx.shared_mem_u64, ctx.shared_u64, 3};
}

} // namespace

Id SharedPointerU32(EmitContext& ctx, Id address) {
    return SharedPointer(ctx, View32(ctx), address);
}

Id SharedPointerU64(EmitContext& ctx, Id address) {
    return SharedPointer(ctx, View64(ctx), address);
}

Id EmitLoadSharedU16(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.U16, SharedPointer(ctx, View16(ctx), address));
}

Id EmitLoadSharedU32(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.U32[1], SharedPointer(ctx, View32(ctx), address));
}

Id EmitLoadSharedU64(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.U64, SharedPointer(ctx, View64(ctx), address));
}

void EmitWriteSharedU16(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, View16(ctx), address), value);
}

void EmitWriteSharedU32(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, View32(ctx), address), value);
}

void EmitWriteSharedU64(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, View64(ctx), address), value);
}

} // namespace Shader::Backend::SPIRV
