// VideoCore::ImageInfo: what a guest surface is. Its host format, extent,
// levels, layers and samples, its guest tiling, and where and how much guest
// memory it covers, level by level. A plain value built on the caller's stack
// from a colour target, a depth target, a display buffer or a texture
// descriptor; the texture cache compares descriptions to tell a new surface
// from a level or layer of a cached one.
//
// Descriptions come from game registers and descriptors. One that no image
// can stand for (sizes beyond 32 bits or past the guest address space, zero
// extents, formats without a host counterpart, layouts the guest GPU has no
// rule for) is marked refused, with one log line naming its fields, and the
// cache makes no image of it.
#pragma once

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/page_manager.h"

namespace vk {
enum class Format;
}

namespace AmdGpu {
struct CbDbExtent;
struct ColorBuffer;
struct DepthBuffer;
} // namespace AmdGpu

namespace Libraries::VideoOut {
struct BufferAttributeGroup;
}

namespace Shader {
struct ImageResource;
}

namespace VideoCore {

constexpr u32 MaxImageLevels = 16;

struct ImageInfo {
    struct Properties {
        u8 volume : 1 = 0;           // 3D: the extent's depth counts slices
        u8 tiled : 1 = 0;            // neither linear tile mode
        u8 pow2_pad : 1 = 0;         // levels and layers padded to powers of two
        u8 block_compressed : 1 = 0; // BC1..BC7: laid out in 4 x 4 blocks
        u8 depth : 1 = 0;            // a depth target, or a texture read as depth
        u8 stencil : 1 = 0;          // a depth target with a stencil plane
    };

    struct Extent {
        u32 width = 1;
        u32 height = 1;
        u32 depth = 1;
    };

    // One level, all its layers and slices together.
    struct MipLayout {
        u32 size;   // bytes
        u32 pitch;  // texels per row
        u32 height; // rows, after alignment
        u32 offset; // bytes from guest_address
    };

    ImageInfo() : mip_layout{} {}
    // A colour render target; `hint` (0 for none) gives its extent.
    ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent hint);
    // A depth target of `num_slices` layers; `write_buffer` takes the write
    // bases instead of the read bases.
    ImageInfo(const AmdGpu::DepthBuffer& buffer, u32 num_slices, u64 htile_address,
              AmdGpu::CbDbExtent hint, bool write_buffer);
    // A display buffer at `cpu_address`.
    ImageInfo(const Libraries::VideoOut::BufferAttributeGroup& group, u64 cpu_address);
    // A texture, as the shader resource reads it (as depth or not).
    ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource);

    // The two formats can be read as each other (either way), with equal
    // samples and bits per block.
    bool IsCompatible(const ImageInfo& other) const;

    // Fills mip_layout (zero past the levels laid out) and guest_size from
    // the other fields; refuses the description when the layout has no rule
    // or does not fit.
    void UpdateSize();

    // The level of `other` that this single-level description is, or -1.
    s32 MipOf(const ImageInfo& other) const;
    // The layer of level `level` of `other` that this description is, or -1;
    // called after MipOf gave `level` for the same pair.
    s32 SliceOf(const ImageInfo& other, s32 level) const;

    u64 cmask_address = 0;
    u64 fmask_address = 0;
    u64 htile_address = 0;
    u32 htile_clear_word = ~u32{0};
    Properties properties{};
    vk::Format pixel_format{}; // undefined
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D; // Color1D, Color2D or Color3D
    u32 levels = 1;
    u32 layers = 1;
    Extent size{};
    u32 bits_per_block = 0; // per texel, or per 4 x 4 block
    u32 samples = 1;
    u32 pitch = 0; // texels
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    AmdGpu::ArrayMode array_mode = AmdGpu::ArrayMode::ArrayLinearAligned;
    // Zero past `levels`. Set by each constructor: those that lay out levels
    // write every entry once instead of clearing the table first.
    std::array<MipLayout, MaxImageLevels> mip_layout;
    u64 guest_address = 0;
    u32 guest_size = 0;
    u8 alt_bank = 0;
    bool alt_tiling = false;
    u64 stencil_address = 0;
    u32 stencil_size = 0;
    // The guest's values describe no surface: the cache makes no image.
    bool refused = false;
};

// The host format of a guest format pair, after the pair is normalised;
// undefined for a pair without one.
vk::Format HostSurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat number_format);

// The depth format a colour format stands for when a shader reads it as
// depth: R32Uint and R32Sfloat give D32Sfloat, R16Unorm gives D16Unorm;
// undefined for every other format.
vk::Format PromoteFormatToDepth(vk::Format format);

} // namespace VideoCore
