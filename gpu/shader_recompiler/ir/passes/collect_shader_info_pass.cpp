// The last pass: records which features the final program uses, which the
// backend turns into capabilities, interface variables and helpers, and adds
// the buffers that constant reads through the flat buffer or guest memory
// need.
#include "common/emulator_settings.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Both bits go in at once, because Visit does not tell an immediate read from a dynamic one. They
// are also cleared together when direct memory access is off.
constexpr u32 ReadConstImmediateAndDynamic = 0b11;
// Patch numbers split into three ranges: 0 to 3 are outer tessellation factors, 4 and 5 are inner
// ones, and from 6 on they are generic components, four to a vector.
constexpr u32 FirstGenericPatch = 6;
constexpr u32 PatchComponents = 4;
constexpr u32 LastOuterFactorPatch = 3;
// Bit positions in the u32 masks are taken modulo this, because shifting by 32 or more is
// undefined. An index of 33 therefore shares bit 1.
constexpr u32 MaskBits = 32;

// Adds a descriptor with every field but these three at its default. A full list fails the
// translation through the assertion, so callers do not check for room.
void AppendBuffer(Info& info, IR::Type type_mask, BufferKind kind, bool written) {
    BufferResource buffer{};
    buffer.type_mask = type_mask;
    buffer.kind = kind;
    buffer.written = written;
    TRANSLATION_ASSERT_MSG(info.buffers.push_back(buffer), "More than {} buffers in one shader",
                           MaxBuffers);
}

// The enumerator's value serves as a mask, so a shader that uses shared memory in several widths
// keeps them all.
void AddSharedType(Info& info, IR::Type type) {
    info.shared_types |= static_cast<u32>(type);
}

// Gives the bit of the vector that holds a generic patch component: patch 13 gives (13 - 6) / 4 =
// 1, so bit 1. The patch must be 6 or more, since a smaller one would wrap in the unsigned
// subtraction and set an unrelated bit.
u32 PatchBit(u32 patch) {
    return 1u << ((patch - FirstGenericPatch) / PatchComponents % MaskBits);
}

} // namespace

// Records what one instruction needs. Flags and masks are only added to here, so the order of
// instructions does not change them, and an opcode without a case leaves info untouched.
void Visit(Info& info, const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::Discard:
    case Opcode::DiscardCond:
        info.has_discard = true;
        break;
    case Opcode::ReadConst:
        // The first constant read adds the flat buffer, and the flag keeps later ones from adding
        // it again. This holds even for a read that then goes to guest memory.
        if (!info.has_flat_buffer) {
            AppendBuffer(info, IR::Type::U32, BufferKind::Flatbuf, false);
            info.has_flat_buffer = true;
        }
        // No place in the flat buffer: read from guest memory directly.
        if (inst.Flags<u32>() == 0) {
            info.readconst_types |= ReadConstImmediateAndDynamic;
            info.uses_dma = true;
        }
        break;
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
        AddSharedType(info, IR::Type::U16);
        break;
    case Opcode::LoadSharedU32:
    case Opcode::WriteSharedU32:
    case Opcode::SharedAtomicIAdd32:
    case Opcode::SharedAtomicISub32:
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicUMin32:
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicUMax32:
    case Opcode::SharedAtomicInc32:
    case Opcode::SharedAtomicDec32:
    case Opcode::SharedAtomicAnd32:
    case Opcode::SharedAtomicOr32:
    case Opcode::SharedAtomicXor32:
    case Opcode::SharedAtomicCmpSwap32:
        AddSharedType(info, IR::Type::U32);
        break;
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
        AddSharedType(info, IR::Type::U64);
        break;
    case Opcode::SharedAtomicIAdd64:
    case Opcode::SharedAtomicISub64:
    case Opcode::SharedAtomicSMin64:
    case Opcode::SharedAtomicUMin64:
    case Opcode::SharedAtomicSMax64:
    case Opcode::SharedAtomicUMax64:
    case Opcode::SharedAtomicInc64:
    case Opcode::SharedAtomicDec64:
    case Opcode::SharedAtomicAnd64:
    case Opcode::SharedAtomicOr64:
    case Opcode::SharedAtomicXor64:
    case Opcode::SharedAtomicCmpSwap64:
        // The U64 type alone would not tell these atomics from plain 64-bit loads and stores,
        // which record it too, hence the separate flag.
        info.uses_shared_int64_atomics = true;
        AddSharedType(info, IR::Type::U64);
        break;
    case Opcode::GetUserData:
        info.user_data_mask |= 1u << (static_cast<u32>(inst.Arg(0).GetScalarReg()) % MaskBits);
        break;
    case Opcode::GetAttribute:
    case Opcode::GetAttributeU1:
    case Opcode::GetAttributeU32: {
        const auto attribute = static_cast<std::size_t>(inst.Arg(0).GetAttribute());
        // Attributes past the end of the masks have no entry to index, so they go unrecorded.
        if (attribute < NumAttributeMasks) {
            info.attribute_loads[attribute] |= 1u << (inst.Arg(1).GetU32() % MaskBits);
        }
        break;
    }
    case Opcode::SetAttribute: {
        const auto attribute = static_cast<std::size_t>(inst.Arg(0).GetAttribute());
        if (attribute < NumAttributeMasks) {
            // The component is argument 2 here, whereas the loads have it in argument 1.
            info.attribute_stores[attribute] |= 1u << (inst.Arg(2).GetU32() % MaskBits);
        }
        break;
    }
    case Opcode::GetPatch: {
        const auto patch = static_cast<u32>(inst.Arg(0).GetPatch());
        // Reading a tessellation factor sets nothing; only generic patches have a bit, and
        // PatchBit must not see a lower number.
        if (patch >= FirstGenericPatch) {
            info.patch_mask |= PatchBit(patch);
        }
        break;
    }
    case Opcode::SetPatch: {
        const auto patch = static_cast<u32>(inst.Arg(0).GetPatch());
        if (patch <= LastOuterFactorPatch) {
            info.writes_outer_tess_factors = true;
        } else if (patch < FirstGenericPatch) {
            // Only 4 and 5 get here, as the test above took 0 to 3.
            info.writes_inner_tess_factors = true;
        } else {
            info.patch_mask |= PatchBit(patch);
        }
        break;
    }
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        info.uses_buffer_int64_atomics = true;
        break;
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        info.uses_buffer_atomic_float_min_max = true;
        break;
    case Opcode::BitCastU16F16:
    case Opcode::BitCastF16U16:
    case Opcode::ConvertF16F32:
    case Opcode::ConvertF32F16:
        info.uses_fp16 = true;
        break;
    case Opcode::PackDouble2x32:
    case Opcode::UnpackDouble2x32:
        info.uses_fp64 = true;
        break;
    case Opcode::PackUfloat10_11_11:
        info.uses_pack_10_11_11 = true;
        break;
    case Opcode::UnpackUfloat10_11_11:
        info.uses_unpack_10_11_11 = true;
        break;
    case Opcode::BitwiseXor32:
        info.uses_xor32 = true;
        break;
    case Opcode::ImageGather:
    case Opcode::ImageGatherDref:
        info.has_image_gather = true;
        break;
    case Opcode::ImageQueryDimensions:
    case Opcode::ImageQueryLod:
        info.has_image_query = true;
        break;
    case Opcode::ImageWrite:
        info.has_image_writes = true;
        break;
    case Opcode::ImageAtomicFMax32:
    case Opcode::ImageAtomicFMin32:
        info.uses_image_atomic_float_min_max = true;
        break;
    case Opcode::QuadBroadcast:
        info.uses_group_quad = true;
        break;
    case Opcode::Shuffle:
    case Opcode::ShuffleXor:
        info.uses_group_shuffle = true;
        break;
    case Opcode::ReadFirstLane:
        // Finds its lane in a ballot of EXEC and reads it with a shuffle.
        info.uses_group_ballot = true;
        info.uses_group_shuffle = true;
        break;
    case Opcode::ReadLane:
        info.uses_group_ballot = true;
        break;
    case Opcode::WriteLane:
        // Picks its lane by the lane id.
        info.uses_group_ballot = true;
        info.uses_group_basic = true;
        break;
    case Opcode::Ballot:
    case Opcode::BallotFindLsb:
    case Opcode::InverseBallot:
    case Opcode::DataAppend:
    case Opcode::DataConsume:
        info.uses_group_ballot = true;
        info.uses_group_basic = true;
        break;
    case Opcode::LaneId:
        info.uses_group_basic = true;
        break;
    case Opcode::Memtime:
        info.uses_shader_clock = true;
        break;
    default:
        break;
    }
}

// Visits the whole program first and settles guest memory access afterwards, since its two buffers
// are added once per shader, however many reads ask for them.
void CollectShaderInfoPass(IR::Program& program, const Profile&) {
    Info& info = *program.info;
    for (const IR::Block* block : program.post_order_blocks) {
        for (const IR::Inst& inst : *block) {
            Visit(info, inst);
        }
    }
    // With the setting off, the requests made by the reads are withdrawn, so neither DMA nor its
    // read types remain in info. The flat buffer stays, as it is added whatever the setting.
    if (!EmulatorSettingsImpl::IsDirectMemoryAccessEnabled()) {
        info.uses_dma = false;
        info.readconst_types = 0;
        return;
    }
    if (info.uses_dma) {
        // Appended after the walk, so both come behind the flat buffer, and both are marked as
        // written.
        AppendBuffer(info, IR::Type::U64, BufferKind::BdaPagetable, true);
        AppendBuffer(info, IR::Type::U32, BufferKind::FaultBuffer, true);
        LOG_ERROR(Render, "Enabling DMA for shader {:#x}", info.pgm_hash);
    }
}

} // namespace Shader::Optimization
