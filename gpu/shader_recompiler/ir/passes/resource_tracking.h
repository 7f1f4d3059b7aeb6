// The two resource passes. Discovery traces every buffer, image, sampler and
// global-data-share use to the IR values its descriptor words come from and
// recognises guest code that rewrites descriptor bits; patching turns those
// records into the resource lists of Shader::Info and rewrites each resource
// instruction into what the backend consumes: an entry index in operand 0
// and, for buffers, an element address in operand 1. Both run on the
// compiling thread. Shapes a guest shader can bring about that they cannot
// handle throw TranslationError.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"

namespace AmdGpu {
struct Buffer;
struct Image;
} // namespace AmdGpu

namespace Shader {
struct Profile;
}

namespace Shader::IR {
class Block;
class IREmitter;
struct Program;
} // namespace Shader::IR

namespace Shader::Optimization {

// A patched image handle holds the sampler's index above this bit.
inline constexpr u32 SamplerIndexShift = 16;

// The IR values of one descriptor's dwords, dword 0 first.
struct SharpReference {
    static constexpr u32 MaxSources = 8;
    std::array<IR::Value, MaxSources> sources{};
    u32 num_sources{};
};

// One resource use found by discovery. A global-data-share record holds only
// `inst`.
struct ResourceDiscovery {
    IR::Inst* inst{};
    SharpReference sharp{}; // buffer, or image: T# dwords 0-3, then 4-7
    SharpPattern sharp_pattern{};
    u32 stride_bits{};        // StridePatch: the immediate ORed into dword 1
    SharpReference sampler{}; // ImageSampleRaw only
    SharpPattern sampler_pattern{};
    IR::Value lod_source{}; // DisableAnisoLod0: the T# word whose mip fields are tested
};

// Records point into the program; they are valid while no instruction is
// removed.
using ResourceDiscoveryList = boost::container::small_vector<ResourceDiscovery, 32>;

// The instructions that name a buffer descriptor, and those that name an
// image descriptor, as the translator emits them. Inline: discovery asks
// about every instruction of the program.
constexpr bool IsBufferInstruction(IR::Opcode op) {
    return op == IR::Opcode::ReadConstBuffer ||
           (op >= IR::Opcode::LoadBufferU8 && op <= IR::Opcode::BufferAtomicFCmpSwap32);
}
constexpr bool IsImageInstruction(IR::Opcode op) {
    switch (op) {
    case IR::Opcode::ImageSampleRaw:
    case IR::Opcode::ImageQueryDimensions:
    case IR::Opcode::ImageQueryLod:
    case IR::Opcode::ImageRead:
    case IR::Opcode::ImageWrite:
        return true;
    default:
        return op >= IR::Opcode::ImageAtomicIAdd32 && op <= IR::Opcode::ImageAtomicCmpSwap32;
    }
}

// Records every resource use of `program`, in block and instruction order,
// and sets the sharp-source mark on each ReadConstBuffer that yields a
// descriptor dword. Changes nothing else.
ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program, const Profile& profile);
// Whether instructions of `op` may use a resource: those discovery looks at.
bool MayUseResource(IR::Opcode op);
// The same, from every instruction of the program whose opcode MayUseResource
// takes, with its block, in block and instruction order.
ResourceDiscoveryList ResourceDiscoverPass(
    std::span<const std::pair<IR::Block*, IR::Inst*>> candidates, const Profile& profile);
void DiscoverBufferSharp(IR::Block& block, IR::Inst& inst, ResourceDiscoveryList& out);
void DiscoverImageSharp(IR::Block& block, IR::Inst& inst, ResourceDiscoveryList& out);
// Marks the ReadConstBuffer sources of `ref`; a source that is no ReadConst,
// ReadConstBuffer or GetUserData is refused.
void MarkReadConstBufferSharpSources(const SharpReference& ref);
// True for a ReadConst, ReadConstBuffer or GetUserData: the instructions a
// descriptor word may be read by.
bool IsSharpSource(const IR::Inst& inst);
// `inst` when it is a sharp source; anything else fails the translation.
IR::Inst* FindSharpSource(IR::Inst* inst);

// The descriptor rewrites. Each returns the guest's unpatched value(s) when
// the shape matches exactly, operand order included, and changes nothing.
std::optional<std::pair<IR::Value, u32>> CheckStridePatchPattern(IR::Value value);
std::optional<IR::Value> CheckInlineCbufPattern(IR::Value value);
std::optional<std::pair<IR::Value, IR::Value>> CheckCubeTo2DArrayPattern(IR::Value dword3,
                                                                         IR::Value dword4);
std::optional<std::pair<IR::Value, IR::Value>> CheckDisableAnisoLod0Pattern(IR::Value value);
std::optional<IR::Value> CheckForceClampToWrapPattern(IR::Value value);
std::optional<IR::Value> CheckForceClampToLastTexelPattern(IR::Value value);
std::optional<IR::Value> CheckClearAnisoRatioAndThresholdPattern(IR::Value value);

// Gives every record its entry in the lists of `info` and rewrites its
// instruction: first every entry and operand 0, then the buffer addresses and
// the global-data-share conversions.
void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& discoveries,
                          const Profile& profile);

// Appends `entry` to `list` and gives its index; a full list fails the
// translation.
template <typename T, std::size_t N>
u32 AppendEntry(ResourceList<T, N>& list, const T& entry, const char* what) {
    TRANSLATION_ASSERT_MSG(list.push_back(entry), "More than {} {} in one shader", N, what);
    return static_cast<u32>(list.size() - 1);
}

// The index of the first entry of `list` that `same` accepts; `entry` is
// appended when there is none.
template <typename T, std::size_t N, typename Same>
u32 FindOrAppendEntry(ResourceList<T, N>& list, const T& entry, Same same, const char* what) {
    for (u32 i = 0; i < list.size(); ++i) {
        if (same(list[i])) {
            return i;
        }
    }
    return AppendEntry(list, entry, what);
}

// An index over one resource list that finds the entry `same` accepts by a
// hash of the descriptor template rather than by a scan of the list, which
// every resource instruction of a program would pay. `same` compares the
// template, so the entries it accepts hash alike, and among those the
// earliest is tried first.
template <typename T, std::size_t N>
class EntryIndex {
public:
    // Indexes the entries `list` holds already.
    explicit EntryIndex(const ResourceList<T, N>& list) {
        for (u32 i = 0; i < list.size(); ++i) {
            Add(HashOf(list[i]), i);
        }
    }

    template <typename Same>
    std::optional<u32> Find(const ResourceList<T, N>& list, const T& entry, Same same) const {
        const u64 hash = HashOf(entry);
        for (std::size_t at = hash & Mask; slots[at].index != 0; at = (at + 1) & Mask) {
            if (slots[at].hash == hash && same(list[slots[at].index - 1])) {
                return slots[at].index - 1;
            }
        }
        return std::nullopt;
    }

    // As FindOrAppendEntry, indexing an appended entry.
    template <typename Same>
    u32 FindOrAppend(ResourceList<T, N>& list, const T& entry, Same same, const char* what) {
        if (const std::optional<u32> index = Find(list, entry, same)) {
            return *index;
        }
        const u32 index = AppendEntry(list, entry, what);
        Add(HashOf(entry), index);
        return index;
    }

private:
    // Twice the list's room: probe runs stay short.
    static constexpr std::size_t Size = std::bit_ceil(2 * N);
    static constexpr std::size_t Mask = Size - 1;

    struct Slot {
        u64 hash;
        u32 index; // entry index + 1; 0 marks a free slot
    };

    // Over the template's words read 64 bits at a time.
    static u64 HashOf(const T& entry) {
        u64 hash = 0;
        const auto mix = [&hash](const auto& words) {
            static_assert(sizeof(words) % sizeof(u64) == 0);
            for (std::size_t offset = 0; offset < sizeof(words); offset += sizeof(u64)) {
                u64 word;
                std::memcpy(&word, reinterpret_cast<const char*>(words.data()) + offset,
                            sizeof(word));
                hash = (hash ^ word) * 0x9E3779B97F4A7C15;
            }
        };
        mix(entry.sharp_dwords);
        mix(entry.sharp_locations);
        return hash ^ hash >> 32;
    }

    void Add(u64 hash, u32 index) {
        std::size_t at = hash & Mask;
        while (slots[at].index != 0) {
            at = (at + 1) & Mask;
        }
        slots[at] = {hash, index + 1};
    }

    std::array<Slot, Size> slots{};
};

// What the patching walks keep from record to record: an index over each
// resource list, and each entry's descriptor, worked out once (the images'
// as their entries are made, the others' before the second walk).
struct PatchingState {
    explicit PatchingState(const Info& info);

    EntryIndex<BufferResource, MaxBuffers> buffer_index;
    EntryIndex<ImageResource, MaxImages> image_index;
    EntryIndex<SamplerResource, MaxSamplers> sampler_index;
    std::vector<AmdGpu::Buffer> buffers;
    std::vector<AmdGpu::Image> images;
    std::vector<AmdGpu::Sampler> samplers;
};

// The user-data location of a descriptor source; NoSharpLocation (logged)
// for a constant read the flattening left without one.
u16 SharpLocationFromSource(const IR::Inst* inst);
// Replaces the address operand of a buffer instruction whose operand 0 is
// already its entry index; `buffer` is that entry's descriptor.
void PatchBufferArgs(IR::Inst& inst, Info& info, const AmdGpu::Buffer& buffer);
// The address of a buffer access in its access granule, emitted before `inst`.
IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const AmdGpu::Buffer& buffer, u32 stride);
// The image (and sampler) entries of one image record; fmask reads become
// constants. The descriptor of each new image entry is added to the state.
void PatchImageSharp(const ResourceDiscovery& record, Info& info, const Profile& profile,
                     PatchingState& state);
// The second walk of an image instruction whose operand 0 is its binding
// handle: coordinates, level and sample index split by the view the T#
// gives, selects and number conversions the view cannot express applied,
// and ImageSampleRaw replaced by the sample form its flags ask for.
void PatchImageArgs(IR::Inst& inst, Info& info, const PatchingState& state);
void PatchImageSampleArgs(IR::Inst& inst, const ImageResource& resource,
                          const AmdGpu::Image& image, const AmdGpu::Sampler& sampler);
// Guest cube coordinates (s and t in 1 to 2, face + 8 x layer) of a cube T#
// as 2D-array coordinates; other types keep (s, t, z). An F32x3.
IR::Value FixCubeCoords(IR::IREmitter& ir, const AmdGpu::Image& image, const IR::Value& s,
                        const IR::Value& t, const IR::Value& z);
// Turns a global-data-share access, append or consume into a buffer access on
// the GDS entry.
void PatchGlobalDataShareAccess(IR::Inst& inst, Info& info);
// Replaces a shared-memory load, write or atomic by the same access on
// buffer entry `index` at `byte_address`, as an element index of the access's
// width; returns the widths the entry must offer besides U32 (Void for none).
// An access without a buffer form (64-bit minimum and maximum have one only
// with `with_64bit_min_max`) fails the translation.
IR::Type ReplaceSharedWithBufferAccess(IR::Inst& inst, u32 index, const IR::Value& byte_address,
                                       bool with_64bit_min_max);

// Fills an entry's descriptor template from `ref`: an instruction source
// gives its location and mask bit, an immediate its word.
template <std::size_t N>
void FillSharpTemplate(const SharpReference& ref, std::array<u32, N>& dwords,
                       std::array<u16, N>& locations, u8& mask) {
    for (u32 i = 0; i < ref.num_sources && i < N; ++i) {
        const IR::Value& source = ref.sources[i];
        if (source.IsImmediate()) {
            dwords[i] = source.GetU32();
        } else {
            locations[i] = SharpLocationFromSource(source.GetInst());
            mask |= static_cast<u8>(1u << i);
        }
    }
}

} // namespace Shader::Optimization
