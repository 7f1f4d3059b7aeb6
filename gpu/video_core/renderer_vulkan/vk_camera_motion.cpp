/*
 * Takes camera matrices from constant blocks in guest memory and keeps those of the current and
 * the previous frame, so that compute passes can relate this frame to the last one. OnConstants
 * accepts a frame's first fitting block and shifts the cameras. RecordMotion and Overlay turn both
 * cameras into push constants and dispatch with the depth image bound. OnDisplayPass ends the
 * frame by running the optional overlay and resetting the per-frame state. A block must therefore
 * arrive before the passes that use it, and a frame without one breaks the history.
 */
#include "video_core/renderer_vulkan/vk_camera_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/assert.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "video_core/host_shaders/camera_motion_comp.h"
#include "video_core/host_shaders/camera_motion_overlay_comp.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_pass_marking.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {
namespace vk_camera_motion {

// Floats of the camera block.
constexpr u32 FarIndex = 0;
constexpr u32 InverseFarIndex = 1;
constexpr u32 WidthIndex = 4;
constexpr u32 HeightIndex = 5;
// ReadRows takes twelve floats from each matrix offset, so the view covers floats 8 to 19 and the
// inverse view, the furthest read, ends at float 191. ConstantBlockBytes has to span at least
// these 768 bytes.
constexpr u32 ViewIndex = 8;
constexpr u32 ProjectionIndex = 52; // a row-major 4x4 matrix
constexpr u32 InverseViewIndex = 180;
constexpr float InverseFarTolerance = 0.001f;

constexpr u32 GroupSize = 8;
constexpr vk::ShaderStageFlagBits Compute = vk::ShaderStageFlagBits::eCompute;
constexpr vk::ImageLayout General = vk::ImageLayout::eGeneral;

// Overlay view modes by mask bit, the first set one winning.
constexpr std::array<u32, 4> OverlayModeBits{20, 21, 22, 23};

// Runs of the overlay that reached the GPU, and whether a skip was told.
// Draw thread only.
u32 overlay_runs = 0;
bool overlay_skip_reported = false;

// Rounds up so that a partial tile at the right or bottom edge is still dispatched: 1080 pixels
// need 135 groups, 1081 need 136.
u32 Groups(u32 pixels) {
    return (pixels + GroupSize - 1) / GroupSize;
}

// A render size from the block, in u32 range whatever the float holds.
u32 Truncated(float value) {
    // The limit is compared as a double because a float cannot hold 4294967295 and would round it
    // up to 4294967296, outside u32. An infinite size ends at the limit; NaN has to be rejected
    // before the call, as OnConstants does.
    return static_cast<u32>(std::min<double>(value, 4294967295.0));
}

std::array<Float4, 3> ReadRows(const float* block, u32 first) {
    std::array<Float4, 3> rows;
    std::memcpy(rows.data(), block + first, sizeof(rows));
    return rows;
}

// The position in types becomes the binding number, which the descriptor writes must repeat, and
// at most four types fit the array. Push descriptors are recorded into the command buffer, so no
// descriptor pool or set has to outlive a dispatch.
vk::UniqueDescriptorSetLayout CreateSetLayout(vk::Device device,
                                              std::span<const vk::DescriptorType> types) {
    std::array<vk::DescriptorSetLayoutBinding, 4> bindings{};
    for (u32 i = 0; i < types.size(); ++i) {
        bindings[i] = {i, types[i], 1, Compute};
    }
    auto [result, layout] = device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR,
         static_cast<u32>(types.size()), bindings.data()});
    Check(result);
    return std::move(layout);
}

vk::UniquePipelineLayout CreatePipelineLayout(vk::Device device, vk::DescriptorSetLayout set) {
    const vk::PushConstantRange range{Compute, 0, sizeof(CameraMotionConstants)};
    auto [result, layout] = device.createPipelineLayoutUnique({{}, set, range});
    Check(result);
    return std::move(layout);
}

vk::UniquePipeline CreatePipeline(vk::Device device, vk::PipelineLayout layout,
                                  std::span<const u32> code) {
    const vk::UniqueShaderModule module{CompileSPV(code, device), device};
    auto [result, pipeline] = device.createComputePipelineUnique(
        nullptr, vk::ComputePipelineCreateInfo{{}, {{}, Compute, *module, "main"}, layout});
    Check(result);
    return std::move(pipeline);
}

vk::UniqueImageView CreateView(vk::Device device, vk::Image image, vk::Format format,
                               vk::ImageAspectFlags aspect) {
    auto [result, view] = device.createImageViewUnique(
        {{}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}});
    Check(result);
    return std::move(view);
}

bool SingleSampled(const VideoCore::Image& image) {
    return image.backing->image.CreateInfo().samples == vk::SampleCountFlagBits::e1;
}

void PrintOverlayState(const CameraMotion& motion, const std::array<Float4, 3>& reproject,
                       const VideoCore::Image& depth, const VideoCore::Image& frame) {
    const Float4& p = motion.current_camera.proj;
    const Float4& q = motion.previous_camera.proj;
    const auto& v = motion.current_camera.view;
    const auto& r = reproject;
    std::printf("Camera motion: proj %g %g %g %g prev %g %g %g %g\n"
                "  view  %8.4f %8.4f %8.4f %9.3f | %8.4f %8.4f %8.4f %9.3f | %8.4f %8.4f %8.4f "
                "%9.3f\n"
                "  reproj %8.4f %8.4f %8.4f %9.4f | %8.4f %8.4f %8.4f %9.4f | %8.4f %8.4f %8.4f "
                "%9.4f\n"
                "  depth %s %ux%u, frame %ux%u\n",
                p[0], p[1], p[2], p[3], q[0], q[1], q[2], q[3], v[0][0], v[0][1], v[0][2],
                v[0][3], v[1][0], v[1][1], v[1][2], v[1][3], v[2][0], v[2][1], v[2][2], v[2][3],
                r[0][0], r[0][1], r[0][2], r[0][3], r[1][0], r[1][1], r[1][2], r[1][3], r[2][0],
                r[2][1], r[2][2], r[2][3], FormatName(depth.info.pixel_format).c_str(),
                depth.info.size.width, depth.info.size.height, frame.info.size.width,
                frame.info.size.height);
    std::fflush(stdout);
}

} // namespace vk_camera_motion

using namespace vk_camera_motion;

// Maps bits 20 to 23 to modes 1 to 4, with 0 for none set. A mask of 0x600000 has bits 21 and 22
// set and yields mode 2.
u32 OverlayViewMode(u64 mask) {
    for (u32 i = 0; i < OverlayModeBits.size(); ++i) {
        if ((mask >> OverlayModeBits[i]) & 1) {
            return i + 1;
        }
    }
    return 0;
}

CameraMotion::CameraMotion(const Instance& instance_, Scheduler& scheduler_,
                           VideoCore::TextureCache& texture_cache_, Runtime& runtime_)
    : instance{instance_}, scheduler{scheduler_}, texture_cache{texture_cache_},
      runtime{runtime_} {
    const char* debug = std::getenv("ZYRN_DEBUG_MOTION");
    // Only the first character counts, so "10" also turns the overlay on. The upscaler name below
    // is compared as a whole, and leaving that variable unset keeps motion generation on.
    debug_overlay = debug != nullptr && debug[0] == '1';
    const char* upscaler = std::getenv("ZYRN_UPSCALER");
    motion_generation = upscaler == nullptr || std::strcmp(upscaler, "none") != 0;
    if (motion_generation) {
        CreateMotionPipeline();
    }
    if (debug_overlay) {
        CreateOverlay();
        std::printf("GPU: camera motion debug overlay on\n");
        std::fflush(stdout);
    }
}

CameraMotion::~CameraMotion() {
    overlay_frames = {};
    overlay_pipeline.reset();
    overlay_pipeline_layout.reset();
    overlay_set_layout.reset();
    motion_pipeline.reset();
    motion_pipeline_layout.reset();
    motion_set_layout.reset();
}

void CameraMotion::CreateMotionPipeline() {
    const vk::Device device = instance.GetDevice();
    // The order fixes bindings 0 to 2 as depth, motion output and object motion, as the writes in
    // RecordMotion expect.
    constexpr std::array types{vk::DescriptorType::eSampledImage,
                               vk::DescriptorType::eStorageImage,
                               vk::DescriptorType::eSampledImage};
    motion_set_layout = CreateSetLayout(device, types);
    motion_pipeline_layout = CreatePipelineLayout(device, *motion_set_layout);
    motion_pipeline = CreatePipeline(device, *motion_pipeline_layout, camera_motion_comp);
}

void CameraMotion::CreateOverlay() {
    const vk::Device device = instance.GetDevice();
    // Bindings 0 to 3 are depth, frame, the buffer of the last run and the buffer of this run, in
    // the order of the writes in Overlay.
    constexpr std::array types{vk::DescriptorType::eSampledImage,
                               vk::DescriptorType::eStorageImage,
                               vk::DescriptorType::eStorageBuffer,
                               vk::DescriptorType::eStorageBuffer};
    overlay_set_layout = CreateSetLayout(device, types);
    overlay_pipeline_layout = CreatePipelineLayout(device, *overlay_set_layout);
    overlay_pipeline = CreatePipeline(device, *overlay_pipeline_layout, camera_motion_overlay_comp);
    for (std::optional<VideoCore::Buffer>& frame : overlay_frames) {
        frame.emplace(instance, 0, OverlayFrameBytes, VideoCore::MemoryType::DeviceLocal, "");
    }
    // Black before the first run, which reads the other buffer in modes 3 and 4.
    scheduler.Record([first = overlay_frames[0]->Handle(),
                      second = overlay_frames[1]->Handle()](vk::CommandBuffer cmdbuf) {
        cmdbuf.fillBuffer(first, 0, VK_WHOLE_SIZE, 0);
        cmdbuf.fillBuffer(second, 0, VK_WHOLE_SIZE, 0);
        // Orders the fills before the first dispatch; without it the overlay could read the
        // buffers before they are cleared or have its output wiped by a late fill.
        const vk::MemoryBarrier2 filled{
            vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eComputeShader,
            vk::AccessFlagBits2::eShaderStorageRead | vk::AccessFlagBits2::eShaderStorageWrite};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, filled});
    });
}

// The address is read directly as a host pointer, hence the range check before the first access. A
// block that fails a test leaves constants_seen false, so a later candidate of the same frame can
// still be taken.
void CameraMotion::OnConstants(u64 address) {
    // Only the frame's first block counts: once it is in, the rest of the
    // frame's candidates cost no memory lookup.
    if (constants_seen || Common::Singleton<Core::MemoryManager>::Instance()->ClampRangeSize(
                              address, ConstantBlockBytes) != ConstantBlockBytes) {
        return;
    }
    const auto* const block = reinterpret_cast<const float*>(address);
    std::array<float, 6> head;
    std::memcpy(head.data(), block, sizeof(head));
    // Written so that a NaN fails each test.
    if (head[FarIndex] != FarPlane || !(head[WidthIndex] >= MinRenderSize) ||
        !(head[HeightIndex] >= MinRenderSize) ||
        !(std::abs(FarPlane * head[InverseFarIndex] - 1.0f) <= InverseFarTolerance)) {
        return;
    }
    // The old camera and its validity have to move to the previous slot before the new block
    // overwrites them.
    previous_camera = current_camera;
    history_valid[Previous] = history_valid[Current];
    current_camera.view = ReadRows(block, ViewIndex);
    current_camera.inverse_view = ReadRows(block, InverseViewIndex);
    const std::array<Float4, 3> projection = ReadRows(block, ProjectionIndex);
    // Keeps the two diagonal scales and the third row's depth scale and offset. VerticalFov
    // divides by entry 1, and Near works from entries 2 and 3.
    current_camera.proj = {projection[0][0], projection[1][1], projection[2][2], projection[2][3]};
    history_valid[Current] = current_camera.proj[1] != 0.0f && current_camera.proj[0] != 0.0f;

    const RenderSize size{Truncated(head[WidthIndex]), Truncated(head[HeightIndex])};
    if (size != logged_render_size) {
        std::printf("Camera motion: scene render size %ux%u\n", size.width, size.height);
        std::fflush(stdout);
        logged_render_size = size;
    }
    constants_seen = true;
}

// The overlay comes first because it still needs depth_image, which is reset below. After a frame
// N without a block both validity flags drop, so a block in frame N + 1 gives a valid current
// camera but no valid previous one, and the history is complete again only with the block of frame
// N + 2.
void CameraMotion::OnDisplayPass(Common::SlotId frame) {
    if (debug_overlay && frame && Ready()) {
        Overlay(frame);
    }
    if (!constants_seen) {
        history_valid = {};
    }
    constants_seen = false;
    depth_image = {};
}

// Multiplies the previous view by the current inverse view, which leads from current view space
// through world space to previous view space. Both are affine with an implied last row of 0 0 0 1,
// hence the extra a[i][3] in the last column. With unit rotations, a previous x offset of 5 and a
// current inverse offset of -3 give 5 + 1 * -3 = 2; an unmoved camera gives the identity.
std::array<Float4, 3> CameraMotion::Reprojection() const {
    const auto& a = previous_camera.view;
    const auto& b = current_camera.inverse_view;
    std::array<Float4, 3> reproject;
    for (u32 i = 0; i < 3; ++i) {
        for (u32 j = 0; j < 3; ++j) {
            reproject[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
        reproject[i][3] = a[i][3] + a[i][0] * b[0][3] + a[i][1] * b[1][3] + a[i][2] * b[2][3];
    }
    return reproject;
}

// The mode means different things to the two pipelines: RecordMotion passes 1 when object motion
// is ready, Overlay passes its view mode from 0 to 4.
CameraMotionConstants CameraMotion::Constants(u32 width, u32 height, u32 mode) const {
    return {
        .reproject = Reprojection(),
        .proj = current_camera.proj,
        .prev_proj = previous_camera.proj,
        .size = {static_cast<float>(width), static_cast<float>(height)},
        .jitter = jitter,
        .previous_jitter = previous_jitter,
        .mode = mode,
    };
}

// Records no transitions of its own for depth and motion, so the caller has to have both in the
// general layout. The width and height are the area to cover, in pixels.
void CameraMotion::RecordMotion(vk::CommandBuffer cmdbuf, vk::ImageView depth,
                                vk::ImageView motion, u32 width, u32 height) {
    ASSERT_MSG(motion_pipeline, "Camera motion recorded without its pipeline");
    // Binding 2 needs a view even without object motion, so depth fills it, and mode stays 0.
    vk::ImageView object_view = depth;
    u32 mode = 0;
    if (object_motion != nullptr && object_motion->enabled) {
        bool ready = false;
        object_view = object_motion->PrepareRead(cmdbuf, width, height, ready);
        mode = ready ? 1 : 0;
    }
    const CameraMotionConstants constants = Constants(width, height, mode);
    const std::array images{vk::DescriptorImageInfo{{}, depth, General},
                            vk::DescriptorImageInfo{{}, motion, General},
                            vk::DescriptorImageInfo{{}, object_view, General}};
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &images[0]},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &images[1]},
        vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eSampledImage, &images[2]}};
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *motion_pipeline);
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *motion_pipeline_layout, 0,
                                writes);
    cmdbuf.pushConstants(*motion_pipeline_layout, Compute, 0, sizeof(constants), &constants);
    cmdbuf.dispatch(Groups(width), Groups(height), 1);
}

void CameraMotion::Overlay(Common::SlotId frame) {
    // depth_image is an id kept from earlier in the frame, so its slot is checked again before
    // GetImage.
    if (!texture_cache.IsImageAllocated(depth_image) || !texture_cache.IsImageAllocated(frame)) {
        return;
    }
    VideoCore::Image& depth = texture_cache.GetImage(depth_image);
    VideoCore::Image& color = texture_cache.GetImage(frame);
    texture_cache.TouchImage(depth);
    texture_cache.TouchImage(color);
    const vk::Format depth_format = depth.info.pixel_format;
    const u32 width = color.info.size.width;
    const u32 height = color.info.size.height;
    // The pixel limit matters because the overlay buffers have a fixed size, and the product is
    // taken in 64 bits because 65536 x 65536 would wrap to 0 in 32. SingleSampled dereferences the
    // backing, so the HasVulkanImage tests stand before it.
    const bool suitable =
        (depth_format == vk::Format::eD32Sfloat || depth_format == vk::Format::eD32SfloatS8Uint) &&
        color.info.pixel_format == vk::Format::eR8G8B8A8Unorm &&
        static_cast<bool>(color.usage_flags & vk::ImageUsageFlagBits::eStorage) &&
        width == depth.info.size.width && height == depth.info.size.height &&
        u64{width} * height <= OverlayMaxPixels && depth.HasVulkanImage() &&
        color.HasVulkanImage() && SingleSampled(depth) && SingleSampled(color);
    if (!suitable) {
        if (!overlay_skip_reported) {
            overlay_skip_reported = true;
            std::printf("Camera motion: overlay skipped (depth %s, frame %s %ux%u)\n",
                        FormatName(depth_format).c_str(),
                        FormatName(color.info.pixel_format).c_str(), width, height);
            std::fflush(stdout);
        }
        return;
    }

    const vk::Device device = instance.GetDevice();
    std::array views{
        CreateView(device, depth.backing->image.Handle(), depth.backing->image.CreateInfo().format,
                   vk::ImageAspectFlagBits::eDepth),
        CreateView(device, color.backing->image.Handle(), vk::Format::eR8G8B8A8Unorm,
                   vk::ImageAspectFlagBits::eColor),
    };
    // Vulkan allows a dispatch only outside a rendering scope, so an open one is ended first. Both
    // transitions are then requested before a single flush.
    scheduler.EndRendering();
    runtime.Transit(&depth, General, vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderSampledRead);
    runtime.Transit(&color, General, vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderStorageRead |
                        vk::AccessFlagBits2::eShaderStorageWrite);
    runtime.FlushBarriers();

    const u64 mask = __atomic_load_n(&runtime_disabled_optimizations, __ATOMIC_RELAXED);
    const CameraMotionConstants constants = Constants(width, height, OverlayViewMode(mask));
    if (++overlay_runs % OverlayLogPeriod == 0) {
        PrintOverlayState(*this, constants.reproject, depth, color);
    }
    // The two buffers swap roles each run: with index 0 the overlay writes buffer 0 and reads
    // buffer 1, and the next run writes 1 and reads 0.
    const u32 written = overlay_frame_index;
    const VideoCore::Buffer& read_frame = *overlay_frames[written ^ 1];
    const VideoCore::Buffer& write_frame = *overlay_frames[written];
    overlay_frame_index = written ^ 1;

    const std::array images{vk::DescriptorImageInfo{{}, *views[0], General},
                            vk::DescriptorImageInfo{{}, *views[1], General}};
    const std::array buffers{vk::DescriptorBufferInfo{read_frame.Handle(), 0, VK_WHOLE_SIZE},
                             vk::DescriptorBufferInfo{write_frame.Handle(), 0, VK_WHOLE_SIZE}};
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &images[0]},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &images[1]},
        vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &buffers[0]},
        vk::WriteDescriptorSet{{}, 3, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &buffers[1]}};
    // The last run wrote the buffer this one reads, and read the one it writes.
    const vk::MemoryBarrier2 after_last_run{
        vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderStorageWrite,
        vk::PipelineStageFlagBits2::eComputeShader,
        vk::AccessFlagBits2::eShaderStorageRead | vk::AccessFlagBits2::eShaderStorageWrite};
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *overlay_pipeline);
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *overlay_pipeline_layout, 0,
                                writes);
    cmdbuf.pushConstants(*overlay_pipeline_layout, Compute, 0, sizeof(constants), &constants);
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, after_last_run});
    cmdbuf.dispatch(Groups(width), Groups(height), 1);
    // The recorded dispatch still refers to the views when this function returns, so they move
    // into the pending operation, which drops them when it runs. The lambda is mutable because it
    // clears its own capture.
    scheduler.PushPendingOperation([views = std::move(views)]() mutable { views = {}; });
}

// The third reprojection row alone gives a point's previous view depth: its dot product with the
// current view position (x, y, z, 1).
TaaDepthParams CameraMotion::TaaDepthParameters() const {
    return {current_camera.proj, previous_camera.proj, Reprojection()[2]};
}

// In radians. Entry 1 is the cotangent of half the angle, so a value of 1 gives 2 * atan(1), about
// 1.571 or 90 degrees; it must not be zero.
float CameraMotion::VerticalFov() const {
    return 2.0f * std::atan(1.0f / current_camera.proj[1]);
}

// Clip depth is proj[2] * z + proj[3], which is zero at the z returned: 1 and -0.1 give 0.1.
// proj[2] must not be zero.
float CameraMotion::Near() const {
    return -current_camera.proj[3] / current_camera.proj[2];
}

vk::ImageView CameraMotion::ObjectMotionView() const {
    if (object_motion == nullptr || !object_motion->enabled) {
        return {};
    }
    return *object_motion->image_view;
}

// An image of another size, or one not written this frame, counts as absent and gives a null
// handle, so stale motion is not returned. The pointer test comes first because the others read
// through it.
vk::Image CameraMotion::ObjectMotionImage(u32 width, u32 height) const {
    if (object_motion == nullptr || !object_motion->enabled ||
        !object_motion->written_this_frame || object_motion->image_width != width ||
        object_motion->image_height != height || object_motion->image == nullptr) {
        return {};
    }
    return object_motion->image->Handle();
}

} // namespace Vulkan
