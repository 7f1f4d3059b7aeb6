/*
 * Finds the instructions of a program that use a buffer, an image or global shared memory and
 * records where the words of each descriptor come from. An opcode table picks the candidates, a
 * flag test drops shared-memory accesses that are not global, and each use left yields one record,
 * in candidate order. Buffer and image records copy the operands of the instruction that builds
 * the descriptor; known rewrites of single words are then peeled off and noted as a pattern.
 * ReadConstBuffer sources are marked after that, because marking rejects instructions of
 * unexpected opcodes. Those marks are the one change made to the IR.
 */
#include <array>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/passes/opcode_census.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "shader_recompiler/ir/passes/value_match.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Masks and values the recognised descriptor rewrites use.
constexpr u32 CubeTypeKeepMask = 0x0FFFFFFF;
constexpr u32 Color2DArrayType = 0xD0000000;
// Clears the low 13 bits, 0 to 12, and keeps the rest of the word.
constexpr u32 DepthFieldClearMask = 0xFFFFE000;
// Offset and width are matched as one extract of bits 12 to 19, so a comparison of it with zero
// covers all eight bits together.
constexpr u32 MipFieldsOffset = 12;
constexpr u32 MipFieldsBits = 8;
constexpr u32 AnisoRatioClearMask = 0xFFFFF1FF;
// Clears bits 0 to 8, which are three fields of three bits.
constexpr u32 ClampModesClearMask = 0xFFFFFE00;
// Binary 010010: the value 2 in bits 0 to 2 and again in bits 3 to 5. ORed in after
// ClampModesClearMask, it leaves the third field, bits 6 to 8, at zero.
constexpr u32 ClampToLastTexelXY = 0x12;
// Clears bits 9 to 11, as AnisoRatioClearMask does, and bits 16 to 18 as well.
constexpr u32 AnisoRatioThresholdClearMask = 0xFFF8F1FF;

// A value can be neither an immediate nor backed by an instruction, so both tests are needed
// before a caller may dereference GetInst.
bool IsInstruction(const IR::Value& value) {
    return !value.IsImmediate() && value.GetInst() != nullptr;
}

// What an opcode may do with a resource, by opcode: discovery classifies
// every instruction of the program.
enum class ResourceUse : u8 { None, Buffer, Image, SharedMemory, DataShareCounter };

// Built at compile time, so classifying an instruction costs one array load. The tests run in
// order and the first match wins; opcodes that match none keep None from the value initialisation.
constexpr auto ResourceUses = [] {
    std::array<ResourceUse, IR::NumOpcodes> uses{};
    for (std::size_t index = 0; index < IR::NumOpcodes; ++index) {
        const auto op = static_cast<Opcode>(index);
        if (IsBufferInstruction(op)) {
            uses[index] = ResourceUse::Buffer;
        } else if (IsImageInstruction(op)) {
            uses[index] = ResourceUse::Image;
        } else if (op == Opcode::DataAppend || op == Opcode::DataConsume) {
            // Relies on the order of the Opcode enum: a shared-memory opcode declared outside
            // LoadSharedU16 to SharedAtomicCmpSwap64 would need its own test, and an unrelated one
            // declared inside would be taken for shared memory.
            uses[index] = ResourceUse::DataShareCounter;
        } else if (op >= Opcode::LoadSharedU16 && op <= Opcode::SharedAtomicCmpSwap64) {
            uses[index] = ResourceUse::SharedMemory;
        }
    }
    return uses;
}();

ResourceUse ResourceUseOf(const IR::Inst& inst) {
    return ResourceUses[static_cast<std::size_t>(inst.GetOpcode())];
}

// Whether `inst`, whose opcode may do `use`, uses a resource.
bool IsResourceUse(const IR::Inst& inst, ResourceUse use) {
    switch (use) {
    case ResourceUse::None:
        return false;
    case ResourceUse::SharedMemory:
        // The translator marks GDS accesses in the low byte of the flag word.
        return (inst.Flags<u32>() & 0xFF) != 0;
    default:
        return true;
    }
}

// Copies the operands of `producer` (a phi's incoming values) behind the
// sources already in `ref`. A descriptor of more than eight words cannot be
// one the hardware reads.
void AppendOperands(SharpReference& ref, const IR::Inst& producer) {
    const std::size_t count = producer.NumArgs();
    // Checked before the first copy, so the loop cannot write past the end of `sources`. An image
    // handle made of two four-word halves gives 4 + 4 = 8 and still fits.
    TRANSLATION_ASSERT_MSG(ref.num_sources + count <= SharpReference::MaxSources,
                           "Descriptor of {} words from {} is not supported",
                           ref.num_sources + count, producer.GetOpcode());
    for (std::size_t i = 0; i < count; ++i) {
        ref.sources[ref.num_sources++] = producer.Arg(i);
    }
}

// The instruction that builds a descriptor composite.
IR::Inst& DescriptorProducer(const IR::Value& value) {
    TRANSLATION_ASSERT_MSG(IsInstruction(value), "Descriptor is not built by an instruction");
    return *value.GetInst();
}

} // namespace

bool IsSharpSource(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    return op == Opcode::ReadConst || op == Opcode::ReadConstBuffer || op == Opcode::GetUserData;
}

// Does not search further back: the instruction itself must already be a source, otherwise
// translation stops with an error.
IR::Inst* FindSharpSource(IR::Inst* inst) {
    TRANSLATION_ASSERT_MSG(IsSharpSource(*inst), "Unsupported descriptor source {}",
                           inst->GetOpcode());
    return inst;
}

// Call it once the pattern checks have put the original words back. A BitwiseOr32 or SelectU32
// still standing in `sources` would fail the assertion in FindSharpSource; immediates are skipped.
void MarkReadConstBufferSharpSources(const SharpReference& ref) {
    for (u32 i = 0; i < ref.num_sources; ++i) {
        if (!IsInstruction(ref.sources[i])) {
            continue;
        }
        IR::Inst* source = FindSharpSource(ref.sources[i].GetInst());
        if (source->GetOpcode() == Opcode::ReadConstBuffer) {
            // The flag word is read, changed and written back whole, so the other buffer flags of
            // the instruction survive.
            auto flags = source->Flags<IR::BufferInstInfo>();
            flags.sharp_source = 1;
            source->SetFlags(flags);
        }
    }
}

// Matches `word | constant` with the constant as second operand, and returns the word without the
// OR together with the constant bits.
std::optional<std::pair<IR::Value, u32>> CheckStridePatchPattern(IR::Value value) {
    const IR::Inst* inst = ProducerWith(value, Opcode::BitwiseOr32);
    if (inst == nullptr || !inst->Arg(1).IsImmediate()) {
        return std::nullopt;
    }
    return std::pair{inst->Arg(0), inst->Arg(1).GetU32()};
}

// Matches GetPcLo plus an offset, in either operand order, and folds the sum into one immediate.
std::optional<IR::Value> CheckInlineCbufPattern(IR::Value value) {
    const IR::Inst* add = ProducerWith(value, Opcode::IAdd32);
    if (add == nullptr) {
        return std::nullopt;
    }
    const IR::Value a = add->Arg(0);
    const IR::Value b = add->Arg(1);
    // Exactly one operand must be an instruction. Two instructions leave no known offset, and two
    // plain values leave no program counter.
    if (IsInstruction(a) == IsInstruction(b)) {
        return std::nullopt;
    }
    const IR::Value pc_value = IsInstruction(a) ? a : b;
    const IR::Value offset = IsInstruction(a) ? b : a;
    const IR::Inst* pc = ProducerWith(pc_value, Opcode::GetPcLo);
    if (pc == nullptr || !pc->Arg(0).IsImmediate()) {
        return std::nullopt;
    }
    // With a program counter of 0x100 and an offset of 0x40 the result is the immediate 0x140; the
    // addition wraps at 32 bits.
    return IR::Value{offset.GetU32() + pc->Arg(0).GetU32()};
}

// Matches dword3 = 0xD0000000 | (a & 0x0FFFFFFF) together with dword4 = x | (b & 0xFFFFE000),
// where x comes from an instruction, and returns a and b. Both words must match, and constants are
// looked for only at the operand positions written here.
std::optional<std::pair<IR::Value, IR::Value>> CheckCubeTo2DArrayPattern(IR::Value dword3,
                                                                         IR::Value dword4) {
    const IR::Inst* type_or = ProducerWith(dword3, Opcode::BitwiseOr32);
    if (type_or == nullptr || !IsImmediateU32(type_or->Arg(0), Color2DArrayType)) {
        return std::nullopt;
    }
    const IR::Inst* type_and = ProducerWith(type_or->Arg(1), Opcode::BitwiseAnd32);
    if (type_and == nullptr || !IsImmediateU32(type_and->Arg(1), CubeTypeKeepMask)) {
        return std::nullopt;
    }
    const IR::Inst* depth_or = ProducerWith(dword4, Opcode::BitwiseOr32);
    if (depth_or == nullptr || !IsInstruction(depth_or->Arg(0))) {
        return std::nullopt;
    }
    const IR::Inst* depth_and = ProducerWith(depth_or->Arg(1), Opcode::BitwiseAnd32);
    if (depth_and == nullptr || !IsImmediateU32(depth_and->Arg(1), DepthFieldClearMask)) {
        return std::nullopt;
    }
    return std::pair{type_and->Arg(0), depth_and->Arg(0)};
}

// Matches SelectU32(bits 12 to 19 of m == 0, word & 0xFFFFF1FF, s). Returns s, the word taken when
// the bits are not zero, and m, the word the bits were extracted from.
std::optional<std::pair<IR::Value, IR::Value>> CheckDisableAnisoLod0Pattern(IR::Value value) {
    const IR::Inst* select = ProducerWith(value, Opcode::SelectU32);
    if (select == nullptr) {
        return std::nullopt;
    }
    const IR::Inst* compare = ProducerWith(select->Arg(0), Opcode::IEqual32);
    if (compare == nullptr || !IsImmediateU32(compare->Arg(1), 0)) {
        return std::nullopt;
    }
    const IR::Inst* extract = ProducerWith(compare->Arg(0), Opcode::BitFieldUExtract);
    if (extract == nullptr || !IsImmediateU32(extract->Arg(1), MipFieldsOffset) ||
        !IsImmediateU32(extract->Arg(2), MipFieldsBits)) {
        return std::nullopt;
    }
    const IR::Inst* cleared = ProducerWith(select->Arg(1), Opcode::BitwiseAnd32);
    if (cleared == nullptr || !IsImmediateU32(cleared->Arg(1), AnisoRatioClearMask)) {
        return std::nullopt;
    }
    // The original word: a phi here is a shape this rewrite does not have.
    const IR::Value original = select->Arg(2);
    if (!IsInstruction(original) || original.IsPhi()) {
        return std::nullopt;
    }
    return std::pair{original, extract->Arg(0)};
}

// Expects the mask as first operand, whereas CheckClearAnisoRatioAndThresholdPattern expects its
// mask as second. The operand order is part of each shape.
std::optional<IR::Value> CheckForceClampToWrapPattern(IR::Value value) {
    const IR::Inst* inst = ProducerWith(value, Opcode::BitwiseAnd32);
    if (inst == nullptr || !IsImmediateU32(inst->Arg(0), ClampModesClearMask)) {
        return std::nullopt;
    }
    return inst->Arg(1);
}

// Matches 0x12 | (0xFFFFFE00 & word), with both constants as first operands, and returns the word.
std::optional<IR::Value> CheckForceClampToLastTexelPattern(IR::Value value) {
    const IR::Inst* set = ProducerWith(value, Opcode::BitwiseOr32);
    if (set == nullptr || !IsImmediateU32(set->Arg(0), ClampToLastTexelXY)) {
        return std::nullopt;
    }
    const IR::Inst* clear = ProducerWith(set->Arg(1), Opcode::BitwiseAnd32);
    if (clear == nullptr || !IsImmediateU32(clear->Arg(0), ClampModesClearMask)) {
        return std::nullopt;
    }
    return clear->Arg(1);
}

std::optional<IR::Value> CheckClearAnisoRatioAndThresholdPattern(IR::Value value) {
    const IR::Inst* inst = ProducerWith(value, Opcode::BitwiseAnd32);
    if (inst == nullptr || !IsImmediateU32(inst->Arg(1), AnisoRatioThresholdClearMask)) {
        return std::nullopt;
    }
    return inst->Arg(0);
}

void DiscoverBufferSharp(IR::Block&, IR::Inst& inst, ResourceDiscoveryList& out) {
    const IR::Inst& handle = DescriptorProducer(inst.Arg(0));
    ResourceDiscovery& record = out.emplace_back();
    record.inst = &inst;
    SharpReference& sharp = record.sharp;
    AppendOperands(sharp, handle);
    // Peels one ReadFirstLane from each word. It has to come before the inline buffer check and
    // the marking, which look at the opcode that directly produces a source.
    for (u32 i = 0; i < sharp.num_sources; ++i) {
        if (const IR::Inst* lane = ProducerWith(sharp.sources[i], Opcode::ReadFirstLane)) {
            sharp.sources[i] = lane->Arg(0);
        }
    }
    // Both rewrites replace word 1, so a descriptor with fewer than two words is left as it is.
    if (sharp.num_sources >= 2) {
        if (const auto offset = CheckInlineCbufPattern(sharp.sources[0])) {
            record.sharp_pattern = SharpPattern::InlineCbuf;
            // The folded address takes word 0 and word 1 becomes zero, so neither refers to an
            // instruction any longer and marking skips both.
            sharp.sources[0] = *offset;
            sharp.sources[1] = IR::Value{0u};
        } else if (const auto patch = CheckStridePatchPattern(handle.Arg(1))) {
            record.sharp_pattern = SharpPattern::StridePatch;
            record.stride_bits = patch->second;
            sharp.sources[1] = patch->first;
        }
    }
    MarkReadConstBufferSharpSources(sharp);
}

void DiscoverImageSharp(IR::Block&, IR::Inst& inst, ResourceDiscoveryList& out) {
    const IR::Inst* handle = ProducerWith(inst.Arg(0), Opcode::ImageHandle);
    ASSERT_MSG(handle != nullptr, "{} without an image handle", inst.GetOpcode());
    ResourceDiscovery& record = out.emplace_back();
    record.inst = &inst;
    SharpReference& sharp = record.sharp;
    AppendOperands(sharp, DescriptorProducer(handle->Arg(0)));
    const IR::Value high = handle->Arg(1);
    // The upper half may be an immediate or an instruction without operands; then the descriptor
    // consists of the lower half's words alone.
    if (IsInstruction(high) && high.GetInst()->NumArgs() != 0) {
        AppendOperands(sharp, *high.GetInst());
    }
    // The rewrite spans words 3 and 4, so at least five words must be present.
    if (sharp.num_sources > 4) {
        if (const auto cube = CheckCubeTo2DArrayPattern(sharp.sources[3], sharp.sources[4])) {
            record.sharp_pattern = SharpPattern::CubeTo2DArray;
            sharp.sources[3] = cube->first;
            sharp.sources[4] = cube->second;
        }
    }
    MarkReadConstBufferSharpSources(sharp);
    // Of the image opcodes, ImageSampleRaw is the one whose second argument is read as a sampler;
    // for the others the sampler reference stays empty.
    if (inst.GetOpcode() != Opcode::ImageSampleRaw) {
        return;
    }
    SharpReference& sampler = record.sampler;
    AppendOperands(sampler, DescriptorProducer(inst.Arg(1)));
    if (sampler.num_sources != 0) {
        IR::Value& word0 = sampler.sources[0];
        // At most one pattern is recorded, the first that matches, and word 0 is replaced by the
        // word the rewrite started from.
        if (const auto lod0 = CheckDisableAnisoLod0Pattern(word0)) {
            record.sampler_pattern = SharpPattern::DisableAnisoLod0;
            word0 = lod0->first;
            // The condition depended on another word, which is kept here because it is no longer
            // reachable through the peeled sampler word.
            record.lod_source = lod0->second;
        } else if (const auto wrap = CheckForceClampToWrapPattern(word0)) {
            record.sampler_pattern = SharpPattern::ForceClampToWrap;
            word0 = *wrap;
        } else if (const auto last = CheckForceClampToLastTexelPattern(word0)) {
            record.sampler_pattern = SharpPattern::ForceClampToLastTexel;
            word0 = *last;
        } else if (const auto aniso = CheckClearAnisoRatioAndThresholdPattern(word0)) {
            record.sampler_pattern = SharpPattern::ClearAnisoRatioAndThreshold;
            word0 = *aniso;
        }
    }
    MarkReadConstBufferSharpSources(sampler);
}

// A coarse filter by opcode. It also lets through shared-memory accesses that are not global; the
// flag test in IsResourceUse drops those later.
bool MayUseResource(IR::Opcode op) {
    return ResourceUses[static_cast<std::size_t>(op)] != ResourceUse::None;
}

ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program, const Profile& profile) {
    return ResourceDiscoverPass(OpcodeCensus{program, &MayUseResource}.Listed(), profile);
}

ResourceDiscoveryList ResourceDiscoverPass(
    std::span<const std::pair<IR::Block*, IR::Inst*>> candidates, const Profile&) {
    // Records are large: the uses are gathered first, which spares the list
    // its regrowth.
    constexpr std::size_t InlineUses = 64;
    boost::container::small_vector<std::pair<IR::Block*, IR::Inst*>, InlineUses> uses;
    for (const auto& [block, inst] : candidates) {
        if (IsResourceUse(*inst, ResourceUseOf(*inst))) {
            uses.emplace_back(block, inst);
        }
    }
    ResourceDiscoveryList out;
    // Each use adds exactly one record, so this capacity is final and no record moves while the
    // list is filled.
    out.reserve(uses.size());
    for (const auto& [block, inst] : uses) {
        switch (ResourceUseOf(*inst)) {
        case ResourceUse::Buffer:
            DiscoverBufferSharp(*block, *inst, out);
            break;
        case ResourceUse::Image:
            DiscoverImageSharp(*block, *inst, out);
            break;
        default:
            // A global-data-share access, append or consume.
            out.emplace_back().inst = inst;
            break;
        }
    }
    return out;
}

} // namespace Shader::Optimization
