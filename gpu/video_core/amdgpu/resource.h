// The guest's buffer (V#), image (T#) and sampler (S#) descriptors as shaders and the
// texture cache read them, and the field values the renderer translates into
// Vulkan state. Descriptors keep the hardware's bit layout, so a copy of the
// guest's words is a descriptor; only the fields the renderer reads are named.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/enum_names.h"
#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/tiling.h"

// X(name, value)
#define AMDGPU_IMAGE_TYPES(X)                                                                  \
    X(Invalid, 0)                                                                              \
    X(Color1D, 8)                                                                              \
    X(Color2D, 9)                                                                              \
    X(Color3D, 10)                                                                             \
    X(Cube, 11)                                                                                \
    X(Color1DArray, 12)                                                                        \
    X(Color2DArray, 13)                                                                        \
    X(Color2DMsaa, 14)                                                                         \
    X(Color2DMsaaArray, 15)

namespace AmdGpu {

// The image descriptor's type field.
enum class ImageType : u64 {
#define AMDGPU_ENUMERATOR(name, value) name = value,
    AMDGPU_IMAGE_TYPES(AMDGPU_ENUMERATOR)
#undef AMDGPU_ENUMERATOR
};

enum class ClampMode : u32 {
    Wrap = 0,
    Mirror = 1,
    ClampLastTexel = 2,
    MirrorOnceLastTexel = 3,
    ClampHalfBorder = 4,
    MirrorOnceHalfBorder = 5,
    ClampBorder = 6,
    MirrorOnceBorder = 7,
};

enum class DepthCompare : u32 {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};

enum class Filter : u32 {
    Point = 0,
    Bilinear = 1,
    AnisoPoint = 2,
    AnisoLinear = 3,
};

enum class FilterMode : u32 {
    Blend = 0,
    Min = 1,
    Max = 2,
};

enum class MipFilter : u32 {
    None = 0,
    Point = 1,
    Linear = 2,
};

enum class BorderColor : u32 {
    TransparentBlack = 0,
    OpaqueBlack = 1,
    White = 2,
    Custom = 3,
};

// The image descriptor: eight dwords, of which a shader may use only the
// first four. Sizes are stored minus one.
struct Image {
    u64 base_address : 38; // guest address >> 8
    u64 : 2;
    u64 min_lod : 12; // unsigned, 8 fraction bits
    u64 data_format : 6;
    u64 num_format : 4;
    u64 : 2;

    u64 width : 14;
    u64 height : 14;
    u64 : 4;
    u64 dst_sel_x : 3; // CompSwizzle values
    u64 dst_sel_y : 3;
    u64 dst_sel_z : 3;
    u64 dst_sel_w : 3;
    u64 base_level : 4;
    u64 last_level : 4; // log2 of the sample count for the multisampled types
    u64 tiling_index : 5;
    u64 pow2pad : 1;
    u64 : 2;
    u64 type : 4; // ImageType

    u64 depth : 13; // slices of a 3D image, layers of an array, cubes of a cube
    u64 pitch : 14;
    u64 : 5;
    u64 base_array : 13;
    u64 last_array : 13;
    u64 : 6;

    u64 : 24;
    u64 alt_tile_mode : 1;
    u64 : 39;

    u64 Address() const {
        return base_address << 8;
    }
    ImageType GetType() const {
        return static_cast<ImageType>(type);
    }
    DataFormat GetDataFormat() const {
        return static_cast<DataFormat>(data_format);
    }
    NumberFormat GetNumberFormat() const {
        return static_cast<NumberFormat>(num_format);
    }
    TileMode GetTileMode() const {
        return static_cast<TileMode>(tiling_index);
    }
    CompMapping DstSelect() const {
        return {static_cast<CompSwizzle>(dst_sel_x), static_cast<CompSwizzle>(dst_sel_y),
                static_cast<CompSwizzle>(dst_sel_z), static_cast<CompSwizzle>(dst_sel_w)};
    }
};
static_assert(sizeof(Image) == 8 * sizeof(u32));

// The sampler descriptor: four dwords.
struct Sampler {
    u64 clamp_x : 3; // ClampMode
    u64 clamp_y : 3;
    u64 clamp_z : 3;
    u64 max_aniso : 3; // ratio 1, 2, 4, 8, 16 for 0 to 4
    u64 depth_compare_func : 3; // DepthCompare
    u64 force_unnormalized : 1;
    u64 aniso_threshold : 3;
    u64 : 1;
    u64 force_degamma : 1;
    u64 : 11;
    u64 min_lod : 12; // unsigned, 8 fraction bits
    u64 max_lod : 12;
    u64 : 8;

    u64 lod_bias : 14; // signed, 8 fraction bits
    u64 : 6;
    u64 mag_filter : 2; // Filter
    u64 min_filter : 2;
    u64 : 2;
    u64 mip_filter : 2; // MipFilter
    u64 : 4;
    u64 border_color_index : 12;
    u64 : 18;
    u64 border_color_type : 2; // BorderColor

    ClampMode ClampX() const {
        return static_cast<ClampMode>(clamp_x);
    }
    ClampMode ClampY() const {
        return static_cast<ClampMode>(clamp_y);
    }
    ClampMode ClampZ() const {
        return static_cast<ClampMode>(clamp_z);
    }
    DepthCompare DepthCompareFunc() const {
        return static_cast<DepthCompare>(depth_compare_func);
    }
    Filter MagFilter() const {
        return static_cast<Filter>(mag_filter);
    }
    Filter MinFilter() const {
        return static_cast<Filter>(min_filter);
    }
    MipFilter GetMipFilter() const {
        return static_cast<MipFilter>(mip_filter);
    }
    BorderColor BorderColorType() const {
        return static_cast<BorderColor>(border_color_type);
    }
    float MinLod() const {
        return static_cast<float>(min_lod) / 256.0f;
    }
    float MaxLod() const {
        return static_cast<float>(max_lod) / 256.0f;
    }
    float LodBias() const {
        // Sign-extends the 14-bit field.
        const s32 bias = static_cast<s32>(static_cast<u32>(lod_bias) << 18) >> 18;
        return static_cast<float>(bias) / 256.0f;
    }
    // The ratio field as a maximum anisotropy; the ratios past 16 that the
    // field can hold read as 16.
    float MaxAniso() const {
        return static_cast<float>(1u << std::min<u32>(max_aniso, 4));
    }
};
static_assert(sizeof(Sampler) == 4 * sizeof(u32));

// The buffer descriptor (V#): four dwords.
struct Buffer {
    u64 base_address : 40; // byte address
    u64 : 8;
    u64 stride : 14; // bytes
    u64 : 1;
    u64 swizzle_enable : 1;

    u64 num_records : 32;
    u64 dst_sel_x : 3; // CompSwizzle values
    u64 dst_sel_y : 3;
    u64 dst_sel_z : 3;
    u64 dst_sel_w : 3;
    u64 num_format : 3;
    u64 data_format : 4;
    u64 element_size : 2; // swizzled element of 2 << n bytes
    u64 index_stride : 2; // swizzled index stride of 8 << n elements
    u64 add_tid_enable : 1;
    u64 : 3;
    u64 memory_type : 3;
    u64 type : 2; // 0 for a buffer

    // The buffer's bytes: records times the stride, or the records alone
    // without a stride.
    u64 GetSize() const {
        const u64 records = static_cast<u32>(num_records);
        return stride != 0 ? records * static_cast<u64>(stride) : records;
    }

    // Bytes per swizzled element and indices per swizzle group.
    u32 GetElementSize() const {
        return 2u << element_size;
    }
    u32 GetIndexStride() const {
        return 8u << index_stride;
    }

    DataFormat GetDataFormat() const {
        return static_cast<DataFormat>(data_format);
    }
    NumberFormat GetNumberFormat() const {
        return static_cast<NumberFormat>(num_format);
    }
    CompMapping DstSelect() const {
        return {static_cast<CompSwizzle>(dst_sel_x), static_cast<CompSwizzle>(dst_sel_y),
                static_cast<CompSwizzle>(dst_sel_z), static_cast<CompSwizzle>(dst_sel_w)};
    }
};
static_assert(sizeof(Buffer) == 4 * sizeof(u32));

// The border-colour table register: entry i of the table is four floats at
// Address() + 16 * i.
struct BorderColorBuffer {
    u64 raw;

    u64 Address() const {
        return (raw & ((u64{1} << 40) - 1)) << 8;
    }
};

} // namespace AmdGpu

template <>
struct Common::EnumNameTable<AmdGpu::ImageType> {
#define AMDGPU_NAME_ENTRY(name, value)                                                         \
    std::pair{AmdGpu::ImageType::name, std::string_view{#name}},
    static constexpr std::array entries{AMDGPU_IMAGE_TYPES(AMDGPU_NAME_ENTRY)};
#undef AMDGPU_NAME_ENTRY
};
