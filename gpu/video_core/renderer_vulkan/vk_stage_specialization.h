// The state outside a shader's code that its compiled module depends on: the
// runtime info, the vertex-attribute, buffer, image, fmask and sampler
// formats it reads and the tessellation constants. Two stages whose
// specializations compare equal share one module. The five record types are
// stored byte for byte with cached pipelines, so their layouts are fixed.
#pragma once

#include <array>
#include <bitset>
#include <optional>
#include <type_traits>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {

struct Info;
struct Profile;

struct VsAttribSpecialization {
    u32 step_rate;
    u8 number_class; // 0 float, 1 signed integer, 2 unsigned integer
    std::array<u8, 4> swizzle;
    std::array<u8, 3> pad;

    bool operator==(const VsAttribSpecialization&) const = default;
};
static_assert(sizeof(VsAttribSpecialization) == 12);

struct BufferSpecialization {
    u16 stride : 14;
    u16 is_formatted : 1;
    u16 swizzled : 1;
    u16 data_format : 6;
    u16 number_format : 4;
    u16 index_stride : 2;
    u16 element_size : 2;
    u16 : 2;
    std::array<u8, 4> swizzle;
    u32 num_conversion;
};
static_assert(sizeof(BufferSpecialization) == 12);

struct ImageSpecialization {
    u64 type; // T# type code; 9 until resolved
    bool is_integer;
    bool is_storage;
    bool is_cube;
    bool is_srgb;
    std::array<u8, 4> swizzle; // storage images only
    u32 num_conversion;
    u32 mip_count;

    bool operator==(const ImageSpecialization&) const = default;
};
static_assert(sizeof(ImageSpecialization) == 24);

struct FMaskSpecialization {
    u32 width;  // raw T# field
    u32 height; // raw T# field

    bool operator==(const FMaskSpecialization&) const = default;
};
static_assert(sizeof(FMaskSpecialization) == 8);

// Bit 0: force unnormalized coordinates; bit 1: force degamma.
struct SamplerSpecialization {
    u8 bits;
};
static_assert(sizeof(SamplerSpecialization) == 1);

static_assert(std::is_trivially_copyable_v<VsAttribSpecialization> &&
              std::is_trivially_copyable_v<BufferSpecialization> &&
              std::is_trivially_copyable_v<ImageSpecialization> &&
              std::is_trivially_copyable_v<FMaskSpecialization> &&
              std::is_trivially_copyable_v<SamplerSpecialization>);

struct StageSpecialization {
    static constexpr std::size_t MaxResources = 128;

    // Reads the stage's descriptors from the calling thread's user-data
    // snapshot for `info`, else from `info` itself, and guest memory for the
    // fetch shader and the tessellation constants. Throws TranslationError,
    // with an error line, for a stage that cannot be specialised: an
    // unsupported snorm-nz buffer or image format, or tessellation constants
    // that cannot be read.
    StageSpecialization(const Info& info, const RuntimeInfo& runtime_info, const Profile& profile,
                        Backend::Bindings start_bindings);

    // Whether a module built for `other` serves this stage; false when this
    // specialization has no Info.
    bool operator==(const StageSpecialization& other) const;

    const Info* info;
    RuntimeInfo runtime_info;
    std::bitset<MaxResources> resource_mask;
    std::optional<Gcn::FetchShaderData> fetch_shader_data;
    boost::container::small_vector<VsAttribSpecialization, 32> vs_attribs;
    boost::container::small_vector<BufferSpecialization, 16> buffers;
    boost::container::small_vector<ImageSpecialization, 16> images;
    boost::container::small_vector<FMaskSpecialization, 8> fmasks;
    boost::container::small_vector<SamplerSpecialization, 16> samplers;
    Backend::Bindings start_bindings;
};

} // namespace Shader
