// Pipeline keys: the rules that turn a register file into a normalised key,
// and the pipeline cache's key refreshes, which resolve the stages' programs
// on the way.
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <xxhash.h>

#include "common/logging/log.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/motion_vectors.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"

namespace Vulkan {

namespace {

using Shader::HwStage;
using Shader::SwStage;

// Offsets inside the compute-program block (SH register - 0x200).
constexpr u32 ComputePgmLo = 0x0C;
// Word index within the compute block; RefreshComputeKey reads it together with the next word to
// form the program address.
constexpr u32 ComputePgmHi = 0x0D;
constexpr u32 ComputeUserData = 0x40;

namespace vk_pipeline_key {
constexpr u32 CompareAlways = 7;
} // namespace vk_pipeline_key
constexpr u32 CompareNever = 0;
// Polygon mode used when the rasteriser's mode field is 0, whatever the unused face-type bits
// hold.
constexpr u32 PolygonFill = 2;
// The last of the eight colour slots; BeginGraphicsKey requires it to be unbound before a draw can
// become a motion candidate.
constexpr u32 MotionTarget = 7;
constexpr u32 MotionDataFormat = 14; // 32_32_32_32
constexpr u32 MotionNumberFormat = 7; // float

// VGT_SHADER_STAGES_EN configurations.
constexpr u32 StagesVertexPixel = 0;
// 0x45 sets bits 0, 2 and 6. In the fields that RefreshGraphicsStages tests, the local (bits 0-1)
// and hull (bit 2) stages are on, while export (bits 3-4) and geometry (bit 5) are off.
constexpr u32 StagesTessellation = 0x45;
// 0xB0 sets bits 4, 5 and 7, so the export field holds 2 and geometry is on, with local and hull
// off.
constexpr u32 StagesGeometry = 0xB0;

// Whether the depth-stencil attachment's contents matter to the draw.
bool DepthAttachmentUsed(const u32* r, bool has_depth, bool has_stencil) {
    const u32 control = r[Reg::DbDepthControl];
    const u32 override_bits = r[Reg::DbRenderOverride];
    const bool depth_test = has_depth && Bit(control, 1);
    // A depth test counts when its outcome can change the draw or when depth is written (bit 2).
    // Writes are looked at only with the test enabled, as depth is not written otherwise.
    if (depth_test) {
        const u32 func = Bits(control, 4, 3);
        bool effect = true;
        // A test that always passes changes nothing by itself; it matters only if bit 31 makes
        // passing samples lose their colour writes.
        if (func == vk_pipeline_key::CompareAlways) {
            effect = Bit(control, 31);
        } else if (Bit(control, 30)) {
            // With bit 30 set, failing samples write colour too, so pass and fail differ only if
            // bit 31 is also set. A compare of "never" then has a single outcome and again has no
            // effect.
            effect = func != CompareNever && Bit(control, 31);
        }
        if (effect || Bit(control, 2)) {
            return true;
        }
    }
    if (has_depth && Bit(control, 3)) {
        return true;
    }
    // Stencil counts if a face's compare can fail, or if a face has both a non-zero write mask and
    // a non-zero operation. The back-face fields are considered only when bit 7 enables them, so
    // stale values there do not keep the attachment in use.
    if (Bit(control, 0) && has_stencil) {
        const bool back_face = Bit(control, 7);
        const u32 ops = r[Reg::DbStencilControl];
        if (Bits(control, 8, 3) != vk_pipeline_key::CompareAlways ||
            (back_face && Bits(control, 20, 3) != vk_pipeline_key::CompareAlways) ||
            (Bits(r[Reg::DbStencilRefMask], 16, 8) != 0 && Bits(ops, 0, 12) != 0) ||
            (back_face && Bits(r[Reg::DbStencilRefMaskBf], 16, 8) != 0 &&
             Bits(ops, 12, 12) != 0)) {
            return true;
        }
    }
    // Even with no test or write, forced-valid depth (bit 29) keeps the attachment in use, but
    // only together with one of the three conditions that follow.
    if (has_depth && Bit(override_bits, 29) &&
        (Bit(r[Reg::DbRenderControl], 4) || Bit(override_bits, 27) ||
         Bits(override_bits, 19, 2) != 0)) {
        return true;
    }
    return has_stencil && Bit(override_bits, 28) && Bit(override_bits, 30);
}

// Packs the data format in bits 0-5, number format in 6-9, number conversion in 10-12 and export
// format from bit 13. With data 10, number 0, conversion 0 and export 4 the value is 0x800A,
// stored low byte first as 0x0A, 0x80, 0x00. The swizzle takes bytes 3-6, where SwizzledWriteMask
// reads it, and byte 7 stays zero because the key is compared bytewise.
std::array<u8, 8> DescribeColorBuffer(const AmdGpu::ColorBuffer& buffer, u32 export_format) {
    const AmdGpu::DataFormat format = buffer.GetDataFormat();
    const AmdGpu::NumberFormat number = buffer.GetNumberFormat();
    const auto data_bits = static_cast<u32>(AmdGpu::RemapDataFormat(format));
    const auto number_bits = static_cast<u32>(AmdGpu::RemapNumberFormat(number, format));
    const auto conversion = static_cast<u32>(
        AmdGpu::MapNumberConversion(number, format).value_or(AmdGpu::NumberConversion::None));
    const u32 fields = data_bits | number_bits << 6 | conversion << 10 | export_format << 13;
    const AmdGpu::CompMapping swizzle = AmdGpu::RemapSwizzle(format, buffer.Swizzle());
    return {static_cast<u8>(fields),      static_cast<u8>(fields >> 8),
            static_cast<u8>(fields >> 16), static_cast<u8>(swizzle.r),
            static_cast<u8>(swizzle.g),    static_cast<u8>(swizzle.b),
            static_cast<u8>(swizzle.a),    0};
}

// The target mask nibble of one attachment, each channel moved to where the
// attachment's swizzle stores it.
u32 SwizzledWriteMask(u32 channels, const std::array<u8, 8>& description) {
    u32 mask = 0;
    for (u32 c = 0; c < 4; ++c) {
        const u32 select = description[3 + c];
        // Selects 4 to 7 name a component, smaller ones a constant, for which the channel keeps
        // its own position. With selects 6, 5, 4, 7, a mask of 0b0001 becomes 0b0100: channel 0
        // moves to bit 2.
        const u32 to = select >= 4 ? select - 4 : c;
        mask |= (channels >> c & 1) << to;
    }
    return mask;
}

// Looks at the first character only, so "10" also switches on; an unset or empty variable is off.
bool SwitchOn(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

bool MotionSelectLog() {
    // The environment is read on the first call only; changing the variable later in the run has
    // no effect.
    static const bool on = SwitchOn("ZYRN_MOTION_SELECT_LOG");
    return on;
}

// Prints the selection decision once per vertex shader and buffer text.
void LogMotionSelection(const Shader::Info& vs, bool selected) {
    std::string buffers;
    for (const Shader::BufferResource& buffer : vs.buffers) {
        if (buffer.kind != Shader::BufferKind::Guest) {
            continue;
        }
        const AmdGpu::Buffer sharp = buffer.GetSharp(vs);
        const u64 records = sharp.num_records;
        // With a stride of 0 the record count is taken as the size in bytes.
        const u64 size = sharp.stride != 0 ? sharp.stride * records : records;
        buffers += fmt::format(" {}/{}", size, static_cast<u32>(sharp.stride));
    }
    static std::mutex mutex;
    static std::set<std::pair<u64, std::string>> logged;
    // The lock guards the set and also keeps the printed lines whole when several threads select
    // pipelines.
    const std::scoped_lock lock{mutex};
    if (logged.emplace(vs.pgm_hash, buffers).second) {
        std::printf("Motion select: vs %016llx %s, buffers (size/stride):%s\n",
                    static_cast<unsigned long long>(vs.pgm_hash), selected ? "ON " : "off",
                    buffers.c_str());
        std::fflush(stdout);
    }
}

KeyDeviceFeatures FeaturesOf(const Instance& instance) {
    return {
        .tessellation = instance.GetFeatures().tessellationShader == VK_TRUE,
        .geometry = instance.GetFeatures().geometryShader == VK_TRUE,
        .vertex_input_dynamic = instance.IsVertexInputDynamicStateSupported(),
        .nv_mixed_samples = instance.IsNvFramebufferMixedSamplesSupported(),
        .amd_mixed_samples = instance.IsAmdMixedAttachmentSamplesSupported(),
    };
}

} // namespace

u64 GraphicsPipelineKey::Hash() const {
    // Hashes the padding bytes as well, so two equal keys hash alike only because BeginGraphicsKey
    // clears the whole struct first.
    return XXH3_64bits(this, sizeof(*this));
}

KeyRegisterState BeginGraphicsKey(const AmdGpu::Regs& regs, GraphicsPipelineKey& key) {
    // This must come before any field is set. It also clears the padding, which field assignments
    // would not do, and gives disabled state the value zero, so that leftover register values do
    // not split otherwise equal keys.
    std::memset(static_cast<void*>(&key), 0, sizeof(key));
    const u32* r = regs.reg_array.data();
    const AmdGpu::DepthBuffer& depth = regs.depth_buffer;
    const bool has_depth = depth.z_read_base != 0 && Bits(depth.z_info, 0, 2) != 0;
    const bool has_stencil = depth.stencil_read_base != 0 && Bit(depth.stencil_info, 0);
    KeyRegisterState state{};
    state.depth_used = DepthAttachmentUsed(r, has_depth, has_stencil);
    if (state.depth_used) {
        // Bits 0-1 hold the depth format and bit 2 the presence of stencil. An unused attachment
        // leaves all three at zero, even if it is bound.
        key.depth_stencil = static_cast<u8>((depth.z_read_base != 0 ? Bits(depth.z_info, 0, 2) : 0) |
                                            (has_stencil ? 4u : 0u));
    }
    // Bit 3 follows the override register alone and can be set without any depth-stencil
    // attachment.
    if (!Bit(r[Reg::DbRenderOverride], 16)) {
        key.depth_stencil |= 8;
    }

    const u32 su_sc = r[Reg::PaSuScModeCntl];
    const u32 clip = r[Reg::PaClClipCntl];
    const u32 primitive = Bits(r[Reg::VgtPrimitiveType], 0, 5);
    const u32 polygon_mode = Bits(su_sc, 3, 2) != 0 ? Bits(su_sc, 5, 2) : PolygonFill;
    const bool depth_clip = !Bit(clip, 26) && !Bit(clip, 27);
    // Primitive type in bits 0-4, polygon mode in 5-6, then three flags in bits 7, 8 and 9.
    // Primitive 4 with fill mode 2 and only depth clipping on gives 4 + 64 + 512 = 0x244. Depth
    // clipping counts as on only if neither of its two disable bits is set.
    key.raster = static_cast<u16>(primitive | polygon_mode << 5 | u32{Bit(clip, 19)} << 7 |
                                  u32{Bit(su_sc, 19)} << 8 | u32{depth_clip} << 9);
    const u32 stages = r[Reg::VgtShaderStagesEn];
    // Zero unless the hull stage is on, so a stale patch size does not enter the key of an
    // untessellated draw.
    key.patch_control_points = Bit(stages, 2) ? Bits(r[Reg::VgtLsHsConfig], 8, 6) : 0;
    const u32 color_control = r[Reg::CbColorControl];
    key.rop3 = Bits(color_control, 16, 8);
    key.cb_shader_mask = r[Reg::CbShaderMask];
    // The register holds a base-2 logarithm: a field of 2 means 4 samples. Without a used depth
    // attachment both counts start at 1, and FinishColorAttachments may raise the first.
    const u8 samples = state.depth_used ? static_cast<u8>(1u << Bits(depth.z_info, 2, 2)) : 1;
    key.num_samples = samples;
    key.depth_samples = samples;

    state.color_output = Bits(color_control, 4, 3) != 0;
    // With colour off, RefreshGraphicsKey also skips FinishColorAttachments, so target
    // descriptions, blend controls and write masks all stay zero.
    if (!state.color_output) {
        return state;
    }
    const u32 target_mask = r[Reg::CbTargetMask];
    const u32 export_formats = r[Reg::SpiShaderColFormat];
    for (u32 n = 0; n < NumColorAttachments; ++n) {
        const AmdGpu::ColorBuffer& buffer = regs.color_buffers[n];
        // A target needs an address, a valid format and at least one channel in its mask nibble. A
        // slot failing any of these keeps its zero description and its clear bit in
        // `enabled_targets`.
        if (buffer.base_address == 0 || buffer.GetDataFormat() == AmdGpu::DataFormat::FormatInvalid ||
            Bits(target_mask, 4 * n, 4) == 0) {
            continue;
        }
        state.enabled_targets |= static_cast<u8>(1u << n);
        key.color_buffers[n] = DescribeColorBuffer(buffer, Bits(export_formats, 4 * n, 4));
    }
    const AmdGpu::ColorBuffer& last = regs.color_buffers[MotionTarget];
    // This is only the register half of the decision; RefreshGraphicsKey still has to find a
    // fitting vertex buffer or a global override. At least five of targets 0-6 must be enabled:
    // 0x1F qualifies, 0x0F does not. Slot 7 must be free because the motion target takes it, and
    // depth must be single-sampled to match that target's one sample.
    state.motion_candidate =
        Shader::MotionVectors::positions_address.load(std::memory_order_relaxed) != 0 &&
        std::popcount(static_cast<u32>(state.enabled_targets & 0x7F)) > 4 &&
        (last.GetDataFormat() == AmdGpu::DataFormat::FormatInvalid || last.base_address == 0) &&
        has_depth && Bits(depth.z_info, 2, 2) == 0 && !Bit(clip, 16) &&
        primitive != PrimRectList && stages == StagesVertexPixel;
    return state;
}

void SetColorOutputs(GraphicsPipelineKey& key, u8 output_mask) {
    key.mrt_mask = output_mask;
    // Counts up to the highest written output, gaps included: a mask of 0b101 gives 3 attachments,
    // with slot 1 unused.
    key.num_color_attachments = output_mask == 0 ? 0 : 32 - std::countl_zero(u32{output_mask});
}

void FinishColorAttachments(const AmdGpu::Regs& regs, const KeyRegisterState& state,
                            bool object_motion, const KeyDeviceFeatures& features,
                            GraphicsPipelineKey& key) {
    // Relies on BeginGraphicsKey for the descriptions and on SetColorOutputs for the mask and
    // count, so it has to run after both.
    const u32* r = regs.reg_array.data();
    const u32 target_mask = r[Reg::CbTargetMask];
    u32 first_samples = 0;
    bool samples_equal = true;
    for (u32 n = 0; n < key.num_color_attachments; ++n) {
        if (!Bit(state.enabled_targets, n)) {
            continue;
        }
        if (!Bit(key.mrt_mask, n)) {
            // The target is bound but the fragment shader does not write it. Its description is
            // dropped so that draws differing only in this target's format share a pipeline.
            key.color_buffers[n] = {};
            continue;
        }
        const AmdGpu::ColorBuffer& buffer = regs.color_buffers[n];
        const u32 blend = r[Reg::CbBlend0Control + n];
        // The control is stored only when blending is enabled and the buffer does not bypass it,
        // so zero stands for no blending.
        if (Bit(blend, 30) && !Bit(buffer.info, 16)) {
            key.blend_controls[n] = blend;
        }
        key.write_masks[n] = SwizzledWriteMask(Bits(target_mask, 4 * n, 4), key.color_buffers[n]);
        const auto samples = static_cast<u8>(1u << buffer.NumFragmentsLog2());
        key.color_samples[n] = samples;
        key.num_samples = std::max(key.num_samples, samples);
        // The first written target sets the reference count and the others are compared with it; 0
        // means none has been seen yet.
        samples_equal = samples_equal && (first_samples == 0 || first_samples == samples);
        first_samples = first_samples == 0 ? samples : first_samples;
    }
    // Done after the loop so that the motion target does not take part in the sample comparison.
    // The attachment count becomes 8 because the target sits in the last slot, leaving any
    // unwritten slots before it as gaps.
    if (object_motion) {
        key.mrt_mask |= 1u << MotionTarget;
        key.motion_target = 1;
        key.num_color_attachments = NumColorAttachments;
        auto& description = key.color_buffers[MotionTarget];
        // Data and number format replaced, the rest of the fields kept.
        const u32 fields = (u32{description[0]} | u32{description[1]} << 8) & ~0x3FFu;
        // On an empty slot this gives 14 + (7 << 6) = 0x1CE, stored as 0xCE and 0x01. The selects
        // 4 to 7 set below are the identity order.
        const u32 replaced = fields | MotionDataFormat | MotionNumberFormat << 6;
        description[0] = static_cast<u8>(replaced);
        description[1] = static_cast<u8>(replaced >> 8);
        description[3] = 4;
        description[4] = 5;
        description[5] = 6;
        description[6] = 7;
        key.write_masks[MotionTarget] = 0xF;
        key.color_samples[MotionTarget] = 1;
    }
    // No guest colour target was written, so the counts taken from depth stand.
    if (first_samples == 0) {
        return;
    }
    // An unused depth attachment cannot conflict with the colour sample count.
    const bool matches_depth = !state.depth_used || first_samples == key.depth_samples;
    if (samples_equal && (matches_depth || features.nv_mixed_samples || features.amd_mixed_samples)) {
        return;
    }
    // Here colour targets may also differ among themselves, so each keeps its own count and
    // `num_samples` stays the largest.
    if (features.amd_mixed_samples) {
        return;
    }
    // The device cannot mix these counts, so every slot falls back to the depth count. Depth at 4
    // samples with colour at 1 becomes 4 throughout; with depth unused and colours at 1 and 4, the
    // result is 1.
    key.num_samples = key.depth_samples;
    key.color_samples.fill(key.depth_samples);
}

bool StageConfigurationSupported(const AmdGpu::Regs& regs, const KeyDeviceFeatures& features) {
    const u32* r = regs.reg_array.data();
    const u32 stages = r[Reg::VgtShaderStagesEn];
    switch (stages) {
    case StagesVertexPixel:
        return true;
    case StagesTessellation:
        return features.tessellation;
    case StagesTessellationGeometry:
    case StagesGeometry:
        // This combination needs both device features, whereas the geometry-only one skips this
        // test.
        if (stages == StagesTessellationGeometry && !features.tessellation) {
            return false;
        }
        if (!features.geometry) {
            LOG_WARNING(Render_Vulkan, "Geometry shader stage unsupported, skipping");
            return false;
        }
        if (Bits(r[Reg::VgtGsMode], 21, 2) != 0 || r[Reg::VgtStrmoutConfig] != 0) {
            LOG_WARNING(Render_Vulkan, "Geometry shader features unsupported, skipping");
            return false;
        }
        return true;
    // Rejecting unknown values here is what lets the stage switch in RefreshGraphicsStages treat
    // its default case as geometry.
    default:
        LOG_WARNING(Render_Vulkan, "unimplemented shader stage {}", stages);
        return false;
    }
}

bool IsMotionPositionBuffer(const AmdGpu::Buffer& sharp) {
    constexpr u64 PositionStride = 16;
    constexpr u64 ExcludedSize = 864;
    constexpr u64 MaxSize = 16384;
    constexpr u64 LargeSize = 640;
    constexpr u64 SmallSize = 96;
    constexpr u64 SmallGranule = 48;
    std::array<u32, 4> words;
    std::memcpy(words.data(), &sharp, sizeof(words));
    // The top two bits of the fourth word must be zero for a buffer descriptor; 0x40 in the top
    // byte is the lowest value with either of them set.
    if ((words[3] >> 24) >= 0x40 || sharp.stride != PositionStride) {
        return false;
    }
    const u64 size = PositionStride * words[2];
    // Buffers of 40 records (640 bytes) up to 1024 records (16384 bytes) pass, except 54 records
    // (864 bytes). Below that, at least 6 records in multiples of 3 are needed: 6 records make 96
    // bytes and pass, 7 make 112 and fail.
    return size != ExcludedSize && size <= MaxSize &&
           (size >= LargeSize || (size >= SmallSize && size % SmallGranule == 0));
}

vk::Format VertexAttributeFormat(const AmdGpu::Buffer& sharp) {
    const auto data = static_cast<AmdGpu::DataFormat>(sharp.data_format);
    const auto number = static_cast<AmdGpu::NumberFormat>(sharp.num_format);
    // The number format is remapped against the original data format, not the remapped one.
    return LiverpoolToVK::SurfaceFormat(AmdGpu::RemapDataFormat(data),
                                        AmdGpu::RemapNumberFormat(number, data));
}

bool PipelineCache::RefreshGraphicsKey(PipelineSelection& sel) {
    const AmdGpu::Regs& regs = *sel.regs;
    // Has to come first, since it clears the key that the stage refresh then fills with hashes,
    // output mask and vertex formats.
    const KeyRegisterState state = BeginGraphicsKey(regs, sel.key);
    sel.object_motion = false;
    if (!state.color_output) {
        return RefreshGraphicsStages(sel);
    }
    if (!RefreshGraphicsStages(sel)) {
        return false;
    }
    const Shader::Info* vs = sel.infos[static_cast<u32>(SwStage::Vertex)];
    // The buffers can be examined only after a first stage pass, because the list comes from the
    // resolved vertex program.
    if (state.motion_candidate && vs != nullptr) {
        for (const Shader::BufferResource& buffer : vs->buffers) {
            if (buffer.kind == Shader::BufferKind::Guest &&
                IsMotionPositionBuffer(buffer.GetSharp(*vs))) {
                sel.object_motion = true;
                break;
            }
        }
        // Logged before the global override is applied, so the line shows what the buffer rule
        // alone decided.
        if (MotionSelectLog()) {
            LogMotionSelection(*vs, sel.object_motion);
        }
        sel.object_motion = sel.object_motion || ObjectMotionAll();
        // The stages are resolved again with `object_motion` now set. This replaces the infos,
        // modules and hashes of the first pass, so `vs` should not be relied on afterwards. The
        // second pass can also fail or leave a program pending.
        if (sel.object_motion && !RefreshGraphicsStages(sel)) {
            return false;
        }
    }
    // Runs after the last stage pass because each pass resets the mask and attachment count
    // through SetColorOutputs, which would erase the motion target's bit.
    FinishColorAttachments(regs, state, sel.object_motion, FeaturesOf(instance), sel.key);
    return true;
}

bool PipelineCache::RefreshGraphicsStages(PipelineSelection& sel) {
    const u32* r = sel.regs->reg_array.data();
    GraphicsPipelineKey& key = sel.key;
    // Everything from an earlier draw or pass is dropped first, so that an early return leaves no
    // module or info of another draw in the selection.
    sel.fetch_shader.reset();
    sel.pending = false;
    sel.infos.fill(nullptr);
    sel.modules.fill(vk::ShaderModule{});
    // The same object goes to GetProgram for every stage of the draw, so the order in which stages
    // are resolved below is part of the result and must stay fixed.
    Shader::Backend::Bindings bindings{};
    const u32 stages = r[Reg::VgtShaderStagesEn];

    // Resolves one stage into the slot of its software role. A false result means either that
    // there is no program (stage off, null address or no binary info) or that the program is not
    // ready; only the second sets `pending`, which is how callers tell them apart.
    const auto resolve = [&](HwStage hw, SwStage sw) {
        const auto slot = static_cast<u32>(sw);
        const u32 block = ProgramBlock(hw);
        // Fragment and vertex have no enable bits tested here, so for them the program address
        // alone decides.
        bool enabled = hw != HwStage::Compute;
        switch (hw) {
        case HwStage::Geometry:
            enabled = Bit(stages, 5);
            break;
        case HwStage::Export:
            enabled = Bits(stages, 3, 2) != 0;
            break;
        case HwStage::Hull:
            enabled = Bit(stages, 2);
            break;
        case HwStage::Local:
            enabled = Bits(stages, 0, 2) != 0;
            break;
        default:
            break;
        }
        // Cleared before any early return, so a stage without a program contributes zero to the
        // key.
        key.stage_hashes[slot] = 0;
        const u64 address = enabled ? ProgramAddress(r[block + PgmLoOffset], r[block + PgmHiOffset]) : 0;
        const auto* code = reinterpret_cast<const u32*>(address);
        const AmdGpu::BinaryInfo* binary = code ? AmdGpu::SearchBinaryInfo(code) : nullptr;
        if (binary == nullptr) {
            return false;
        }
        // User data is passed as a pointer into the register array, not as a copy, so the
        // registers must stay unchanged while the program is resolved.
        const Shader::ShaderParams params{&r[block + UserDataOffset],
                                          AmdGpu::ShaderCode(code, *binary),
                                          binary->ShaderHash()};
        auto [info, module, fetch, hash] = GetProgram(sel, hw, sw, params, bindings);
        key.stage_hashes[slot] = hash;
        sel.modules[slot] = module;
        sel.infos[slot] = info;
        if (info == nullptr) {
            sel.pending = true;
            return false;
        }
        // Assigned only when a stage has one, so resolving a later stage does not wipe the fetch
        // shader already found.
        if (fetch) {
            sel.fetch_shader = std::move(fetch);
        }
        return true;
    };

    // The result is ignored because a draw may have no fragment shader, as in depth-only passes;
    // only a pending one stops the refresh. It is resolved first in every configuration.
    resolve(HwStage::Fragment, SwStage::Fragment);
    if (sel.pending) {
        return false;
    }
    const Shader::Info* fs = sel.infos[static_cast<u32>(SwStage::Fragment)];
    // Without a fragment shader the mask is 0, which leaves the key with no colour attachments.
    SetColorOutputs(key, fs != nullptr ? fs->render_target_mask : 0);

    if (!StageConfigurationSupported(*sel.regs, FeaturesOf(instance))) {
        return false;
    }
    switch (stages) {
    case StagesVertexPixel:
        // A missing vertex program is not a failure here: its info stays null and
        // FillVertexFormats accepts that. The other configurations below return false if any of
        // their stages is missing.
        resolve(HwStage::Vertex, SwStage::Vertex);
        if (sel.pending) {
            return false;
        }
        break;
    case StagesTessellation:
        // With tessellation the hardware vertex stage runs the evaluation shader and the local
        // stage runs the API vertex shader, which is why slots follow the software role.
        if (!resolve(HwStage::Hull, SwStage::TessellationControl) ||
            !resolve(HwStage::Vertex, SwStage::TessellationEval) ||
            !resolve(HwStage::Local, SwStage::Vertex)) {
            return false;
        }
        break;
    case StagesTessellationGeometry:
        // With geometry behind it, the evaluation shader runs on the export stage instead of the
        // hardware vertex stage.
        if (!resolve(HwStage::Hull, SwStage::TessellationControl) ||
            !resolve(HwStage::Export, SwStage::TessellationEval) ||
            !resolve(HwStage::Local, SwStage::Vertex) ||
            !resolve(HwStage::Geometry, SwStage::Geometry)) {
            return false;
        }
        break;
    default: // geometry
        if (!resolve(HwStage::Export, SwStage::Vertex) ||
            !resolve(HwStage::Geometry, SwStage::Geometry)) {
            return false;
        }
        break;
    }
    return FillVertexFormats(sel);
}

bool PipelineCache::FillVertexFormats(PipelineSelection& sel) const {
    const Shader::Info* vs = sel.infos[static_cast<u32>(SwStage::Vertex)];
    // If the device sets vertex input dynamically, formats are left out of the key, so one
    // pipeline serves draws whose attribute formats differ.
    if (vs == nullptr || !sel.fetch_shader || instance.IsVertexInputDynamicStateSupported()) {
        return true;
    }
    const auto& attributes = sel.fetch_shader->attributes;
    // Exactly 32 attributes still fit. More would write past the end of `vertex_formats`, so the
    // refresh fails before the loop.
    if (attributes.size() > MaxVertexFormats) {
        static std::mutex mutex;
        static std::set<u64> warned;
        const std::scoped_lock lock{mutex};
        if (warned.insert(vs->pgm_hash).second) {
            LOG_WARNING(Render_Vulkan,
                        "Vertex shader {:#x} fetches {} attributes, more than the {} a pipeline "
                        "key holds: its draws are skipped",
                        vs->pgm_hash, attributes.size(), MaxVertexFormats);
        }
        return false;
    }
    // Formats are stored in the fetch shader's attribute order. Entries past the last attribute
    // keep the zero from BeginGraphicsKey, which is the undefined format.
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        sel.key.vertex_formats[i] =
            static_cast<u32>(VertexAttributeFormat(attributes[i].GetSharp(*vs)));
    }
    return true;
}

bool PipelineCache::RefreshComputeKey() {
    // Cleared before the early returns, so a failed refresh leaves a null info and a zero key
    // instead of the previous dispatch's program. Compute uses slot 0 directly and does not index
    // by its stage value.
    selection.infos[0] = nullptr;
    selection.modules[0] = vk::ShaderModule{};
    selection.fetch_shader.reset();
    compute_key.value = 0;
    if (liverpool == nullptr) {
        return false;
    }
    const auto& block = liverpool->CurrentComputeProgram().reg_array;
    const u64 address = ProgramAddress(block[ComputePgmLo], block[ComputePgmHi]);
    const auto* code = reinterpret_cast<const u32*>(address);
    const AmdGpu::BinaryInfo* binary = code ? AmdGpu::SearchBinaryInfo(code) : nullptr;
    if (binary == nullptr) {
        return false;
    }
    const Shader::ShaderParams params{&block[ComputeUserData],
                                      AmdGpu::ShaderCode(code, *binary),
                                      binary->ShaderHash()};
    // A dispatch has a single stage, so its bindings start fresh and are not carried further.
    Shader::Backend::Bindings bindings{};
    auto [info, module, fetch, hash] =
        GetProgram(selection, HwStage::Compute, SwStage::Compute, params, bindings);
    selection.infos[0] = info;
    selection.modules[0] = module;
    selection.fetch_shader = std::move(fetch);
    // The hash is stored even when the info is null, so the return value, not the key, tells
    // whether the program is ready.
    compute_key.value = hash;
    return info != nullptr;
}

} // namespace Vulkan
