// Translation of values from the guest GPU's registers and descriptors into
// Vulkan values: pipeline and sampler state, swizzles, image formats, sample
// counts and the clear colour of a colour target. Pure functions over
// constant tables, callable from any thread.
//
// A guest value outside a function's table comes from the game: it is logged
// as the critical unreachable-code line (or, for format pairs, the assertion
// line) and answered with a neutral Vulkan value, so the caller can go on.
//
// The Vulkan types are only declared here, to keep the generated bindings out
// of this header; callers that use the results include them.
#pragma once

#include <cstdint>
#include <span>

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"

namespace vk {
enum class StencilOp;
enum class CompareOp;
enum class PrimitiveTopology;
enum class PolygonMode;
enum class CullModeFlagBits : std::uint32_t;
enum class FrontFace;
enum class BlendFactor;
enum class BlendOp;
enum class LogicOp;
enum class SamplerAddressMode;
enum class Filter;
enum class SamplerReductionMode;
enum class SamplerMipmapMode;
enum class BorderColor;
enum class ComponentSwizzle;
enum class Format;
enum class SampleCountFlagBits : std::uint32_t;
template <typename BitType>
class Flags;
struct ComponentMapping;
union ClearColorValue;
} // namespace vk

namespace Vulkan::LiverpoolToVK {

vk::StencilOp StencilOp(AmdGpu::StencilFunc op);
vk::CompareOp CompareOp(AmdGpu::CompareFunc func);
vk::PrimitiveTopology PrimitiveType(AmdGpu::PrimitiveType type);
// Whether primitives of this type have faces that culling applies to.
bool IsPrimitiveCulled(AmdGpu::PrimitiveType type);
vk::PolygonMode PolygonMode(AmdGpu::PolygonMode mode);
vk::Flags<vk::CullModeFlagBits> CullMode(AmdGpu::CullMode mode);
vk::FrontFace FrontFace(AmdGpu::FrontFace face);

vk::BlendFactor BlendFactor(AmdGpu::BlendControl::BlendFactor factor);
// True for the factors that read the second colour output.
bool IsDualSourceBlendFactor(AmdGpu::BlendControl::BlendFactor factor);
vk::BlendOp BlendOp(AmdGpu::BlendControl::BlendFunc func);
vk::LogicOp LogicOp(AmdGpu::ColorControl::LogicOp op);

vk::SamplerAddressMode ClampMode(AmdGpu::ClampMode mode);
vk::CompareOp DepthCompare(AmdGpu::DepthCompare compare);
vk::Filter Filter(AmdGpu::Filter filter);
vk::SamplerReductionMode FilterMode(AmdGpu::FilterMode mode);
vk::SamplerMipmapMode MipFilter(AmdGpu::MipFilter filter);
vk::BorderColor BorderColor(AmdGpu::BorderColor color);

// Only the low 8 bits of the selector count.
vk::ComponentSwizzle ComponentSwizzle(AmdGpu::CompSwizzle swizzle);
vk::ComponentMapping ComponentMapping(AmdGpu::CompMapping mapping);

// One pair of guest formats and the format features the device must offer
// for it (VK_FORMAT_FEATURE_2_ bits).
struct SurfaceFormatInfo {
    AmdGpu::DataFormat data_format;
    AmdGpu::NumberFormat number_format;
    vk::Format vk_format;
    u64 features;
};

struct DepthFormatInfo {
    AmdGpu::DepthBuffer::ZFormat z_format;
    AmdGpu::DepthBuffer::StencilFormat stencil_format;
    vk::Format vk_format;
    u64 features;
};

// Every guest format pair that has a Vulkan format, for the device bring-up.
std::span<const SurfaceFormatInfo> SurfaceFormats();
// UNDEFINED when the pair has no Vulkan format.
vk::Format TrySurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat number_format);
// As TrySurfaceFormat, and logs a pair without a Vulkan format unless the data
// format is FormatInvalid.
vk::Format SurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat number_format);
std::span<const DepthFormatInfo> DepthFormats();
vk::Format DepthFormat(AmdGpu::DepthBuffer::ZFormat z_format,
                       AmdGpu::DepthBuffer::StencilFormat stencil_format);

// The target's clear words decoded by its format, number type and component
// swap. Never fails: an unsupported format logs an error and yields
// (0, 0, 0, 1).
vk::ClearColorValue ColorBufferClearValue(const AmdGpu::ColorBuffer& color_buffer);

// 1, 2, 4, 8 or 16 samples as their sample-count bit.
vk::SampleCountFlagBits RawNumSamples(u32 num_samples);
// The largest supported count not above `num_samples`, halving down to 1,
// which is returned even when unsupported.
vk::SampleCountFlagBits NumSamples(u32 num_samples,
                                   vk::Flags<vk::SampleCountFlagBits> supported);

} // namespace Vulkan::LiverpoolToVK
