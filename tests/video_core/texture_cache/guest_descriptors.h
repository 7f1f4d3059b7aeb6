// Guest descriptors and target registers for texture-cache tests, built
// field by field from zeroed words.
#pragma once

#include <array>
#include <bit>

#include "shader_recompiler/info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"

namespace ZyrnTest {

// The defaults describe a 1x1 single-level 2D texture, so a test names just the fields it cares
// about. Sizes are real counts here; Texture turns them into the stored form.
struct TextureFields {
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    AmdGpu::DataFormat data_format = AmdGpu::DataFormat::Format8_8_8_8;
    AmdGpu::NumberFormat number_format = AmdGpu::NumberFormat::Unorm;
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::Thin2DThin;
    u32 width = 1;  // texels
    u32 height = 1; // texels
    u32 pitch = 0;  // texels; 0: the width
    u32 depth = 1;  // the depth field plus one
    u32 base_level = 0;
    u32 last_level = 0;
    u32 base_array = 0;
    u32 last_array = 0;
    bool pow2_pad = false;
    u64 address = 0;
    u32 min_lod = 0;
    AmdGpu::CompMapping swizzle{};
};

// Packs the fields into the descriptor's bit fields. Bits that have no member here, such as
// alt_tile_mode, stay zero until a test sets them on the returned image.
inline AmdGpu::Image Texture(const TextureFields& f) {
    auto image = std::bit_cast<AmdGpu::Image>(std::array<u32, 8>{});
    // The descriptor counts in 256-byte units, so 0x123400 is stored as 0x1234 and the low eight
    // bits of an unaligned address are lost.
    image.base_address = f.address >> 8;
    image.min_lod = f.min_lod;
    image.data_format = static_cast<u32>(f.data_format);
    image.num_format = static_cast<u32>(f.number_format);
    // Extents are stored minus one. A width, height or depth of 0 would wrap around to the largest
    // value the field can hold, so tests must pass at least 1.
    image.width = f.width - 1;
    image.height = f.height - 1;
    image.dst_sel_x = static_cast<u32>(f.swizzle.r);
    image.dst_sel_y = static_cast<u32>(f.swizzle.g);
    image.dst_sel_z = static_cast<u32>(f.swizzle.b);
    image.dst_sel_w = static_cast<u32>(f.swizzle.a);
    image.base_level = f.base_level;
    image.last_level = f.last_level;
    image.tiling_index = static_cast<u32>(f.tile_mode);
    image.pow2pad = f.pow2_pad ? 1 : 0;
    image.type = static_cast<u32>(f.type);
    image.depth = f.depth - 1;
    // Pitch 0 falls back to the width before the subtraction, which also keeps the expression from
    // wrapping.
    image.pitch = (f.pitch != 0 ? f.pitch : f.width) - 1;
    image.base_array = f.base_array;
    image.last_array = f.last_array;
    return image;
}

inline Shader::ImageResource Resource(bool depth = false, bool arrayed = false,
                                      bool written = false) {
    Shader::ImageResource resource{};
    resource.is_depth = depth;
    resource.is_array = arrayed;
    resource.is_written = written;
    return resource;
}

// Pitch and slice must be exact multiples as noted, because ColorTarget divides them and drops the
// remainder.
struct ColorFields {
    u64 address = 0;
    u32 pitch = 64;      // texels, a multiple of 8
    u32 slice = 64 * 64; // texels, a multiple of 64
    u32 slice_start = 0;
    u32 slice_max = 0;
    AmdGpu::DataFormat format = AmdGpu::DataFormat::Format8_8_8_8;
    u32 number_type = 0; // unorm
    bool linear_general = false;
    bool fast_clear = false;
    bool compression = false;
    u32 tile_mode = static_cast<u32>(AmdGpu::TileMode::Thin2DThin);
    u32 fragments_log2 = 0;
    u64 cmask = 0;
    u64 fmask = 0;
};

// Writes raw register words by shifting, so each value must fit its bit range; one that is too
// large would spill into the neighbouring field.
inline AmdGpu::ColorBuffer ColorTarget(const ColorFields& f) {
    AmdGpu::ColorBuffer buffer{};
    buffer.base_address = static_cast<u32>(f.address >> 8);
    // Pitch is stored in units of 8 texels minus one and slice in units of 64 texels minus one.
    // The defaults of 64 and 4096 become 7 and 63.
    buffer.pitch = f.pitch / 8 - 1;
    buffer.slice = f.slice / 64 - 1;
    // The first slice sits in the low 13 bits and the last one above it. slice_max is inclusive,
    // so 0 to 2 means three layers.
    buffer.view = f.slice_start | (f.slice_max << 13);
    buffer.info = (static_cast<u32>(f.format) << 2) | (f.linear_general ? 1u << 7 : 0) |
                  (f.number_type << 8) | (f.fast_clear ? 1u << 13 : 0) |
                  (f.compression ? 1u << 14 : 0);
    buffer.attrib = f.tile_mode | (f.fragments_log2 << 15);
    buffer.cmask_base_address = static_cast<u32>(f.cmask >> 8);
    buffer.fmask_base_address = static_cast<u32>(f.fmask >> 8);
    return buffer;
}

// Read and write addresses are separate members because a depth target carries both pairs, and the
// image description picks one of them.
struct DepthFields {
    AmdGpu::DepthBuffer::ZFormat z_format = AmdGpu::DepthBuffer::ZFormat::Z32Float;
    bool stencil = false;
    u32 samples_log2 = 0;
    u32 tile_mode = 0;
    bool htile = false;
    u64 z_read = 0;
    u64 stencil_read = 0;
    u64 z_write = 0;
    u64 stencil_write = 0;
    u32 pitch = 64;  // texels, a multiple of 8
    u32 height = 64; // texels, a multiple of 8
    u32 slice = 64 * 64;
};

// As in ColorTarget, addresses lose their low eight bits and sizes are stored in units minus one.
inline AmdGpu::DepthBuffer DepthTarget(const DepthFields& f) {
    AmdGpu::DepthBuffer buffer{};
    buffer.z_info = static_cast<u32>(f.z_format) | (f.samples_log2 << 2) | (f.tile_mode << 20) |
                    (f.htile ? 1u << 29 : 0);
    buffer.stencil_info = f.stencil ? 1 : 0;
    buffer.z_read_base = static_cast<u32>(f.z_read >> 8);
    buffer.stencil_read_base = static_cast<u32>(f.stencil_read >> 8);
    buffer.z_write_base = static_cast<u32>(f.z_write >> 8);
    buffer.stencil_write_base = static_cast<u32>(f.stencil_write >> 8);
    // Pitch and height share one word, with the height from bit 11 up. A 320x400 target gives 39
    // and 49. A value below 8 would wrap to a huge number and corrupt both fields.
    buffer.depth_size = (f.pitch / 8 - 1) | ((f.height / 8 - 1) << 11);
    buffer.depth_slice = f.slice / 64 - 1;
    return buffer;
}

} // namespace ZyrnTest
