// The frame of resource patching and its buffer side: buffer entries, the
// compile-time descriptor and the address arithmetic. The address depends on
// the descriptor's stride, swizzle, element size, index stride, thread-id
// bit and data format, which the pipeline key therefore covers.
#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "shader_recompiler/profile.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

constexpr u32 FlatLocationMask = 0xFFFF;
// A formatted access may touch any of these widths.
constexpr IR::Type FormattedTypes = IR::Type::U8 | IR::Type::U16 | IR::Type::U32 | IR::Type::F32;

// What one buffer opcode does to its buffer: the access widths, whether it
// writes or converts formats, and log2 of its address unit in bytes (a
// formatted access takes its unit from the data format).
struct BufferAccess {
    IR::Type type_mask;
    bool written;
    bool formatted;
    u32 shift;
};

BufferAccess AccessOf(Opcode op) {
    switch (op) {
    case Opcode::LoadBufferU8:
        return {IR::Type::U8, false, false, 0};
    case Opcode::StoreBufferU8:
        return {IR::Type::U8, true, false, 0};
    case Opcode::LoadBufferU16:
        return {IR::Type::U16, false, false, 1};
    case Opcode::StoreBufferU16:
        return {IR::Type::U16, true, false, 1};
    case Opcode::LoadBufferU64:
        return {IR::Type::U64, false, false, 3};
    case Opcode::StoreBufferU64:
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        return {IR::Type::U64, true, false, 3};
    case Opcode::LoadBufferFormatF32:
        return {FormattedTypes, false, true, 0};
    case Opcode::StoreBufferFormatF32:
        return {FormattedTypes, true, true, 0};
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        return {IR::Type::F32, true, false, 2};
    default:
        // ReadConstBuffer and the 32-bit loads read; every other store or
        // atomic writes 32-bit words.
        return {IR::Type::U32, op >= Opcode::StoreBufferU8, false, 2};
    }
}

void PatchBufferSharp(const ResourceDiscovery& record, Info& info, const Profile& profile,
                      PatchingState& state) {
    BufferResource entry{};
    FillSharpTemplate(record.sharp, entry.sharp_dwords, entry.sharp_locations,
                      entry.sharp_location_mask);
    entry.sharp_pattern = record.sharp_pattern;
    entry.stride_bits = record.stride_bits;
    entry.kind = BufferKind::Guest;
    // The first word and location tell most entries apart before the whole
    // descriptor is compared.
    const auto same = [&entry](const BufferResource& other) {
        return other.sharp_dwords[0] == entry.sharp_dwords[0] &&
               other.sharp_locations[0] == entry.sharp_locations[0] &&
               other.kind == BufferKind::Guest && other.sharp_dwords == entry.sharp_dwords &&
               other.sharp_locations == entry.sharp_locations &&
               other.sharp_location_mask == entry.sharp_location_mask &&
               other.sharp_pattern == entry.sharp_pattern && other.stride_bits == entry.stride_bits;
    };
    const u32 index = state.buffer_index.FindOrAppend(info.buffers, entry, same, "buffers");
    BufferAccess access = AccessOf(record.inst->GetOpcode());
    // Without float min and max on buffers the backend works on the bits.
    if (access.type_mask == IR::Type::F32 && !profile.supports_buffer_fp32_atomic_min_max) {
        access.type_mask = IR::Type::U32;
    }
    BufferResource& found = info.buffers[index];
    found.type_mask = found.type_mask | access.type_mask;
    found.written |= access.written;
    found.formatted |= access.formatted;
    record.inst->SetArg(0, IR::Value{index});
}

// log2 of the bytes one address unit of a formatted access covers.
u32 FormattedAddressShift(AmdGpu::DataFormat data_format) {
    switch (static_cast<u32>(data_format)) {
    case 0:
    case 1:
    case 15:
        return 0;
    case 2:
    case 3:
        return 1;
    default:
        return 2;
    }
}

// Component `n` (index, vector offset, scalar offset) of a buffer address.
IR::U32 GetBufferAddressComponent(const IR::Inst& inst, u32 n) {
    const IR::Value address = inst.Arg(1);
    ASSERT_MSG(!address.IsImmediate() &&
                   address.GetInst()->GetOpcode() == Opcode::CompositeConstructU32x3,
               "{} address is not a three-part composite", inst.GetOpcode());
    return IR::U32{address.GetInst()->Arg(n)};
}

} // namespace

PatchingState::PatchingState(const Info& info)
    : buffer_index{info.buffers}, image_index{info.images}, sampler_index{info.samplers} {
    for (const ImageResource& entry : info.images) {
        images.push_back(entry.GetSharp(info));
    }
}

u16 SharpLocationFromSource(const IR::Inst* inst) {
    u32 location = 0;
    switch (inst->GetOpcode()) {
    case Opcode::GetUserData:
        return static_cast<u16>(static_cast<u32>(inst->Arg(0).GetScalarReg()));
    case Opcode::ReadConstBuffer:
        location = static_cast<u32>(inst->Flags<IR::BufferInstInfo>().flatbuf_off_dw);
        break;
    default:
        location = inst->Flags<u32>() & FlatLocationMask;
        break;
    }
    if (location == 0) {
        LOG_WARNING(Render_Recompiler, "Sharp source was not flatenned");
        return NoSharpLocation;
    }
    return static_cast<u16>(location);
}

IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const AmdGpu::Buffer& buffer, u32 stride) {
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    const u32 inst_offset = static_cast<u32>(flags.offset);
    const auto data_format = static_cast<AmdGpu::DataFormat>(
        flags.dfmt != 0 ? static_cast<u32>(flags.dfmt) : static_cast<u32>(buffer.data_format));
    const BufferAccess access = AccessOf(inst.GetOpcode());
    const u32 shift = access.formatted ? FormattedAddressShift(data_format) : access.shift;
    const u32 mask = (1u << shift) - 1;
    const bool swizzle = buffer.swizzle_enable != 0;
    const bool add_tid = buffer.add_tid_enable != 0;
    const IR::U32 soffset = GetBufferAddressComponent(inst, 2);

    // The common index * stride + constant, already in access units.
    if (flags.idxen && !flags.offen && soffset.IsImmediate() && !swizzle && !add_tid &&
        (stride & mask) == 0 && ((inst_offset + soffset.GetU32()) & mask) == 0) {
        const IR::U32 index = GetBufferAddressComponent(inst, 0);
        return IR::U32{ir.IAdd(ir.IMul(index, ir.Imm32(stride >> shift)),
                               ir.Imm32((inst_offset + soffset.GetU32()) >> shift))};
    }

    IR::U32 index = flags.idxen ? GetBufferAddressComponent(inst, 0) : ir.Imm32(0u);
    if (add_tid) {
        TRANSLATION_ASSERT_MSG(info.sw_stage == SwStage::Compute,
                               "Thread ID buffer addressing is not supported outside of compute.");
        index = IR::U32{ir.IAdd(index, ir.LaneId())};
    }
    IR::U32 offset = ir.Imm32(inst_offset);
    if (flags.offen) {
        offset = IR::U32{ir.IAdd(offset, GetBufferAddressComponent(inst, 1))};
    }
    IR::U32 address;
    if (!swizzle) {
        address = IR::U32{ir.IAdd(ir.IMul(index, ir.Imm32(stride)), offset)};
    } else {
        const IR::U32 element_size = ir.Imm32(buffer.GetElementSize());
        const IR::U32 index_stride = ir.Imm32(buffer.GetIndexStride());
        const IR::U32 group =
            IR::U32{ir.IAdd(ir.IMul(ir.IDiv(index, index_stride), ir.Imm32(stride)),
                            ir.IMul(ir.IDiv(offset, element_size), element_size))};
        address = IR::U32{ir.IAdd(ir.IAdd(ir.IMul(group, index_stride),
                                          ir.IMul(ir.IMod(index, index_stride), element_size)),
                                  ir.IMod(offset, element_size))};
    }
    // The scalar offset is added after swizzling, as the hardware does.
    address = IR::U32{ir.IAdd(address, soffset)};
    if (shift != 0) {
        address = IR::U32{ir.ShiftRightLogical(address, ir.Imm32(shift))};
    }
    return address;
}

void PatchBufferArgs(IR::Inst& inst, Info& info, const AmdGpu::Buffer& buffer) {
    if (inst.GetOpcode() == Opcode::ReadConstBuffer) {
        return;
    }
    IR::IREmitter ir{inst};
    inst.SetArg(1, CalculateBufferAddress(ir, inst, info, buffer, static_cast<u32>(buffer.stride)));
}

void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& discoveries,
                          const Profile& profile) {
    PatchingState state{info};
    for (const ResourceDiscovery& record : discoveries) {
        const Opcode op = record.inst->GetOpcode();
        if (IsBufferInstruction(op)) {
            PatchBufferSharp(record, info, profile, state);
        } else if (IsImageInstruction(op)) {
            PatchImageSharp(record, info, profile, state);
        }
    }
    // The lists are complete; the second walk only adds the GDS entry.
    for (const BufferResource& entry : info.buffers) {
        state.buffers.push_back(entry.GetSharp(info));
    }
    for (const SamplerResource& entry : info.samplers) {
        state.samplers.push_back(entry.GetSharp(info));
    }
    for (const ResourceDiscovery& record : discoveries) {
        const Opcode op = record.inst->GetOpcode();
        if (IsBufferInstruction(op)) {
            PatchBufferArgs(*record.inst, info, state.buffers[record.inst->Arg(0).GetU32()]);
        } else if (IsImageInstruction(op)) {
            PatchImageArgs(*record.inst, info, state);
        } else if (op != Opcode::Void) {
            PatchGlobalDataShareAccess(*record.inst, info);
        }
    }
}

} // namespace Shader::Optimization
