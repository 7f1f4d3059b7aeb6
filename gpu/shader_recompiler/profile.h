// What the host GPU can do, as the recompiler needs to know it. Built once
// by the pipeline cache from the Vulkan instance and never changed, so every
// compile thread reads it without a lock.
#pragma once

#include <type_traits>

#include "common/types.h"

namespace Shader {

struct Profile {
    u32 max_viewport_width{};
    u32 max_viewport_height{};
    u32 max_shared_memory_size{}; // bytes
    u32 supported_spirv{0x00010600};
    u32 subgroup_size{};
    // The value the rasterizer hands to the pipeline cache.
    u32 pipeline_cache_value{};
    bool support_int8{};
    bool support_int16{};
    bool support_int64{};
    bool support_float16{};
    // Without it, 64-bit float arithmetic is lowered to 32 bits.
    bool supports_float64{};
    bool support_separate_denorm_behavior{};
    bool support_separate_rounding_mode{};
    bool support_fp16_denorm_preserve{};
    bool support_fp16_denorm_flush{};
    bool support_fp16_round_to_zero{};
    bool support_fp32_denorm_preserve{};
    bool support_fp32_denorm_flush{};
    bool support_fp32_round_to_zero{};
    bool support_fp64_denorm_preserve{};
    bool support_fp64_denorm_flush{};
    bool support_fp64_round_to_zero{};
    bool support_fp16_signed_zero_nan_preserve{};
    bool support_fp32_signed_zero_nan_preserve{};
    bool support_fp64_signed_zero_nan_preserve{};
    bool supports_image_load_store_lod{};
    // Storage images of any format can be read without a declared format;
    // otherwise read storage images declare the format of their descriptor.
    bool supports_image_read_without_format{};
    bool supports_amd_gcn_shader{};
    bool supports_amd_trinary_minmax{};
    bool supports_buffer_fp32_atomic_min_max{};
    bool supports_image_fp32_atomic_min_max{};
    bool supports_buffer_int64_atomics{};
    bool supports_shared_int64_atomics{};
    bool supports_workgroup_explicit_memory_layout{};
    bool supports_amd_shader_explicit_vertex_parameter{};
    bool supports_fragment_shader_barycentric{};
    bool supports_shader_clock{};
    bool supports_nvidia_barycentrics{};
    // Enables the interpolated-integer pass for fragment shaders.
    bool fix_interpolated_integers{};
    bool needs_nvidia_or_driver_28_workaround{};
    // minStorageBufferOffsetAlignment is above 4 bytes.
    bool needs_buffer_offsets{};
    bool is_driver_28{};
    bool is_nvidia_proprietary{};
    bool supports_shader_stencil_export{};
    // Colour components exported to 8-bit unorm, snorm or srgb targets are
    // lowered by a small bias after conversion.
    bool unorm_export_bias{};
    bool lower_left_origin_mode{};
    // Integer clamps become a minimum then a maximum instead of one clamp.
    bool integer_clamp_as_min_max{};
    // The host lacks clip distances: a vertex shader hands them to the
    // fragment shader as a parameter, which discards by them.
    bool needs_clip_distance_emulation{};
    // Guest device addresses are translated in pages of 2^bda_page_bits bytes.
    u32 bda_page_bits{};
    // 64-invocation compute workgroups get barriers around shared memory.
    bool needs_shared_memory_barriers{};
};
static_assert(std::is_trivially_copyable_v<Profile>);

} // namespace Shader
