/*
 * Records compute work that enlarges an image with EASU and, when asked, sharpens the result with
 * RCAS. Create must run first: it makes the sampler, the layouts, both pipelines and one entry in
 * image_sets per requested image, but the images themselves are made only when Render reaches an
 * entry marked for it. Render takes the entries in turn through next_image, so a result stays
 * untouched until the ring comes round again. It returns either the input view unchanged or the
 * view of an image this pass owns.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "common/assert.h"
#include "video_core/host_shaders/fsr_easu_comp.h"
#include "video_core/host_shaders/fsr_rcas_comp.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/host_passes/host_marker.h"
#include "video_core/renderer_vulkan/vk_check.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan::HostPasses {

// Global state that Render writes on each call: fsr_applied tells whether the last call recorded
// any passes or handed its input back.
DebugState DebugStateInstance;

namespace {

// Used for both the images and their views. The images are created without the mutable-format
// flag, so the two must agree.
constexpr vk::Format ImageFormat = vk::Format::eR16G16B16A16Sfloat;
constexpr u32 TileSize = 16; // pixels per workgroup side
// One mip level and one layer, which is all that CreateImages gives an image; barriers and views
// both use it.
constexpr vk::ImageSubresourceRange ColorLevel0{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

// The push-constant block of both shaders; floats travel as their bits.
struct Constants {
    // For EASU this holds the scale and offset from output to input pixels. For RCAS only the
    // first two words are filled, with the sharpness as a float and as packed halves.
    std::array<u32, 4> const0{};
    std::array<u32, 4> const1{};
    std::array<u32, 4> const2{};
    std::array<u32, 4> const3{};
    // Only the first word is set, to 1 when the shader is to square its result.
    std::array<u32, 4> sample{};
};
// Five blocks of 16 bytes. The pipeline layout's push range takes its size from this struct, and
// 80 stays within the 128 bytes every Vulkan device must offer.
static_assert(sizeof(Constants) == 80);

u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

// The half nearest `value` toward zero; beyond the largest finite half it
// saturates there, as the sharpness must stay usable.
u16 HalfTowardZero(f32 value) {
    // Works on the bits directly: the sign moves from bit 31 to bit 15, and the 8-bit exponent and
    // 23-bit mantissa are cut down to 5 and 10 bits.
    const u32 bits = std::bit_cast<u32>(value);
    const u16 sign = static_cast<u16>((bits >> 16) & 0x8000);
    const s32 exponent = static_cast<s32>((bits >> 23) & 0xff);
    const u32 mantissa = bits & 0x7fffff;
    // A NaN stays a NaN, as the quiet one with the same sign.
    if (exponent == 0xff && mantissa != 0) {
        return sign | 0x7e00;
    }
    // Changes the exponent's bias from 127 to 15. For 0.5 the exponent 126 becomes 14, and 14 <<
    // 10 gives 0x3800.
    const s32 half_exponent = exponent - 127 + 15;
    // Catches infinity as well, whose exponent 255 becomes 143. 0x7bff is 65504, the largest
    // finite half.
    if (half_exponent >= 0x1f) {
        return sign | 0x7bff;
    }
    // Too small for a normal half, so the implicit leading one is made explicit and shifted into
    // the mantissa. 2^-15 has half_exponent 0 and shift 14, which gives 0x200, or 512 steps of
    // 2^-24. From a shift of 24 on no bit would be left, and the early result also avoids shifting
    // by 32 or more, which is undefined.
    if (half_exponent <= 0) {
        const s32 shift = 14 - half_exponent;
        return shift >= 24 ? sign : static_cast<u16>(sign | ((mantissa | 0x800000) >> shift));
    }
    return static_cast<u16>(sign | (half_exponent << 10) | (mantissa >> 13));
}

// The upsampling constants with the whole input as the viewport; every
// operation rounds to binary32 in the order written.
Constants EasuConstants(vk::Extent2D input, vk::Extent2D output, bool square) {
    const f32 iw = static_cast<f32>(input.width);
    const f32 ih = static_cast<f32>(input.height);
    // Multiplying by a rounded reciprocal can differ in the last bit from dividing directly, so
    // merging these steps would change the constants.
    const f32 rcp_ow = 1.0f / static_cast<f32>(output.width);
    const f32 rcp_oh = 1.0f / static_cast<f32>(output.height);
    const f32 rcp_iw = 1.0f / iw;
    const f32 rcp_ih = 1.0f / ih;
    const f32 half_iw = 0.5f * iw;
    const f32 half_ih = 0.5f * ih;
    const f32 scale_x = iw * rcp_ow;
    const f32 scale_y = ih * rcp_oh;
    const f32 offset_x = half_iw * rcp_ow;
    const f32 offset_y = half_ih * rcp_oh;
    Constants c;
    // Maps an output pixel's index to a position in the input, centre to centre. From 1280 to 1920
    // wide the scale is about 0.667 and the offset 0.333 - 0.5 = -0.167, which is where output
    // pixel 0 lands.
    c.const0 = {Bits(scale_x), Bits(scale_y), Bits(offset_x - 0.5f), Bits(offset_y - 0.5f)};
    // The remaining constants are steps of whole input texels in normalized coordinates; at 1280
    // wide one step is 1/1280.
    c.const1 = {Bits(rcp_iw), Bits(rcp_ih), Bits(rcp_iw), Bits(-rcp_ih)};
    c.const2 = {Bits(-rcp_iw), Bits(2.0f * rcp_ih), Bits(rcp_iw), Bits(2.0f * rcp_ih)};
    c.const3 = {Bits(0.0f * rcp_iw), Bits(4.0f * rcp_ih), 0, 0};
    c.sample[0] = square ? 1 : 0;
    return c;
}

// Each stop halves the sharpness: 0 stops give 1.0, 1 gives 0.5 and 2 give 0.25. The value is sent
// as a float and also as the same half in both parts of a word, so 0.5 is packed as 0x38003800.
Constants RcasConstants(f32 stops, bool square) {
    const f32 sharpness = std::exp2(-stops);
    const u32 half = HalfTowardZero(sharpness);
    Constants c;
    c.const0[0] = Bits(sharpness);
    c.const0[1] = half | (half << 16);
    c.sample[0] = square ? 1 : 0;
    return c;
}

// Both queue families are ignored, so this only orders access and changes the layout; it does not
// move an image between queues.
vk::ImageMemoryBarrier2 Barrier(vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                                vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                                vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
    return vk::ImageMemoryBarrier2{src_stage,
                                   src_access,
                                   dst_stage,
                                   dst_access,
                                   from,
                                   to,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   image,
                                   ColorLevel0};
}

void RecordBarriers(vk::CommandBuffer cmd, vk::ArrayProxy<const vk::ImageMemoryBarrier2> barriers) {
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
}

vk::UniquePipeline CreateComputePipeline(vk::Device device, vk::PipelineLayout layout,
                                         vk::ShaderModule module, const char* action) {
    const vk::ComputePipelineCreateInfo info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout};
    return Check(device.createComputePipelineUnique(nullptr, info), action);
}

} // namespace

// The cast turns negative values into very large ones, so a single comparison rejects both ends:
// -1 becomes 4294967295. Anything outside 0 to 100 falls back to half a stop. Inside the range
// more strength means fewer stops: 0 gives 2.0, 75 gives 0.5 and 100 gives 0.0, the sharpest.
f32 FsrPass::Settings::RcasStopsFromStrength(s32 rcas_strength) {
    if (static_cast<u32>(rcas_strength) > 100) {
        return 0.5f;
    }
    return 2.0f * (1.0f - static_cast<f32>(rcas_strength) / 100.0f);
}

// Only ties both images to the device and allocator; CreateImages does the real creation. The
// index serves to tell the images apart in their debug names.
FsrPass::Img::Img(u8 index_, vk::Device device, MemoryAllocator* allocator)
    : index{index_}, intermediary_image{device, allocator}, output_image{device, allocator} {}

void FsrPass::Create(vk::Device device_, MemoryAllocator* allocator, u32 image_count_) {
    device = device_;
    image_count = image_count_;

    const vk::SamplerCreateInfo sampler_info{{},
                                             vk::Filter::eLinear,
                                             vk::Filter::eLinear,
                                             vk::SamplerMipmapMode::eNearest,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             0.0f,
                                             false,
                                             1.0f,
                                             false,
                                             vk::CompareOp::eNever,
                                             -1000.0f,
                                             1000.0f,
                                             vk::BorderColor::eFloatTransparentBlack,
                                             false};
    upscaling_sampler = Check(device.createSamplerUnique(sampler_info), "create upscaling sampler");

    // The layout takes a pointer to this handle, which need only last for the creation call. The
    // sampler itself must outlive use of the layout, so it is kept in a member.
    const vk::Sampler immutable = *upscaling_sampler;
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eSampler, 1,
                                       vk::ShaderStageFlagBits::eCompute, &immutable},
    };
    // The push-descriptor flag lets Render write its bindings straight into the command buffer, so
    // there is no descriptor pool to manage. Without it pushDescriptorSetKHR may not be used with
    // this layout.
    descriptor_set_layout =
        Check(device.createDescriptorSetLayoutUnique(
                  {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}),
              "create fsr descriptor set layout");

    const vk::ShaderModule easu_module = CompileSPV(fsr_easu_comp, device);
    SetObjectName(device, easu_module, "fsr.comp [EASU]");
    const vk::ShaderModule rcas_module = CompileSPV(fsr_rcas_comp, device);
    SetObjectName(device, rcas_module, "fsr.comp [RCAS]");
    ASSERT(easu_module && rcas_module);

    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, sizeof(Constants)};
    const vk::DescriptorSetLayout set_layout = *descriptor_set_layout;
    // One layout serves both pipelines, so they must agree on the three bindings and the
    // push-constant block.
    pipeline_layout = Check(device.createPipelineLayoutUnique({{}, set_layout, push_range}),
                            "fsp pipeline layout");
    SetObjectName(device, *pipeline_layout, "fsr pipeline layout");

    easu_pipeline =
        CreateComputePipeline(device, *pipeline_layout, easu_module, "fsp easu compute pipelines");
    SetObjectName(device, *easu_pipeline, "fsr easu pipeline");
    rcas_pipeline =
        CreateComputePipeline(device, *pipeline_layout, rcas_module, "fsp rcas compute pipelines");
    SetObjectName(device, *rcas_pipeline, "fsr rcas pipeline");

    // Vulkan allows a module to be destroyed once the pipelines made from it exist.
    device.destroyShaderModule(easu_module);
    device.destroyShaderModule(rcas_module);

    image_sets.clear();
    image_sets.reserve(image_count);
    for (u32 i = 0; i < image_count; ++i) {
        image_sets.emplace_back(static_cast<u8>(i), device, allocator);
    }
}

vk::ImageView FsrPass::Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                              vk::Extent2D new_output_size, Settings settings, bool hdr) {
    const s32 in_w = static_cast<s32>(input_size.width);
    const s32 in_h = static_cast<s32>(input_size.height);
    const s32 out_w = static_cast<s32>(new_output_size.width);
    const s32 out_h = static_cast<s32>(new_output_size.height);
    // Both axes must grow: 1280x720 to 1920x720 does not count and returns the input. Equal sizes
    // are processed only for sharpening, and EASU still runs then, at a scale of 1, to fill the
    // intermediary image that RCAS reads.
    const bool upscales = out_w > in_w && out_h > in_h && settings.upscale_enabled;
    const bool sharpens_only = out_w == in_w && out_h == in_h && settings.rcas_enabled;
    if (!upscales && !sharpens_only) {
        DebugStateInstance.fsr_applied = false;
        return input;
    }
    DebugStateInstance.fsr_applied = true;

    // Only marks the entries as stale. Each is rebuilt when its turn comes, so a resize does not
    // touch images that earlier frames may still be using.
    if (new_output_size.width != output_size.width ||
        new_output_size.height != output_size.height) {
        ResizeAndInvalidate(new_output_size.width, new_output_size.height);
    }
    // With three entries the calls use 0, 1, 2, then 0 again. Calls that returned early above do
    // not advance the ring.
    Img& img = image_sets[next_image];
    next_image = next_image + 1 == image_sets.size() ? 0 : next_image + 1;
    if (img.needs_recreate) {
        CreateImages(img);
    }

    const HostMarker marker{cmd, "Host/FSR"};
    // Rounds up so that a partial tile still gets a workgroup: 1080 rows need 68 groups, where
    // plain division gives 67 and would leave the last 8 rows unwritten.
    const u32 groups_x = (output_size.width + TileSize - 1) / TileSize;
    const u32 groups_y = (output_size.height + TileSize - 1) / TileSize;
    const vk::Image output = img.output_image.Handle();
    const vk::Image intermediary = img.intermediary_image.Handle();
    constexpr auto Compute = vk::PipelineStageFlagBits2::eComputeShader;

    // The image EASU writes: the final output when it runs alone, otherwise the intermediary.
    // Starting from the undefined layout drops the old contents, which is fine as the pass
    // overwrites the whole image.
    const vk::Image first_target = settings.rcas_enabled ? intermediary : output;
    RecordBarriers(
        cmd, Barrier(first_target, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral, Compute,
                     vk::AccessFlagBits2::eShaderRead, Compute, vk::AccessFlagBits2::eShaderWrite));

    // Binding 2 is immutable in the layout; the write names the same sampler.
    const auto push_images = [&](vk::ImageView source, vk::ImageView target) {
        // The input is expected in this layout when the commands run; Render records no barrier
        // for it.
        const vk::DescriptorImageInfo source_info{
            {}, source, vk::ImageLayout::eShaderReadOnlyOptimal};
        const vk::DescriptorImageInfo target_info{{}, target, vk::ImageLayout::eGeneral};
        const vk::DescriptorImageInfo sampler_info{
            *upscaling_sampler, {}, vk::ImageLayout::eUndefined};
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, vk::DescriptorType::eSampledImage, source_info},
            vk::WriteDescriptorSet{{}, 1, 0, vk::DescriptorType::eStorageImage, target_info},
            vk::WriteDescriptorSet{{}, 2, 0, vk::DescriptorType::eSampler, sampler_info},
        };
        // The bindings are recorded with the commands, so the second pass can push its own without
        // changing what the first dispatch sees.
        cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0, writes);
    };
    const auto push_constants = [&](const Constants& constants) {
        cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(constants),
                          &constants);
    };

    // EASU squares only when it is the last pass.
    const Constants easu = EasuConstants(input_size, output_size, hdr && !settings.rcas_enabled);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *easu_pipeline);
    push_images(input,
                settings.rcas_enabled ? *img.intermediary_image_view : *img.output_image_view);
    push_constants(easu);
    cmd.dispatch(groups_x, groups_y, 1);

    if (settings.rcas_enabled) {
        // RCAS must not sample the intermediary before EASU's writes are finished and visible. The
        // output gets its first transition here, because with RCAS enabled the barrier at the
        // start covered only the intermediary.
        const std::array handoff{
            Barrier(intermediary, vk::ImageLayout::eGeneral,
                    vk::ImageLayout::eShaderReadOnlyOptimal, Compute,
                    vk::AccessFlagBits2::eShaderStorageWrite, Compute,
                    vk::AccessFlagBits2::eShaderRead),
            Barrier(output, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                    vk::PipelineStageFlagBits2::eTopOfPipe, vk::AccessFlagBits2::eNone, Compute,
                    vk::AccessFlagBits2::eShaderStorageWrite),
        };
        RecordBarriers(cmd, handoff);
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *rcas_pipeline);
        // Both images have the output size, so the group counts from the first pass still hold.
        // The squaring for HDR, held back from EASU, is requested here.
        push_images(*img.intermediary_image_view, *img.output_image_view);
        push_constants(RcasConstants(settings.rcas_stops, hdr));
        cmd.dispatch(groups_x, groups_y, 1);
    }

    // Whichever pass ran last left the output in the general layout. Later shader reads at any
    // stage are covered by this barrier; another use, such as a transfer, needs one of its own.
    RecordBarriers(
        cmd, Barrier(output, vk::ImageLayout::eGeneral, vk::ImageLayout::eShaderReadOnlyOptimal,
                     Compute, vk::AccessFlagBits2::eShaderStorageWrite,
                     vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead));
    // The pass keeps ownership of the view, which stays valid until this entry is recreated.
    return *img.output_image_view;
}

// Takes the new size at once but frees nothing; Render calls CreateImages for a marked entry when
// it next picks it.
void FsrPass::ResizeAndInvalidate(u32 width, u32 height) {
    output_size = vk::Extent2D{width, height};
    for (u32 i = 0; i < image_count; ++i) {
        image_sets[i].needs_recreate = true;
    }
}

void FsrPass::CreateImages(Img& img) const {
    img.needs_recreate = false;
    // Views go before the images they refer to. Nothing here waits for the GPU, so work recorded
    // with this entry must have finished by now.
    img.intermediary_image_view.reset();
    img.output_image_view.reset();
    img.intermediary_image.Destroy();
    img.output_image.Destroy();

    // The two images differ only in usage. They start in the undefined layout, which is also what
    // Render's first barrier on each assumes.
    const auto image_info = [this](vk::ImageUsageFlags usage) {
        return vk::ImageCreateInfo{{},
                                   vk::ImageType::e2D,
                                   ImageFormat,
                                   vk::Extent3D{output_size.width, output_size.height, 1},
                                   1,
                                   1,
                                   vk::SampleCountFlagBits::e1,
                                   vk::ImageTiling::eOptimal,
                                   usage,
                                   vk::SharingMode::eExclusive,
                                   {},
                                   vk::ImageLayout::eUndefined};
    };
    using Usage = vk::ImageUsageFlagBits;
    // Storage is for EASU's writes and sampled for RCAS's reads.
    img.intermediary_image.Create(image_info(Usage::eSampled | Usage::eStorage));
    ASSERT_MSG(img.intermediary_image.Handle(), "No memory for the FSR images");
    SetObjectName(device, img.intermediary_image.Handle(), "FSR Intermediary Image #{}", img.index);
    // Beyond what the passes need, the output may also be copied from and drawn onto by whoever
    // receives it.
    img.output_image.Create(image_info(Usage::eTransferSrc | Usage::eSampled | Usage::eStorage |
                                       Usage::eColorAttachment));
    ASSERT_MSG(img.output_image.Handle(), "No memory for the FSR images");
    SetObjectName(device, img.output_image.Handle(), "FSR Output Image #{}", img.index);

    const auto view_info = [](vk::Image image) {
        return vk::ImageViewCreateInfo{{},          image, vk::ImageViewType::e2D,
                                       ImageFormat, {},    ColorLevel0};
    };
    img.intermediary_image_view =
        Check(device.createImageViewUnique(view_info(img.intermediary_image.Handle())),
              "create fsr intermediary image view");
    SetObjectName(device, *img.intermediary_image_view, "FSR Intermediary ImageView #{}",
                  img.index);
    img.output_image_view =
        Check(device.createImageViewUnique(view_info(img.output_image.Handle())),
              "create fsr output image view");
    SetObjectName(device, *img.output_image_view, "FSR Output ImageView #{}", img.index);
}

} // namespace Vulkan::HostPasses
