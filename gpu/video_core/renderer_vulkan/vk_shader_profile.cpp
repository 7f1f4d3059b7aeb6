/*
 * Turns what the Vulkan device reports into the Shader::Profile that tells the shader recompiler
 * which features it may use and which workarounds it must apply. ShaderProfileSourceOf first
 * gathers limits, properties, features and extension flags from the Instance; BuildShaderProfile
 * then derives the profile from that record and the page bits, without touching the Instance. The
 * one input from outside is the environment variable ZYRN_INTERP_INT_FIX, which can override a
 * single workaround. It is read once, so equal arguments give equal profiles throughout a run.
 */
#include "video_core/renderer_vulkan/vk_shader_profile.h"

#include <cstdlib>
#include <optional>

#include "video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

namespace {

// SPIR-V's version word: the major number 1 in the third byte, the minor number 6 in the second.
constexpr u32 SpirvVersion16 = 0x00010600;
// Compared with the host's subgroup size at the end of BuildShaderProfile: a host with 32 lanes
// gets shared memory barriers, one with 64 or more does not.
constexpr u32 GuestWaveLanes = 64;
constexpr vk::DeviceSize SmallStorageOffsetAlignment = 4;

// Set: true exactly when it starts with '1'. Unset: no override.
std::optional<bool> InterpIntFixOverride() {
    // Evaluated on the first call and kept, so a later change of the variable goes unnoticed.
    // Values such as "true" or "0" are an override to false, which differs from leaving it unset.
    static const std::optional<bool> value = []() -> std::optional<bool> {
        const char* text = std::getenv("ZYRN_INTERP_INT_FIX");
        if (text == nullptr) {
            return std::nullopt;
        }
        return text[0] == '1';
    }();
    return value;
}

// Vulkan's 32-bit-only independence counts as well as full independence; only eNone gives false.
bool IsIndependent(vk::ShaderFloatControlsIndependence independence) {
    return independence != vk::ShaderFloatControlsIndependence::eNone;
}

} // namespace

ShaderProfileSource ShaderProfileSourceOf(const Instance& instance) {
    // Designated initialisers have to follow the declaration order of the struct, so a new field
    // needs the same place in both.
    return ShaderProfileSource{
        .limits = instance.GetProperties().limits,
        .vk11_props = instance.GetVulkan11Properties(),
        .vk12_props = instance.GetVulkan12Properties(),
        .features = instance.GetFeatures(),
        .vk12_features = instance.GetVulkan12Features(),
        .atomic_float2 = instance.GetShaderAtomicFloat2Features(),
        .workgroup_layout = instance.GetWorkgroupMemoryExplicitLayoutFeatures(),
        .shader_clock = instance.GetShaderClockFeatures(),
        .driver_id = instance.GetDriverId(),
        .extensions =
            DeviceExtensionFlags{
                .depth_clip_control = instance.IsDepthClipControlSupported(),
                .vertex_input_dynamic_state = instance.IsVertexInputDynamicStateSupported(),
                .amd_shader_explicit_vertex_parameter =
                    instance.IsAmdShaderExplicitVertexParameterSupported(),
                .fragment_shader_barycentric = instance.IsFragmentShaderBarycentricSupported(),
                .shader_stencil_export = instance.IsShaderStencilExportSupported(),
                .amd_shader_image_load_store_lod =
                    instance.IsAmdShaderImageLoadStoreLodSupported(),
                .amd_gcn_shader = instance.IsAmdGcnShaderSupported(),
                .amd_trinary_minmax = instance.IsAmdTrinaryMinMaxSupported(),
                .shader_atomic_float2 = instance.IsShaderAtomicFloat2Supported(),
                .workgroup_memory_explicit_layout =
                    instance.IsWorkgroupMemoryExplicitLayoutSupported(),
                .shader_clock = instance.IsShaderClockSupported(),
            },
    };
}

// Most fields pass on one reported value; the rest combine an extension flag with a feature bit,
// or depend on the driver. A field that is not assigned here keeps the default it gets from the
// value initialisation of `profile`.
Shader::Profile BuildShaderProfile(const ShaderProfileSource& source, u32 sparse_page_bits) {
    const auto& limits = source.limits;
    // The float control properties are part of the Vulkan 1.2 properties.
    const auto& fc = source.vk12_props;
    const auto& ext = source.extensions;
    const bool nvidia = source.driver_id == vk::DriverId::eNvidiaProprietary;
    const bool driver_28 = static_cast<u32>(source.driver_id) == 28;
    const bool barycentric = ext.fragment_shader_barycentric;

    Shader::Profile profile{};
    profile.max_viewport_width = limits.maxViewportDimensions[0];
    profile.max_viewport_height = limits.maxViewportDimensions[1];
    profile.max_shared_memory_size = limits.maxComputeSharedMemorySize;
    profile.supported_spirv = SpirvVersion16;
    profile.subgroup_size = source.vk11_props.subgroupSize;
    // Takes the same argument as bda_page_bits further down, so the two change together.
    profile.pipeline_cache_value = sparse_page_bits;
    profile.support_int8 = source.vk12_features.shaderInt8;
    profile.support_int16 = source.features.shaderInt16;
    profile.support_int64 = source.features.shaderInt64;
    profile.support_float16 = source.vk12_features.shaderFloat16;
    profile.supports_float64 = source.features.shaderFloat64;
    profile.support_separate_denorm_behavior = IsIndependent(fc.denormBehaviorIndependence);
    profile.support_separate_rounding_mode = IsIndependent(fc.roundingModeIndependence);
    // Vulkan reports these modes separately for 16, 32 and 64 bits, so support at one width says
    // nothing about another. The two independence flags above tell whether widths may be set
    // differently from one another.
    profile.support_fp16_denorm_preserve = fc.shaderDenormPreserveFloat16;
    profile.support_fp16_denorm_flush = fc.shaderDenormFlushToZeroFloat16;
    profile.support_fp16_round_to_zero = fc.shaderRoundingModeRTZFloat16;
    profile.support_fp32_denorm_preserve = fc.shaderDenormPreserveFloat32;
    profile.support_fp32_denorm_flush = fc.shaderDenormFlushToZeroFloat32;
    profile.support_fp32_round_to_zero = fc.shaderRoundingModeRTZFloat32;
    profile.support_fp64_denorm_preserve = fc.shaderDenormPreserveFloat64;
    profile.support_fp64_denorm_flush = fc.shaderDenormFlushToZeroFloat64;
    profile.support_fp64_round_to_zero = fc.shaderRoundingModeRTZFloat64;
    profile.support_fp16_signed_zero_nan_preserve = fc.shaderSignedZeroInfNanPreserveFloat16;
    profile.support_fp32_signed_zero_nan_preserve = fc.shaderSignedZeroInfNanPreserveFloat32;
    profile.support_fp64_signed_zero_nan_preserve = fc.shaderSignedZeroInfNanPreserveFloat64;
    // The presence of the extension decides alone, as with the other AMD shader extensions below:
    // they define no feature structure to ask.
    profile.supports_image_load_store_lod = ext.amd_shader_image_load_store_lod;
    profile.supports_image_read_without_format =
        source.features.shaderStorageImageReadWithoutFormat;
    profile.supports_amd_gcn_shader = ext.amd_gcn_shader;
    profile.supports_amd_trinary_minmax = ext.amd_trinary_minmax;
    // The feature bit counts only together with its extension, and buffers and images have
    // separate bits, so a device may offer one without the other.
    profile.supports_buffer_fp32_atomic_min_max =
        ext.shader_atomic_float2 && source.atomic_float2.shaderBufferFloat32AtomicMinMax;
    profile.supports_image_fp32_atomic_min_max =
        ext.shader_atomic_float2 && source.atomic_float2.shaderImageFloat32AtomicMinMax;
    // The 64-bit integer atomics are Vulkan 1.2 features, so no extension flag is joined in as it
    // is for the float atomics.
    profile.supports_buffer_int64_atomics = source.vk12_features.shaderBufferInt64Atomics;
    profile.supports_shared_int64_atomics = source.vk12_features.shaderSharedInt64Atomics;
    // The extension alone is not enough: 16-bit access to the explicitly laid out memory must be
    // there too.
    profile.supports_workgroup_explicit_memory_layout =
        ext.workgroup_memory_explicit_layout &&
        source.workgroup_layout.workgroupMemoryExplicitLayout16BitAccess;
    profile.supports_amd_shader_explicit_vertex_parameter =
        ext.amd_shader_explicit_vertex_parameter;
    profile.supports_fragment_shader_barycentric = barycentric;
    // Asks for the subgroup clock; a device that offers only the device-wide clock does not
    // qualify.
    profile.supports_shader_clock = ext.shader_clock && source.shader_clock.shaderSubgroupClock;
    profile.supports_nvidia_barycentrics = barycentric && nvidia;
    // The override wins on any driver. Without it, the fix is on only for NVIDIA's proprietary
    // driver lacking the barycentric extension: the same driver with the extension gets false here
    // and true for supports_nvidia_barycentrics.
    profile.fix_interpolated_integers = InterpIntFixOverride().value_or(nvidia && !barycentric);
    profile.needs_nvidia_or_driver_28_workaround = nvidia || driver_28;
    // True when some multiples of 4 cannot be bound as offsets. With an alignment of 16, an offset
    // of 20 can only be bound at 16, with 4 bytes left over; with an alignment of 4 or less
    // nothing is left and the flag stays false.
    profile.needs_buffer_offsets =
        limits.minStorageBufferOffsetAlignment > SmallStorageOffsetAlignment;
    profile.is_driver_28 = driver_28;
    profile.is_nvidia_proprietary = nvidia;
    profile.supports_shader_stencil_export = ext.shader_stencil_export;
    // The guest-address page table the backend reads is the buffer cache's.
    profile.bda_page_bits = sparse_page_bits;
    // A guest wave then spans several host subgroups, so lanes of the one
    // wave exchanging shared memory need the barriers the hardware's wave
    // does without.
    profile.needs_shared_memory_barriers = source.vk11_props.subgroupSize < GuestWaveLanes;
    return profile;
}

} // namespace Vulkan
